// `velmo-admin import NAME FOLDER [--replace]`: brings a legacy stock over from the Paradox tables NAIM.db and
// NALICH.DB in FOLDER (names in any case) into the tables of the alias NAME, on whatever driver the alias names.
//
// What it promises:
// - The source files are opened read-only and checked whole before anything is written; a damaged file stops the
//   import with the reader's "damaged at offset" error and the alias's tables keep what they held.
// - All rows or none: both tables are written in one batch each, holding their write locks from the first write to
//   the commit. Should the second commit fail after the first succeeded, the first table is put back as it was.
// - Target tables that hold rows are refused unless --replace is given, which replaces their rows in the same batch.
// - A value that does not fit its column is neither cut nor rounded: its row is left out and reported with its row
//   number (its place in the file, from 1), its field and why. The report also gives rows read and written per table.
// - Progress: a bar when stdout is a terminal, a plain line every tenth otherwise, for tables of some size.
#pragma once

#include <QTextStream>

namespace velmo::admin {

class CommandLine;

// Throws UsageError, CommandFailed or EngineError; writes progress and the report to `out`.
void runImport(const CommandLine &line, QTextStream &out);

} // namespace velmo::admin
