// The SQLite driver's snapshot of several table files of one folder: one connection on the first file with the
// others ATTACHed, one read transaction (BEGIN, then one statement that reads every file, so every file's snapshot
// starts at the same step), and per table one SELECT stepped in row id order. In WAL mode (the files' own) the
// clerks keep saving meanwhile; a file another program holds in its rollback journal makes its writers wait while
// the snapshot reads. Values are read as SqliteTable reads them (Statement::value(column, kind)).
#pragma once

#include "engine/TableGroupSnapshot.h"

#include <QStringList>
#include <memory>

namespace velmo::engine::sqlite {

// Throws as openTableFile() does for each file, Locked when a writer holds one past the busy timeout.
std::unique_ptr<TableGroupSnapshot> readSqliteGroupSnapshot(const QString &folder, const QStringList &tableNames);

} // namespace velmo::engine::sqlite
