// Our dataset layer over the engine table, as the window's Table2 is set up: a TTable on the alias, NALICH.DB,
// ordered by the Naim index, read through its fields' display texts.
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "bench/OtherClerk.h"
#include "bench/StockFiles.h"
#include "bench/StockLines.h"
#include "dataset/TDataSet.h"

#include <QJsonArray>
#include <algorithm>
#include <memory>

namespace velmo::bench {

namespace {

std::unique_ptr<TTable> makeTable(const Job &job)
{
    auto table = std::make_unique<TTable>();
    table->setName(QStringLiteral("Table2"));
    table->DatabaseName = job.alias;
    table->TableName = QStringLiteral("NALICH.DB");
    table->IndexName = QStringLiteral("Naim");
    return table;
}

long long touchRow(TTable &table, long long row)
{
    long long sum = 0;
    for (TField *field : table.Fields())
        sum += table.fieldTextAt(row, field).size();
    return sum;
}

long long touchCurrent(TTable &table)
{
    long long sum = 0;
    for (TField *field : table.Fields())
        sum += field->DisplayText().size();
    return sum;
}

std::unique_ptr<TTable> openFirstRows(const Job &job)
{
    auto table = makeTable(job);
    table->Open();
    const long long shown = std::min<long long>(kFirstRows, table->rowCount());
    for (long long row = 0; row < shown; ++row)
        consume(touchRow(*table, row));
    return table;
}

Metrics first(const Job &job)
{
    Metrics m;
    putMemory(m, "rss_start_mb");
    const auto start = Clock::now();
    auto table = openFirstRows(job);
    m["ms"] = msSince(start);
    m["rows"] = double(table->rowCount());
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
    table->Last();
    consume(touchCurrent(*table));
    m["ms"] = msSince(jump);
    m["ms_total"] = msSince(start);
    m["last_naim"] = table->FieldByName(QStringLiteral("Naim"))->AsString();
    putPeak(m);
    return m;
}

Metrics scroll(const Job &job)
{
    Metrics m;
    putMemory(m, "rss_start_mb");
    auto table = openFirstRows(job);
    const int count = table->RecordCount();
    putMemory(m, "rss_before_mb");
    auto start = Clock::now();
    for (int recNo = 1; recNo <= count; recNo += kWalkStep) {
        table->setRecNo(recNo);
        consume(touchCurrent(*table));
        markHalfway(m, recNo, count);
    }
    table->Last();
    consume(touchCurrent(*table));
    markHalfway(m, count, count);  // a walk of one step has no middle
    m["ms"] = msSince(start);
    putMemory(m, "rss_after_mb");
    std::vector<double> pages;
    for (long long at : pagePositions(count)) {
        start = Clock::now();
        for (long long row = at; row < std::min<long long>(count, at + kFirstRows); ++row)
            consume(touchRow(*table, row));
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
    TField *naim = table->FieldByName(QStringLiteral("Naim"));
    TField *model = table->FieldByName(QStringLiteral("Model"));
    TField *kolvo = table->FieldByName(QStringLiteral("Kolvo"));
    TField *zena = table->FieldByName(QStringLiteral("Zena"));
    LineGenerator generator(7);
    std::vector<double> samples, afterOther;
    OtherClerk other(StockCache::nalichFile(job.folder));
    for (int i = 0; i < job.posts; ++i) {
        const StockLine line = generator.next();
        const bool afterCommit = i % 2 == 1;
        if (afterCommit)
            other.commitOneLine();
        const auto start = Clock::now();
        table->Insert();
        naim->setAsString(line.naim);
        model->setAsString(line.model);
        kolvo->setAsInteger(line.kolvo);
        zena->setAsFloat(line.zena);
        table->Post();
        (afterCommit ? afterOther : samples).push_back(msSince(start));
    }
    putSamples(m, samples);
    putSamplesAfterOther(m, afterOther);
    m["rows"] = double(table->RecordCount());
    putPeak(m);
    return m;
}

} // namespace

Metrics runOurDataSet(const Job &job)
{
    return runScenario(job, {{"first", first}, {"last", last}, {"scroll", scroll}, {"post", post}});
}

} // namespace velmo::bench
