// A big SQLite table counted by idle work in strides, while another process deletes half of it, vacuums it, empties
// it and fills it again between the slices, and while our own posts land among them: when the count says it is
// exact, it is sqlite3's, and every row read by position is the row the file holds there, its id and its values one.
#include "engine/Driver.h"
#include "engine/sqlite/SqliteTable.h"
#include "support/TempAlias.h"
#include "tests/engine/EngineTestUtil.h"

#include <QElapsedTimer>
#include <QThread>

#include <limits>

using namespace velmo::engine;
using velmo::test::TempAlias;

namespace {

const QString kFile = QStringLiteral("T.db");

const char *kSchema =
    "CREATE TABLE T (Naim VARCHAR(20), Kolvo INTEGER, Zena MONEY, Kod VARCHAR(8) COLLATE NOCASE);"
    "CREATE INDEX ByNaim ON T (Naim);"
    "CREATE INDEX ByKolvoDesc ON T (Kolvo DESC, Naim);"
    "CREATE INDEX ByNoCase ON T (Naim COLLATE NOCASE);"
    "CREATE INDEX ByNaimDesc ON T (Naim DESC);";

QString fill(int from, int to)
{
    return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                          "INSERT INTO T SELECT CASE WHEN i % 23 = 0 THEN NULL ELSE (CASE WHEN i % 2 = 1 THEN 'item ' "
                          "ELSE 'Item ' END) || ((i * 7919) % 397) END, CASE WHEN i % 31 = 0 THEN NULL ELSE "
                          "(i * 104729) % 53 END, i * 1.25, 'k' || (i % 211) FROM n")
        .arg(from)
        .arg(to);
}

struct OrderCase {
    const char *index;
    const char *orderBy;
};
const OrderCase kOrders[] = {
    {"", "rowid"},
    {"ByNaim", "Naim, rowid"},
    {"ByKolvoDesc", "Kolvo DESC, Naim, rowid"},
    {"ByNoCase", "Naim COLLATE NOCASE, rowid"},
    {"ByNaimDesc", "Naim DESC, rowid"},
};

class SlicedCount : public ::testing::TestWithParam<OrderCase> {
protected:
    void SetUp() override
    {
        alias.execSql(kFile, QString::fromUtf8(kSchema) + fill(1, 20000));
        table = openTable(QStringLiteral("VELMO"), kFile);
        sqliteTable = dynamic_cast<sqlite::SqliteTable *>(table.get());
        ASSERT_NE(sqliteTable, nullptr);
        table->setOrder(QString::fromUtf8(GetParam().index));
        sqliteTable->setSmallTableLimit(100);
        sqliteTable->setCountPieces(997, 1);
    }

    std::vector<RowId> reference() const
    {
        std::vector<RowId> ids;
        const QString list = alias.querySql(kFile, QStringLiteral("SELECT group_concat(rowid, ',') FROM (SELECT rowid "
                                                                  "FROM T ORDER BY %1)").arg(QString::fromUtf8(GetParam().orderBy)))
                                 .toString();
        if (list.isEmpty())
            return ids;
        for (const QString &id : list.split(','))
            ids.push_back(id.toLongLong());
        return ids;
    }
    qint64 fileCount() const { return alias.querySql(kFile, QStringLiteral("SELECT count(*) FROM T")).toLongLong(); }

    // Idle slices; whenever the table says its count is exact, it is the file's.
    void slices(int n, const char *when)
    {
        for (int i = 0; i < n; ++i) {
            table->doIdleWork(50);
            if (table->countIsExact() && !table->changedElsewhere())
                ASSERT_EQ(table->count(), fileCount()) << "exact " << when;
        }
    }
    // Idle work as the window runs it, the quiet moment after others' commits waited out, until none is left.
    void idleToTheEnd(const char *when)
    {
        table->count();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 8000) {
            if (table->hasIdleWork())
                table->doIdleWork(50);
            else if (table->countIsExact())
                break;
            else
                QThread::msleep(20);
        }
        ASSERT_TRUE(table->countIsExact()) << "never counted " << when;
    }
    void finish()
    {
        table->refresh();
        idleToTheEnd("after the refresh");
        QThread::msleep(1600);
        ASSERT_FALSE(table->hasIdleWork()) << "idle work left when all is counted";
        ASSERT_TRUE(table->countIsExact());
        const std::vector<RowId> ref = reference();
        ASSERT_EQ(table->count(), qint64(ref.size()));
        for (size_t i = 0; i < ref.size(); i += 37)
            ASSERT_EQ(table->rowIdAt(qint64(i)), ref[i]) << "at " << i;
        if (!ref.empty()) {
            ASSERT_EQ(table->rowIdAt(qint64(ref.size()) - 1), ref.back());
        }
    }

    TempAlias alias;
    std::unique_ptr<Table> table;
    sqlite::SqliteTable *sqliteTable = nullptr;
};

} // namespace

TEST_P(SlicedCount, HalfDeletedElsewhereBetweenSlices)
{
    table->rowAt(0);
    slices(6, "before the delete");
    alias.execSqlElsewhere(kFile, QStringLiteral("DELETE FROM T WHERE rowid % 2 = 0"));
    slices(6, "after the delete, before the refresh");
    finish();
}

TEST_P(SlicedCount, VacuumedElsewhereBetweenSlices)
{
    table->rowAt(0);
    alias.execSql(kFile, QStringLiteral("DELETE FROM T WHERE rowid % 3 = 0"));
    table->refresh();
    slices(6, "before the vacuum");
    alias.execSqlElsewhere(kFile, QStringLiteral("VACUUM"));
    slices(6, "after the vacuum");
    finish();
}

TEST_P(SlicedCount, EmptiedAndRefilledElsewhereBetweenSlices)
{
    table->rowAt(0);
    slices(6, "before it is emptied");
    alias.execSqlElsewhere(kFile, QStringLiteral("DELETE FROM T"));
    slices(3, "emptied");
    table->refresh();
    slices(3, "emptied, refreshed");
    alias.execSqlElsewhere(kFile, fill(1, 15000));
    slices(6, "refilled");
    finish();
}

TEST_P(SlicedCount, OrderChangedMidCount)
{
    table->rowAt(0);
    slices(8, "before the order changes");
    table->setOrder(QStringLiteral("ByNaim"));
    slices(4, "in ByNaim");
    table->setOrder(QString::fromUtf8(GetParam().index));
    finish();
}

// Our post far from both ends while the count runs (placed by estimate): the row read at the place the post
// returned is the one posted, its id and its values alike, before and after the count is done.
TEST_P(SlicedCount, OurPostMidCountIsReadBackByIdAndValuesAlike)
{
    table->rowAt(0);
    slices(5, "before our post");
    const Row posted{QStringLiteral("item 200x"), qint64(17), 3.5, QStringLiteral("k99")};
    qint64 p = table->insert(posted);
    const RowId byId = table->rowIdAt(p);
    const Row byValues = table->rowAt(p);
    const RowId byIdAgain = table->rowIdAt(p);
    EXPECT_EQ(byId, byIdAgain);
    EXPECT_EQ(byValues[0].toString(), posted[0].toString()) << "rowAt(" << p << ")";
    EXPECT_EQ(alias.querySql(kFile, QStringLiteral("SELECT Naim FROM T WHERE rowid = %1").arg(byId)).toString(),
              posted[0].toString()) << "rowIdAt(" << p << ")";
    slices(3, "after our post");
    const RowId far = alias.querySql(kFile, QStringLiteral("SELECT rowid FROM T ORDER BY rowid LIMIT 1 OFFSET 9000")).toLongLong();
    const auto stored = [&](const char *c) {
        return alias.querySql(kFile, QStringLiteral("SELECT %1 FROM T WHERE rowid = %2").arg(QLatin1String(c)).arg(far));
    };
    table->remove(far, Row{stored("Naim"), stored("Kolvo"), stored("Zena"), stored("Kod")});
    slices(3, "after our delete");
    finish();
    p = table->positionOf(byId);
    EXPECT_EQ(table->rowIdAt(p), byId);
    EXPECT_EQ(table->rowAt(p)[0].toString(), posted[0].toString());
}

// Another process commits while the count is half done, and our post comes before any refresh: the post and the
// count after it are exact at the file's state, the other's rows included.
TEST_P(SlicedCount, OurPostRightAfterAnotherCommitMidCount)
{
    table->rowAt(0);
    slices(5, "before the commits");
    alias.execSqlElsewhere(kFile, QStringLiteral("DELETE FROM T WHERE rowid % 4 = 1; ") + fill(200000, 200300));
    const Row posted{QStringLiteral("item 7"), qint64(3), 2.5, QStringLiteral("k1")};
    table->insert(posted);
    slices(3, "after our post");
    table->insert(posted);
    alias.execSqlElsewhere(kFile, QStringLiteral("DELETE FROM T WHERE rowid % 4 = 2"));
    slices(3, "after the second commit");
    finish();
}

// Another process commits between every pair of slices: the count is never declared exact at a wrong number, and
// it ends exact once the writer stops.
TEST_P(SlicedCount, ContinuousCommitsElsewhere)
{
    table->rowAt(0);
    for (int round = 0; round < 30; ++round) {
        alias.execSqlElsewhere(kFile, round % 2 ? QStringLiteral("DELETE FROM T WHERE rowid IN (SELECT rowid FROM T "
                                                                 "ORDER BY random() LIMIT 50)")
                                                : fill(100000 + round * 100, 100000 + round * 100 + 70));
        slices(2, "with commits between slices");
        if (round % 5 == 4)
            table->refresh();
    }
    finish();
}

INSTANTIATE_TEST_SUITE_P(Orders, SlicedCount, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<OrderCase> &info) {
                             return *info.param.index ? std::string(info.param.index) : std::string("Rowid");
                         });

// Single-key orders whose keys SQLite compares in ways of its own: trailing spaces an RTRIM index ignores, a column
// of no type holding integers, reals, text and blobs side by side, long runs of one key longer than a stride.
struct OddKeys : public ::testing::TestWithParam<const char *> {};

TEST_P(OddKeys, CountedInStridesAsSqliteCountsThem)
{
    TempAlias alias;
    alias.execSql(kFile, QStringLiteral(
        "CREATE TABLE T (Naim VARCHAR(20) COLLATE RTRIM, Kolvo, Zena MONEY, Kod VARCHAR(8));"
        "CREATE INDEX ByTrim ON T (Naim COLLATE RTRIM);"
        "CREATE INDEX ByAny ON T (Kolvo);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO T SELECT 'n' || (i % 7) || substr('     ', 1, i % 4), "
        "CASE i % 5 WHEN 0 THEN i % 13 WHEN 1 THEN (i % 13) + 0.5 WHEN 2 THEN 'x' || (i % 13) WHEN 3 THEN "
        "CAST('b' || (i % 3) AS BLOB) ELSE NULL END, i, 'k' FROM n"));
    auto table = openTable(QStringLiteral("VELMO"), kFile);
    auto *sqliteTable = dynamic_cast<sqlite::SqliteTable *>(table.get());
    ASSERT_NE(sqliteTable, nullptr);
    table->setOrder(QString::fromUtf8(GetParam()));
    sqliteTable->setSmallTableLimit(100);
    sqliteTable->setCountPieces(613, 1);
    table->rowAt(0);
    for (int i = 0; i < 5000 && table->hasIdleWork(); ++i)
        table->doIdleWork(50);
    ASSERT_TRUE(table->countIsExact());
    EXPECT_EQ(table->count(), alias.querySql(kFile, QStringLiteral("SELECT count(*) FROM T")).toLongLong());
    const QString orderBy = QString::fromUtf8(GetParam()) == QLatin1String("ByTrim")
                                ? QStringLiteral("Naim COLLATE RTRIM, rowid") : QStringLiteral("Kolvo, rowid");
    const QString list = alias.querySql(kFile, QStringLiteral("SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM T "
                                                              "ORDER BY %1)").arg(orderBy)).toString();
    const QStringList ids = list.split(',');
    for (qsizetype i = 0; i < ids.size(); i += 101)
        ASSERT_EQ(table->rowIdAt(i), ids[i].toLongLong()) << "at " << i;
}

INSTANTIATE_TEST_SUITE_P(Keys, OddKeys, ::testing::Values("ByTrim", "ByAny"));

// Counted as the window counts it (slices of 8 ms, strides of the default length) in an order whose first key is
// descending, or ascending and NULL in half the rows: no slice holds the thread much past its budget, and the whole count costs about what one count of the
// table would, not a walk of the order from its start for every stride.
TEST(SlicedCountCost, NoIdleSliceOfADescendingOrderWalksFromTheStart)
{
    TempAlias alias;
    alias.execSql(kFile, QStringLiteral(
        "CREATE TABLE T (Naim VARCHAR(20), Kolvo INTEGER, Zena MONEY, Kod VARCHAR(8));"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
        "INSERT INTO T SELECT 'item ' || ((i * 7919) % 397), (i * 104729) % 53, "
        "CASE WHEN i % 2 = 0 THEN NULL ELSE i * 1.25 END, 'k' FROM n;"
        "CREATE INDEX ByKolvoDesc ON T (Kolvo DESC, Naim);"
        "CREATE INDEX ByNaimDesc ON T (Naim DESC);"
        "CREATE INDEX ByZena ON T (Zena);"));
    for (const char *order : {"ByKolvoDesc", "ByNaimDesc", "ByZena"}) {
        SCOPED_TRACE(order);
        auto table = openTable(QStringLiteral("VELMO"), kFile);
        table->setOrder(QString::fromUtf8(order));
        for (qint64 pos = 0; pos < 40; ++pos)
            table->rowAt(pos);
        qint64 longestMs = 0;
        QElapsedTimer all;
        all.start();
        for (int i = 0; i < 100000 && table->hasIdleWork() && all.elapsed() < 60000; ++i) {
            QElapsedTimer slice;
            slice.start();
            table->doIdleWork(8);
            longestMs = std::max(longestMs, slice.elapsed());
        }
        ASSERT_TRUE(table->countIsExact());
        EXPECT_EQ(table->count(), 400000);
        EXPECT_LT(longestMs, 60) << "the window does not answer meanwhile";
        EXPECT_LT(all.elapsed(), 1500) << "the whole count, in ms";
    }
}
