// The unchanged-check of an UPDATE or DELETE on a table file: for each column, the SQL term that holds when the
// column still holds the value we read, and that value as it is bound for it.
//
// SQLite keeps each value in a storage class of its own (integer, real, text, blob), whatever the column declares:
// the sqlite3 shell puts the integer 5 into a MONEY column, 2.5 into a SMALLINT one, 'abc' into either. Reading
// (Statement::value(column, kind)) hands such values up as they are, except where the kind asks for its own number
// form: an integer in a Float or Currency column reads as a double, a whole real in an integer column as an
// integer, a number in a Boolean column as a truth value. The check therefore binds the value read without parsing
// it again (text stays text, so 'abc' and 'inf' match themselves), and puts the same conversions on the column's
// side, so that the integer 2^53 + 1 in a price column compares as the double it was read as.
#pragma once

#include "engine/Value.h"

namespace velmo::engine::sqlite {

// "<column> IS ?param", with the column read as its kind reads it; BINARY, so that a change of case by another
// clerk counts as a change even in a column that compares without case.
QString unchangedTerm(const ColumnInfo &column, int param);

// The value read for a column of `kind`, as the term above is bound: numbers in the kind's number form, everything
// else as it came.
Value readForm(ColumnKind kind, const Value &value);

} // namespace velmo::engine::sqlite
