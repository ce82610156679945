#include "engine/sqlite/SqliteError.h"

#include <sqlite3.h>

namespace velmo::engine::sqlite {

EngineError sqliteError(int rc, const QString &path, const QString &detail)
{
    switch (rc & 0xff) {
    case SQLITE_FULL:
        return EngineError(ErrorKind::DiskFull, QStringLiteral("Disk full: cannot write to '%1'").arg(path));
    case SQLITE_READONLY:
        return EngineError(ErrorKind::ReadOnly, QStringLiteral("Table '%1' is read-only").arg(path));
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return EngineError(ErrorKind::Locked, QStringLiteral("Table '%1' is locked by another user").arg(path));
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return EngineError(ErrorKind::NotATable,
                           QStringLiteral("File '%1' is not a table file or is damaged (%2)").arg(path, detail));
    case SQLITE_CONSTRAINT:
        return EngineError(ErrorKind::ConstraintFailed,
                           QStringLiteral("Table '%1' refused the change: %2").arg(path, detail));
    case SQLITE_CANTOPEN:
        return EngineError(ErrorKind::Other, QStringLiteral("Cannot open table file '%1' (%2)").arg(path, detail));
    case SQLITE_IOERR:
        return EngineError(ErrorKind::Other, QStringLiteral("Input/output error on '%1' (%2)").arg(path, detail));
    default:
        return EngineError(ErrorKind::Other, QStringLiteral("Table '%1': %2").arg(path, detail));
    }
}

void throwSqlite(sqlite3 *db, int rc, const QString &path)
{
    const char *msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw sqliteError(rc, path, QString::fromUtf8(msg));
}

} // namespace velmo::engine::sqlite
