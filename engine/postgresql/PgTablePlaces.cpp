// PgTable's counts and positions (see PgTable.h, "Counting"): a small table counted exactly, a big one by the span
// of its identities; a row placed by a count bounded near an end, by a sampled share further in, or, for our own
// write, by the sample of keys held here; idle work counts exactly and puts the floating frame in its true place.
#include "engine/postgresql/PgTable.h"

#include <QCollator>
#include <algorithm>
#include <cmath>

namespace velmo::engine::postgresql {

// A row held before other clerks' commits, far from both ends: placed by estimate where it stood, which the
// commits moved by at most the rows they added or removed, at the cost of reading the row alone. Near an end it is
// counted to instead (nullopt), so the first and last rows are always where they are.
std::optional<qint64> PgTable::placeAsBefore(RowId id)
{
    if (!m_othersMoved || !m_big || m_batch)
        return std::nullopt;
    const auto it = std::find_if(m_formerPlaces.begin(), m_formerPlaces.end(),
                                 [&](const std::pair<RowId, qint64> &p) { return p.first == id; });
    const qint64 n = count();
    if (it == m_formerPlaces.end() || it->second < 2 * kNearEnd || it->second >= n - 2 * kNearEnd)
        return std::nullopt;
    const auto row = rowById(id);
    if (!row)
        return qint64(-1);
    m_cursor.placeByEstimate(it->second, *row);
    return it->second;
}

// The span of the row identities takes two index seeks and is the count itself for a table only ever added to; it
// says whether the table is small enough to count at once, and stands in for a big table's count until idle work
// has counted it. A batch counts exactly: it holds the table locked, so the count stays true to its end.
qint64 PgTable::count()
{
    sync();
    if (!m_cursor.hasCount()) {
        // Counted as numeric: identities set by hand at both ends of bigint would overflow it.
        const PgResult r = m_db->exec(QStringLiteral("SELECT least(max(%1)::numeric - min(%1)::numeric + 1, "
                                                     "9223372036854775807)::bigint, pg_current_snapshot()::text FROM %2")
                                          .arg(QLatin1String(kIdentityColumn), m_schema.quoted));
        const qint64 span = r.isNull(0, 0) ? 0 : r.int64(0, 0);
        // A span far beyond anything countable (identities set by hand) says nothing: count.
        m_big = !m_batch && span > m_smallLimit && span < (qint64(1) << 32);
        if (m_big) {
            sync();
            setCountFrom(r, 1, span, false);
        } else {
            const PgResult c = m_db->exec(QStringLiteral("SELECT count(*), pg_current_snapshot()::text FROM %1")
                                              .arg(m_schema.quoted));
            sync();
            setCountFrom(c, 1, c.int64(0, 0), true);
        }
    }
    return m_cursor.count();
}

// The count, with the snapshot it was read in: the notices of commits that snapshot saw are in it already.
void PgTable::setCountFrom(const PgResult &r, int snapshotColumn, qint64 rows, bool exact)
{
    m_cursor.setCount(rows, exact);
    m_countSeen = PgSnapshot::parse(r.text(0, snapshotColumn));
}

bool PgTable::countIsExact()
{
    count();
    return m_cursor.countExact();
}

void PgTable::setSmallTableLimit(qint64 rows)
{
    m_smallLimit = rows;
    invalidate();
}

// After another clerk's commit the view is re-read first (changedElsewhere() says so); counting waits until the
// stock has been quiet for a moment, and the estimates go on placing rows meanwhile.
bool PgTable::hasIdleWork()
{
    constexpr qint64 kQuietMs = 1500;
    if (!m_big || m_batch || m_changed || !m_cursor.hasCount())
        return false;
    if (m_othersWrote.isValid() && m_othersWrote.elapsed() < kQuietMs)
        return false;
    return !m_sampled || !m_cursor.countExact() || (m_cursor.frame() != Frame::Exact && !m_othersMoved);
}

// The exact count and the floating frame's true place, in one statement (one snapshot), so the two agree. It is
// one query of tens of milliseconds on a million rows rather than slices: the server counts far faster in one go
// than in pieces, and idle work runs only while the clerk is not typing.
void PgTable::doIdleWork(int budgetMs)
{
    (void)budgetMs;
    if (!m_big || m_batch || !m_cursor.hasCount())
        return;
    sync();
    if (!m_sampled) {
        takeSample();
        return;
    }
    std::optional<KnownRow> anchor;
    if (m_cursor.frame() == Frame::Floating && !m_othersMoved)
        anchor = m_cursor.firstHeld();
    const bool counting = !m_cursor.countExact();
    QStringList parts;
    std::vector<Value> binds;
    if (counting)
        parts << QStringLiteral("(SELECT count(*) FROM %1), pg_current_snapshot()::text").arg(m_schema.quoted);
    if (anchor) {
        const Predicate before = beyond(anchor->row, false, 1);
        parts << QStringLiteral("(SELECT count(*) FROM %1 WHERE %2)").arg(m_schema.quoted, before.sql);
        binds = before.binds;
    }
    qint64 total = m_cursor.count();
    std::optional<qint64> anchorPos;
    if (!parts.isEmpty()) {
        const quint64 generation = m_db->generation();
        const PgResult r = m_db->exec(QStringLiteral("SELECT ") + parts.join(QStringLiteral(", ")), binds);
        sync();
        if (m_db->generation() != generation || !m_cursor.hasCount())
            return;  // the view was dropped meanwhile: nothing to correct
        if (counting) {
            total = r.int64(0, 0);
            m_countSeen = PgSnapshot::parse(r.text(0, 1));
        }
        if (anchor)
            anchorPos = r.int64(0, counting ? 2 : 0);
    }
    m_cursor.resolve(total, [&](const PageRow &row) -> std::optional<qint64> {
        if (anchor && anchorPos && row.id == anchor->row.id)
            return *anchorPos;
        return std::nullopt;
    });
}

qint64 PgTable::positionOfKey(const PageRow &row)
{
    if (const auto cached = m_cursor.cachedPositionOf(row.id))
        return *cached;
    const Predicate before = beyond(row, false, 1);
    if (!m_big || m_batch) {
        const PgResult r = m_db->exec(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(m_schema.quoted, before.sql),
                                      before.binds);
        return r.int64(0, 0);
    }
    const Predicate after = beyond(row, true, int(before.binds.size()) + 1);
    std::vector<Value> binds = before.binds;
    binds.insert(binds.end(), after.binds.begin(), after.binds.end());
    binds.push_back(samplePercent());
    const PgResult r = m_db->exec(QStringLiteral("SELECT ") + placeColumns(before.sql, after.sql, int(binds.size())), binds);
    sync();
    return placeFromCounts(row, r.int64(0, 0), r.int64(0, 1), r.text(0, 2).toDouble());
}

// A guess at a row's place among count() rows, from a sorted sample of the order's keys: the share of the sample
// sorting before it. The comparison here is not the server's collation, which only makes the guess rougher, never a
// row wrong: the rows around it are read from the server by their keys.
qint64 PgTable::placeByGuess(const PageRow &row)
{
    const qint64 n = count();
    if (!m_sampled)
        takeSample();
    double share = 0.5;
    if (!m_sample.empty()) {
        const auto it = std::partition_point(m_sample.begin(), m_sample.end(),
                                             [&](const PageRow &s) { return compareKeys(s, row) < 0; });
        share = double(it - m_sample.begin()) / double(m_sample.size());
    }
    const qint64 pos = std::clamp<qint64>(std::llround(share * double(n)), 0, std::max<qint64>(n - 1, 0));
    m_cursor.placeByEstimate(pos, row);
    return pos;
}

// A few pages of the table, sorted by the server in the order: about kGuessRows keys, a millisecond of work.
void PgTable::takeSample()
{
    m_sampled = true;
    m_sample.clear();
    const double percent = std::clamp(100.0 * kGuessRows / double(std::max<qint64>(count(), 1)), 0.0001, 100.0);
    const PgResult r = m_db->exec(QStringLiteral("SELECT %1 FROM %2 TABLESAMPLE SYSTEM ($1::float4) REPEATABLE (0) ORDER BY %3")
                                      .arg(selectList(), m_schema.quoted, orderBy(false)),
                                  {percent});
    sync();
    m_sample.reserve(size_t(r.rows()));
    for (int i = 0; i < r.rows(); ++i)
        m_sample.push_back(readRow(r, i));
}

// Which of two rows sorts first in the order, as near to the server's collation as this side can tell.
int PgTable::compareKeys(const PageRow &a, const PageRow &b) const
{
    const PgOrder &order = m_keyset->order();
    for (size_t i = 0; i < order.size(); ++i) {
        const PgTerm &t = order[i];
        const Value x = m_keyset->termValue(a, i);
        const Value y = m_keyset->termValue(b, i);
        int c = 0;
        if (x.isNull() || y.isNull()) {
            if (x.isNull() != y.isNull())
                c = x.isNull() == t.nullsFirst ? -1 : 1;
            if (c != 0)
                return c;  // NULLs go first or last whatever the direction
            continue;
        }
        if (x.typeId() == QMetaType::QString && y.typeId() == QMetaType::QString && t.russian) {
            // Qt's collator is ICU's here, as the server's collation is.
            static const QCollator russian{QLocale(QLocale::Russian, QLocale::Russia)};
            c = russian.compare(x.toString(), y.toString());
        } else if (x.typeId() == QMetaType::QString && y.typeId() == QMetaType::QString) {
            c = QString::compare(x.toString(), y.toString(), Qt::CaseInsensitive);
            if (c == 0)
                c = QString::compare(x.toString(), y.toString(), Qt::CaseSensitive);
        } else {
            const QPartialOrdering o = QVariant::compare(x, y);
            c = o == QPartialOrdering::Less ? -1 : o == QPartialOrdering::Greater ? 1 : 0;
        }
        if (c != 0)
            return t.descending ? -c : c;
    }
    return 0;
}

// Every term ascending and never NULL: a row value comparison says "before" and the server seeks the index with it.
bool PgTable::simpleOrder() const
{
    const PgOrder &order = m_keyset->order();
    return std::all_of(order.begin(), order.end(), [](const PgTerm &t) { return !t.descending && t.notNull; });
}

// Three columns that place a row of a big table: the rows before it counted up to kNearEnd, the rows after it the
// same way, and the share of a sample of the table's pages that sorts before it. `before` and `after` are the
// predicates over the table's own columns; parameter `sampleParam` is the sample's percentage of pages.
// A row near the start is placed by its first count alone: the other two are read only for a row further in (the
// server runs a subquery under CASE only when its branch is taken; OFFSET 0 keeps the first count one subquery).
QString PgTable::placeColumns(const QString &before, const QString &after, int sampleParam) const
{
    return QStringLiteral("b, CASE WHEN b >= %6 THEN (SELECT count(*) FROM (SELECT 1 FROM %1 WHERE %4 ORDER BY %5 "
                          "LIMIT %6) AS a) END, "
                          "CASE WHEN b >= %6 THEN (SELECT (count(*) FILTER (WHERE %2))::float8 / greatest(count(*), 1) "
                          "FROM %1 TABLESAMPLE SYSTEM ($%7::float4) REPEATABLE (0)) END "
                          "FROM (SELECT (SELECT count(*) FROM (SELECT 1 FROM %1 WHERE %2 ORDER BY %3 LIMIT %6) AS b) "
                          "AS b OFFSET 0) AS near")
        .arg(m_schema.quoted, before, orderBy(false), after, orderBy(true))
        .arg(kNearEnd)
        .arg(sampleParam);
}

// The percentage of the table's pages that holds about kSampleRows rows.
double PgTable::samplePercent()
{
    return std::clamp(100.0 * kSampleRows / double(std::max<qint64>(count(), 1)), 0.0001, 100.0);
}

// A row near an end is at its counted place; one further in at its sampled share of the rows, in a floating frame
// of its own (the rows around it are read from it), until idle work finds its true place.
qint64 PgTable::placeFromCounts(const PageRow &row, qint64 before, qint64 after, double share)
{
    const qint64 n = count();
    if (before < kNearEnd) {
        m_cursor.adoptExact();
        return before;
    }
    if (m_cursor.countExact() && after < kNearEnd) {
        m_cursor.adoptExact();
        return n - 1 - after;
    }
    const qint64 low = std::min(kNearEnd, n - 1);
    const qint64 high = std::max(low, n - 1 - (m_cursor.countExact() ? kNearEnd : 0));
    const qint64 pos = std::clamp(qint64(std::llround(share * double(n))), low, high);
    m_cursor.placeByEstimate(pos, row);
    return pos;
}

qint64 PgTable::positionOf(RowId id)
{
    sync();
    if (const auto cached = m_cursor.cachedPositionOf(id))
        return *cached;
    count();  // decides whether the table is big
    if (const auto before = placeAsBefore(id))
        return *before;
    if (!simpleOrder() || m_big) {
        const auto row = rowById(id);
        return row ? positionOfKey(*row) : -1;
    }
    // The row and its place in one round trip: the rows before its key are counted beside it. The row is then
    // held at that place, so showing it costs nothing more.
    QStringList outer, inner;
    for (size_t i = 0; i < m_keyset->order().size(); ++i) {
        outer << QStringLiteral("r.") + m_keyset->term(i);
        inner << QStringLiteral("o.") + m_keyset->term(i);
    }
    const PgResult r = m_db->exec(
        QStringLiteral("SELECT %1, (SELECT count(*) FROM %2 AS o WHERE (%3) < (%4)) FROM %2 AS r WHERE r.%5 = $1")
            .arg(selectList(), m_schema.quoted, inner.join(QStringLiteral(", ")), outer.join(QStringLiteral(", ")),
                 QLatin1String(kIdentityColumn)),
        {id});
    sync();
    if (r.rows() == 0)
        return -1;
    const qint64 pos = r.int64(0, int(m_schema.columns.size()) + 1);
    if (m_cursor.hasCount() && pos < m_cursor.count())
        m_cursor.keep(pos, readRow(r, 0));
    return pos;
}

} // namespace velmo::engine::postgresql
