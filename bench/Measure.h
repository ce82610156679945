// The measuring tools every peer uses: a steady clock in milliseconds, medians, and the process's own memory
// figures from /proc/self/status. A peer runs alone in its own process, so VmHWM is that peer's peak and nobody
// else's.
#pragma once

#include <chrono>
#include <vector>

namespace velmo::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values);

struct ProcMemory {
    double rssMb = 0;  // VmRSS: resident now
    double hwmMb = 0;  // VmHWM: the most that was ever resident in this process
};
ProcMemory readProcMemory();

// Keeps the compiler from dropping reads whose results nobody looks at.
void consume(long long value);
long long consumed();

} // namespace velmo::bench
