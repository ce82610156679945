#include "engine/sqlite/SqliteError.h"

#include <sqlite3.h>

#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace velmo::engine::sqlite {

namespace {

// SQLite names the column as "TABLE.COLUMN" at the end of its NOT NULL message; the clerk wants the column.
QString notNullColumn(const QString &detail)
{
    const qsizetype dot = detail.lastIndexOf(QLatin1Char('.'));
    const qsizetype colon = detail.lastIndexOf(QLatin1Char(':'));
    const qsizetype from = std::max(dot, colon);
    return from < 0 ? QString() : detail.mid(from + 1).trimmed();
}

// "'PATH' is read-only", naming the side file when the table file itself may be written but its -shm or -wal,
// someone else's, may not: SQLite then treats the whole table as read-only. Checked by the process's effective
// ids, as the open itself was.
QString readOnlyText(const QString &path)
{
    const QByteArray table = QFile::encodeName(path);
    if (::faccessat(AT_FDCWD, table.constData(), W_OK, AT_EACCESS) == 0) {
        for (const char *suffix : {"-shm", "-wal"}) {
            const QByteArray side = table + suffix;
            if (::faccessat(AT_FDCWD, side.constData(), F_OK, AT_EACCESS) == 0
                && ::faccessat(AT_FDCWD, side.constData(), W_OK, AT_EACCESS) != 0)
                return QStringLiteral("'%1' is read-only: its file '%2' may not be written")
                    .arg(path, QFile::decodeName(side));
        }
    }
    return QStringLiteral("'%1' is read-only").arg(path);
}

} // namespace

EngineError sqliteError(int rc, const QString &path, const QString &detail, Access access)
{
    switch (rc & 0xff) {
    case SQLITE_FULL:
        return EngineError(ErrorKind::DiskFull, QStringLiteral("Disk full while writing '%1'").arg(path));
    case SQLITE_READONLY:
        return EngineError(ErrorKind::ReadOnly, readOnlyText(path));
    case SQLITE_CANTOPEN:
        if (access == Access::Write)
            return EngineError(ErrorKind::ReadOnly, readOnlyText(path));
        return EngineError(ErrorKind::Other, QStringLiteral("Cannot open '%1' (%2)").arg(path, detail));
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return EngineError(ErrorKind::Locked, QStringLiteral("'%1' is locked by another user").arg(path));
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return EngineError(ErrorKind::NotATable,
                           QStringLiteral("'%1' is not a table file or is damaged (%2)").arg(path, detail));
    case SQLITE_CONSTRAINT:
        if (rc == SQLITE_CONSTRAINT_NOTNULL) {
            const QString column = notNullColumn(detail);
            if (!column.isEmpty())
                return EngineError(ErrorKind::ConstraintFailed,
                                   QStringLiteral("'%1' refused the change: column '%2' may not be empty")
                                       .arg(path, column));
        }
        return EngineError(ErrorKind::ConstraintFailed,
                           QStringLiteral("'%1' refused the change (%2)").arg(path, detail));
    case SQLITE_IOERR:
        return EngineError(ErrorKind::Other, QStringLiteral("Input/output error on '%1' (%2)").arg(path, detail));
    default:
        return EngineError(ErrorKind::Other, QStringLiteral("'%1': %2").arg(path, detail));
    }
}

void throwSqlite(sqlite3 *db, int rc, const QString &path, Access access)
{
    const char *msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw sqliteError(rc, path, QString::fromUtf8(msg), access);
}

} // namespace velmo::engine::sqlite
