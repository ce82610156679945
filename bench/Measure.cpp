#include "bench/Measure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace velmo::bench {

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

ProcMemory readProcMemory()
{
    ProcMemory memory;
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return memory;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        long kb = 0;
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            memory.rssMb = kb / 1024.0;
        else if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            memory.hwmMb = kb / 1024.0;
    }
    std::fclose(status);
    return memory;
}

static volatile long long g_sink = 0;

void consume(long long value)
{
    g_sink = g_sink + value;
}

long long consumed()
{
    return g_sink;
}

} // namespace velmo::bench
