// The Russian alphabetical order of a text column in a SQLite table file, kept by the file itself: a sort key in a
// generated column that any SQLite (3.31 or later) computes with its own replace() and char(), so a stock sqlite3
// shell with nothing loaded reads and writes the table, and every line it writes lands in its place in the index.
// An index on the key column sorts BINARY, which KeyCompare compares without a round trip.
//
// The order is ICU's Russian collation (CLDR "ru", at its default strength) over the characters that product names
// are made of: the Russian alphabet with Ё and the Ukrainian and Belarusian letters, ASCII, the no-break space and
// the usual typographic marks (« » „ “ ” ‘ ’ – — ° × ₽). Ё sorts with Е and after it when all else is equal, capitals
// with small letters and after them when all else is equal; spaces and marks come first, then digits, then Cyrillic,
// then Latin. Any other character sorts after all of these, by its code point.
//
// The key is three levels, each a string, joined by char(1): the letters' primary weights (two control characters
// each), then the same with a mark before each Ё-like letter, then the same with a mark before each capital too.
// Unknown characters stand for themselves in every level. The weights are a fixed table of ours, taken once from
// ICU; no library's version can change the order of a file made with them. A change of the table is a new key
// version, named in the key column ("velmo_ru1_Naim" is version 1 of the key of Naim), so a file made with another
// one is recognised and never paged with this program's keys.
#pragma once

#include "engine/Value.h"

#include <QString>
#include <QStringList>

namespace velmo::engine::sqlite::russian {

inline constexpr int kKeyVersion = 1;

// The generated column holding the key of `column`: "velmo_ru1_Naim".
QString keyColumn(const QString &column);

// The definitions of the generated columns that make the key of `column`, for CREATE TABLE or ALTER TABLE ADD
// COLUMN in this order; the last one is keyColumn(column). SQLite's parser takes about twenty nested calls, so the
// character table is applied in stages, one column each.
QStringList columnDefinitions(const QString &column);

// The key SQLite computes for `value` (text as stored, StoredText or a blob read as its bytes too), exactly: NULL
// for NULL; a StoredText where the key's bytes are not UTF-8.
Value key(const Value &value);

// Whether `name` looks like a key column of some version (of ours or not).
bool looksLikeKeyColumn(const QString &name);

} // namespace velmo::engine::sqlite::russian
