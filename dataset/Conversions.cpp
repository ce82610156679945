#include "dataset/Conversions.h"

#include "dataset/Exceptions.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace {

// Parses the platform's integer syntax into a magnitude and a sign. Decimal magnitudes are checked against
// `decimalLimit` (the largest magnitude the sign allows); hexadecimal ones may fill `hexBits` bits and wrap.
std::optional<std::int64_t> parseInteger(const QString &text, int hexBits)
{
    const int n = text.size();
    int i = 0;
    while (i < n && text[i].unicode() <= 32)
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == QLatin1Char('$')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0') && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return std::nullopt;

    const std::uint64_t hexMax = hexBits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t(1) << hexBits) - 1;
    const std::uint64_t decimalMax = (std::uint64_t(1) << (hexBits - 1)) - (negative ? 0 : 1);
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        const std::uint64_t base = hex ? 16 : 10;
        const std::uint64_t limit = hex ? hexMax : decimalMax;
        if (magnitude > (limit - digit) / base)
            return std::nullopt;
        magnitude = magnitude * base + digit;
    }

    std::int64_t value;
    if (hex) {
        // Hex digits are a bit pattern of the target width: "$FFFFFFFF" is -1 as a 32-bit value.
        if (hexBits == 32)
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        else
            value = static_cast<std::int64_t>(magnitude);
        if (negative)
            value = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(value));
        if (hexBits == 32)
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    } else {
        value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    }
    return value;
}

[[noreturn]] void notAnInteger(const QString &text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

QLocale numberLocale()
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace

std::optional<std::int64_t> TryStrToInt64(const QString &text)
{
    return parseInteger(text, 64);
}

std::optional<std::int32_t> TryStrToInt(const QString &text)
{
    if (auto v = parseInteger(text, 32))
        return static_cast<std::int32_t>(*v);
    return std::nullopt;
}

std::int64_t StrToInt64(const QString &text)
{
    if (auto v = TryStrToInt64(text))
        return *v;
    notAnInteger(text);
}

std::int32_t StrToInt(const QString &text)
{
    if (auto v = TryStrToInt(text))
        return *v;
    notAnInteger(text);
}

std::optional<double> TryStrToFloat(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = locale.toDouble(trimmed, &ok);
    // QLocale also reads "nan" and "inf"; to a clerk those are not numbers, and NaN slips past every comparison.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

double StrToFloat(const QString &text)
{
    if (auto v = TryStrToFloat(text))
        return *v;
    throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

QString FloatToStr(double value)
{
    return numberLocale().toString(value, 'f', QLocale::FloatingPointShortest);
}

QString FormatG(double value)
{
    return numberLocale().toString(value, 'g', 15);
}

QString CurrencyToStr(double value)
{
    return QLocale::system().toCurrencyString(value, QString(), 2);
}
