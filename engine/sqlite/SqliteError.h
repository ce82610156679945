// How SQLite's result codes become the engine's errors. One place decides the kind and the clerk-facing text, so
// every statement of the driver reports a full disk, a lock or a damaged file the same way, naming the file.
#pragma once

#include "engine/EngineError.h"

struct sqlite3;

namespace velmo::engine::sqlite {

// The error for result code `rc` (primary or extended) on the file `path`; `detail` is SQLite's own text.
EngineError sqliteError(int rc, const QString &path, const QString &detail);

// Throws sqliteError() for the last failure on `db`.
[[noreturn]] void throwSqlite(sqlite3 *db, int rc, const QString &path);

} // namespace velmo::engine::sqlite
