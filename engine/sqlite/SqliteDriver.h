// The SQLite driver: an alias names a folder, a table name names a file in it, and the file holds one table. It
// opens what exists and never creates anything: a missing folder, file or table is an error naming the path.
#pragma once

#include "engine/Driver.h"
#include "engine/sqlite/SqliteTable.h"

namespace velmo::engine::sqlite {

class SqliteDriver final : public Driver {
public:
    QString name() const override { return QStringLiteral("sqlite"); }
    AliasNeeds aliasNeeds() const override;  // path = DIR
    // Table files in the alias folder (engine/SqliteSchema.h).
    QStringList createTables(const AliasDef &alias, const std::vector<TableDef> &tables) override;
    // Throws FolderMissing, TableMissing, NotATable or the SQLite error of the open, each naming the path.
    std::unique_ptr<Table> openTable(const AliasDef &alias, const QString &tableName) override;
    // A connection may move to another thread while no other uses it, unless this SQLite was built without its
    // mutexes (SQLITE_THREADSAFE=0).
    bool tablesMoveBetweenThreads() const override;
    // Adds the order key columns (RussianOrder.h) and sorts the index by them (SqliteSchema.cpp).
    QStringList convertOrder(const AliasDef &alias, const std::vector<TableDef> &tables) override;
    // The table file in the alias folder and its -wal, -shm and -journal, under the exact name and any other case
    // of it found there.
    // The table file by every name the engine finds it under, its side files beside it and, for a table file that is
    // a link, beside the file it leads to as well: SQLite keeps them there.
    std::vector<LocalFile> localFiles(const AliasDef &alias, const QString &tableName) const override;
    // The table files of the alias folder as one transaction (engine/sqlite/SqliteGroupBatch.h).
    std::unique_ptr<TableGroupBatch> beginGroupBatch(const AliasDef &alias, const QStringList &tableNames) override;
    // The tables as one consistent state (engine/sqlite/SqliteGroupSnapshot.h).
    std::unique_ptr<TableGroupSnapshot> readGroupSnapshot(const AliasDef &alias, const QStringList &tableNames) override;
};

// The folder of the sqlite alias `alias`, checked: named, absolute, there and a folder. Throws AliasFileInvalid,
// FolderMissing (nothing there, or a file in its place) or Other (a loop of symbolic links, no permission), each
// saying which.
QString aliasFolder(const AliasDef &alias);

// The file of table `tableName` in `folder`: the exact name when anything holds it (a pipe or a folder too, which the
// open then names), else the one name that differs from it only in case (a name without extension also finds
// NAME.db). Throws TableMissing naming the exact path when there is none, Other when two files differ only in case.
QString locateTableFile(const QString &folder, const QString &tableName);

// Opens the table file `path` read-write (never creating it), with synchronous=FULL and a busy timeout, and reads
// its schema; opening writes nothing to the file. Throws TableMissing, NotATable or the SQLite error of the open; a
// FIFO, socket, device or folder in the file's place, or in its WAL's or journal's, is NotATable before SQLite opens
// anything.
std::unique_ptr<SqliteTable> openTableFile(const QString &path);

// Readies the connection `db` to `path` for a write, outside any transaction: the file goes to WAL at its first
// write rather than at its open, so that a file refused after opening, or only ever read, is left byte for byte as it
// was and still opens from a read-only folder. A file another program holds in its rollback journal mode stays in
// it (that journal is durable too); a folder or disk that refuses the WAL file throws its error (ReadOnly, DiskFull).
void prepareForWrite(sqlite3 *db, const QString &path);

} // namespace velmo::engine::sqlite
