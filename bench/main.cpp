// velmo_bench: how our table, dataset and grid do against a bare QSqlTableModel and raw sqlite3 on stocks of
// 1,000 to 1,000,000 lines: the first rows, the last line, moving end to end, and a durable post.
//
//   build-bench/bench/velmo_bench [--sizes 1000,100000,1000000] [--runs 5] [--posts 50]
//                                 [--cache /tmp/velmo-bench-cache] [--json FILE] [--only first,last,scroll,post]
//
// The table files are built once per size into the cache folder (a million lines take a minute or so) and reused
// by later runs. Every peer runs in a child process of its own (this program with --child), so its peak memory
// (VmHWM) is its own. The report goes to stdout as a table and then as one JSON document; --json also writes the
// JSON to FILE. It takes minutes at a million lines, so it is run by hand, never by the tests.
#include "bench/ChildRun.h"
#include "bench/Report.h"
#include "bench/StockFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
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

// Which peers run in which scenario, and how many fresh processes each gets. Processes are cheap next to what
// the heavy peers do, and a fresh one per run is the only honest "first rows".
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
    {"post", "table", false},  // each post figure is a median of --posts inside the one child
    {"post", "dataset", false},
    {"post", "raw", false},
};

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
        for (const Step &step : kPlan) {
            if (!o.only.contains(QLatin1String(step.scenario)))
                continue;
            if (QLatin1String(step.peer) == QLatin1String("grid") && !gridAvailable())
                continue;
            const bool posting = QLatin1String(step.scenario) == QLatin1String("post");
            Job job{QLatin1String(step.peer), QLatin1String(step.scenario), lines,
                    posting ? cache.postFolderFor(lines) : cache.folderFor(lines),
                    posting ? cache.postAliasFor(lines) : cache.aliasFor(lines), o.posts};
            std::fprintf(stderr, "%lld lines: %s %s\n", lines, step.scenario, step.peer);
            std::vector<Metrics> runs;
            const int count = step.manyRuns ? o.runs : 1;
            for (int run = 0; run < count; ++run) {
                if (posting)
                    cache.preparePostCopy(lines);
                runs.push_back(runInChild(job, cache.aliasFile()));
                if (runs.back().contains(QLatin1String("error")))
                    break;
            }
            if (posting)
                cache.removePostCopy(lines);
            results[lines][job.scenario][job.peer] = aggregate(std::move(runs));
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
