// `create`, `demo` and `check`: the tool makes tables the program opens, never replaces a user's table, and
// reports a table the program would refuse in the program's own words.
#include "AdminRun.h"
#include "tests/support/TempAlias.h"
#include "tests/support/TestSeed.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <random>
#include <signal.h>
#include <unistd.h>

using velmo::test::TempAlias;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int rows(const TempAlias &db, const char *file, const char *table)
{
    return db.querySql(QString::fromLatin1(file), QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)))
        .toInt();
}

const QString kCreate = QStringLiteral("create");
const QString kCheck = QStringLiteral("check");

} // namespace

TEST_F(AdminTest, CreatedAndDemoTablesPassTheProgramsCheck)
{
    TempAlias db;
    AdminResult r = admin({kCreate, QStringLiteral("VELMO")}, db.aliasFile());
    ASSERT_EQ(r.exitCode, 0) << r;
    r = admin({kCheck, QStringLiteral("VELMO")}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, QStringLiteral("OK\nNAIM.db: journal kept\nNALICH.DB: journal kept\n")) << r;

    r = admin({QStringLiteral("demo"), QStringLiteral("velmo")}, db.aliasFile());  // names ignore case, as the program's do
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_GT(rows(db, "NAIM.db", "NAIM"), 0);
    EXPECT_GT(rows(db, "NALICH.DB", "NALICH"), 0);
    r = admin({kCheck, QStringLiteral("VELMO")}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, QStringLiteral("OK\nNAIM.db: journal kept\nNALICH.DB: journal kept\n")) << r;
}

// reorder converts a stock made before the Russian order: the stock list's order changes, nothing else does, a
// second run says it is done already, and the program's check still passes.
TEST_F(AdminTest, ReorderSortsAStockMadeBeforeInRussianOrder)
{
    TempAlias db;
    db.execSql(QStringLiteral("NAIM.db"), QStringLiteral("CREATE TABLE NAIM (Naim VARCHAR(20) NOT NULL, NSklad INTEGER)"));
    db.execSql(QStringLiteral("NALICH.DB"),
               QStringLiteral("CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL, "
                              "Kolvo SMALLINT NOT NULL, Zena MONEY); CREATE INDEX Naim ON NALICH (Naim);"
                              "INSERT INTO NALICH VALUES ('Ёлка', 'a', 1, 1), ('Ель', 'b', 2, 2.5), ('арбуз', 'c', 3, 3)"));
    const QString byIndex = QStringLiteral("SELECT group_concat(Naim || '/' || Model || '/' || Kolvo || '/' || Zena, ' ') "
                                           "FROM (SELECT * FROM NALICH INDEXED BY Naim ORDER BY %1)");
    EXPECT_EQ(db.querySql(QStringLiteral("NALICH.DB"), byIndex.arg(QStringLiteral("Naim"))).toString(),
              QStringLiteral("Ёлка/a/1/1 Ель/b/2/2.5 арбуз/c/3/3"));
    AdminResult r = admin({QStringLiteral("reorder"), QStringLiteral("VELMO")}, db.aliasFile());
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("NALICH.DB in "))) << r;
    EXPECT_EQ(db.querySql(QStringLiteral("NALICH.DB"), byIndex.arg(QStringLiteral("velmo_ru1_Naim"))).toString(),
              QStringLiteral("арбуз/c/3/3 Ёлка/a/1/1 Ель/b/2/2.5"));
    r = admin({QStringLiteral("reorder"), QStringLiteral("VELMO")}, db.aliasFile());
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("in Russian alphabetical order already"))) << r;
    r = admin({kCheck, QStringLiteral("VELMO")}, db.aliasFile());
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("OK\n"))) << r;
}

// A table file already in the folder, under any case of its name (the engine opens "naim.db" as NAIM.db), stops
// create before it writes anything: the file keeps its bytes and the other table is not made either.
class CreateRefuses : public AdminTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(CreateRefuses, AnExistingTableFile)
{
    TempAlias db;
    const QString name = QString::fromLatin1(GetParam());
    db.execSql(name, QStringLiteral("CREATE TABLE kept (x); INSERT INTO kept VALUES (1);"));
    const QByteArray before = contents(db.path(name));

    const AdminResult r = admin({kCreate, QStringLiteral("VELMO")}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(name)) << r;
    EXPECT_EQ(contents(db.path(name)), before);
    QStringList files = QDir(db.folder()).entryList(QDir::Files);
    files.removeAll(QFileInfo(db.aliasFile()).fileName());
    EXPECT_EQ(files, QStringList{name});
}

INSTANTIATE_TEST_SUITE_P(AdminTest, CreateRefuses, ::testing::Values("NAIM.db", "NALICH.DB", "naim.db", "Nalich.db"));

TEST_F(AdminTest, CreateOverDemoTablesKeepsTheirRows)
{
    TempAlias db(TempAlias::Tables::Demo);
    const int before = rows(db, "NALICH.DB", "NALICH");
    ASSERT_GT(before, 0);

    const AdminResult r = admin({kCreate, QStringLiteral("VELMO")}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_EQ(rows(db, "NALICH.DB", "NALICH"), before);
}

// A table file removed while its WAL or journal stayed: SQLite would read that file's rows into the new table, so
// create refuses, names the file, and keeps it as it is (it may hold the only copy of somebody's last saves).
TEST_F(AdminTest, CreateRefusesWhereATableLeftItsJournalBehind)
{
    TempAlias db(TempAlias::Tables::Demo);
    const QString wal = db.path(QStringLiteral("NALICH.DB-wal"));
    {
        // A writer killed in the middle of its work, as a crash leaves it: the WAL holds its rows.
        QProcess writer;
        writer.start(QStringLiteral("sqlite3"), {db.path(QStringLiteral("NALICH.DB"))});
        ASSERT_TRUE(writer.waitForStarted(10000));
        writer.write("PRAGMA journal_mode=WAL;\nINSERT INTO NALICH(Naim, Model, Kolvo, Zena) "
                     "SELECT Naim, Model, Kolvo, Zena FROM NALICH;\n");
        QElapsedTimer waited;
        waited.start();
        while (QFileInfo(wal).size() == 0 && waited.elapsed() < 10000)
            writer.waitForReadyRead(50);
        writer.kill();
        writer.waitForFinished(10000);
    }
    ASSERT_GT(QFileInfo(wal).size(), 0);
    ASSERT_TRUE(QFile::remove(db.path(QStringLiteral("NALICH.DB"))));
    ASSERT_TRUE(QFile::remove(db.path(QStringLiteral("NAIM.db"))));
    const QByteArray walBytes = contents(wal);

    AdminResult r = admin({kCreate, QStringLiteral("VELMO")}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("NALICH.DB-"))) << r;
    EXPECT_EQ(contents(wal), walBytes);
    EXPECT_FALSE(QFileInfo::exists(db.path(QStringLiteral("NALICH.DB"))));
    EXPECT_FALSE(QFileInfo::exists(db.path(QStringLiteral("NAIM.db"))));

    // A journal or shared-memory file under another case of the table's name counts the same.
    for (const char *left : {"nalich.db-journal", "NAIM.DB-shm", "NAIM.db-wal"}) {
        SCOPED_TRACE(left);
        TempAlias other;
        QFile f(other.path(QString::fromLatin1(left)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(walBytes);
        f.close();
        r = admin({kCreate, QStringLiteral("VELMO")}, other.aliasFile());
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(left))) << r;
        EXPECT_EQ(contents(f.fileName()), walBytes);
        EXPECT_EQ(QDir(other.folder()).entryList(QDir::Files).size(), 2) << "the alias file and the left file only";
    }
}

TEST_F(AdminTest, TableCommandsNeedADefinedAlias)
{
    for (const QString &command : {kCreate, QStringLiteral("demo"), kCheck}) {
        const AdminResult r = admin({command, QStringLiteral("VELMO")});
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("Alias 'VELMO' is not defined"))) << r;
    }
}

// `check` opens the tables through the program's own definitions, so a table the program would refuse is
// reported with exactly the message the program's start-up shows. Opening and refusing write nothing: each file
// keeps its bytes (a file switched to WAL on the way would no longer open from a read-only folder).
struct Folder {
    const char *name;
    QString productTable;  // SQL run on NAIM.db; empty: no such file
    QString stockTable;    // SQL run on NALICH.DB; empty: no such file
    int exitCode;
    QString out;
    QString err;           // the whole of stderr, when the program's own field check words it
    QString errMentions;   // else a part of the engine's message
};

void PrintTo(const Folder &c, std::ostream *os)
{
    *os << c.name;
}

class CheckReports : public AdminTest, public ::testing::WithParamInterface<Folder> {};

TEST_P(CheckReports, WhatTheProgramWouldSay)
{
    const Folder &c = GetParam();
    TempAlias db;
    if (!c.productTable.isEmpty())
        db.execSql(QStringLiteral("NAIM.db"), c.productTable);
    if (!c.stockTable.isEmpty())
        db.execSql(QStringLiteral("NALICH.DB"), c.stockTable);
    const auto files = [&] {
        return std::pair(contents(db.path(QStringLiteral("NAIM.db"))), contents(db.path(QStringLiteral("NALICH.DB"))));
    };
    const auto before = files();

    const AdminResult r = admin({kCheck, QStringLiteral("VELMO")}, db.aliasFile());
    EXPECT_TRUE(files() == before) << "check changed a table file";
    EXPECT_EQ(r.exitCode, c.exitCode) << r;
    EXPECT_EQ(r.out, c.out) << r;
    if (c.errMentions.isEmpty())
        EXPECT_EQ(r.err, c.err) << r;
    else
        EXPECT_TRUE(r.err.contains(c.errMentions)) << r;
}

const QString kProducts = QStringLiteral("CREATE TABLE NAIM (Naim VARCHAR(20) NOT NULL, NSklad INTEGER);");
const QString kNaimIndex = QStringLiteral("CREATE INDEX Naim ON NALICH (Naim);");

QString stockTable(const char *columns)
{
    return QStringLiteral("CREATE TABLE NALICH (%1);").arg(QLatin1String(columns)) + kNaimIndex;
}

// The first case is the baseline: the same hand-written files, unbroken, open as the program opens them, so each
// broken case fails for the one thing it breaks.
INSTANTIATE_TEST_SUITE_P(
    AdminTest, CheckReports,
    ::testing::Values(
        Folder{"HandWrittenTables", kProducts,
               stockTable("Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL, Kolvo SMALLINT NOT NULL, Zena MONEY NOT NULL"),
               0,
               QStringLiteral("OK\nNAIM.db: no journal (velmo-admin journal VELMO --enable makes one)\n"
                              "NALICH.DB: no journal (velmo-admin journal VELMO --enable makes one)\n"),
               {}, {}},
        Folder{"StockWithoutModel", kProducts, stockTable("Naim VARCHAR(20), Kolvo SMALLINT, Zena MONEY"), 1, {},
               QStringLiteral("Table2: Field 'Модель' not found\n"), {}},
        Folder{"QuantityAsText", kProducts, stockTable("Naim VARCHAR(20), Model VARCHAR(50), Kolvo VARCHAR(5), Zena MONEY"),
               1, {}, QStringLiteral("Table2: Type mismatch for field 'Количество', expecting: SmallInt actual: String\n"),
               {}},
        Folder{"ProductsWithoutNSklad", QStringLiteral("CREATE TABLE NAIM (Naim VARCHAR(20));"),
               stockTable("Naim VARCHAR(20), Model VARCHAR(50), Kolvo SMALLINT, Zena MONEY"), 1, {},
               QStringLiteral("Table1: Field 'NSklad' not found\n"), {}},
        Folder{"StockWithoutNaimIndex", kProducts,
               QStringLiteral("CREATE TABLE NALICH (Naim VARCHAR(20), Model VARCHAR(50), Kolvo SMALLINT, Zena MONEY);"),
               1, {}, {}, QStringLiteral("Naim")},
        Folder{"NoStockTable", kProducts, {}, 1, {}, {}, QStringLiteral("NALICH")},
        Folder{"DamagedStockSchema", kProducts,
               stockTable("Naim VARCHAR(20), Model VARCHAR(50), Kolvo SMALLINT, Zena MONEY")
                   + QStringLiteral("PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE TABLE NALICH (Naim' "
                                    "WHERE name = 'NALICH';"),
               1, {}, {}, QStringLiteral("is not a table file or is damaged")}),
    [](const ::testing::TestParamInfo<Folder> &info) { return std::string(info.param.name); });

// `create` killed at any moment (before, between or after writing its files) leaves a folder that the next `create`
// completes, or one it rightly refuses because both tables are made; never a half table that blocks it.
TEST_F(AdminTest, CreateKilledAtAnyMomentLeavesWhatTheNextCreateCompletes)
{
    TempAlias db;
    const QDir folder(db.folder());
    const auto tableFiles = [&] {
        QStringList files = folder.entryList(QDir::Files);
        files.removeAll(QFileInfo(db.aliasFile()).fileName());
        return files;
    };
    const auto startCreate = [&](QProcess &process) {
        process.setProcessEnvironment(environment(db.aliasFile()));
        process.start(QStringLiteral(VELMO_ADMIN_PATH), {kCreate, QStringLiteral("VELMO")});
        return process.waitForStarted(10000);
    };
    // How long a whole create takes here, start-up included: the kills fall anywhere inside it.
    QElapsedTimer clock;
    clock.start();
    {
        QProcess whole;
        ASSERT_TRUE(startCreate(whole));
        ASSERT_TRUE(whole.waitForFinished(30000));
        ASSERT_EQ(whole.exitCode(), 0);
    }
    const qint64 wholeUs = std::max<qint64>(clock.nsecsElapsed() / 1000, 1000);
    VELMO_TEST_SEED_TRACE(seed);
    std::mt19937 random(seed);

    int completed = 0, refused = 0;
    for (int i = 0; i < 30; ++i) {
        for (const QString &f : tableFiles())
            ASSERT_TRUE(QFile::remove(folder.filePath(f)));
        QProcess killed;
        ASSERT_TRUE(startCreate(killed));
        ::usleep(useconds_t(std::uniform_int_distribution<qint64>(0, wholeUs)(random)));
        ::kill(pid_t(killed.processId()), SIGKILL);
        ASSERT_TRUE(killed.waitForFinished(30000));

        const AdminResult again = admin({kCreate, QStringLiteral("VELMO")}, db.aliasFile());
        if (again.exitCode == 0) {
            ++completed;
        } else {
            ++refused;
            EXPECT_TRUE(again.err.contains(QStringLiteral("exists already"))) << again;
        }
        EXPECT_EQ(tableFiles(), QStringList({QStringLiteral("NAIM.db"), QStringLiteral("NALICH.DB")})) << again;
        const AdminResult check = admin({kCheck, QStringLiteral("VELMO")}, db.aliasFile());
        ASSERT_EQ(check.exitCode, 0) << check << "after kill " << i;
    }
    RecordProperty("completed", completed);
    RecordProperty("refused", refused);
}
