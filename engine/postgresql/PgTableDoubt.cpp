// PgTable's writes whose answer was lost (PgInDoubt.h): looked for at once when the server answers, else kept
// until the caller's retry (settleDoubt()) or the next write.
#include "engine/postgresql/PgTable.h"

namespace velmo::engine::postgresql {

PgTable::Written PgTable::writeOnce(const QString &sql, const std::vector<Value> &binds, PgWriteInDoubt w)
{
    try {
        return {m_db->write(sql, binds), false};
    } catch (const PgLinkLost &lost) {
        if (w.kind == PgWriteInDoubt::Kind::Insert && w.id == 0)
            throw;  // no identity of its own: nothing to look for, so it stays reported as not saved
        w.backendPid = lost.backendPid();
        m_doubt = std::move(w);
    }
    const PgWriteInDoubt::Kind kind = m_doubt->kind;
    (void)settle(true);
    m_notice = landedText(*m_db, kind);
    Written out{std::move(m_landedRow), true};
    return out;
}

// Looks for the write in doubt. Unreachable: throws the in-doubt text and keeps it. Found or not, it is forgotten;
// not found, the identity an insert took is free again (unless another row holds it), and with `throwIfNotLanded` that is thrown as not saved.
std::optional<PgTable::Settled> PgTable::settle(bool throwIfNotLanded)
{
    if (!m_doubt)
        return std::nullopt;
    PgLanding found;
    try {
        found = lookForWrite(*m_db, m_schema, selectList(), *m_doubt);
    } catch (const EngineError &e) {
        throw EngineError(ErrorKind::Other, inDoubtText(*m_db, m_doubt->kind, e.message()));
    }
    const PgWriteInDoubt w = std::move(*m_doubt);
    m_doubt.reset();
    sync();
    m_cursor.clear();
    m_cursor.forgetCount();
    if (found.overtaken) {
        m_changed = true;
        throw EngineError(ErrorKind::RecordChanged, overtakenText(*m_db));
    }
    Settled s;
    s.landed = found.landed;
    s.id = w.id;
    if (!found.landed) {
        if (w.kind == PgWriteInDoubt::Kind::Insert && !found.identityTaken)
            m_ids.giveBack(w.id);
        if (throwIfNotLanded)
            throw EngineError(ErrorKind::Other, notLandedText(*m_db, w.kind));
        return s;
    }
    if (w.kind != PgWriteInDoubt::Kind::Remove) {
        const PageRow row = readRow(found.row, 0);
        s.row = row.values;
        m_landedRow = std::move(found.row);
    }
    return s;
}

std::optional<Table::Settled> PgTable::settleDoubt()
{
    if (!m_doubt)
        return std::nullopt;
    const PgWriteInDoubt::Kind kind = m_doubt->kind;
    std::optional<Settled> s = settle(false);
    if (s->landed) {
        m_notice = landedText(*m_db, kind);
        if (kind != PgWriteInDoubt::Kind::Remove)
            s->pos = placeWritten(readRow(m_landedRow, 0));
    }
    m_landedRow = PgResult();
    return s;
}

// A write done is done: when the link breaks after its answer came, while the row is placed, it is not reported as
// failed (a retry would apply it twice). Its place is then unknown (-1) and the view is read again.
qint64 PgTable::placeWritten(const PageRow &row, std::optional<qint64> knownPos) noexcept
{
    try {
        return keepWritten(row, knownPos);
    } catch (const EngineError &) {
        m_cursor.clear();
        m_changed = true;
        return -1;
    } catch (const std::exception &) {
        m_cursor.clear();
        m_changed = true;
        return -1;
    }
}

// A write in doubt that nobody retried (its record was cancelled): looked for before anything else is sent, so no
// two writes of ours are ever in doubt at once, and at the next refresh. The clerk walked away from it without
// learning its fate, so takeNotice() says it either way; what it did shows when the view is read again. Returns the
// row a landed update or delete wrote, so a write on that row refused because it no longer holds what was read is
// told as the clerk's own earlier save, not as another user's.
std::optional<RowId> PgTable::settleLeftover()
{
    if (!m_doubt)
        return std::nullopt;
    const PgWriteInDoubt::Kind kind = m_doubt->kind;
    std::optional<RowId> landedOn;
    try {
        const std::optional<Settled> s = settle(false);
        m_notice = s->landed ? landedText(*m_db, kind) : notLandedText(*m_db, kind);
        if (s->landed && kind != PgWriteInDoubt::Kind::Insert)
            landedOn = s->id;
    } catch (const EngineError &e) {
        if (e.kind() != ErrorKind::RecordChanged)
            throw;  // still out of reach: nothing new is sent either
        m_notice = e.message();
    }
    m_landedRow = PgResult();
    m_changed = true;
    return landedOn;
}

// The row `id` no longer holds what the clerk read because his own leftover write had landed on it: refused with
// what became of that one, and nothing written. The view reads anew, so the row shows as his save left it.
void PgTable::refuseOwnLanded(RowId id, const std::optional<RowId> &landedOn)
{
    if (!landedOn || *landedOn != id)
        return;
    m_cursor.clear();
    m_cursor.forgetCount();
    m_changed = true;
    throw EngineError(ErrorKind::Other, std::exchange(m_notice, QString()));
}

} // namespace velmo::engine::postgresql
