// The SQL of walking one order by keyset, for every driver: the ORDER BY text of the order and of its reverse, and
// the predicate "rows strictly after (or before) this key in the order". Positions are counts of the rows before a
// key, so the predicate must agree with ORDER BY exactly, NULLs and collations included, or rows go missing or show
// twice; one generator keeps that agreement in one place.
//
// The order is a list of terms, the last being the row identity (never NULL, unique), so every key names one row.
// What the SQL dialects differ in is data (KeysetDialect): how parameters are written, whether ORDER BY can say
// where NULLs go, whether a range on the first key helps the planner, how "nothing" is spelled. Where NULLs sort
// is each term's own (nullsFirst, in the term's output order): SQLite puts NULL below every value, so first when
// ascending and last when descending; PostgreSQL's index says.
//
// When every term is ascending and no NULL can fall on the wrong side, the predicate is one row-value comparison,
// which both servers answer by seeking the index. Otherwise it is spelled out term by term: still exact, slower.
#pragma once

#include "engine/Value.h"

#include <QString>
#include <vector>

namespace velmo::engine {

struct KeysetDialect {
    // "?" for each parameter in turn (SQLite), or "$1", "$2", ... numbered (PostgreSQL).
    bool numberedParams = false;
    // ORDER BY names NULLS FIRST / LAST on every term: the dialect's default may not be the term's.
    bool spellNulls = false;
    // A range on the first key beside the exact predicate: SQLite seeks the index by it and filters only the rows
    // that share the first key, where a predicate spelled term by term would have it scan.
    bool firstKeyRange = false;
    QString falseSql;  // a condition no row meets
};

struct KeysetTerm {
    QString expression;  // the key as SQL names it, quoted
    QString collation;   // the collation the index sorts it with, as SQL names it; empty: the column's own
    bool descending = false;
    bool nullsFirst = false;  // NULLs come before every value in this term's direction
    bool notNull = true;      // the column cannot hold NULL
};

class KeysetPredicate {
public:
    KeysetPredicate(KeysetDialect dialect, std::vector<KeysetTerm> terms);

    const std::vector<KeysetTerm> &terms() const { return m_terms; }
    // Term i's expression with its collation clause.
    QString term(size_t i) const;
    // "a COLLATE x, b DESC, id" (or all reversed), without the ORDER BY keyword.
    QString orderBy(bool reversed) const;

    struct Predicate {
        QString sql;
        std::vector<Value> binds;  // in parameter order
    };
    // The rows strictly after (`after`) or before the row whose terms hold `key` (one value per term, the row
    // identity last). Numbered parameters start at `firstParam`.
    Predicate beyond(const std::vector<Value> &key, bool after, int firstParam = 1) const;

private:
    KeysetDialect m_dialect;
    std::vector<KeysetTerm> m_terms;
};

} // namespace velmo::engine
