// Running one Job in a child process of our own binary, so each peer's peak memory is its own. The child is this
// program again with --child; it prints its figures as one line "RESULT {json}" and exits 0, or prints why it
// failed on stderr and exits 1.
#pragma once

#include "bench/Peers.h"

#include <QStringList>

namespace velmo::bench {

// What the parent passes on the command line, and what the child reads back from it.
QStringList childArguments(const Job &job);
bool parseChildArguments(const QStringList &arguments, Job &job);

// Runs `job` in a child; on failure the result holds "error" with the child's last words.
Metrics runInChild(const Job &job, const QString &aliasFile);

// The child's side: runs the job in this process and prints the result line. Returns the exit code.
int childMain(int argc, char **argv, const Job &job);

} // namespace velmo::bench
