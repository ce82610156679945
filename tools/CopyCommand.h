// `velmo-admin copy FROM TO`: both stock tables of the alias FROM into the alias TO, on whatever drivers they use
// (SQLite to PostgreSQL when a stock outgrows one machine, and back). TO's tables are made when it has none; they
// must be empty. All rows or none: each target table takes its rows in one batch, and when the second batch cannot
// commit the first one's rows are taken out again (the tables were empty, so nothing else is lost). Progress is a
// bar on a terminal.
#pragma once

#include <QTextStream>

namespace velmo::admin {

class CommandLine;

// Throws UsageError, CommandFailed or EngineError.
void runCopy(const CommandLine &line, QTextStream &out);

} // namespace velmo::admin
