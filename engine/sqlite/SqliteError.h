// How SQLite's result codes become the engine's errors. One place decides the kind and the clerk-facing text, so
// every statement of the driver reports a full disk, a lock or a damaged file the same way, naming the file.
//
// Whether the failing call was reading or writing matters: SQLite says "cannot open" both for a file it cannot read
// and for a journal it cannot create next to a read-only table, and only the second is a read-only table.
#pragma once

#include "engine/EngineError.h"

struct sqlite3;

namespace velmo::engine::sqlite {

enum class Access { Read, Write };

// The error for result code `rc` (primary or extended) on the file `path`; `detail` is SQLite's own text.
EngineError sqliteError(int rc, const QString &path, const QString &detail, Access access = Access::Read);

// Throws sqliteError() for the last failure on `db`.
[[noreturn]] void throwSqlite(sqlite3 *db, int rc, const QString &path, Access access = Access::Read);

} // namespace velmo::engine::sqlite
