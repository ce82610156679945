// The PostgreSQL driver's batch over several tables of one database: one connection, BEGIN, LOCK TABLE on all of
// them at once (so counts are exact and no clerk writes in between), the writes, one COMMIT. A client killed
// anywhere before the server has the COMMIT leaves the server to roll the transaction back; a link that breaks
// while the COMMIT is on its way leaves the outcome unknown, and the batch says so rather than guess.
#pragma once

#include "engine/AliasFile.h"
#include "engine/TableGroupBatch.h"

#include <QStringList>
#include <memory>

namespace velmo::engine::postgresql {

// Throws TableMissing for a table that is not there, Locked when another session holds one past the lock wait.
std::unique_ptr<TableGroupBatch> beginPgGroupBatch(const AliasDef &alias, const QStringList &tableNames);

} // namespace velmo::engine::postgresql
