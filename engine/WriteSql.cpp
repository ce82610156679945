/*
 * Builds statement text only; values appear as numbered parameters, which the caller must bind in
 * the order of their numbers.
 */
#include "engine/WriteSql.h"

namespace velmo::engine {

QString WriteSql::whereUnchanged(const QString &idSql, int firstParam, size_t columns,
                                 const std::function<QString(size_t, int)> &check) const
{
    QStringList terms{idSql + QStringLiteral(" = ") + param(firstParam)};
    // After setList() on two columns, firstParam is 3: the identity takes 3, column 0 takes 4 and
    // column 1 takes 5.
    for (size_t i = 0; i < columns; ++i)
        terms << check(i, firstParam + 1 + int(i));
    return terms.join(QStringLiteral(" AND "));
}

QString WriteSql::setList(const QStringList &columns) const
{
    QStringList sets;
    for (qsizetype i = 0; i < columns.size(); ++i)
        sets << columns[i] + QStringLiteral(" = ") + param(int(i) + 1);
    return sets.join(QStringLiteral(", "));
}

QString WriteSql::insert(const QString &table, const QStringList &columns, const QString &beforeValues) const
{
    if (columns.isEmpty())
        return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
    QStringList params;
    for (qsizetype i = 0; i < columns.size(); ++i)
        params << param(int(i) + 1);
    // One arg() call fills all four places in a single pass, so a "%1" inside a column name is
    // left alone.
    return QStringLiteral("INSERT INTO %1 (%2) %3VALUES (%4)")
        .arg(table, columns.join(QStringLiteral(", ")), beforeValues, params.join(QStringLiteral(", ")));
}

} // namespace velmo::engine
