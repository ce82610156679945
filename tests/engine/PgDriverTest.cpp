// What only the PostgreSQL driver has to get right: kinds from the server's column types, the table name rule and
// the hidden row identity, tables made all or nothing, a lost connection during a write never taken as saved and
// the next write after the server is back working, and the password staying in libpq's password file.
#include "engine/Driver.h"
#include "engine/postgresql/PgTable.h"
#include "stock/StockTables.h"
#include "support/CoreApplication.h"
#include "support/DriverDb.h"
#include "support/PgProxy.h"
#include "tests/engine/EngineTestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

using namespace velmo::engine;
using velmo::test::DriverDb;
using velmo::test::DriverKind;
using velmo::test::engineErrorOf;

class PgDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = velmo::test::driverMissing(DriverKind::Postgresql);
        if (!missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        db = std::make_unique<DriverDb>(DriverKind::Postgresql);
    }
    std::unique_ptr<DriverDb> db;
};

TEST_F(PgDriver, KindsComeFromColumnTypesAndTheRowIdentityIsNeverShown)
{
    // A server whose defaults shape values otherwise: German dates, doubles cut to 15 digits.
    db->pg()->exec(QStringLiteral("ALTER DATABASE %1 SET DateStyle = 'German'; ALTER DATABASE %1 SET extra_float_digits = 0")
                       .arg(db->pg()->database()));
    db->pg()->exec(QStringLiteral(
        "CREATE TABLE kinds (velmo_id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, \"S\" varchar(30), c char(4), "
        "t text, si smallint NOT NULL DEFAULT 0, i integer, b bigint, n numeric(12,2), m money, d double precision, "
        "r real, f boolean, dt date, ts timestamp); CREATE INDEX \"ByS\" ON kinds (\"S\", i)"));
    auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("KINDS.DB"));
    EXPECT_EQ(t->name(), QStringLiteral("kinds"));
    QStringList seen;
    for (const ColumnInfo &c : t->columns())
        seen << QStringLiteral("%1:%2:%3%4").arg(c.name, columnKindName(c.kind)).arg(c.size).arg(c.notNull ? "!" : "");
    EXPECT_EQ(seen.join(' '), QStringLiteral("S:String:30 c:String:4 t:String:0 si:SmallInt:0! i:Integer:0 b:LargeInt:0 "
                                             "n:Currency:0 m:Currency:0 d:Float:0 r:Float:0 f:Boolean:0 dt:Date:0 "
                                             "ts:DateTime:0"));
    EXPECT_EQ(t->indexNames(), QStringList{QStringLiteral("ByS")});
    t->setOrder(QStringLiteral("bys"));

    // Values come back as they went in, money included (read as a number, whatever the server's locale).
    const Row in{QStringLiteral("ёлка"), QStringLiteral("ab"), QStringLiteral("текст"), qint64(-3), qint64(70000),
                 qint64(1) << 40, 1234.5, 99.99, 0.1 + 0.2, 1.5, true, QDate(2024, 2, 29), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))};
    const qint64 pos = t->insert(in);
    Row out = t->rowAt(pos);
    EXPECT_EQ(out[0].toString(), QStringLiteral("ёлка"));
    EXPECT_EQ(out[1].toString(), QStringLiteral("ab  "));
    EXPECT_EQ(out[3].toLongLong(), -3);
    EXPECT_EQ(out[5].toLongLong(), qint64(1) << 40);
    EXPECT_DOUBLE_EQ(out[6].toDouble(), 1234.5);
    EXPECT_DOUBLE_EQ(out[7].toDouble(), 99.99);
    EXPECT_EQ(out[8].toDouble(), 0.1 + 0.2);
    EXPECT_EQ(out[10].toBool(), true);
    EXPECT_EQ(out[11].toDate(), QDate(2024, 2, 29));
    EXPECT_EQ(out[12].toDateTime(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    // What was read compares equal when bound back: an edit based on it is not taken for another clerk's change.
    Row edited = out;
    edited[4] = qint64(5);
    out = t->rowAt(t->update(t->rowIdAt(pos), out, edited));
    EXPECT_EQ(out[4].toLongLong(), 5);
    t->remove(t->rowIdAt(0), out);
    EXPECT_EQ(t->count(), 0);
}

// An index another tool made with a collation other than its column's: the table pages in the index's order, its
// ORDER BY and its predicate alike, from either end; "C" puts capitals first, the column's Russian order does not.
TEST_F(PgDriver, AnIndexWithACollationOfItsOwnPagesInThatCollation)
{
    db->pg()->exec(QStringLiteral(
        "CREATE TABLE names (velmo_id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, n text COLLATE pg_catalog.\"ru-x-icu\"); "
        "CREATE INDEX \"ByC\" ON names (n COLLATE \"C\"); "
        "INSERT INTO names (n) SELECT CASE WHEN i % 2 = 0 THEN 'a' ELSE 'B' END || (i * 37 % 101) FROM generate_series(1, 300) i"));
    const QStringList ids = db->column(QStringLiteral("NAMES.DB"),
                                       QStringLiteral("SELECT velmo_id FROM names ORDER BY n COLLATE \"C\", velmo_id"));
    ASSERT_EQ(ids.size(), 300);
    for (const bool fromEnd : {false, true}) {
        auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NAMES.DB"));
        t->setOrder(QStringLiteral("ByC"));
        for (int i = 0; i < 300; ++i) {
            const int pos = fromEnd ? 299 - i : i;
            ASSERT_EQ(QString::number(t->rowIdAt(pos)), ids[pos]) << "position " << pos;
        }
    }
}

TEST_F(PgDriver, MissingTablesIndexesAndForeignTablesAreRefusedByName)
{
    auto e = engineErrorOf([] { openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::TableMissing);
    EXPECT_EQ(e->message(), QStringLiteral("Table 'velmo_test/nalich' does not exist"));

    db->pg()->exec(QStringLiteral("CREATE TABLE foreign_one (id serial, x integer)"));
    e = engineErrorOf([] { openTable(QStringLiteral("VELMO"), QStringLiteral("FOREIGN_ONE.db")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::NotATable);

    db->createStock(false);
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    e = engineErrorOf([&] { stock->setOrder(QStringLiteral("Model")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::IndexMissing);
    EXPECT_EQ(e->message(), QStringLiteral("Index 'Model' not found in table 'velmo_test/nalich'"));

    // create never replaces a table, and makes both or neither.
    e = engineErrorOf([] { createTables(QStringLiteral("VELMO"), stockTableDefs()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), QStringLiteral("Table 'velmo_test/naim' exists already"));
    db->pg()->exec(QStringLiteral("DROP TABLE naim"));
    e = engineErrorOf([] { createTables(QStringLiteral("VELMO"), stockTableDefs()); });
    ASSERT_TRUE(e);
    EXPECT_FALSE(db->pg()->query(QStringLiteral("SELECT to_regclass('naim')")).isValid());
}

TEST_F(PgDriver, ALostConnectionDuringAPostIsNeverSavedAndTheNextPostWorksOnceTheServerIsBack)
{
    db->createStock(true);
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    stock->setOrder(QStringLiteral("Naim"));
    const RowId id = stock->rowIdAt(0);
    const Row read = stock->rowAt(0);
    Row mine = read;
    mine[2] = qint64(77);

    db->pg()->cutConnections();
    auto e = engineErrorOf([&] { stock->update(id, read, mine); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->message().contains(QStringLiteral("service 'velmo_test'"))) << qPrintable(e->message());
    e = engineErrorOf([&] { stock->insert(mine); });  // still down: refused, not queued
    ASSERT_TRUE(e);
    db->pg()->allowConnections();
    EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT \"Kolvo\" FROM {T} WHERE {id} = %1").arg(id)).toString(),
              read[2].toString());
    EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T} WHERE \"Kolvo\" = 77")).toString(),
              QStringLiteral("0"));

    // Back: the same post goes through, and the view is re-read (another clerk's saves meanwhile show).
    stock->rowAt(stock->update(id, read, mine));
    EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT \"Kolvo\" FROM {T} WHERE {id} = %1").arg(id)).toString(),
              QStringLiteral("77"));

    // Cut while idle: the live view says to re-read (saves may have been missed), and re-reading connects again.
    db->pg()->cutConnections();
    db->pg()->allowConnections();
    db->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                                  "VALUES ('Аквариум', 'А', 1, 1)"));
    QElapsedTimer timer;
    timer.start();
    while (!stock->changedElsewhere() && timer.elapsed() < 2000)
        QThread::msleep(10);
    EXPECT_TRUE(stock->changedElsewhere());
    stock->refresh();
    EXPECT_EQ(stock->rowAt(0)[0].toString(), QStringLiteral("Аквариум"));
    EXPECT_FALSE(stock->changedElsewhere());
}

// The server comes back between the failure and the retry, so a write sent again after reconnecting would show
// as a second row: an insert whose answer was lost is looked for, never resent; one that never reached the server
// is reported as not saved, and only the clerk's retry stores it, once.
TEST_F(PgDriver, AfterALostAnswerTheServerIsBackBeforeTheRetryAndNothingIsStoredTwice)
{
    db->createStock(false);
    velmo::test::PgProxy proxy(*db->pg());
    proxy.servicePointingHere(*db->pg());
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    const auto line = [](const char *model) {
        return Row{QStringLiteral("Стол"), QString::fromUtf8(model), qint64(1), 99.99};
    };
    const auto stored = [&](const char *model) {
        return db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T} WHERE \"Model\" = '%1'")
                                                          .arg(QString::fromUtf8(model)))
            .toInt();
    };

    // Committed, answer lost, server reachable: found done in the same call, said so, one row.
    proxy.dropAfter(QStringLiteral("INSERT INTO"));
    const qint64 pos = stock->insert(line("А"));
    EXPECT_EQ(proxy.drops(), 1);
    EXPECT_EQ(stored("А"), 1);
    EXPECT_EQ(stock->rowAt(pos)[1].toString(), QStringLiteral("А"));
    EXPECT_TRUE(stock->takeNotice().contains(QStringLiteral("the record is saved")));
    EXPECT_TRUE(stock->takeNotice().isEmpty());

    // Committed, answer lost, server away at first: in doubt; back before the retry: the retry finds it, stores nothing.
    proxy.refuse(true);
    proxy.dropAfter(QStringLiteral("INSERT INTO"));
    auto e = engineErrorOf([&] { stock->insert(line("Б")); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(stock->writeInDoubt());
    proxy.refuse(false);
    const auto settled = stock->settleDoubt();
    ASSERT_TRUE(settled);
    EXPECT_TRUE(settled->landed);
    EXPECT_EQ(settled->row[1].toString(), QStringLiteral("Б"));
    EXPECT_EQ(stock->rowIdAt(settled->pos), settled->id);
    EXPECT_EQ(stored("Б"), 1);

    // Cut while idle by the server itself, which is back at once: the write meets the dead link, is found not
    // done, and is not sent again on its own; the clerk's retry stores it once.
    db->pg()->cutConnections();
    db->pg()->allowConnections();
    e = engineErrorOf([&] { stock->insert(line("В")); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->message().contains(QStringLiteral("nothing was changed"))) << qPrintable(e->message());
    EXPECT_FALSE(stock->writeInDoubt());
    EXPECT_EQ(stored("В"), 0);
    stock->insert(line("В"));
    EXPECT_EQ(stored("В"), 1);
    EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T}")).toInt(), 3);
    EXPECT_EQ(stock->count(), 3);
}

// An insert whose answer was lost is found landed only when its own line is there: a row another tool stored under
// the identity the insert was sent with (psql's INSERT ... OVERRIDING SYSTEM VALUE) is not the clerk's line, and
// the insert, refused by the server for that identity, must not be reported saved.
TEST_F(PgDriver, ALostInsertIsNotTakenForSavedWhenAnotherToolsRowHoldsItsIdentity)
{
    db->createStock(false);
    velmo::test::PgProxy proxy(*db->pg());
    proxy.servicePointingHere(*db->pg());
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    const auto stored = [&](const char *model) {
        return db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T} WHERE \"Model\" = '%1'")
                                                          .arg(QString::fromUtf8(model)))
            .toInt();
    };
    stock->insert(Row{QStringLiteral("Стол"), QStringLiteral("Первый"), qint64(1), 10.0});
    ASSERT_EQ(stored("Первый"), 1);
    // Every identity the table's sequence has handed out past the clerk's first line is taken by another tool.
    const qint64 first =
        db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT velmo_id FROM {T} WHERE \"Model\" = 'Первый'")).toLongLong();
    const qint64 last = db->pg()->query(QStringLiteral("SELECT last_value FROM nalich_velmo_id_seq")).toLongLong();
    ASSERT_GT(last, first) << "the block of identities taken ahead";
    db->query(QStringLiteral("NALICH.DB"),
              QStringLiteral("INSERT INTO {T} (velmo_id, \"Naim\", \"Model\", \"Kolvo\", \"Zena\") OVERRIDING SYSTEM VALUE "
                             "SELECT g, 'Шкаф', 'Чужой', 1, 1 FROM generate_series(%1, %2) g RETURNING velmo_id")
                  .arg(first + 1)
                  .arg(last));
    const int others = stored("Чужой");
    ASSERT_EQ(others, int(last - first));

    proxy.dropAfter(QStringLiteral("INSERT INTO"));
    bool failed = false;
    try {
        stock->insert(Row{QStringLiteral("Стол"), QStringLiteral("Второй"), qint64(2), 20.0});
    } catch (const velmo::engine::EngineError &) {
        failed = true;
    }
    EXPECT_EQ(proxy.drops(), 1);
    EXPECT_EQ(stored("Чужой"), others);
    if (!failed) {
        EXPECT_EQ(stored("Второй"), 1) << "the insert was reported done, with its line nowhere in the table";
    } else if (stock->writeInDoubt()) {
        const auto settled = stock->settleDoubt();
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->landed, stored("Второй") == 1) << "said landed: " << settled->landed;
    }
    const QString notice = stock->takeNotice();
    if (stored("Второй") == 0) {
        EXPECT_FALSE(notice.contains(QStringLiteral("the record is saved"))) << qPrintable(notice);
    }
}

// A write done stays done when the link breaks right after its answer, while the row is being placed: reported as
// failed, a clerk's retry would apply it twice. And an edit whose answer was lost, on a line another clerk has changed
// since, cannot be told done or not: it is refused as changed, never sent again.
TEST_F(PgDriver, AWriteDoneIsNeverReportedFailedAndAnOvertakenEditIsNeverResent)
{
    db->createStock(true);
    velmo::test::PgProxy proxy(*db->pg());
    proxy.servicePointingHere(*db->pg());
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    stock->setOrder(QStringLiteral("Naim"));
    const auto inTable = [&](const QString &where) {
        return db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T} WHERE ") + where).toInt();
    };

    proxy.refuse(true);
    proxy.dropBefore(QStringLiteral("SELECT count(*)"));  // the placing of the new row, after the INSERT's answer
    qint64 pos = 0;
    EXPECT_NO_THROW(pos = stock->insert({QStringLiteral("Стол"), QStringLiteral("Бук-2"), qint64(1), 12.30}));
    EXPECT_EQ(proxy.drops(), 1);
    EXPECT_EQ(pos, -1);  // its place is not known yet
    EXPECT_EQ(inTable(QStringLiteral("\"Model\" = 'Бук-2'")), 1);
    proxy.refuse(false);
    // Reads try to connect again at most once a second: the view is read anew within two.
    QElapsedTimer back;
    back.start();
    for (bool read = false; !read && back.elapsed() < 2500;) {
        try {
            stock->refresh();
            read = true;
        } catch (const EngineError &) {
            QThread::msleep(50);
        }
    }
    EXPECT_EQ(stock->count(), 9);

    const RowId id = stock->rowIdAt(0);
    const Row read = stock->rowAt(0);
    Row mine = read;
    mine[2] = read[2].toLongLong() + 1;
    proxy.refuse(true);
    proxy.dropAfter(QStringLiteral("UPDATE"));
    auto e = engineErrorOf([&] { stock->update(id, read, mine); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(stock->writeInDoubt());
    db->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("UPDATE {T} SET \"Zena\" = 99.99 WHERE {id} = %1").arg(id));
    proxy.refuse(false);
    e = engineErrorOf([&] { stock->settleDoubt(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::RecordChanged);
    EXPECT_TRUE(e->message().contains(QStringLiteral("cannot be told"))) << qPrintable(e->message());
    EXPECT_FALSE(stock->writeInDoubt());
    EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT \"Kolvo\" FROM {T} WHERE {id} = %1").arg(id)).toLongLong(),
              read[2].toLongLong() + 1);  // ours went in once, before theirs
}

namespace {

// The server sessions our tables hold on the test's database (the side connection is not one of ours).
int ourSessions(const velmo::test::PgDatabase &pg)
{
    return pg.query(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                                   "application_name = 'velmo'")).toInt();
}

bool noticedWithin(Table &t, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!t.changedElsewhere()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace

// Runs the event loop until `done` holds, or `ms` have passed.
bool loopUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The live view needs no timer on PostgreSQL: another clerk's commit wakes the table from the connection's socket,
// whether the notice comes while the window is idle or along with the answer to one of its own statements, the
// link found broken wakes it too, and after the reconnect the new socket does. Our own writes wake nobody.
TEST_F(PgDriver, AnotherClerksCommitWakesTheTableFromTheSocket)
{
    velmo::test::ensureCoreApplication();
    db->createStock(true);
    velmo::test::PgDatabase &pg = *db->pg();
    auto products = openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"));
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    int woken = 0;
    stock->wakeOnChange([&] { ++woken; });
    const QString save = QStringLiteral("UPDATE nalich SET \"Kolvo\" = \"Kolvo\" WHERE velmo_id = (SELECT min(velmo_id) FROM nalich)");

    struct Case {
        const char *what;
        bool readFirst;  // the window reads something before the event loop runs again
    };
    for (const Case c : {Case{"while idle", false}, Case{"along with an answer", true}}) {
        SCOPED_TRACE(c.what);
        woken = 0;
        pg.exec(save);
        if (c.readFirst) {
            QThread::msleep(50);
            products->lookup(0, QStringLiteral("Стул"));
        }
        EXPECT_TRUE(loopUntil([&] { return woken > 0; }, 2000));
        EXPECT_TRUE(stock->changedElsewhere());
        stock->refresh();
    }

    woken = 0;
    stock->insert(Row{QStringLiteral("Стол"), QStringLiteral("Свой"), qint64(1), 2.0});
    products->insert(Row{QStringLiteral("Шкаф"), Value()});
    loopUntil([] { return false; }, 200);
    EXPECT_EQ(woken, 0);

    pg.cutConnections();
    EXPECT_TRUE(loopUntil([&] { return woken > 0; }, 2000));
    pg.allowConnections();
    stock->refresh();  // connects again
    woken = 0;
    pg.exec(save);
    EXPECT_TRUE(loopUntil([&] { return woken > 0; }, 2000));
}

// A window's two tables are one server session, so a server's connections serve as many clerks; each table still
// hears only its own table's commits, a second view of a table is a session of its own (another clerk's, to the
// server), and a batch on the shared session keeps the other table from writing into it.
TEST_F(PgDriver, AWindowsTwoTablesHoldOneServerSessionAndEachHearsOnlyItsOwn)
{
    db->createStock(true);
    velmo::test::PgDatabase &pg = *db->pg();
    auto products = openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"));
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    ASSERT_GT(products->count(), 0);
    ASSERT_GT(stock->count(), 0);
    EXPECT_EQ(ourSessions(pg), 1);

    struct Commit {
        const char *sql;
        bool productsHear, stockHears;
    };
    for (const Commit c : {Commit{"UPDATE naim SET \"Naim\" = \"Naim\" WHERE velmo_id = (SELECT min(velmo_id) FROM naim)", true, false},
                           Commit{"DELETE FROM nalich WHERE velmo_id = (SELECT min(velmo_id) FROM nalich)", false, true}}) {
        SCOPED_TRACE(c.sql);
        products->refresh();
        stock->refresh();
        pg.exec(QLatin1String(c.sql));
        Table &hears = c.productsHear ? *products : *stock;
        Table &not_ = c.productsHear ? *stock : *products;
        EXPECT_TRUE(noticedWithin(hears, 2000));
        EXPECT_FALSE(not_.changedElsewhere());
    }

    // Another view of the stock in the same process is another session; one it is made from hears the other's save.
    auto second = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    EXPECT_EQ(ourSessions(pg), 2);
    stock->refresh();
    second->remove(second->rowIdAt(0), second->rowAt(0));
    EXPECT_TRUE(noticedWithin(*stock, 2000));

    // A batch holds the shared session's transaction: the other table refuses to write into it, and writes again
    // once it is over.
    stock->beginBatch();
    const auto e = engineErrorOf([&] { products->insert(Row(products->columns().size())); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::Locked);
    EXPECT_EQ(e->message(), QStringLiteral("Table 'velmo_test/naim' cannot be written while another table of the same "
                                           "connection holds a batch"));
    stock->rollbackBatch();
    EXPECT_GE(products->insert(Row{QStringLiteral("Шкаф"), Value()}), 0);

    // Closing one table leaves the other's session working; closing both ends it.
    products.reset();
    EXPECT_GT(stock->count(), 0);
    EXPECT_EQ(ourSessions(pg), 2);
    stock.reset();
    second.reset();
    QElapsedTimer clock;
    clock.start();
    while (ourSessions(pg) > 0 && clock.elapsed() < 3000)
        QThread::msleep(20);
    EXPECT_EQ(ourSessions(pg), 0);
}

// Another clerk's saves reach every open window: each must follow them without counting the stock again, whatever
// its size. The count moves by what the commit's notice says (exact stays exact, two equal statements of one
// transaction are two notices, a count read after the commit does not take it twice), the row shown is found again
// where it stood, and nothing the table sends then, idle work included, reads the whole table or samples it. A
// truncate says nothing of its rows: that one is counted.
TEST_F(PgDriver, AnotherClerksSaveMovesTheCountWithoutCountingTheStock)
{
    db->createStock(true);
    velmo::test::PgDatabase &pg = *db->pg();
    velmo::test::PgProxy proxy(pg);
    proxy.servicePointingHere(pg);
    const QString line = QStringLiteral("INSERT INTO nalich (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('Стол', 'Ю', 1, 2)");
    struct Save {
        const char *what;
        QString sql;
        bool countedBeforeItsNotice = false;
        bool counts = false;  // may count the table again
    };
    const std::vector<Save> saves{
        {"an insert of three lines", QStringLiteral("INSERT INTO nalich (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                    "SELECT 'Стол', 'М-' || g, 1, 2 FROM generate_series(1, 3) g")},
        {"a delete of two", QStringLiteral("DELETE FROM nalich WHERE velmo_id IN (SELECT velmo_id FROM nalich ORDER BY "
                                           "velmo_id LIMIT 2)")},
        {"two equal inserts in one transaction", QStringLiteral("BEGIN; %1; %1; COMMIT").arg(line)},
        {"a change of every line", QStringLiteral("UPDATE nalich SET \"Kolvo\" = \"Kolvo\" + 1")},
        {"an insert counted before its notice came", line, true},
        {"a truncate", QStringLiteral("TRUNCATE nalich"), false, true},
    };
    const QRegularExpression whole(QStringLiteral(R"(count\(\*\) FROM "nalich"(\)|,|$))"));
    const QRegularExpression fromStart(QStringLiteral(R"(count\(\*\) FROM "nalich" WHERE)"));
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "a stock too big to count at once" : "a small stock");
        pg.exec(QStringLiteral("TRUNCATE nalich"));
        pg.exec(QStringLiteral("INSERT INTO nalich (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") SELECT 'Стул', 'С-' || g, g, "
                               "g FROM generate_series(1, 300) g"));
        auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        auto &table = dynamic_cast<postgresql::PgTable &>(*stock);
        const qint64 limit = big ? 10 : 100000;
        table.setSmallTableLimit(limit);
        stock->setOrder(QStringLiteral("Naim"));
        for (int i = 0; i < 20 && (stock->count() == 0 || stock->hasIdleWork()); ++i)
            stock->doIdleWork(8);
        ASSERT_TRUE(stock->countIsExact());
        QStringList sent;
        for (const Save &s : saves) {
            SCOPED_TRACE(s.what);
            if (big && s.countedBeforeItsNotice)
                continue;  // read again, a big stock's count is an estimate: the small one shows the rule
            const RowId shown = stock->rowIdAt(stock->count() / 2);
            proxy.takeStatements();
            pg.exec(s.sql);
            if (s.countedBeforeItsNotice) {
                table.setSmallTableLimit(limit);  // forgets the count: read again, after the commit
                stock->count();
            }
            ASSERT_TRUE(noticedWithin(*stock, 2000));
            stock->refresh();
            // What a window does next: find its row again and show the rows around it.
            const qint64 at = stock->positionOf(shown);
            if (at >= 0) {
                EXPECT_EQ(stock->rowIdAt(at), shown);
            }
            const int server = pg.query(QStringLiteral("SELECT count(*) FROM nalich")).toInt();
            EXPECT_EQ(stock->count(), server);
            EXPECT_TRUE(stock->countIsExact());
            if (!s.counts && !s.countedBeforeItsNotice)
                sent << proxy.takeStatements();
        }
        // Idle work waits for the stock to be quiet a moment, then has nothing of the stock's size to do.
        stock->refresh();
        pg.exec(line);
        ASSERT_TRUE(noticedWithin(*stock, 2000));
        stock->refresh();
        stock->rowAt(0);
        QThread::msleep(1600);
        for (int i = 0; i < 20 && stock->hasIdleWork(); ++i)
            stock->doIdleWork(8);
        EXPECT_EQ(stock->count(), pg.query(QStringLiteral("SELECT count(*) FROM nalich")).toInt());
        sent << proxy.takeStatements();
        for (const QString &sql : sent) {
            EXPECT_FALSE(whole.match(sql).hasMatch()) << qPrintable(sql);
            if (big) {
                EXPECT_FALSE(fromStart.match(sql).hasMatch() && !sql.contains(QLatin1String("LIMIT"))) << qPrintable(sql);
                // The row shown far in is placed where it stood, not sampled for.
                EXPECT_FALSE(sql.contains(QLatin1String("TABLESAMPLE"))) << qPrintable(sql);
            }
        }
    }
}

// Every open window re-reads its screen after each save another clerk makes, so what that costs one session is
// paid once per window: the round trip that brings every notice in, its row found again and the screenful read; no
// count, nor a snapshot; each of them prepared once per session and then only run.
TEST_F(PgDriver, AnotherClerksSaveCostsAWindowItsRowAndItsScreenfulAlone)
{
    db->createStock(true);
    velmo::test::PgDatabase &pg = *db->pg();
    velmo::test::PgProxy proxy(pg);
    proxy.servicePointingHere(pg);
    pg.exec(QStringLiteral("TRUNCATE nalich"));
    pg.exec(QStringLiteral("INSERT INTO nalich (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") SELECT 'Стул ' || lpad(g::text, 3, "
                           "'0'), 'С-' || g, g, g FROM generate_series(1, 300) g"));
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    dynamic_cast<postgresql::PgTable &>(*stock).setSmallTableLimit(10);
    stock->setOrder(QStringLiteral("Naim"));
    for (int i = 0; i < 20 && (stock->count() == 0 || stock->hasIdleWork()); ++i)
        stock->doIdleWork(8);
    for (qint64 p = 0; p < 20; ++p)
        stock->rowAt(p);
    for (int save = 1; save <= 3; ++save) {
        SCOPED_TRACE(save == 1 ? "the first save: the session prepares its reads" : "a later save: only run");
        const RowId top = stock->rowIdAt(0);
        const qint64 kolvo = stock->rowAt(0)[2].toLongLong();
        proxy.takeStatements();
        pg.exec(QStringLiteral("UPDATE nalich SET \"Kolvo\" = \"Kolvo\" + 1 WHERE velmo_id = %1").arg(top));
        ASSERT_TRUE(noticedWithin(*stock, 2000));
        stock->refresh();
        ASSERT_EQ(stock->positionOf(top), 0);
        EXPECT_EQ(stock->rowAt(0)[2].toLongLong(), kolvo + 1);  // the save shows
        for (qint64 p = 1; p < 20; ++p)
            stock->rowAt(p);
        EXPECT_EQ(stock->count(), 300);
        EXPECT_FALSE(stock->changedElsewhere());
        const QStringList sent = proxy.takeStatements();
        EXPECT_LE(sent.size(), 4) << qPrintable(sent.join(QLatin1Char('\n')));
        for (const QString &sql : sent) {
            EXPECT_FALSE(sql.contains(QLatin1String("pg_current_snapshot"))) << qPrintable(sql);
            EXPECT_FALSE(sql.contains(QLatin1String("count(*) FROM \"nalich\" WHERE"))) << qPrintable(sql);
        }
    }
    // A refresh learns of every commit made before it, notice or not.
    pg.exec(QStringLiteral("DELETE FROM nalich WHERE velmo_id = %1").arg(stock->rowIdAt(0)));
    stock->refresh();
    EXPECT_EQ(stock->count(), 299);
}

// A read prepared in a session keeps working when another clerk changes a column's type under it: the server
// refuses the old plan, and the read is sent anew.
TEST_F(PgDriver, APreparedReadOutlivesAColumnChangedUnderIt)
{
    db->createStock(true);
    velmo::test::PgDatabase &pg = *db->pg();
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    stock->setOrder(QStringLiteral("Naim"));
    const qint64 kolvo = stock->rowAt(0)[2].toLongLong();
    stock->refresh();
    stock->rowAt(0);
    pg.exec(QStringLiteral("ALTER TABLE nalich ALTER COLUMN \"Kolvo\" TYPE integer"));
    for (int i = 0; i < 2; ++i) {
        stock->refresh();
        EXPECT_EQ(stock->rowAt(0)[2].toLongLong(), kolvo);
    }
}

// Each window asks its lookups again for every row it shows after a re-read: a key asked before is answered
// without the server until the table hears of a change, another clerk's (its notice) or its own.
TEST_F(PgDriver, ALookupAskedAgainGoesToTheServerOnlyAfterAChange)
{
    db->createStock(true);
    velmo::test::PgDatabase &pg = *db->pg();
    velmo::test::PgProxy proxy(pg);
    proxy.servicePointingHere(pg);
    auto products = openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"));
    const QString name = pg.query(QStringLiteral("SELECT \"Naim\" FROM naim ORDER BY velmo_id LIMIT 1")).toString();
    const QString missing = QStringLiteral("Нет такого");
    const auto sklad = [&](const QString &key) {
        const auto row = products->lookup(0, key);
        return row ? (*row)[1].toLongLong() : -1;
    };
    const auto asked = [&] {
        int n = 0;
        for (const QString &sql : proxy.takeStatements())
            n += sql.contains(QLatin1String("FROM \"naim\"")) ? 1 : 0;
        return n;
    };
    const qint64 first = sklad(name);
    ASSERT_GE(first, 0);
    EXPECT_EQ(sklad(missing), -1);
    asked();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sklad(name), first);
        EXPECT_EQ(sklad(missing), -1);
    }
    EXPECT_EQ(asked(), 0);

    // Another clerk's change and insert: seen once their notice is here.
    pg.exec(QStringLiteral("UPDATE naim SET \"NSklad\" = %1 WHERE \"Naim\" = '%2'").arg(first + 7).arg(name));
    pg.exec(QStringLiteral("INSERT INTO naim (\"Naim\", \"NSklad\") VALUES ('%1', 3)").arg(missing));
    QElapsedTimer clock;
    clock.start();
    while ((sklad(name) != first + 7 || sklad(missing) != 3) && clock.elapsed() < 2000)
        QThread::msleep(10);
    EXPECT_EQ(sklad(name), first + 7);
    EXPECT_EQ(sklad(missing), 3);

    // Our own change, at once.
    const RowId id = pg.query(QStringLiteral("SELECT velmo_id FROM naim WHERE \"Naim\" = '%1'").arg(missing)).toLongLong();
    products->update(id, Row{missing, qint64(3)}, Row{missing, qint64(4)});
    EXPECT_EQ(sklad(missing), 4);
}

TEST_F(PgDriver, ThePasswordStaysInThePasswordFile)
{
    db->createStock(true);
    const QString password = db->pg()->cluster().password();
    ASSERT_FALSE(password.isEmpty());
    QFile aliases(db->alias().aliasFile());
    ASSERT_TRUE(aliases.open(QIODevice::ReadOnly));
    EXPECT_FALSE(aliases.readAll().contains(password.toUtf8()));

    // A wrong password in the file: the refusal says so without showing either password.
    QTemporaryDir other;
    const QString wrong = other.filePath(QStringLiteral("pgpass"));
    QFile f(wrong);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("*:*:*:velmo:" + password.toUtf8() + "-not\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    velmo::test::EnvVar pass("PGPASSFILE", wrong);
    const auto e = engineErrorOf([] { openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db")); });
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->message().contains(password)) << qPrintable(e->message());
    EXPECT_TRUE(e->message().contains(QStringLiteral("password authentication failed"))) << qPrintable(e->message());
}
