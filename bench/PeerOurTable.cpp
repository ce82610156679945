// Our engine table, used as the dataset layer uses it: open by alias, order by the Naim index, read by position.
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "bench/OtherClerk.h"
#include "bench/StockFiles.h"
#include "bench/StockLines.h"
#include "engine/Driver.h"

#include <QJsonArray>
#include <algorithm>

namespace velmo::bench {

namespace {

using velmo::engine::Row;
using velmo::engine::Table;

long long touch(const Row &row)
{
    long long sum = 0;
    for (const auto &value : row)
        sum += value.toString().size();
    return sum;
}

std::unique_ptr<Table> openFirstRows(const Job &job)
{
    auto table = velmo::engine::openTable(job.alias, QStringLiteral("NALICH.DB"));
    table->setOrder(QStringLiteral("Naim"));
    const long long shown = std::min<long long>(kFirstRows, table->count());
    for (long long pos = 0; pos < shown; ++pos)
        consume(touch(table->rowAt(pos)));
    return table;
}

// The same steps as openFirstRows, each timed, so the report can say where the time goes.
Metrics first(const Job &job)
{
    Metrics m;
    putMemory(m, "rss_start_mb");
    const auto start = Clock::now();
    auto table = velmo::engine::openTable(job.alias, QStringLiteral("NALICH.DB"));
    table->setOrder(QStringLiteral("Naim"));
    m["ms_open"] = msSince(start);
    const auto counting = Clock::now();
    const long long count = table->count();
    m["ms_count"] = msSince(counting);
    const auto reading = Clock::now();
    for (long long pos = 0; pos < std::min<long long>(kFirstRows, count); ++pos)
        consume(touch(table->rowAt(pos)));
    m["ms_rows"] = msSince(reading);
    m["ms"] = msSince(start);
    m["rows"] = double(count);
    putPeak(m);
    return m;
}

Metrics last(const Job &job)
{
    Metrics m;
    putMemory(m, "rss_start_mb");
    const auto start = Clock::now();
    auto table = openFirstRows(job);
    const auto jump = Clock::now();
    const long long count = table->count();
    const Row row = table->rowAt(count - 1);
    consume(touch(row));
    m["ms"] = msSince(jump);
    m["ms_total"] = msSince(start);
    m["last_naim"] = row[table->columnIndex(QStringLiteral("Naim"))].toString();
    putPeak(m);
    return m;
}

Metrics scroll(const Job &job)
{
    Metrics m;
    putMemory(m, "rss_start_mb");
    auto table = openFirstRows(job);
    const long long count = table->count();
    putMemory(m, "rss_before_mb");
    auto start = Clock::now();
    for (long long pos = 0; pos < count; pos += kWalkStep) {
        consume(touch(table->rowAt(pos)));
        markHalfway(m, pos, count);
    }
    consume(touch(table->rowAt(count - 1)));
    markHalfway(m, count, count);  // a walk of one step has no middle
    m["ms"] = msSince(start);
    putMemory(m, "rss_after_mb");
    std::vector<double> pages;
    for (long long at : pagePositions(count)) {
        start = Clock::now();
        for (long long pos = at; pos < std::min(count, at + kFirstRows); ++pos)
            consume(touch(table->rowAt(pos)));
        pages.push_back(msSince(start));
    }
    m["ms_page"] = median(pages);
    putMemory(m, "rss_end_mb");
    putPeak(m);
    return m;
}

Metrics post(const Job &job)
{
    Metrics m;
    putMemory(m, "rss_start_mb");
    auto table = openFirstRows(job);
    const int naim = table->columnIndex(QStringLiteral("Naim"));
    const int model = table->columnIndex(QStringLiteral("Model"));
    const int kolvo = table->columnIndex(QStringLiteral("Kolvo"));
    const int zena = table->columnIndex(QStringLiteral("Zena"));
    LineGenerator generator(7);
    std::vector<double> samples, afterOther;
    OtherClerk other(StockCache::nalichFile(job.folder));
    for (int i = 0; i < job.posts; ++i) {
        const StockLine line = generator.next();
        const bool afterCommit = i % 2 == 1;
        if (afterCommit)
            other.commitOneLine();
        Row row(table->columns().size());
        row[naim] = line.naim;
        row[model] = line.model;
        row[kolvo] = qint64(line.kolvo);
        row[zena] = line.zena;
        const auto start = Clock::now();
        consume(table->insert(row));
        (afterCommit ? afterOther : samples).push_back(msSince(start));
    }
    putSamples(m, samples);
    putSamplesAfterOther(m, afterOther);
    m["rows"] = double(table->count());
    putPeak(m);
    return m;
}

} // namespace

Metrics runOurTable(const Job &job)
{
    return runScenario(job, {{"first", first}, {"last", last}, {"scroll", scroll}, {"post", post}});
}

} // namespace velmo::bench
