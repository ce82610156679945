#include "engine/Value.h"

namespace velmo::engine {

QString columnKindName(ColumnKind kind)
{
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

} // namespace velmo::engine
