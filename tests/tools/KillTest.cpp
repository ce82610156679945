// `velmo-admin import` and `copy` killed with SIGKILL, at every boundary of their commit and at random moments, on
// SQLite and PostgreSQL targets: whatever the moment, the next command sees the old stock or the new one, whole,
// in both tables at once, and SQLite's files pass their integrity check.
//
// The boundaries come from a small preloaded library (kill_at_call.cpp) that kills the tool at its N-th write,
// fsync, unlink, rename or socket call; a run with no kill first says how many calls a whole run makes. Under the
// sanitizers the preload cannot go first (the sanitizer's runtime must), so that part is skipped there and the tool
// is killed at random moments only. The seed of the random moments is printed; $VELMO_TEST_SEED repeats a run.
#include "tests/tools/AdminRun.h"

#include "engine/Driver.h"
#include "stock/StockTables.h"
#include "support/DriverDb.h"
#include "support/TestSeed.h"
#include "tests/support/ParadoxFixture.h"

#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <map>
#include <random>
#include <set>

using velmo::test::DriverDb;
using velmo::test::DriverKind;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

enum class Command { Import, Copy };

struct Scenario {
    const char *name;
    Command command;
    DriverKind source;  // the other alias of a copy
    DriverKind target;
};

void PrintTo(const Scenario &s, std::ostream *os)
{
    *os << s.name;
}

const Scenario kScenarios[] = {
    {"ImportIntoSqlite", Command::Import, DriverKind::Sqlite, DriverKind::Sqlite},
    {"ImportIntoPostgresql", Command::Import, DriverKind::Sqlite, DriverKind::Postgresql},
    {"CopySqliteToSqlite", Command::Copy, DriverKind::Sqlite, DriverKind::Sqlite},
    {"CopySqliteToPostgresql", Command::Copy, DriverKind::Sqlite, DriverKind::Postgresql},
    {"CopyPostgresqlToSqlite", Command::Copy, DriverKind::Postgresql, DriverKind::Sqlite},
};

constexpr int kTailCalls = 36;      // the last calls of a run, where the commit is: every one is a kill
constexpr int kTailCallsPg = 20;    // a client's commit on the server is a few socket calls
constexpr int kEarlierKills = 6;    // kills spread over the calls before them
constexpr int kRandomMoments = 4;   // kills after a random wait (kSanitized: more, as the only ones)
constexpr int kCheckEvery = 4;      // `velmo-admin check` after every few kills (the engine's view after each)

class KillTest : public AdminTest, public ::testing::WithParamInterface<Scenario> {
protected:
    void SetUp() override
    {
        const Scenario &s = GetParam();
        for (DriverKind kind : {s.source, s.target}) {
            const QString missing = velmo::test::driverMissing(kind);
            if (!missing.isEmpty())
                GTEST_SKIP() << qPrintable(missing);
        }
        if (s.command == Command::Import) {
            target = std::make_unique<DriverDb>(s.target, QStringLiteral("TARGET"));
            target->createStock(true);  // the old stock: the demo rows, replaced by the import
            writeLegacy();
            command = {QStringLiteral("import"), QStringLiteral("TARGET"), legacy, QStringLiteral("--replace")};
        } else {
            source = std::make_unique<DriverDb>(s.source, QStringLiteral("SOURCE"));
            source->createStock(true);
            target = std::make_unique<DriverDb>(s.target, QStringLiteral("TARGET"));
            target->createStock(false);  // the old stock: empty tables
            define(*source);
            command = {QStringLiteral("copy"), QStringLiteral("SOURCE"), QStringLiteral("TARGET")};
        }
        define(*target);
        if (s.target == DriverKind::Sqlite)
            snapshot = folderFiles(target->alias().folder());
        oldStock = contents();
        ASSERT_FALSE(HasFailure());
    }

    void define(DriverDb &db)
    {
        const bool pg = db.kind() == DriverKind::Postgresql;
        const AdminResult r = admin({QStringLiteral("alias"), QStringLiteral("set"), db.aliasName(),
                                     QStringLiteral("--driver"), pg ? QStringLiteral("postgresql") : QStringLiteral("sqlite"),
                                     pg ? QStringLiteral("--service") : QStringLiteral("--path"),
                                     pg ? db.pg()->service() : db.alias().folder()});
        ASSERT_EQ(r.exitCode, 0) << r;
    }

    void writeLegacy()
    {
        legacy = makeFolder(QStringLiteral("legacy"));
        std::vector<velmo::test::PxRow> products, lines;
        for (int i = 0; i < 8; ++i)
            products.push_back({QStringLiteral("Товар %1").arg(i), i + 1});
        // On SQLite, enough lines that the stock lines' file grows by pages at the commit: a kill between its first
        // page (which counts the pages) and its last leaves a file shorter than its header says until the journal is
        // rolled back. On the server, each line is a round trip; a few are enough.
        const int count = GetParam().target == DriverKind::Sqlite ? 400 : 40;
        for (int i = 0; i < count; ++i)
            lines.push_back({QStringLiteral("Товар %1").arg(i % 8), QStringLiteral("Модель %1").arg(i), i, i * 2.5});
        velmo::test::writeParadoxTable(QDir(legacy).filePath(QStringLiteral("NAIM.DB")),
                                       velmo::test::legacyProductFields(), products);
        velmo::test::writeParadoxTable(QDir(legacy).filePath(QStringLiteral("NALICH.DB")),
                                       velmo::test::legacyStockFields(), lines);
    }

    static std::map<QString, QByteArray> folderFiles(const QString &folder)
    {
        std::map<QString, QByteArray> files;
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            QFile f(QDir(folder).filePath(name));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            files[name] = f.readAll();
        }
        return files;
    }

    // The target as it was before the command: its files back (journals and all gone), or its tables emptied.
    void restoreTarget()
    {
        if (GetParam().target == DriverKind::Sqlite) {
            const QDir dir(target->alias().folder());
            for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
                QFile::remove(dir.filePath(name));
            for (const auto &[name, bytes] : snapshot) {
                QFile f(dir.filePath(name));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(bytes);
            }
        } else {
            target->pg()->exec(QStringLiteral("DELETE FROM naim; DELETE FROM nalich"));
            if (GetParam().command == Command::Import)
                addDemoRows(velmo::engine::AliasFile::load(aliasFile()).resolve(QStringLiteral("TARGET")));
        }
    }

    // A server session of a killed tool ends as soon as the server notices, rolling back or committing what it
    // was given; look only once it has.
    void waitForServerSessions() const
    {
        for (const DriverDb *db : {source.get(), target.get()}) {
            if (!db || db->kind() != DriverKind::Postgresql)
                continue;
            QElapsedTimer waited;
            waited.start();
            while (db->pg()->query(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                                  "current_database() AND application_name = 'velmo' AND pid <> "
                                                  "pg_backend_pid()")).toInt() > 0) {
                ASSERT_LT(waited.elapsed(), 10000) << "a killed tool's session never ended";
                QThread::msleep(5);
            }
        }
    }

    // Both tables of the target as the engine opens them, rows sorted: the stock the next command sees.
    QString contents() const
    {
        qputenv("VELMO_ALIASES", QFile::encodeName(aliasFile()));
        QStringList tables;
        for (const char *name : {"NAIM.db", "NALICH.DB"}) {
            const auto table = velmo::engine::openTable(QStringLiteral("TARGET"), QLatin1String(name));
            QStringList rows;
            const qint64 n = table->count();
            for (qint64 pos = 0; pos < n; ++pos) {
                QStringList values;
                for (const auto &v : table->rowAt(pos))
                    values << v.toString();
                rows << values.join(QLatin1Char('|'));
            }
            rows.sort();
            tables << QLatin1String(name) + QLatin1Char(':') + rows.join(QLatin1Char(';'));
        }
        return tables.join(QLatin1Char('\n'));
    }

    // Each table's journal, replayed (every row's newest entry, unless it is the row's delete), tells its rows
    // exactly: no row was written without its entry, nor an entry kept without its row.
    void checkJournals() const
    {
        qputenv("VELMO_ALIASES", QFile::encodeName(aliasFile()));
        for (const char *name : {"NAIM.db", "NALICH.DB"}) {
            const auto table = velmo::engine::openTable(QStringLiteral("TARGET"), QLatin1String(name));
            ASSERT_TRUE(table->hasJournal()) << name;
            const auto text = [](const velmo::engine::Row &row) {
                QStringList values;
                for (const auto &v : row)
                    values << v.toString();
                return values.join(QLatin1Char('|'));
            };
            std::map<velmo::engine::RowId, QString> rows, told;
            for (qint64 pos = 0, n = table->count(); pos < n; ++pos)
                rows[table->rowIdAt(pos)] = text(table->rowAt(pos));
            std::set<velmo::engine::RowId> seen;
            const auto journal = table->readJournal({});
            while (const auto e = journal->next()) {
                if (!seen.insert(e->row).second || e->kind == velmo::engine::ChangeKind::Delete)
                    continue;
                velmo::engine::Row after;
                for (const auto &c : table->columns())
                    after.push_back(e->after.at(size_t(e->fields.indexOf(c.name))));
                told[e->row] = text(after);
            }
            EXPECT_TRUE(rows == told) << name << ": the journal does not tell the table's rows";
        }
    }

    void checkIntegrity() const
    {
        if (GetParam().target != DriverKind::Sqlite)
            return;
        for (const char *name : {"NAIM.db", "NALICH.DB"}) {
            const QByteArray path = QFile::encodeName(QDir(target->alias().folder()).filePath(QLatin1String(name)));
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            sqlite3_stmt *st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok") << path.constData();
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
    }

    // The next command's view after a kill: old or new, whole, and `check` agrees. Returns which it was.
    bool checkAfterKill(const QString &what)
    {
        ++m_checks;
        waitForServerSessions();
        const QString now = contents();
        const bool isNew = now == newStock;
        EXPECT_TRUE(isNew || now == oldStock) << qPrintable(what) << ": neither the old stock nor the new one:\n"
                                               << qPrintable(now);
        checkIntegrity();
        if (m_checks % kCheckEvery != 1)
            return isNew;
        checkJournals();
        const AdminResult r = admin({QStringLiteral("check"), QStringLiteral("TARGET")});
        EXPECT_EQ(r.out, QStringLiteral("OK\nNAIM.db: journal kept\nNALICH.DB: journal kept\n")) << qPrintable(what) << '\n' << r;
        return isNew;
    }

    QProcessEnvironment toolEnvironment(long killAt, const QString &countFile) const
    {
        QProcessEnvironment env = environment();
        if (killAt >= 0) {
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VELMO_KILL_LIB));
            env.insert(QStringLiteral("VELMO_KILL_AT_CALL"), QString::number(killAt));
        }
        if (!countFile.isEmpty())
            env.insert(QStringLiteral("VELMO_CALL_COUNT_FILE"), countFile);
        return env;
    }

    // Runs the command; true when it was killed, false when it finished (which must be a success).
    bool run(const QProcessEnvironment &env, std::optional<int> killAfterUs = std::nullopt)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VELMO_ADMIN_PATH), command);
        EXPECT_TRUE(process.waitForStarted(10000));
        if (killAfterUs) {
            QThread::usleep(ulong(*killAfterUs));
            ::kill(pid_t(process.processId()), SIGKILL);
        }
        EXPECT_TRUE(process.waitForFinished(30000));
        if (process.exitStatus() == QProcess::CrashExit)
            return true;
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return false;
    }

    std::unique_ptr<DriverDb> source, target;
    QString legacy;
    QStringList command;
    std::map<QString, QByteArray> snapshot;
    QString oldStock, newStock;
    int m_checks = 0;
};

} // namespace

TEST_P(KillTest, LeavesTheOldStockOrTheNewOneWhole)
{
    // The whole run first: what the new stock is, how many calls it makes and how long it takes.
    const QString countFile = QDir(root()).filePath(QStringLiteral("calls"));
    QElapsedTimer timer;
    timer.start();
    ASSERT_FALSE(run(toolEnvironment(kSanitized ? -1 : 0, countFile)));
    const qint64 runUs = timer.nsecsElapsed() / 1000;
    waitForServerSessions();
    newStock = contents();
    ASSERT_NE(newStock, oldStock);
    checkAfterKill(QStringLiteral("the whole run"));
    restoreTarget();

    VELMO_TEST_SEED_TRACE(seed);
    std::mt19937 random(seed);
    int kills = 0, landed = 0;

    if (kSanitized) {
        std::cout << "sanitizer build: the preloaded kill library cannot run before the sanitizer's runtime; killing at "
                     "random moments only\n";
    } else {
        QFile f(countFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const long calls = f.readAll().trimmed().toLong();
        ASSERT_GT(calls, 0);
        std::vector<long> points;
        const long tail =
            std::max(1L, calls - (GetParam().target == DriverKind::Postgresql ? kTailCallsPg : kTailCalls));
        for (int i = 0; i < kEarlierKills && tail > 1; ++i)
            points.push_back(1 + long(random() % quint32(tail - 1)));
        // Past the count of the whole run too: a run may make a few calls more than the one that was counted.
        for (long n = tail; n <= calls + 5; ++n)
            points.push_back(n);
        for (long n : points) {
            if (run(toolEnvironment(n, QString()))) {
                ++kills;
                landed += checkAfterKill(QStringLiteral("killed at call %1 of %2").arg(n).arg(calls));
            } else {
                checkAfterKill(QStringLiteral("not killed at call %1 of %2").arg(n).arg(calls));
            }
            restoreTarget();
            if (HasFailure())
                return;
        }
    }
    const int moments = kSanitized ? 4 * kRandomMoments : kRandomMoments;
    for (int i = 0; i < moments; ++i) {
        const int us = int(random() % quint32(std::max<qint64>(1, runUs)));
        if (run(toolEnvironment(-1, QString()), us)) {
            ++kills;
            landed += checkAfterKill(QStringLiteral("killed after %1 us").arg(us));
        }
        restoreTarget();
        if (HasFailure())
            return;
    }
    std::cout << kills << " kills, " << landed << " of them after the commit had landed\n";
    EXPECT_GT(kills, 0);
}

INSTANTIATE_TEST_SUITE_P(KillTest, KillTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });
