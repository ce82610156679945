// velmo_window_bench: the real stock window (VelmoProject), started as a clerk starts it, under a virtual X server
// of the bench's own, side by side in the same run with a bare QSqlTableModel form (velmo_bare_form) on the same
// tables: SQLite stocks of 1,000,000 and 10,000,000 lines and a PostgreSQL stock of 1,000,000 lines on a private
// cluster the bench starts. Rounds are interleaved (each round runs every stock, the two programs in turn, the
// first of them alternating), and the report gives medians with their range.
//
// Everything is seen from outside the program: the clock starts when the process is started, and the first rows
// are painted when the stock grid's pixels (read with XGetImage every few milliseconds) first hold text; the memory
// and CPU are the kernel's figures for the process (/proc/PID). One trial is:
//   open → first rows painted  (RSS now)
//   click on the grid, Ctrl+End → the grid's pixels stop changing (the last line)
//   IDLE seconds doing nothing
//   peak RSS (VmHWM) over all of it; CPU seconds after the first rows, and of the idle part alone
//   (the bare form's Ctrl+End is QTableView's: on SQLite the last row it has fetched, not the stock's last line)
//   the stock window only: PROBES saves of the last line by another process (SQLite or libpq), each timed from its
//   commit until the window's pixels change (the live view), and the window's CPU seconds from the commit until it
//   is quiet again (no CPU for half a second, looked for from 2.5 s on, past the wait before any idle work)
//
//   build/bench/velmo_window_bench [--sizes 1000000,10000000] [--pg-lines 1000000] [--rounds 5] [--idle 20]
//                                  [--probes 3] [--cache /tmp/velmo-window-bench] [--json FILE] [--only window,bare]
//                                  [--shots DIR] [--journal]
//
// --journal builds the SQLite stocks as `create` makes them, journal and all (the lines loaded in bulk, the journal
// empty after it), in folders of their own beside those of stocks without one.
//   build/bench/velmo_window_bench --quick      (100,000 lines on both drivers, one round, 3 s idle: about a minute)
//
// --pg-lines 0 leaves PostgreSQL out (as it is when its server programs are not installed). The SQLite stocks are
// built once per size into the cache folder (about ten seconds per million lines) and reused; the PostgreSQL
// stock is filled anew on every run. --shots DIR keeps a picture of every trial's window at its first rows, its
// last line and each save seen, to check that what was timed is what a clerk would see. Needs Xvfb and xdotool (Debian: xvfb, xdotool). Never run by the tests.
#include "bench/FormLayout.h"
#include "bench/Measure.h"
#include "bench/ProcFigures.h"
#include "bench/ScreenWatch.h"
#include "bench/WindowStocks.h"
#include "support/PgCluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace velmo::bench;

namespace {

constexpr int kRowsShown = 40;         // dark pixels in the lines' area that only text makes
constexpr int kSettledMs = 700;        // the grid unchanged this long after Ctrl+End: the last line is shown
constexpr int kOpenTimeoutMs = 180000; // a 10M-line stock on a busy machine is slow, but not this slow
constexpr int kPollMs = 2;

struct Options {
    std::vector<long long> sizes{1000000, 10000000};
    long long pgLines = 1000000;
    int rounds = 5;
    int idleSeconds = 20;
    int probes = 3;
    QString cache = QStringLiteral("/tmp/velmo-window-bench");
    QString jsonFile;
    QString shots;  // a folder for pictures of each trial's window at its moments, to check what was measured
    QStringList only{QStringLiteral("window"), QStringLiteral("bare")};
    bool journal = false;
};

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "velmo_window_bench: %s\nusage: velmo_window_bench [--quick] [--sizes 1000000,10000000] [--pg-lines N] "
                 "[--rounds N] [--idle S] [--probes N] [--cache DIR] [--json FILE] [--only window,bare] [--shots DIR] [--journal]\n",
                 why);
    std::exit(2);
}

Options parseOptions(const QStringList &args)
{
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--quick")) {
            o.sizes = {100000};
            o.pgLines = 100000;
            o.rounds = 1;
            o.idleSeconds = 3;
            o.probes = 2;
            continue;
        }
        if (a == QLatin1String("--journal")) {
            o.journal = true;
            continue;
        }
        if (i + 1 >= args.size())
            usage("an option lacks its value");
        const QString value = args[++i];
        bool ok = true;
        if (a == QLatin1String("--sizes")) {
            o.sizes.clear();
            for (const QString &s : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                o.sizes.push_back(s.toLongLong(&ok));
                if (!ok || o.sizes.back() < 10)
                    usage("sizes are whole numbers of lines, at least 10");
            }
        } else if (a == QLatin1String("--pg-lines")) {
            o.pgLines = value.toLongLong(&ok);
        } else if (a == QLatin1String("--rounds")) {
            o.rounds = value.toInt(&ok);
            ok = ok && o.rounds > 0;
        } else if (a == QLatin1String("--idle")) {
            o.idleSeconds = value.toInt(&ok);
        } else if (a == QLatin1String("--probes")) {
            o.probes = value.toInt(&ok);
        } else if (a == QLatin1String("--cache")) {
            o.cache = value;
        } else if (a == QLatin1String("--json")) {
            o.jsonFile = value;
        } else if (a == QLatin1String("--shots")) {
            o.shots = value;
        } else if (a == QLatin1String("--only")) {
            o.only = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else {
            usage("unknown option");
        }
        if (!ok || o.pgLines < 0 || o.idleSeconds < 0 || o.probes < 0)
            usage("the values are whole numbers (rounds at least 1)");
    }
    return o;
}

struct Stock {
    QString label;         // "sqlite 1000000"
    QString sqliteFolder;  // empty on PostgreSQL
    QString pgService;
    QString aliasFile;
};

struct Trial {
    QString error;
    double firstMs = 0, rssAtFirstMb = 0, peakRssMb = 0, cpuAfterFirst = 0, cpuIdle = 0, lastLineMs = 0;
    std::vector<double> liveMs;
    std::vector<double> saveCpuS;  // the window's CPU from each save until it is quiet again
};

// One program under watch: started with the bench's display and the stock's alias file, stopped at the end.
class Watched {
public:
    Watched(const QString &program, const QStringList &arguments, const QString &display, const QString &aliasFile)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));  // whatever the build ran with
        env.insert(QStringLiteral("VELMO_ALIASES"), aliasFile);
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(m_errors.filePath(QStringLiteral("stderr")));
        started = Clock::now();
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("cannot start " + program.toStdString());
        pid = pid_t(m_process.processId());
    }
    ~Watched()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    bool running() { return m_process.state() == QProcess::Running && !m_process.waitForFinished(0); }
    QString lastWords() const
    {
        QFile f(m_errors.filePath(QStringLiteral("stderr")));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).trimmed().right(400);
    }

    Clock::time_point started;
    pid_t pid = -1;

private:
    QTemporaryDir m_errors;
    QProcess m_process;
};

void sleepMs(int ms)
{
    QThread::msleep(ulong(ms));
}

// Polls `area` of `window` until it differs from `before`, then until it has not changed for `settledMs` (0: return
// at the first change). Returns the milliseconds from `from` to the last change seen, or nullopt on the timeout.
std::optional<double> watchChange(ScreenReader &screen, unsigned long window, const Rect &area, const Pixels &before,
                                  Clock::time_point from, int settledMs, int timeoutMs)
{
    Pixels last = before;
    std::optional<Clock::time_point> changedAt;
    while (msSince(from) < timeoutMs) {
        const Pixels now = screen.grab(window, area);
        if (!now.empty() && now != last) {
            changedAt = Clock::now();
            last = now;
            if (settledMs == 0)
                break;
        } else if (changedAt && std::chrono::duration<double, std::milli>(Clock::now() - *changedAt).count() >= settledMs) {
            break;
        }
        sleepMs(kPollMs);
    }
    if (!changedAt)
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(*changedAt - from).count();
}

int g_kolvo = 100;
int g_trial = 0;

void shoot(ScreenReader &screen, const TopWindow &top, const Options &o, const char *moment)
{
    if (o.shots.isEmpty())
        return;
    const Pixels p = screen.grab(top.id, {0, 0, top.frame.width, top.frame.height});
    if (p.empty())
        return;
    QImage image(top.frame.width, top.frame.height, QImage::Format_RGB32);
    for (int y = 0; y < top.frame.height; ++y)
        for (int x = 0; x < top.frame.width; ++x)
            image.setPixel(x, y, p[std::size_t(y) * std::size_t(top.frame.width) + std::size_t(x)]);
    QDir().mkpath(o.shots);
    image.save(QDir(o.shots).filePath(QStringLiteral("trial%1-%2.png").arg(g_trial).arg(QLatin1String(moment))));
}  // every probe a new quantity, so every save changes what the window shows

// The CPU seconds of `pid` once it has used none for half a second, looked for from 2.5 s on: a window waits
// 1.5 s of quiet after another clerk's commit before any idle work, and that work is the save's too.
double cpuUntilQuiet(pid_t pid)
{
    sleepMs(2500);
    double cpu = procCpuSeconds(pid);
    for (int i = 0; i < 240; ++i) {
        sleepMs(500);
        const double now = procCpuSeconds(pid);
        if (now - cpu < 0.005)
            return now;
        cpu = now;
    }
    throw std::runtime_error("the window did not come to rest within two minutes of a save");
}

Trial runTrial(const QString &program, const QStringList &arguments, const Stock &stock, bool live, const FormLayout &form,
               const VirtualScreen &display, const Options &o)
{
    Trial t;
    ++g_trial;
    ScreenReader screen(display.display());
    Watched w(program, arguments, display.display(), stock.aliasFile);
    const Rect lines = form.lines();
    TopWindow top;
    // Open → first rows.
    for (;;) {
        if (!w.running())
            throw std::runtime_error("the program ended before showing rows: " + w.lastWords().toStdString());
        if (msSince(w.started) > kOpenTimeoutMs)
            throw std::runtime_error("no rows within the open timeout");
        top = screen.windowOf(w.pid);
        if (top.id && top.title.contains(QLatin1String("Error")))
            throw std::runtime_error("the program showed its error box: " + w.lastWords().toStdString());
        if (top.id && top.frame.width >= lines.x + lines.width && top.frame.height >= lines.y + lines.height
            && showsText(screen.grab(top.id, lines), kRowsShown)) {
            t.firstMs = msSince(w.started);
            break;
        }
        sleepMs(kPollMs);
    }
    const ProcFigures atFirst = procFigures(w.pid);
    t.rssAtFirstMb = atFirst.rssMb;
    shoot(screen, top, o, "first");
    // Ctrl+End on the stock grid → the last line.
    screen.click(top.id, form.firstLineX(), form.firstLineY());
    sleepMs(300);
    const Pixels beforeEnd = screen.grab(top.id, lines);
    const auto keyAt = Clock::now();
    screen.key(QStringLiteral("ctrl+End"));
    const std::optional<double> last = watchChange(screen, top.id, lines, beforeEnd, keyAt, kSettledMs, kOpenTimeoutMs);
    if (!last)
        throw std::runtime_error("Ctrl+End changed nothing on the screen");
    t.lastLineMs = *last;
    shoot(screen, top, o, "last");
    // Idle.
    const double cpuBeforeIdle = procCpuSeconds(w.pid);
    sleepMs(o.idleSeconds * 1000);
    const ProcFigures end = procFigures(w.pid);
    if (!end.alive)
        throw std::runtime_error("the program ended while idle: " + w.lastWords().toStdString());
    t.peakRssMb = end.peakRssMb;
    t.cpuAfterFirst = end.cpuSeconds - atFirst.cpuSeconds;
    t.cpuIdle = end.cpuSeconds - cpuBeforeIdle;
    // Another clerk's saves of the line on the screen.
    if (live && o.probes > 0) {
        auto saver = stock.sqliteFolder.isEmpty() ? stocks::MarkerSaver::postgres(stock.pgService)
                                                  : stocks::MarkerSaver::sqlite(stock.sqliteFolder);
        for (int i = 0; i < o.probes; ++i) {
            const Pixels before = screen.grab(top.id, lines);
            const double cpuBefore = procCpuSeconds(w.pid);
            saver.save(stocks::lastMarker(), ++g_kolvo);
            const auto savedAt = Clock::now();
            const std::optional<double> seen = watchChange(screen, top.id, lines, before, savedAt, 0, 10000);
            if (!seen)
                throw std::runtime_error("the window did not show another clerk's save within 10 s");
            t.liveMs.push_back(*seen);
            shoot(screen, top, o, "live");
            t.saveCpuS.push_back(cpuUntilQuiet(w.pid) - cpuBefore);
        }
    }
    return t;
}

struct Series {
    std::vector<Trial> trials;
    int failures = 0;
    QString lastError;
};

std::vector<double> column(const Series &s, double Trial::*field)
{
    std::vector<double> v;
    for (const Trial &t : s.trials)
        v.push_back(t.*field);
    return v;
}

QString figure(std::vector<double> v, int decimals)
{
    if (v.empty())
        return QStringLiteral("-");
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double low = *lo, high = *hi;
    QString s = QString::number(median(v), 'f', decimals);
    if (v.size() > 1)
        s += QStringLiteral(" (%1–%2)").arg(low, 0, 'f', decimals).arg(high, 0, 'f', decimals);
    return s;
}

QJsonObject seriesJson(const Series &s)
{
    QJsonObject o;
    const auto add = [&](const char *name, double Trial::*field) {
        QJsonArray a;
        for (const Trial &t : s.trials)
            a.append(t.*field);
        o.insert(QLatin1String(name), a);
        if (!s.trials.empty())
            o.insert(QLatin1String(name) + QStringLiteral("_median"), median(column(s, field)));
    };
    add("first_rows_ms", &Trial::firstMs);
    add("rss_at_first_mb", &Trial::rssAtFirstMb);
    add("peak_rss_mb", &Trial::peakRssMb);
    add("cpu_after_first_s", &Trial::cpuAfterFirst);
    add("cpu_idle_s", &Trial::cpuIdle);
    add("last_line_ms", &Trial::lastLineMs);
    QJsonArray live;
    for (const Trial &t : s.trials)
        for (double ms : t.liveMs)
            live.append(ms);
    o.insert(QStringLiteral("live_view_ms"), live);
    QJsonArray saveCpu;
    for (const Trial &t : s.trials)
        for (double cpu : t.saveCpuS)
            saveCpu.append(cpu);
    o.insert(QStringLiteral("cpu_per_save_s"), saveCpu);
    o.insert(QStringLiteral("failures"), s.failures);
    if (!s.lastError.isEmpty())
        o.insert(QStringLiteral("last_error"), s.lastError);
    return o;
}

QString thousands(long long n)
{
    QString s = QString::number(n);
    for (qsizetype i = s.size() - 3; i > 0; i -= 3)
        s.insert(i, QLatin1Char(','));
    return s;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Options o = parseOptions(app.arguments());
    try {
        const FormLayout form = readFormLayout(QStringLiteral(VELMO_FORM_UI));
        QTemporaryDir work;
        std::vector<Stock> stocks;
        for (long long lines : o.sizes) {
            double built = 0;
            std::printf("SQLite stock of %s lines%s: ", qPrintable(thousands(lines)), o.journal ? " with a journal" : "");
            std::fflush(stdout);
            Stock s;
            s.label = QStringLiteral("SQLite %1").arg(thousands(lines));
            s.sqliteFolder = stocks::ensureSqliteStock(o.cache, lines, o.journal, &built);
            s.aliasFile = work.filePath(QStringLiteral("sqlite-%1.ini").arg(lines));
            stocks::writeVelmoAlias(s.aliasFile, s.sqliteFolder, {});
            std::printf("%s\n", built > 0 ? qPrintable(QStringLiteral("built in %1 s").arg(built, 0, 'f', 1)) : "cached");
            stocks.push_back(s);
        }
        std::unique_ptr<velmo::test::PgDatabase> pg;
        if (o.pgLines > 0) {
            if (!velmo::test::PgCluster::shared()) {
                std::printf("PostgreSQL left out: %s\n", qPrintable(velmo::test::PgCluster::skipReason()));
            } else {
                const auto start = Clock::now();
                pg = std::make_unique<velmo::test::PgDatabase>(QStringLiteral("velmo_window_bench"));
                stocks::fillPgStock(*pg, o.pgLines);
                Stock s;
                s.label = QStringLiteral("PostgreSQL %1").arg(thousands(o.pgLines));
                s.pgService = pg->service();
                s.aliasFile = work.filePath(QStringLiteral("pg.ini"));
                stocks::writeVelmoAlias(s.aliasFile, {}, s.pgService);
                std::printf("PostgreSQL stock of %s lines filled in %.1f s\n", qPrintable(thousands(o.pgLines)),
                            msSince(start) / 1000.0);
                stocks.push_back(s);
            }
        }
        const int screenWidth = form.form.x + form.form.width + 64, screenHeight = form.form.y + form.form.height + 64;
        VirtualScreen display(std::max(screenWidth, 1024), std::max(screenHeight, 768));
        const QString grid = QStringLiteral("%1,%2,%3,%4").arg(form.grid.x).arg(form.grid.y).arg(form.grid.width).arg(form.grid.height);
        const QString window = QStringLiteral("%1,%2,%3,%4").arg(form.form.x).arg(form.form.y).arg(form.form.width).arg(form.form.height);
        std::map<QString, std::map<QString, Series>> results;  // stock → program → trials
        for (int round = 1; round <= o.rounds; ++round) {
            for (const Stock &s : stocks) {
                QStringList programs = o.only;
                if (round % 2 == 0)
                    std::reverse(programs.begin(), programs.end());
                for (const QString &program : programs) {
                    const bool ours = program == QLatin1String("window");
                    const QString path = ours ? QStringLiteral(VELMO_WINDOW_PATH) : QStringLiteral(VELMO_BARE_FORM_PATH);
                    QStringList arguments;
                    if (!ours)
                        arguments << (s.sqliteFolder.isEmpty() ? QStringLiteral("--psql") : QStringLiteral("--sqlite"))
                                  << (s.sqliteFolder.isEmpty() ? s.pgService : QDir(s.sqliteFolder).filePath(QStringLiteral("NALICH.DB")))
                                  << QStringLiteral("--grid") << grid << QStringLiteral("--window") << window;
                    Series &series = results[s.label][program];
                    std::printf("round %d/%d  %-20s %-6s ", round, o.rounds, qPrintable(s.label), qPrintable(program));
                    std::fflush(stdout);
                    try {
                        const Trial t = runTrial(path, arguments, s, ours, form, display, o);
                        QStringList live;
                        for (double ms : t.liveMs)
                            live << QString::number(ms, 'f', 0);
                        QStringList saveCpu;
                        for (double cpu : t.saveCpuS)
                            saveCpu << QString::number(cpu, 'f', 3);
                        std::printf("first rows %7.0f ms, RSS %5.1f MB -> peak %6.1f MB, CPU after first %5.2f s "
                                    "(idle %4.2f s), last line %6.0f ms%s\n",
                                    t.firstMs, t.rssAtFirstMb, t.peakRssMb, t.cpuAfterFirst, t.cpuIdle, t.lastLineMs,
                                    live.isEmpty() ? "" : qPrintable(QStringLiteral(", live view ") + live.join(QLatin1Char('/')) + QStringLiteral(" ms, CPU per save ") + saveCpu.join(QLatin1Char('/')) + QStringLiteral(" s")));
                        series.trials.push_back(t);
                    } catch (const std::exception &e) {
                        std::printf("FAILED: %s\n", e.what());
                        ++series.failures;
                        series.lastError = QString::fromUtf8(e.what());
                    }
                    std::fflush(stdout);
                }
            }
        }
        std::printf("\nMedians (range) of %d round(s); idle %d s; the live view is another process's save of the line "
                    "on the screen, seen by the window\n",
                    o.rounds, o.idleSeconds);
        std::printf("%-20s %-7s %-22s %-16s %-18s %-18s %-18s %-18s %-18s %s\n", "stock", "program", "first rows ms",
                    "RSS at first MB", "peak RSS MB", "CPU after first s", "CPU idle s", "last line ms", "live view ms",
                    "CPU per save s");
        QJsonObject json;
        for (const Stock &s : stocks) {
            QJsonObject perStock;
            for (const QString &program : o.only) {
                const Series &series = results[s.label][program];
                std::vector<double> live, saveCpu;
                for (const Trial &t : series.trials) {
                    live.insert(live.end(), t.liveMs.begin(), t.liveMs.end());
                    saveCpu.insert(saveCpu.end(), t.saveCpuS.begin(), t.saveCpuS.end());
                }
                std::printf("%-20s %-7s %-22s %-16s %-18s %-18s %-18s %-18s %-18s %s%s\n", qPrintable(s.label), qPrintable(program),
                            qPrintable(figure(column(series, &Trial::firstMs), 0)),
                            qPrintable(figure(column(series, &Trial::rssAtFirstMb), 1)),
                            qPrintable(figure(column(series, &Trial::peakRssMb), 1)),
                            qPrintable(figure(column(series, &Trial::cpuAfterFirst), 2)),
                            qPrintable(figure(column(series, &Trial::cpuIdle), 2)),
                            qPrintable(figure(column(series, &Trial::lastLineMs), 0)), qPrintable(figure(live, 0)),
                            qPrintable(figure(saveCpu, 3)),
                            series.failures ? qPrintable(QStringLiteral("  [%1 failed]").arg(series.failures)) : "");
                perStock.insert(program, seriesJson(series));
            }
            // The window against the bare form, round by round (the two ran back to back), then the median.
            const Series &ours = results[s.label][QStringLiteral("window")];
            const Series &bare = results[s.label][QStringLiteral("bare")];
            if (!ours.trials.empty() && ours.trials.size() == bare.trials.size()) {
                std::vector<double> ratio;
                for (std::size_t i = 0; i < ours.trials.size(); ++i)
                    ratio.push_back(ours.trials[i].firstMs / bare.trials[i].firstMs);
                std::printf("%-20s first rows, window / bare form: %s\n", qPrintable(s.label), qPrintable(figure(ratio, 2)));
                perStock.insert(QStringLiteral("first_rows_ratio_median"), median(ratio));
            }
            json.insert(s.label, perStock);
        }
        if (!o.jsonFile.isEmpty()) {
            QFile f(o.jsonFile);
            if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(json).toJson()) < 0)
                throw std::runtime_error("cannot write " + o.jsonFile.toStdString());
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmo_window_bench: %s\n", e.what());
        return 1;
    }
}
