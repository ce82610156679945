// Compares two stored key values the way SQLite's own BINARY and NOCASE collations do, without a round trip to the
// library: storage class first (NULL, then numbers, then text, then blobs), numbers by value whatever their type,
// text by its UTF-8 bytes (NOCASE folds only the ASCII letters, as SQLite does), blobs by their bytes. Values are
// as SQLite hands them out (qint64, double, QString, StoredText for text that is not UTF-8, QByteArray, or an
// invalid QVariant for NULL): text is compared by the bytes the file holds, never by what a QString made of them.
//
// Any other collation is the application's or an extension's own, so only SQLite can apply it: supports() says
// whether a collation can be compared here, and callers ask SQLite for the rest.
#pragma once

#include "engine/Value.h"

#include <QString>

namespace velmo::engine::sqlite {

class KeyCompare {
public:
    static bool supports(const QString &collation);
    // Builds a comparer for `collation`, which supports() must accept.
    explicit KeyCompare(const QString &collation);
    // -1, 0 or 1 as `a` sorts before, with or after `b` in ascending order.
    int operator()(const Value &a, const Value &b) const;

private:
    bool m_noCase = false;
};

} // namespace velmo::engine::sqlite
