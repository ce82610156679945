#include "engine/sqlite/KeysetSql.h"

#include "engine/sqlite/RussianOrder.h"
#include "engine/sqlite/Statement.h"

#include <QStringList>

namespace velmo::engine::sqlite {

namespace {

std::vector<KeysetTerm> keysetTerms(const TableSchema &schema, const Order &order)
{
    std::vector<KeysetTerm> terms;
    for (const OrderTerm &t : order) {
        KeysetTerm k;
        k.expression = quoted(t.keyColumn.isEmpty() ? schema.columns[size_t(t.column)].name : t.keyColumn);
        if (!t.collation.isEmpty())
            k.collation = quoted(t.collation);
        k.descending = t.descending;
        k.nullsFirst = !t.descending;  // SQLite sorts NULL below every value
        k.notNull = schema.columns[size_t(t.column)].notNull;
        terms.push_back(std::move(k));
    }
    KeysetTerm rowid;
    rowid.expression = schema.rowid;
    rowid.nullsFirst = true;
    terms.push_back(std::move(rowid));
    return terms;
}

} // namespace

const KeysetDialect &KeysetSql::dialect()
{
    static const KeysetDialect sqlite{false, false, true, QStringLiteral("0")};
    return sqlite;
}

KeysetSql::KeysetSql(const TableSchema &schema, Order order)
    : m_schema(schema), m_order(std::move(order)), m_keyset(dialect(), keysetTerms(m_schema, m_order))
{
}

Value KeysetSql::keyValue(const PageRow &row, size_t i) const
{
    const OrderTerm &t = m_order[i];
    const Value &v = row.storedValue(size_t(t.column));
    return t.keyColumn.isEmpty() ? v : russian::key(v);
}

QString KeysetSql::orderBy(bool reversed) const
{
    return m_keyset.orderBy(reversed);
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

std::vector<KeysetSql::Run> KeysetSql::runsAfter(const PageRow &row) const
{
    const std::vector<KeysetTerm> &terms = m_keyset.terms();
    std::vector<Value> key;
    for (size_t i = 0; i < m_order.size(); ++i)
        key.push_back(keyValue(row, i));
    key.push_back(Value(row.id));
    std::vector<Run> runs;
    // The deepest term first: the rows sharing every key of the row and a greater row id come right after it.
    for (size_t i = terms.size(); i-- > 0;) {
        Predicate prefix;
        QStringList same;
        for (size_t j = 0; j < i; ++j) {
            if (key[j].isNull()) {
                same << term(j) + QStringLiteral(" IS NULL");
            } else {
                same << term(j) + QStringLiteral(" = ?");
                prefix.binds.push_back(key[j]);
            }
        }
        const KeysetTerm &t = terms[i];
        const auto run = [&](const QString &beyondTerm, bool bindsKey) {
            Predicate p = prefix;
            QStringList all = same;
            all << beyondTerm;
            p.sql = all.join(QStringLiteral(" AND "));
            if (bindsKey)
                p.binds.push_back(key[i]);
            runs.push_back(Run{std::move(p), i > 0});
        };
        if (key[i].isNull()) {
            // Every value sorts after NULL when NULLs come first; nothing does when they come last.
            if (t.nullsFirst)
                run(term(i) + QStringLiteral(" IS NOT NULL"), false);
            continue;
        }
        run(term(i) + (t.descending ? QStringLiteral(" < ?") : QStringLiteral(" > ?")), true);
        if (!t.nullsFirst && !t.notNull)
            run(term(i) + QStringLiteral(" IS NULL"), false);
    }
    return runs;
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
    std::vector<Value> key;
    key.reserve(m_order.size() + 1);
    for (size_t i = 0; i < m_order.size(); ++i)
        key.push_back(keyValue(row, i));
    key.emplace_back(row.id);
    return m_keyset.beyond(key, after);
}

} // namespace velmo::engine::sqlite
