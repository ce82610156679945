// The peers the bench compares, each measured in a child process of its own. A child gets one Job, does one
// scenario once (repeating inside where a figure is a median of many), and hands back its figures as JSON:
//   first   open the NALICH table ordered by Naim and read the first 20 lines
//   last    after that, reach the last line in Naim order
//   scroll  walk every 1000th position from the first line to the last, then page 20 lines at random places
//   post    store lines one by one, each durably committed (into a throw-away copy of the files); every second
//           one right after another connection committed a line
// Figures: "ms" is the scenario's main time; "hwm_mb" the process's peak resident memory; "rss_start_mb" what it
// held before the peer did anything; other keys are named for what they time or hold.
#pragma once

#include <QJsonObject>
#include <QString>
#include <initializer_list>
#include <vector>

namespace velmo::bench {

struct Job {
    QString peer;
    QString scenario;
    long long lines = 0;
    QString folder;  // where NALICH.DB is
    QString alias;   // the alias naming `folder`
    int posts = 50;
};

using Metrics = QJsonObject;

// Each throws std::runtime_error for a scenario it has no part in.
Metrics runOurTable(const Job &job);    // engine::Table
Metrics runOurDataSet(const Job &job);  // TTable
Metrics runOurGrid(const Job &job);     // TDBGrid over a TDataSource over a TTable
Metrics runQtModel(const Job &job);     // QSqlTableModel (QSQLITE), shown in a QTableView for "first"
Metrics runRawSqlite(const Job &job);   // the sqlite3 C API, as bare as it gets

bool gridAvailable();
// Whether the child must be a QApplication (and so on the offscreen platform).
bool needsWidgets(const Job &job);

// Shared by the peers.
constexpr int kFirstRows = 20;
constexpr int kWalkStep = 1000;
constexpr int kPages = 50;
// The same random page positions for every peer.
std::vector<long long> pagePositions(long long count);
void putMemory(Metrics &metrics, const char *key);  // the current VmRSS under `key`
void putPeak(Metrics &metrics);                     // VmHWM as "hwm_mb"
// Once the walk passes the middle of the table, the RSS then as "rss_mid_mb": what the walk adds after that is
// growth with the table, not the filling of a bounded cache.
void markHalfway(Metrics &metrics, long long pos, long long count);
// Timed repeats: "ms" their median, "ms_first" the first, "samples" all of them.
void putSamples(Metrics &metrics, const std::vector<double> &samples);
// Posts made right after another connection's commit: "ms_after_other", their median.
void putSamplesAfterOther(Metrics &metrics, const std::vector<double> &samples);
// Runs the job's scenario with the peer's function for it; a scenario the peer has no part in throws.
struct Scenario {
    const char *name;
    Metrics (*run)(const Job &job);
};
Metrics runScenario(const Job &job, std::initializer_list<Scenario> scenarios);
[[noreturn]] void notMeasured(const Job &job);

} // namespace velmo::bench
