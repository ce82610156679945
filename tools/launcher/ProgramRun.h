// Handing over to the program: the launcher's process becomes VelmoProject (exec), so the program's exit code is
// the launcher's and nothing of the launcher (its display connection, its open files) stays behind. The program is
// the VelmoProject beside the launcher when there is one (an installation keeps both in one folder), else the one
// on the PATH.
#pragma once

#include <QString>

namespace velmo::launcher {

// The program's path, or empty when there is none to run.
QString programPath();

// Replaces this process with `program`, with no arguments (the program takes none). Returns only when that fails,
// with the reason.
QString runProgram(const QString &program);

} // namespace velmo::launcher
