// What opening does to a table file: nothing until the first write. A file only read, or refused after opening, keeps
// its bytes (its WAL's too), while one written to is checkpointed at close; a never-written file opens from a
// read-only folder; a read-only table leaves nothing behind that keeps it read-only once its mode is put right.
#include "engine/Driver.h"
#include "support/TempAlias.h"
#include "tests/engine/EngineTestUtil.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <map>

using namespace velmo::engine;
using velmo::test::TempAlias;
using velmo::test::WithoutFileOverride;
using velmo::test::engineErrorOf;

namespace {

// The bytes of every file of the folder but the alias file and the WAL index (-shm), which SQLite rebuilds at will
// and which holds no row.
std::map<QString, QByteArray> tableFiles(const TempAlias &alias)
{
    std::map<QString, QByteArray> files;
    for (const QString &name : QDir(alias.folder()).entryList(QDir::Files | QDir::Hidden)) {
        if (name == QLatin1String("aliases.ini") || name.endsWith(QLatin1String("-shm")))
            continue;
        QFile f(alias.path(name));
        if (f.open(QIODevice::ReadOnly))
            files[name] = f.readAll();
    }
    return files;
}

// A stock table in WAL mode whose last writer went away without checkpointing: its rows are in the -wal file only.
void makeWalWithFrames(const QString &path)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE NALICH (Naim VARCHAR(20), Model VARCHAR(50), "
                               "Kolvo SMALLINT, Zena MONEY); INSERT INTO NALICH VALUES ('Стол', 'Ольха', 5, 4200.5)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString folder) : m_folder(std::move(folder))
    {
        ::chmod(QFile::encodeName(m_folder).constData(), 0555);
    }
    ~ReadOnlyFolder() { ::chmod(QFile::encodeName(m_folder).constData(), 0755); }

private:
    QString m_folder;
};

} // namespace

TEST(OpeningWritesNothing, AFileOnlyReadOrRefusedKeepsItsBytes)
{
    struct Case {
        const char *what;
        std::function<void(TempAlias &)> make;
    };
    const Case cases[] = {
        {"a file in rollback journal mode, as other programs make them",
         [](TempAlias &a) {
             a.execSql(QStringLiteral("NALICH.DB"), QStringLiteral("CREATE TABLE NALICH (Naim VARCHAR(20), Model VARCHAR(50), "
                                                                   "Kolvo TEXT, Zena MONEY); INSERT INTO NALICH VALUES "
                                                                   "('Стол', 'Ольха', '5', 4200.5)"));
         }},
        {"a WAL file whose rows are still in its -wal", [](TempAlias &a) { makeWalWithFrames(a.path("NALICH.DB")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempAlias alias;
        c.make(alias);
        const auto before = tableFiles(alias);
        ASSERT_GE(before.size(), 1u);
        {
            auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
            EXPECT_EQ(table->count(), 1);
            EXPECT_EQ(table->rowAt(0)[1].toString(), QStringLiteral("Ольха"));
            // The index the stock window orders by is missing: the table is refused, and closed.
            EXPECT_TRUE(engineErrorOf([&] { table->setOrder(QStringLiteral("Naim")); }));
        }
        EXPECT_EQ(tableFiles(alias), before);
    }
}

// The other side of that rule: a table we wrote to is checkpointed when we close it, the frames another writer left
// in its WAL with ours, so the table file alone holds every row (a copy of it, a backup, a program that reads only
// the file). Whether the write is a single change or a tool's batch.
TEST(OpeningWritesNothing, AWrittenFileIsCheckpointedAtCloseWithTheFramesOthersLeft)
{
    const Row line{QStringLiteral("Стул"), QStringLiteral("Бук"), qint64(2), 990.0};
    const struct {
        const char *what;
        std::function<void(Table &)> write;
    } cases[] = {
        {"one insert", [&](Table &t) { t.insert(line); }},
        {"a batch",
         [&](Table &t) {
             t.beginBatch();
             t.insert(line);
             t.commitBatch();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempAlias alias;
        const QString path = alias.path(QStringLiteral("NALICH.DB"));
        makeWalWithFrames(path);
        ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0) << "the other writer's row is in the WAL only";
        {
            auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
            c.write(*table);
            EXPECT_EQ(table->count(), 2);
        }
        EXPECT_EQ(QFileInfo(path + QStringLiteral("-wal")).size(), 0) << "the WAL was left with frames at close";
        TempAlias copy;
        ASSERT_TRUE(QFile::copy(path, copy.path(QStringLiteral("NALICH.DB"))));
        EXPECT_EQ(copy.querySql(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT group_concat(Model) FROM NALICH")),
                  QStringLiteral("Ольха,Бук"))
            << "the table file without its WAL";
    }
}

TEST(OpeningWritesNothing, ANeverWrittenFileOpensFromAReadOnlyFolder)
{
    TempAlias alias;
    alias.execSql(QStringLiteral("NAIM.db"), QStringLiteral("CREATE TABLE NAIM (Naim VARCHAR(20), NSklad INTEGER);"
                                                            "INSERT INTO NAIM VALUES ('Стол', 1)"));
    const auto before = tableFiles(alias);
    {
        ReadOnlyFolder readOnly(alias.folder());
        WithoutFileOverride asClerk;
        auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"));
        EXPECT_EQ(table->count(), 1);
        EXPECT_EQ(table->rowAt(0)[0].toString(), QStringLiteral("Стол"));
        // Writing needs a journal beside the file, which the folder refuses: a clear error, and nothing written.
        const auto e = engineErrorOf([&] { table->insert(Row{QStringLiteral("Стул"), qint64(2)}); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), ErrorKind::ReadOnly) << e->message();
        EXPECT_EQ(e->message(), QStringLiteral("'%1' is read-only").arg(alias.path("NAIM.db")));
    }
    EXPECT_EQ(tableFiles(alias), before);
    // Once the folder may be written again, so may the table.
    auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"));
    EXPECT_NO_THROW(table->insert(Row{QStringLiteral("Стул"), qint64(2)}));
    EXPECT_EQ(alias.querySql("NAIM.db", "SELECT count(*) FROM NAIM").toInt(), 2);
}

TEST(OpeningWritesNothing, AReadOnlyTableLeavesNothingThatKeepsItReadOnly)
{
    TempAlias alias(TempAlias::Tables::Demo);
    const QString path = alias.path(QStringLiteral("NALICH.DB"));
    const QByteArray file = QFile::encodeName(path);
    const Row line{QStringLiteral("Стол"), QStringLiteral("Новый"), qint64(1), 10.0};
    const auto readAsClerk = [] {
        WithoutFileOverride asClerk;
        auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        EXPECT_GT(table->count(), 0);
    };

    // The clerk reads the table while it is read-only (SQLite makes its -shm with the table's mode), then the
    // administrator puts the table's mode right.
    ASSERT_EQ(::chmod(file.constData(), 0444), 0);
    readAsClerk();
    ASSERT_EQ(::chmod(file.constData(), 0644), 0);
    {
        WithoutFileOverride asClerk;
        auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        EXPECT_NO_THROW(table->insert(line));
    }

    // A read-only -shm of another user cannot be put right by this one: the error names it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the -shm file to another user needs root";
    ASSERT_EQ(::chmod(file.constData(), 0444), 0);
    readAsClerk();
    const QByteArray shm = file + "-shm";
    ASSERT_EQ(::access(shm.constData(), F_OK), 0) << "reading a read-only WAL table leaves its -shm";
    ASSERT_EQ(::chown(shm.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.constData(), 0644), 0);
    {
        WithoutFileOverride asClerk;
        auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        const auto e = engineErrorOf([&] { table->insert(line); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), ErrorKind::ReadOnly);
        EXPECT_EQ(e->message(), QStringLiteral("'%1' is read-only: its file '%1-shm' may not be written").arg(path));
    }
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT count(*) FROM NALICH WHERE Model = 'Новый'").toInt(), 1);
}

TEST(OpeningWritesNothing, OpeningKeepsTheLocksOfThisProcesssOtherConnections)
{
    // A file in rollback journal mode, read by another connection of this process: its lock keeps other
    // processes' writes out until it is done. Opening the same file as a table must not drop that lock, as closing
    // a descriptor of the file would (POSIX locks belong to the process, not to the descriptor).
    TempAlias alias;
    alias.execSql(QStringLiteral("NAIM.db"), QStringLiteral("CREATE TABLE NAIM (Naim VARCHAR(20), NSklad INTEGER);"
                                                            "INSERT INTO NAIM VALUES ('Стол', 1)"));
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(alias.path("NAIM.db")).constData(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM NAIM", nullptr, nullptr, nullptr), SQLITE_OK);

    auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"));
    EXPECT_EQ(table->count(), 1);

    QProcess writer;
    writer.start(QStringLiteral("sqlite3"), {alias.path("NAIM.db"), QStringLiteral("INSERT INTO NAIM VALUES ('Стул', 2)")});
    ASSERT_TRUE(writer.waitForFinished(10000)) << writer.errorString().toStdString();
    EXPECT_NE(writer.exitCode(), 0) << "another process wrote while this one was reading";
    EXPECT_TRUE(writer.readAllStandardError().contains("locked"));
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(alias.querySql("NAIM.db", "SELECT count(*) FROM NAIM").toInt(), 1);
}
