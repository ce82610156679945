#include "engine/cursor/KeysetPredicate.h"

#include <QStringList>

namespace velmo::engine {

KeysetPredicate::KeysetPredicate(KeysetDialect dialect, std::vector<KeysetTerm> terms)
    : m_dialect(std::move(dialect)), m_terms(std::move(terms))
{
}

QString KeysetPredicate::term(size_t i) const
{
    const KeysetTerm &t = m_terms[i];
    return t.collation.isEmpty() ? t.expression : t.expression + QStringLiteral(" COLLATE ") + t.collation;
}

QString KeysetPredicate::orderBy(bool reversed) const
{
    QStringList parts;
    for (size_t i = 0; i < m_terms.size(); ++i) {
        QString part = term(i);
        if (m_terms[i].descending != reversed)
            part += QStringLiteral(" DESC");
        if (m_dialect.spellNulls)
            part += m_terms[i].nullsFirst != reversed ? QStringLiteral(" NULLS FIRST") : QStringLiteral(" NULLS LAST");
        parts << part;
    }
    return parts.join(QStringLiteral(", "));
}

KeysetPredicate::Predicate KeysetPredicate::beyond(const std::vector<Value> &key, bool after, int firstParam) const
{
    Predicate p;
    int param = firstParam;
    const auto next = [&](const Value &v) {
        p.binds.push_back(v);
        return m_dialect.numberedParams ? QStringLiteral("$%1").arg(param++) : QStringLiteral("?");
    };
    const QString cmp = after ? QStringLiteral(">") : QStringLiteral("<");
    // For term i: whether the rows beyond the key lie above it in SQL's comparison, and whether its NULLs do.
    const auto upward = [&](size_t i) { return after != m_terms[i].descending; };
    const auto nullsBeyond = [&](size_t i) { return after != m_terms[i].nullsFirst; };

    // A range on the first key that every row beyond the key meets; a row whose first key is NULL fails it, so
    // it is only there when no such row lies beyond.
    if (m_dialect.firstKeyRange && m_terms.size() > 1 && !key[0].isNull()
        && (!nullsBeyond(0) || m_terms[0].notNull))
        p.sql = term(0) + (upward(0) ? QStringLiteral(" >= ") : QStringLiteral(" <= ")) + next(key[0])
            + QStringLiteral(" AND ");

    // A row-value comparison with a NULL on either side is NULL, so it leaves out the rows whose keys are NULL:
    // right where those sort before the key and we look after it, wrong anywhere else.
    bool simple = true;
    for (size_t i = 0; i < m_terms.size(); ++i)
        if (m_terms[i].descending || key[i].isNull() || (!m_terms[i].notNull && nullsBeyond(i)))
            simple = false;
    if (simple) {
        if (m_terms.size() == 1) {
            p.sql += term(0) + QLatin1Char(' ') + cmp + QLatin1Char(' ') + next(key[0]);
            return p;
        }
        QStringList lhs, rhs;
        for (size_t i = 0; i < m_terms.size(); ++i) {
            lhs << term(i);
            rhs << next(key[i]);
        }
        p.sql += QStringLiteral("(%1) %2 (%3)").arg(lhs.join(QStringLiteral(", ")), cmp, rhs.join(QStringLiteral(", ")));
        return p;
    }

    // Term by term: a row lies beyond the key when its terms before i equal the key's and term i lies beyond.
    QStringList alternatives;
    for (size_t i = 0; i < m_terms.size(); ++i) {
        const QString e = term(i);
        const bool nullKey = key[i].isNull();
        // Beyond NULL lie all values when NULLs come first, nothing when they come last.
        if (nullKey && nullsBeyond(i))
            continue;
        QStringList both;
        for (size_t j = 0; j < i; ++j)
            both << (key[j].isNull() ? term(j) + QStringLiteral(" IS NULL") : term(j) + QStringLiteral(" = ") + next(key[j]));
        QString beyondTerm;
        if (nullKey) {
            beyondTerm = e + QStringLiteral(" IS NOT NULL");
        } else {
            beyondTerm = e + (upward(i) ? QStringLiteral(" > ") : QStringLiteral(" < ")) + next(key[i]);
            if (nullsBeyond(i) && !m_terms[i].notNull)
                beyondTerm = QStringLiteral("(%1 OR %2 IS NULL)").arg(beyondTerm, e);
        }
        both << beyondTerm;
        alternatives << (both.size() == 1 ? beyondTerm : QLatin1Char('(') + both.join(QStringLiteral(" AND ")) + QLatin1Char(')'));
    }
    p.sql += alternatives.isEmpty() ? m_dialect.falseSql
                                    : QLatin1Char('(') + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    return p;
}

} // namespace velmo::engine
