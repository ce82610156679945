#include "support/CoreApplication.h"

#include <QCoreApplication>

namespace velmo::test {

void ensureCoreApplication()
{
    static int argc = 1;
    static char name[] = "velmo_tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);  // lives as long as the program
}

} // namespace velmo::test
