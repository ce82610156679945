// The window's tests run inside the program's own application object, so its error handler shows (to the fake
// dialogs) what a handler raised, exactly as in the program.
#include "controls/TApplication.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest does, without the tests' environment) must not need a display either.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
