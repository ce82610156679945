// Another process's figures as the kernel keeps them, read from /proc/PID: the CPU it has used (user + system), its
// resident memory now and at its peak, and the children of a process (the server's backends). Read from outside,
// so the program being measured runs exactly as a clerk would start it.
#pragma once

#include <sys/types.h>
#include <vector>

namespace velmo::bench {

struct ProcFigures {
    bool alive = false;
    double cpuSeconds = 0;  // utime + stime
    double rssMb = 0;       // VmRSS
    double peakRssMb = 0;   // VmHWM
};

// The figures of `pid`; alive is false when it has gone (or is a zombie that no longer has them).
ProcFigures procFigures(pid_t pid);

// CPU seconds of `pid` alone; 0 when it has gone.
double procCpuSeconds(pid_t pid);

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent);

} // namespace velmo::bench
