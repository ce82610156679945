// `velmo-admin copy FROM TO`: both stock tables of the alias FROM into the alias TO, on whatever drivers they use
// (SQLite to PostgreSQL when a stock outgrows one machine, and back). TO's tables are made when it has none; they
// must be empty. All rows or none, across both tables: the target takes them in one batch with one commit
// (engine/TableGroupBatch.h), so a kill at any moment leaves it empty or holding the whole copy. FROM is read as one
// state of both tables (engine/TableGroupSnapshot.h), whatever clerks save meanwhile. Values arrive whole: one the
// source holds beyond what we read exactly (a numeric's digits past a double's, a text that is not UTF-8) or one the
// target cannot keep exactly (a NUL in a text for PostgreSQL, a text longer than its column, a number out of its
// column's range or not finite) stops the copy, naming the table, row and field, and nothing is written.
// Progress is a bar on a terminal.
#pragma once

#include <QTextStream>

namespace velmo::admin {

class CommandLine;

// Throws UsageError, CommandFailed or EngineError.
void runCopy(const CommandLine &line, QTextStream &out);

} // namespace velmo::admin
