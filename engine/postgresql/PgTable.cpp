#include "engine/postgresql/PgTable.h"

#include "engine/StaleRow.h"
#include "engine/postgresql/PgJournal.h"
#include "engine/postgresql/PgValueText.h"

#include <algorithm>

namespace velmo::engine::postgresql {

PgTable::PgTable(std::shared_ptr<PgConnection> db, QString location, PgTableSchema schema)
    : m_db(std::move(db)), m_location(std::move(location)), m_schema(std::move(schema)),
      m_keyset(std::make_unique<PgKeysetSql>(m_schema, PgOrder{PgTerm{}}))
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
    m_keyset = std::make_unique<PgKeysetSql>(m_schema, std::move(order));
    m_cursor.clear();
    m_othersMoved = false;
    m_formerPlaces.clear();
    m_sample.clear();
    m_sampled = false;
}

QString PgTable::orderBy(bool reversed) const
{
    return m_keyset->orderBy(reversed);
}

QString PgTable::selectList() const
{
    return m_keyset->selectList();
}

PgTable::Predicate PgTable::beyond(const PageRow &row, bool after, int firstParam) const
{
    return m_keyset->beyond(row, after, firstParam);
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

Row PgTable::rowAt(qint64 pos)
{
    return entryAt(pos).values;
}

RowId PgTable::rowIdAt(qint64 pos)
{
    return entryAt(pos).id;
}

const PageRow &PgTable::entryAt(qint64 pos)
{
    checkPosition(pos, count());
    return m_cursor.rowAt(pos, {});
}

// Fewer rows than the count promised, where nothing was estimated: another clerk deleted some meanwhile.
void PgTable::viewBroken()
{
    invalidate();
    m_changed = false;
    throw viewChangedError(m_location);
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

} // namespace velmo::engine::postgresql
