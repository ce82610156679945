// Other tools writing the stock as a careless clerk would: names of every kind from the sqlite3 shell and psql,
// names that are not UTF-8 at all (the shell stores what it is given, a CP1251 file .import-ed included), writes
// that bypass triggers, a session the server drops while the window is idle, and reorder under an open table.
// Cases prefixed DISABLED_ show faults not yet mended: each fails today, and is to be enabled with its fix.
#include "engine/AliasFile.h"
#include "engine/Driver.h"
#include "engine/postgresql/PgTable.h"
#include "engine/sqlite/SqliteTable.h"
#include "stock/StockTables.h"
#include "support/DriverDb.h"
#include "tests/engine/EngineTestUtil.h"
#include <QElapsedTimer>
#include <QThread>
#include <QCoreApplication>
#include <atomic>
#include <thread>

using namespace velmo::engine;
using velmo::test::DriverKind;

namespace {
class HostileOrder : public velmo::test::EachDriver {};

// Names both dialects take as plain literals: where the Russian order key, ICU and code points may part.
const char *const kNames[] = {
    "", " ", "  ", " Ель", "Ель ", "Ель  ", "ель", "Ель", "ЕЛЬ", "ёль", "Ёль", "е\xcc\x88ль", "Е\xcc\x88ль",
    "е\xcc\x81а", "еб", "еа", "ё", "е", "Е", "Ё", "й", "и", "Й", "И", "ъ", "ь", "Ъ", "Ь",
    "под-езд", "под езд", "под\xc2\xa0" "езд", "подъезд", "подьезд", "-", "--", "_", "a-b", "a b",
    "1", "01", "10", "9", "١", "Ω", "ω", "😀", "😀a", "a😀", "\xef\xbf\xbd", "\xef\xbc\x81", "\xee\x80\x80",
    "ﬁ", "ß", "ss", "Straße", "café", "cafe", "CAFE", "№1", "No1", "…", "...", "abc", "ABC", "Abc",
    "Ёлка\xe2\x80\x8b", "Ёлка", "ёлка", "ЁЛКА", "Ґ", "г", "Г", "ґ", "і", "ї", "ў", "Ў", "є", "«Ель»", "\"Ель\"",
    "ЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯ", "яяяяяяяяяяяяяяяяяяяя", "ЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯ", "\t", "a\tb", "a\nb", "zz", "ZZ",
    "ᴀ", "ǅ", "Ǆ", "ǆ", "ὀ", "ḁ", "ẞ", "ѣ", "Ѣ", "ӕ", "ꙋ", "\xe2\x80\x8b", "\xe2\x80\x8d", "‐", "−", "Ｅ"};

QString lit(const char *s)
{
    QString q = QString::fromUtf8(s);
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}
} // namespace

TEST_P(HostileOrder, NamesFromAnotherToolPageEveryWay)
{
    db->createStock(false);
    QStringList values;
    int n = 0;
    for (int round = 0; round < 3; ++round)
        for (const char *s : kNames) {
            values << QStringLiteral("(%1, 'x', %2, 1)").arg(lit(s)).arg(++n);
        }

    if (db->kind() == DriverKind::Sqlite) {
        values << QStringLiteral("(CAST(x'd0' AS TEXT), 'bad', 1, 1)") << QStringLiteral("(CAST(x'd0b5ff' AS TEXT), 'bad', 1, 1)")
               << QStringLiteral("(CAST(x'ff' AS TEXT), 'bad', 1, 1)") << QStringLiteral("('a' || char(0) || 'b', 'nul', 1, 1)")
               << QStringLiteral("('a' || char(0) || 'a', 'nul', 1, 1)") << QStringLiteral("(x'd0b5', 'blob', 1, 1)")
               << QStringLiteral("(123, 'int', 1, 1)") << QStringLiteral("(12.5, 'real', 1, 1)")
               << QStringLiteral("(char(1), 'c1', 1, 1)") << QStringLiteral("(char(2) || 'a', 'c2', 1, 1)")
               << QStringLiteral("(char(28), 'c28', 1, 1)") << QStringLiteral("(char(30) || char(30), 'c30', 1, 1)")
               << QStringLiteral("(char(55357), 'surrogate', 1, 1)");
    }
    db->execElsewhere(QStringLiteral("NALICH.DB"),
                      QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES %1").arg(values.join(QStringLiteral(", "))));
    const QString byIndex = db->kind() == DriverKind::Sqlite ? QStringLiteral("\"velmo_ru1_Naim\"") : QStringLiteral("\"Naim\"");
    std::vector<RowId> ref;
    for (const QString &id : db->column(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT {id} FROM {T} ORDER BY %1, {id}").arg(byIndex)))
        ref.push_back(id.toLongLong());
    for (int spacing : {0, 3}) {
        auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        if (auto *s = dynamic_cast<sqlite::SqliteTable *>(t.get())) {
            if (spacing) { s->setCheckpointSpacing(spacing); s->setSmallTableLimit(10); }
        } else if (auto *p = dynamic_cast<postgresql::PgTable *>(t.get())) {
            if (spacing) p->setSmallTableLimit(10);
        }
        t->setOrder(QStringLiteral("Naim"));
        std::vector<RowId> fwd;
        for (qint64 i = 0; i < t->count() && i < 5000; ++i)
            fwd.push_back(t->rowIdAt(i));
        EXPECT_EQ(fwd, ref) << "forward, spacing " << spacing;
        t->refresh();
        std::vector<RowId> back;
        for (qint64 i = t->count() - 1; i >= 0; --i)
            back.insert(back.begin(), t->rowIdAt(i));
        EXPECT_EQ(back, ref) << "backward, spacing " << spacing;
        t->refresh();
        int bad = 0;
        for (size_t i = 0; i < ref.size(); i += 1) {
            const qint64 at = t->positionOf(ref[i]);
            if (at < 0 || t->rowIdAt(at) != ref[i]) {
                if (++bad < 10)
                    ADD_FAILURE() << "positionOf row " << ref[i] << " (ref pos " << i << ") gave " << at
                                  << " naim=" << qPrintable(t->rowAt(at < 0 ? 0 : at)[0].toString());
            }
        }
        EXPECT_EQ(bad, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, HostileOrder, ::testing::Values(DriverKind::Sqlite, DriverKind::Postgresql),
                         [](const auto &info) { return velmo::test::driverCaseName(info.param); });

namespace {
std::vector<TableDef> madeBefore()
{
    std::vector<TableDef> defs = stockTableDefs();
    for (TableDef &d : defs)
        for (IndexDef &i : d.indexes)
            i.russianOrder = false;
    return defs;
}
} // namespace

// A window holds the table open (pages read, positions known) while reorder converts it.
TEST_P(HostileOrder, ReorderWhileTheTableIsOpen)
{
    db->create(madeBefore());
    QStringList values;
    for (int i = 0; i < 400; ++i)
        values << QStringLiteral("('%1%2', 'x', %3, 1)").arg(i % 2 ? QStringLiteral("Ё") : QStringLiteral("е")).arg(i).arg(i);
    values << QStringLiteral("('Яблоко', 'x', 1, 1)") << QStringLiteral("('apple', 'x', 1, 1)") << QStringLiteral("('Ель', 'x', 1, 1)");
    db->execElsewhere(QStringLiteral("NALICH.DB"),
                      QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES %1").arg(values.join(QStringLiteral(", "))));
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    if (auto *s = dynamic_cast<sqlite::SqliteTable *>(t.get())) { s->setCheckpointSpacing(7); s->setSmallTableLimit(50); }
    else if (auto *p = dynamic_cast<postgresql::PgTable *>(t.get())) p->setSmallTableLimit(50);
    t->setOrder(QStringLiteral("Naim"));
    for (qint64 i = 0; i < 150; ++i)
        t->rowIdAt(i);
    const RowId mid = t->rowIdAt(120);
    const AliasDef alias = AliasFile::load(AliasFile::locate()).resolve(QStringLiteral("VELMO"));
    Driver &driver = driverFor(alias.driver, alias.name);
    try {
        EXPECT_EQ(driver.convertOrder(alias, stockTableDefs()), QStringList{QStringLiteral("NALICH.DB")});
    } catch (const std::exception &e) {
        ADD_FAILURE() << "convert while open: " << e.what();
        return;
    }
    const QString byIndex = db->kind() == DriverKind::Sqlite ? QStringLiteral("\"velmo_ru1_Naim\"") : QStringLiteral("\"Naim\"");
    std::vector<RowId> ref;
    for (const QString &id : db->column(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT {id} FROM {T} ORDER BY %1, {id}").arg(byIndex)))
        ref.push_back(id.toLongLong());
    // On from where the window stood, without opening the table again.
    std::vector<RowId> seen;
    try {
        t->refresh();
        for (qint64 i = 0; i < t->count(); ++i)
            seen.push_back(t->rowIdAt(i));
        const qint64 p = t->positionOf(mid);
        EXPECT_EQ(t->rowIdAt(p), mid);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "after convert: " << e.what();
    }
    std::vector<RowId> a = seen, b = ref;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "rows skipped or repeated in the open table after reorder";
    // The open table may keep the order it had until it is opened again; it must only never skip or repeat.
}

// Many names that are not valid UTF-8 (the sqlite3 shell writes what it is given), so page edges fall on them:
// paging both ways and positionOf must agree with SQLite's own ORDER BY on `orderColumn`.
namespace {
void writeInvalidUtf8Names(velmo::test::DriverDb &db)
{
    db.execElsewhere(QStringLiteral("NALICH.DB"),
                     QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 3000) "
                                    "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") SELECT CASE i % 3 "
                                    "WHEN 0 THEN CAST(x'd0' || printf('%d', i % 97) AS TEXT) WHEN 1 THEN 'е' || (i % 89) "
                                    "ELSE CAST('ж' || x'ff' || (i % 7) AS TEXT) END, 'x', i, 1 FROM c"));
}

std::vector<RowId> sqliteOrder(const velmo::test::DriverDb &db, const QString &orderColumn)
{
    std::vector<RowId> ref;
    for (const QString &id : db.column(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT {id} FROM {T} ORDER BY %1, {id}").arg(orderColumn)))
        ref.push_back(id.toLongLong());
    return ref;
}

void expectInvalidUtf8NamesPageRight(velmo::test::DriverDb &stock, const QString &orderColumn)
{
    writeInvalidUtf8Names(stock);
    const std::vector<RowId> ref = sqliteOrder(stock, orderColumn);
    for (int spacing : {0, 5}) {
        auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        auto *s = dynamic_cast<sqlite::SqliteTable *>(t.get());
        if (spacing) { s->setCheckpointSpacing(spacing); s->setSmallTableLimit(10); }
        t->setOrder(QStringLiteral("Naim"));
        std::vector<RowId> fwd;
        try {
            for (qint64 i = 0; i < t->count() && i < 5000; ++i)
                fwd.push_back(t->rowIdAt(i));
        } catch (const std::exception &e) { ADD_FAILURE() << e.what(); }
        EXPECT_EQ(fwd.size(), ref.size());
        EXPECT_EQ(fwd, ref) << "forward, spacing " << spacing;
        std::vector<RowId> sorted = fwd;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::unique(sorted.begin(), sorted.end()) - sorted.begin(), qint64(fwd.size())) << "repeated rows";
        t->refresh();
        std::vector<RowId> back;
        try {
            for (qint64 i = t->count() - 1; i >= 0; --i)
                back.insert(back.begin(), t->rowIdAt(i));
        } catch (const std::exception &e) { ADD_FAILURE() << e.what(); }
        EXPECT_EQ(back, ref) << "backward, spacing " << spacing;
        int bad = 0;
        for (size_t i = 0; i < ref.size(); i += 13) {
            const qint64 at = t->positionOf(ref[i]);
            if (at < 0 || t->rowIdAt(at) != ref[i])
                ++bad;
        }
        EXPECT_EQ(bad, 0) << "positionOf wrong, spacing " << spacing;
    }
}
} // namespace

TEST_P(HostileOrder, InvalidUtf8NamesAtPageEdges)
{
    if (db->kind() != DriverKind::Sqlite)
        GTEST_SKIP();
    db->createStock(false);
    expectInvalidUtf8NamesPageRight(*db, QStringLiteral("\"velmo_ru1_Naim\""));
}

// The same on a stock made before the Russian order: its index on Naim itself is read back lossily too.
TEST_P(HostileOrder, InvalidUtf8NamesAtPageEdgesOldStock)
{
    if (db->kind() != DriverKind::Sqlite)
        GTEST_SKIP();
    db->create(madeBefore());
    expectInvalidUtf8NamesPageRight(*db, QStringLiteral("\"Naim\""));
}

// The clerk posts names among those another tool wrote as bytes that are not UTF-8, with pages held around them and
// places known only every few rows: each post lands at SQLite's own place for it, and its neighbours are SQLite's.
namespace {
void expectPostsLandAmongInvalidUtf8Names(velmo::test::DriverDb &stock, const QString &orderColumn)
{
    writeInvalidUtf8Names(stock);
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    auto *s = dynamic_cast<sqlite::SqliteTable *>(t.get());
    s->setCheckpointSpacing(5);
    s->setSmallTableLimit(10);
    t->setOrder(QStringLiteral("Naim"));
    const auto countInIdle = [&] {
        t->count();
        for (int slice = 0; slice < 1000 && t->hasIdleWork(); ++slice)
            t->doIdleWork(5);
        ASSERT_TRUE(t->countIsExact());
    };
    countInIdle();
    t->rowIdAt(t->count() / 2);
    t->rowIdAt(t->count() - 1);
    // "ж" and "жа" sort just before the run of "ж" followed by the byte FF; "е5" inside the run of "е" + number.
    for (const char *name : {"ж", "жа", "е5", "\xef\xbf\xbd", "я"}) {
        SCOPED_TRACE(name);
        const qint64 pos = t->insert(Row{QString::fromUtf8(name), QStringLiteral("p"), qint64(1), 1.0});
        const std::vector<RowId> ref = sqliteOrder(stock, orderColumn);
        ASSERT_GE(pos, 0);
        ASSERT_LT(pos, qint64(ref.size()));
        const RowId id = t->rowIdAt(pos);
        EXPECT_EQ(id, ref[size_t(pos)]);
        velmo::test::expectNeighboursAround(*t, ref, id, name, 12);
    }
    // A row of such a name renamed by the clerk lands in its new place, and one deleted leaves no hole.
    const auto firstNotUtf8 = [&] {
        qint64 at = 0;
        while (at < t->count() && !t->rowAt(at)[0].toString().contains(QChar::ReplacementCharacter))
            ++at;
        return at;
    };
    qint64 at = firstNotUtf8();
    ASSERT_LT(at, t->count());
    const RowId moved = t->rowIdAt(at);
    const Row read = t->rowAt(at);
    Row renamed = read;
    renamed[0] = QString::fromUtf8("жб");
    const qint64 pos = t->update(moved, read, renamed);
    std::vector<RowId> ref = sqliteOrder(stock, orderColumn);
    EXPECT_EQ(ref[size_t(pos)], moved);
    at = firstNotUtf8();
    const RowId gone = t->rowIdAt(at);
    t->remove(gone, t->rowAt(at));
    ref = sqliteOrder(stock, orderColumn);
    EXPECT_EQ(std::find(ref.begin(), ref.end(), gone), ref.end());
    velmo::test::expectNeighboursAround(*t, ref, ref[size_t(at)], "after the delete", 12);
    t->refresh();
    countInIdle();
    velmo::test::expectEveryRowInPlace(*t, sqliteOrder(stock, orderColumn));
}
} // namespace

TEST_P(HostileOrder, PostsLandAmongInvalidUtf8Names)
{
    if (db->kind() != DriverKind::Sqlite)
        GTEST_SKIP();
    db->createStock(false);
    expectPostsLandAmongInvalidUtf8Names(*db, QStringLiteral("\"velmo_ru1_Naim\""));
}

TEST_P(HostileOrder, PostsLandAmongInvalidUtf8NamesOldStock)
{
    if (db->kind() != DriverKind::Sqlite)
        GTEST_SKIP();
    db->create(madeBefore());
    expectPostsLandAmongInvalidUtf8Names(*db, QStringLiteral("\"Naim\""));
}

// An edit of another column of a row whose name is not UTF-8 keeps the name's bytes, and is not taken for another
// user's change of the name; deleting such a row works as for any row.
TEST_P(HostileOrder, EditsKeepNamesThatAreNotUtf8)
{
    if (db->kind() != DriverKind::Sqlite)
        GTEST_SKIP();
    db->createStock(false);
    db->execElsewhere(QStringLiteral("NALICH.DB"),
                      QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES "
                                     "(CAST(x'c5ebfc' AS TEXT), 'cp1251', 1, 1), (CAST(x'd0' AS TEXT), 'cut', 2, 1), "
                                     "(CAST('ж' || x'ff' AS TEXT), 'mixed', 3, 1), (char(65533), 'replacement', 4, 1)"));
    const auto bytesOf = [&](const char *model) {
        return db->query(QStringLiteral("NALICH.DB"),
                         QStringLiteral("SELECT hex(\"Naim\") || ':' || typeof(\"Naim\") || ':' || \"Kolvo\" FROM {T} WHERE \"Model\" = '%1'")
                             .arg(QLatin1String(model)))
            .toString();
    };
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    t->setOrder(QStringLiteral("Naim"));
    ASSERT_EQ(t->count(), 4);
    for (const char *model : {"cp1251", "cut", "mixed", "replacement"}) {
        SCOPED_TRACE(model);
        const QString before = bytesOf(model);
        qint64 pos = -1;
        for (qint64 i = 0; i < t->count(); ++i)
            if (t->rowAt(i)[1].toString() == QLatin1String(model))
                pos = i;
        ASSERT_GE(pos, 0);
        const RowId id = t->rowIdAt(pos);
        const Row read = t->rowAt(pos);
        Row changed = read;
        changed[2] = qint64(42);
        try {
            EXPECT_EQ(t->update(id, read, changed), pos);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "edit of the quantity: " << e.what();
        }
        EXPECT_EQ(bytesOf(model), before.section(QLatin1Char(':'), 0, 1) + QStringLiteral(":42"));
        // The same, with the row read afresh from the file rather than held in a page.
        t->refresh();
        const Row again = t->rowAt(pos);
        changed = again;
        changed[2] = qint64(43);
        try {
            t->update(id, again, changed);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "second edit: " << e.what();
        }
        EXPECT_EQ(bytesOf(model), before.section(QLatin1Char(':'), 0, 1) + QStringLiteral(":43"));
    }
    try {
        t->remove(t->rowIdAt(0), t->rowAt(0));
    } catch (const std::exception &e) {
        ADD_FAILURE() << "delete: " << e.what();
    }
    EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T}")).toLongLong(), 3);
}

namespace {
bool waitChanged(Table &t)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000) {
        if (t.changedElsewhere())
            return true;
        QThread::msleep(10);
    }
    return false;
}
} // namespace

// A write made with session_replication_role = replica runs no trigger, so it sends no notice: the window cannot hear
// of it, and its count stays as it was until a re-read forgets it (a truncate, a lost session). That is a limit of
// following commits by notice, and no case here.
TEST_P(HostileOrder, CountsFollowEveryKindOfOtherWrite)
{
    if (db->kind() != DriverKind::Postgresql)
        GTEST_SKIP();
    db->createStock(false);
    db->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                                  "SELECT 'н' || i, 'x', i, 1 FROM generate_series(1, 500) i"));
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    static_cast<postgresql::PgTable *>(t.get())->setSmallTableLimit(50);
    t->setOrder(QStringLiteral("Naim"));
    t->count();
    for (int slice = 0; slice < 1000 && t->hasIdleWork(); ++slice)
        t->doIdleWork(5);
    EXPECT_TRUE(t->countIsExact());
    const char *const cases[] = {
        "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") SELECT 'к' || i, 'x', i, 1 FROM generate_series(1, 1000) i",
        "DELETE FROM {T} WHERE \"Kolvo\" % 3 = 0",
        "BEGIN; INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('s1', 'x', 1, 1); SAVEPOINT a; "
        "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('s2', 'x', 1, 1); ROLLBACK TO a; "
        "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('s1', 'x', 1, 1); COMMIT",
        "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('d', 'x', 1, 1); INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('d', 'x', 1, 1)",
        "MERGE INTO {T} t USING (SELECT 'м' || i AS n FROM generate_series(1, 30) i) s ON t.\"Naim\" = s.n "
        "WHEN NOT MATCHED THEN INSERT (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES (s.n, 'x', 1, 1)",
        "MERGE INTO {T} t USING (SELECT 'м' || i AS n FROM generate_series(1, 10) i) s ON t.\"Naim\" = s.n "
        "WHEN MATCHED THEN DELETE",
        "WITH d AS (DELETE FROM {T} WHERE \"Kolvo\" % 5 = 1 RETURNING *) INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") SELECT \"Naim\" || '+', 'x', 2, 1 FROM d WHERE \"Kolvo\" < 50",
        "TRUNCATE {T}",
        "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") SELECT 'п' || i, 'x', i, 1 FROM generate_series(1, 300) i",
    };
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        try {
            db->execElsewhere(QStringLiteral("NALICH.DB"), QString::fromUtf8(c));
        } catch (const std::exception &e) { ADD_FAILURE() << "psql: " << e.what(); continue; }
        const bool seen = waitChanged(*t);
        EXPECT_TRUE(seen) << "no notice";
        t->refresh();
        for (int slice = 0; slice < 1000 && t->hasIdleWork(); ++slice) {
            if (slice == 0) QThread::msleep(1600);
            t->doIdleWork(5);
        }
        const qint64 truth = db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T}")).toLongLong();
        EXPECT_EQ(t->count(), truth) << "exact=" << t->countIsExact();
        if (truth > 0) {
            const QString last = db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT {id} FROM {T} ORDER BY \"Naim\" DESC, {id} DESC LIMIT 1")).toString();
            try {
                EXPECT_EQ(QString::number(t->rowIdAt(t->count() - 1)), last) << "last row";
            } catch (const std::exception &e) { ADD_FAILURE() << "last row: " << e.what(); }
        }
    }
}

// The server drops the window's session while it is idle; another clerk saves before the window speaks again.
TEST_P(HostileOrder, CountAfterTheSessionIsLostWhileIdle)
{
    if (db->kind() != DriverKind::Postgresql)
        GTEST_SKIP();
    db->createStock(false);
    db->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                                  "SELECT 'н' || i, 'x', i, 1 FROM generate_series(1, 100) i"));
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    t->setOrder(QStringLiteral("Naim"));
    EXPECT_EQ(t->count(), 100);
    bool woke = false;
    t->wakeOnChange([&] { woke = true; });
    db->pg()->cutConnections();
    db->pg()->allowConnections();
    db->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                                  "SELECT 'я' || i, 'x', i, 1 FROM generate_series(1, 7) i"));
    QElapsedTimer timer;
    timer.start();
    bool seen = false;
    try {
        while (!seen && timer.elapsed() < 3000) {
            seen = t->changedElsewhere();
            if (!seen) { QCoreApplication::processEvents(); QThread::msleep(20); }
        }
    } catch (const std::exception &e) { ADD_FAILURE() << "changedElsewhere threw: " << e.what(); }
    EXPECT_TRUE(seen) << "the lost session's missed save was never noticed (woke=" << woke << ")";
    try {
        t->refresh();
        EXPECT_EQ(t->count(), 107) << "exact=" << t->countIsExact();
    } catch (const std::exception &e) { ADD_FAILURE() << "refresh threw: " << e.what(); }
    try {
        t->refresh();
        EXPECT_EQ(t->count(), 107) << "second try, exact=" << t->countIsExact();
        EXPECT_EQ(t->rowAt(t->count() - 1)[0].toString(), QString::fromUtf8("я7"));
    } catch (const std::exception &e) { ADD_FAILURE() << "second refresh threw: " << e.what(); }
    // And another clerk's save after that is noticed again.
    db->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('яя', 'x', 1, 1)"));
    timer.restart();
    seen = false;
    try {
        while (!seen && timer.elapsed() < 3000) {
            seen = t->changedElsewhere();
            if (!seen) { QCoreApplication::processEvents(); QThread::msleep(20); }
        }
        EXPECT_TRUE(seen) << "no notice after the session came back";
        t->refresh();
        EXPECT_EQ(t->count(), 108);
    } catch (const std::exception &e) { ADD_FAILURE() << "after: " << e.what(); }
}

// Another clerk commits a hundred single-row inserts, one transaction each, after the last row of a big table; the
// window then re-reads and stands on the row it stood on, now further from the end than rows are counted to, so it
// is placed by estimate (a sample of the table's pages rarely holds the newest). From there every new row is
// reached going down, and the last row is the table's.
TEST_P(HostileOrder, ABurstOfSeparateCommitsLeavesEveryRowReachable)
{
    if (db->kind() != DriverKind::Postgresql)
        GTEST_SKIP();
    db->createStock(false);
    db->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                                  "SELECT 'н' || i, 'x', i, 1 FROM generate_series(1, 20000) i"));
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    static_cast<postgresql::PgTable *>(t.get())->setSmallTableLimit(50);
    t->setOrder(QStringLiteral("Naim"));
    t->count();
    for (int slice = 0; slice < 1000 && t->hasIdleWork(); ++slice)
        t->doIdleWork(5);
    ASSERT_TRUE(t->countIsExact());
    const RowId stoodOn = t->rowIdAt(t->count() - 1);
    db->execElsewhere(QStringLiteral("NALICH.DB"),
                      QStringLiteral("DO $$ BEGIN FOR i IN 1..100 LOOP INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                     "VALUES ('яяяяяяяя' || lpad(i::text, 4, '0'), 's', 1, 1); COMMIT; END LOOP; END $$"));
    ASSERT_TRUE(waitChanged(*t));
    t->refresh();
    EXPECT_EQ(t->count(), 20100);
    qint64 pos = t->positionOf(stoodOn);
    ASSERT_GE(pos, 0);
    // Down from the row stood on, as the clerk would, to the last row; when positions are corrected on the way,
    // the row stood on is asked its place again, as the window does.
    QStringList names;
    RowId current = stoodOn;
    qint64 epoch = t->positionEpoch();
    for (int step = 0; step < 1000 && pos + 1 < t->count(); ++step) {
        const Row row = t->rowAt(pos + 1);
        const RowId id = t->rowIdAt(pos + 1);
        if (t->positionEpoch() != epoch) {
            epoch = t->positionEpoch();
            pos = t->positionOf(current);
            continue;
        }
        names << row[0].toString();
        current = id;
        ++pos;
    }
    QStringList expected;
    for (int i = 1; i <= 100; ++i)
        expected << QString::fromUtf8("яяяяяяяя%1").arg(i, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(t->rowAt(t->count() - 1)[0].toString(), expected.back());
}

// A name another tool stored with a UTF-8 byte order mark in front (EF BB BF, valid UTF-8, as a CSV saved by a
// Windows editor brings it): QString::fromUtf8 drops the mark, so the name reads back as a shorter text. Keys and
// the unchanged check must still be the bytes the file holds.
namespace {
void writeNamesWithByteOrderMarks(velmo::test::DriverDb &db)
{
    db.execElsewhere(QStringLiteral("NALICH.DB"),
                     QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 600) "
                                    "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") SELECT CASE i % 2 "
                                    "WHEN 0 THEN CAST(x'efbbbf' || 'A' || (i % 37) AS TEXT) ELSE 'A' || (i % 41) END, "
                                    "'x', i, 1 FROM c"));
}

// Places in a big table are estimates until idle work has counted it; counted, every one must be exact.
void countInIdle(Table &t)
{
    t.count();
    for (int slice = 0; slice < 1000 && t.hasIdleWork(); ++slice)
        t.doIdleWork(5);
    ASSERT_TRUE(t.countIsExact());
}
} // namespace

TEST_P(HostileOrder, NamesWithAByteOrderMarkPageRight)
{
    if (db->kind() != DriverKind::Sqlite)
        GTEST_SKIP();
    db->createStock(false);
    writeNamesWithByteOrderMarks(*db);
    const std::vector<RowId> ref = sqliteOrder(*db, QStringLiteral("\"velmo_ru1_Naim\""));
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    auto *s = dynamic_cast<sqlite::SqliteTable *>(t.get());
    s->setCheckpointSpacing(5);
    s->setSmallTableLimit(10);
    t->setOrder(QStringLiteral("Naim"));
    ASSERT_NO_FATAL_FAILURE(countInIdle(*t));
    ASSERT_EQ(t->count(), qint64(ref.size()));
    velmo::test::expectEveryRowInPlace(*t, ref);
}

// psql's convert_from() stores the mark as the sqlite3 shell's CAST does.
TEST_P(HostileOrder, EditsKeepNamesWithAByteOrderMark)
{
    const bool sqlite = db->kind() == DriverKind::Sqlite;
    db->createStock(false);
    db->execElsewhere(QStringLiteral("NALICH.DB"),
                      QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES (%1, 'bom', 1, 1)")
                          .arg(sqlite ? QStringLiteral("CAST(x'efbbbf41' AS TEXT)")
                                      : QStringLiteral("convert_from('\\xefbbbf41'::bytea, 'UTF8')")));
    const QString hex = sqlite ? QStringLiteral("hex(\"Naim\")")
                               : QStringLiteral("upper(encode(convert_to(\"Naim\", 'UTF8'), 'hex'))");
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    t->setOrder(QStringLiteral("Naim"));
    ASSERT_EQ(t->count(), 1);
    const RowId id = t->rowIdAt(0);
    const Row read = t->rowAt(0);
    Row changed = read;
    changed[2] = qint64(42);
    try {
        t->update(id, read, changed);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "edit of the quantity: " << e.what();
    }
    EXPECT_EQ(t->rowAt(0)[0].toString(), QString(QChar(0xFEFF)) + QLatin1Char('A'));
    EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT %1 || ':' || \"Kolvo\" FROM {T}").arg(hex)).toString(),
              QStringLiteral("EFBBBF41:42"));
    try {
        t->remove(id, t->rowAt(0));
    } catch (const std::exception &e) {
        ADD_FAILURE() << "delete: " << e.what();
    }
    EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T}")).toLongLong(), 0);
}

// Names with a NUL inside (CAST(x'..' AS TEXT) stores it; SQLite compares the whole length) page and edit too.
TEST_P(HostileOrder, NamesWithANulInsidePageAndEdit)
{
    if (db->kind() != DriverKind::Sqlite)
        GTEST_SKIP();
    db->createStock(false);
    db->execElsewhere(QStringLiteral("NALICH.DB"),
                      QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 400) "
                                     "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") SELECT CASE i % 3 "
                                     "WHEN 0 THEN CAST('A' || x'00' || (i % 17) AS TEXT) WHEN 1 THEN 'A' || (i % 13) "
                                     "ELSE CAST('A' || x'00' || x'ff' || (i % 5) AS TEXT) END, 'm' || i, i, 1 FROM c"));
    const std::vector<RowId> ref = sqliteOrder(*db, QStringLiteral("\"velmo_ru1_Naim\""));
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    auto *s = dynamic_cast<sqlite::SqliteTable *>(t.get());
    s->setCheckpointSpacing(5);
    s->setSmallTableLimit(10);
    t->setOrder(QStringLiteral("Naim"));
    ASSERT_NO_FATAL_FAILURE(countInIdle(*t));
    ASSERT_EQ(t->count(), qint64(ref.size()));
    velmo::test::expectEveryRowInPlace(*t, ref);
    for (const char *model : {"m3", "m2"}) {
        SCOPED_TRACE(model);
        const QString before = db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT hex(\"Naim\") FROM {T} WHERE \"Model\" = '%1'").arg(QLatin1String(model))).toString();
        qint64 pos = -1;
        for (qint64 i = 0; i < t->count() && pos < 0; ++i)
            if (t->rowAt(i)[1].toString() == QLatin1String(model))
                pos = i;
        ASSERT_GE(pos, 0);
        const Row read = t->rowAt(pos);
        Row changed = read;
        changed[2] = qint64(999);
        try {
            t->update(t->rowIdAt(pos), read, changed);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "edit: " << e.what();
        }
        EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT hex(\"Naim\") || ':' || \"Kolvo\" FROM {T} WHERE \"Model\" = '%1'").arg(QLatin1String(model))).toString(),
                  before + QStringLiteral(":999"));
    }
}

// A blob in the Naim column (the shell's x'..' literal without a CAST): an edit of the quantity keeps it a blob of
// the same bytes, and a delete finds it.
TEST_P(HostileOrder, EditsKeepANameStoredAsABlob)
{
    if (db->kind() != DriverKind::Sqlite)
        GTEST_SKIP();
    for (const bool russian : {true, false}) {
        SCOPED_TRACE(russian ? "made by create" : "made before");
        if (!russian)
            db.reset(), db = std::make_unique<velmo::test::DriverDb>(GetParam());
        if (russian)
            db->createStock(false);
        else
            db->create(madeBefore());
        db->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("DELETE FROM {T}"));
        db->execElsewhere(QStringLiteral("NALICH.DB"),
                          QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES "
                                         "(x'c5ebfc', 'cp', 1, 1), (x'd0a1d182d0bed0bb', 'utf8', 2, 1), ('Стол', 'text', 3, 1)"));
        auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        t->setOrder(QStringLiteral("Naim"));
        ASSERT_EQ(t->count(), 3);
        for (const char *model : {"cp", "utf8"}) {
            SCOPED_TRACE(model);
            qint64 pos = -1;
            for (qint64 i = 0; i < t->count(); ++i)
                if (t->rowAt(i)[1].toString() == QLatin1String(model))
                    pos = i;
            ASSERT_GE(pos, 0);
            const QString before = db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT hex(\"Naim\") || typeof(\"Naim\") FROM {T} WHERE \"Model\" = '%1'").arg(QLatin1String(model))).toString();
            const Row read = t->rowAt(pos);
            Row changed = read;
            changed[2] = qint64(42);
            try {
                t->update(t->rowIdAt(pos), read, changed);
            } catch (const std::exception &e) {
                ADD_FAILURE() << "edit: " << e.what();
            }
            EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT hex(\"Naim\") || typeof(\"Naim\") || \"Kolvo\" FROM {T} WHERE \"Model\" = '%1'").arg(QLatin1String(model))).toString(),
                      before + QStringLiteral("42"));
        }
    }
}
