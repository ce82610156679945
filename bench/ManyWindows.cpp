/*
 * Measures what many open stock windows cost one PostgreSQL server, and how soon they show a line
 * saved by somebody else. It starts a private server, fills a stock and runs the windows as real
 * processes on a virtual screen. At each window count it reads the server's CPU at rest, then
 * around single saves, then under saves at a steady rate. The saves go through one side
 * connection, and a window has followed when the pixels of its first line differ from those
 * grabbed before the save. Windows stay open from one count to the next, so counts run upwards and
 * a refused window ends the run.
 */
#include "ManyWindows.h"

#include "bench/FormLayout.h"
#include "bench/Measure.h"
#include "bench/ProcFigures.h"
#include "bench/ScreenWatch.h"
#include "bench/WindowStocks.h"
#include "support/PgCluster.h"

#include <libpq-fe.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace velmo::bench;

namespace {

// Windows per row of tiles. The placing of a window and the size of the virtual screen both use
// it, so the two stay in step.
constexpr int kColumns = 10;
constexpr int kRowsShown = 40;
constexpr int kOpenTimeoutMs = 120000;
constexpr int kAloneSeconds = 5;  // a save alone: longer than any window's delayed work after it

struct Window {
    std::unique_ptr<QProcess> process;
    pid_t pid = -1;
    // Stays 0 until waitForRows has seen the window's rows; look and watch grab the screen by this
    // id.
    unsigned long id = 0;
    int x = 0, y = 0;  // where it was placed on the screen
};

// The server's CPU: the postmaster and every process it started (backends, writer, checkpointer, autovacuum).
double serverCpu(pid_t postmaster)
{
    // A running total, so callers take the difference of two readings around the span they
    // measure.
    double cpu = procCpuSeconds(postmaster);
    for (pid_t child : childrenOf(postmaster))
        cpu += procCpuSeconds(child);
    return cpu;
}

// The first line of postmaster.pid is the process id of the postmaster, whose children serverCpu
// then adds up.
pid_t postmasterOf(const QString &clusterDir)
{
    QFile f(clusterDir + QStringLiteral("/data/postmaster.pid"));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("the bench's server wrote no postmaster.pid");
    return pid_t(f.readLine().trimmed().toInt());
}

// Nearest-rank percentile, for p above 0 and up to 1: with 25 values and p = 0.9, ceil(22.5) - 1
// gives index 22, the 23rd smallest. No interpolation is done, so the result is a time that was
// really measured; an empty list gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(std::ceil(p * double(v.size())) - 1))];
}

// Owns the window processes and reads their pictures from the screen. The position of a window in
// m_windows ties together the results of look and watch, so no window may be opened between those
// two calls.
class Shop {
public:
    Shop(const FormLayout &form, const QString &display, const QString &aliasFile)
        : m_form(form), m_screen(display), m_display(display), m_aliasFile(aliasFile)
    {
    }
    ~Shop()
    {
        for (Window &w : m_windows)
            stop(*w.process);
    }

    // Opens windows until `count` are open, a few at a time; returns false when the server refused one (the
    // window showed its start-up error box), leaving the others open.
    bool openUpTo(int count)
    {
        while (int(m_windows.size()) < count) {
            // Going from 0 to 14 windows takes batches of 6, 6 and 2. The windows of a batch start
            // up side by side and are then waited for in turn.
            const int batch = std::min(6, count - int(m_windows.size()));
            std::vector<Window> starting;
            // The index chooses the tile, so it counts the windows already open and those started
            // earlier in this batch. After a refusal the open windows may no longer fill the first
            // tiles without a gap, which is why the caller opens no more.
            for (int i = 0; i < batch; ++i)
                starting.push_back(start(int(m_windows.size() + starting.size())));
            bool refused = false;
            for (Window &w : starting) {
                if (waitForRows(w))
                    m_windows.push_back(std::move(w));
                else {
                    // The rest of the batch is still waited for, so windows that did come up are
                    // kept and counted.
                    stop(*w.process);
                    refused = true;
                }
            }
            if (refused)
                return false;
        }
        return true;
    }

    int open() const { return int(m_windows.size()); }
    QString refusal() const { return m_refusal; }

    // The first-line bands of every window, as they show now.
    std::vector<Pixels> look()
    {
        std::vector<Pixels> bands;
        for (const Window &w : m_windows)
            bands.push_back(m_screen.grab(w.id, m_form.firstLine()));
        return bands;
    }

    // After a save committed at `savedAt`: until `deadline`, the milliseconds each window took to change from
    // `before` (nullopt for a window that had not changed by then).
    std::vector<std::optional<double>> watch(const std::vector<Pixels> &before, Clock::time_point savedAt,
                                             Clock::time_point deadline)
    {
        std::vector<std::optional<double>> seen(m_windows.size());
        // A window with an empty band before the save stays pending to the end, so with one of
        // those the loop runs until the deadline even when the others have changed.
        std::size_t pending = m_windows.size();
        while (pending > 0 && Clock::now() < deadline) {
            for (std::size_t i = 0; i < m_windows.size(); ++i) {
                if (seen[i] || before[i].empty())
                    continue;  // an empty band is a window that could not be read before the save: it counts as missed
                const Pixels now = m_screen.grab(m_windows[i].id, m_form.firstLine());
                if (!now.empty() && now != before[i]) {
                    // Taken after the grab, so the figure includes the time the grab took and,
                    // with many windows, the wait for this window's turn in the pass.
                    seen[i] = msSince(savedAt);
                    --pending;
                }
            }
            // A short rest between passes, so that the watching does not keep a core busy beside
            // the windows and the server it measures.
            QThread::msleep(1);
        }
        return seen;
    }

private:
    Window start(int index)
    {
        Window w;
        // A tile is the form plus 4 pixels each way. Index 23 lands in column 3 of row 2, at x = 3
        // * tileW and y = 2 * tileH.
        const int tileW = m_form.form.width + 4, tileH = m_form.form.height + 4;
        w.x = (index % kColumns) * tileW;
        w.y = (index / kColumns) * tileH;
        w.process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("VELMO_ALIASES"), m_aliasFile);
        w.process->setProcessEnvironment(env);
        w.process->setStandardOutputFile(QProcess::nullDevice());
        w.process->setStandardErrorFile(QProcess::nullDevice());
        // Qt places the first window where -geometry says, so the windows never overlap.
        w.process->start(QStringLiteral(VELMO_WINDOW_PATH), {QStringLiteral("-geometry"), QStringLiteral("+%1+%2").arg(w.x).arg(w.y)});
        if (!w.process->waitForStarted(10000))
            throw std::runtime_error("cannot start the stock window");
        w.pid = pid_t(w.process->processId());
        return w;
    }

    // Polls until the window shows text in its rows, and only then sets its id. It fails when the
    // process ends, when a window with another title comes up, or when the timeout runs out;
    // m_refusal then says which. The timeout counts from this call, not from the start of the
    // process.
    bool waitForRows(Window &w)
    {
        const auto started = Clock::now();
        while (msSince(started) < kOpenTimeoutMs) {
            // No event loop runs here, so state() alone would not notice an exit;
            // waitForFinished(0) lets QProcess take note of it without blocking.
            if (w.process->state() != QProcess::Running || w.process->waitForFinished(0)) {
                m_refusal = QStringLiteral("a window ended at start-up");
                return false;
            }
            const TopWindow top = m_screen.windowOf(w.pid);
            // The stock window is titled Form1, so any other title at this stage is taken for the
            // start-up error box and quoted in the refusal.
            if (top.id && top.title != QLatin1String("Form1")) {
                m_refusal = QStringLiteral("a window showed \"%1\" at start-up").arg(top.title);
                return false;
            }
            if (top.id && showsText(m_screen.grab(top.id, m_form.lines()), kRowsShown)) {
                w.id = top.id;
                return true;
            }
            QThread::msleep(5);
        }
        m_refusal = QStringLiteral("a window showed no rows within %1 s").arg(kOpenTimeoutMs / 1000);
        return false;
    }

    static void stop(QProcess &p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        // Asks first and kills after 5 s; the second wait collects the killed process.
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

    FormLayout m_form;
    ScreenReader m_screen;
    QString m_display;
    QString m_aliasFile;
    std::vector<Window> m_windows;
    // Why a window was last refused; a later refusal in the same batch replaces it.
    QString m_refusal;
};

// The bench's one connection, made before any window takes a slot: it saves the other clerk's lines and counts the
// connections the windows hold (every one of the database's but its own).
class SideConnection {
public:
    explicit SideConnection(const QString &service) : m_conn(PQconnectdb(("service=" + service.toUtf8()).constData()))
    {
        if (PQstatus(m_conn) != CONNECTION_OK)
            throw std::runtime_error(std::string("the bench cannot connect: ") + PQerrorMessage(m_conn));
    }
    ~SideConnection() { PQfinish(m_conn); }
    // A copy would close the same connection a second time.
    SideConnection(const SideConnection &) = delete;
    SideConnection &operator=(const SideConnection &) = delete;

    // The bench's own session is left out by its pid, and sessions of other databases by datname.
    int windowsConnections() { return run("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                           "AND pid <> pg_backend_pid()", {}).toInt(); }
    // From now on the server logs every statement with its duration and the session that ran it.
    void logStatements()
    {
        // Three calls, because PQexecParams takes one statement at a time and ALTER SYSTEM may not
        // run inside a transaction block. The reload brings the settings to sessions that are
        // already open.
        run("ALTER SYSTEM SET log_min_duration_statement = 0", {});
        run("ALTER SYSTEM SET log_line_prefix = '%p '", {});
        run("SELECT pg_reload_conf()", {});
    }
    // No transaction is open, so the UPDATE commits by itself and has been committed when this
    // returns; the caller starts its clock there. A name that matches no line is not an error
    // here.
    void save(const QString &naim, int kolvo) { run("UPDATE nalich SET \"Kolvo\" = $1 WHERE \"Naim\" = $2", {QByteArray::number(kolvo), naim.toUtf8()}); }

private:
    // Runs one statement with its values as text and returns the first column of the first row, or
    // an empty array when there are no rows. Any status other than rows or a completed command
    // throws.
    QByteArray run(const char *sql, const std::vector<QByteArray> &values)
    {
        std::vector<const char *> params;
        // These pointers look into `values`, which must outlive the PQexecParams call.
        for (const QByteArray &v : values)
            params.push_back(v.constData());
        PGresult *r = PQexecParams(m_conn, sql, int(params.size()), nullptr, params.data(), nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(r);
        // The value and the error text are copied out before PQclear frees the result they belong
        // to.
        const QByteArray first = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? QByteArray(PQgetvalue(r, 0, 0)) : QByteArray();
        const std::string why = PQresultErrorMessage(r);
        PQclear(r);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            throw std::runtime_error("the bench's statement failed: " + why);
        return first;
    }
    PGconn *m_conn;
};

} // namespace

int manyWindowsRun(const ManyWindowsOptions &o)
{
    const FormLayout form = readFormLayout(QStringLiteral(VELMO_FORM_UI));
    // A server of the bench's own, so its connection slots are a default server's rather than the tests'.
    QTemporaryDir clusterDir(QDir::tempPath() + QStringLiteral("/velmo-pg-XXXXXX"));
    QTemporaryDir work;
    if (!clusterDir.isValid() || !work.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    velmo::test::PgCluster::start(clusterDir.path(), false, o.maxConnections);
    // Declared before the database, the side connection, the screen and the shop, so it is
    // destroyed after them: the windows and connections are gone when the server stops. It is also
    // destroyed before clusterDir, so server.log can still be copied. The old log is removed first
    // because QFile::copy does not overwrite.
    struct Stopper {
        QString dir;
        QString log;
        ~Stopper()
        {
            velmo::test::PgCluster::stop(dir);
            if (!log.isEmpty()) {
                QFile::remove(log);
                QFile::copy(dir + QStringLiteral("/server.log"), log);
            }
        }
    } stopper{clusterDir.path(), o.statementLog};
    const QString pointer = work.filePath(QStringLiteral("cluster"));
    {
        // The inner block closes the file, so the path is on disk before VELMO_TEST_PG points to
        // it.
        QFile f(pointer);
        if (!f.open(QIODevice::WriteOnly) || f.write(clusterDir.path().toUtf8()) < 0)
            throw std::runtime_error("cannot write " + pointer.toStdString());
    }
    qputenv("VELMO_TEST_PG", QFile::encodeName(pointer));
    velmo::test::PgDatabase db(QStringLiteral("velmo_windows_bench"));
    const auto filling = Clock::now();
    stocks::fillPgStock(db, o.lines);
    std::printf("a %lld-line stock on a private PostgreSQL server with max_connections %d, filled in %.1f s\n", o.lines,
                o.maxConnections, msSince(filling) / 1000.0);
    const QString aliasFile = work.filePath(QStringLiteral("aliases.ini"));
    stocks::writeVelmoAlias(aliasFile, {}, db.service());
    const pid_t postmaster = postmasterOf(clusterDir.path());
    SideConnection side(db.service());

    // `counts` must not be empty, as the result of max_element is read straight away. The screen
    // is made for the largest count at once: 23 windows need (23 + 9) / 10 = 3 rows.
    const int most = *std::max_element(o.counts.begin(), o.counts.end());
    const int rows = (most + kColumns - 1) / kColumns;
    VirtualScreen display(kColumns * (form.form.width + 4), std::max(768, rows * (form.form.height + 4)));
    Shop shop(form, display.display(), aliasFile);
    std::vector<int> counts = o.counts;
    // openUpTo can add windows but not close them, so the counts must rise. A repeated count opens
    // nothing and is measured again.
    std::sort(counts.begin(), counts.end());
    // Seconds between saves: a rate of 2 gives 0.5.
    const double period = 1.0 / o.rate;
    int kolvo = 1000;
    // One save of the top line; the milliseconds each window took to show it go to `seenMs` (a window that had not
    // shown it by `deadline` counts in `missed`).
    const auto saveAndWatch = [&](Clock::time_point deadline, std::vector<double> &seenMs, int &missed) {
        const std::vector<Pixels> before = shop.look();
        // The quantity grows with each save, so the top line's text differs from the one before
        // and the pixels can show it. The pictures must be taken before this call.
        side.save(stocks::firstMarker(), ++kolvo);
        const auto savedAt = Clock::now();
        // However late the save returns, the windows get at least 100 ms to show it.
        for (const std::optional<double> &ms : shop.watch(before, savedAt, std::max(deadline, savedAt + std::chrono::milliseconds(100)))) {
            if (ms)
                seenMs.push_back(*ms);
            else
                ++missed;
        }
    };
    // `of` is saves times open windows, and each such pair is either a time in `ms` or one of
    // `missed`: 20 saves on 30 windows make 600.
    const auto seenText = [](const std::vector<double> &ms, int missed, int of) {
        return QStringLiteral("shown after median %1 ms, p90 %2 ms, max %3 ms; missed by %4 of %5")
            .arg(median(ms), 0, 'f', 0)
            .arg(percentile(ms, 0.9), 0, 'f', 0)
            .arg(ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), 0, 'f', 0)
            .arg(missed)
            .arg(of);
    };
    for (const int count : counts) {
        const bool all = shop.openUpTo(count);
        // Also keeps the divisions by `open` below from dividing by zero.
        if (shop.open() == 0) {
            std::printf("%d windows: none opened: %s\n", count, qPrintable(shop.refusal()));
            break;
        }
        QThread::sleep(3);  // the windows' start-up work done
        const int open = shop.open();
        const int connections = side.windowsConnections();
        // Idle: what the open windows cost the server doing nothing.
        double cpu = serverCpu(postmaster);
        auto from = Clock::now();
        QThread::sleep(ulong(o.idleSeconds));
        // CPU seconds per second of wall time, divided by the time really elapsed rather than the
        // time asked for. The figures for saves below subtract this rate.
        const double idlePerSecond = (serverCpu(postmaster) - cpu) / (msSince(from) / 1000.0);
        std::printf("%d windows: %d open%s, holding %d server connections; idle, the server spends %.1f ms of CPU per s\n",
                    count, open, all ? "" : qPrintable(QStringLiteral(" (the next refused: %1)").arg(shop.refusal())),
                    connections, idlePerSecond * 1000.0);
        if (!o.statementLog.isEmpty())
            side.logStatements();
        // Saves alone, each followed by as long as any window's delayed work could take: what one save costs.
        {
            std::vector<double> seenMs, spent;
            int missed = 0;
            for (int a = 0; a < o.alone; ++a) {
                cpu = serverCpu(postmaster);
                from = Clock::now();
                // Watching ends a second before the next save is due; the CPU is read after the
                // full 5 s, so work the save set off later is counted too.
                saveAndWatch(from + std::chrono::seconds(kAloneSeconds - 1), seenMs, missed);
                std::this_thread::sleep_until(from + std::chrono::seconds(kAloneSeconds));
                // With an idle rate of 0.02, a rise of 0.25 s over 5 s leaves 0.25 - 0.1 = 0.15 s,
                // printed as 150 ms, or 5 ms per window with 30 open.
                spent.push_back(serverCpu(postmaster) - cpu - idlePerSecond * msSince(from) / 1000.0);
            }
            if (!spent.empty())
                std::printf("  one save alone (x%d, %d s apart): server CPU %.1f ms (%.2f ms per window); %s\n", o.alone,
                            kAloneSeconds, median(spent) * 1000.0, median(spent) * 1000.0 / open,
                            qPrintable(seenText(seenMs, missed, o.alone * open)));
        }
        // Saves at a steady rate, then as long again as a window's delayed work could take.
        std::vector<double> seenMs;
        int missed = 0;
        cpu = serverCpu(postmaster);
        from = Clock::now();
        for (int s = 0; s < o.saves; ++s) {
            // Each start is reckoned from `from`, not from the save before, so small delays do not
            // add up. With a period of 0.5 s, save 3 starts at 1.5 s and is watched until 2.0 s.
            std::this_thread::sleep_until(from + std::chrono::microseconds(qint64(double(s) * period * 1e6)));
            saveAndWatch(from + std::chrono::microseconds(qint64(double(s + 1) * period * 1e6)), seenMs, missed);
        }
        QThread::sleep(3);
        const double seconds = msSince(from) / 1000.0;
        const double spent = serverCpu(postmaster) - cpu;
        // The idle share covers the whole span, the closing 3 s included, since `spent` covers it
        // as well.
        const double perSave = (spent - idlePerSecond * seconds) / double(o.saves);
        std::printf("  a save every %.2f s (x%d, then 3 s): server CPU %.1f ms per save (%.2f ms per window), %.1f %% of "
                    "one core; %s\n",
                    period, o.saves, perSave * 1000.0, perSave * 1000.0 / open, 100.0 * spent / seconds,
                    qPrintable(seenText(seenMs, missed, o.saves * open)));
        // Each count takes long, so its lines are pushed out at once even when the output goes to
        // a file or pipe.
        std::fflush(stdout);
        // The windows that did open have been measured by now; a larger count would meet the same
        // refusal.
        if (!all)
            break;
    }
    std::printf("Server CPU: the postmaster and all its children, less the idle rate; shown: from the save's commit until "
                "the window's top line changed on the screen\n");
    return 0;
}
