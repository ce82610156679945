#include "engine/postgresql/PgValueText.h"

#include "engine/SameValue.h"
#include "engine/ExactText.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace velmo::engine::postgresql {

namespace {

// A float8's or numeric's text as the server writes it: C notation, or NaN, Infinity, -Infinity.
double numberText(const QString &t)
{
    if (t == QLatin1String("Infinity"))
        return std::numeric_limits<double>::infinity();
    if (t == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    return t.toDouble();  // correctly rounded, as the server's own numeric to float8 is
}

// A decimal number in a form where equal numbers are equal texts: sign, significant digits without leading or
// trailing zeros, and the power of ten of the first one ("-", "42001", 3 for -4200.1). Zero is "0" alone.
std::optional<QString> canonical(const QString &t)
{
    QString digits;
    qint64 point = -1;  // digits before the decimal point, once seen
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        negative = t[i++] == QLatin1Char('-');
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c.isDigit() && c.unicode() < 128)
            digits += c;
        else if (c == QLatin1Char('.') && point < 0)
            point = digits.size();
        else
            break;
    }
    if (digits.isEmpty())
        return std::nullopt;
    if (point < 0)
        point = digits.size();
    qint64 exponent = 0;
    if (i < t.size() && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        bool ok = false;
        exponent = t.mid(i + 1).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    } else if (i != t.size()) {
        return std::nullopt;
    }
    qsizetype lead = 0;
    while (lead < digits.size() && digits[lead] == QLatin1Char('0'))
        ++lead;
    if (lead == digits.size())
        return QStringLiteral("0");
    qsizetype end = digits.size();
    while (digits[end - 1] == QLatin1Char('0'))
        --end;
    const qint64 power = point - lead - 1 + exponent;
    return QStringLiteral("%1%2e%3").arg(QLatin1String(negative ? "-" : ""), digits.mid(lead, end - lead)).arg(power);
}

} // namespace

Value valueFromText(const QString &t, ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::SmallInt:
    case ColumnKind::Integer:
    case ColumnKind::LargeInt:
        return Value(t.toLongLong());
    case ColumnKind::Float:
    case ColumnKind::Currency:
        return Value(numberText(t));
    case ColumnKind::Boolean:
        return Value(t == QLatin1String("t"));
    case ColumnKind::Date:
        return Value(QDate::fromString(t, Qt::ISODate));
    case ColumnKind::Time:
        return Value(QTime::fromString(t.left(12), Qt::ISODateWithMs));
    case ColumnKind::DateTime:
        return Value(QDateTime::fromString(QString(t).replace(QLatin1Char(' '), QLatin1Char('T')), Qt::ISODateWithMs));
    case ColumnKind::Blob:
        return Value(QByteArray::fromHex(t.mid(2).toLatin1()));
    default:
        return Value(t);
    }
}

QString textMisfit(const QString &t, ColumnKind kind)
{
    if (kind != ColumnKind::Float && kind != ColumnKind::Currency)
        return {};
    if (t == QLatin1String("NaN") || t == QLatin1String("Infinity") || t == QLatin1String("-Infinity"))
        return {};
    bool whole = false;
    const qint64 i = t.toLongLong(&whole);
    if (whole && sameValue(Value(double(i)), Value(i)))
        return {};  // 2^60 is a double exactly, though its shortest text has fewer digits
    bool inRange = false;
    const double d = t.toDouble(&inRange);
    const QString read = QString::number(d, 'g', QLocale::FloatingPointShortest);
    const std::optional<QString> wanted = canonical(t);
    if (inRange && std::isfinite(d) && wanted && wanted == canonical(read))
        return {};
    const QString shown = t.size() > 40 ? t.left(37) + QStringLiteral("...") : t;
    if (!inRange || !std::isfinite(d))
        return QStringLiteral("the number %1 is beyond the range of a floating-point number").arg(shown);
    return QStringLiteral("the number %1 has more digits than a floating-point number keeps (it would be %2)")
        .arg(shown, read);
}

Value valueFromText(const char *data, int size, ColumnKind kind)
{
    const char *end = data + size;
    switch (kind) {
    case ColumnKind::SmallInt:
    case ColumnKind::Integer:
    case ColumnKind::LargeInt: {
        qint64 i = 0;
        if (std::from_chars(data, end, i).ptr == end)
            return Value(i);
        break;
    }
    case ColumnKind::Float:
    case ColumnKind::Currency: {
        // from_chars rounds correctly, as QString::toDouble() and the server's own numeric to float8 do, and reads
        // the server's Infinity, -Infinity and NaN.
        double d = 0;
        if (std::from_chars(data, end, d).ptr == end)
            return Value(d);
        break;
    }
    case ColumnKind::String:
        return Value(utf8Text(data, size));
    default:
        break;
    }
    return valueFromText(utf8Text(data, size), kind);
}

QString textMisfit(const char *data, int size, ColumnKind kind)
{
    if (kind != ColumnKind::Float && kind != ColumnKind::Currency)
        return {};
    // Plain decimal digits with at most 15 significant ones, short enough to be far inside a double's range: a
    // double holds every such number whole.
    if (size > 40)
        return textMisfit(QString::fromUtf8(data, size), kind);
    int significant = 0, pendingZeros = 0;
    bool started = false;
    for (int i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '-' && i == 0)
            continue;
        if (c == '.')
            continue;
        if (c < '0' || c > '9')
            return textMisfit(QString::fromUtf8(data, size), kind);
        if (c == '0') {
            if (started)
                ++pendingZeros;  // trailing zeros after the point cost nothing; before it they are digits
            continue;
        }
        started = true;
        significant += pendingZeros + 1;
        pendingZeros = 0;
    }
    if (significant <= 15)
        return {};
    return textMisfit(QString::fromUtf8(data, size), kind);
}

} // namespace velmo::engine::postgresql
