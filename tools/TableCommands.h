// `velmo-admin create|demo|check|reorder NAME`: the stock tables of the database an alias names, on whatever driver
// it uses. `create` and `demo` never replace an existing table; `check` opens both tables
// through the same definitions and in the same order as the program, so "OK" means the program will start and any
// problem is reported in the program's own words; `reorder` brings a stock made before to the Russian order
// `create` gives, changing no line.
#pragma once

#include <QTextStream>

namespace velmo::admin {

class CommandLine;

// Throws UsageError, CommandFailed, EngineError, or the dataset layer's Exception (check).
void runCreate(const CommandLine &line, QTextStream &out);
void runDemo(const CommandLine &line, QTextStream &out);
void runCheck(const CommandLine &line, QTextStream &out);
// `reorder NAME`: the stock's Russian indexes made to sort so (Driver::convertOrder()).
void runReorder(const CommandLine &line, QTextStream &out);

} // namespace velmo::admin
