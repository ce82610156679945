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
    stopCount();
    m_mostCountedAtOnce = 0;
    m_sampled = false;
    m_sample.clear();
    m_sample.shrink_to_fit();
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
    if (hasPoints() && dataVersion() != m_version)
        forget();
}

void OrderPositions::forget()
{
    m_ready = false;
    m_known.clear();
    m_known.shrink_to_fit();
}

qint64 OrderPositions::build()
{
    forget();
    // Taken before the scan: a commit by someone else during it makes the checkpoints look stale, never fresh.
    m_version = dataVersion();
    auto s = m_statements.get(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                  .arg(m_keyset->keyList(), m_from, m_keyset->orderBy(false)));
    qint64 seen = 0;
    PageRow key;
    while (s->step()) {
        if (seen % m_spacing == 0) {
            key.id = s->int64(0);
            key.values.assign(m_schema.columns.size(), Value());
            int column = 1;
            for (const OrderTerm &t : m_keyset->order())
                key.values[size_t(t.column)] = s->value(column++);
            m_known.push_back(KnownRow{seen, key});
        }
        ++seen;
    }
    m_ready = true;
    return seen;
}

// Probes at evenly spread row ids, each the first row at or after it: one seek of the table's b-tree apiece,
// whatever its size. Row ids mostly grow with the posting date, not with the order, so the keys found are spread
// over the order as the rows are; gaps in the row ids only weight the rows after them a little more.
void OrderPositions::takeSample()
{
    m_sampled = true;
    m_sample.clear();
    auto span = m_statements.get(QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2)")
                                     .arg(m_schema.rowid, m_from));
    if (!span->step() || span->isNull(0))
        return;
    const qint64 low = span->int64(0);
    const qint64 high = span->int64(1);
    const double width = double(high) - double(low) + 1.0;
    auto probe = m_statements.get(QStringLiteral("SELECT %1 FROM %2 WHERE %3 >= ? ORDER BY %3 LIMIT 1")
                                      .arg(m_keyset->keyList(), m_from, m_schema.rowid));
    for (int k = 0; k < kSampleProbes; ++k) {
        const qint64 at = low + qint64(width * (k + 0.5) / kSampleProbes);
        probe->bindInt(1, std::clamp(at, low, high));
        if (probe->step()) {
            PageRow key;
            key.id = probe->int64(0);
            key.values.resize(m_schema.columns.size());
            int column = 1;
            for (const OrderTerm &t : m_keyset->order())
                key.values[size_t(t.column)] = probe->value(column++);
            if (m_sample.empty() || m_sample.back().id != key.id)
                m_sample.push_back(std::move(key));
        }
        probe->reset();
    }
    std::sort(m_sample.begin(), m_sample.end(), [this](const PageRow &a, const PageRow &b) { return before(a, b); });
}

qint64 OrderPositions::estimate(const PageRow &key, qint64 total)
{
    const qint64 last = std::max<qint64>(total - 1, 0);
    double share = 0.5;
    if (!m_sample.empty()) {
        const auto it = std::partition_point(m_sample.begin(), m_sample.end(),
                                             [&](const PageRow &s) { return !before(key, s); });
        share = double(it - m_sample.begin()) / double(m_sample.size());
    }
    qint64 pos = std::clamp<qint64>(qint64(share * double(total)), 0, last);
    // The known points around the row bound it: the sample is only a guess, they are exact.
    const size_t i = firstAfter(key);
    if (m_ready && i > 0 && m_known[i - 1].row.id != key.id)
        pos = m_known[i - 1].pos + m_spacing / 2;  // a checkpoint is at most K rows off: halfway is the best guess
    qint64 low = 0, high = last;
    if (i > 0)
        low = m_known[i - 1].pos + (m_known[i - 1].row.id == key.id ? 0 : 1);
    if (i < m_known.size())
        high = m_known[i].pos - 1;
    low = std::min(low, last);
    return std::clamp(pos, low, std::clamp(high, low, last));
}

// A short count from an end or from a known point next to the row, when one of them is within K rows of it.
// `after` is firstAfter(key).
std::optional<qint64> OrderPositions::nearby(const PageRow &key, std::optional<qint64> total, size_t after)
{
    if (after > 0 && m_known[after - 1].row.id == key.id)
        return m_known[after - 1].pos;
    if (m_ready) {
        const qint64 gap = after == 0 ? countBeyond(key, false, std::numeric_limits<qint64>::max())
                                      : countBetween(m_known[after - 1].row, key, std::numeric_limits<qint64>::max());
        const qint64 pos = after == 0 ? gap : m_known[after - 1].pos + 1 + gap;
        // Inserts in one place lengthen one run; the row just counted splits it, so the next count there stays short.
        if (gap >= m_spacing)
            m_known.insert(m_known.begin() + qsizetype(after), KnownRow{pos, key});
        return pos;
    }
    const qint64 head = countBeyond(key, false, m_spacing);
    if (head < m_spacing)
        return head;
    if (total) {
        const qint64 tail = countBeyond(key, true, m_spacing);
        if (tail < m_spacing)
            return *total - 1 - tail;
    }
    if (after > 0) {
        const qint64 gap = countBetween(m_known[after - 1].row, key, m_spacing);
        if (gap < m_spacing)
            return m_known[after - 1].pos + 1 + gap;
    }
    if (after < m_known.size()) {
        const qint64 gap = countBetween(key, m_known[after].row, m_spacing);
        if (gap < m_spacing)
            return m_known[after].pos - 1 - gap;
    }
    return std::nullopt;
}

std::optional<qint64> OrderPositions::positionOf(const PageRow &key, std::optional<qint64> total, bool mayScan)
{
    dropIfStale();
    if (const auto pos = nearby(key, total, firstAfter(key)))
        return pos;
    if (!mayScan)
        return std::nullopt;
    build();
    return nearby(key, total, firstAfter(key));
}

// The count runs from whichever place the estimate puts nearest: the first row, the last (when the count is
// exact), or a known point on either side. At worst half the table's index, once; the row is a point afterwards,
// so the next position asked near it is a short count.
qint64 OrderPositions::countedPositionOf(const PageRow &key, std::optional<qint64> total, qint64 rows)
{
    dropIfStale();
    const qint64 version = dataVersion();
    const size_t after = firstAfter(key);
    if (const auto pos = nearby(key, total, after))
        return *pos;
    const qint64 guess = estimate(key, total.value_or(rows));
    constexpr qint64 kFar = std::numeric_limits<qint64>::max();
    enum class From { Start, Below, Above, End } from = From::Start;
    qint64 distance = guess;
    const auto consider = [&](From f, qint64 d) {
        if (d < distance) {
            from = f;
            distance = d;
        }
    };
    if (after > 0)
        consider(From::Below, guess - m_known[after - 1].pos);
    if (after < m_known.size())
        consider(From::Above, m_known[after].pos - guess);
    if (total)
        consider(From::End, *total - 1 - guess);
    qint64 pos = 0;
    switch (from) {
    case From::Start: pos = countBeyond(key, false, kFar); break;
    case From::Below: pos = m_known[after - 1].pos + 1 + countBetween(m_known[after - 1].row, key, kFar); break;
    case From::Above: pos = m_known[after].pos - 1 - countBetween(key, m_known[after].row, kFar); break;
    case From::End: pos = *total - 1 - countBeyond(key, true, kFar); break;
    }
    if (!m_ready) {
        if (m_known.empty())
            m_version = version;
        learn(after, pos, key);
    }
    return pos;
}

// Keeps a point; past the bound, the point with the least distance to the one before it goes, so the points stay
// spread over the places the clerk has been.
void OrderPositions::learn(size_t at, qint64 pos, const PageRow &key)
{
    m_known.insert(m_known.begin() + qsizetype(at), KnownRow{pos, key});
    if (m_known.size() <= kMaxPoints)
        return;
    size_t victim = 0;
    for (size_t i = 1; i < m_known.size(); ++i)
        if (i != at && (victim == 0 || m_known[i].pos - m_known[i - 1].pos < m_known[victim].pos - m_known[victim - 1].pos))
            victim = i;
    m_known.erase(m_known.begin() + qsizetype(victim));
}

void OrderPositions::placed(qint64 pos, const PageRow &key, qint64 version)
{
    if (m_ready || (hasPoints() && version != m_version))
        return;
    const size_t at = firstAfter(key);
    if (at > 0 && m_known[at - 1].row.id == key.id)
        return;
    if (m_known.empty())
        m_version = version;
    learn(at, pos, key);
}

bool OrderPositions::stillValid(qint64 version)
{
    if (!hasPoints())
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
    for (auto it = m_known.begin() + qsizetype(firstAfter(key)); it != m_known.end(); ++it)
        ++it->pos;
}

void OrderPositions::removed(const PageRow &key, qint64 version)
{
    if (!stillValid(version))
        return;
    size_t i = firstAfter(key);
    if (i > 0 && m_known[i - 1].row.id == key.id)
        m_known.erase(m_known.begin() + qsizetype(--i));
    for (auto it = m_known.begin() + qsizetype(i); it != m_known.end(); ++it)
        --it->pos;
}

void OrderPositions::caughtUp(qint64 version)
{
    if (hasPoints())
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

// How many rows lie beyond `row` on one side, counting no further than `limit`. Unbounded, a one-key ascending
// order with a key that is not NULL is counted as countBetween() counts: the index range beyond the key (with the
// NULLs, which sort first, before it), plus the rows of the key itself beyond the row id: measured with sqlite3 on
// ten million lines, half of them counted, 0.17-0.33 s where the row-value comparison per entry takes 0.4 s.
qint64 OrderPositions::countBeyond(const PageRow &row, bool after, qint64 limit)
{
    const Order &order = m_keyset->order();
    if (limit == std::numeric_limits<qint64>::max() && order.size() == 1 && !order.front().descending
        && m_compare.size() == 1 && !m_keyset->keyValue(row, 0).isNull()) {
        const Value k = m_keyset->keyValue(row, 0);
        const QString key = m_keyset->firstTerm();
        auto range = m_statements.get(
            after ? QStringLiteral("SELECT count(*) FROM %1 WHERE %2 > ?").arg(m_from, key)
                  : QStringLiteral("SELECT (SELECT count(*) FROM %1 WHERE %2 < ?1) + (SELECT count(*) FROM %1 WHERE %2 IS NULL)")
                        .arg(m_from, key));
        range->bind(1, k);
        range->step();
        auto edge = m_statements.get(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ? AND %3 %4 ?")
                                         .arg(m_from, key, m_schema.rowid, after ? QLatin1String(">") : QLatin1String("<")));
        edge->bind(1, k);
        edge->bindInt(2, row.id);
        edge->step();
        return range->int64(0) + edge->int64(0);
    }
    return countUpTo(m_keyset->beyond(row, after), limit);
}

qint64 OrderPositions::countUpTo(const KeysetSql::Predicate &where, qint64 limit)
{
    const QString filter = where.sql.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.sql;
    auto s = m_statements.get(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1%2 LIMIT ?)").arg(m_from, filter));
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
qint64 OrderPositions::countBetween(const PageRow &low, const PageRow &high, qint64 limit)
{
    const Order &order = m_keyset->order();
    const bool bounded = limit < std::numeric_limits<qint64>::max();
    if (!bounded && order.size() == 1 && !order.front().descending && m_compare.size() == 1) {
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
    auto s = m_statements.get(bounded ? QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 WHERE %2 LIMIT ?)")
                                            .arg(m_from, where.sql)
                                      : QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(m_from, where.sql));
    int param = 1;
    for (const Value &v : where.binds)
        s->bind(param++, v);
    if (bounded)
        s->bindInt(param, limit);
    s->step();
    return s->int64(0);
}

} // namespace velmo::engine::sqlite
