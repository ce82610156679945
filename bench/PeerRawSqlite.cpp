// The floor: the sqlite3 C API with no layer on top. Reads go straight to the Naim index; a post is one INSERT in
// its own BEGIN IMMEDIATE/COMMIT with WAL and synchronous=FULL, the durability our table promises.
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "bench/SqliteHandles.h"
#include "bench/StockFiles.h"
#include "bench/OtherClerk.h"
#include "bench/StockFiles.h"
#include "bench/StockLines.h"

#include <QJsonArray>

namespace velmo::bench {

namespace {

using namespace velmo::bench::sqlite;

Db open(const Job &job)
{
    return openFile(StockCache::nalichFile(job.folder));
}

// The same work the other peers do per line: every column as text.
long long touchRow(sqlite3_stmt *stmt)
{
    long long sum = 0;
    for (int column = 0; column < 4; ++column) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        sum += QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)).size();
    }
    return sum;
}

const char kFirstRowsSql[] = "SELECT Naim, Model, Kolvo, Zena FROM NALICH ORDER BY Naim LIMIT 20";
const char kLastRowSql[] = "SELECT Naim, Model, Kolvo, Zena FROM NALICH ORDER BY Naim DESC LIMIT 1";
const char kWalkSql[] = "SELECT Naim, Model, Kolvo, Zena FROM NALICH ORDER BY Naim";
const char kPageSql[] = "SELECT Naim, Model, Kolvo, Zena FROM NALICH ORDER BY Naim LIMIT 20 OFFSET ?1";
const char kInsertSql[] = "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES (?1, ?2, ?3, ?4)";

Db openFirstRows(const Job &job)
{
    Db db = open(job);
    Stmt stmt = prepare(db.get(), kFirstRowsSql);
    while (sqlite3_step(stmt.get()) == SQLITE_ROW)
        consume(touchRow(stmt.get()));
    return db;
}

Metrics first(const Job &job)
{
    Metrics m;
    putMemory(m, "rss_start_mb");
    const auto start = Clock::now();
    Db db = openFirstRows(job);
    m["ms"] = msSince(start);
    putPeak(m);
    return m;
}

Metrics last(const Job &job)
{
    Metrics m;
    putMemory(m, "rss_start_mb");
    const auto start = Clock::now();
    Db db = openFirstRows(job);
    const auto jump = Clock::now();
    Stmt stmt = prepare(db.get(), kLastRowSql);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        fail(db.get(), kLastRowSql);
    consume(touchRow(stmt.get()));
    m["ms"] = msSince(jump);
    m["ms_total"] = msSince(start);
    m["last_naim"] = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0)));
    putPeak(m);
    return m;
}

Metrics scroll(const Job &job)
{
    Metrics m;
    putMemory(m, "rss_start_mb");
    Db db = openFirstRows(job);
    putMemory(m, "rss_before_mb");
    auto start = Clock::now();
    long long count = 0;
    {
        // Raw SQL has no positions: one pass down the index, looking at every 1000th line on the way.
        Stmt walk = prepare(db.get(), kWalkSql);
        for (; sqlite3_step(walk.get()) == SQLITE_ROW; ++count) {
            if (count % kWalkStep == 0) {
                consume(touchRow(walk.get()));
                markHalfway(m, count, job.lines);
            }
        }
    }
    markHalfway(m, job.lines, job.lines);  // a walk of one step has no middle
    m["ms"] = msSince(start);
    putMemory(m, "rss_after_mb");
    std::vector<double> pages;
    Stmt page = prepare(db.get(), kPageSql);
    for (long long at : pagePositions(count)) {
        start = Clock::now();
        sqlite3_bind_int64(page.get(), 1, at);
        while (sqlite3_step(page.get()) == SQLITE_ROW)
            consume(touchRow(page.get()));
        sqlite3_reset(page.get());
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
    Db db = openFirstRows(job);
    exec(db.get(), "PRAGMA journal_mode=WAL");
    exec(db.get(), "PRAGMA synchronous=FULL");
    sqlite3_busy_timeout(db.get(), 5000);
    Stmt insert = prepare(db.get(), kInsertSql);
    LineGenerator generator(7);
    std::vector<double> samples, afterOther;
    OtherClerk other(StockCache::nalichFile(job.folder));
    for (int i = 0; i < job.posts; ++i) {
        const StockLine line = generator.next();
        const bool afterCommit = i % 2 == 1;
        if (afterCommit)
            other.commitOneLine();
        const QByteArray naim = line.naim.toUtf8(), model = line.model.toUtf8();
        const auto start = Clock::now();
        exec(db.get(), "BEGIN IMMEDIATE");
        sqlite3_bind_text(insert.get(), 1, naim.constData(), int(naim.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert.get(), 2, model.constData(), int(model.size()), SQLITE_STATIC);
        sqlite3_bind_int(insert.get(), 3, line.kolvo);
        sqlite3_bind_double(insert.get(), 4, line.zena);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            fail(db.get(), kInsertSql);
        sqlite3_reset(insert.get());
        exec(db.get(), "COMMIT");
        (afterCommit ? afterOther : samples).push_back(msSince(start));
    }
    putSamples(m, samples);
    putSamplesAfterOther(m, afterOther);
    putPeak(m);
    return m;
}

} // namespace

Metrics runRawSqlite(const Job &job)
{
    return runScenario(job, {{"first", first}, {"last", last}, {"scroll", scroll}, {"post", post}});
}

} // namespace velmo::bench
