// velmo_pg_bench: several clerks saving the same lines of one stock on PostgreSQL at once. CLERKS processes each post
// POSTS edits (quantity + 1) to random lines among the first HOT lines of a LINES-line stock, through the engine
// (read the line, update it naming the values read; a refusal for another clerk's change counts as a conflict and
// the line is read again), then the same through raw libpq (a SELECT of the line, then the engine's own statement:
// one UPDATE of the quantity WHERE every column is unchanged, its own transaction). Prices are written as psql would
// write them, with no exact binary form (12.30, 99.99, 4200.10, 0.10), so a check that compares them wrongly shows
// as posts given up. Reports lost updates (the quantities added must equal the posts that reported success), posts
// given up after 50 refusals, conflicts, and posts per second of both, on a private cluster
// (tests/support/PgCluster.h).
//   build/bench/velmo_pg_bench [--clerks 16] [--posts 500] [--lines 100000] [--hot 100] [--big 1000000]
// With --big N it then measures one clerk on an N-line stock in a process of its own: the first screenful (open,
// order by Naim, 20 rows), the last line, peak memory, 200 posts of new lines against as many raw libpq INSERTs (each
// its own transaction, taken in turn with ours) and the idle work that then makes the count and positions exact; and,
// in another process, the same first screenful through a bare QSqlTableModel on Qt's QPSQL driver.
// With --cuts MS [--away MS2] the engine's clerks run with their links cut every MS milliseconds instead, the server
// then refusing connections for MS2 milliseconds (PgCutsBench.h).
// With --windows 10,50,90 it opens that many real stock windows on a 1,000,000-line stock (--lines) on a server of
// its own, saves from another connection at a steady rate and reports the server's CPU per save and per window, the
// connections held and each window's time to show the save (ManyWindows.h):
//   build/bench/velmo_pg_bench --windows 10,50,90 [--lines 1000000] [--saves 20] [--rate 1] [--max-connections 100] [--statements FILE]
#include "PgCutsBench.h"
#ifdef VELMO_BENCH_WINDOWS
#include "ManyWindows.h"
#endif
#include "engine/Driver.h"
#include "stock/StockTables.h"
#include "support/PgCluster.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlTableModel>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace velmo::engine;
using velmo::test::PgDatabase;

namespace {

struct Outcome {
    qint64 saved = 0;
    qint64 conflicts = 0;
    qint64 gaveUp = 0;  // posts refused at every one of their attempts
    qint64 loopMs = 0;  // the posting itself, without the process's start and its connection
};

Outcome clerkThroughEngine(int posts, int hot, quint32 seed)
{
    QRandomGenerator random(seed);
    auto stock = openTable(QStringLiteral("BENCH"), QStringLiteral("NALICH.DB"));
    Outcome o;
    QElapsedTimer loop;
    loop.start();
    for (int i = 0; i < posts; ++i) {
        const RowId id = 1 + random.bounded(hot);
        bool saved = false;
        for (int attempt = 0; attempt < 50 && !saved; ++attempt) {
            const qint64 pos = stock->positionOf(id);
            const Row read = stock->rowAt(pos);
            Row mine = read;
            mine[2] = read[2].toLongLong() + 1;
            try {
                stock->update(id, read, mine);
                ++o.saved;
                saved = true;
            } catch (const EngineError &e) {
                if (e.kind() != ErrorKind::RecordChanged)
                    throw;
                ++o.conflicts;
            }
        }
        o.gaveUp += saved ? 0 : 1;
    }
    o.loopMs = loop.elapsed();
    return o;
}

PGresult *run(PGconn *c, const char *sql, const std::vector<QByteArray> &params)
{
    std::vector<const char *> p;
    for (const QByteArray &v : params)
        p.push_back(v.constData());
    return PQexecParams(c, sql, int(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
}

Outcome clerkThroughLibpq(int posts, int hot, quint32 seed, const QString &service)
{
    QRandomGenerator random(seed);
    const QByteArray info = "service=" + service.toUtf8();
    PGconn *c = PQconnectdb(info.constData());
    if (PQstatus(c) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(c));
    Outcome o;
    QElapsedTimer loop;
    loop.start();
    for (int i = 0; i < posts; ++i) {
        const QByteArray id = QByteArray::number(1 + random.bounded(hot));
        bool saved = false;
        for (int attempt = 0; attempt < 50 && !saved; ++attempt) {
            PGresult *r = run(c, "SELECT \"Naim\", \"Model\", \"Kolvo\", \"Zena\" FROM nalich WHERE velmo_id = $1", {id});
            const std::vector<QByteArray> read{PQgetvalue(r, 0, 0), PQgetvalue(r, 0, 1), PQgetvalue(r, 0, 2), PQgetvalue(r, 0, 3)};
            PQclear(r);
            r = run(c, "UPDATE nalich SET \"Kolvo\" = $1 WHERE velmo_id = $2 AND \"Naim\" COLLATE \"C\" IS NOT DISTINCT FROM $3 "
                       "AND \"Model\" COLLATE \"C\" IS NOT DISTINCT FROM $4 AND \"Kolvo\" IS NOT DISTINCT FROM $5 AND "
                       "\"Zena\"::float8 IS NOT DISTINCT FROM $6::float8 RETURNING velmo_id, \"Naim\", \"Model\", \"Kolvo\", \"Zena\"",
                    {QByteArray::number(read[2].toLongLong() + 1), id, read[0], read[1], read[2], read[3]});
            saved = PQntuples(r) == 1;
            PQclear(r);
            if (saved)
                ++o.saved;
            else
                ++o.conflicts;
        }
        o.gaveUp += saved ? 0 : 1;
    }
    o.loopMs = loop.elapsed();
    PQfinish(c);
    return o;
}

// The stock's prices, as psql writes them: decimals with no exact binary form, with their scale.
const QString kPrices = QStringLiteral("(ARRAY[12.30, 99.99, 4200.10, 0.10])[1 + i %% 4]");

struct Round {
    Outcome total;
    double seconds = 0;
    qint64 added = 0;
};

Round runClerks(const QString &self, const QString &mode, int clerks, int posts, int hot, PgDatabase &db)
{
    const qint64 before = db.query(QStringLiteral("SELECT sum(\"Kolvo\") FROM nalich WHERE velmo_id <= %1").arg(hot)).toLongLong();
    std::vector<std::unique_ptr<QProcess>> children;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < clerks; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(self, {QStringLiteral("--clerk"), mode, QString::number(posts), QString::number(hot), QString::number(1000 + i),
                        db.service()});
        children.push_back(std::move(p));
    }
    Round r;
    for (auto &p : children) {
        if (!p->waitForFinished(600000) || p->exitCode() != 0)
            throw std::runtime_error("a clerk failed: " + p->readAllStandardError().toStdString());
        const QList<QByteArray> words = p->readAllStandardOutput().trimmed().split(' ');
        r.total.saved += words.value(0).toLongLong();
        r.total.conflicts += words.value(1).toLongLong();
        r.total.loopMs = std::max(r.total.loopMs, words.value(2).toLongLong());
        r.total.gaveUp += words.value(3).toLongLong();
    }
    r.seconds = double(timer.elapsed()) / 1000.0;
    r.added = db.query(QStringLiteral("SELECT sum(\"Kolvo\") FROM nalich WHERE velmo_id <= %1").arg(hot)).toLongLong() - before;
    return r;
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// One clerk on a big stock (a process of its own, so its peak memory is its own).
int bigClerk(const QString &service)
{
    QElapsedTimer t;
    t.start();
    auto stock = openTable(QStringLiteral("BENCH"), QStringLiteral("NALICH.DB"));
    stock->setOrder(QStringLiteral("Naim"));
    for (qint64 i = 0; i < 20; ++i)
        stock->rowAt(i);
    const double first = msSince(t);
    t.restart();
    stock->rowAt(stock->count() - 1);
    const double last = msSince(t);
    // Our posts and raw libpq INSERTs (each its own transaction) in turn, so the machine's load weighs on both alike.
    const QByteArray info = "service=" + service.toUtf8();
    PGconn *c = PQconnectdb(info.constData());
    std::vector<double> ours, theirs;
    for (int i = 0; i < 200; ++i) {
        const QString naim = QStringLiteral("Товар %1").arg(i * 37 % 1000);
        t.restart();
        stock->insert({naim, QStringLiteral("Новая-%1").arg(i), qint64(1), 99.99});
        ours.push_back(msSince(t));
        t.restart();
        PQclear(run(c, "INSERT INTO nalich (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ($1, $2, 1, 99.99)",
                    {naim.toUtf8(), QByteArray("Сырая-") + QByteArray::number(i)}));
        theirs.push_back(msSince(t));
    }
    // Medians: a stall of the shared machine, or the first post's one sample of the order, says nothing of a post.
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double posts = median(ours), raw = median(theirs);
    // What the window's idle time then does: the exact count and the last post's true place.
    t.restart();
    for (int slice = 0; slice < 1000 && stock->hasIdleWork(); ++slice)
        stock->doIdleWork(8);
    const double idle = msSince(t);
    const bool exact = stock->countIsExact();
    // A commit's cost is mostly the server's flush of its log: say whether the server flushes at all.
    PGresult *fsync = PQexec(c, "SHOW fsync");
    const QByteArray flushes = PQresultStatus(fsync) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(fsync, 0, 0)) : QByteArray("?");
    PQclear(fsync);
    PQfinish(c);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("first rows %.1f ms, last line %.1f ms, post %.3f ms vs raw insert %.3f ms (medians, %.2fx, server fsync %s), "
                "peak RSS %.1f MB; idle work until exact %.1f ms (%s)\n",
                first, last, posts, raw, posts / raw, flushes.constData(), double(usage.ru_maxrss) / 1024.0, idle,
                exact ? "exact" : "not exact");
    return 0;
}

// The bare Qt form's model over the same table: what a plain QSqlTableModel costs for the first screenful.
int qtForm(const QString &service)
{
    QElapsedTimer t;
    t.start();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"));
    db.setConnectOptions(QStringLiteral("service=%1").arg(service));
    if (!db.open())
        throw std::runtime_error("QPSQL: " + db.lastError().text().toStdString());
    QSqlTableModel model(nullptr, db);
    model.setTable(QStringLiteral("nalich"));
    model.setSort(model.fieldIndex(QStringLiteral("Naim")), Qt::AscendingOrder);
    model.select();
    for (int i = 0; i < 20; ++i)
        model.data(model.index(i, 1));
    const double first = msSince(t);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("bare QSqlTableModel (QPSQL): first rows %.1f ms, peak RSS %.1f MB\n", first, double(usage.ru_maxrss) / 1024.0);
    return 0;
}

int intArg(const QStringList &args, const char *name, int fallback)
{
    const int i = int(args.indexOf(QLatin1String(name)));
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.value(1) == QLatin1String("--big-clerk"))
            return bigClerk(args.value(2));
        if (args.value(1) == QLatin1String("--qt-form"))
            return qtForm(args.value(2));
        if (args.value(1) == QLatin1String("--cuts-clerk"))
            return cutsClerk(args.value(2).toInt(), args.value(3).toInt(), args.value(4).toUInt());
        if (args.value(1) == QLatin1String("--clerk")) {
            const QString mode = args.value(2);
            const int posts = args.value(3).toInt(), hot = args.value(4).toInt();
            const quint32 seed = args.value(5).toUInt();
            const Outcome o = mode == QLatin1String("engine") ? clerkThroughEngine(posts, hot, seed)
                                                              : clerkThroughLibpq(posts, hot, seed, args.value(6));
            std::printf("%lld %lld %lld %lld\n", o.saved, o.conflicts, o.loopMs, o.gaveUp);
            return 0;
        }
        if (const int at = int(args.indexOf(QLatin1String("--windows"))); at >= 0) {
#ifdef VELMO_BENCH_WINDOWS
            ManyWindowsOptions o;
            o.counts.clear();
            for (const QString &n : args.value(at + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
                if (n.toInt() > 0)
                    o.counts.push_back(n.toInt());
            if (o.counts.empty())
                throw std::runtime_error("--windows takes counts of windows, such as 10,50,90");
            o.lines = intArg(args, "--lines", 1000000);
            o.saves = intArg(args, "--saves", 20);
            o.maxConnections = intArg(args, "--max-connections", 100);
            o.idleSeconds = intArg(args, "--idle", 10);
            o.alone = intArg(args, "--alone", 3);
            const int rateAt = int(args.indexOf(QLatin1String("--rate")));
            o.rate = rateAt >= 0 ? args.value(rateAt + 1).toDouble() : 1.0;
            if (const int logAt = int(args.indexOf(QLatin1String("--statements"))); logAt >= 0)
                o.statementLog = args.value(logAt + 1);
            if (o.lines < 10 || o.saves < 1 || o.rate <= 0 || o.maxConnections < 3 || o.alone < 0 || o.idleSeconds < 1)
                throw std::runtime_error("--lines, --saves, --rate and --max-connections take positive values");
            return manyWindowsRun(o);
#else
            throw std::runtime_error("this build has no window benches (they need X11 and the program itself)");
#endif
        }
        const int clerks = intArg(args, "--clerks", 16), posts = intArg(args, "--posts", 500);
        const int lines = intArg(args, "--lines", 100000), hot = intArg(args, "--hot", 100);
        if (!velmo::test::PgCluster::shared()) {
            std::fprintf(stderr, "%s\n", qPrintable(velmo::test::PgCluster::skipReason()));
            return 1;
        }
        PgDatabase db(QStringLiteral("velmo_bench"));
        QTemporaryDir dir;
        const QString aliases = dir.filePath(QStringLiteral("aliases.ini"));
        QFile f(aliases);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("[BENCH]\ndriver = postgresql\nservice = %1\n").arg(db.service()).toUtf8());
        f.close();
        qputenv("VELMO_ALIASES", QFile::encodeName(aliases));
        createTables(QStringLiteral("BENCH"), stockTableDefs());
        db.exec(QStringLiteral("INSERT INTO nalich (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") SELECT 'Товар ' || (i %% 1000), "
                               "'М-' || i, 1, %2 FROM generate_series(1, %1) AS i; ANALYZE nalich").arg(lines).arg(kPrices).replace(QLatin1String("%%"), QLatin1String("%")));
        if (const int cutMs = intArg(args, "--cuts", 0); cutMs > 0)
            return cutsRun(args.value(0), clerks, posts, hot, cutMs, intArg(args, "--away", 0), db);
        std::printf("%d clerks x %d posts on the same %d lines of a %d-line stock\n", clerks, posts, hot, lines);
        for (const QString &mode : {QStringLiteral("engine"), QStringLiteral("libpq")}) {
            const Round r = runClerks(args.value(0), mode, clerks, posts, hot, db);
            std::printf("%-7s %lld posts saved, %lld given up, %lld conflicts reported, lost updates %lld, %.0f posts/s "
                        "while posting (%.2f s; %.2f s with the processes' start)\n",
                        qPrintable(mode), r.total.saved, r.total.gaveUp, r.total.conflicts, r.added - r.total.saved,
                        1000.0 * double(r.total.saved) / double(std::max<qint64>(1, r.total.loopMs)),
                        double(r.total.loopMs) / 1000.0, r.seconds);
        }
        const int big = intArg(args, "--big", 0);
        if (big > lines) {
            db.exec(QStringLiteral("INSERT INTO nalich (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") SELECT 'Товар ' || (i %% 1000), "
                                   "'М-' || i, 1, %3 FROM generate_series(%1, %2) AS i")
                        .arg(lines + 1)
                        .arg(big)
                        .arg(kPrices)
                        .replace(QLatin1String("%%"), QLatin1String("%")));
            db.exec(QStringLiteral("VACUUM ANALYZE nalich"));
            std::printf("one clerk on a %d-line stock: ", big);
            std::fflush(stdout);
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(args.value(0), {QStringLiteral("--big-clerk"), db.service()});
            if (!child.waitForFinished(600000) || child.exitCode() != 0)
                throw std::runtime_error("the big clerk failed");
            QProcess form;
            form.setProcessChannelMode(QProcess::ForwardedChannels);
            form.start(args.value(0), {QStringLiteral("--qt-form"), db.service()});
            if (!form.waitForFinished(600000) || form.exitCode() != 0)
                throw std::runtime_error("the Qt form failed");
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmo_pg_bench: %s\n", e.what());
        return 1;
    }
}
