// The SQLite driver's batch over several table files of one folder. One transaction cannot span two WAL files, but
// SQLite commits one transaction over ATTACHed files atomically in its rollback-journal mode: it writes a
// super-journal naming every file's journal, and deleting it is the one moment the commit lands. So the batch is one
// connection on the first file with the others attached, every file in journal mode DELETE with synchronous=FULL
// for the batch's length, and BEGIN IMMEDIATE ... COMMIT around the writes.
//
// After a kill each file keeps a hot journal. While the super-journal is there, the next connection to open a file
// (anyone's, read-write) rolls it back; once the super-journal is gone the commit has landed and the journals are
// stale, and SQLite drops them. Either way every file reads as before the batch, or every file as after it.
//
// The switch of journal mode needs the files to itself: a table another program (a clerk's window) has open in WAL
// mode refuses the batch as Locked, naming the file, and the caller says to close that program first. After the
// batch the files go back to WAL; should that fail (someone opened a file meanwhile), the next write of the engine
// switches it (prepareForWrite()).
#pragma once

#include "engine/AliasFile.h"
#include "engine/TableGroupBatch.h"

#include <QStringList>
#include <memory>

namespace velmo::engine::sqlite {

// Throws as openTableFile() does for each file, Locked when another program has one of them open.
std::unique_ptr<TableGroupBatch> beginSqliteGroupBatch(const QString &folder, const QStringList &tableNames);

} // namespace velmo::engine::sqlite
