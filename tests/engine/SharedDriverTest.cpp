// The table contract on both drivers, on the same tables: positions agree with the database's own ORDER BY through
// our writes and another clerk's; a table too big to count at open is placed by estimate and corrected by idle work;
// another clerk's change or delete refuses our write and writes nothing, and the refusal re-reads the row so a
// second try succeeds; another clerk's commit is noticed within about a second.
#include "engine/Driver.h"
#include "engine/postgresql/PgTable.h"
#include "engine/sqlite/SqliteTable.h"
#include "support/DriverDb.h"
#include "tests/engine/EngineTestUtil.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

using namespace velmo::engine;
using velmo::test::DriverDb;
using velmo::test::DriverKind;
using velmo::test::engineErrorOf;

namespace {

constexpr int kRows = 2000;

ColumnInfo col(const char *name, ColumnKind kind, int size = 0)
{
    return columnDef(QLatin1String(name), kind, size);
}

// Names repeat, differ in case and are sometimes empty; quantities repeat and are sometimes empty: the ties and
// NULLs a keyset predicate must get right on either server.
TableDef tDef()
{
    return {QStringLiteral("T.db"),
            {col("Naim", ColumnKind::String, 20), col("Kolvo", ColumnKind::Integer), col("Zena", ColumnKind::Currency)},
            {{QStringLiteral("ByNaim"), {QStringLiteral("Naim")}},
             {QStringLiteral("ByKolvo"), {QStringLiteral("Kolvo"), QStringLiteral("Naim")}}}};
}

Row tRow(int i)
{
    const Value naim = i % 23 == 0 ? Value() : Value(QStringLiteral("%1 %2").arg(i % 2 ? "item" : "Item").arg((i * 7919) % 397));
    const Value kolvo = i % 31 == 0 ? Value() : Value(qint64((i * 104729) % 53));
    return {naim, kolvo, i * 1.25};
}

class Drivers : public velmo::test::EachDriver {};

void fill(Table &t, int rows)
{
    t.beginBatch();
    for (int i = 1; i <= rows; ++i)
        t.insert(tRow(i));
    t.commitBatch();
}

// Whether the table's positions are exactly the database's ORDER BY, asked for in a random sequence.
void expectOrder(DriverDb &db, Table &t, const QString &orderBy, int probes)
{
    const QStringList ids = db.column(QStringLiteral("T.db"), QStringLiteral("SELECT {id} FROM {T} ORDER BY %1").arg(orderBy));
    ASSERT_EQ(t.count(), ids.size());
    for (int i = 0; i < probes; ++i) {
        const qint64 pos = i < 4 ? std::vector<qint64>{0, qint64(ids.size()) - 1, 1, qint64(ids.size()) / 2}[size_t(i)]
                                 : QRandomGenerator::global()->bounded(qint64(ids.size()));
        ASSERT_EQ(QString::number(t.rowIdAt(pos)), ids[int(pos)]) << "position " << pos << " of " << qPrintable(orderBy);
        ASSERT_EQ(t.positionOf(t.rowIdAt(pos)), pos);
    }
}

} // namespace

TEST_P(Drivers, PositionsMatchTheDatabasesOwnOrderThroughOurWritesAndAnotherClerks)
{
    db->create({tDef()});
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("T.db"));
    fill(*t, kRows);
    struct Order {
        const char *index;
        const char *orderBy;
    };
    for (const Order o : {Order{"", "{id}"}, Order{"ByNaim", "\"Naim\", {id}"}, Order{"bykolvo", "\"Kolvo\", \"Naim\", {id}"}}) {
        SCOPED_TRACE(o.orderBy);
        t->setOrder(QLatin1String(o.index));
        expectOrder(*db, *t, QLatin1String(o.orderBy), 60);

        // Our own writes: the returned position is where the row now stands.
        const qint64 pos = t->insert({QStringLiteral("item 200"), qint64(7), 1.0});
        expectOrder(*db, *t, QLatin1String(o.orderBy), 20);
        const RowId id = t->rowIdAt(pos);
        const qint64 moved = t->update(id, t->rowAt(pos), {Value(), qint64(3), 2.0});
        EXPECT_EQ(t->rowIdAt(moved), id);
        t->remove(id, t->rowAt(moved));

        // Another clerk's: shown after a refresh, in the same order.
        db->execElsewhere(QStringLiteral("T.db"), QStringLiteral("DELETE FROM {T} WHERE {id} IN (SELECT {id} FROM {T} "
                                                                 "ORDER BY {id} LIMIT 5); INSERT INTO {T} (\"Naim\", "
                                                                 "\"Kolvo\", \"Zena\") VALUES ('item 1', 1, 1.5)"));
        t->refresh();
        expectOrder(*db, *t, QLatin1String(o.orderBy), 20);
    }
    const auto e = engineErrorOf([&] { t->setOrder(QStringLiteral("NoSuchIndex")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::IndexMissing);
    EXPECT_TRUE(e->message().startsWith(QStringLiteral("Index 'NoSuchIndex' not found in table '"))) << qPrintable(e->message());
}

// Lowers the limit above which a table counts as big (neither counted nor its rows placed exactly until idle work).
void setSmallTableLimit(Table &t, qint64 rows)
{
    if (auto *s = dynamic_cast<sqlite::SqliteTable *>(&t))
        s->setSmallTableLimit(rows);
    else if (auto *p = dynamic_cast<postgresql::PgTable *>(&t))
        p->setSmallTableLimit(rows);
    else
        FAIL() << "a table of neither driver";
}

// A table with gaps in its row identities (so their span, the estimated count, is too high), too big to count: it
// opens on the estimate, reads both ends right, places our post and our change of it by estimate among the right
// neighbours, and idle work then counts it and corrects the places, our row standing where the database has it.
TEST_P(Drivers, ABigTableOpensOnAnEstimateAndOurPostIsPlacedThenCorrected)
{
    db->create({tDef()});
    {
        auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("T.db"));
        fill(*t, kRows);
    }
    db->exec(QStringLiteral("T.db"), QStringLiteral("DELETE FROM {T} WHERE {id} % 10 = 0"));
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("T.db"));
    QRandomGenerator random(7);
    struct Order {
        const char *index;
        const char *orderBy;
    };
    for (const Order o : {Order{"", "{id}"}, Order{"ByNaim", "\"Naim\", {id}"}, Order{"ByKolvo", "\"Kolvo\", \"Naim\", {id}"}}) {
        SCOPED_TRACE(o.orderBy);
        t->setOrder(QLatin1String(o.index));
        setSmallTableLimit(*t, 100);
        const auto reference = [&] {
            std::vector<RowId> ids;
            for (const QString &id : db->column(QStringLiteral("T.db"), QStringLiteral("SELECT {id} FROM {T} ORDER BY %1").arg(QLatin1String(o.orderBy))))
                ids.push_back(id.toLongLong());
            return ids;
        };
        std::vector<RowId> ref = reference();
        const auto refPos = [&](RowId id) { return qint64(std::find(ref.begin(), ref.end(), id) - ref.begin()); };
        const auto neighboursAround = [&](RowId id, const char *when) {
            velmo::test::expectNeighboursAround(*t, ref, id, when, 30);
        };
        const qint64 span = db->query(QStringLiteral("T.db"), QStringLiteral("SELECT max({id}) - min({id}) + 1 FROM {T}")).toLongLong();

        EXPECT_FALSE(t->countIsExact());
        EXPECT_EQ(t->count(), span);
        for (qint64 pos = 0; pos < 30; ++pos)
            ASSERT_EQ(t->rowIdAt(pos), ref[size_t(pos)]) << "from the start, at " << pos;
        EXPECT_EQ(t->rowIdAt(t->count() - 1), ref.back()) << "the last row";
        // A row far in, asked for by its identity: placed by estimate, among its neighbours.
        const RowId middle = ref[ref.size() / 2];
        const qint64 placed = t->positionOf(middle);
        ASSERT_GE(placed, 0);
        EXPECT_EQ(t->rowIdAt(placed), middle);
        neighboursAround(middle, "around a row far in");

        // Our post, then our change that moves it: each at a place of its own, among its neighbours.
        const qint64 returned = t->insert(tRow(int(random.bounded(kRows))));
        ref = reference();
        const RowId ours = db->query(QStringLiteral("T.db"), QStringLiteral("SELECT max({id}) FROM {T}")).toLongLong();
        ASSERT_EQ(t->rowIdAt(returned), ours);
        neighboursAround(ours, "around our post");
        const qint64 heldAt = t->positionOf(ours);
        const qint64 moved = t->update(ours, t->rowAt(heldAt), tRow(int(random.bounded(kRows))));
        ref = reference();
        ASSERT_EQ(t->rowIdAt(moved), ours);
        neighboursAround(ours, "around our change");

        // Idle work counts the table and finds our row's true place: the positions handed out change meaning, and
        // asked again our row stands where the database has it.
        const qint64 epoch = t->positionEpoch();
        EXPECT_TRUE(t->hasIdleWork());
        for (int slice = 0; slice < 1000 && t->hasIdleWork(); ++slice)
            t->doIdleWork(5);
        EXPECT_FALSE(t->hasIdleWork());
        EXPECT_TRUE(t->countIsExact());
        EXPECT_EQ(t->count(), qint64(ref.size()));
        EXPECT_GT(t->positionEpoch(), epoch);
        const qint64 now = t->positionOf(ours);
        EXPECT_EQ(now, refPos(ours));
        EXPECT_EQ(t->rowIdAt(now), ours);
        EXPECT_EQ(t->rowAt(now), t->rowAt(t->positionOf(ours)));
        for (int i = 0; i < 20; ++i) {
            const qint64 pos = random.bounded(qint64(ref.size()));
            ASSERT_EQ(t->rowIdAt(pos), ref[size_t(pos)]) << "after idle work, at " << pos;
        }
        t->remove(ours, t->rowAt(now));
        ref = reference();
        EXPECT_EQ(t->count(), qint64(ref.size()));
    }
}

// Identities another program set at both ends of 64 bits: their span (the estimated count) does not fit 64 bits
// itself, and the table still opens, counts and reads both rows.
TEST_P(Drivers, ATableWhoseIdentitiesSpanAll64BitsOpens)
{
    db->create({tDef()});
    const bool pg = db->kind() == DriverKind::Postgresql;
    for (const char *id : {"-9223372036854775807", "9223372036854775807"})
        db->exec(QStringLiteral("T.db"), QStringLiteral("INSERT INTO {T} ({id}, \"Naim\", \"Kolvo\", \"Zena\") %1VALUES (%2, 'end', 1, 2.5)")
                                             .arg(QLatin1String(pg ? "OVERRIDING SYSTEM VALUE " : ""), QLatin1String(id)));
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("T.db"));
    ASSERT_EQ(t->count(), 2);
    EXPECT_EQ(t->rowIdAt(0), -9223372036854775807LL);
    EXPECT_EQ(t->rowIdAt(1), 9223372036854775807LL);
    EXPECT_EQ(t->rowAt(1)[0].toString(), QStringLiteral("end"));
}

TEST_P(Drivers, FindAndLookupGiveTheFirstMatchInTheCurrentOrder)
{
    db->create({tDef()});
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("T.db"));
    fill(*t, 300);
    t->setOrder(QStringLiteral("ByKolvo"));
    const QString name = tRow(41)[0].toString();
    const QString first = db->query(QStringLiteral("T.db"), QStringLiteral("SELECT {id} FROM {T} WHERE \"Naim\" = '%1' "
                                                                           "ORDER BY \"Kolvo\", \"Naim\", {id} LIMIT 1").arg(name)).toString();
    const qint64 pos = t->find(0, name);
    ASSERT_GE(pos, 0);
    EXPECT_EQ(QString::number(t->rowIdAt(pos)), first);
    EXPECT_EQ(t->find(0, QStringLiteral("nothing like it")), -1);
    const auto row = t->lookup(0, name);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)[0].toString(), name);
    EXPECT_GE(t->find(0, Value()), 0);  // an empty value finds the empty names
}

// Each case: what another clerk did to the row meanwhile, and whether we then delete (else edit) it. Nothing of
// ours is written; the refusal re-reads the row, so a second try based on what is shown now succeeds.
TEST_P(Drivers, AnotherClerksChangeOrDeleteRefusesOursAndASecondTrySucceeds)
{
    struct Case {
        const char *other;
        bool remove;
        ErrorKind kind;
        const char *message;
    };
    const Case cases[] = {
        {"UPDATE {T} SET \"Kolvo\" = \"Kolvo\" + 1 WHERE {id} = %1", false, ErrorKind::RecordChanged,
         "Couldn't perform the edit because another user changed the record."},
        {"UPDATE {T} SET \"Model\" = \"Model\" || '!' WHERE {id} = %1", true, ErrorKind::RecordChanged,
         "Couldn't perform the delete because another user changed the record."},
        {"UPDATE {T} SET \"Naim\" = 'ШКАФ' WHERE {id} = %1", false, ErrorKind::RecordChanged,
         "Couldn't perform the edit because another user changed the record."},
        {"DELETE FROM {T} WHERE {id} = %1", false, ErrorKind::RecordDeleted,
         "Couldn't perform the edit because another user deleted the record."},
        {"DELETE FROM {T} WHERE {id} = %1", true, ErrorKind::RecordDeleted,
         "Couldn't perform the delete because another user deleted the record."},
    };
    db->createStock(true);
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    stock->setOrder(QStringLiteral("Naim"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.other);
        db->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                                      "VALUES ('Шкаф', 'Купе-9', 1, 100)"));
        stock->refresh();
        const qint64 pos = stock->find(0, QStringLiteral("Шкаф"));
        ASSERT_GE(pos, 0);
        const RowId id = stock->rowIdAt(pos);
        const Row read = stock->rowAt(pos);
        db->execElsewhere(QStringLiteral("NALICH.DB"), QString::fromUtf8(c.other).arg(id));
        const QString before = db->query(QStringLiteral("NALICH.DB"),
                                         QStringLiteral("SELECT \"Model\" || '/' || \"Kolvo\" FROM {T} WHERE {id} = %1").arg(id)).toString();
        Row mine = read;
        mine[2] = qint64(99);
        const auto e = engineErrorOf([&] { c.remove ? stock->remove(id, read) : (void)stock->update(id, read, mine); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), c.kind);
        EXPECT_EQ(e->message(), QString::fromUtf8(c.message));
        EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"),
                            QStringLiteral("SELECT \"Model\" || '/' || \"Kolvo\" FROM {T} WHERE {id} = %1").arg(id)).toString(),
                  before);
        // The view was re-read: the row reads as the other clerk left it, and a write based on that succeeds.
        const qint64 now = stock->positionOf(id);
        if (c.kind == ErrorKind::RecordDeleted) {
            EXPECT_EQ(now, -1);
            continue;
        }
        ASSERT_GE(now, 0);
        const Row theirs = stock->rowAt(now);
        EXPECT_NE(theirs, read);
        if (c.remove) {
            stock->remove(id, theirs);
            EXPECT_EQ(stock->positionOf(id), -1);
        } else {
            Row again = theirs;
            again[2] = qint64(42);
            stock->rowAt(stock->update(id, theirs, again));
            EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT \"Kolvo\" FROM {T} WHERE {id} = %1").arg(id)).toString(),
                      QStringLiteral("42"));
        }
    }
}

// Two clerks, each with a table of their own on the same database, both having read the same rows: whatever the
// second does after the first saved, the first's save is never silently overwritten.
TEST_P(Drivers, TwoClerksNeverOverwriteEachOtherSilently)
{
    db->createStock(true);
    enum class Second { Refused, Saved };
    struct Case {
        const char *name;
        std::function<void(Table &a, Table &b, RowId id, const Row &read)> act;
        // The row's Model/Kolvo afterwards (or "gone"), and what the second clerk's attempt came to.
        const char *after;
        Second second;
    };
    const auto withKolvo = [](Row r, qint64 k) { r[2] = k; return r; };
    const auto withModel = [](Row r, const char *m) { r[1] = QString::fromUtf8(m); return r; };
    const Case cases[] = {
        {"same field", [&](Table &a, Table &b, RowId id, const Row &read) {
             a.update(id, read, withKolvo(read, 10));
             b.update(id, read, withKolvo(read, 20));
         }, "Купе-3/10", Second::Refused},
        {"different fields", [&](Table &a, Table &b, RowId id, const Row &read) {
             a.update(id, read, withKolvo(read, 10));
             b.update(id, read, withModel(read, "Купе-4"));
         }, "Купе-3/10", Second::Refused},
        {"edit vs delete", [&](Table &a, Table &b, RowId id, const Row &read) {
             a.update(id, read, withKolvo(read, 10));
             b.remove(id, read);
         }, "Купе-3/10", Second::Refused},
        {"delete vs edit", [&](Table &a, Table &b, RowId id, const Row &read) {
             a.remove(id, read);
             b.update(id, read, withKolvo(read, 20));
         }, "gone", Second::Refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("DELETE FROM {T} WHERE \"Model\" = 'Купе-3'; INSERT INTO {T} "
                                                                      "(\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('Шкаф', 'Купе-3', 1, 27300)"));
        auto a = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        auto b = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        a->setOrder(QStringLiteral("Naim"));
        b->setOrder(QStringLiteral("Naim"));
        const qint64 pos = a->find(1, QStringLiteral("Купе-3"));
        ASSERT_GE(pos, 0);
        const RowId id = a->rowIdAt(pos);
        const Row read = a->rowAt(pos);
        ASSERT_EQ(b->rowAt(b->positionOf(id)), read);
        Second second = Second::Saved;
        try {
            c.act(*a, *b, id, read);
        } catch (const EngineError &e) {
            EXPECT_TRUE(e.kind() == ErrorKind::RecordChanged || e.kind() == ErrorKind::RecordDeleted) << qPrintable(e.message());
            second = Second::Refused;
        }
        EXPECT_EQ(second, c.second);
        const QVariant now = db->query(QStringLiteral("NALICH.DB"),
                                       QStringLiteral("SELECT \"Model\" || '/' || \"Kolvo\" FROM {T} WHERE {id} = %1").arg(id));
        EXPECT_EQ(now.isValid() ? now.toString() : QStringLiteral("gone"), QString::fromUtf8(c.after));
    }

    // Two inserts of the same line: both are kept, as two lines.
    {
        auto a = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        auto b = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        const Row line{QStringLiteral("Стул"), QStringLiteral("Дубль"), qint64(1), 10.0};
        a->insert(line);
        b->insert(line);
        EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T} WHERE \"Model\" = 'Дубль'")).toString(),
                  QStringLiteral("2"));
    }
    // A product renamed while a stock line names it: the rename stands, and the line keeps its own name and the
    // other clerk's change to it.
    {
        auto products = openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"));
        auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        const qint64 line = stock->find(1, QStringLiteral("Ольха"));
        ASSERT_GE(line, 0);
        const RowId lineId = stock->rowIdAt(line);
        const Row lineRead = stock->rowAt(line);
        const qint64 product = products->find(0, QStringLiteral("Стол"));
        ASSERT_GE(product, 0);
        Row renamed = products->rowAt(product);
        renamed[0] = QStringLiteral("Столик");
        products->update(products->rowIdAt(product), products->rowAt(product), renamed);
        Row changed = lineRead;
        changed[2] = qint64(6);
        stock->update(lineId, lineRead, changed);
        EXPECT_EQ(db->query(QStringLiteral("NAIM.db"), QStringLiteral("SELECT count(*) FROM {T} WHERE \"Naim\" = 'Столик'")).toString(),
                  QStringLiteral("1"));
        EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"),
                            QStringLiteral("SELECT \"Naim\" || '/' || \"Kolvo\" FROM {T} WHERE {id} = %1").arg(lineId)).toString(),
                  QStringLiteral("Стол/6"));
    }
}

TEST_P(Drivers, AnotherClerksCommitIsNoticedWithinASecondAndOurOwnIsNot)
{
    db->createStock(true);
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    EXPECT_TRUE(stock->capabilities().liveView);
    stock->count();
    EXPECT_FALSE(stock->changedElsewhere());
    stock->insert({QStringLiteral("Стол"), QStringLiteral("Свой"), qint64(1), 1.0});
    EXPECT_FALSE(stock->changedElsewhere());

    db->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("UPDATE {T} SET \"Kolvo\" = 7 WHERE \"Model\" = 'Ольха'"));
    QElapsedTimer timer;
    timer.start();
    bool seen = false;
    while (!seen && timer.elapsed() < 1000) {
        seen = stock->changedElsewhere();
        if (!seen)
            QThread::msleep(10);
    }
    EXPECT_TRUE(seen);
    stock->refresh();
    EXPECT_FALSE(stock->changedElsewhere());
    EXPECT_EQ(stock->rowAt(stock->find(1, QStringLiteral("Ольха")))[2].toLongLong(), 7);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, Drivers, ::testing::Values(DriverKind::Sqlite, DriverKind::Postgresql),
                         [](const auto &info) { return velmo::test::driverCaseName(info.param); });
