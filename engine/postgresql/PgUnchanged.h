// The unchanged-check of an UPDATE or DELETE on PostgreSQL: for each column, the SQL term that holds when the
// column still holds the value we read, compared in the column's own terms.
//
// We read every value as text and parse it (PgTable's fromText): a number becomes a double, text stays as the server
// sent it. What comes back as `expected` is that double, or that text, and it must match whatever form another tool
// stored: psql's 4200.10, round(x * 1.1, 2), 1/3.0 with twenty digits, money. So:
// - numeric and money compare as float8 on both sides: "Zena"::float8 IS NOT DISTINCT FROM $n::float8. The server's
//   numeric to float8 is correctly rounded, and so was our parse of the same decimal text, so the two doubles are
//   one and the same for every stored scale and length. A genuine change by another clerk (4200.10 to 4200.20) is a
//   different double and is caught; what float8 cannot tell apart (a change in the eighteenth digit) the window
//   could not show either, and a column the clerk did not touch is never written (SameValue.h), so it keeps it.
//   The other way, keeping the server's text beside each value, would put a second form of every row in the
//   layers above for the same answer.
// - double precision compares as float8 (the session sends every float8 with its shortest exact digits), real as
//   real: our double is the real's shortest text, and rounding it back to real gives the real it came from.
// - text, varchar and char(n) compare under the "C" collation, so a change of case counts even in a column whose
//   collation ignores case; char(n) keeps its own rule that trailing blanks do not count, and our read holds them.
// - integers, booleans and NULL compare as they are: the parameter takes the column's type, NULL matches NULL.
#pragma once

#include "engine/Value.h"

namespace velmo::engine::postgresql {

// `readSql` is how the column is read (its quoted name, or "Zena"::numeric for money); `param` the parameter number
// the value read is bound to.
QString unchangedTerm(const ColumnInfo &column, const QString &readSql, int param);

} // namespace velmo::engine::postgresql
