// What the PostgreSQL driver knows of one table: which table of the database a table name means, its columns with
// their kinds, its indexes as orders, and the row identity column. Read once when the table opens, from the
// server's catalogue with bound names.
//
// The rules:
// - A table name maps to the table named by its stem, lower-cased: NAIM.db is `naim`, NALICH.DB is `nalich`.
// - Every table has a row identity of its own, the column `velmo_id` (bigint, unique, made by the server); the
//   engine names rows by it and never shows it. A table without it is not one of ours (NotATable). When the
//   identity comes from a sequence (an identity column, or serial), a new row's identity can be taken from it
//   before the row is sent, so a post whose answer is lost can be looked for.
// - Kinds come from the column types: varchar(n)/char(n) String n, text String, smallint SmallInt, integer
//   Integer, bigint LargeInt, numeric and money Currency, double precision and real Float, boolean Boolean, date
//   Date, time Time, timestamp DateTime, bytea Blob; other types are Unknown.
#pragma once

#include "engine/Value.h"

#include <QString>
#include <vector>

namespace velmo::engine::postgresql {

class PgConnection;

inline constexpr char kIdentityColumn[] = "velmo_id";

// The collation of Russian alphabetical order: ICU's "ru", which every PostgreSQL built with ICU has in pg_catalog.
inline constexpr char kRussianCollation[] = "ru-x-icu";
QString russianCollationSql();  // pg_catalog."ru-x-icu"
// Throws, saying why, when the server has no such collation (a PostgreSQL built without ICU).
void requireRussianCollation(PgConnection &db);

// One key of an order; `column` -1 is the row identity.
struct PgTerm {
    int column = -1;
    bool descending = false;
    bool nullsFirst = false;
    bool notNull = true;
    QString collation;  // the index's collation as SQL names it, when it is not the column's own; else empty
    bool russian = false;  // the index sorts the term by the Russian collation (kRussianCollation)
};
using PgOrder = std::vector<PgTerm>;  // always ends with the row identity, ascending

struct PgIndex {
    QString name;
    PgOrder order;
    QString unusable;  // why it cannot order the table (an expression or partial index); empty when it can
};

struct PgTableSchema {
    QString table;     // the server's name of it
    QString quoted;    // as SQL names it
    std::vector<ColumnInfo> columns;
    std::vector<QString> columnSql;  // how each column is read (money as numeric, so no locale shapes it)
    std::vector<PgIndex> indexes;
    bool notifies = false;  // the table's trigger notifies its channel on every commit (the live view works)
    QString identitySequence;   // the sequence the row identity is taken from, as SQL names it; empty: none
    bool identityAlways = false;  // GENERATED ALWAYS: an insert naming the identity says OVERRIDING SYSTEM VALUE
};

// The trigger function and trigger the live view needs on `table` (created by createTables()).
QStringList notifyTriggerSql(const QString &table);

// `NAIM.db` -> `naim`.
QString serverTableName(const QString &tableName);

// Throws TableMissing (naming `location`) when there is no such table, NotATable when it is not one of ours.
PgTableSchema readSchema(PgConnection &db, const QString &table, const QString &location);

// The order a table is listed in by its index `indexName` (case-insensitive), or the row identity's order for an
// empty name. Throws IndexMissing naming the index and `location` when there is none, Other when it cannot order.
PgOrder indexOrder(const PgTableSchema &schema, const QString &indexName, const QString &location);

// The channel a table's triggers notify on commit, for the live view.
QString notifyChannel(const QString &table);

// Quotes an identifier for SQL (names only ever come from the catalogue or our own rules).
QString quoteIdentifier(const QString &name);

} // namespace velmo::engine::postgresql
