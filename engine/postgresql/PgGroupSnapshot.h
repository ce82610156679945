// The PostgreSQL driver's snapshot of several tables of one database: one connection, one transaction
// REPEATABLE READ READ ONLY whose first statement locks the tables in ACCESS SHARE mode (so no TRUNCATE, which is
// not MVCC-safe, nor a DROP or ALTER, can land under it; clerks' saves never wait for it), then the counts, all in
// the one snapshot the server takes at the first query. rows() walks a table by a cursor in velmo_id order, a page
// at a time; rowsInOrder() reads it as one COPY (SELECT … ORDER BY …) TO STDOUT, a row at a time, so the server can
// sort it in parallel. Values are read as PgTable reads them (PgValueText.h).
#pragma once

#include "engine/AliasFile.h"
#include "engine/TableGroupSnapshot.h"

#include <QStringList>
#include <memory>

namespace velmo::engine::postgresql {

// Throws TableMissing for a table that is not there, NotATable for one that is not ours.
std::unique_ptr<TableGroupSnapshot> readPgGroupSnapshot(const AliasDef &alias, const QStringList &tableNames);

} // namespace velmo::engine::postgresql
