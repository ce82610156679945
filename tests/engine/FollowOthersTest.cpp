// Another clerk's commits while our table is open on the same stock file: SQLite's own shell in a process of its
// own, and a second connection of Velmo's. The table must keep its count and every row's position exactly right
// whatever they do, on a stock made by `create` (journal and Russian order) and on an old one without a journal.
// Where the journal can say what changed, it moves both without reading the stock again; where it cannot (a prune
// past what the table saw, the journal dropped or remade, no journal at all), it reads them afresh.
#include "engine/Driver.h"
#include "engine/sqlite/SqliteTable.h"
#include "support/TempAlias.h"
#include "tests/engine/EngineTestUtil.h"

#include <sqlite3.h>

#include <QDateTime>
#include <functional>
#include <memory>

using namespace velmo::engine;
using velmo::test::TempAlias;

namespace {

const QString kFile = QStringLiteral("NALICH.DB");

// Names whose Russian order is not their code-point order, with many equal keys, so ties go by row id.
const QString kFill = QStringLiteral(
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
    "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) SELECT CASE i % 6 WHEN 0 THEN 'Ёлка' WHEN 1 THEN 'ель' "
    "WHEN 2 THEN 'Ель' WHEN 3 THEN 'Стол' WHEN 4 THEN 'елка' ELSE 'Zebra' END || ' ' || (i % 37), "
    "printf('М-%04d', i), i % 50, 100 FROM n");

const QString kOldStock = QStringLiteral(
    "CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL, Kolvo SMALLINT NOT NULL, "
    "Zena MONEY NOT NULL); CREATE INDEX Naim ON NALICH (Naim)");

struct Stock {
    const char *name;
    bool journal;  // made by create: journal and Russian order; else an old file with a plain Naim index
    bool big;      // counted and placed by idle work, as a big stock is
};

class FollowOthers : public ::testing::TestWithParam<Stock> {
public:
    void SetUp() override
    {
        alias = std::make_unique<TempAlias>(GetParam().journal ? TempAlias::Tables::Empty : TempAlias::Tables::None);
        if (!GetParam().journal)
            alias->execSql(kFile, kOldStock);
        alias->execSql(kFile, kFill.arg(300));
        // The other connection first: opening a table checks the file with a plain open and close, which would
        // drop the locks of a connection of this process already open on it.
        other = openTable(QStringLiteral("VELMO"), kFile);
        table = openTable(QStringLiteral("VELMO"), kFile);
        sqlite = dynamic_cast<sqlite::SqliteTable *>(table.get());
        ASSERT_TRUE(sqlite);
        sqlite->setCheckpointSpacing(8);
        if (GetParam().big)
            sqlite->setSmallTableLimit(10);
        table->setOrder(QStringLiteral("Naim"));
        settle();
    }

    // What a window does before the clerk looks far in: the count and the checkpoints, by idle work on a big stock.
    void settle()
    {
        table->count();
        for (int slice = 0; slice < 1000 && table->hasIdleWork(); ++slice)
            table->doIdleWork(50);
        const auto ids = inOrder();
        if (!ids.empty())
            table->positionOf(ids[ids.size() / 2]);
    }

    // The row ids in the order of the index Naim, as the database itself sorts them.
    std::vector<RowId> inOrder() const
    {
        const QString key = GetParam().journal ? QStringLiteral("\"velmo_ru1_Naim\"") : QStringLiteral("Naim");
        const QString ids = alias->querySql(kFile, QStringLiteral("SELECT group_concat(rowid) FROM (SELECT rowid FROM "
                                                                  "NALICH ORDER BY %1, rowid)").arg(key))
                                .toString();
        std::vector<RowId> out;
        for (const QString &id : ids.split(QLatin1Char(','), Qt::SkipEmptyParts))
            out.push_back(id.toLongLong());
        return out;
    }

    void expectExact()
    {
        const std::vector<RowId> ids = inOrder();
        ASSERT_EQ(table->count(), qint64(ids.size()));
        EXPECT_TRUE(table->countIsExact());
        velmo::test::expectEveryRowInPlace(*table, ids);
    }

    void shell(const char *sql) { alias->execSqlElsewhere(kFile, QString::fromUtf8(sql)); }
    Row otherRow(RowId id) { return other->rowAt(other->positionOf(id)); }

    std::unique_ptr<TempAlias> alias;
    std::unique_ptr<Table> other;  // a second clerk's Velmo
    std::unique_ptr<Table> table;  // ours
    sqlite::SqliteTable *sqlite = nullptr;
};

struct Case {
    const char *what;
    std::function<void(FollowOthers &)> act;
    bool follows;      // on a stock with a journal the change is followed, no count nor checkpoint is read again
    bool journalOnly;  // the case is about the journal itself
};

const Case kCases[] = {
    {"one insert", [](FollowOthers &f) { f.shell("INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES ('Ель 5', 'n', 1, 1)"); }, true, false},
    {"twenty rows in one statement",
     [](FollowOthers &f) {
         f.shell("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) INSERT INTO NALICH "
                 "(Naim, Model, Kolvo, Zena) SELECT 'ёлка ' || (i % 3), 'm', i, 2 FROM n");
     },
     true, false},
    {"an update that moves the row", [](FollowOthers &f) { f.shell("UPDATE NALICH SET Naim = 'Ёлка 1' WHERE rowid = 10"); }, true, false},
    {"an update that keeps its place", [](FollowOthers &f) { f.shell("UPDATE NALICH SET Kolvo = Kolvo + 1 WHERE rowid = 11"); }, true, false},
    {"an update that changes nothing", [](FollowOthers &f) { f.shell("UPDATE NALICH SET Kolvo = Kolvo WHERE rowid = 15; INSERT INTO NALICH VALUES ('а', 'b', 1, 1)"); }, true, false},
    {"one delete", [](FollowOthers &f) { f.shell("DELETE FROM NALICH WHERE rowid = 12"); }, true, false},
    {"a REPLACE onto a row in use",
     [](FollowOthers &f) { f.shell("INSERT OR REPLACE INTO NALICH (rowid, Naim, Model, Kolvo, Zena) VALUES (13, 'Абажур', 'r', 1, 1)"); },
     true, false},
    {"a row id given to a line by hand", [](FollowOthers &f) { f.shell("UPDATE NALICH SET rowid = 100000 WHERE rowid = 14"); }, true, false},
    {"UPDATE OR REPLACE onto a row id in use",
     [](FollowOthers &f) { f.shell("UPDATE OR REPLACE NALICH SET rowid = 16, Naim = 'Ёлка 2' WHERE rowid = 17"); }, true, false},
    {"a delete of many rows", [](FollowOthers &f) { f.shell("DELETE FROM NALICH WHERE Kolvo % 7 = 0"); }, true, false},
    {"a transaction rolled back, then one committed",
     [](FollowOthers &f) {
         f.shell("BEGIN; INSERT INTO NALICH VALUES ('Ель 1', 'gone', 1, 1); DELETE FROM NALICH WHERE rowid = 20; ROLLBACK; "
                 "INSERT INTO NALICH VALUES ('Стол 3', 'kept', 1, 1)");
     },
     true, false},
    {"several transactions",
     [](FollowOthers &f) {
         f.shell("BEGIN; INSERT INTO NALICH VALUES ('елка 2', 'a', 1, 1); COMMIT; BEGIN; DELETE FROM NALICH WHERE rowid IN "
                 "(30, 31, 32); UPDATE NALICH SET Naim = 'Zebra 0' WHERE rowid = 40; COMMIT");
     },
     true, false},
    {"a second Velmo: insert, edit that moves, delete",
     [](FollowOthers &f) {
         f.other->insert(Row{QStringLiteral("Ёлка 9"), QStringLiteral("v"), qint64(3), 10.5});
         f.other->update(52, f.otherRow(52), Row{QStringLiteral("Абрикос"), QStringLiteral("v"), qint64(3), 10.5});
         f.other->remove(53, f.otherRow(53));
     },
     true, false},
    {"names of letters the order does not know",
     [](FollowOthers &f) {
         f.shell("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) INSERT INTO NALICH "
                 "(Naim, Model, Kolvo, Zena) SELECT 'Ω' || (i % 4), 'o', i, 2 FROM n");
     },
     true, false},
    // Read as text these would all be U+FFFD, which sorts after Ω; their bytes sort before it.
    {"names that are not UTF-8, as the shell stores them",
     [](FollowOthers &f) {
         f.shell("INSERT INTO NALICH VALUES (CAST(x'c5ebfc' AS TEXT), 'cp', 1, 1); "
                 "INSERT INTO NALICH VALUES (CAST(x'c5' AS TEXT), 'cut', 1, 1); "
                 "UPDATE NALICH SET Naim = CAST(x'c5eb' AS TEXT) WHERE rowid = 23");
     },
     false, false},
    {"a prune of entries seen, then an insert",
     [](FollowOthers &f) {
         f.other->pruneJournal(QDateTime::currentDateTimeUtc().addSecs(1));
         f.shell("INSERT INTO NALICH VALUES ('Ель 2', 'p', 1, 1)");
     },
     true, true},
    {"an insert pruned before it was seen",
     [](FollowOthers &f) {
         f.shell("INSERT INTO NALICH VALUES ('Ель 3', 'q', 1, 1)");
         f.other->pruneJournal(QDateTime::currentDateTimeUtc().addSecs(1));
     },
     false, true},
    {"a journal made before row id changes were journalled",
     [](FollowOthers &f) {
         f.shell("DROP TRIGGER velmo_journal_move; DROP TRIGGER velmo_journal_move_replace; "
                 "INSERT INTO NALICH VALUES ('Ель 4', 'o', 1, 1)");
         EXPECT_TRUE(f.other->journalOutdated());
     },
     false, true},
    {"a row id changed on it, the schema as it was", [](FollowOthers &f) { f.shell("UPDATE NALICH SET rowid = 100001 WHERE rowid = 18"); }, false, true},
    {"that journal brought up to date",
     [](FollowOthers &f) {
         f.other->enableJournal(2, 2);
         EXPECT_FALSE(f.other->journalOutdated());
         f.shell("UPDATE NALICH SET rowid = 100002 WHERE rowid = 19");
     },
     false, true},
    {"a row id changed after", [](FollowOthers &f) { f.shell("UPDATE NALICH SET rowid = 100003 WHERE rowid = 22"); }, true, true},
    {"the journal dropped",
     [](FollowOthers &f) {
         f.shell("DROP TRIGGER velmo_journal_insert; DROP TRIGGER velmo_journal_update; DROP TRIGGER velmo_journal_delete; "
                 "DROP TRIGGER velmo_journal_replace; DROP TRIGGER velmo_journal_move_replace; DROP TRIGGER velmo_journal_move; "
                 "DROP TABLE velmo_journal; DROP TABLE velmo_journal_writer; "
                 "DROP TABLE velmo_journal_replaced; INSERT INTO NALICH VALUES ('Стол 1', 'x', 1, 1)");
     },
     false, true},
    {"an insert without a journal", [](FollowOthers &f) { f.shell("INSERT INTO NALICH VALUES ('Стол 2', 'y', 1, 1)"); }, false, true},
    {"the journal made again",
     [](FollowOthers &f) {
         f.other->enableJournal(2, 2);
         f.shell("DELETE FROM NALICH WHERE rowid = 60");
     },
     false, true},
    {"an insert after it was made again", [](FollowOthers &f) { f.shell("INSERT INTO NALICH VALUES ('Zebra 1', 'z', 1, 1)"); }, true, true},
};

} // namespace

TEST_P(FollowOthers, CountAndPositionsStayExact)
{
    ASSERT_NO_FATAL_FAILURE(expectExact());
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.journalOnly && !GetParam().journal)
            continue;
        // A big stock that falls back is placed by estimate until idle work after a quiet moment: not this test's.
        if (GetParam().big && !c.follows)
            continue;
        c.act(*this);
        ASSERT_TRUE(table->changedElsewhere());
        table->refresh();
        const bool follows = c.follows && GetParam().journal;
        // A small table keeps its checkpoints, a big one the places it has counted.
        const bool kept = GetParam().big ? sqlite->knownPlaces() > 0 : sqlite->hasCheckpoints();
        EXPECT_EQ(kept, follows) << "positions kept";
        if (follows) {
            EXPECT_FALSE(table->hasIdleWork());
        }
        ASSERT_NO_FATAL_FAILURE(expectExact());
        settle();
    }
}

INSTANTIATE_TEST_SUITE_P(Stocks, FollowOthers,
                         ::testing::Values(Stock{"MadeByCreate", true, false}, Stock{"MadeByCreateBig", true, true},
                                           Stock{"OldWithoutJournal", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// Pages every statement of any connection of this process reads, from SQLite's own page cache counters, taken as
// each statement finishes: counted only while `g_counting`.
bool g_counting = false;
qint64 g_pages = 0;
qint64 g_worstPages = 0;
std::string g_worst;

int countPages(unsigned, void *, void *statement, void *)
{
    sqlite3 *db = sqlite3_db_handle(static_cast<sqlite3_stmt *>(statement));
    int hits = 0, misses = 0, high = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_HIT, &hits, &high, 1);
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 1);
    if (g_counting) {
        g_pages += hits + misses;
        if (hits + misses > g_worstPages) {
            g_worstPages = hits + misses;
            const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(statement));
            g_worst = sql ? sql : "";
        }
    }
    return 0;
}

int watchConnection(sqlite3 *db, const char **, const struct sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, countPages, nullptr);
    return SQLITE_OK;
}

} // namespace

// What a window does after another clerk's save (re-read, count, place the current row far in the order, idle
// work) reads a few pages of the stock, not the stock: no count(*), no scan of the order. (Showing the rows there
// reads a screenful, the same on any stock.)
TEST(FollowOthersCost, AForeignSaveReadsNoWholeTable)
{
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(watchConnection));
    struct Off {
        ~Off() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(watchConnection)); }
    } off;
    TempAlias alias(TempAlias::Tables::Empty);
    alias.execSql(kFile, kFill.arg(5000));
    auto table = openTable(QStringLiteral("VELMO"), kFile);
    table->setOrder(QStringLiteral("Naim"));
    const qint64 rows = table->count();
    const RowId middle = table->rowIdAt(rows / 2);
    table->rowIdAt(rows / 3);
    table->rowIdAt(rows / 2);  // a second far jump: the checkpoints are taken
    ASSERT_EQ(table->positionOf(middle), rows / 2);
    const qint64 pages = alias.querySql(kFile, QStringLiteral("PRAGMA page_count")).toLongLong();

    alias.execSqlElsewhere(kFile, QStringLiteral("INSERT INTO NALICH VALUES ('Ёлка 1', 'n', 1, 1); "
                                                 "UPDATE NALICH SET Naim = 'Ель 9' WHERE rowid = 7; "
                                                 "DELETE FROM NALICH WHERE rowid = 9"));
    g_counting = true;
    ASSERT_TRUE(table->changedElsewhere());
    table->refresh();
    const qint64 count = table->count();
    const qint64 at = table->positionOf(middle);
    while (table->hasIdleWork())
        table->doIdleWork(50);
    g_counting = false;

    EXPECT_EQ(count, rows);
    EXPECT_EQ(at, table->positionOf(middle));
    EXPECT_GT(pages, 150);
    EXPECT_LT(g_pages, 60) << "worst: " << g_worstPages << " pages by " << g_worst;
}

// Another tool inserts and renames lines to names behind a UTF-8 byte order mark (EF BB BF, valid UTF-8, which
// QString::fromUtf8 drops on reading): the count and every row's place still follow SQLite's own order.
TEST_P(FollowOthers, NamesBehindAByteOrderMarkFromTheShellStayInPlace)
{
    ASSERT_NO_FATAL_FAILURE(expectExact());
    shell("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) INSERT INTO NALICH "
          "(Naim, Model, Kolvo, Zena) SELECT CAST(x'efbbbf' || 'Стол ' || (i % 7) AS TEXT), 'bom', i, 2 FROM n; "
          "UPDATE NALICH SET Naim = CAST(x'efbbbf' || 'Ящик' AS TEXT) WHERE rowid IN (5, 17, 29)");
    ASSERT_TRUE(table->changedElsewhere());
    table->refresh();
    ASSERT_NO_FATAL_FAILURE(expectExact());
}

// Another tool inserts and renames lines to names with a NUL inside (the journal's quote() of such a text stops at
// the NUL, so the entry names another text than the row holds): the count and every row's place still follow
// SQLite's own order.
TEST_P(FollowOthers, NamesWithANulInsideFromTheShellStayInPlace)
{
    ASSERT_NO_FATAL_FAILURE(expectExact());
    shell("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) INSERT INTO NALICH "
          "(Naim, Model, Kolvo, Zena) SELECT CAST('Стол' || x'00' || 'я' || (i % 7) AS TEXT), 'nul', i, 2 FROM n; "
          "UPDATE NALICH SET Naim = CAST('Ящик' || x'00' || 'а' AS TEXT) WHERE rowid IN (5, 17, 29)");
    ASSERT_TRUE(table->changedElsewhere());
    table->refresh();
    ASSERT_NO_FATAL_FAILURE(expectExact());
}
