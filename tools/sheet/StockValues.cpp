/*
 * Turns a stored value into an optional number according to the type it is held in; an empty value
 * gives nullopt, an unusable one throws EConvertError. quantityOf() only narrows what
 * wholeNumberOf() returns, so both refuse the same fractions and bytes, while priceOf() converts
 * on its own.
 */
#include "tools/sheet/StockValues.h"

#include "dataset/Conversions.h"
#include "dataset/Exceptions.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace velmo::admin::sheet {

namespace {

[[noreturn]] void notAWholeNumber(const QString &text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

bool empty(const engine::Value &v)
{
    return !v.isValid() || v.isNull();
}

} // namespace

std::optional<qint64> wholeNumberOf(const engine::Value &v)
{
    if (empty(v))
        return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::QString:
        return StrToInt64(v.toString());
    case QMetaType::QByteArray:
        // Bytes are refused even when they spell a number, and decoded only for the message; the
        // call never returns, so control cannot fall into the Double case.
        notAWholeNumber(QString::fromUtf8(v.toByteArray()));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        constexpr double kPast64Bits = 9223372036854775808.0;  // 2^63
        // Written negated so that NaN, which fails both comparisons, is refused too. -2^63 fits a
        // qint64 but 2^63 does not, and casting it below would be undefined. 5.0 passes; 2.5
        // differs from its truncation 2.0 and throws.
        if (!(d >= -kPast64Bits && d < kPast64Bits) || d != std::trunc(d))
            notAWholeNumber(QString::number(d, 'g', QLocale::FloatingPointShortest));
        return qint64(d);
    }
    default:
        return v.toLongLong();
    }
}

std::optional<qint64> quantityOf(const engine::Value &v)
{
    const std::optional<qint64> n = wholeNumberOf(v);
    // 2147483647 passes and 2147483648 throws; an empty n skips the test.
    if (n && (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()))
        notAWholeNumber(QString::number(*n));
    return n;
}

std::optional<double> priceOf(const engine::Value &v)
{
    if (empty(v))
        return std::nullopt;
    const double d = v.typeId() == QMetaType::Double ? v.toDouble()
                     : v.typeId() == QMetaType::QString ? StrToFloat(v.toString())
                                                        : v.toDouble();
    // Tested after the conversion, so an infinity or NaN stored as a double is refused too.
    if (!std::isfinite(d))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(QString::number(d)));
    return d;
}

} // namespace velmo::admin::sheet
