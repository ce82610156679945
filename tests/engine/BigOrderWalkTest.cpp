// A big SQLite table (set low here with setSmallTableLimit) opened and read before and after its idle work: reading
// it from the first row on, or from the last row back, as a clerk scrolling does, gives every line once, in the
// order sqlite3 itself sorts them, whatever its estimated count said; and a line shown far in before the count is
// exact is at its true place after, also where the row ids leave gaps (lines deleted) and the span says more rows
// than there are.
#include "engine/Driver.h"
#include "engine/sqlite/SqliteTable.h"
#include "support/TempAlias.h"
#include "tests/engine/EngineTestUtil.h"

#include <memory>

using namespace velmo::engine;
using velmo::test::TempAlias;

namespace {

const QString kFile = QStringLiteral("NALICH.DB");

const QString kFill = QStringLiteral(
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
    "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) SELECT CASE i % 5 WHEN 0 THEN 'Ёлка' WHEN 1 THEN 'ель' "
    "WHEN 2 THEN 'Ель ' || (i % 11) WHEN 3 THEN 'Стол ' || (i % 7) ELSE 'Zebra' END, printf('М-%04d', i), i % 50, 100 FROM n");

struct Shape {
    const char *name;
    const char *after;  // what is done to the stock after it is filled
};

class BigOrderWalk : public ::testing::TestWithParam<Shape> {
public:
    void SetUp() override
    {
        alias = std::make_unique<TempAlias>(TempAlias::Tables::Empty);
        alias->execSql(kFile, kFill.arg(3000));
        if (*GetParam().after)
            alias->execSql(kFile, QString::fromUtf8(GetParam().after));
    }

    void readFarThenCount(bool sampleFirst);

    std::unique_ptr<Table> open()
    {
        auto t = openTable(QStringLiteral("VELMO"), kFile);
        auto *s = dynamic_cast<sqlite::SqliteTable *>(t.get());
        s->setCheckpointSpacing(8);
        s->setSmallTableLimit(100);
        t->setOrder(QStringLiteral("Naim"));
        return t;
    }

    std::vector<RowId> inOrder() const
    {
        const QString ids = alias->querySql(kFile, QStringLiteral("SELECT group_concat(rowid) FROM (SELECT rowid FROM "
                                                                  "NALICH ORDER BY \"velmo_ru1_Naim\", rowid)"))
                                .toString();
        std::vector<RowId> out;
        for (const QString &id : ids.split(QLatin1Char(','), Qt::SkipEmptyParts))
            out.push_back(id.toLongLong());
        return out;
    }

    static void idle(Table &t)
    {
        for (int slice = 0; slice < 1000 && t.hasIdleWork(); ++slice)
            t.doIdleWork(50);
    }

    std::unique_ptr<TempAlias> alias;
};

} // namespace

TEST_P(BigOrderWalk, ForwardBeforeIdleWork)
{
    const auto ids = inOrder();
    auto t = open();
    std::vector<RowId> seen;
    for (qint64 pos = 0; pos < t->count() && seen.size() < ids.size() + 10; ++pos)
        seen.push_back(t->rowIdAt(pos));
    EXPECT_EQ(seen, ids);
    idle(*t);
    EXPECT_EQ(t->count(), qint64(ids.size()));
}

TEST_P(BigOrderWalk, BackwardBeforeIdleWork)
{
    const auto ids = inOrder();
    auto t = open();
    std::vector<RowId> seen;
    // From the last line back, as Ctrl+End then the up arrow: the count may correct itself on the way.
    for (qint64 back = 1; back <= t->count() && seen.size() < ids.size() + 10; ++back)
        seen.insert(seen.begin(), t->rowIdAt(t->count() - back));
    EXPECT_EQ(seen, ids);
}

// Thirty lines read from the middle of the estimated count are consecutive lines of the order, and after idle work
// every one of them, and every 97th line, stands at its true place. `sampleFirst`: the first idle slice (the sample
// of the order's keys) has run before the lines are read, the count still an estimate.
void BigOrderWalk::readFarThenCount(bool sampleFirst)
{
    const auto ids = inOrder();
    auto t = open();
    const qint64 estimated = t->count();
    if (sampleFirst) {
        t->doIdleWork(50);
        ASSERT_FALSE(t->countIsExact());
    }
    std::vector<RowId> shown;
    for (qint64 pos = estimated / 2; pos < estimated / 2 + 30; ++pos)
        shown.push_back(t->rowIdAt(pos));
    auto at = std::find(ids.begin(), ids.end(), shown.front());
    ASSERT_NE(at, ids.end());
    ASSERT_LE(size_t(ids.end() - at), ids.size());
    EXPECT_EQ(std::vector<RowId>(at, at + std::min<ptrdiff_t>(30, ids.end() - at)), shown);
    idle(*t);
    ASSERT_EQ(t->count(), qint64(ids.size()));
    for (RowId id : shown) {
        const qint64 truth = std::find(ids.begin(), ids.end(), id) - ids.begin();
        EXPECT_EQ(t->positionOf(id), truth) << "row " << id;
        EXPECT_EQ(t->rowIdAt(truth), id);
    }
    for (size_t i = 0; i < ids.size(); i += 97)
        EXPECT_EQ(t->rowIdAt(qint64(i)), ids[i]) << "at " << i;
}

TEST_P(BigOrderWalk, FarLinesArePlacedTrulyAfterIdleWork)
{
    readFarThenCount(false);
}

TEST_P(BigOrderWalk, FarLinesAfterTheSampleArePlacedTruly)
{
    readFarThenCount(true);
}

INSTANTIATE_TEST_SUITE_P(
    Stocks, BigOrderWalk,
    ::testing::Values(Shape{"Dense", ""}, Shape{"SparseRowIds", "DELETE FROM NALICH WHERE rowid % 4 <> 0"},
                      Shape{"FarLastRowId", "UPDATE NALICH SET rowid = 20000 WHERE rowid = 3000"},
                      Shape{"HalfGone", "DELETE FROM NALICH WHERE rowid BETWEEN 100 AND 2000"}),
    [](const auto &info) { return std::string(info.param.name); });

// Lines shown far in by estimate, then another tool deletes and inserts lines before them and the table follows
// its journal: after idle work the count and every place are the stock's.
TEST_P(BigOrderWalk, OthersWriteWhileFarLinesAreEstimated)
{
    auto t = open();
    t->doIdleWork(50);
    // Far in, but within the lines there are (a jump past them is the case above).
    const qint64 far = std::min<qint64>(t->count(), qint64(inOrder().size())) / 3;
    for (qint64 pos = far; pos < far + 30; ++pos)
        t->rowIdAt(pos);
    alias->execSqlElsewhere(kFile, QStringLiteral("DELETE FROM NALICH WHERE rowid IN (SELECT rowid FROM NALICH "
                                                  "ORDER BY rowid LIMIT 40); INSERT INTO NALICH VALUES ('Ёлка', 'x', 1, 1), "
                                                  "('Абажур', 'y', 1, 1), ('ель', 'z', 1, 1)"));
    ASSERT_TRUE(t->changedElsewhere());
    t->refresh();
    idle(*t);
    const auto ids = inOrder();
    ASSERT_EQ(t->count(), qint64(ids.size()));
    velmo::test::expectEveryRowInPlace(*t, ids);
}

// Idle work counts a stride of lines a slice, and sqlite3 commits between the slices, the next slice coming before
// any refresh: the count starts over at the file's new state, no slice counts more than its stride, and when done
// the count is the stock's and every line stands at its place.
TEST_P(BigOrderWalk, SqliteCommitsBetweenTheSlicesOfTheCount)
{
    auto t = open();
    auto *s = dynamic_cast<sqlite::SqliteTable *>(t.get());
    constexpr qint64 kStride = 64;
    s->setCountPieces(kStride, 1);
    t->doIdleWork(50);  // the sample
    for (int slice = 0; slice < 12; ++slice) {
        ASSERT_FALSE(t->countIsExact()) << "counted whole by slice " << slice;
        t->doIdleWork(50);
        if (slice % 4 == 3)
            alias->execSqlElsewhere(kFile, QStringLiteral("DELETE FROM NALICH WHERE rowid IN (SELECT rowid FROM NALICH "
                                                          "ORDER BY rowid DESC LIMIT 7); INSERT INTO NALICH VALUES "
                                                          "('Абажур', 'n', 1, 1), ('ель', 'n', 2, 1), ('Ёлка', 'n', 3, 1)"));
    }
    for (int slice = 0; slice < 1000 && !t->countIsExact(); ++slice)
        t->doIdleWork(50);
    const auto ids = inOrder();
    ASSERT_EQ(t->count(), qint64(ids.size()));
    EXPECT_LE(s->mostCountedInOneSlice(), kStride);
    t->refresh();
    EXPECT_EQ(t->count(), qint64(ids.size()));
    velmo::test::expectEveryRowInPlace(*t, ids);
}
