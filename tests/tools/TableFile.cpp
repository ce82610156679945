/*
 * Runs SQL against table files through SQLite's C API and reports trouble as a non-fatal test
 * failure, so a test goes on after one. Both the writer and the row counter get their connection
 * from one opening helper, which hands back null on failure, and the handle closes when they
 * return. The two DDL lists at the end are meant to be passed to the writer.
 */
#include "TableFile.h"

#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>

namespace {

struct Closer {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

Db openFile(const QString &path, int flags)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, flags, nullptr);
    // Takes ownership before the result is tested: a failed open usually still yields a handle,
    // which must be closed and which holds the error text. It is null only when memory ran out.
    Db db(raw);
    if (rc != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path.toStdString() << ": " << (raw ? sqlite3_errmsg(raw) : "out of memory");
        return nullptr;
    }
    return db;
}

} // namespace

void writeTableFile(const QString &path, const QStringList &statements)
{
    const Db db = openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db)
        return;
    for (const QString &sql : statements) {
        char *error = nullptr;
        if (sqlite3_exec(db.get(), sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << path.toStdString() << ": " << sql.toStdString() << ": " << (error ? error : "?");
            sqlite3_free(error);
            return;
        }
    }
}

int rowCount(const QString &path, const QString &table)
{
    const Db db = openFile(path, SQLITE_OPEN_READONLY);
    if (!db)
        return -1;
    // A table name cannot be bound; these come from the test itself.
    const QByteArray sql = QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table).toUtf8();
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.constData(), -1, &raw, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << path.toStdString() << ": " << sqlite3_errmsg(db.get());
        return -1;
    }
    // Declared after `db`, so it is finalized first; sqlite3_close refuses to close a connection
    // with a live statement.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(raw, sqlite3_finalize);
    return sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int(raw, 0) : -1;
}

QStringList goodProductTable()
{
    return {QStringLiteral("CREATE TABLE NAIM (Naim VARCHAR(20) NOT NULL, NSklad INTEGER)")};
}

// The table comes before its index because the statements run in list order.
QStringList goodStockTable()
{
    return {QStringLiteral("CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL, "
                           "Kolvo SMALLINT NOT NULL, Zena MONEY NOT NULL)"),
            QStringLiteral("CREATE INDEX Naim ON NALICH (Naim)")};
}
