/*
 * Turns one column and its parameter number into SQL text for a WHERE clause, choosing casts or
 * collation by column kind; the value itself stays a bound parameter.
 */
#include "engine/postgresql/PgUnchanged.h"

namespace velmo::engine::postgresql {

QString unchangedTerm(const ColumnInfo &column, const QString &readSql, int param)
{
    const QString value = QStringLiteral("$%1").arg(param);
    switch (column.kind) {
    case ColumnKind::Currency:
        return QStringLiteral("(%1)::float8 IS NOT DISTINCT FROM %2::float8").arg(readSql, value);
    case ColumnKind::Float:
        // For real, $3 becomes $3::float8::float4: a stored 0.1 widened to float8 is about
        // 0.10000000149 and would not match the double 0.1.
        return QStringLiteral("%1 IS NOT DISTINCT FROM %2::float8%3")
            .arg(readSql, value, column.declaredType == QLatin1String("real") ? QStringLiteral("::float4") : QString());
    case ColumnKind::String:
        return QStringLiteral("%1 COLLATE \"C\" IS NOT DISTINCT FROM %2").arg(readSql, value);
    default:
        return QStringLiteral("%1 IS NOT DISTINCT FROM %2").arg(readSql, value);
    }
}

} // namespace velmo::engine::postgresql
