// The window's tests run inside the program's own application object, so its error handler shows (to the fake
// dialogs) what a handler raised, exactly as in the program.
#include "controls/TApplication.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
