#include "engine/postgresql/PgTable.h"

#include "engine/SameValue.h"
#include "engine/StaleRow.h"
#include "engine/postgresql/PgJournal.h"
#include "engine/postgresql/PgUnchanged.h"
#include "engine/postgresql/PgValueText.h"

#include <QCollator>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <limits>

namespace velmo::engine::postgresql {

namespace {

// One write's transaction: rolled back unless committed, whatever was thrown.
class Transaction {
public:
    explicit Transaction(PgConnection &db) : m_db(db) { m_db.begin(); }
    ~Transaction() { m_db.rollback(); }
    void commit() { m_db.commit(); }

private:
    PgConnection &m_db;
};

} // namespace

PgTable::PgTable(std::shared_ptr<PgConnection> db, QString location, PgTableSchema schema)
    : m_db(std::move(db)), m_location(std::move(location)), m_schema(std::move(schema)), m_order{PgTerm{}}
{
    m_db->listen(notifyChannel(m_schema.table));
    m_generation = m_db->generation();
    m_journal = tableHasJournal(*m_db, m_schema.table);
}

PgTable::~PgTable()
{
    // The connection may serve other tables on: this one's channel goes with it. A batch left open is undone.
    rollbackBatch();
    m_db->unlisten(notifyChannel(m_schema.table));
}

void PgTable::wakeOnChange(std::function<void()> wake)
{
    m_db->setWake(notifyChannel(m_schema.table), std::move(wake));
}

// A shared connection's transaction belongs to the table whose batch opened it: another's write would join it.
void PgTable::requireOwnTransaction() const
{
    if (!m_batch && m_db->inTransaction())
        throw EngineError(ErrorKind::Locked, QStringLiteral("Table '%1' cannot be written while another table of the "
                                                           "same connection holds a batch").arg(m_location));
}

QStringList PgTable::indexNames() const
{
    QStringList names;
    for (const PgIndex &i : m_schema.indexes)
        names << i.name;
    return names;
}

void PgTable::setOrder(const QString &indexName)
{
    PgOrder order = indexOrder(m_schema, indexName, m_location);
    m_order = std::move(order);
    m_cursor.clear();
    m_othersMoved = false;
    m_formerPlaces.clear();
    m_sample.clear();
    m_sampled = false;
}

QString PgTable::termSql(const PgTerm &t) const
{
    if (t.column < 0)
        return QLatin1String(kIdentityColumn);
    const QString column = quoteIdentifier(m_schema.columns[size_t(t.column)].name);
    return t.collation.isEmpty() ? column : column + QStringLiteral(" COLLATE ") + t.collation;
}

Value PgTable::termValue(const PageRow &row, const PgTerm &t) const
{
    return t.column < 0 ? Value(row.id) : row.values[size_t(t.column)];
}

QString PgTable::orderBy(bool reversed) const
{
    return orderBySql(m_schema, m_order, reversed);
}

QString PgTable::selectList() const
{
    QStringList cols{QLatin1String(kIdentityColumn)};
    for (const QString &c : m_schema.columnSql)
        cols << c;
    return cols.join(QStringLiteral(", "));
}

// The rows strictly after (or before) `row` in the order, exactly as ORDER BY sorts them, NULLs included.
PgTable::Predicate PgTable::beyond(const PageRow &row, bool after, int firstParam) const
{
    Predicate p;
    int param = firstParam;
    const auto next = [&](const Value &v) {
        p.binds.push_back(v);
        return QStringLiteral("$%1").arg(param++);
    };
    const bool simple = std::all_of(m_order.begin(), m_order.end(), [&](const PgTerm &t) {
        return !t.descending && t.notNull && !termValue(row, t).isNull();
    });
    if (simple) {
        // One row comparison: the server seeks the index with it.
        QStringList cols, params;
        for (const PgTerm &t : m_order) {
            cols << termSql(t);
            params << next(termValue(row, t));
        }
        p.sql = QStringLiteral("(%1) %2 (%3)")
                    .arg(cols.join(QStringLiteral(", ")), QLatin1String(after ? ">" : "<"), params.join(QStringLiteral(", ")));
        return p;
    }
    // Term by term: equal on the terms before, beyond on this one.
    QStringList alternatives;
    QStringList equal;
    for (size_t i = 0; i < m_order.size(); ++i) {
        const PgTerm &t = m_order[i];
        const Value v = termValue(row, t);
        const QString col = termSql(t);
        // In the order's direction: "after" a value means greater when ascending, smaller when descending.
        const bool greater = after != t.descending;
        const bool nullsAfter = after != t.nullsFirst;  // NULLs sort after every value in this direction
        QString beyondTerm;
        if (v.isNull()) {
            beyondTerm = nullsAfter ? QString() : QStringLiteral("%1 IS NOT NULL").arg(col);
        } else {
            beyondTerm = QStringLiteral("%1 %2 %3").arg(col, QLatin1String(greater ? ">" : "<"), next(v));
            if (nullsAfter && !t.notNull)
                beyondTerm = QStringLiteral("(%1 OR %2 IS NULL)").arg(beyondTerm, col);
        }
        if (!beyondTerm.isEmpty())
            alternatives << (equal.isEmpty() ? beyondTerm : QStringLiteral("(%1 AND %2)").arg(equal.join(QStringLiteral(" AND ")), beyondTerm));
        if (i + 1 < m_order.size())
            equal << (v.isNull() ? QStringLiteral("%1 IS NULL").arg(col) : QStringLiteral("%1 = %2").arg(col, next(v)));
    }
    p.sql = alternatives.isEmpty() ? QStringLiteral("false") : QStringLiteral("(%1)").arg(alternatives.join(QStringLiteral(" OR ")));
    return p;
}

// A reconnect may have missed notifications: what was read before it is dropped, and the caller told to re-read.
void PgTable::sync()
{
    if (m_db->generation() != m_generation) {
        m_generation = m_db->generation();
        const bool held = m_cursor.hasCount();
        invalidate();
        m_changed = m_changed || held;
    }
}

void PgTable::invalidate()
{
    m_lookups.clear();
    m_cursor.clear();
    m_cursor.forgetCount();
    m_othersMoved = false;
    m_formerPlaces.clear();
}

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

// Other clerks' notices that came since the last call, kept until the view is read again. True when any came.
bool PgTable::takeNotices()
{
    const size_t held = m_notices.size();
    for (const QString &payload : m_db->takeNotifications(notifyChannel(m_schema.table)))
        m_notices.push_back(readNotice(payload));
    if (!m_notices.empty())
        m_changed = true;
    if (m_notices.size() == held)
        return false;
    m_lookups.clear();
    return true;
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

const Row &PgTable::rowAt(qint64 pos)
{
    return entryAt(pos).values;
}

RowId PgTable::rowIdAt(qint64 pos)
{
    return entryAt(pos).id;
}

const PageRow &PgTable::entryAt(qint64 pos)
{
    const qint64 n = count();
    if (pos < 0 || pos >= n)
        throw EngineError(ErrorKind::Other,
                          QStringLiteral("Row %1 is outside table '%2' of %3 rows").arg(pos).arg(m_location).arg(n));
    return m_cursor.rowAt(pos, {});
}

// Fewer rows than the count promised, where nothing was estimated: another clerk deleted some meanwhile.
void PgTable::viewBroken()
{
    invalidate();
    m_changed = false;
    throw EngineError(ErrorKind::Other,
                      QStringLiteral("Table '%1' was changed by another user while it was shown; it has been re-read")
                          .arg(m_location));
}

std::vector<PageRow> PgTable::fetchRun(const PageCache::Plan &plan)
{
    Predicate where;
    if (plan.anchor)
        where = beyond(*plan.anchor, plan.forward, 1);
    const int limitParam = int(where.binds.size()) + 1;
    const QString sql = QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4 LIMIT $%5 OFFSET $%6")
                            .arg(selectList(), m_schema.quoted,
                                 where.sql.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.sql,
                                 orderBy(!plan.forward))
                            .arg(limitParam)
                            .arg(limitParam + 1);
    std::vector<Value> binds = where.binds;
    binds.push_back(plan.end - plan.start);
    binds.push_back(plan.skip);
    const PgResult r = m_db->exec(sql, binds);
    sync();
    std::vector<PageRow> rows;
    rows.reserve(size_t(r.rows()));
    for (int i = 0; i < r.rows(); ++i)
        rows.push_back(readRow(r, i));
    if (!plan.forward)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

PageRow PgTable::readRow(const PgResult &r, int row) const
{
    PageRow out;
    out.id = r.int64(row, 0);
    out.values.reserve(m_schema.columns.size());
    for (size_t i = 0; i < m_schema.columns.size(); ++i)
        out.values.push_back(r.isNull(row, int(i) + 1) ? Value() : valueFromText(r.text(row, int(i) + 1), m_schema.columns[i].kind));
    return out;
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
    for (const PgTerm &t : m_order) {
        const Value x = termValue(a, t);
        const Value y = termValue(b, t);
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
    return std::all_of(m_order.begin(), m_order.end(), [](const PgTerm &t) { return !t.descending && t.notNull; });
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

std::optional<PageRow> PgTable::rowById(RowId id)
{
    const PgResult r = m_db->exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = $1")
                                      .arg(selectList(), m_schema.quoted, QLatin1String(kIdentityColumn)),
                                  {id});
    if (r.rows() == 0)
        return std::nullopt;
    return readRow(r, 0);
}

std::optional<PageRow> PgTable::firstMatch(int column, const Value &value)
{
    checkColumn(column);
    const Value v = bindValue(column, value);
    const QString col = quoteIdentifier(m_schema.columns[size_t(column)].name);
    // "= $1" rather than IS NOT DISTINCT FROM, which no index answers; NULL is searched for on its own.
    const QString where = v.isNull() ? QStringLiteral("%1 IS NULL").arg(col) : QStringLiteral("%1 = $1").arg(col);
    const PgResult r = m_db->exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4 LIMIT 1")
                                      .arg(selectList(), m_schema.quoted, where, orderBy(false)),
                                  v.isNull() ? std::vector<Value>{} : std::vector<Value>{v});
    if (r.rows() == 0)
        return std::nullopt;
    return readRow(r, 0);
}

qint64 PgTable::find(int column, const Value &value)
{
    sync();
    const auto row = firstMatch(column, value);
    return row ? positionOfKey(*row) : -1;
}

std::optional<Row> PgTable::lookup(int column, const Value &value)
{
    checkColumn(column);
    sync();
    takeNotices();
    QByteArray key;
    if (m_schema.notifies) {
        const std::optional<QByteArray> text = PgConnection::paramText(bindValue(column, value));
        key = QByteArray::number(column) + (text ? ":" + *text : QByteArray("-"));
        if (const auto it = m_lookups.constFind(key); it != m_lookups.constEnd())
            return *it;
    }
    auto row = firstMatch(column, value);
    std::optional<Row> found;
    if (row)
        found = std::move(row->values);
    // A reconnect meanwhile may have missed a notice: nothing read across it is kept.
    sync();
    if (!key.isEmpty() && m_db->generation() == m_generation) {
        constexpr qsizetype kMostLookups = 1024;
        if (m_lookups.size() >= kMostLookups)
            m_lookups.clear();
        m_lookups.insert(key, found);
    }
    return found;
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
    for (const PgTerm &t : m_order) {
        outer << QStringLiteral("r.") + termSql(t);
        inner << QStringLiteral("o.") + termSql(t);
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

void PgTable::checkColumn(int column) const
{
    if (column < 0 || size_t(column) >= m_schema.columns.size())
        throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' has no column %2").arg(m_location).arg(column));
}

void PgTable::checkRow(const Row &row, const char *what) const
{
    if (row.size() != m_schema.columns.size())
        throw EngineError(ErrorKind::Other, QStringLiteral("%1 for table '%2' holds %3 values for %4 columns")
                                                .arg(QLatin1String(what), m_location)
                                                .arg(row.size())
                                                .arg(m_schema.columns.size()));
}

// Numbers for numeric kinds when the value reads as one (the dataset may hand in text), text for text kinds.
Value PgTable::bindValue(int column, const Value &value) const
{
    if (!value.isValid() || value.isNull())
        return Value();
    const ColumnKind kind = m_schema.columns[size_t(column)].kind;
    return kind == ColumnKind::String ? Value(value.toString()) : numberForColumn(kind, value);
}

// "velmo_id = $k AND <column k+1 still holds what was read> AND ...", each column compared in its own terms
// (PgUnchanged.h).
QString PgTable::whereUnchanged(int firstParam) const
{
    QStringList terms{QStringLiteral("%1 = $%2").arg(QLatin1String(kIdentityColumn)).arg(firstParam)};
    for (size_t i = 0; i < m_schema.columns.size(); ++i)
        terms << unchangedTerm(m_schema.columns[i], m_schema.columnSql[i], firstParam + 1 + int(i));
    return terms.join(QStringLiteral(" AND "));
}

// Whether `value` would store what the row was read with in `column`: as handed in, or once bound for the column
// (the text "5" for the integer 5).
bool PgTable::unchangedValue(int column, const Value &value, const Value &read) const
{
    return sameValue(value, read) || sameValue(bindValue(column, value), bindValue(column, read));
}

// Whoever wrote a row shows it next: keep it as a page of its own at its new position.
qint64 PgTable::keepWritten(const PageRow &row, std::optional<qint64> knownPos)
{
    m_cursor.clear();
    m_othersMoved = false;  // our own write: idle work places the rows exactly again
    m_formerPlaces.clear();
    // On a big table a post costs what the bare INSERT costs: no count, not even a bounded one; the row is placed
    // by the sample held here, and idle work finds its true place.
    if (!knownPos && m_big && !m_batch && m_cursor.hasCount())
        return placeByGuess(row);
    const qint64 pos = knownPos ? *knownPos : positionOfKey(row);
    if (m_cursor.hasCount() && pos < m_cursor.count())
        m_cursor.keep(pos, row);
    return pos;
}

qint64 PgTable::insert(const Row &values)
{
    m_lookups.clear();
    checkRow(values, "A new row");
    requireOwnTransaction();
    sync();
    settleLeftover();
    // Empty values are left out, so the table's own defaults apply to them. Outside a batch the row's identity is
    // chosen before it is sent, so a post whose answer is lost can be looked for (and never stored twice).
    QStringList names, params;
    std::vector<Value> binds;
    const bool ownId = !m_batch && m_ids.available();
    if (ownId) {
        names << QLatin1String(kIdentityColumn);
        binds.push_back(m_ids.take(*m_db));
        params << QStringLiteral("$1");
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const Value v = bindValue(int(i), values[i]);
        if (v.isNull())
            continue;
        names << quoteIdentifier(m_schema.columns[i].name);
        binds.push_back(v);
        params << QStringLiteral("$%1").arg(binds.size());
    }
    const QString sql = names.isEmpty()
        ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2").arg(m_schema.quoted, selectList())
        : QStringLiteral("INSERT INTO %1 (%2) %3VALUES (%4) RETURNING %5")
              .arg(m_schema.quoted, names.join(QStringLiteral(", ")),
                   QLatin1String(ownId && m_schema.identityAlways ? "OVERRIDING SYSTEM VALUE " : ""),
                   params.join(QStringLiteral(", ")), selectList());
    if (m_batch) {
        m_db->exec(sql, binds);
        invalidate();
        return -1;
    }
    // One statement is one transaction, committed when its answer comes: a round trip per save.
    if (m_big && !m_cursor.hasCount())
        count();  // still big after a re-read?
    PgWriteInDoubt sent{PgWriteInDoubt::Kind::Insert, ownId ? binds[0].toLongLong() : 0, {}, {}, 0};
    const PageRow row = readRow(writeOnce(sql, binds, std::move(sent)).result, 0);
    sync();
    m_cursor.addToCount(1);
    return placeWritten(row);
}

qint64 PgTable::update(RowId id, const Row &expected, const Row &values)
{
    m_lookups.clear();
    checkRow(expected, "The row as read");
    checkRow(values, "The changed row");
    requireOwnTransaction();
    sync();
    const std::optional<RowId> landedOn = settleLeftover();
    const int n = int(m_schema.columns.size());
    // Only the columns given a new value are written: the others keep the form they were stored in.
    QStringList sets;
    std::vector<Value> binds;
    for (int i = 0; i < n; ++i) {
        if (unchangedValue(i, values[size_t(i)], expected[size_t(i)]))
            continue;
        binds.push_back(bindValue(i, values[size_t(i)]));
        sets << QStringLiteral("%1 = $%2").arg(quoteIdentifier(m_schema.columns[size_t(i)].name)).arg(binds.size());
    }
    const int firstCheck = int(binds.size()) + 1;
    binds.push_back(id);
    for (int i = 0; i < n; ++i)
        binds.push_back(bindValue(i, expected[size_t(i)]));
    // Nothing to write: the row is still checked, so a change by someone else is reported all the same.
    const QString sql = sets.isEmpty()
        ? QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(selectList(), m_schema.quoted, whereUnchanged(firstCheck))
        : QStringLiteral("UPDATE %1 SET %2 WHERE %3 RETURNING %4")
              .arg(m_schema.quoted, sets.join(QStringLiteral(", ")), whereUnchanged(firstCheck), selectList());
    // A row whose order keys read back as they were read keeps its place: no count needed to find it again.
    std::optional<qint64> samePlace = m_cursor.cachedPositionOf(id);
    const quint64 generation = m_db->generation();
    PgWriteInDoubt sent{PgWriteInDoubt::Kind::Update, id, {}, {}, 0};
    for (int i = 0; i < n; ++i) {
        sent.values.push_back(bindValue(i, values[size_t(i)]));
        sent.expected.push_back(bindValue(i, expected[size_t(i)]));
    }
    // A change of nothing is the check alone, a read: nothing to be in doubt about.
    const PgResult r = sets.isEmpty() ? m_db->exec(sql, binds) : writeOnce(sql, binds, std::move(sent)).result;
    if (r.rows() == 0) {
        refuseOwnLanded(id, landedOn);
        refuseStale(id, StaleWrite::Edit);
    }
    const PageRow row = readRow(r, 0);
    if (m_db->generation() != generation)
        samePlace.reset();
    for (const PgTerm &t : m_order)
        if (t.column >= 0 && row.values[size_t(t.column)] != expected[size_t(t.column)])
            samePlace.reset();
    sync();
    return placeWritten(row, samePlace);
}

void PgTable::remove(RowId id, const Row &expected)
{
    m_lookups.clear();
    checkRow(expected, "The row as read");
    requireOwnTransaction();
    sync();
    const std::optional<RowId> landedOn = settleLeftover();
    const int n = int(m_schema.columns.size());
    std::vector<Value> binds{id};
    for (int i = 0; i < n; ++i)
        binds.push_back(bindValue(i, expected[size_t(i)]));
    const Written w = writeOnce(QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_schema.quoted, whereUnchanged(1)), binds,
                                {PgWriteInDoubt::Kind::Remove, id, {}, {}, 0});
    if (!w.settled && w.result.affected() == 0) {
        refuseOwnLanded(id, landedOn);
        refuseStale(id, StaleWrite::Delete);
    }
    sync();
    m_cursor.clear();
    m_cursor.addToCount(-1);
    m_othersMoved = false;
}

// Nothing matched: the row was changed or deleted by someone else since it was read. The view is dropped, so the
// row is read anew (the other clerk's version, or its absence) and a second try can succeed.
void PgTable::refuseStale(RowId id, StaleWrite write)
{
    const bool exists = rowById(id).has_value();
    // The row reads anew from here; the count stands while the row does (other clerks' inserts and deletes come
    // with their notifications).
    m_cursor.clear();
    if (!exists)
        m_cursor.forgetCount();
    throw staleRowError(write, !exists);
}

void PgTable::refresh()
{
    m_lookups.clear();
    // The view read last stays until a new one can be read: a window goes on showing its rows while the server is
    // away, rather than empty cells.
    if (m_db->broken())
        m_db->ensureReachable();
    sync();
    // The server sends a notification before the answer to the next statement: one round trip (a prepared one),
    // and every commit made before this call has told us of itself, so the count agrees with the rows read next.
    m_db->exec(QStringLiteral("SELECT 1"));
    sync();
    takeNotices();
    const bool othersWrote = m_changed;
    const bool settled = m_doubt.has_value();
    settleLeftover();  // a cancelled save in doubt: what became of it shows in the rows read now
    if (othersWrote)
        m_othersWrote.start();
    m_changed = false;
    // Other clerks' inserts and deletes move the count by what their notices say, unless the count was read after
    // them; one of unknown size (or a save of ours in doubt just settled) has it read again.
    qint64 delta = 0;
    bool known = !settled;
    for (const PgNotice &n : m_notices) {
        known = known && n.countKnown;
        if (n.countKnown && !(m_countSeen && m_countSeen->saw(n.xid)))
            delta += n.delta;
    }
    m_notices.clear();
    m_formerPlaces.clear();
    if (known && othersWrote && m_big && m_cursor.hasCount() && !m_batch)
        m_formerPlaces = m_cursor.heldPositions();
    m_cursor.clear();
    if (known && m_cursor.hasCount() && !m_batch) {
        m_cursor.addToCount(delta);
        m_othersMoved = m_othersMoved || othersWrote;
    } else {
        m_cursor.forgetCount();
        m_othersMoved = false;
    }
}

bool PgTable::changedElsewhere()
{
    takeNotices();
    // A link found down may have missed notifications: re-reading is what connects again.
    return m_changed || m_db->broken() || m_db->generation() != m_generation;
}

void PgTable::beginBatch()
{
    m_lookups.clear();
    if (m_batch)
        throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' is in a batch already").arg(m_location));
    requireOwnTransaction();
    m_db->begin();
    // The lock makes count() exact for the batch and keeps other writers out until it ends.
    m_db->exec(QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(m_schema.quoted));
    m_batch = true;
    invalidate();
}

void PgTable::commitBatch()
{
    if (!m_batch)
        throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' has no batch to commit").arg(m_location));
    m_batch = false;
    try {
        m_db->commit();
    } catch (...) {
        m_db->rollback();
        invalidate();
        throw;
    }
    invalidate();
}

void PgTable::rollbackBatch() noexcept
{
    if (!m_batch)
        return;
    m_batch = false;
    m_db->rollback();
    invalidate();
}

void PgTable::removeAll()
{
    m_lookups.clear();
    requireOwnTransaction();
    if (m_batch) {
        m_db->exec(QStringLiteral("DELETE FROM %1").arg(m_schema.quoted));
        invalidate();
        return;
    }
    {
        Transaction tx(*m_db);
        m_db->exec(QStringLiteral("DELETE FROM %1").arg(m_schema.quoted));
        tx.commit();
    }
    invalidate();
}

} // namespace velmo::engine::postgresql
