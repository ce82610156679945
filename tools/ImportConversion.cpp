#include "tools/ImportConversion.h"

#include <QDate>
#include <cmath>
#include <limits>

using velmo::engine::ColumnInfo;
using velmo::engine::ColumnKind;
using velmo::engine::Value;
using velmo::engine::paradox::Field;
using velmo::engine::paradox::FieldType;

namespace velmo::admin {

namespace {

bool isWholeNumberField(FieldType t)
{
    return t == FieldType::Short || t == FieldType::Long || t == FieldType::AutoIncrement;
}

bool isNumberField(FieldType t)
{
    return isWholeNumberField(t) || t == FieldType::Money || t == FieldType::Number;
}

QString shown(double v)
{
    return QString::number(v, 'g', 17);
}

Converted integerFor(double v, const ColumnInfo &to)
{
    if (!std::isfinite(v) || v != std::floor(v))
        return {Value(), QStringLiteral("%1 is not a whole number").arg(shown(v))};
    double low = double(std::numeric_limits<qint64>::min());
    double high = double(std::numeric_limits<qint64>::max());
    if (to.kind == ColumnKind::SmallInt) {
        low = -32768;
        high = 32767;
    } else if (to.kind == ColumnKind::Integer) {
        low = double(std::numeric_limits<qint32>::min());
        high = double(std::numeric_limits<qint32>::max());
    }
    // qint64's top does not exist as a double; the first double past it does.
    if (v < low || (to.kind == ColumnKind::LargeInt ? v >= high : v > high))
        return {Value(), QStringLiteral("%1 is out of range for %2 (%3 to %4)")
                             .arg(shown(v), engine::columnKindName(to.kind), shown(low), shown(high))};
    return {Value(qint64(v)), {}};
}

} // namespace

QString kindMismatch(const Field &from, const ColumnInfo &to)
{
    bool fits = false;
    switch (to.kind) {
    case ColumnKind::String: fits = from.type == FieldType::Alpha; break;
    case ColumnKind::SmallInt:
    case ColumnKind::Integer:
    case ColumnKind::LargeInt:
    case ColumnKind::Float:
    case ColumnKind::Currency: fits = isNumberField(from.type); break;
    case ColumnKind::Boolean: fits = from.type == FieldType::Logical; break;
    case ColumnKind::Date: fits = from.type == FieldType::Date; break;
    default: break;
    }
    if (fits)
        return {};
    return QStringLiteral("field %1 is %2 in the file, but %3 in the alias's table")
        .arg(from.name, fieldTypeName(from.type), engine::columnKindName(to.kind));
}

Converted convertValue(const Field &from, const Value &value, const ColumnInfo &to)
{
    if (!value.isValid()) {
        if (to.notNull)
            return {Value(), QStringLiteral("is blank, but the field must have a value")};
        return {Value(), {}};
    }
    switch (to.kind) {
    case ColumnKind::String: {
        const QString text = value.toString();
        if (to.size > 0 && text.size() > to.size)
            return {Value(), QStringLiteral("'%1' is %2 characters long; the field takes %3")
                                 .arg(text).arg(text.size()).arg(to.size)};
        return {text, {}};
    }
    case ColumnKind::SmallInt:
    case ColumnKind::Integer:
    case ColumnKind::LargeInt:
        if (isWholeNumberField(from.type)) {
            const qint64 v = value.toLongLong();
            const Converted c = integerFor(double(v), to);
            return c.problem.isEmpty() ? Converted{Value(v), {}} : c;
        }
        return integerFor(value.toDouble(), to);
    case ColumnKind::Float:
    case ColumnKind::Currency: {
        const double v = value.toDouble();
        if (!std::isfinite(v))
            return {Value(), QStringLiteral("%1 is not a finite number").arg(shown(v))};
        return {Value(v), {}};
    }
    case ColumnKind::Boolean: return {Value(value.toBool()), {}};
    case ColumnKind::Date: {
        const QDate d = value.toDate();
        if (!d.isValid())
            return {Value(), QStringLiteral("is not a valid date")};
        return {Value(d), {}};
    }
    default: break;
    }
    return {Value(), kindMismatch(from, to)};
}

} // namespace velmo::admin
