// velmo_journal_bench: what the stock's journal costs a save, and what `history` costs on a long journal.
//
// Saves: on each driver (SQLite files in --folder, on its disk, durable commits as the window makes them; PostgreSQL
// on the tests' private cluster), two stocks made alike by the engine, one with its journals and one without. The
// window's three saves (a new line, a change of its quantity, its delete) run through the engine's tables on both,
// alternately, --posts rounds; the report gives each save's median in microseconds on both and their ratio.
//
// History: a NALICH.DB whose journal holds --changes entries, all made by its triggers (UPDATEs of a thousand lines
// through the sqlite3 API), and one holding a hundredth of them; `velmo-admin history --csv` over each, as a process
// of its own, with its time and its peak resident size (the child's ru_maxrss): memory must not grow with the journal.
// On the server the same, its journal filled by one INSERT ... SELECT.
//
//   build/bench/velmo_journal_bench [--posts 300] [--changes 1000000] [--folder DIR]
//
// Started by hand, never by the tests.
#include "engine/Driver.h"
#include "stock/StockTables.h"
#include "support/PgCluster.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

using namespace velmo::engine;

namespace {

using Clock = std::chrono::steady_clock;

int intArg(const QStringList &args, const char *name, int fallback)
{
    const qsizetype i = args.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

QString stringArg(const QStringList &args, const char *name, const QString &fallback)
{
    const qsizetype i = args.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<TableDef> defs(bool journal)
{
    std::vector<TableDef> d = stockTableDefs();
    for (TableDef &t : d)
        t.journal = journal;
    return d;
}

Row line(const Table &t, int i)
{
    Row r(t.columns().size());
    r[size_t(t.columnIndex(QStringLiteral("Naim")))] = QStringLiteral("Стол");
    r[size_t(t.columnIndex(QStringLiteral("Model")))] = QStringLiteral("Б-%1").arg(i);
    r[size_t(t.columnIndex(QStringLiteral("Kolvo")))] = qint64(5);
    r[size_t(t.columnIndex(QStringLiteral("Zena")))] = 4200.5;
    return r;
}

struct Timings {
    std::vector<double> insert, update, remove;
};

// One round of the window's three saves on `t`, each timed.
void saveRound(Table &t, int i, Timings &out)
{
    const Row fresh = line(t, i);
    auto start = Clock::now();
    const qint64 pos = t.insert(fresh);
    out.insert.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    const RowId id = t.rowIdAt(pos);
    const Row read = t.rowAt(pos);
    Row changed = read;
    changed[size_t(t.columnIndex(QStringLiteral("Kolvo")))] = qint64(6);
    start = Clock::now();
    t.update(id, read, changed);
    out.update.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    start = Clock::now();
    t.remove(id, changed);
    out.remove.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
}

void compareSaves(const char *driver, const QString &with, const QString &without, int posts)
{
    auto journalled = openTable(with, QStringLiteral("NALICH.DB"));
    auto plain = openTable(without, QStringLiteral("NALICH.DB"));
    if (!journalled->hasJournal() || plain->hasJournal()) {
        std::fprintf(stderr, "velmo_journal_bench: the %s stocks were not made as asked\n", driver);
        std::exit(1);
    }
    for (int i = 0; i < 200; ++i) {  // a stock of a few hundred lines, as a shop's
        journalled->insert(line(*journalled, 100000 + i));
        plain->insert(line(*plain, 100000 + i));
    }
    Timings j, p;
    for (int i = 0; i < posts; ++i) {
        saveRound(*journalled, i, j);
        saveRound(*plain, i, p);
    }
    const auto report = [&](const char *what, const std::vector<double> &a, const std::vector<double> &b) {
        std::printf("%-10s %-7s with journal %8.1f us   without %8.1f us   ratio %.2f\n", driver, what, median(a),
                    median(b), median(a) / std::max(median(b), 1e-9));
    };
    report("insert", j.insert, p.insert);
    report("update", j.update, p.update);
    report("delete", j.remove, p.remove);
}

void writeAliases(const QString &file, const QString &text)
{
    QFile f(file);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text.toUtf8());
}

struct Run {
    int exitCode = -1;
    double seconds = 0;
    double peakMb = 0;
};

Run spawnAdmin(const QStringList &args)
{
    std::vector<QByteArray> storage{QByteArray(VELMO_ADMIN_PATH)};
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Run run;
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawn(&pid, storage[0].constData(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        run.peakMb = double(usage.ru_maxrss) / 1024.0;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// A stock in `folder` (alias `alias` of `aliases`) whose NALICH.DB journal holds `changes` entries, every one made by
// the triggers: a thousand lines, then UPDATEs of all of them.
void journalOf(const QString &alias, const QString &folder, const QString &aliases, int changes)
{
    writeAliases(aliases, QStringLiteral("[%1]\ndriver = sqlite\npath = %2\n").arg(alias, folder));
    qputenv("VELMO_ALIASES", QFile::encodeName(aliases));
    createTables(alias, defs(true));
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(QDir(folder).filePath(QStringLiteral("NALICH.DB"))).constData(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < 1000) "
                 "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) SELECT 'Товар ' || (n % 100), 'М-' || n, 1, 10.5 FROM i",
                 nullptr, nullptr, nullptr);
    for (int done = 1000; done < changes; done += 1000)
        sqlite3_exec(db, "UPDATE NALICH SET Kolvo = Kolvo % 30000 + 1", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void historyMemory(const QString &root, int changes)
{
    for (const int n : {changes / 100, changes}) {
        const QString folder = QDir(root).filePath(QStringLiteral("history-%1").arg(n));
        QDir().mkpath(folder);
        const QString aliases = QDir(folder).filePath(QStringLiteral("aliases.ini"));
        const auto start = Clock::now();
        journalOf(QStringLiteral("H"), folder, aliases, n);
        const double made = std::chrono::duration<double>(Clock::now() - start).count();
        const Run r = spawnAdmin({QStringLiteral("history"), QStringLiteral("H"), QStringLiteral("--table"),
                                  QStringLiteral("NALICH"), QStringLiteral("--csv"), QDir(folder).filePath(QStringLiteral("h.csv"))});
        const Run t = spawnAdmin({QStringLiteral("history"), QStringLiteral("H"), QStringLiteral("--table"),
                                  QStringLiteral("NALICH"), QStringLiteral("--since"), QStringLiteral("2999-01-01")});
        std::printf("history    %8d changes (made in %.1f s): --csv %.2f s, peak %.1f MB; terminal, nothing "
                    "shown, %.2f s, peak %.1f MB (exit %d, %d)\n",
                    n, made, r.seconds, r.peakMb, t.seconds, t.peakMb, r.exitCode, t.exitCode);
        QDir(folder).removeRecursively();
    }
}

// The same on the server: its journal filled with `changes` entries by one INSERT ... SELECT (the triggers' rows
// for the reader are rows like any other), then `history --csv` over it.
void historyMemoryPg(const QString &root, int changes)
{
    velmo::test::PgDatabase db(QStringLiteral("velmo_bench_history"));
    const QString aliases = QDir(root).filePath(QStringLiteral("history-aliases.ini"));
    writeAliases(aliases, QStringLiteral("[H]\ndriver = postgresql\nservice = %1\n").arg(db.service()));
    qputenv("VELMO_ALIASES", QFile::encodeName(aliases));
    createTables(QStringLiteral("H"), defs(true));
    for (const int n : {changes / 100, changes}) {
        // The journal's guard lets only the tables' triggers write it: the owner steps it aside for the fill.
        db.exec(QStringLiteral("TRUNCATE velmo_journal; ALTER TABLE velmo_journal DISABLE TRIGGER velmo_journal_guard; "
                               "INSERT INTO velmo_journal (tbl, kind, row_id, old_values, new_values) "
                               "SELECT 'nalich', 'update', i %% 1000 + 1, jsonb_build_object('Naim', 'Стол', 'Model', "
                               "'М-' || i %% 1000, 'Kolvo', 1, 'Zena', 10.5), jsonb_build_object('Naim', 'Стол', 'Model', "
                               "'М-' || i %% 1000, 'Kolvo', 2, 'Zena', 10.5) FROM generate_series(1, %1) AS i; ALTER TABLE velmo_journal ENABLE TRIGGER velmo_journal_guard")
                    .arg(n)
                    .replace(QLatin1String("%%"), QLatin1String("%")));
        const Run r = spawnAdmin({QStringLiteral("history"), QStringLiteral("H"), QStringLiteral("--table"),
                                  QStringLiteral("NALICH"), QStringLiteral("--csv"), QDir(root).filePath(QStringLiteral("h.csv"))});
        std::printf("history pg %8d changes: --csv %.2f s, peak %.1f MB (exit %d)\n", n, r.seconds, r.peakMb, r.exitCode);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int posts = intArg(args, "--posts", 300);
    const int changes = intArg(args, "--changes", 1000000);
    QTemporaryDir root(QDir(stringArg(args, "--folder", QDir::currentPath())).filePath(QStringLiteral("velmo-journal-bench-XXXXXX")));
    try {
        std::printf("%d rounds of the window's saves on a NALICH of a few hundred lines, medians per save\n", posts);
        for (const char *kind : {"with", "without"})
            QDir().mkpath(root.filePath(QLatin1String(kind)));
        const QString aliases = root.filePath(QStringLiteral("aliases.ini"));
        writeAliases(aliases, QStringLiteral("[J]\ndriver = sqlite\npath = %1\n[P]\ndriver = sqlite\npath = %2\n")
                                  .arg(root.filePath(QStringLiteral("with")), root.filePath(QStringLiteral("without"))));
        qputenv("VELMO_ALIASES", QFile::encodeName(aliases));
        createTables(QStringLiteral("J"), defs(true));
        createTables(QStringLiteral("P"), defs(false));
        compareSaves("sqlite", QStringLiteral("J"), QStringLiteral("P"), posts);

        if (velmo::test::PgCluster::shared()) {
            velmo::test::PgDatabase with(QStringLiteral("velmo_bench_with")), without(QStringLiteral("velmo_bench_without"));
            // Each database names its service in a file of its own, the later one in use: one file for both.
            const QString services = root.filePath(QStringLiteral("pg_service.conf"));
            QFile both(services);
            both.open(QIODevice::WriteOnly);
            for (const auto *db : {&with, &without}) {
                QFile part(db->serviceFile());
                part.open(QIODevice::ReadOnly);
                both.write(part.readAll() + '\n');
            }
            both.close();
            qputenv("PGSERVICEFILE", QFile::encodeName(services));
            writeAliases(aliases, QStringLiteral("[J]\ndriver = postgresql\nservice = %1\n[P]\ndriver = postgresql\nservice = %2\n")
                                      .arg(with.service(), without.service()));
            createTables(QStringLiteral("J"), defs(true));
            createTables(QStringLiteral("P"), defs(false));
            compareSaves("postgresql", QStringLiteral("J"), QStringLiteral("P"), posts);
            historyMemoryPg(root.path(), changes);
        } else {
            std::printf("postgresql skipped: %s\n", qPrintable(velmo::test::PgCluster::skipReason()));
        }
        historyMemory(root.path(), changes);
    } catch (const EngineError &e) {
        std::fprintf(stderr, "velmo_journal_bench: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
