#include "engine/sqlite/KeysetSql.h"

#include "engine/sqlite/RussianOrder.h"
#include "engine/sqlite/Statement.h"

#include <QStringList>

namespace velmo::engine::sqlite {

KeysetSql::KeysetSql(const TableSchema &schema, Order order) : m_schema(schema), m_order(std::move(order))
{
}

QString KeysetSql::term(size_t i) const
{
    const OrderTerm &t = m_order[i];
    QString e = quoted(t.keyColumn.isEmpty() ? m_schema.columns[size_t(t.column)].name : t.keyColumn);
    if (!t.collation.isEmpty())
        e += QStringLiteral(" COLLATE ") + quoted(t.collation);
    return e;
}

Value KeysetSql::keyValue(const PageRow &row, size_t i) const
{
    const OrderTerm &t = m_order[i];
    const Value &v = row.values[size_t(t.column)];
    return t.keyColumn.isEmpty() ? v : russian::key(v);
}

QString KeysetSql::orderBy(bool reversed) const
{
    QStringList parts;
    for (size_t i = 0; i < m_order.size(); ++i)
        parts << term(i) + (m_order[i].descending != reversed ? QStringLiteral(" DESC") : QString());
    parts << m_schema.rowid + (reversed ? QStringLiteral(" DESC") : QString());
    return parts.join(QStringLiteral(", "));
}

QString KeysetSql::selectList() const
{
    QStringList parts{m_schema.rowid};
    for (const ColumnInfo &c : m_schema.columns)
        parts << quoted(c.name);
    return parts.join(QStringLiteral(", "));
}

QString KeysetSql::keyList() const
{
    QStringList parts{m_schema.rowid};
    for (const OrderTerm &t : m_order)
        parts << quoted(m_schema.columns[size_t(t.column)].name);
    return parts.join(QStringLiteral(", "));
}

KeysetSql::Predicate KeysetSql::between(const PageRow &low, const PageRow &high) const
{
    Predicate p;
    // Each side alone may leave SQLite no bound on its side (a column that may be NULL), and a count would then
    // run to the end of the index. When neither first key is NULL, no NULL lies between them either, so the first
    // key's closed range between the two is exact and bounds the walk on both sides.
    if (!m_order.empty()) {
        const OrderTerm &first = m_order.front();
        Value from = keyValue(low, 0);
        Value to = keyValue(high, 0);
        if (!from.isNull() && !to.isNull()) {
            if (first.descending)
                std::swap(from, to);
            p.sql = QStringLiteral("%1 >= ? AND %1 <= ? AND ").arg(term(0));
            p.binds = {from, to};
        }
    }
    const Predicate lower = beyond(low, true);
    const Predicate upper = beyond(high, false);
    p.sql += QStringLiteral("%1 AND %2").arg(lower.sql, upper.sql);
    p.binds.insert(p.binds.end(), lower.binds.begin(), lower.binds.end());
    p.binds.insert(p.binds.end(), upper.binds.begin(), upper.binds.end());
    return p;
}

QString KeysetSql::compareSql() const
{
    if (m_order.empty())
        return {};
    // Bound values carry no affinity, so SQLite compares them by storage class first (NULL, numbers, text, blobs)
    // exactly as ORDER BY sorts the stored values; the collation is the one the index sorts the column with.
    QStringList terms;
    for (size_t i = 0; i < m_order.size(); ++i) {
        const QString a = QStringLiteral("?%1").arg(2 * i + 1);
        const QString b = QStringLiteral("?%1").arg(2 * i + 2);
        const QString collate = QStringLiteral(" COLLATE ") + quoted(m_order[i].keyCollation);
        terms << QStringLiteral("CASE WHEN %1 IS %2 THEN 0 WHEN %1 IS NULL THEN -1 WHEN %2 IS NULL THEN 1 "
                                "WHEN %1 < %2%3 THEN -1 WHEN %1 > %2%3 THEN 1 ELSE 0 END")
                     .arg(a, b, collate);
    }
    return QStringLiteral("SELECT ") + terms.join(QStringLiteral(", "));
}

KeysetSql::Predicate KeysetSql::beyond(const PageRow &row, bool after) const
{
    Predicate p;
    const QString cmp = after ? QStringLiteral(">") : QStringLiteral("<");

    // A row-value comparison with a NULL on either side is NULL, so it leaves out the rows whose keys are NULL.
    // That is right for "after" (NULLs sort first) but not for "before", unless the columns cannot hold NULL.
    bool simple = true;
    for (const OrderTerm &t : m_order)
        if (t.descending || row.values[size_t(t.column)].isNull()
            || (!after && !m_schema.columns[size_t(t.column)].notNull))
            simple = false;
    // A range on the first key that every row beyond the key satisfies: SQLite seeks the index with it, and the
    // exact predicate below only filters the rows that share the first key.
    if (!m_order.empty()) {
        const OrderTerm &first = m_order.front();
        const Value v = keyValue(row, 0);
        const bool upward = after != first.descending;
        if (!v.isNull() && (upward || m_schema.columns[size_t(first.column)].notNull)) {
            p.sql = term(0) + (upward ? QStringLiteral(" >= ? AND ") : QStringLiteral(" <= ? AND "));
            p.binds.push_back(v);
        }
    }

    if (simple) {
        if (m_order.empty()) {
            p.sql = m_schema.rowid + QLatin1Char(' ') + cmp + QStringLiteral(" ?");
        } else {
            QStringList lhs, rhs;
            for (size_t i = 0; i < m_order.size(); ++i) {
                lhs << term(i);
                rhs << QStringLiteral("?");
                p.binds.push_back(keyValue(row, i));
            }
            lhs << m_schema.rowid;
            rhs << QStringLiteral("?");
            p.sql += QStringLiteral("(%1) %2 (%3)").arg(lhs.join(QStringLiteral(", ")), cmp, rhs.join(QStringLiteral(", ")));
        }
        p.binds.push_back(row.id);
        return p;
    }

    // Term by term: the row comes after the key when the first i-1 terms are equal and term i comes after.
    // In ascending order NULL sorts first; in descending order it sorts last.
    QStringList alternatives;
    QString equalPrefix;
    std::vector<Value> prefixBinds;
    for (size_t i = 0; i <= m_order.size(); ++i) {
        const bool isRowid = i == m_order.size();
        const QString e = isRowid ? m_schema.rowid : term(i);
        const Value v = isRowid ? Value(row.id) : keyValue(row, i);
        const bool nullKey = v.isNull();
        // Whether the rows beyond the key, for this term alone, lie above it in ascending SQL comparison.
        const bool descending = !isRowid && m_order[i].descending;
        const bool upward = after != descending;
        QString beyondTerm;
        std::vector<Value> termBinds;
        if (nullKey) {
            // Above NULL is every value; below NULL is nothing.
            if (upward)
                beyondTerm = e + QStringLiteral(" IS NOT NULL");
        } else if (upward) {
            beyondTerm = e + QStringLiteral(" > ?");
            termBinds.push_back(v);
        } else {
            beyondTerm = QStringLiteral("(%1 < ? OR %1 IS NULL)").arg(e);
            termBinds.push_back(v);
        }
        if (!beyondTerm.isEmpty()) {
            alternatives << (equalPrefix.isEmpty() ? beyondTerm : QStringLiteral("(%1 AND %2)").arg(equalPrefix, beyondTerm));
            p.binds.insert(p.binds.end(), prefixBinds.begin(), prefixBinds.end());
            p.binds.insert(p.binds.end(), termBinds.begin(), termBinds.end());
        }
        if (!isRowid) {
            const QString eq = nullKey ? e + QStringLiteral(" IS NULL") : e + QStringLiteral(" = ?");
            equalPrefix = equalPrefix.isEmpty() ? eq : equalPrefix + QStringLiteral(" AND ") + eq;
            if (!nullKey)
                prefixBinds.push_back(v);
        }
    }
    p.sql += alternatives.isEmpty() ? QStringLiteral("0") : QLatin1Char('(') + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    return p;
}

} // namespace velmo::engine::sqlite
