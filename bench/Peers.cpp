#include "bench/Peers.h"

#include "bench/Measure.h"

#include <QJsonArray>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace velmo::bench {

std::vector<long long> pagePositions(long long count)
{
    std::mt19937_64 random(42);
    std::vector<long long> positions;
    const long long span = std::max<long long>(1, count - kFirstRows);
    for (int i = 0; i < kPages; ++i)
        positions.push_back((long long)(random() % (unsigned long long)span));
    return positions;
}

void putMemory(Metrics &metrics, const char *key)
{
    metrics[QLatin1String(key)] = readProcMemory().rssMb;
}

void putPeak(Metrics &metrics)
{
    metrics[QLatin1String("hwm_mb")] = readProcMemory().hwmMb;
}

void markHalfway(Metrics &metrics, long long pos, long long count)
{
    if (pos >= count / 2 && !metrics.contains(QLatin1String("rss_mid_mb")))
        putMemory(metrics, "rss_mid_mb");
}

void putSamples(Metrics &metrics, const std::vector<double> &samples)
{
    QJsonArray all;
    for (double ms : samples)
        all.append(ms);
    metrics["ms"] = median(samples);
    metrics["ms_first"] = samples.empty() ? 0.0 : samples.front();
    metrics["samples"] = all;
}

void putSamplesAfterOther(Metrics &metrics, const std::vector<double> &samples)
{
    if (!samples.empty())
        metrics["ms_after_other"] = median(samples);
}

Metrics runScenario(const Job &job, std::initializer_list<Scenario> scenarios)
{
    for (const Scenario &s : scenarios)
        if (job.scenario == QLatin1String(s.name))
            return s.run(job);
    notMeasured(job);
}

void notMeasured(const Job &job)
{
    throw std::runtime_error(("peer " + job.peer + " has no scenario " + job.scenario).toStdString());
}

bool needsWidgets(const Job &job)
{
    return job.peer == QLatin1String("grid") ||
           (job.peer == QLatin1String("qtmodel") && job.scenario == QLatin1String("first"));
}

} // namespace velmo::bench
