// velmo_idle_bench: how long each slice of a big SQLite table's idle work holds the thread that runs it (the
// window's GUI thread), and what the idle work costs in all. Opens the table file as the window does (read only:
// opening and counting write nothing), reads the first rows, then runs idle slices of the window's budget until
// none is left, with a timestamp around each slice. --far: rows from the middle of the estimated count are read
// too, before idle work, as a clerk jumping there does (their true place is then counted by idle work as well).
//   build/bench/velmo_idle_bench FILE [--order INDEX|-] [--budget MS] [--runs N] [--far yes]
#include "engine/sqlite/SqliteDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: velmo_idle_bench FILE [--order INDEX] [--budget MS] [--runs N] [--far yes]\n");
        return 2;
    }
    const QString file = args.takeFirst();
    QString order;
    int budget = 8;
    int runs = 3;
    bool far = false;
    while (args.size() >= 2) {
        const QString option = args.takeFirst();
        const QString value = args.takeFirst();
        if (option == QLatin1String("--order"))
            order = value;
        else if (option == QLatin1String("--budget"))
            budget = value.toInt();
        else if (option == QLatin1String("--runs"))
            runs = value.toInt();
        else if (option == QLatin1String("--far"))
            far = value == QLatin1String("yes");
    }
    for (int run = 0; run < runs; ++run) {
        auto table = velmo::engine::sqlite::openTableFile(file);
        if (order.isEmpty() && !table->indexNames().isEmpty())
            order = table->indexNames().front();
        // "-": the row order, by row id.
        if (!order.isEmpty())
            table->setOrder(order == QLatin1String("-") ? QString() : order);
        const qint64 estimate = table->count();
        for (qint64 pos = 0; pos < std::min<qint64>(estimate, 40); ++pos)
            table->rowAt(pos);
        if (far)
            for (qint64 pos = estimate / 2; pos < estimate / 2 + 40; ++pos)
                table->rowAt(pos);
        const double cpu = cpuSeconds();
        QElapsedTimer all;
        all.start();
        int slices = 0;
        qint64 firstNs = 0;
        qint64 longestNs = 0;
        int longestAt = -1;
        while (table->hasIdleWork() && slices < 100000) {
            QElapsedTimer slice;
            slice.start();
            table->doIdleWork(budget);
            const qint64 ns = slice.nsecsElapsed();
            if (slices == 0)
                firstNs = ns;
            if (ns > longestNs) {
                longestNs = ns;
                longestAt = slices;
            }
            ++slices;
        }
        std::printf("run %d: order %s, estimate %lld, count %lld (%s); %d idle slices of budget %d ms, longest %.1f ms "
                    "(slice %d), the first (the sample) %.1f ms, all %.1f ms, CPU %.3f s\n",
                    run + 1, qPrintable(order), static_cast<long long>(estimate), static_cast<long long>(table->count()),
                    table->countIsExact() ? "exact" : "estimate", slices, budget, double(longestNs) / 1e6, longestAt,
                    double(firstNs) / 1e6, double(all.nsecsElapsed()) / 1e6, cpuSeconds() - cpu);
    }
    return 0;
}
