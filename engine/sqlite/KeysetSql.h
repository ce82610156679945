// SQL for walking one order of a SQLite table by keyset: ORDER BY text for the order and its reverse, and the
// predicate "rows strictly after (or before) this row in the order", from the generator every driver shares
// (engine/cursor/KeysetPredicate.h) in SQLite's terms: NULL sorts below every value, so first in ascending order and
// last in descending; "?" parameters; a range on the first key so SQLite seeks the index. Positions come from these
// predicates (a row's position is the number of rows before it), so they agree exactly with ORDER BY.
//
// A term whose index sorts a Russian order key (OrderTerm::keyColumn) is named by its key column in SQL and bound
// as the key of the row's value (keyValue()), which the engine computes exactly as the file's generated column
// does; rows keep the column's own value, so a row read for showing is also a key to page from. A key is always
// the value as the file holds it (PageRow::storedValue): text another tool stored as bytes that are not UTF-8 is
// compared and bound as those bytes, as SQLite orders it, never as the U+FFFD the clerk is shown.
#pragma once

#include "engine/cursor/KeysetPredicate.h"
#include "engine/cursor/PageCache.h"
#include "engine/sqlite/TableSchema.h"

namespace velmo::engine::sqlite {

class KeysetSql {
public:
    KeysetSql(const TableSchema &schema, Order order);
    static const KeysetDialect &dialect();

    const Order &order() const { return m_order; }
    // What term i of `row` (row id and the order's raw column values) is compared as: the column's value as stored,
    // or its order key when the index sorts a key column in its place.
    Value keyValue(const PageRow &row, size_t i) const;
    // "a COLLATE x, b DESC, rowid" (or all reversed), without the ORDER BY keyword.
    QString orderBy(bool reversed) const;
    // The columns read into a PageRow, row id first: "rowid, "Naim", ...".
    QString selectList() const;
    // Only the row id and the order's key columns: what an index of the order covers, for skipping and counting.
    QString keyList() const;

    using Predicate = KeysetPredicate::Predicate;
    Predicate beyond(const PageRow &row, bool after) const;
    // Between two rows of the order: after `low` and before `high`, both excluded.
    Predicate between(const PageRow &low, const PageRow &high) const;
    // The rows after `row` as runs that follow one another in the order, each one SQLite finds by seeking the
    // order's index: the terms before one term equal to the row's (or NULL with it), that term beyond the row's by
    // a plain range, or its NULLs where those sort after every value. The row's own first key comes first, the
    // greater first keys last. Walking a run from its start costs only the run's rows, where the single predicate
    // of beyond() may have SQLite look at every entry before the row (a descending key, a NULL key).
    struct Run {
        Predicate where;
        bool withinFirstKey = false;  // the rows of the row's own first key: mostly few
    };
    std::vector<Run> runsAfter(const PageRow &row) const;

    // "SELECT c1, c2, ..." comparing two keys term by term with the index's own collations, without a table:
    // ci is -1, 0 or 1 as key A's term i sorts before, with or after key B's in ascending order (NULL first).
    // Term i of A binds to ?(2i+1), of B to ?(2i+2). Empty for row order, where the row ids alone decide.
    QString compareSql() const;
    // The first key's expression with the index's collation, for range and equality terms the index answers.
    QString firstTerm() const { return term(0); }

private:
    QString term(size_t i) const { return m_keyset.term(i); }  // the key expression of term i, with its collation

    const TableSchema &m_schema;
    Order m_order;
    KeysetPredicate m_keyset;  // the order's terms, the row id last
};

} // namespace velmo::engine::sqlite
