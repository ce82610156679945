// What a table file says about its one table: the table's name, its columns with their kinds, its indexes as
// orders, and its default order. Read once when the table opens, from SQLite's own catalogue (its PRAGMA statements,
// the file's own names quoted), so nothing here depends on how the file was made.
#pragma once

#include "engine/Value.h"

#include <QString>
#include <vector>

struct sqlite3;

namespace velmo::engine::sqlite {

// One key of an order: a column, its direction and the collation the index sorts it with.
struct OrderTerm {
    int column = 0;
    bool descending = false;
    QString collation;     // when the index sorts with another collation than the column's own; empty otherwise
    QString keyCollation;  // the collation the index sorts with, always named (BINARY unless declared otherwise)
    // The generated column the index sorts by in place of `column`: its Russian order key (RussianOrder.h), which
    // the engine computes from the column's value as SQLite does. Empty when the index sorts the column itself.
    QString keyColumn;
};

// An order is its terms followed by the row id, ascending, which makes every position unique.
using Order = std::vector<OrderTerm>;

struct IndexInfo {
    QString name;
    Order order;
    QString unusable;  // why the table cannot order by it (an expression index); empty when it can
};

struct TableSchema {
    QString table;                 // as the file names it
    QString rowid;                 // the name that reaches the row id (rowid, _rowid_ or oid, whichever is free)
    std::vector<ColumnInfo> columns;
    std::vector<IndexInfo> indexes;
    Order defaultOrder;            // the primary key's order; empty for row order
    QStringList hiddenColumns;     // generated columns, which no row shows (an order key's among them)
};

// The schema of the table the file `path` holds for the file name's base `wanted`: the table of that name (any
// case), else the only table there is. Throws NotATable naming the file when there is neither, or when the table
// cannot be one of ours (no row ids, no columns, the row id hidden by columns). The file's catalogue is read in
// one pass: one statement lists the tables with what each needs, one the columns, one the indexes with their keys.
TableSchema readTableSchema(sqlite3 *db, const QString &path, const QString &wanted);

// The schema of the table named `table` exactly, as readTableSchema() reads it.
TableSchema readSchema(sqlite3 *db, const QString &path, const QString &table);

// The order a table is listed in by its index `indexName` (case-insensitive), or its default order for an empty
// name. Throws IndexMissing naming the index and `path` when there is no such index, Other when it cannot order.
Order indexOrder(const TableSchema &schema, const QString &indexName, const QString &path);

} // namespace velmo::engine::sqlite
