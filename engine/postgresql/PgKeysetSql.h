// SQL for walking one order of a PostgreSQL table by keyset: ORDER BY text for the order and its reverse, the
// columns a row is read with, and the predicate "rows strictly after (or before) this row in the order", from the
// generator every driver shares (engine/cursor/KeysetPredicate.h) in PostgreSQL's terms: NULLs where the index
// puts them, spelled on every ORDER BY term; "$n" parameters; the index's collation named wherever it is not the
// column's own, in ORDER BY as in the predicate, so the two always sort alike and the server walks the index.
#pragma once

#include "engine/cursor/KeysetPredicate.h"
#include "engine/cursor/PageCache.h"
#include "engine/postgresql/PgSchema.h"

namespace velmo::engine::postgresql {

class PgKeysetSql {
public:
    PgKeysetSql(const PgTableSchema &schema, PgOrder order);
    static const KeysetDialect &dialect();

    const PgOrder &order() const { return m_order; }
    // Term i of the order (the identity last) with its collation, as SQL names it.
    QString term(size_t i) const { return m_keyset.term(i); }
    // What term i of `row` is compared as.
    Value termValue(const PageRow &row, size_t i) const;
    // "a COLLATE x ASC NULLS LAST, ..., velmo_id" (or all reversed), without the ORDER BY keyword.
    QString orderBy(bool reversed) const { return m_keyset.orderBy(reversed); }
    // The columns read into a PageRow, the identity first.
    QString selectList() const;

    using Predicate = KeysetPredicate::Predicate;
    // Numbered parameters from `firstParam`.
    Predicate beyond(const PageRow &row, bool after, int firstParam) const;

private:
    const PgTableSchema &m_schema;
    PgOrder m_order;
    KeysetPredicate m_keyset;
};

} // namespace velmo::engine::postgresql
