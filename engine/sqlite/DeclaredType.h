// Column kinds from the types a table file declares. SQLite itself keeps only an affinity, so the declared type is
// the one place the old field kinds survive: VARCHAR(20) is a 20-character string, SMALLINT a short integer, MONEY
// a currency field. The rules are by name, not by SQLite's affinity (MONEY has NUMERIC affinity but is money).
#pragma once

#include "engine/Value.h"

namespace velmo::engine::sqlite {

struct DeclaredKind {
    ColumnKind kind = ColumnKind::Unknown;
    int size = 0;  // characters for String kinds when the type gives one; 0 otherwise
};

DeclaredKind kindOfDeclaredType(const QString &declared);

} // namespace velmo::engine::sqlite
