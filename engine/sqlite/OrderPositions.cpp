#include "engine/sqlite/OrderPositions.h"

#include <algorithm>
#include <limits>

namespace velmo::engine::sqlite {

OrderPositions::OrderPositions(StatementCache &statements, const TableSchema &schema, qint64 spacing)
    : m_statements(statements), m_schema(schema), m_from(quoted(schema.table)), m_spacing(std::max<qint64>(spacing, 1))
{
}

void OrderPositions::setOrder(const KeysetSql &keyset)
{
    forget();
    m_keyset = &keyset;
    m_compareSql = keyset.compareSql();
    m_compare.clear();
    const bool native = std::all_of(keyset.order().begin(), keyset.order().end(),
                                    [](const OrderTerm &t) { return KeyCompare::supports(t.keyCollation); });
    if (native)
        for (const OrderTerm &t : keyset.order())
            m_compare.emplace_back(t.keyCollation);
}

void OrderPositions::setSpacing(qint64 spacing)
{
    forget();
    m_spacing = std::max<qint64>(spacing, 1);
}

qint64 OrderPositions::dataVersion()
{
    auto s = m_statements.get(QStringLiteral("PRAGMA data_version"));
    s->step();
    return s->int64(0);
}

void OrderPositions::dropIfStale()
{
    if ((m_ready || m_building) && dataVersion() != m_version) {
        // Still a fair guess where rows stand: another clerk's commit moves a few of them.
        if (m_ready)
            m_stale = std::move(m_known);
        forget();
    }
}

void OrderPositions::forget()
{
    m_ready = false;
    m_building = false;
    m_scanPos = 0;
    m_scanLast.reset();
    m_known.clear();
    m_known.shrink_to_fit();
}

qint64 OrderPositions::build()
{
    forget();
    while (!buildStep(std::numeric_limits<qint64>::max() / 2)) {
    }
    return m_scanPos;
}

bool OrderPositions::buildStep(qint64 rows)
{
    if (m_ready)
        return true;
    if (m_building && dataVersion() != m_version)
        forget();
    if (!m_building) {
        // Taken before the scan: a commit by someone else during it makes the checkpoints look stale, never fresh.
        m_version = dataVersion();
        m_building = true;
    }
    KeysetSql::Predicate where;
    if (m_scanLast)
        where = m_keyset->beyond(*m_scanLast, true);
    auto s = m_statements.get(QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4 LIMIT ?")
                                  .arg(m_keyset->keyList(), m_from,
                                       where.sql.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.sql,
                                       m_keyset->orderBy(false)));
    int param = 1;
    for (const Value &v : where.binds)
        s->bind(param++, v);
    s->bindInt(param, rows);
    qint64 got = 0;
    PageRow key;
    while (s->step()) {
        key.id = s->int64(0);
        key.values.resize(m_schema.columns.size());
        int column = 1;
        for (const OrderTerm &t : m_keyset->order())
            key.values[size_t(t.column)] = s->value(column++);
        if (m_scanPos % m_spacing == 0)
            m_known.push_back(KnownRow{m_scanPos, key});
        ++m_scanPos;
        ++got;
    }
    if (got > 0)
        m_scanLast = key;
    if (got < rows) {
        m_building = false;
        m_ready = true;
        m_stale.clear();
        m_stale.shrink_to_fit();
    }
    return m_ready;
}

bool OrderPositions::passed(const PageRow &key)
{
    return m_building && m_scanLast && !before(*m_scanLast, key);
}

qint64 OrderPositions::estimate(const PageRow &key, qint64 total)
{
    const std::vector<KnownRow> &guide = m_ready || passed(key) ? m_known : m_stale;
    if (!guide.empty()) {
        const auto it = std::partition_point(guide.begin(), guide.end(),
                                             [&](const KnownRow &k) { return !before(key, k.row); });
        if (it != guide.begin())
            return std::clamp<qint64>(std::prev(it)->pos + m_spacing / 2, 0, std::max<qint64>(total - 1, 0));
        return 0;
    }
    // Beyond what a sliced build has read: somewhere in the rest, halfway as good as anywhere.
    const qint64 from = m_building ? m_scanPos : 0;
    return std::clamp<qint64>(from + (total - from) / 2, 0, std::max<qint64>(total - 1, 0));
}

std::optional<qint64> OrderPositions::positionOf(const PageRow &key, std::optional<qint64> total, bool mayScan)
{
    dropIfStale();
    if (!m_ready && !passed(key)) {
        // Near an end a bounded count answers at once; only a row further in is worth the scan.
        const qint64 before = countBeyond(key, false, m_spacing);
        if (before < m_spacing)
            return before;
        if (total) {
            const qint64 after = countBeyond(key, true, m_spacing);
            if (after < m_spacing)
                return *total - 1 - after;
        }
        if (!mayScan)
            return std::nullopt;
        build();
    }
    const size_t i = firstAfter(key);
    if (i > 0 && m_known[i - 1].row.id == key.id)
        return m_known[i - 1].pos;
    const qint64 gap = i == 0 ? countBeyond(key, false, std::numeric_limits<qint64>::max())
                              : countBetween(m_known[i - 1].row, key);
    const qint64 pos = i == 0 ? gap : m_known[i - 1].pos + 1 + gap;
    // Inserts in one place lengthen one run; the row just counted splits it, so the next count there stays short.
    if (gap >= m_spacing)
        m_known.insert(m_known.begin() + qsizetype(i), KnownRow{pos, key});
    return pos;
}

bool OrderPositions::stillValid(qint64 version)
{
    if (!m_ready && !m_building)
        return false;
    if (version != m_version) {
        forget();
        return false;
    }
    return true;
}

void OrderPositions::inserted(const PageRow &key, qint64 version)
{
    if (!stillValid(version))
        return;
    if (passed(key))
        ++m_scanPos;
    for (auto it = m_known.begin() + qsizetype(firstAfter(key)); it != m_known.end(); ++it)
        ++it->pos;
}

void OrderPositions::removed(const PageRow &key, qint64 version)
{
    if (!stillValid(version))
        return;
    if (passed(key))
        --m_scanPos;
    size_t i = firstAfter(key);
    if (i > 0 && m_known[i - 1].row.id == key.id)
        m_known.erase(m_known.begin() + qsizetype(--i));
    for (auto it = m_known.begin() + qsizetype(i); it != m_known.end(); ++it)
        --it->pos;
}

void OrderPositions::caughtUp(qint64 version)
{
    if (m_ready || m_building)
        m_version = version;
}

bool OrderPositions::before(const PageRow &a, const PageRow &b)
{
    const Order &order = m_keyset->order();
    if (!m_compare.empty()) {
        // A binary search takes a dozen of these per write; a statement each would cost more than the count.
        for (size_t i = 0; i < order.size(); ++i) {
            int c = m_compare[i](m_keyset->keyValue(a, i), m_keyset->keyValue(b, i));
            if (order[i].descending)
                c = -c;
            if (c != 0)
                return c < 0;
        }
    } else if (!m_compareSql.isEmpty()) {
        auto s = m_statements.get(m_compareSql);
        for (size_t i = 0; i < order.size(); ++i) {
            s->bind(int(2 * i + 1), m_keyset->keyValue(a, i));
            s->bind(int(2 * i + 2), m_keyset->keyValue(b, i));
        }
        s->step();
        for (size_t i = 0; i < order.size(); ++i) {
            qint64 c = s->int64(int(i));
            if (order[i].descending)
                c = -c;
            if (c != 0)
                return c < 0;
        }
    }
    return a.id < b.id;
}

size_t OrderPositions::firstAfter(const PageRow &key)
{
    const auto it = std::partition_point(m_known.begin(), m_known.end(),
                                         [&](const KnownRow &k) { return !before(key, k.row); });
    return size_t(it - m_known.begin());
}

// How many rows lie beyond `row` on one side, counting no further than `limit`.
qint64 OrderPositions::countBeyond(const PageRow &row, bool after, qint64 limit)
{
    const KeysetSql::Predicate where = m_keyset->beyond(row, after);
    auto s = m_statements.get(
        QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 WHERE %2 LIMIT ?)").arg(m_from, where.sql));
    int param = 1;
    for (const Value &v : where.binds)
        s->bind(param++, v);
    s->bindInt(param, limit);
    s->step();
    return s->int64(0);
}

// Counts the rows strictly between two rows of the order. The exact predicate costs SQLite a row-value comparison
// per index entry; a one-key ascending order with two different keys is counted faster as the index range of the
// closed key range, less the rows of the two boundary keys that lie outside (at or before `low`, at or after
// `high`, which share the key and so sort by row id).
qint64 OrderPositions::countBetween(const PageRow &low, const PageRow &high)
{
    const Order &order = m_keyset->order();
    if (order.size() == 1 && !order.front().descending && m_compare.size() == 1) {
        const Value from = m_keyset->keyValue(low, 0);
        const Value to = m_keyset->keyValue(high, 0);
        if (!from.isNull() && !to.isNull() && m_compare.front()(from, to) < 0) {
            const QString key = m_keyset->firstTerm();
            auto range = m_statements.get(
                QStringLiteral("SELECT count(*) FROM %1 WHERE %2 >= ? AND %2 <= ?").arg(m_from, key));
            range->bind(1, from);
            range->bind(2, to);
            range->step();
            qint64 n = range->int64(0);
            auto edge = [&](const Value &v, const char *side, RowId id) {
                auto s = m_statements.get(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ? AND %3 %4 ?")
                                              .arg(m_from, key, m_schema.rowid, QLatin1String(side)));
                s->bind(1, v);
                s->bindInt(2, id);
                s->step();
                return s->int64(0);
            };
            n -= edge(from, "<=", low.id);
            n -= edge(to, ">=", high.id);
            return n;
        }
    }
    const KeysetSql::Predicate where = m_keyset->between(low, high);
    auto s = m_statements.get(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(m_from, where.sql));
    int param = 1;
    for (const Value &v : where.binds)
        s->bind(param++, v);
    s->step();
    return s->int64(0);
}

} // namespace velmo::engine::sqlite
