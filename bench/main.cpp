// velmo_bench: how our table, dataset and grid do against a bare QSqlTableModel and raw sqlite3 on stocks of
// 1,000 to 1,000,000 lines: the first rows, the last line, moving end to end, and a durable post.
//
//   build-bench/bench/velmo_bench [--sizes 1000,100000,1000000] [--runs 5] [--posts 50]
//                                 [--cache /tmp/velmo-bench-cache] [--json FILE] [--only first,last,scroll,post]
//
// --runs is how many fresh processes each cheap peer gets per scenario (figures are their medians); --posts is how
// many lines each posting peer stores in all, shared out over its runs. The table files are built once per size
// into the cache folder (about twenty seconds for a million lines) and reused by later runs. Every peer runs in a
// child process of its own (this program with --child), so its peak memory (VmHWM) is its own. The report goes to
// stdout as a table and then as one JSON document; --json also writes the JSON to FILE. A full run takes a minute
// or two and is started by hand, never by the tests.
#include "bench/ChildRun.h"
#include "bench/Report.h"
#include "bench/StockFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <algorithm>
#include <cstdio>
#include <exception>

using namespace velmo::bench;

namespace {

struct Options {
    std::vector<long long> sizes{1000, 100000, 1000000};
    int runs = 5;
    int posts = 50;
    QString cache = QStringLiteral("/tmp/velmo-bench-cache");
    QString jsonFile;
    QStringList only{"first", "last", "scroll", "post"};
};

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "velmo_bench: %s\nusage: velmo_bench [--sizes 1000,100000,1000000] [--runs N] [--posts N] "
                 "[--cache DIR] [--json FILE] [--only first,last,scroll,post]\n",
                 why);
    std::exit(2);
}

Options parseOptions(const QStringList &args)
{
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (i + 1 >= args.size())
            usage("an option lacks its value");
        const QString value = args[++i];
        bool ok = true;
        if (a == QLatin1String("--sizes")) {
            o.sizes.clear();
            for (const QString &s : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                o.sizes.push_back(s.toLongLong(&ok));
                if (!ok || o.sizes.back() < 1)
                    usage("sizes are whole numbers of lines");
            }
        } else if (a == QLatin1String("--runs")) {
            o.runs = value.toInt(&ok);
        } else if (a == QLatin1String("--posts")) {
            o.posts = value.toInt(&ok);
        } else if (a == QLatin1String("--cache")) {
            o.cache = value;
        } else if (a == QLatin1String("--json")) {
            o.jsonFile = value;
        } else if (a == QLatin1String("--only")) {
            o.only = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else {
            usage("unknown option");
        }
        if (!ok || o.runs < 1 || o.posts < 1)
            usage("runs and posts are positive whole numbers");
    }
    return o;
}

// Which peers run in which scenario, and whether each gets --runs fresh processes or one. Processes are cheap
// next to what the heavy peers do, and a fresh one per run is the only honest "first rows". The runs of a
// scenario go round the peers in turn, so a machine that gets busier during the run (or a disk whose syncs slow
// down) weighs on every peer alike instead of on whichever ran last.
struct Step {
    const char *scenario;
    const char *peer;
    bool manyRuns;
};
const Step kPlan[] = {
    {"first", "table", true},
    {"first", "dataset", true},
    {"first", "grid", true},
    {"first", "qtmodel", true},
    {"first", "raw", true},
    {"last", "table", true},
    {"last", "dataset", true},
    {"last", "grid", true},
    {"last", "qtmodel", false},  // fetches the whole table: seconds at a million lines
    {"last", "raw", true},
    {"scroll", "table", false},
    {"scroll", "dataset", false},
    {"scroll", "qtmodel", false},
    {"scroll", "raw", false},
    {"post", "table", true},  // the --posts are shared out over the runs and pooled
    {"post", "dataset", true},
    {"post", "raw", true},
};
const char *const kScenarios[] = {"first", "last", "scroll", "post"};

void runScenario(StockCache &cache, const Options &o, long long lines, const char *scenario, Results &results)
{
    const bool posting = QLatin1String(scenario) == QLatin1String("post");
    std::vector<Job> jobs;
    std::vector<int> runCounts;
    for (const Step &step : kPlan) {
        if (QLatin1String(step.scenario) != QLatin1String(scenario))
            continue;
        if (QLatin1String(step.peer) == QLatin1String("grid") && !gridAvailable())
            continue;
        const int runs = step.manyRuns ? o.runs : 1;
        jobs.push_back(Job{QLatin1String(step.peer), QLatin1String(scenario), lines,
                           posting ? cache.postFolderFor(lines) : cache.folderFor(lines),
                           posting ? cache.postAliasFor(lines) : cache.aliasFor(lines),
                           posting ? std::max(1, o.posts / runs) : o.posts});
        runCounts.push_back(runs);
    }
    std::vector<std::vector<Metrics>> runs(jobs.size());
    const int rounds = runCounts.empty() ? 0 : *std::max_element(runCounts.begin(), runCounts.end());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (round >= runCounts[i] || (!runs[i].empty() && runs[i].back().contains(QLatin1String("error"))))
                continue;
            std::fprintf(stderr, "%lld lines: %s %s (run %d of %d)\n", lines, scenario, qPrintable(jobs[i].peer),
                         round + 1, runCounts[i]);
            if (posting)
                cache.preparePostCopy(lines);
            runs[i].push_back(runInChild(jobs[i], cache.aliasFile()));
        }
    }
    if (posting)
        cache.removePostCopy(lines);
    for (size_t i = 0; i < jobs.size(); ++i)
        results[lines][jobs[i].scenario][jobs[i].peer] = aggregate(std::move(runs[i]));
}

int parentMain(const Options &o)
{
    StockCache cache(o.cache);
    for (long long lines : o.sizes) {
        std::fprintf(stderr, "tables of %lld lines: ", lines);
        const double seconds = cache.ensure(lines);
        std::fprintf(stderr, seconds > 0 ? "built in %.1f s\n" : "cached\n", seconds);
    }
    cache.writeAliases(o.sizes);

    Results results;
    for (long long lines : o.sizes) {
        for (const char *scenario : kScenarios) {
            if (o.only.contains(QLatin1String(scenario)))
                runScenario(cache, o, lines, scenario, results);
        }
    }

    QTextStream out(stdout);
    printReport(out, results, Targets{});
    const QByteArray json = QJsonDocument(toJson(results, Targets{})).toJson(QJsonDocument::Indented);
    out << "\nJSON\n" << json;
    out.flush();
    if (!o.jsonFile.isEmpty()) {
        QFile file(o.jsonFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
            std::fprintf(stderr, "velmo_bench: cannot write %s\n", qPrintable(o.jsonFile));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    Job job;
    if (parseChildArguments(args, job))
        return childMain(argc, argv, job);

    QCoreApplication app(argc, argv);
    try {
        return parentMain(parseOptions(args));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmo_bench: %s\n", e.what());
        return 1;
    }
}
