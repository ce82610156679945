// PgTable's writes (see PgTable.h, "Writes"): one statement per save, naming the row by its identity and requiring
// every column to hold what was read; batches in one transaction under a lock that keeps other writers out.
#include "engine/postgresql/PgTable.h"

#include "engine/SameValue.h"
#include "engine/StaleRow.h"
#include "engine/WriteSql.h"
#include "engine/postgresql/PgUnchanged.h"
#include "engine/postgresql/PgValueText.h"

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

// A shared connection's transaction belongs to the table whose batch opened it: another's write would join it.
void PgTable::requireOwnTransaction() const
{
    if (!m_batch && m_db->inTransaction())
        throw EngineError(ErrorKind::Locked, QStringLiteral("Table '%1' cannot be written while another table of the "
                                                           "same connection holds a batch").arg(m_location));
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
    return WriteSql(u'$').whereUnchanged(QLatin1String(kIdentityColumn), firstParam, m_schema.columns.size(),
                                         [&](size_t i, int param) {
                                             return unchangedTerm(m_schema.columns[i], m_schema.columnSql[i], param);
                                         });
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
    QStringList names;
    std::vector<Value> binds;
    const bool ownId = !m_batch && m_ids.available();
    if (ownId) {
        names << QLatin1String(kIdentityColumn);
        binds.push_back(m_ids.take(*m_db));
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const Value v = bindValue(int(i), values[i]);
        if (v.isNull())
            continue;
        names << quoteIdentifier(m_schema.columns[i].name);
        binds.push_back(v);
    }
    const QString sql =
        WriteSql(u'$').insert(m_schema.quoted, names,
                              QLatin1String(ownId && m_schema.identityAlways ? "OVERRIDING SYSTEM VALUE " : ""))
        + QStringLiteral(" RETURNING ") + selectList();
    if (m_batch) {
        m_db->exec(sql, binds);
        invalidate();
        return -1;
    }
    // One statement is one transaction, committed when its answer comes: a round trip per save.
    if (m_big && !m_cursor.hasCount())
        count();  // still big after a re-read?
    PgWriteInDoubt sent{PgWriteInDoubt::Kind::Insert, ownId ? binds[0].toLongLong() : 0, {}, {}, 0};
    for (size_t i = 0; i < values.size(); ++i)
        sent.values.push_back(bindValue(int(i), values[i]));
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
        sets << quoteIdentifier(m_schema.columns[size_t(i)].name);
    }
    const int firstCheck = int(binds.size()) + 1;
    binds.push_back(id);
    for (int i = 0; i < n; ++i)
        binds.push_back(bindValue(i, expected[size_t(i)]));
    // Nothing to write: the row is still checked, so a change by someone else is reported all the same.
    const QString sql = sets.isEmpty()
        ? QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(selectList(), m_schema.quoted, whereUnchanged(firstCheck))
        : QStringLiteral("UPDATE %1 SET %2 WHERE %3 RETURNING %4")
              .arg(m_schema.quoted, WriteSql(u'$').setList(sets), whereUnchanged(firstCheck), selectList());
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
    for (const PgTerm &t : m_keyset->order())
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
