// Positions in every kind of order agree with a plain ORDER BY over the whole table, wherever they are asked for and
// in whatever sequence, while only a bounded number of pages is held; and they keep agreeing through our own
// inserts, edits and deletes and through another clerk's, with position checkpoints a few rows apart so that
// every path through them is taken.
#include "engine/Driver.h"
#include "engine/sqlite/SqliteTable.h"
#include "support/TempAlias.h"
#include "tests/engine/EngineTestUtil.h"

#include <QHash>
#include <QRandomGenerator>

#include <limits>

using namespace velmo::engine;
using velmo::test::TempAlias;

namespace {

constexpr int kRows = 5000;

// Names repeat, differ in case and are sometimes NULL; quantities repeat and are sometimes NULL: every kind of tie
// and NULL an order's keyset predicate must get right. Kod compares without case by its own declaration, which its
// index does not repeat.
const char *kFill =
    "CREATE TABLE T (Naim VARCHAR(20), Kolvo INTEGER, Zena MONEY, Kod VARCHAR(8) COLLATE NOCASE);"
    "CREATE INDEX ByNaim ON T (Naim);"
    "CREATE INDEX ByKolvoDesc ON T (Kolvo DESC, Naim);"
    "CREATE INDEX ByNoCase ON T (Naim COLLATE NOCASE);"
    "CREATE INDEX ByKod ON T (Kod);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
    "INSERT INTO T SELECT "
    "  CASE WHEN i % 23 = 0 THEN NULL ELSE (CASE WHEN i % 2 = 1 THEN 'item ' ELSE 'Item ' END) || ((i * 7919) % 397) END,"
    "  CASE WHEN i % 31 = 0 THEN NULL ELSE (i * 104729) % 53 END,"
    "  i * 1.25,"
    "  (CASE WHEN i % 3 = 0 THEN 'k' ELSE 'K' END) || (i % 211) FROM n;";

class Paging : public ::testing::Test {
protected:
    void SetUp() override
    {
        alias.execSql(QStringLiteral("T.db"), QString::fromUtf8(kFill));
        const QStringList names = alias.querySql(QStringLiteral("T.db"),
            QStringLiteral("SELECT group_concat(rowid || '=' || ifnull(Naim, '<null>'), ',') FROM T")).toString().split(',');
        for (const QString &pair : names) {
            const auto kv = pair.split('=');
            naimOf.insert(kv[0].toLongLong(), kv[1] == QLatin1String("<null>") ? QString() : kv[1]);
        }
        table = openTable(QStringLiteral("VELMO"), QStringLiteral("T.db"));
    }

    std::vector<RowId> reference(const QString &orderBy) const
    {
        std::vector<RowId> ids;
        const QStringList list = alias.querySql(QStringLiteral("T.db"),
            QStringLiteral("SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM T ORDER BY %1)").arg(orderBy))
                                     .toString().split(',');
        for (const QString &id : list)
            ids.push_back(id.toLongLong());
        return ids;
    }

    TempAlias alias;
    QHash<RowId, QString> naimOf;
    std::unique_ptr<Table> table;
};

struct OrderCase {
    const char *index;
    const char *orderBy;
};
const OrderCase kOrders[] = {
    {"", "rowid"},
    {"ByNaim", "Naim, rowid"},
    {"bykolvodesc", "Kolvo DESC, Naim, rowid"},
    {"ByNoCase", "Naim COLLATE NOCASE, rowid"},
    {"ByKod", "Kod, rowid"},
};

} // namespace

TEST_F(Paging, PositionsMatchAPlainOrderByAnywhereAndInAnySequence)
{
    auto *sqliteTable = dynamic_cast<sqlite::SqliteTable *>(table.get());
    ASSERT_NE(sqliteTable, nullptr);
    for (const OrderCase &o : kOrders) {
        SCOPED_TRACE(o.index);
        table->setOrder(QString::fromUtf8(o.index));
        const std::vector<RowId> ref = reference(QString::fromUtf8(o.orderBy));
        ASSERT_EQ(table->count(), kRows);
        ASSERT_EQ(ref.size(), size_t(kRows));

        std::vector<qint64> probes{kRows - 1, 0, 1, 127, 128, 255, 256, 257, 2499, 2500, 4742, kRows - 2, 3};
        QRandomGenerator random(42);
        for (int i = 0; i < 300; ++i)
            probes.push_back(random.bounded(kRows));
        for (qint64 pos : probes) {
            ASSERT_EQ(table->rowIdAt(pos), ref[size_t(pos)]) << "at " << pos;
            const QString naim = table->rowAt(pos)[0].toString();
            ASSERT_EQ(naim, naimOf.value(ref[size_t(pos)])) << "at " << pos;
        }
        table->refresh();
        for (qint64 pos = kRows - 1; pos >= 0; --pos)
            ASSERT_EQ(table->rowIdAt(pos), ref[size_t(pos)]) << "walking back, at " << pos;
        for (qint64 pos = 0; pos < kRows; pos += 3)
            ASSERT_EQ(table->rowIdAt(pos), ref[size_t(pos)]) << "walking on, at " << pos;
        EXPECT_LE(sqliteTable->cachedPages(), 64u);
        for (qint64 pos : {qint64(0), qint64(1234), qint64(kRows - 1)})
            EXPECT_EQ(table->positionOf(ref[size_t(pos)]), pos);
    }
}

TEST_F(Paging, FindAndLookupGiveTheFirstMatchInTheCurrentOrder)
{
    struct Probe {
        int column;
        Value value;
    };
    const Probe probes[] = {
        {0, QStringLiteral("item 5")}, {0, QStringLiteral("Item 5")}, {0, QStringLiteral("nothing like it")},
        {0, Value()}, {1, QStringLiteral("7")}, {1, qint64(52)}, {1, Value()}, {1, 99},
    };
    for (const OrderCase &o : kOrders) {
        SCOPED_TRACE(o.index);
        table->setOrder(QString::fromUtf8(o.index));
        const std::vector<RowId> ref = reference(QString::fromUtf8(o.orderBy));
        for (const Probe &p : probes) {
            SCOPED_TRACE(p.value.toString().toStdString() + " in column " + std::to_string(p.column));
            const QString column = p.column == 0 ? QStringLiteral("Naim") : QStringLiteral("Kolvo");
            const QString where = p.value.isNull() ? QStringLiteral("%1 IS NULL").arg(column)
                                                   : QStringLiteral("%1 = '%2'").arg(column, p.value.toString());
            const QVariant first = alias.querySql(QStringLiteral("T.db"),
                QStringLiteral("SELECT rowid FROM T WHERE %1 ORDER BY %2 LIMIT 1").arg(where, QString::fromUtf8(o.orderBy)));
            const qint64 expected = first.isValid()
                ? qint64(std::find(ref.begin(), ref.end(), first.toLongLong()) - ref.begin()) : -1;

            EXPECT_EQ(table->find(p.column, p.value), expected);
            const auto row = table->lookup(p.column, p.value);
            ASSERT_EQ(row.has_value(), expected >= 0);
            if (row) {
                EXPECT_EQ((*row)[0].toString(), naimOf.value(first.toLongLong()));
            }
        }
    }
}

TEST_F(Paging, TheViewKeepsItsCountUntilRefreshed)
{
    table->setOrder(QStringLiteral("ByNaim"));
    const RowId last = table->rowIdAt(kRows - 1);
    alias.execSql(QStringLiteral("T.db"), QStringLiteral("INSERT INTO T VALUES ('zzz', 1, 1.0, 'k')"));
    EXPECT_EQ(table->count(), kRows);
    EXPECT_EQ(table->rowIdAt(kRows - 1), last);
    table->refresh();
    EXPECT_EQ(table->count(), kRows + 1);
    EXPECT_EQ(table->rowAt(kRows)[0].toString(), QStringLiteral("zzz"));
}

namespace {

// A value for a new or edited row, drawn so that it ties with existing keys, differs from them only in case, or is
// NULL, at either end of the order or in the middle.
Row randomRow(QRandomGenerator &random)
{
    const int pick = random.bounded(40);
    Value naim;
    if (pick != 0)
        naim = QStringLiteral("%1 %2").arg(pick % 2 ? QStringLiteral("item") : QStringLiteral("ITEM")).arg(random.bounded(400));
    if (pick == 1)
        naim = QStringLiteral("aaa");
    if (pick == 2)
        naim = QStringLiteral("zzz");
    const Value kolvo = pick == 3 ? Value() : Value(qint64(random.bounded(60)));
    const Value kod = QStringLiteral("%1%2").arg(pick % 3 ? QStringLiteral("k") : QStringLiteral("K")).arg(random.bounded(220));
    return Row{naim, kolvo, 1.5 * pick, kod};
}

} // namespace

TEST_F(Paging, PositionsStayExactThroughOurWritesAndAnotherClerks)
{
    auto *sqliteTable = dynamic_cast<sqlite::SqliteTable *>(table.get());
    ASSERT_NE(sqliteTable, nullptr);
    sqliteTable->setCheckpointSpacing(16);
    QRandomGenerator random(7);
    const QString file = QStringLiteral("T.db");

    for (const OrderCase &o : kOrders) {
        SCOPED_TRACE(o.index);
        const QString orderBy = QString::fromUtf8(o.orderBy);
        table->setOrder(QString::fromUtf8(o.index));
        std::vector<RowId> ref = reference(orderBy);
        const auto refPos = [&](RowId id) { return qint64(std::find(ref.begin(), ref.end(), id) - ref.begin()); };
        const auto checkSomeRows = [&](const char *when) {
            ASSERT_EQ(table->count(), qint64(ref.size())) << when;
            for (int i = 0; i < 8; ++i) {
                const qint64 pos = random.bounded(qint64(ref.size()));
                ASSERT_EQ(table->rowIdAt(pos), ref[size_t(pos)]) << when << ", at " << pos;
                ASSERT_EQ(table->positionOf(ref[size_t(pos)]), pos) << when;
            }
        };

        // A row in the middle: too far from both ends to be counted, so the checkpoints are built.
        ASSERT_EQ(table->positionOf(ref[ref.size() / 2]), qint64(ref.size() / 2));
        EXPECT_TRUE(sqliteTable->hasCheckpoints());

        for (int step = 0; step < 60; ++step) {
            SCOPED_TRACE(step);
            const int what = random.bounded(4);
            qint64 returned = -1;
            RowId id = 0;
            if (what == 0 || table->count() < 100) {
                returned = table->insert(randomRow(random));
                id = alias.querySql(file, QStringLiteral("SELECT max(rowid) FROM T")).toLongLong();
            } else {
                const qint64 pos = random.bounded(table->count());
                id = table->rowIdAt(pos);
                const Row read = table->rowAt(pos);
                if (what == 1) {
                    table->remove(id, read);
                    id = 0;
                } else {
                    Row changed = what == 2 ? randomRow(random) : read;
                    changed[2] = 99.0;  // an edit that leaves the keys alone must leave the position alone too
                    returned = table->update(id, read, changed);
                }
            }
            ref = reference(orderBy);
            if (id != 0) {
                ASSERT_EQ(returned, refPos(id));
            }
            if (step % 10 == 9) {
                const Row probe = randomRow(random);
                const QString where = probe[0].isNull() ? QStringLiteral("Naim IS NULL")
                                                        : QStringLiteral("Naim = '%1'").arg(probe[0].toString());
                const QVariant first = alias.querySql(file,
                    QStringLiteral("SELECT rowid FROM T WHERE %1 ORDER BY %2 LIMIT 1").arg(where, orderBy));
                ASSERT_EQ(table->find(0, probe[0]), first.isValid() ? refPos(first.toLongLong()) : -1);
                checkSomeRows("after our writes");
            }
        }
        EXPECT_TRUE(sqliteTable->hasCheckpoints()) << "our own writes keep the checkpoints";

        // Another clerk writes: seen after a refresh, and at once by our next write, which re-reads the order.
        alias.execSql(file, QStringLiteral("INSERT INTO T VALUES ('item 7', 5, 1.0, 'k7'), (NULL, NULL, 2.0, 'K1');"
                                           "DELETE FROM T WHERE rowid IN (SELECT rowid FROM T ORDER BY %1 LIMIT 3 OFFSET 100)")
                                .arg(orderBy));
        table->refresh();
        EXPECT_FALSE(sqliteTable->hasCheckpoints());
        ref = reference(orderBy);
        checkSomeRows("after another clerk's writes");
        alias.execSql(file, QStringLiteral("UPDATE T SET Naim = 'aaa', Kolvo = 60, Kod = 'K0' WHERE rowid IN "
                                           "(SELECT rowid FROM T ORDER BY %1 LIMIT 5 OFFSET 2000)").arg(orderBy));
        const qint64 returned = table->insert(Row{QStringLiteral("item 100"), qint64(1), 3.0, QStringLiteral("k100")});
        ref = reference(orderBy);
        EXPECT_EQ(returned, refPos(alias.querySql(file, QStringLiteral("SELECT max(rowid) FROM T")).toLongLong()));
        checkSomeRows("after another clerk's writes and ours");
    }
}

TEST_F(Paging, ABigTableIsReadByKeysBeforeItIsCountedAndExactAfterIdleWork)
{
    auto *sqliteTable = dynamic_cast<sqlite::SqliteTable *>(table.get());
    ASSERT_NE(sqliteTable, nullptr);
    const QString file = QStringLiteral("T.db");
    // Gaps in the row ids: their span says too many rows, and the stand-in count only measures the gaps roughly.
    alias.execSql(file, QStringLiteral("DELETE FROM T WHERE rowid % 10 = 0"));
    sqliteTable->setCheckpointSpacing(16);
    sqliteTable->setSmallTableLimit(100);
    QRandomGenerator random(11);

    for (const OrderCase &o : kOrders) {
        SCOPED_TRACE(o.index);
        const QString orderBy = QString::fromUtf8(o.orderBy);
        table->setOrder(QString::fromUtf8(o.index));
        // Counted afresh for each order, as if just opened.
        sqliteTable->setSmallTableLimit(100);
        std::vector<RowId> ref = reference(orderBy);
        const auto refPos = [&](RowId id) { return qint64(std::find(ref.begin(), ref.end(), id) - ref.begin()); };
        // Rows read by position come in the order and next to each other around a row, wherever its estimated
        // place is.
        const auto consecutiveAround = [&](RowId id, const char *when) {
            velmo::test::expectNeighboursAround(*table, ref, id, when, 40);
        };
        const auto rowIdSpan = [&] {
            return alias.querySql(file, QStringLiteral("SELECT max(rowid) - min(rowid) + 1 FROM T")).toLongLong();
        };

        EXPECT_FALSE(table->countIsExact());
        EXPECT_GE(table->count(), qint64(ref.size()));
        EXPECT_LE(table->count(), rowIdSpan());
        for (qint64 pos = 0; pos < 50; ++pos)
            ASSERT_EQ(table->rowIdAt(pos), ref[size_t(pos)]) << "from the start, at " << pos;
        EXPECT_EQ(table->rowIdAt(table->count() - 1), ref.back()) << "the last row";
        for (qint64 k = 0; k < 300; ++k)
            ASSERT_EQ(table->rowIdAt(table->count() - 1 - k), ref[ref.size() - 1 - size_t(k)]) << "back from the end";

        // A row far in, by its key: placed by estimate, with its neighbours around it.
        const RowId middle = ref[ref.size() / 2];
        const qint64 placed = table->positionOf(middle);
        ASSERT_GE(placed, 0);
        EXPECT_EQ(table->rowIdAt(placed), middle);
        consecutiveAround(middle, "around a row placed by estimate");

        // Our post lands at a place of its own, with its neighbours.
        const qint64 returned = table->insert(randomRow(random));
        ref = reference(orderBy);
        const RowId inserted = alias.querySql(file, QStringLiteral("SELECT max(rowid) FROM T")).toLongLong();
        EXPECT_EQ(table->rowIdAt(returned), inserted);
        consecutiveAround(inserted, "around our post");

        // Idle work counts the table and samples the order: everything is exact afterwards.
        const qint64 epoch = table->positionEpoch();
        for (int slice = 0; slice < 1000 && !table->countIsExact(); ++slice)
            table->doIdleWork(1);
        EXPECT_FALSE(table->hasIdleWork());
        EXPECT_TRUE(table->countIsExact());
        EXPECT_EQ(table->count(), qint64(ref.size()));
        EXPECT_GT(table->positionEpoch(), epoch);
        EXPECT_EQ(table->positionOf(inserted), refPos(inserted));
        for (int i = 0; i < 40; ++i) {
            const qint64 pos = random.bounded(qint64(ref.size()));
            ASSERT_EQ(table->rowIdAt(pos), ref[size_t(pos)]) << "after idle work, at " << pos;
        }

        // Another clerk's commit: the order is estimated again from the old sampling, then exact again.
        alias.execSql(file, QStringLiteral("INSERT INTO T VALUES ('item 7', 5, 1.0, 'k7'), ('aaa', 1, 2.0, 'K1')"));
        table->refresh();
        ref = reference(orderBy);
        const qint64 again = table->positionOf(middle);
        EXPECT_EQ(table->rowIdAt(again), middle);
        consecutiveAround(middle, "after another clerk's commit");
        EXPECT_FALSE(table->hasIdleWork()) << "the scan waits for the stock to be quiet";

        // Rows going while the count is an estimate: both ends and every place handed out stay inside the table.
        alias.execSql(file, QStringLiteral("DELETE FROM T WHERE rowid IN (SELECT rowid FROM T ORDER BY %1 LIMIT 1000 "
                                           "OFFSET 3000)").arg(orderBy));
        table->refresh();
        ref = reference(orderBy);
        EXPECT_GE(table->count(), qint64(ref.size()));
        EXPECT_EQ(table->rowIdAt(table->count() - 1), ref.back());
        EXPECT_EQ(table->rowIdAt(0), ref.front());
        const qint64 inside = table->positionOf(middle);
        EXPECT_GE(inside, 0);
        EXPECT_LT(inside, table->count());
        EXPECT_EQ(table->rowIdAt(inside), middle);
        for (int slice = 0; slice < 1000 && !table->countIsExact(); ++slice)
            table->doIdleWork(1);
        EXPECT_EQ(table->count(), qint64(ref.size()));
        EXPECT_EQ(table->positionOf(middle), refPos(middle));
    }
}

// A big table counted by idle work a stride of rows a slice, while another process commits between the slices (the
// next slice coming before the refresh and after it) and our own post and delete land between them too: no slice
// counts more than its stride, and the count and every place after it are the stock's, in every kind of order.
TEST_F(Paging, ABigTableIsCountedInSlicesAndExactThroughCommitsBetweenThem)
{
    auto *sqliteTable = dynamic_cast<sqlite::SqliteTable *>(table.get());
    ASSERT_NE(sqliteTable, nullptr);
    const QString file = QStringLiteral("T.db");
    alias.execSql(file, QStringLiteral("DELETE FROM T WHERE rowid % 9 = 0"));
    sqliteTable->setCheckpointSpacing(16);
    QRandomGenerator random(17);
    constexpr qint64 kStride = 97;

    for (const OrderCase &o : kOrders) {
        SCOPED_TRACE(o.index);
        const QString orderBy = QString::fromUtf8(o.orderBy);
        table->setOrder(QString::fromUtf8(o.index));
        sqliteTable->setSmallTableLimit(100);
        sqliteTable->setCountPieces(kStride, 1);
        const auto slices = [&](int n, const char *when) {
            for (int i = 0; i < n; ++i) {
                ASSERT_FALSE(table->countIsExact()) << "counted whole before " << when;
                table->doIdleWork(50);
            }
        };
        slices(4, "another process's commit");
        alias.execSqlElsewhere(file, QStringLiteral("INSERT INTO T VALUES ('aaa', 1, 1.0, 'a1'), ('zzz', 59, 1.0, 'z9'),"
                                                    "(NULL, NULL, 1.0, 'k5'); DELETE FROM T WHERE rowid IN (SELECT "
                                                    "rowid FROM T ORDER BY %1 LIMIT 30 OFFSET 10)").arg(orderBy));
        slices(3, "the refresh");
        table->refresh();
        slices(3, "our post");
        table->insert(randomRow(random));
        slices(3, "our delete");
        // A line far from where the count stands, named as the file holds it (our post may float by estimate).
        const RowId gone = alias.querySql(file, QStringLiteral("SELECT rowid FROM T WHERE Naim IS NOT NULL AND Kolvo IS "
                                                               "NOT NULL ORDER BY rowid LIMIT 1 OFFSET 2500")).toLongLong();
        const auto stored = [&](const char *column) {
            return alias.querySql(file, QStringLiteral("SELECT %1 FROM T WHERE rowid = %2").arg(QLatin1String(column)).arg(gone));
        };
        table->remove(gone, Row{stored("Naim").toString(), stored("Kolvo").toLongLong(), stored("Zena").toDouble(),
                                stored("Kod").toString()});
        for (int slice = 0; slice < 1000 && !table->countIsExact(); ++slice)
            table->doIdleWork(50);
        const std::vector<RowId> ref = reference(orderBy);
        ASSERT_TRUE(table->countIsExact());
        EXPECT_EQ(table->count(), qint64(ref.size()));
        EXPECT_LE(sqliteTable->mostCountedInOneSlice(), kStride) << "no slice counts the table whole";
        table->refresh();
        for (size_t i = 0; i < ref.size(); i += 13) {
            ASSERT_EQ(table->positionOf(ref[i]), qint64(i)) << "row " << ref[i];
            ASSERT_EQ(table->rowIdAt(qint64(i)), ref[i]) << "at " << i;
        }
        EXPECT_EQ(table->rowIdAt(qint64(ref.size()) - 1), ref.back());
        sqliteTable->setCountPieces(0, std::numeric_limits<int>::max());
    }
}

// Counted as the window counts it, in slices of its budget and strides of the default length: a table longer than
// one stride is never counted by a single slice, and the count is sqlite3's.
TEST_F(Paging, NoIdleSliceCountsATableLongerThanAStride)
{
    auto *sqliteTable = dynamic_cast<sqlite::SqliteTable *>(table.get());
    ASSERT_NE(sqliteTable, nullptr);
    const QString file = QStringLiteral("T.db");
    alias.execSql(file, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 65000) "
                                       "INSERT INTO T SELECT 'item ' || (i % 397), i % 53, i, 'k' || (i % 211) FROM n"));
    sqliteTable->setSmallTableLimit(100);
    table->setOrder(QStringLiteral("ByNaim"));
    int slices = 0;
    for (; slices < 1000 && !table->countIsExact(); ++slices)
        table->doIdleWork(1);
    EXPECT_EQ(table->count(), alias.querySql(file, QStringLiteral("SELECT count(*) FROM T")).toLongLong());
    EXPECT_GT(slices, 2) << "a sample, then more than one slice of the count";
    EXPECT_LT(sqliteTable->mostCountedInOneSlice(), table->count());
}

// A big table is sampled and counted by idle work in a few statements, never walked in its order; a place far from
// both ends is counted when it is asked for, from the nearest place known, and exact; the places held stay bounded
// however many are asked; another process's commits in between leave every answer exact.
TEST_F(Paging, ABigTableCountsThePlaceAskedForAndNeverWalksItsOrder)
{
    auto *sqliteTable = dynamic_cast<sqlite::SqliteTable *>(table.get());
    ASSERT_NE(sqliteTable, nullptr);
    const QString file = QStringLiteral("T.db");
    alias.execSql(file, QStringLiteral("DELETE FROM T WHERE rowid % 7 = 0"));
    sqliteTable->setCheckpointSpacing(16);
    QRandomGenerator random(5);

    for (const OrderCase &o : kOrders) {
        SCOPED_TRACE(o.index);
        const QString orderBy = QString::fromUtf8(o.orderBy);
        table->setOrder(QString::fromUtf8(o.index));
        sqliteTable->setSmallTableLimit(100);
        std::vector<RowId> ref = reference(orderBy);
        const auto n = [&] { return qint64(ref.size()); };
        const auto refPos = [&](RowId id) { return qint64(std::find(ref.begin(), ref.end(), id) - ref.begin()); };

        EXPECT_FALSE(table->countIsExact()) << "opened on the span of its row ids";
        int slices = 0;
        while (!table->countIsExact() && slices < 100) {
            table->doIdleWork(1);
            ++slices;
        }
        EXPECT_LE(slices, 2) << "idle work is a sample, then a count of one stride on a table this small";
        EXPECT_TRUE(table->countIsExact());
        EXPECT_EQ(table->count(), n());
        EXPECT_FALSE(sqliteTable->hasCheckpoints()) << "nothing walked the order";
        ASSERT_EQ(table->rowIdAt(n() / 2 + 100), ref[size_t(n() / 2 + 100)]);
        EXPECT_EQ(sqliteTable->knownPlaces(), 1u) << "a long skip from an end lands on a known place";

        // Far places, asked in any sequence: each counted exact, and the rows read there are the rows of the order.
        std::vector<qint64> far{n() / 2, n() / 3, n() / 2 + 1, n() / 2 - 17, 2 * n() / 3, 40, n() - 41, n() / 2 + 300};
        for (int i = 0; i < 24; ++i)
            far.push_back(random.bounded(n()));
        for (const qint64 pos : far) {
            ASSERT_EQ(table->positionOf(ref[size_t(pos)]), pos) << "asked at " << pos;
            ASSERT_EQ(table->rowIdAt(pos), ref[size_t(pos)]) << "read at " << pos;
        }
        for (int i = 0; i < 24; ++i) {
            const qint64 pos = random.bounded(n());
            ASSERT_EQ(table->rowIdAt(pos), ref[size_t(pos)]) << "read first at " << pos;
            ASSERT_EQ(table->positionOf(ref[size_t(pos)]), pos) << "then asked at " << pos;
        }

        // Another process adds lines before and after the places known and takes some away between them. Our next
        // post sees the order anew, and so does a refresh: every place asked after either is exact.
        alias.execSqlElsewhere(file, QStringLiteral("INSERT INTO T VALUES ('aaa', 1, 1.0, 'a1'), ('zzz', 59, 1.0, 'z9'),"
                                                    "('item 200', 30, 1.0, 'k100');"
                                                    "DELETE FROM T WHERE rowid IN (SELECT rowid FROM T ORDER BY %1 "
                                                    "LIMIT 20 OFFSET %2)").arg(orderBy).arg(n() / 2 - 10));
        const qint64 posted = table->insert(randomRow(random));
        ref = reference(orderBy);
        const RowId mine = alias.querySql(file, QStringLiteral("SELECT max(rowid) FROM T")).toLongLong();
        // Counted again only by idle work, the table places it by estimate meanwhile, among its neighbours.
        EXPECT_EQ(table->rowIdAt(posted), mine);
        velmo::test::expectNeighboursAround(*table, ref, mine, "around our post", 40);
        const qint64 epoch = table->positionEpoch();
        for (int slice = 0; slice < 10 && !table->countIsExact(); ++slice)
            table->doIdleWork(1);
        EXPECT_EQ(table->count(), n());
        EXPECT_EQ(table->positionOf(mine), refPos(mine));
        EXPECT_GT(table->positionEpoch(), epoch);
        const auto askAround = [&](const char *when) {
            for (const qint64 pos : {n() / 3, n() / 2 - 11, n() / 2 + 30, 2 * n() / 3, qint64(random.bounded(n()))}) {
                ASSERT_EQ(table->positionOf(ref[size_t(pos)]), pos) << when << ", at " << pos;
                ASSERT_EQ(table->rowIdAt(pos), ref[size_t(pos)]) << when << ", at " << pos;
            }
        };
        askAround("after another's commit and our post");
        alias.execSqlElsewhere(file, QStringLiteral("DELETE FROM T WHERE rowid IN (SELECT rowid FROM T ORDER BY %1 "
                                                    "LIMIT 5 OFFSET %2)").arg(orderBy).arg(n() / 3 - 3));
        table->refresh();
        for (int slice = 0; slice < 10 && !table->countIsExact(); ++slice)
            table->doIdleWork(1);
        ref = reference(orderBy);
        ASSERT_EQ(table->count(), n());
        askAround("after another's commit and a refresh");
    }

    // A row placed by estimate, then another process's commit: idle work waits for the refresh, never spinning.
    {
        auto fresh = openTable(QStringLiteral("VELMO"), file);
        dynamic_cast<sqlite::SqliteTable &>(*fresh).setSmallTableLimit(100);
        fresh->setOrder(QStringLiteral("ByKod"));
        for (int slice = 0; slice < 10 && !fresh->countIsExact(); ++slice)
            fresh->doIdleWork(1);
        const std::vector<RowId> byKod = reference(QStringLiteral("Kod, rowid"));
        const RowId placed = byKod[byKod.size() * 7 / 12];
        const QString kod = alias.querySql(file, QStringLiteral("SELECT Kod FROM T WHERE rowid = %1").arg(placed)).toString();
        ASSERT_GE(fresh->find(3, kod), 0);
        EXPECT_TRUE(fresh->hasIdleWork()) << "the row found far in is placed by estimate";
        alias.execSqlElsewhere(file, QStringLiteral("INSERT INTO T VALUES ('x', 1, 1.0, 'k1')"));
        fresh->doIdleWork(1);
        EXPECT_FALSE(fresh->hasIdleWork()) << "nothing to do until the view is read again";
        fresh->refresh();
        for (int slice = 0; slice < 10 && !fresh->countIsExact(); ++slice)
            fresh->doIdleWork(1);
        const std::vector<RowId> after = reference(QStringLiteral("Kod, rowid"));
        EXPECT_EQ(fresh->positionOf(placed), qint64(std::find(after.begin(), after.end(), placed) - after.begin()));
    }

    // However many places are asked, the ones held are bounded: with no short count between two places, every
    // row asked is one more.
    sqliteTable->setCheckpointSpacing(1);
    const std::vector<RowId> byKod = reference(QStringLiteral("Kod, rowid"));
    for (size_t i = 0; i < byKod.size(); i += 2)
        ASSERT_EQ(table->positionOf(byKod[i]), qint64(i));
    EXPECT_LE(sqliteTable->knownPlaces(), sqlite::OrderPositions::kMaxPoints);
    EXPECT_GT(sqliteTable->knownPlaces(), 0u);
}

// A big table opens on an estimate from a sampling of its row ids. Whatever the lines another tool deleted (every
// other one, nine in ten, long runs, a scatter, none), the estimate never says fewer rows than there are, so the
// last rows are in reach from the first screen on, and it stays near enough to place the scrollbar; row ids far
// beyond anything countable (set by hand) are counted instead.
TEST(PagingEstimate, ErrsHighAndNearWhateverTheGaps)
{
    struct Shape {
        const char *name;
        const char *after;
    };
    const Shape shapes[] = {
        {"no gaps", ""},
        {"every other line deleted", "DELETE FROM T WHERE rowid % 2 = 0"},
        {"nine in ten deleted", "DELETE FROM T WHERE rowid % 10 <> 0"},
        {"runs of a thousand deleted", "DELETE FROM T WHERE (rowid / 1000) % 2 = 0"},
        {"a scatter of half deleted", "DELETE FROM T WHERE (rowid * 2654435761) % 1000 < 500"},
        {"the last line far off", "UPDATE T SET rowid = 4000000000000 WHERE rowid = 100000"},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        TempAlias alias;
        const QString file = QStringLiteral("T.db");
        alias.execSql(file, QStringLiteral("CREATE TABLE T (Naim VARCHAR(20));"
                                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                                           "INSERT INTO T SELECT 'item ' || i FROM n; %1")
                                .arg(QString::fromUtf8(shape.after)));
        const qint64 rows = alias.querySql(file, QStringLiteral("SELECT count(*) FROM T")).toLongLong();
        auto table = openTable(QStringLiteral("VELMO"), file);
        dynamic_cast<sqlite::SqliteTable &>(*table).setSmallTableLimit(1000);
        const qint64 estimate = table->count();
        EXPECT_GE(estimate, rows);
        EXPECT_LE(estimate, 2 * rows);
        if (QByteArray(shape.name) == "the last line far off")
            EXPECT_TRUE(table->countIsExact());
        const QString last =
            alias.querySql(file, QStringLiteral("SELECT Naim FROM T ORDER BY rowid DESC LIMIT 1")).toString();
        EXPECT_EQ(table->rowAt(estimate - 1)[0].toString(), last) << "the last position asked is the last line";
    }
}

// Lines deleted in runs at a steady stride, where a fixed spacing of the estimate's windows would line up with the
// stride: every window then falls in a run of deleted lines (or every one misses them), and the estimate says a
// twentieth of the lines there are. The first shape lined up with the golden ratio's spread (85 deleted of every
// 429, a fifth of the table): its estimate errs high and reaches the last line. The estimate samples, so for runs in
// general only its size can be promised, not that it errs high: within a factor of the count, whatever the stride.
TEST(PagingEstimate, ErrsHighWhenDeletedRunsLineUpWithTheSampledWindows)
{
    struct Runs {
        int stride;
        int from;  // the run deleted in each stride: (rowid - 1) % stride in [from, to]
        int to;
        bool errsHigh;
    };
    const Runs shapes[] = {
        {429, 7, 91, true},   {429, 0, 214, false},  {97, 0, 19, false},    {97, 0, 48, false},
        {1000, 0, 499, false}, {1562, 0, 780, false}, {2000, 0, 399, false}, {5000, 0, 2499, false},
    };
    for (const Runs &shape : shapes) {
        SCOPED_TRACE(QStringLiteral("%1 of every %2 deleted").arg(shape.to - shape.from + 1).arg(shape.stride).toStdString());
        TempAlias alias;
        const QString file = QStringLiteral("T.db");
        alias.execSql(file, QStringLiteral("CREATE TABLE T (Naim VARCHAR(20));"
                                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                                           "INSERT INTO T SELECT 'item ' || i FROM n;"
                                           "DELETE FROM T WHERE (rowid - 1) % %1 BETWEEN %2 AND %3 AND rowid <> 100000;")
                                .arg(shape.stride)
                                .arg(shape.from)
                                .arg(shape.to));
        const qint64 rows = alias.querySql(file, QStringLiteral("SELECT count(*) FROM T")).toLongLong();
        auto table = openTable(QStringLiteral("VELMO"), file);
        dynamic_cast<sqlite::SqliteTable &>(*table).setSmallTableLimit(1000);
        const qint64 estimate = table->count();
        EXPECT_GE(estimate, shape.errsHigh ? rows : rows * 3 / 4);
        EXPECT_LE(estimate, 2 * rows);
        if (shape.errsHigh) {
            const QString last =
                alias.querySql(file, QStringLiteral("SELECT Naim FROM T ORDER BY rowid DESC LIMIT 1")).toString();
            EXPECT_EQ(table->rowAt(estimate - 1)[0].toString(), last) << "the last position asked is the last line";
        }
    }
}
