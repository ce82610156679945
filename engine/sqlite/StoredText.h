// Text as a SQLite file holds it when its bytes are not valid UTF-8: another tool (the sqlite3 shell importing a
// CP1251 file, a CAST of a blob) stores whatever bytes it is given, and SQLite compares text byte by byte. Read into
// a QString such bytes become U+FFFD and many different names one and the same, so a key read that way sorts
// elsewhere than SQLite sorts it and pages to the wrong rows. Keys therefore keep such text as its bytes, in a Value
// of its own type: bound back it is the same text to SQLite, and compared here it is compared as SQLite compares it.
// Only keys carry it; what a clerk is shown is the QString, replacement characters and all.
#pragma once

#include "engine/Value.h"

#include <QByteArray>
#include <QMetaType>

namespace velmo::engine::sqlite {

struct StoredText {
    QByteArray bytes;
    bool operator==(const StoredText &other) const { return bytes == other.bytes; }
};

// A key value for text stored as `bytes`: a plain QString when they are valid UTF-8, else the bytes as they are.
Value storedText(const QByteArray &bytes);
bool isStoredText(const Value &value);
// The bytes SQLite holds for a text value: the stored bytes, or the UTF-8 of any other value read as text.
QByteArray textBytes(const Value &value);
// Whether `bytes` read into a QString keep every byte (no replacement character stands for any of them).
bool isUtf8(const char *bytes, qsizetype size);
// Text stored as `bytes`, read for showing (U+FFFD for what is not UTF-8); `lossless` tells whether it says the
// bytes exactly. A leading byte order mark reads as U+FEFF (see engine/ExactText.h). As cheap as QString::fromUtf8
// for text that has no U+FFFD when read.
QString readText(const char *bytes, qsizetype size, bool *lossless);

} // namespace velmo::engine::sqlite

Q_DECLARE_METATYPE(velmo::engine::sqlite::StoredText)
