// The index Naim of a stock made by create sorts in Russian alphabetical order on both drivers, as ICU's Russian
// collation does: positions, paging from either end and the positions of single rows agree with it, a line the
// stock sqlite3 shell (nothing loaded) writes lands in its place, and a stock made before keeps its own order.
// On SQLite the order key is the file's own SQL: the key SQLite computes is the one the engine binds, and their
// order is ICU's, checked against ICU itself (QCollator) on strings of the letters where orders disagree.
#include "engine/AliasFile.h"
#include "engine/Driver.h"
#include "engine/SqliteSchema.h"
#include "engine/sqlite/KeyCompare.h"
#include "engine/sqlite/RussianOrder.h"
#include "engine/postgresql/PgTable.h"
#include "engine/sqlite/SqliteTable.h"
#include "engine/sqlite/StoredText.h"
#include "stock/StockTables.h"
#include "support/DriverDb.h"
#include "tests/engine/EngineTestUtil.h"

#include <QCollator>
#include <QRandomGenerator>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>

using namespace velmo::engine;
using velmo::test::DriverDb;
using velmo::test::DriverKind;
using velmo::test::engineErrorOf;

namespace {

// The expected Russian order (as ICU 72's "ru" collation and `sort` in ru_RU.UTF-8 give it) of names where code
// points, case-folding and a collation that ignores marks would all disagree.
const char *const kRussianOrder[] = {
    "",          " Ель",     "1 стол",    "10 стульев", "2 стула",  "9",        "арбуз",   "Арбуз",
    "Диван",     "е",        "Е",         "ё",          "Ё",        "ёж",       "Ёж",      "Ежи",
    "Елена",     "ёлка",     "Ёлка",      "ель",        "Ель",      "ёршик",    "Жук",     "Иван",
    "Йогурт",    "под езд",  "под-езд",   "подезд",     "подъезд",  "подьезд",  "съезд",   "Съезд",
    "сьезд",     "Шкаф купе", "Шкаф-купе", "Шкафчик",   "Яблоко",   "apple",    "Apple",   "Zebra",
};

QStringList russianOrder()
{
    QStringList names;
    for (const char *n : kRussianOrder)
        names << QString::fromUtf8(n);
    return names;
}

// Scrambled, so neither row order nor an order of entry can pass for the index's.
QStringList scrambled(QStringList names)
{
    for (qsizetype i = names.size() - 1; i > 0; --i)
        names.swapItemsAt(i, (i * 7 + 3) % (i + 1));
    return names;
}

Row stockRow(const QString &naim)
{
    return {naim, QStringLiteral("М"), qint64(1), 10.0};
}

QStringList namesInOrder(Table &t)
{
    QStringList names;
    for (qint64 i = 0; i < t.count(); ++i)
        names << t.rowAt(i)[0].toString();
    return names;
}

// Every row read from the end backwards, on a fresh view, then each row's position asked by its identity: the
// keyset predicates and the checkpoints must agree with the order walked forward.
void expectSameOrderEveryWay(Table &t, const QStringList &expected)
{
    ASSERT_EQ(namesInOrder(t), expected);
    t.refresh();
    QStringList backward;
    for (qint64 i = t.count() - 1; i >= 0; --i)
        backward.prepend(t.rowAt(i)[0].toString());
    EXPECT_EQ(backward, expected);
    for (qint64 i = 0; i < t.count(); ++i)
        ASSERT_EQ(t.positionOf(t.rowIdAt(i)), i) << qPrintable(t.rowAt(i)[0].toString());
}

// The stock tables as create made them before the Russian order.
std::vector<TableDef> stockMadeBefore()
{
    std::vector<TableDef> defs = stockTableDefs();
    for (TableDef &d : defs)
        for (IndexDef &i : d.indexes)
            i.russianOrder = false;
    return defs;
}

class RussianOrder : public velmo::test::EachDriver {};

} // namespace

TEST_P(RussianOrder, TheIndexNaimSortsAsRussianReadersExpectAndOtherToolsWritesLandInPlace)
{
    db->createStock(false);
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    if (auto *s = dynamic_cast<sqlite::SqliteTable *>(t.get()))
        s->setCheckpointSpacing(3);  // positions then come from checkpoints and short counts between them
    t->setOrder(QStringLiteral("Naim"));
    for (const QString &n : scrambled(russianOrder()))
        t->insert(stockRow(n));
    expectSameOrderEveryWay(*t, russianOrder());

    // Another tool's lines: the sqlite3 shell with nothing loaded (a process of its own), or psql's connection.
    db->execElsewhere(QStringLiteral("NALICH.DB"),
                      QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES "
                                     "('Ёлочка', 'x', 1, 1), ('Ельник', 'x', 1, 1), ('ъ', 'x', 1, 1)"));
    t->refresh();
    QStringList expected = russianOrder();
    expected.insert(expected.indexOf(QStringLiteral("ель")), QStringLiteral("Ёлочка"));
    expected.insert(expected.indexOf(QStringLiteral("ёршик")), QStringLiteral("Ельник"));
    expected.insert(expected.indexOf(QStringLiteral("Яблоко")), QStringLiteral("ъ"));
    expectSameOrderEveryWay(*t, expected);
    // The database's own ORDER BY over what the index sorts agrees (psql's and the shell's readers see this order).
    const QString byIndex = db->kind() == DriverKind::Sqlite ? QStringLiteral("\"velmo_ru1_Naim\"") : QStringLiteral("\"Naim\"");
    EXPECT_EQ(db->column(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT \"Naim\" FROM {T} ORDER BY %1, {id}").arg(byIndex)),
              expected);

    // Our own change moves the line to its new place.
    const qint64 at = t->find(0, QStringLiteral("Жук"));
    const qint64 moved = t->update(t->rowIdAt(at), t->rowAt(at), stockRow(QStringLiteral("ёжик")));
    expected.removeOne(QStringLiteral("Жук"));
    expected.insert(expected.indexOf(QStringLiteral("Елена")), QStringLiteral("ёжик"));
    EXPECT_EQ(moved, expected.indexOf(QStringLiteral("ёжик")));
    expectSameOrderEveryWay(*t, expected);
}

// A stock too big to count at open: rows far in are placed by estimate among their neighbours in Russian order (the
// PostgreSQL driver's guess compares as the server's collation does), and idle work makes every position exact.
TEST_P(RussianOrder, ABigStockIsPlacedByEstimateAmongItsNeighboursThenExactly)
{
    db->createStock(false);
    {
        auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        t->beginBatch();
        for (int round = 0; round < 12; ++round)
            for (const QString &n : scrambled(russianOrder()))
                t->insert(stockRow(round % 3 ? n : n.toUpper() + QString::number(round)));
        t->commitBatch();
    }
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    t->setOrder(QStringLiteral("Naim"));
    if (auto *s = dynamic_cast<sqlite::SqliteTable *>(t.get()))
        s->setSmallTableLimit(50);
    else if (auto *p = dynamic_cast<postgresql::PgTable *>(t.get()))
        p->setSmallTableLimit(50);
    const QString byIndex = db->kind() == DriverKind::Sqlite ? QStringLiteral("\"velmo_ru1_Naim\"") : QStringLiteral("\"Naim\"");
    std::vector<RowId> ref;
    for (const QString &id : db->column(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT {id} FROM {T} ORDER BY %1, {id}").arg(byIndex)))
        ref.push_back(id.toLongLong());
    EXPECT_FALSE(t->countIsExact());
    for (qint64 pos = 0; pos < 20; ++pos)
        ASSERT_EQ(t->rowIdAt(pos), ref[size_t(pos)]) << "from the start, at " << pos;
    EXPECT_EQ(t->rowIdAt(t->count() - 1), ref.back());
    for (const size_t at : {ref.size() / 3, ref.size() / 2, ref.size() * 3 / 4}) {
        const qint64 placed = t->positionOf(ref[at]);
        ASSERT_GE(placed, 0);
        EXPECT_EQ(t->rowIdAt(placed), ref[at]);
        velmo::test::expectNeighboursAround(*t, ref, ref[at], "around a row far in", 20);
    }
    const auto idle = [&] {
        for (int slice = 0; slice < 1000 && t->hasIdleWork(); ++slice)
            t->doIdleWork(5);
        EXPECT_FALSE(t->hasIdleWork());
    };
    idle();
    EXPECT_TRUE(t->countIsExact());
    ASSERT_EQ(t->count(), qint64(ref.size()));
    for (qint64 i = 0; i < t->count(); i += 7)
        ASSERT_EQ(t->rowIdAt(i), ref[size_t(i)]) << "after idle work, at " << i;
    // A row asked for by its identity stands where the database has it once idle work has placed it.
    const RowId far = ref[ref.size() * 2 / 3];
    EXPECT_EQ(t->rowIdAt(t->positionOf(far)), far);
    idle();
    EXPECT_EQ(t->positionOf(far), qint64(ref.size() * 2 / 3));
}

// A stock made before the Russian order: its index keeps its own order (code points, as the file or the server's
// C collation sorts), and the engine pages it in that order.
TEST_P(RussianOrder, AStockMadeBeforeKeepsItsOwnOrder)
{
    db->create(stockMadeBefore());
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    t->setOrder(QStringLiteral("Naim"));
    for (const QString &n : scrambled(russianOrder()))
        t->insert(stockRow(n));
    QStringList codePoints = russianOrder();
    std::sort(codePoints.begin(), codePoints.end(),
              [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    expectSameOrderEveryWay(*t, codePoints);
}

// reorder's conversion: the old stock's lines all kept, now in Russian order; a second run changes nothing.
TEST_P(RussianOrder, ConversionSortsAStockMadeBeforeAndKeepsEveryLine)
{
    db->create(stockMadeBefore());
    {
        auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        for (const QString &n : scrambled(russianOrder()))
            t->insert(stockRow(n));
    }
    const AliasDef alias = AliasFile::load(AliasFile::locate()).resolve(QStringLiteral("VELMO"));
    Driver &driver = driverFor(alias.driver, alias.name);
    EXPECT_EQ(driver.convertOrder(alias, stockTableDefs()), QStringList{QStringLiteral("NALICH.DB")});
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    t->setOrder(QStringLiteral("Naim"));
    expectSameOrderEveryWay(*t, russianOrder());
    for (qint64 i = 0; i < t->count(); ++i)
        ASSERT_EQ(t->rowAt(i), stockRow(russianOrder()[i]));
    EXPECT_EQ(driver.convertOrder(alias, stockTableDefs()), QStringList());
    // A line written after the conversion by another tool lands in place too.
    db->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", "
                                                                  "\"Zena\") VALUES ('Ёлочка', 'x', 1, 1)"));
    t->refresh();
    EXPECT_EQ(t->rowAt(russianOrder().indexOf(QStringLiteral("ель")))[0].toString(), QStringLiteral("Ёлочка"));
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, RussianOrder, ::testing::Values(DriverKind::Sqlite, DriverKind::Postgresql),
                         [](const auto &info) { return velmo::test::driverCaseName(info.param); });

namespace {

struct Sqlite {
    sqlite3 *db = nullptr;
    Sqlite() { sqlite3_open(":memory:", &db); }
    ~Sqlite() { sqlite3_close(db); }
    void exec(const QString &sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << error;
            sqlite3_free(error);
        }
    }
};

// Strings of the letters where orders part: Е and Ё in both cases, И and Й, the hard and soft signs, a Latin
// letter, a digit, a space, a hyphen, and a character outside the table.
QString randomName(QRandomGenerator &random)
{
    static const QString letters = QString::fromUtf8("еЕёЁиИйЙъьЪЬжaA1 -Ω");
    QString s;
    const int n = int(random.bounded(5));
    for (int i = 0; i < n; ++i)
        s += letters[qsizetype(random.bounded(quint32(letters.size())))];
    return s;
}

} // namespace

// The key SQLite computes in the file (a stock SQLite, no function of ours) is, byte for byte, the one the engine
// binds; and BINARY order of the keys is ICU's Russian order (ties only for equal strings).
TEST(RussianOrderKey, IsTheFilesOwnAndSortsAsIcu)
{
    QCollator icu{QLocale(QLocale::Russian, QLocale::Russia)};
    if (icu.compare(QString::fromUtf8("ё"), QString::fromUtf8("Е")) <= 0)
        GTEST_SKIP() << "QCollator here is not ICU's";
    Sqlite file;
    QStringList defs = sqlite::russian::columnDefinitions(QStringLiteral("Naim"));
    file.exec(QStringLiteral("CREATE TABLE t (\"Naim\" TEXT, %1)").arg(defs.join(QStringLiteral(", "))));
    QRandomGenerator random(19);
    QStringList names = russianOrder();
    for (int i = 0; i < 600; ++i)
        names << randomName(random);
    sqlite3_stmt *insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(file.db, "INSERT INTO t (\"Naim\") VALUES (?) RETURNING \"velmo_ru1_Naim\"", -1, &insert,
                                 nullptr),
              SQLITE_OK);
    std::vector<QString> keys;
    for (const QString &n : names) {
        const QByteArray utf8 = n.toUtf8();
        sqlite3_bind_text(insert, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_ROW);
        keys.push_back(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(insert, 0)),
                                         sqlite3_column_bytes(insert, 0)));
        sqlite3_reset(insert);
        ASSERT_EQ(keys.back(), sqlite::russian::key(n).toString()) << qPrintable(n);
    }
    sqlite3_finalize(insert);
    EXPECT_TRUE(sqlite::russian::key(Value()).isNull());

    const sqlite::KeyCompare binary(QStringLiteral("BINARY"));
    for (size_t i = 0; i < size_t(names.size()); ++i) {
        for (size_t j = i + 1; j < size_t(names.size()); j += 7) {
            const int ours = binary(keys[i], keys[j]);
            const int theirs = icu.compare(names[qsizetype(i)], names[qsizetype(j)]);
            const int expected = theirs != 0 ? (theirs < 0 ? -1 : 1) : (names[qsizetype(i)] == names[qsizetype(j)] ? 0 : ours);
            ASSERT_EQ(ours, expected) << qPrintable(names[qsizetype(i)]) << " / " << qPrintable(names[qsizetype(j)]);
        }
    }
}

// Text that is not UTF-8 (stored by another tool) and blobs: SQLite's replace() works on their bytes, and so must the
// key the engine computes, byte for byte, or a row of such a name is sought where the index does not hold it.
TEST(RussianOrderKey, OfBytesThatAreNotUtf8IsTheFilesOwn)
{
    Sqlite file;
    const QStringList defs = sqlite::russian::columnDefinitions(QStringLiteral("Naim"));
    file.exec(QStringLiteral("CREATE TABLE t (\"Naim\", %1)").arg(defs.join(QStringLiteral(", "))));
    // Pieces that split, cut or glue the bytes of known letters: a lead byte alone, a continuation byte alone, the
    // CP1251 bytes of "Ель", a surrogate as SQLite's char() writes it, the marks' own bytes.
    const std::vector<QByteArray> pieces{QByteArray("\xd0"), QByteArray("\xb5"), QByteArray("\xd0\xb5"), QByteArray("\xd1\x91"),
                                         QByteArray("\xc5\xeb\xfc"), QByteArray("\xff"), QByteArray("\xed\xa0\xbd"),
                                         QByteArray("\xe2\x80"), QByteArray("\xe2\x80\x93"), QByteArray("\x1c\x1e"), QByteArray("a"),
                                         QByteArray("\xc2"), QByteArray("\xa0"), QByteArray(" "), QByteArray("\xef\xbf\xbd")};
    QRandomGenerator random(23);
    sqlite3_stmt *insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(file.db, "INSERT INTO t (\"Naim\") VALUES (?) RETURNING \"velmo_ru1_Naim\", typeof(\"Naim\")",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    for (int i = 0; i < 400; ++i) {
        QByteArray bytes;
        for (int n = int(random.bounded(6)); n > 0; --n)
            bytes += pieces[random.bounded(quint32(pieces.size()))];
        const bool blob = i % 5 == 0;
        if (blob)
            sqlite3_bind_blob(insert, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_text(insert, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_ROW);
        const QByteArray theirs(reinterpret_cast<const char *>(sqlite3_column_text(insert, 0)), sqlite3_column_bytes(insert, 0));
        sqlite3_reset(insert);
        const Value stored = blob ? Value(bytes) : sqlite::storedText(bytes);
        const Value ours = sqlite::russian::key(stored);
        ASSERT_EQ(sqlite::textBytes(ours).toHex(' '), theirs.toHex(' ')) << "of " << bytes.toHex(' ').constData();
        // A QString only when it says the bytes exactly.
        EXPECT_EQ(sqlite::isStoredText(ours), !sqlite::isUtf8(theirs.constData(), theirs.size()));
    }
    sqlite3_finalize(insert);
}

// After an ICU upgrade the server's collation sorts otherwise than the index was built: the index is refused with
// both versions named, nothing is paged in the old order, and reorder rebuilds it and records the new version.
TEST(RussianOrderOnPostgresql, AnIndexSortedByAnOlderIcuIsRefusedUntilReorderRebuildsIt)
{
    if (const QString missing = velmo::test::driverMissing(DriverKind::Postgresql); !missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing);
    DriverDb db(DriverKind::Postgresql);
    db.createStock(true);
    // As pg_upgrade onto a newer ICU would leave it: the recorded version is not the library's.
    db.pg()->exec(QStringLiteral("UPDATE pg_collation SET collversion = '1.0' WHERE collname = 'ru-x-icu'"));
    const auto e = engineErrorOf([] {
        openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"))->setOrder(QStringLiteral("Naim"));
    });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->message().contains(QStringLiteral("collation ru-x-icu of version 1.0"))) << qPrintable(e->message());
    EXPECT_TRUE(e->message().contains(QStringLiteral("velmo-admin reorder"))) << qPrintable(e->message());

    const AliasDef alias = AliasFile::load(AliasFile::locate()).resolve(QStringLiteral("VELMO"));
    EXPECT_EQ(driverFor(alias.driver, alias.name).convertOrder(alias, stockTableDefs()),
              QStringList{QStringLiteral("NALICH.DB")});
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    t->setOrder(QStringLiteral("Naim"));
    EXPECT_EQ(t->count(), 8);
    EXPECT_EQ(db.pg()->query(QStringLiteral("SELECT collversion = pg_collation_actual_version(oid) FROM pg_collation "
                                            "WHERE collname = 'ru-x-icu'")).toString(),
              QStringLiteral("t"));
}

// An order key this program does not know (a later key version, or ours changed by hand) is never paged with ours:
// the index is refused, saying what to do, and the file is left as it is.
TEST(RussianOrderOnSqlite, AnIndexOnAKeyThisProgramDoesNotKnowIsRefused)
{
    const QString ours = sqlite::russian::columnDefinitions(QStringLiteral("Naim")).join(QStringLiteral(", "));
    const struct {
        const char *what;
        QString columns;
        const char *keyColumn;
    } cases[] = {
        {"a later key version", QStringLiteral("\"velmo_ru9_Naim\" TEXT GENERATED ALWAYS AS (lower(\"Naim\")) VIRTUAL"),
         "velmo_ru9_Naim"},
        {"our key changed by hand", QString(ours).replace(QStringLiteral("char(2,2)"), QStringLiteral("char(2,3)")),
         "velmo_ru1_Naim"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DriverDb db(DriverKind::Sqlite);
        db.alias().execSql(QStringLiteral("NALICH.DB"),
                           QStringLiteral("CREATE TABLE NALICH (\"Naim\" VARCHAR(20) NOT NULL, \"Model\" VARCHAR(50) NOT NULL, "
                                          "\"Kolvo\" SMALLINT NOT NULL, \"Zena\" MONEY NOT NULL, %1); "
                                          "CREATE INDEX \"Naim\" ON NALICH (\"%2\")")
                               .arg(c.columns, QLatin1String(c.keyColumn)));
        auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        const auto e = engineErrorOf([&] { t->setOrder(QStringLiteral("Naim")); });
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->message().contains(QStringLiteral("that this version of the program does not know")))
            << qPrintable(e->message());
        EXPECT_TRUE(e->message().contains(QStringLiteral("velmo-admin reorder"))) << qPrintable(e->message());

        // As the message says: reorder makes the index sort by this program's key.
        for (const QString &n : scrambled(russianOrder()))
            t->insert(stockRow(n));
        t.reset();
        const AliasDef alias = AliasFile::load(AliasFile::locate()).resolve(QStringLiteral("VELMO"));
        std::vector<TableDef> stock = stockTableDefs();
        stock.erase(stock.begin());  // only NALICH.DB is in the folder
        EXPECT_EQ(driverFor(alias.driver, alias.name).convertOrder(alias, stock), QStringList{QStringLiteral("NALICH.DB")});
        t = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        t->setOrder(QStringLiteral("Naim"));
        expectSameOrderEveryWay(*t, russianOrder());
    }
}

// Something else in the table file's place is refused before anything is opened, and stays as it was.
TEST(RussianOrderOnSqlite, ConversionOfAFifoInTheTablesPlaceIsRefused)
{
    DriverDb db(DriverKind::Sqlite);
    db.create(stockMadeBefore());
    const QString path = db.alias().folder() + QStringLiteral("/NALICH.DB");
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    const AliasDef alias = AliasFile::load(AliasFile::locate()).resolve(QStringLiteral("VELMO"));
    const auto e = engineErrorOf([&] { driverFor(alias.driver, alias.name).convertOrder(alias, stockTableDefs()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::NotATable) << qPrintable(e->message());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A server built without ICU has no Russian collation: create says so and makes nothing.
TEST(RussianOrderOnPostgresql, CreateOnAServerWithoutTheRussianCollationMakesNothing)
{
    if (const QString missing = velmo::test::driverMissing(DriverKind::Postgresql); !missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing);
    DriverDb db(DriverKind::Postgresql);
    db.pg()->exec(QStringLiteral("DROP COLLATION pg_catalog.\"ru-x-icu\""));
    const auto e = engineErrorOf([&] { db.createStock(false); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->message().contains(QStringLiteral("no collation ru-x-icu"))) << qPrintable(e->message());
    EXPECT_EQ(db.pg()->query(QStringLiteral("SELECT count(*) FROM pg_class WHERE relname IN ('naim', 'nalich')")).toString(),
              QStringLiteral("0"));
}

// A file the engine may not write is never converted, and keeps every byte.
TEST(RussianOrderOnSqlite, ConversionOfAReadOnlyFileIsRefusedAndChangesNothing)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes read-only files";
    DriverDb db(DriverKind::Sqlite);
    db.create(stockMadeBefore());
    const QString path = db.alias().folder() + QStringLiteral("/NALICH.DB");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    const AliasDef alias = AliasFile::load(AliasFile::locate()).resolve(QStringLiteral("VELMO"));
    const auto e = engineErrorOf([&] { driverFor(alias.driver, alias.name).convertOrder(alias, stockTableDefs()); });
    ::chmod(QFile::encodeName(path).constData(), 0644);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::ReadOnly) << qPrintable(e->message());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}
