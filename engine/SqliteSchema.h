// Making tables as SQLite table files: one file per table in the alias folder, named as the program opens it
// (NAIM.db), the table inside named by the file's stem. For the admin tool and the tests; the program itself never
// calls this: it only opens what exists.
#pragma once

#include "engine/TableDef.h"

#include <QString>
#include <QStringList>

namespace velmo::engine::sqlite {

// Creates each of `tables` as a file in `folder`, in WAL mode, all or nothing: killed at any moment, it leaves all
// the tables, or none, or some empty tables as it makes them, which the next call keeps. Refuses (EngineError) when
// a file of any of the names exists already under any case of its name (but such an empty table) or the folder is
// missing. Returns the names of the files it made.
QStringList createTableFiles(const QString &folder, const std::vector<TableDef> &tables);

// The declared type a table file gets for a column of `kind` (and `size`, for strings).
QString declaredTypeFor(ColumnKind kind, int size);

} // namespace velmo::engine::sqlite
