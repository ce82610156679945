// `velmo-admin history|restore|journal`: the stock's history as its tables' journals keep it (engine/Journal.h).
//
// - history NAME lists the changes newest first, both tables merged by time, on the terminal with before -> after
//   for what changed, or as CSV (--csv FILE: one row per change, every field before and after), limited by
//   --since/--until (dates, local time, both days included), --product and --table; it streams, so a journal of
//   millions of changes takes no more memory than a short one. With --prune-before DATE it removes the entries
//   made before that day instead.
// - restore NAME N undoes change N through the engine's own writes, under the window's rule: refused, with the
//   reason, when the line no longer holds what the change left there. The undo is journalled like any change.
// - journal NAME --enable gives tables made without a journal theirs, once both open as the program opens them.
#pragma once

#include <QTextStream>

namespace velmo::admin {

class CommandLine;

// Throw UsageError, CommandFailed, EngineError, or the dataset layer's Exception (journal --enable's check).
void runHistory(const CommandLine &line, QTextStream &out);
void runRestore(const CommandLine &line, QTextStream &out);
void runJournal(const CommandLine &line, QTextStream &out);

// For check: "NAIM.db: journal kept" or why not, one line per stock table of alias `name`.
QStringList journalStates(const QString &name);

} // namespace velmo::admin
