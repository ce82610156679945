// velmo_floor_bench: `velmo-admin sheet` and `velmo-admin copy` on a generated stock, against what the databases'
// own command-line tools take for the same work, in the same run:
//   sheet --csv on SQLite      vs sqlite3's CSV of the same join (the lines in name order, the warehouse joined)
//   sheet --csv on PostgreSQL  vs psql's \copy (SELECT … JOIN … ORDER BY …) TO a file
//   copy SQLite → PostgreSQL   vs psql's \copy of the same rows FROM a CSV file into the same, emptied, tables
//   copy PostgreSQL → SQLite   vs sqlite3's .import of the same rows into tables `create` made
//   sheet --pdf                seconds per page
// Every run is a process of its own, timed from its start to its end, with its own peak resident size (ru_maxrss
// of that child alone); the rounds interleave ours and the floor, and the medians are reported. The PostgreSQL
// side is the tests' own private cluster (tests/support/PgCluster.h), on a Unix socket.
//
//   build/bench/velmo_floor_bench [--lines 1000000] [--runs 3] [--pdf yes|no] [--folder DIR]
//
// Started by hand, never by the tests (a million lines take a few minutes); --lines 100000 is a quick run.
#include "tests/support/PgCluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <utility>
#include <vector>

extern char **environ;

namespace {

struct Run {
    int exitCode = -1;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the tool itself
    double peakMb = 0;
};

// Runs PROGRAM ARGS…, its output to /dev/null (its errors to ours), under /usr/bin/time, which reports the peak.
// Not our own child: Linux counts into a child's peak what its parent held when it was started (the peak of the
// memory it leaves at exec), and this process holds more than the tools measured.
Run spawn(const QString &program, const QStringList &args)
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("peak"));
    std::vector<QByteArray> storage{"/usr/bin/time", "-f", "%U %S %M", "-o", QFile::encodeName(report),
                                    QFile::encodeName(program)};
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    Run run;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, storage[0].constData(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        QFile peak(report);
        if (peak.open(QIODevice::ReadOnly))
        {
            const QList<QByteArray> fields = peak.readAll().trimmed().split('\n').last().split(' ');
            run.cpuSeconds = fields.value(0).toDouble() + fields.value(1).toDouble();
            run.peakMb = fields.value(2).toDouble() / 1024.0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "velmo_floor_bench: %s\n", qPrintable(why));
    std::exit(1);
}

Run must(const QString &program, const QStringList &args)
{
    const Run r = spawn(program, args);
    if (r.exitCode != 0)
        fail(QStringLiteral("%1 %2 failed (exit %3)").arg(program, args.join(QLatin1Char(' '))).arg(r.exitCode));
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Pair {
    std::vector<double> ours, floor, oursCpu, floorCpu, oursMb, floorMb;
};

class Bench {
public:
    Bench(QString folder, const velmo::test::PgDatabase &pg) : m_folder(std::move(folder)), m_pg(pg)
    {
        m_aliases = path(QStringLiteral("aliases.ini"));
        qputenv("VELMO_ALIASES", QFile::encodeName(m_aliases));
    }

    QString path(const QString &name) const { return QDir(m_folder).filePath(name); }

    // $VELMO_FLOOR_BENCH_ADMIN may name a wrapper of velmo-admin (a profiler's, say) to run in its place.
    Run admin(const QStringList &args) const
    {
        const QString wrapper = qEnvironmentVariable("VELMO_FLOOR_BENCH_ADMIN");
        return must(wrapper.isEmpty() ? QStringLiteral(VELMO_ADMIN_PATH) : wrapper, args);
    }
    Run sqlite(const QString &file, const QStringList &commands) const
    {
        return must(QStringLiteral("sqlite3"), QStringList{file} + commands);
    }
    // psql running `commands` (SQL or one backslash command each) in one transaction.
    Run psql(const QStringList &commands) const
    {
        QStringList args{QStringLiteral("service=") + m_pg.service(), QStringLiteral("-X"), QStringLiteral("-q"),
                         QStringLiteral("-1"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")};
        for (const QString &c : commands)
            args << QStringLiteral("-c") << c;
        return must(QStringLiteral("psql"), args);
    }

    // A folder alias with the tables `create` makes, empty.
    void sqliteAlias(const QString &name)
    {
        const QString dir = path(name);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        admin({QStringLiteral("alias"), QStringLiteral("set"), name, QStringLiteral("--driver"), QStringLiteral("sqlite"),
               QStringLiteral("--path"), dir});
        admin({QStringLiteral("create"), name});
    }

    void generate(int lines)
    {
        sqliteAlias(QStringLiteral("S"));
        admin({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("P"), QStringLiteral("--driver"),
               QStringLiteral("postgresql"), QStringLiteral("--service"), m_pg.service()});
        admin({QStringLiteral("create"), QStringLiteral("P")});
        // A thousand products over twenty warehouses; lines spread over them, not in name order; whole and
        // fractional prices.
        sqlite(path(QStringLiteral("S/NAIM.db")),
               {QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
                               "INSERT INTO NAIM (Naim, NSklad) SELECT 'Товар ' || printf('%04d', i * 7919 % 1000), "
                               "i % 20 + 1 FROM n")});
        sqlite(path(QStringLiteral("S/NALICH.DB")),
               {QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                               "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) SELECT 'Товар ' || "
                               "printf('%04d', i * 31337 % 1000), 'Модель ' || i, i % 50, (i * 13 % 100000) / 100.0 "
                               "FROM n").arg(lines)});
        // The rows as CSV files for the floors' loads (not timed): the stored columns only, not the generated
        // columns of the Russian order's key.
        for (const auto &[table, columns] :
             {std::pair{"NAIM", "Naim, NSklad"}, std::pair{"NALICH", "Naim, Model, Kolvo, Zena"}})
            sqlite(path(QStringLiteral("S/%1.%2").arg(QLatin1String(table), table[4] ? "DB" : "db")),
                   {QStringLiteral(".mode csv"), QStringLiteral(".output %1").arg(csvOf(table)),
                    QStringLiteral("SELECT %1 FROM %2").arg(QLatin1String(columns), QLatin1String(table))});
    }
    static QString lowered(const char *table) { return QString::fromLatin1(table).toLower(); }
    QString csvOf(const char *table) const { return path(QStringLiteral("%1.csv").arg(lowered(table))); }

    void emptyServerTables() const { psql({QStringLiteral("TRUNCATE naim, nalich")}); }

    void round(std::map<QString, Pair> &results, bool pdf)
    {
        const auto add = [&](const char *what, const Run &ours, const Run &floor) {
            Pair &p = results[QLatin1String(what)];
            p.ours.push_back(ours.seconds);
            p.floor.push_back(floor.seconds);
            p.oursCpu.push_back(ours.cpuSeconds);
            p.floorCpu.push_back(floor.cpuSeconds);
            p.oursMb.push_back(ours.peakMb);
            p.floorMb.push_back(floor.peakMb);
        };
        // Copy SQLite → PostgreSQL, and psql loading the same rows into the same tables.
        emptyServerTables();
        const Run copyIn = admin({QStringLiteral("copy"), QStringLiteral("S"), QStringLiteral("P")});
        emptyServerTables();
        const Run copyInFloor =
            psql({QStringLiteral("\\copy naim (\"Naim\", \"NSklad\") FROM '%1' CSV").arg(csvOf("NAIM")),
                  QStringLiteral("\\copy nalich (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") FROM '%1' CSV")
                      .arg(csvOf("NALICH"))});
        add("copy SQLite -> PostgreSQL", copyIn, copyInFloor);

        // Copy PostgreSQL → SQLite, and sqlite3 importing the same rows into tables `create` made.
        sqliteAlias(QStringLiteral("T"));
        const Run copyOut = admin({QStringLiteral("copy"), QStringLiteral("P"), QStringLiteral("T")});
        sqliteAlias(QStringLiteral("F"));
        const auto start = std::chrono::steady_clock::now();
        const Run products = sqlite(path(QStringLiteral("F/NAIM.db")),
                                    {QStringLiteral(".import --csv %1 NAIM").arg(csvOf("NAIM"))});
        // sqlite3's .import counts a table's generated columns among the values it binds, so the stock's rows go
        // through a temporary table of its four stored columns.
        Run stock = sqlite(path(QStringLiteral("F/NALICH.DB")),
                           {QStringLiteral("CREATE TEMP TABLE rows_in (Naim, Model, Kolvo, Zena)"),
                            QStringLiteral(".import --csv --schema temp %1 rows_in").arg(csvOf("NALICH")),
                            QStringLiteral("INSERT INTO NALICH (Naim, Model, Kolvo, Zena) SELECT * FROM temp.rows_in")});
        stock.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stock.peakMb = std::max(stock.peakMb, products.peakMb);
        add("copy PostgreSQL -> SQLite", copyOut, stock);

        // The sheet as CSV on both drivers.
        const QString csv = path(QStringLiteral("sheet.csv"));
        const Run sheetS = admin({QStringLiteral("sheet"), QStringLiteral("S"), QStringLiteral("--csv"), csv});
        const Run sheetSFloor = sqlite(
            path(QStringLiteral("S/NALICH.DB")),
            {QStringLiteral("ATTACH '%1' AS p").arg(path(QStringLiteral("S/NAIM.db"))), QStringLiteral(".headers on"),
             QStringLiteral(".mode csv"), QStringLiteral(".output %1").arg(path(QStringLiteral("floor.csv"))),
             QStringLiteral("SELECT s.Naim, s.Model, s.Kolvo, printf('%.2f', s.Zena), printf('%.2f', s.Kolvo * s.Zena), "
                            "n.NSklad FROM NALICH AS s LEFT JOIN p.NAIM AS n ON n.Naim = s.Naim "
                            "ORDER BY s.velmo_ru1_Naim, s.rowid")});  // the order of the stock's index, as the sheet's
        add("sheet --csv, SQLite", sheetS, sheetSFloor);
        const Run sheetP = admin({QStringLiteral("sheet"), QStringLiteral("P"), QStringLiteral("--csv"), csv});
        const Run sheetPFloor = psql({
            QStringLiteral("\\copy (SELECT s.\"Naim\", s.\"Model\", s.\"Kolvo\", to_char(s.\"Zena\", 'FM999999990.00'), "
                           "to_char(s.\"Kolvo\" * s.\"Zena\", 'FM99999999990.00'), n.\"NSklad\" FROM nalich AS s "
                           "LEFT JOIN naim AS n ON n.\"Naim\" = s.\"Naim\" ORDER BY s.\"Naim\", s.velmo_id) TO '%1' "
                           "CSV HEADER").arg(path(QStringLiteral("floor.csv")))});
        add("sheet --csv, PostgreSQL", sheetP, sheetPFloor);

        if (pdf) {
            const QString file = path(QStringLiteral("sheet.pdf"));
            const Run r = admin({QStringLiteral("sheet"), QStringLiteral("S"), QStringLiteral("--pdf"), file});
            QProcess info;
            info.start(QStringLiteral("pdfinfo"), {file});
            info.waitForFinished(60000);
            int pages = 0;
            for (const QByteArray &line : info.readAllStandardOutput().split('\n'))
                if (line.startsWith("Pages:"))
                    pages = line.mid(6).trimmed().toInt();
            m_pdfSeconds.push_back(r.seconds);
            m_pdfMb.push_back(r.peakMb);
            m_pages = pages;
        }
    }

    std::vector<double> m_pdfSeconds, m_pdfMb;
    int m_pages = 0;

private:
    QString m_folder;
    QString m_aliases;
    const velmo::test::PgDatabase &m_pg;
};

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr, "velmo_floor_bench: %s\nusage: velmo_floor_bench [--lines N] [--runs N] [--pdf yes|no] "
                         "[--folder DIR]\n", why);
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int lines = 1000000;
    int runs = 3;
    bool pdf = true;
    QString folder;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            usage("an option lacks its value");
        bool ok = true;
        if (args[i] == QLatin1String("--lines"))
            lines = args[i + 1].toInt(&ok);
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt(&ok);
        else if (args[i] == QLatin1String("--pdf"))
            pdf = args[i + 1] == QLatin1String("yes");
        else if (args[i] == QLatin1String("--folder"))
            folder = args[i + 1];
        else
            usage("unknown option");
        if (!ok || lines < 1 || runs < 1)
            usage("lines and runs are positive whole numbers");
    }
    if (!velmo::test::PgCluster::shared())
        fail(QStringLiteral("no PostgreSQL cluster: %1").arg(velmo::test::PgCluster::skipReason()));
    QTemporaryDir temp;
    if (folder.isEmpty())
        folder = temp.path();
    QDir().mkpath(folder);
    const velmo::test::PgDatabase pg(QStringLiteral("velmo_floor"));
    Bench bench(folder, pg);
    const auto start = std::chrono::steady_clock::now();
    bench.generate(lines);
    std::fprintf(stderr, "a stock of %d lines generated in %.1f s\n", lines,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    std::map<QString, Pair> results;
    for (int r = 0; r < runs; ++r) {
        bench.round(results, pdf);
        std::fprintf(stderr, "round %d of %d done\n", r + 1, runs);
    }
    std::printf("%d lines, medians of %d rounds\n", lines, runs);
    // CPU: the tool's own user and system seconds (the server's work is in neither).
    std::printf("%-26s %9s %9s %7s %9s %9s %9s %9s\n", "", "ours s", "floor s", "ratio", "ours CPU", "floor CPU",
                "ours MB", "floor MB");
    for (const auto &[what, p] : results)
        std::printf("%-26s %9.2f %9.2f %6.2fx %9.2f %9.2f %9.1f %9.1f\n", qPrintable(what), median(p.ours),
                    median(p.floor), median(p.ours) / median(p.floor), median(p.oursCpu), median(p.floorCpu),
                    median(p.oursMb), median(p.floorMb));
    if (pdf && bench.m_pages > 0)
        std::printf("sheet --pdf, SQLite: %.1f s for %d pages, %.2f ms per page, peak %.1f MB\n",
                    median(bench.m_pdfSeconds), bench.m_pages, 1000 * median(bench.m_pdfSeconds) / bench.m_pages,
                    median(bench.m_pdfMb));
    return 0;
}
