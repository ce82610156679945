// Collecting the children's figures and showing them: a readable table per size with the targets beside the
// figures, and the same figures as one JSON document.
#pragma once

#include "bench/Peers.h"

#include <QTextStream>
#include <map>
#include <vector>

namespace velmo::bench {

// One peer in one scenario at one size: every run's figures, and per figure the median over the runs.
struct Cell {
    std::vector<Metrics> runs;
    Metrics median;
};
Cell aggregate(std::vector<Metrics> runs);

// size → scenario → peer
using Results = std::map<long long, std::map<QString, std::map<QString, Cell>>>;

// The targets, as set for the largest stock.
struct Targets {
    double firstRowsRatio = 1.2;   // ours against QSqlTableModel
    double lastLineMs = 50;
    double peakMb = 40;
    double flatMb = 1;             // RSS growth over the second half of the walk that still counts as flat
    double postRatio = 1.3;        // ours against raw sqlite3
};

void printReport(QTextStream &out, const Results &results, const Targets &targets);
QJsonObject toJson(const Results &results, const Targets &targets);

} // namespace velmo::bench
