/*
 * Sorts values by their stored number type and brings numbers into the form a column keeps. The
 * functions hold no state and signal no failure. A value that cannot be converted goes back as it
 * came, so a caller learns of it only from the type of the result.
 */
#include "engine/Value.h"

#include <cmath>

namespace velmo::engine {

bool isTextAsStored(const Value &value)
{
    // The driver's own type, with a way to read it as the text shown; no other value of ours is a type of our own.
    return value.metaType().id() >= QMetaType::User && value.canConvert<QString>();
}

QString columnKindName(ColumnKind kind)
{
    // Without a default, a compiler that checks enum switches can point out a kind added without a
    // name.
    switch (kind) {
    case ColumnKind::String: return QStringLiteral("String");
    case ColumnKind::SmallInt: return QStringLiteral("SmallInt");
    case ColumnKind::Integer: return QStringLiteral("Integer");
    case ColumnKind::LargeInt: return QStringLiteral("LargeInt");
    case ColumnKind::Float: return QStringLiteral("Float");
    case ColumnKind::Currency: return QStringLiteral("Currency");
    case ColumnKind::Boolean: return QStringLiteral("Boolean");
    case ColumnKind::Date: return QStringLiteral("Date");
    case ColumnKind::Time: return QStringLiteral("Time");
    case ColumnKind::DateTime: return QStringLiteral("DateTime");
    case ColumnKind::Blob: return QStringLiteral("Blob");
    case ColumnKind::Unknown: break;
    }
    return QStringLiteral("Unknown");
}

Value numberForColumn(ColumnKind kind, const Value &value)
{
    bool ok = false;
    switch (kind) {
    case ColumnKind::SmallInt:
    case ColumnKind::Integer:
    case ColumnKind::LargeInt: {
        // A double is converted only when whole: 3.0 becomes 3, while 3.5 stays a double. The
        // bound lies just under 2^63 (about 9.22e18), past which the cast is undefined. NaN fails
        // the first test, infinity the second.
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
            const double d = value.toDouble();
            return std::trunc(d) == d && std::abs(d) < 9.2e18 ? Value(qint64(d)) : value;
        }
        const qint64 i = value.toLongLong(&ok);
        return ok ? Value(i) : value;
    }
    case ColumnKind::Float:
    case ColumnKind::Currency: {
        const double d = value.toDouble(&ok);
        return ok ? Value(d) : value;
    }
    default:
        return value;
    }
}

NumberForm numberForm(const Value &value)
{
    // Only the stored type counts and nothing is parsed, so the text "12" gives None.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return NumberForm::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return NumberForm::Floating;
    default:
        return NumberForm::None;
    }
}

} // namespace velmo::engine
