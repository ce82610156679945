#include "bench/Report.h"

#include "bench/Measure.h"

#include <QJsonArray>
#include <QLocale>
#include <functional>
#include <set>

namespace velmo::bench {

namespace {

const std::vector<std::pair<QString, QString>> kPeerNames = {
    {QStringLiteral("table"), QStringLiteral("our engine::Table")},
    {QStringLiteral("dataset"), QStringLiteral("our TTable")},
    {QStringLiteral("grid"), QStringLiteral("our TDBGrid")},
    {QStringLiteral("qtmodel"), QStringLiteral("QSqlTableModel")},
    {QStringLiteral("raw"), QStringLiteral("raw sqlite3")},
};

QString shortName(const char *peer)
{
    const QString p = QLatin1String(peer);
    if (p == QLatin1String("table"))
        return QStringLiteral("engine::Table");
    if (p == QLatin1String("dataset"))
        return QStringLiteral("TTable");
    if (p == QLatin1String("grid"))
        return QStringLiteral("TDBGrid");
    return p;
}

const Cell *cellOf(const std::map<QString, Cell> &peers, const QString &peer)
{
    const auto it = peers.find(peer);
    return it == peers.end() ? nullptr : &it->second;
}

// A figure of a cell, or -1 when the peer was not run or has no such figure.
double figure(const std::map<QString, Cell> &peers, const QString &peer, const char *key)
{
    const Cell *cell = cellOf(peers, peer);
    if (!cell || !cell->median.contains(QLatin1String(key)))
        return -1;
    return cell->median[QLatin1String(key)].toDouble();
}

QString num(double value, int decimals = 2)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

QString col(const QString &text, int width)
{
    return text.rightJustified(width);
}

// Targets are set for the million-line stock; smaller stocks show their ratios without a verdict.
bool g_judged = true;
constexpr long long kJudgedFrom = 1'000'000;

QString verdict(bool ok)
{
    if (!g_judged)
        return QString();
    return ok ? QStringLiteral(" OK") : QStringLiteral(" MISSED");
}

// Prints the peers of one scenario: one line each, with the columns `keys` and free notes after them.
void printRows(QTextStream &out, const std::map<QString, Cell> &peers, const std::vector<const char *> &keys,
               const std::function<QString(const QString &, const Metrics &)> &notes)
{
    for (const auto &[peer, name] : kPeerNames) {
        const Cell *cell = cellOf(peers, peer);
        if (!cell)
            continue;
        out << "    " << name.leftJustified(20);
        if (cell->median.contains(QLatin1String("error"))) {
            out << "  failed: " << cell->median[QLatin1String("error")].toString() << '\n';
            continue;
        }
        for (const char *key : keys)
            out << col(num(figure(peers, peer, key)), 12);
        out << "   " << notes(peer, cell->median) << '\n';
    }
}

void printHeader(QTextStream &out, const QString &title, const QStringList &columns)
{
    out << "  " << title.leftJustified(22);
    for (const QString &c : columns)
        out << col(c, 12);
    out << '\n';
}

void printSize(QTextStream &out, long long lines, const std::map<QString, std::map<QString, Cell>> &scenarios,
               const Targets &t)
{
    g_judged = lines >= kJudgedFrom;
    out << '\n' << QLocale(QLocale::English).toString(lines) << " lines"
        << (g_judged ? "" : " (figures beside the targets; verdicts only from 1,000,000 lines)") << '\n';
    static const std::map<QString, Cell> none;
    auto scenario = [&](const char *name) -> const std::map<QString, Cell> & {
        const auto it = scenarios.find(QLatin1String(name));
        return it == scenarios.end() ? none : it->second;
    };

    const auto &first = scenario("first");
    if (!first.empty()) {
        printHeader(out, QStringLiteral("a) first 20 rows"), {"ms", "peak MB", "start MB"});
        printRows(out, first, {"ms", "hwm_mb", "rss_start_mb"}, [](const QString &peer, const Metrics &m) {
            if (peer == QLatin1String("qtmodel"))
                return QStringLiteral("model only; shown and painted %1 ms; plugin load %2 ms apart")
                    .arg(num(m["ms_paint"].toDouble()), num(m["ms_plugin"].toDouble()));
            if (peer == QLatin1String("grid"))
                return QStringLiteral("open to first paint done; of it Open %1 ms").arg(num(m["ms_open"].toDouble()));
            if (peer == QLatin1String("table"))
                return QStringLiteral("open %1 + count() %2 + 20 rows %3 ms")
                    .arg(num(m["ms_open"].toDouble()), num(m["ms_count"].toDouble()), num(m["ms_rows"].toDouble()));
            return QString();
        });
        const double qt = figure(first, "qtmodel", "ms"), qtPaint = figure(first, "qtmodel", "ms_paint");
        const double ours = figure(first, "table", "ms"), ds = figure(first, "dataset", "ms");
        const double grid = figure(first, "grid", "ms");
        const double r = t.firstRowsRatio;
        if (qtPaint >= 0) {
            out << "    target: shown <= " << r << "x the painted QTableView = " << num(qtPaint * r) << " ms";
            if (grid >= 0)
                out << "; TDBGrid " << num(grid / qtPaint) << "x" << verdict(grid <= qtPaint * r);
            if (ours >= 0)
                out << "; engine::Table " << num(ours / qtPaint) << "x" << verdict(ours <= qtPaint * r);
            if (ds >= 0)
                out << "; TTable " << num(ds / qtPaint) << "x" << verdict(ds <= qtPaint * r);
            out << '\n';
        }
        if (qt >= 0) {
            out << "    data path alone: <= " << r << "x the model's select and 20 rows = " << num(qt * r) << " ms";
            if (ours >= 0)
                out << "; engine::Table " << num(ours / qt) << "x" << verdict(ours <= qt * r);
            if (ds >= 0)
                out << "; TTable " << num(ds / qt) << "x" << verdict(ds <= qt * r);
            out << '\n';
        }
    }

    const auto &last = scenario("last");
    if (!last.empty()) {
        printHeader(out, QStringLiteral("b) last line"), {"jump ms", "open+all ms", "peak MB"});
        printRows(out, last, {"ms", "ms_total", "hwm_mb"}, [](const QString &, const Metrics &m) {
            return QStringLiteral("last Naim \"%1\"").arg(m["last_naim"].toString());
        });
        out << "    target: ours <= " << t.lastLineMs << " ms from the shown first rows";
        for (const char *peer : {"table", "dataset", "grid"}) {
            const double ms = figure(last, peer, "ms");
            if (ms >= 0)
                out << "; " << shortName(peer) << ' ' << num(ms) << " ms" << verdict(ms <= t.lastLineMs);
        }
        out << '\n';
    }

    const auto &scroll = scenario("scroll");
    if (!scroll.empty()) {
        printHeader(out, QStringLiteral("c) end to end"),
                    {"walk ms", "page ms", "RSS before", "RSS mid", "RSS after", "peak MB"});
        printRows(out, scroll, {"ms", "ms_page", "rss_before_mb", "rss_mid_mb", "rss_after_mb", "hwm_mb"},
                  [](const QString &peer, const Metrics &) {
                      if (peer == QLatin1String("raw"))
                          return QStringLiteral("one pass down the index; pages by OFFSET");
                      if (peer == QLatin1String("qtmodel"))
                          return QStringLiteral("fetchMore as it goes");
                      return QStringLiteral("every 1000th position");
                  });
        out << "    target: peak <= " << t.peakMb << " MB and flat (the second half of the walk adds <= " << t.flatMb
            << " MB)";
        for (const char *peer : {"table", "dataset"}) {
            const double peak = figure(scroll, peer, "hwm_mb");
            if (peak < 0)
                continue;
            const double late = figure(scroll, peer, "rss_after_mb") - figure(scroll, peer, "rss_mid_mb");
            out << "; " << shortName(peer) << " peak " << num(peak, 1) << " MB, +" << num(late, 1) << " MB"
                << verdict(peak <= t.peakMb && late <= t.flatMb);
        }
        out << '\n';
    }

    const auto &post = scenario("post");
    if (!post.empty()) {
        printHeader(out, QStringLiteral("d) one durable post"), {"median ms", "first ms", "after other", "peak MB"});
        printRows(out, post, {"ms", "ms_first", "ms_after_other", "hwm_mb"}, [](const QString &, const Metrics &m) {
            return QStringLiteral("median of %1 posts; first = a process's first post; after other = right after "
                                  "another connection's commit").arg(m["samples"].toArray().size());
        });
        const double raw = figure(post, "raw", "ms");
        out << "    target: ours <= " << t.postRatio << "x raw sqlite3";
        if (raw >= 0) {
            out << " = " << num(raw * t.postRatio) << " ms";
            for (const char *peer : {"table", "dataset"}) {
                const double ours = figure(post, peer, "ms");
                if (ours >= 0)
                    out << "; " << shortName(peer) << ' ' << num(ours / raw) << "x" << verdict(ours <= raw * t.postRatio);
                const double rawAfter = figure(post, "raw", "ms_after_other");
                const double after = figure(post, peer, "ms_after_other");
                if (after >= 0 && rawAfter > 0)
                    out << " (after other " << num(after / rawAfter) << "x" << verdict(after <= rawAfter * t.postRatio)
                        << ")";
            }
        }
        out << '\n';
    }
}

} // namespace

Cell aggregate(std::vector<Metrics> runs)
{
    Cell cell;
    cell.runs = std::move(runs);
    std::set<QString> keys;
    for (const Metrics &run : cell.runs)
        for (const QString &key : run.keys())
            keys.insert(key);
    for (const QString &key : keys) {
        std::vector<double> values;
        QJsonValue other(QJsonValue::Undefined);  // texts and lists: the first run's
        for (const Metrics &run : cell.runs) {
            const QJsonValue v = run.value(key);
            if (v.isDouble())
                values.push_back(v.toDouble());
            else if (!v.isUndefined() && other.isUndefined())
                other = v;
        }
        cell.median[key] = values.empty() ? other : QJsonValue(median(values));
    }
    // Timed samples (the posts) are pooled over the runs: the median of all of them, not of the runs' medians.
    if (cell.median.contains(QLatin1String("samples"))) {
        QJsonArray pooled;
        std::vector<double> all;
        for (const Metrics &run : cell.runs)
            for (const QJsonValue &v : run.value(QLatin1String("samples")).toArray()) {
                pooled.append(v);
                all.push_back(v.toDouble());
            }
        cell.median[QLatin1String("samples")] = pooled;
        cell.median[QLatin1String("ms")] = median(all);
    }
    return cell;
}

void printReport(QTextStream &out, const Results &results, const Targets &targets)
{
    out << "velmo_bench: medians over the runs of each peer; every peer ran in a process of its own.\n"
           "Targets are set for the 1,000,000-line stock (at smaller sizes the figures stand beside them unjudged).\n";
    for (const auto &[lines, scenarios] : results)
        printSize(out, lines, scenarios, targets);
    out.flush();
}

QJsonObject toJson(const Results &results, const Targets &targets)
{
    QJsonObject sizes;
    for (const auto &[lines, scenarios] : results) {
        QJsonObject perScenario;
        for (const auto &[scenario, peers] : scenarios) {
            QJsonObject perPeer;
            for (const auto &[peer, cell] : peers) {
                QJsonArray runs;
                for (const Metrics &run : cell.runs)
                    runs.append(run);
                perPeer[peer] = QJsonObject{{"median", cell.median}, {"runs", runs}};
            }
            perScenario[scenario] = perPeer;
        }
        sizes[QString::number(lines)] = perScenario;
    }
    const QJsonObject marks{{"first_rows_ratio_to_qt_model", targets.firstRowsRatio},
                            {"last_line_ms", targets.lastLineMs},
                            {"peak_rss_mb", targets.peakMb},
                            {"flat_growth_mb", targets.flatMb},
                            {"post_ratio_to_raw", targets.postRatio}};
    return QJsonObject{{"targets", marks}, {"sizes", sizes}};
}

} // namespace velmo::bench
