// The bench's own thin use of the sqlite3 C API, for building the table files and for the raw peer: handles owned
// by unique_ptr, and every failure thrown as std::runtime_error with SQLite's message.
#pragma once

#include <QString>
#include <memory>
#include <sqlite3.h>

namespace velmo::bench::sqlite {

struct DbCloser {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

[[noreturn]] void fail(sqlite3 *db, const char *what);
Db openFile(const QString &path);  // an existing file, read-write
Stmt prepare(sqlite3 *db, const char *sql);
void exec(sqlite3 *db, const char *sql);
void bindText(sqlite3_stmt *stmt, int index, const QString &text);

} // namespace velmo::bench::sqlite
