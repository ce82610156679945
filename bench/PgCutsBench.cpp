#include "PgCutsBench.h"

#include "engine/Driver.h"
#include "support/PgCluster.h"
#include "support/PgProxy.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace velmo::engine;

namespace {

struct Counts {
    qint64 saved = 0;         // edits reported saved
    qint64 added = 0;         // lines reported added
    qint64 conflicts = 0;     // refused for another clerk's change
    qint64 failures = 0;      // failed before anything was sent or found not done at once: tried again
    qint64 doneAtOnce = 0;    // answer lost, found done within the same call (the notice)
    qint64 inDoubt = 0;       // answer lost, server not reachable at once
    qint64 doubtLanded = 0;   // of those: found done when it answered
    qint64 doubtNot = 0;      // of those: found not done, sent again
    qint64 settleTries = 0;   // settleDoubt calls that still could not tell
    qint64 overtaken = 0;     // answer lost, and another clerk changed the line since: cannot be told
};

// Asks about the write in doubt until the server answers; true when it had landed.
bool settle(Table &t, Counts &c)
{
    for (;;) {
        try {
            const auto s = t.settleDoubt();  // throws RecordChanged when it cannot be told
            const bool landed = s && s->landed;
            ++(landed ? c.doubtLanded : c.doubtNot);
            (void)t.takeNotice();
            return landed;
        } catch (const EngineError &e) {
            if (e.kind() == ErrorKind::RecordChanged)
                throw;
            ++c.settleTries;
            QThread::msleep(20);
        }
    }
}

enum class Done { Yes, Refused, Untold };

// One write, as a clerk pressing Запомнить until it is done: Yes when done (found done counts), Refused for another
// clerk's change, Untold when its answer was lost and another clerk changed the line since.
template <class Write>
Done untilDone(Table &t, Counts &c, Write &&write)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        try {
            write();
            if (!t.takeNotice().isEmpty())
                ++c.doneAtOnce;
            return Done::Yes;
        } catch (const EngineError &e) {
            if (e.kind() == ErrorKind::RecordChanged) {
                if (e.message().contains(QLatin1String("cannot be told"))) {
                    ++c.overtaken;
                    return Done::Untold;
                }
                ++c.conflicts;
                return Done::Refused;  // read again
            }
            if (t.writeInDoubt()) {
                ++c.inDoubt;
                try {
                    if (settle(t, c))
                        return Done::Yes;
                } catch (const EngineError &) {
                    ++c.overtaken;
                    return Done::Untold;
                }
                continue;
            }
            ++c.failures;
            QThread::msleep(5);
        }
    }
    throw std::runtime_error("a write never went through");
}

template <class F>
auto retried(F &&f)
{
    for (int attempt = 0;; ++attempt) {
        try {
            return f();
        } catch (const EngineError &) {
            if (attempt > 500)
                throw;
            QThread::msleep(5);
        }
    }
}

} // namespace

int cutsClerk(int posts, int hot, quint32 seed)
{
    QRandomGenerator random(seed);
    auto stock = retried([] { return openTable(QStringLiteral("BENCH"), QStringLiteral("NALICH.DB")); });
    Counts c;
    for (int i = 0; i < posts; ++i) {
        if (i % 10 == 9) {
            const Row line{QStringLiteral("Товар 1"), QStringLiteral("К%1-%2").arg(seed).arg(i), qint64(1), 99.99};
            if (untilDone(*stock, c, [&] { stock->insert(line); }) != Done::Yes)
                throw std::runtime_error("a new line was refused");
            ++c.added;
            continue;
        }
        const RowId id = 1 + random.bounded(hot);
        const double price = i % 2 ? 12.30 : 99.99;
        for (;;) {
            const auto [read, found] = retried([&] {
                stock->refresh();
                const qint64 pos = stock->positionOf(id);
                return std::make_pair(pos >= 0 ? stock->rowAt(pos) : Row(), pos >= 0);
            });
            if (!found)
                throw std::runtime_error("a hot line vanished");
            Row mine = read;
            mine[2] = read[2].toLongLong() + 1;
            mine[3] = price;
            const Done done = untilDone(*stock, c, [&] { stock->update(id, read, mine); });
            if (done == Done::Yes)
                ++c.saved;
            if (done != Done::Refused)
                break;  // an untold edit is not made again blindly: the clerk looks at the line first
        }
    }
    std::printf("%lld %lld %lld %lld %lld %lld %lld %lld %lld %lld\n", c.saved, c.added, c.conflicts, c.failures, c.doneAtOnce,
                c.inDoubt, c.doubtLanded, c.doubtNot, c.settleTries, c.overtaken);
    return 0;
}

int cutsRun(const QString &self, int clerks, int posts, int hot, int cutMs, int awayMs, velmo::test::PgDatabase &db)
{
    velmo::test::PgProxy proxy(db);
    proxy.servicePointingHere(db);
    const qint64 before = db.query(QStringLiteral("SELECT sum(\"Kolvo\") FROM nalich WHERE velmo_id <= %1").arg(hot)).toLongLong();
    std::atomic<bool> done{false};
    std::atomic<int> cuts{0};
    std::thread cutter([&] {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(cutMs));
            proxy.refuse(awayMs > 0);
            proxy.cutAll();
            ++cuts;
            if (awayMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(awayMs));
                proxy.refuse(false);
            }
        }
    });
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < clerks; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(self, {QStringLiteral("--cuts-clerk"), QString::number(posts), QString::number(hot), QString::number(1000 + i)});
        children.push_back(std::move(p));
    }
    qint64 sum[10] = {};
    bool failed = false;
    for (auto &p : children) {
        if (!p->waitForFinished(600000) || p->exitCode() != 0) {
            std::fprintf(stderr, "a clerk failed: %s\n", p->readAllStandardError().constData());
            failed = true;
            continue;
        }
        const QList<QByteArray> words = p->readAllStandardOutput().trimmed().split(' ');
        for (int k = 0; k < 10; ++k)
            sum[k] += words.value(k).toLongLong();
    }
    done = true;
    cutter.join();
    const double seconds = double(timer.elapsed()) / 1000.0;
    const qint64 added = db.query(QStringLiteral("SELECT sum(\"Kolvo\") FROM nalich WHERE velmo_id <= %1").arg(hot)).toLongLong() - before;
    const qint64 lines = db.query(QStringLiteral("SELECT count(*) FROM nalich WHERE \"Model\" LIKE 'К%'")).toLongLong();
    const qint64 distinct = db.query(QStringLiteral("SELECT count(DISTINCT \"Model\") FROM nalich WHERE \"Model\" LIKE 'К%'")).toLongLong();
    const qint64 priceNoise = db.query(QStringLiteral("SELECT count(*) FROM nalich WHERE velmo_id <= %1 AND \"Zena\" NOT IN (10.5, 12.30, 99.99)")
                                           .arg(hot)).toLongLong();
    const qint64 priceWrong = db.query(QStringLiteral("SELECT count(*) FROM nalich WHERE velmo_id <= %1 AND round(\"Zena\", 2) NOT IN (10.5, 12.30, 99.99)")
                                           .arg(hot)).toLongLong();
    std::printf("%d clerks x %d posts (every tenth a new line), links cut every %d ms (%d cuts), the server then away "
                "for %d ms; %.1f s\n", clerks, posts, cutMs, cuts.load(), awayMs, seconds);
    // An untold edit may have landed or not: the quantities must lie between the saves and the saves plus those.
    std::printf("edits: %lld saved, %lld untold (answer lost, the line changed by another clerk since), quantities "
                "added %lld: lost updates %lld, double applies %lld (untold ones that landed: %lld); %lld refused for "
                "another clerk's change\n",
                sum[0], sum[9], added, std::max<qint64>(0, sum[0] - added), std::max<qint64>(0, added - sum[0] - sum[9]),
                std::clamp<qint64>(added - sum[0], 0, sum[9]), sum[2]);
    std::printf("new lines: %lld reported added, %lld in the table, %lld distinct: stored twice %lld, lost %lld\n", sum[1],
                lines, distinct, lines - distinct, std::max<qint64>(0, sum[1] - distinct));
    std::printf("answers lost: %lld found done at once; %lld in doubt (server not reachable yet), of which %lld found done "
                "and %lld found not done and sent again (%lld asks before the server answered); %lld other failures "
                "tried again\n",
                sum[4], sum[5], sum[6], sum[7], sum[8], sum[3]);
    std::printf("hot lines' prices: %lld not held exactly as sent (12.30 / 99.99), %lld wrong at two decimals\n", priceNoise,
                priceWrong);
    return failed ? 1 : 0;
}
