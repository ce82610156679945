#include "engine/SameValue.h"

#include <cmath>

namespace velmo::engine {

namespace {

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
    const NumberForm na = numberForm(a);
    const NumberForm nb = numberForm(b);
    if (na == NumberForm::Integer && nb == NumberForm::Integer)
        return a.toLongLong() == b.toLongLong();
    if (na == NumberForm::Floating && nb == NumberForm::Floating) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (na == NumberForm::Floating && nb == NumberForm::Integer)
        return sameNumber(a.toDouble(), b.toLongLong());
    if (na == NumberForm::Integer && nb == NumberForm::Floating)
        return sameNumber(b.toDouble(), a.toLongLong());
    return a.typeId() == b.typeId() && a == b;
}

} // namespace velmo::engine
