// Whether a value handed in for a column is the value the row was read with: what decides which columns an update
// writes, so that a column the clerk did not touch keeps the form another program stored it in (4200.50 stays
// 4200.50, not 4200.5; text in a number column stays text).
//
// Two empty values are the same, an empty one and a value never. Two numbers are the same when they are equal in
// value, whatever their types (5 and 5.0; NaN and NaN, which stand for the one stored NaN); a whole double and an
// integer only when the double is exactly that integer. Everything else is the same only as the same type holding
// the same value: text never matches a number, nor "abc" "ABC".
#pragma once

#include "engine/Value.h"

namespace velmo::engine {

bool sameValue(const Value &a, const Value &b);

} // namespace velmo::engine
