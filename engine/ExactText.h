// Text made from what a database hands back, exactly as stored. Qt's conversions (QString::fromUtf8, fromUcs4, a
// default QStringDecoder) drop a byte order mark at the start, taking it for a marker of the encoding; in a stored
// name it is a character like any other (a CSV saved by a Windows editor and loaded by another tool brings it), and
// a name read one character short is another key and another value than the row holds. Every text a driver reads,
// and every key made of code points, is made here, so that the mark reads as U+FEFF and writes back as it was.
#pragma once

#include <QString>

namespace velmo::engine {

// `bytes` read as UTF-8, a leading byte order mark kept; as QString::fromUtf8 otherwise (U+FFFD for what is not
// UTF-8, a NUL inside kept), and as cheap.
QString utf8Text(const char *bytes, qsizetype size);

// The text of `size` code points, a leading U+FEFF kept.
QString ucs4Text(const char32_t *points, qsizetype size);

} // namespace velmo::engine
