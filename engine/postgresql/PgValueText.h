// How the PostgreSQL driver turns a value the server sends as text into our Value, and whether that Value holds it
// whole. The server writes numbers in C notation (every digit of a numeric; float8 in its shortest exact form, as
// the session's extra_float_digits asks), dates in ISO form and bytes in hex (PgConnection fixes those shapes).
//
// The conversions are those PgTable reads its rows with: a numeric becomes a double, correctly rounded.
#pragma once

#include "engine/Value.h"

namespace velmo::engine::postgresql {

// The value of a non-NULL column of `kind` the server wrote as `text`.
Value valueFromText(const QString &text, ColumnKind kind);

// The same from the bytes the server sent (UTF-8, `size` of them): numbers are read straight from them, never
// through a QString, as a reader of a million rows wants.
Value valueFromText(const char *data, int size, ColumnKind kind);

// Why valueFromText() does not hold `text` exactly (a numeric with more digits than a double keeps, or beyond its
// range), or empty when it does. Compared as numbers: 4200.10 reads as 4200.1 and is whole. NaN and the infinities
// are held as what they are.
QString textMisfit(const QString &text, ColumnKind kind);
// The same from the bytes; a number of at most 15 significant digits (any a double holds whole) is answered
// without a QString.
QString textMisfit(const char *data, int size, ColumnKind kind);

} // namespace velmo::engine::postgresql
