// A table to be made, described by the engine's own kinds rather than any driver's SQL, so that whoever owns the
// tables (the stock window's data, a tool, a test) describes them once and every driver makes them its way.
#pragma once

#include "engine/Value.h"

#include <QStringList>
#include <vector>

namespace velmo::engine {

struct IndexDef {
    QString name;
    QStringList columns;  // ascending, in this order
    // Its text columns sort in Russian alphabetical order (ICU's Russian collation) rather than by code points,
    // the same on every driver.
    bool russianOrder = false;
};

// A column to be made.
inline ColumnInfo columnDef(const QString &name, ColumnKind kind, int size = 0, bool notNull = false)
{
    ColumnInfo c;
    c.name = name;
    c.kind = kind;
    c.size = size;
    c.notNull = notNull;
    return c;
}

struct TableDef {
    QString name;                    // the table name the program opens (NAIM.db)
    std::vector<ColumnInfo> columns; // name, kind, size (String), notNull; declaredType is ignored
    std::vector<IndexDef> indexes;
    // Made with its journal (engine/Journal.h), numbered as the table's place in the list of tables made together.
    bool journal = false;
};

} // namespace velmo::engine
