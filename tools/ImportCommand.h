// `velmo-admin import NAME FOLDER [--replace] [--keep-going]`: brings a legacy stock over from the Paradox tables
// NAIM.db and NALICH.DB in FOLDER (names in any case) into the tables of the alias NAME, on whatever driver the alias
// names.
//
// What it promises:
// - The source files are opened read-only and checked whole before anything is written; a damaged file stops the
//   import with the reader's "damaged at offset" error and the alias's tables keep what they held.
// - All rows or none, across both tables: they are written in one batch (engine/TableGroupBatch.h) that holds both
//   write locks from the first write to its one commit. Killed at any moment, the import leaves the old stock or
//   the new one, whole.
// - Target tables that hold rows are refused unless --replace is given, which replaces their rows in the same batch.
// - A value that does not fit its column is neither cut nor rounded: it is reported with its row number (its place
//   in the file, from 1), its field and why, as soon as it is found. Such a row stops the import (nothing is
//   written, every problem of the file is listed) unless --keep-going is given, which leaves the rows out and
//   imports the rest. The report also gives rows read and written per table.
// - Progress: a bar when stdout is a terminal, a plain line every tenth otherwise, for tables of some size.
#pragma once

#include <QTextStream>

namespace velmo::admin {

class CommandLine;

// Throws UsageError, CommandFailed or EngineError; writes progress and the report to `out`.
void runImport(const CommandLine &line, QTextStream &out);

} // namespace velmo::admin
