#include "engine/postgresql/PgKeysetSql.h"

#include <QStringList>

namespace velmo::engine::postgresql {

namespace {

std::vector<KeysetTerm> keysetTerms(const PgTableSchema &schema, const PgOrder &order)
{
    std::vector<KeysetTerm> terms;
    for (const PgTerm &t : order) {
        KeysetTerm k;
        k.expression = t.column < 0 ? QString::fromLatin1(kIdentityColumn) : quoteIdentifier(schema.columns[size_t(t.column)].name);
        k.collation = t.collation;
        k.descending = t.descending;
        k.nullsFirst = t.nullsFirst;
        k.notNull = t.notNull;
        terms.push_back(std::move(k));
    }
    return terms;
}

} // namespace

// No range on the first key beside the predicate: the row comparison seeks the index by itself, and an order spelled
// term by term (descending or nullable keys) is one the stock's indexes never have.
const KeysetDialect &PgKeysetSql::dialect()
{
    static const KeysetDialect postgresql{true, true, false, QStringLiteral("false")};
    return postgresql;
}

PgKeysetSql::PgKeysetSql(const PgTableSchema &schema, PgOrder order)
    : m_schema(schema), m_order(std::move(order)), m_keyset(dialect(), keysetTerms(m_schema, m_order))
{
}

Value PgKeysetSql::termValue(const PageRow &row, size_t i) const
{
    const PgTerm &t = m_order[i];
    return t.column < 0 ? Value(row.id) : row.values[size_t(t.column)];
}

QString PgKeysetSql::selectList() const
{
    QStringList cols{QLatin1String(kIdentityColumn)};
    for (const QString &c : m_schema.columnSql)
        cols << c;
    return cols.join(QStringLiteral(", "));
}

PgKeysetSql::Predicate PgKeysetSql::beyond(const PageRow &row, bool after, int firstParam) const
{
    std::vector<Value> key;
    key.reserve(m_order.size());
    for (size_t i = 0; i < m_order.size(); ++i)
        key.push_back(termValue(row, i));
    return m_keyset.beyond(key, after, firstParam);
}

} // namespace velmo::engine::postgresql
