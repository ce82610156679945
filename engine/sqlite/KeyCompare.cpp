/*
 * Orders two stored keys in memory, giving -1, 0 or 1. The comparison first sorts each value into
 * a storage class; differing classes settle the order at once, and equal ones lead to a numeric or
 * a bytewise comparison. The only state is the case-folding flag set at construction, so one
 * comparer serves any number of calls.
 */
#include "engine/sqlite/KeyCompare.h"

#include "engine/sqlite/StoredText.h"

#include <QByteArray>
#include <cstring>

namespace velmo::engine::sqlite {

namespace {

// The enumerators stand in sort order: operator() compares them with <, so moving one changes how
// keys sort.
enum class StorageClass { Null, Number, Text, Blob };

StorageClass classOf(const Value &v)
{
    if (!v.isValid() || v.isNull())
        return StorageClass::Null;
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return StorageClass::Number;
    case QMetaType::QByteArray:
        return StorageClass::Blob;
    default:
        return StorageClass::Text;
    }
}

template <typename T>
int sign(T a, T b)
{
    // Comparing instead of subtracting cannot overflow, even for the two extremes of qint64.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// An integer against a real, exactly: long double holds every 64-bit integer.
int compareNumbers(const Value &a, const Value &b)
{
    const bool aInt = a.typeId() != QMetaType::Double, bInt = b.typeId() != QMetaType::Double;
    if (aInt && bInt)
        return sign(a.toLongLong(), b.toLongLong());
    const long double x = aInt ? static_cast<long double>(a.toLongLong()) : static_cast<long double>(a.toDouble());
    const long double y = bInt ? static_cast<long double>(b.toLongLong()) : static_cast<long double>(b.toDouble());
    return sign(x, y);
}

int compareBytes(const QByteArray &a, const QByteArray &b, bool noCase)
{
    const qsizetype n = std::min(a.size(), b.size());
    if (!noCase) {
        const int c = n ? std::memcmp(a.constData(), b.constData(), size_t(n)) : 0;
        if (c != 0)
            return c < 0 ? -1 : 1;
    } else {
        // Folding goes to lower case, which matters for the characters between the cases: 'Z' (90)
        // becomes 122 and sorts after '_' (95), though its raw byte sorts before.
        for (qsizetype i = 0; i < n; ++i) {
            unsigned char x = uchar(a[i]), y = uchar(b[i]);
            if (x >= 'A' && x <= 'Z')
                x = uchar(x + 32);
            if (y >= 'A' && y <= 'Z')
                y = uchar(y + 32);
            if (x != y)
                return x < y ? -1 : 1;
        }
    }
    // With the shared prefix equal the shorter key comes first: "ab" before "abc".
    return sign(a.size(), b.size());
}

} // namespace

bool KeyCompare::supports(const QString &collation)
{
    return collation.compare(QLatin1String("BINARY"), Qt::CaseInsensitive) == 0
        || collation.compare(QLatin1String("NOCASE"), Qt::CaseInsensitive) == 0;
}

// Any name but NOCASE compares as BINARY here, without an error.
KeyCompare::KeyCompare(const QString &collation)
    : m_noCase(collation.compare(QLatin1String("NOCASE"), Qt::CaseInsensitive) == 0)
{
}

int KeyCompare::operator()(const Value &a, const Value &b) const
{
    const StorageClass ca = classOf(a), cb = classOf(b);
    if (ca != cb)
        return ca < cb ? -1 : 1;
    switch (ca) {
    case StorageClass::Null:
        return 0;
    case StorageClass::Number:
        return compareNumbers(a, b);
    case StorageClass::Text:
        return compareBytes(textBytes(a), textBytes(b), m_noCase);
    case StorageClass::Blob:
        // Blobs are never folded, even under NOCASE.
        return compareBytes(a.toByteArray(), b.toByteArray(), false);
    }
    return 0;
}

} // namespace velmo::engine::sqlite
