// velmo_import_bench: how long `velmo-admin import` takes on a legacy stock of N lines, and how much memory it
// needs at its peak. The legacy NAIM.db (a thousand products) and NALICH.DB (N lines) are written by pxlib, as in
// the tests; each run imports them into a fresh sqlite alias folder, as its own process, so its peak resident size
// (the child's ru_maxrss) is the import's own.
//
// With --misfits yes every stock line lacks its quantity and price, so the import reports two problems per line
// and writes none of them (run with --keep-going, so it reads the whole file and commits the products): the report
// goes out as it is found, and the peak must not grow with the number of problems.
//
//   build/bench/velmo_import_bench [--lines 100000] [--runs 3] [--folder DIR] [--misfits yes]
//
// Started by hand, never by the tests; prints one line per run and then the medians as a line of JSON.
#include "tests/support/ParadoxFixture.h"

#include <QCoreApplication>
#include <QDir>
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

namespace {

struct Run {
    int exitCode = -1;
    double seconds = 0;
    double peakMb = 0;
};

// Runs PROGRAM ARGS…, its output to /dev/null.
Run spawn(const QByteArray &program, const QStringList &args)
{
    std::vector<QByteArray> storage{program};
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Run run;
    if (posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMb = double(usage.ru_maxrss) / 1024.0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// Runs velmo-admin ARGS… with VELMO_ALIASES=`aliases`.
Run admin(const QStringList &args, const QString &aliases)
{
    qputenv("VELMO_ALIASES", QFile::encodeName(aliases));
    return spawn(QByteArray(VELMO_ADMIN_PATH), args);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void writeLegacyStock(const QString &folder, int lines, bool misfits)
{
    std::vector<velmo::test::PxRow> products;
    for (int i = 0; i < 1000; ++i)
        products.push_back({QStringLiteral("Товар №%1").arg(i, 4, 10, QLatin1Char('0')), i % 9 + 1});
    velmo::test::writeParadoxTable(QDir(folder).filePath(QStringLiteral("NAIM.db")), velmo::test::legacyProductFields(),
                                   products);
    std::vector<velmo::test::PxRow> stock;
    stock.reserve(size_t(lines));
    for (int i = 0; i < lines; ++i)
        stock.push_back({products[size_t(i * 7919 % 1000)][0], QStringLiteral("Модель %1").arg(i),
                         misfits ? QVariant() : QVariant(i % 1000), misfits ? QVariant() : QVariant((i % 5000) * 10.25)});
    velmo::test::writeParadoxTable(QDir(folder).filePath(QStringLiteral("NALICH.DB")), velmo::test::legacyStockFields(),
                                   stock);
}

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr, "velmo_import_bench: %s\nusage: velmo_import_bench [--lines N] [--runs N] [--folder DIR] [--misfits yes]\n",
                 why);
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int lines = 100000;
    int runs = 3;
    QString folder;
    bool misfits = false;
    bool writeOnly = false;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            usage("an option lacks its value");
        bool ok = true;
        if (args[i] == QLatin1String("--lines"))
            lines = args[i + 1].toInt(&ok);
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt(&ok);
        else if (args[i] == QLatin1String("--folder"))
            folder = args[i + 1];
        else if (args[i] == QLatin1String("--misfits"))
            misfits = args[i + 1] == QLatin1String("yes");
        else if (args[i] == QLatin1String("--write-legacy-only"))
            writeOnly = args[i + 1] == QLatin1String("yes");
        else
            usage("unknown option");
        if (!ok || lines < 1 || runs < 1)
            usage("lines and runs are positive whole numbers");
    }
    QTemporaryDir temp;
    if (folder.isEmpty())
        folder = temp.path();
    const QString legacy = QDir(folder).filePath(QStringLiteral("legacy"));
    if (writeOnly) {
        writeLegacyStock(legacy, lines, misfits);
        return 0;
    }
    QDir().mkpath(legacy);
    const auto start = std::chrono::steady_clock::now();
    // Written by a process of its own: Linux counts the memory of the process that starts a child into the child's
    // peak (its ru_maxrss includes what the parent held when the child was spawned), so the rows pxlib was given
    // must never have been ours.
    if (spawn(QFile::encodeName(QCoreApplication::applicationFilePath()),
              {QStringLiteral("--write-legacy-only"), QStringLiteral("yes"), QStringLiteral("--folder"), folder,
               QStringLiteral("--lines"), QString::number(lines), QStringLiteral("--misfits"),
               misfits ? QStringLiteral("yes") : QStringLiteral("no")})
            .exitCode != 0)
        usage("the legacy tables could not be written");
    std::fprintf(stderr, "legacy tables of %d lines written by pxlib in %.1f s\n", lines,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    std::vector<double> seconds, peaks;
    for (int r = 0; r < runs; ++r) {
        const QString target = QDir(folder).filePath(QStringLiteral("run%1").arg(r));
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        const QString aliases = QDir(folder).filePath(QStringLiteral("aliases.ini"));
        if (admin({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("BENCH"), QStringLiteral("--driver"),
                   QStringLiteral("sqlite"), QStringLiteral("--path"), target},
                  aliases)
                    .exitCode != 0 ||
            admin({QStringLiteral("create"), QStringLiteral("BENCH")}, aliases).exitCode != 0)
            usage("velmo-admin could not make the target tables");
        QStringList import{QStringLiteral("import"), QStringLiteral("BENCH"), legacy};
        if (misfits)
            import << QStringLiteral("--keep-going");
        const Run run = admin(import, aliases);
        if (run.exitCode != 0)
            usage("the import failed");
        std::printf("run %d: %d %s in %.2f s, peak %.1f MB\n", r + 1, lines,
                    misfits ? "misfit lines reported" : "lines imported", run.seconds, run.peakMb);
        seconds.push_back(run.seconds);
        peaks.push_back(run.peakMb);
    }
    std::printf("{\"lines\": %d, \"misfits\": %s, \"runs\": %d, \"median_seconds\": %.3f, \"median_peak_mb\": %.1f}\n",
                lines, misfits ? "true" : "false", runs, median(seconds), median(peaks));
    return 0;
}
