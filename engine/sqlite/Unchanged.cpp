/*
 * Builds both sides of one equality test: unchangedTerm() writes the column's side as SQL and
 * readForm() shapes the bound value, and the two must convert a kind alike or an untouched row
 * could fail to match.
 */
#include "engine/sqlite/Unchanged.h"

#include "engine/sqlite/Statement.h"

#include <cmath>

namespace velmo::engine::sqlite {

QString unchangedTerm(const ColumnInfo &column, int param)
{
    const QString c = quoted(column.name);
    QString read = c;
    switch (column.kind) {
    case ColumnKind::Float:
    case ColumnKind::Currency:
        // The typeof test keeps the cast to integers: a bare CAST would turn the text 'abc' into
        // 0.0, equal to a real zero.
        read = QStringLiteral("(CASE typeof(%1) WHEN 'integer' THEN CAST(%1 AS REAL) ELSE %1 END)").arg(c);
        break;
    case ColumnKind::Boolean:
        read = QStringLiteral("(CASE WHEN typeof(%1) IN ('integer', 'real') THEN %1 <> 0 ELSE %1 END)").arg(c);
        break;
    default:
        break;
    }
    // IS lets a NULL column match a bound NULL, where = would yield NULL and match no row.
    return QStringLiteral("%1 IS ?%2 COLLATE BINARY").arg(read).arg(param);
}

Value readForm(ColumnKind kind, const Value &value)
{
    if (!value.isValid() || value.isNull() || numberForm(value) == NumberForm::None)
        return value;
    switch (kind) {
    case ColumnKind::Float:
    case ColumnKind::Currency:
        return Value(value.toDouble());
    case ColumnKind::SmallInt:
    case ColumnKind::Integer:
    case ColumnKind::LargeInt:
        return numberForColumn(kind, value);
    default:
        return value;
    }
}

} // namespace velmo::engine::sqlite
