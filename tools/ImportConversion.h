// How `velmo-admin import` turns a value read from a Paradox field into a value for a column of the alias's table.
// The kinds map as alpha → String of its size, short → SmallInt, long and autoincrement → Integer, money →
// Currency, number → Float, logical → Boolean, date → Date; a number also goes into any other numeric column when it
// fits there. A value that does not fit its column (out of range, too long, blank where the column needs a value)
// is never cut or rounded: it comes back as a problem, and the importer leaves the row out and reports it.
#pragma once

#include "engine/Value.h"
#include "engine/paradox/ParadoxTable.h"

namespace velmo::admin {

// Empty when a field of `from`'s kind can go into `to` at all, else why not (checked once, before any row).
QString kindMismatch(const engine::paradox::Field &from, const engine::ColumnInfo &to);

struct Converted {
    engine::Value value;
    QString problem;  // empty when the value fits
};

// `value` as read from `from`, for the column `to` (whose kind kindMismatch() accepted).
Converted convertValue(const engine::paradox::Field &from, const engine::Value &value, const engine::ColumnInfo &to);

} // namespace velmo::admin
