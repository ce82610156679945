#include "engine/SameValue.h"

#include <cmath>

namespace velmo::engine {

namespace {

enum class Number { None, Integer, Floating };

Number numberKind(const Value &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return Number::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return Number::Floating;
    default:
        return Number::None;
    }
}

// Exactly: 2^53 + 1 is no double, and must not pass for the double next to it.
bool sameNumber(double d, qint64 i)
{
    constexpr double kTwo63 = 9223372036854775808.0;
    return std::trunc(d) == d && d >= -kTwo63 && d < kTwo63 && qint64(d) == i;
}

} // namespace

bool sameValue(const Value &a, const Value &b)
{
    const bool aEmpty = !a.isValid() || a.isNull();
    const bool bEmpty = !b.isValid() || b.isNull();
    if (aEmpty || bEmpty)
        return aEmpty == bEmpty;
    const Number na = numberKind(a);
    const Number nb = numberKind(b);
    if (na == Number::Integer && nb == Number::Integer)
        return a.toLongLong() == b.toLongLong();
    if (na == Number::Floating && nb == Number::Floating) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (na == Number::Floating && nb == Number::Integer)
        return sameNumber(a.toDouble(), b.toLongLong());
    if (na == Number::Integer && nb == Number::Floating)
        return sameNumber(b.toDouble(), a.toLongLong());
    return a.typeId() == b.typeId() && a == b;
}

} // namespace velmo::engine
