// Our grid as the window shows NALICH: a TDBGrid over a TDataSource over the TTable, wired before the table
// opens (as the window's bindings are), on the offscreen platform. Timed from Open to the end of the first paint.
#include "bench/Measure.h"
#include "bench/Peers.h"

#ifdef VELMO_BENCH_WITH_GRID
#include "controls/TDBGrid.h"
#include "dataset/TDataSource.h"
#endif

namespace velmo::bench {

#ifdef VELMO_BENCH_WITH_GRID
bool gridAvailable()
{
    return true;
}

// "first": Open to the end of the first paint. "last": after that, Ctrl+End's work (Last) to the end of the repaint.
Metrics runOurGrid(const Job &job)
{
    const bool toLast = job.scenario == QLatin1String("last");
    if (!toLast && job.scenario != QLatin1String("first"))
        notMeasured(job);
    Metrics m;
    putMemory(m, "rss_start_mb");
    {
        TTable table;
        table.setName(QStringLiteral("Table2"));
        table.DatabaseName = job.alias;
        table.TableName = QStringLiteral("NALICH.DB");
        table.IndexName = QStringLiteral("Naim");
        TDataSource source;
        source.setDataSet(&table);
        TDBGrid grid;
        grid.setDataSource(&source);
        grid.resize(800, 600);
        const auto start = Clock::now();
        table.Open();
        m["ms_open"] = msSince(start);
        grid.show();
        consume(grid.grab().width());
        m["ms"] = msSince(start);
        m["rows"] = double(table.rowCount());
        if (toLast) {
            const auto jump = Clock::now();
            table.Last();
            consume(grid.grab().width());
            m["ms"] = msSince(jump);
            m["ms_total"] = msSince(start);
            m["last_naim"] = table.FieldByName(QStringLiteral("Naim"))->AsString();
        }
    }
    putPeak(m);
    return m;
}
#else
bool gridAvailable()
{
    return false;
}

Metrics runOurGrid(const Job &job)
{
    notMeasured(job);
}
#endif

} // namespace velmo::bench
