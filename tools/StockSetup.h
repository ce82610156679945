// Making and checking a stock, shared by `velmo-admin create|demo|check` and the launcher `velmo`, so a first start
// gets exactly what the commands give. Creating never replaces an existing table (the driver refuses one under any
// case of its name before it writes anything). The check opens both tables through the window's own definitions and
// in the program's order, so passing it means the program will start, and a failure is told in the program's words.
#pragma once

#include "engine/AliasFile.h"

#include <QString>
#include <QStringList>

namespace velmo::admin {

// Creates the two empty tables where `alias` points; returns the line that reports it. Throws EngineError.
QString createStock(const velmo::engine::AliasDef &alias);
// Adds the demo products and stock lines; returns the line that reports it. Throws EngineError.
QString addDemoStock(const velmo::engine::AliasDef &alias);

// Opens both tables of the alias `aliasName` (resolved through the alias file) as the program does. Throws the
// dataset's Exception or EngineError; returns warnings that do not stop the program (a table that does not tell
// the windows of other clerks' saves).
QStringList checkStock(const QString &aliasName);
// The same check of an alias the alias file does not hold (yet): a first start checks a folder or a service
// before it defines anything. The check reads a private alias file holding only `alias` for its duration (this
// process's VELMO_ALIASES), so call it with no other thread using the engine.
QStringList checkStockAt(const velmo::engine::AliasDef &alias);

} // namespace velmo::admin
