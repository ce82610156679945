#include "engine/cursor/KeysetCursor.h"

#include <algorithm>
#include <stdexcept>

namespace velmo::engine {

KeysetCursor::KeysetCursor(Source &source, qint64 pageSize, size_t maxPages)
    : m_source(source), m_pages(pageSize, maxPages)
{
}

void KeysetCursor::setCount(qint64 rows, bool exact)
{
    m_count = rows;
    m_countExact = exact;
}

void KeysetCursor::addToCount(qint64 delta)
{
    if (m_count)
        *m_count += delta;
}

std::optional<qint64> KeysetCursor::cachedPositionOf(RowId id) const
{
    for (const auto &[start, page] : m_pages.pages())
        for (size_t i = 0; i < page.size(); ++i)
            if (page[i].id == id)
                return start + qint64(i);
    return std::nullopt;
}

std::vector<std::pair<RowId, qint64>> KeysetCursor::heldPositions() const
{
    std::vector<std::pair<RowId, qint64>> held;
    for (const auto &[start, page] : m_pages.pages())
        for (size_t i = 0; i < page.size(); ++i)
            held.emplace_back(page[i].id, start + qint64(i));
    return held;
}

void KeysetCursor::keep(qint64 pos, PageRow row)
{
    if (pos >= 0 && !m_pages.find(pos))
        m_pages.store(pos, {std::move(row)}, m_pages.frame());
}

void KeysetCursor::placeByEstimate(qint64 pos, PageRow row)
{
    m_pages.reframe(Frame::Floating);
    m_pages.store(pos, {std::move(row)}, Frame::Floating);
}

void KeysetCursor::resolve(qint64 exactCount,
                           const std::function<std::optional<qint64>(const PageRow &)> &exactPositionOf)
{
    if (m_pages.frame() == Frame::FromEnd && m_count) {
        m_pages.shift(exactCount - *m_count, Frame::Exact);
    } else if (m_pages.frame() == Frame::Floating) {
        const auto first = m_pages.firstRow();
        const auto pos = first ? exactPositionOf(first->row) : std::nullopt;
        if (pos)
            m_pages.shift(*pos - first->pos, Frame::Exact);
        else
            m_pages.adopt(Frame::Exact);
    }
    if (!m_countExact) {
        m_count = exactCount;
        m_countExact = true;
        ++m_countChanges;
    }
}

qint64 KeysetCursor::runFor(qint64 pos) const
{
    const qint64 page = m_pages.pageSize();
    return m_pages.nearPage(pos, page) ? page : std::min(kJumpRun, page);
}

// Which frame of positions a planned fetch lands in: the frame of the page it seeks from, else exact, except
// counting back from an end whose place is only estimated.
Frame KeysetCursor::frameOf(const PageCache::Plan &plan) const
{
    switch (plan.from) {
    case PageCache::Plan::From::Page: return m_pages.frame();
    case PageCache::Plan::From::Known: return Frame::Exact;
    case PageCache::Plan::From::TableEnd: break;
    }
    return plan.forward || m_countExact ? Frame::Exact : Frame::FromEnd;
}

// A fetch that came back short ran into an end of the table: where estimates said more rows would be. That end's
// true place fixes the frame (or the count). Returns how far the frame moved, or nothing when the shortfall is
// another clerk's delete instead.
std::optional<qint64> KeysetCursor::learnFromShortFetch(const PageCache::Plan &plan, Frame frame, qint64 got)
{
    if (frame == Frame::Exact) {
        // Running forward from an exact place into the last row: the count was an estimate.
        if (!plan.forward || m_countExact)
            return std::nullopt;
        m_count = plan.start + got;
        m_countExact = true;
        ++m_countChanges;
        return 0;
    }
    m_pages.adopt(frame);  // pages of another frame would not move with this one
    if (!plan.forward) {
        // Running back into the first row, which is at 0: the whole frame is that far off.
        const qint64 delta = -(plan.end - got);
        m_pages.shift(delta, Frame::Exact);
        if (frame == Frame::FromEnd && m_count) {
            *m_count += delta;
            m_countExact = true;
            ++m_countChanges;
        }
        return delta;
    }
    if (frame == Frame::Floating && m_countExact && m_count) {
        // Running forward into the last row, whose place the count gives.
        const qint64 delta = *m_count - (plan.start + got);
        m_pages.shift(delta, Frame::Exact);
        return delta;
    }
    if (frame == Frame::Floating) {
        m_count = plan.start + got;  // the end as the floating frame places it
        ++m_countChanges;
        return 0;
    }
    return std::nullopt;
}

const PageRow &KeysetCursor::rowAt(qint64 pos, std::span<const KnownRow> known)
{
    if (pos < 0 || pos >= count())
        throw std::out_of_range("a position outside the rows counted");
    if (const PageRow *row = m_pages.find(pos))
        return *row;
    return fetchAt(pos, known, true);
}

// Whether a run of a floating frame ends at the last position of an exact count, where the table's last row is
// sure to be. Such a run asks for rows beyond it too. (A frame placed too far from the first row is left to idle
// work to place, as before.)
bool KeysetCursor::endsAtSureEnd(const PageCache::Plan &plan, Frame frame) const
{
    return frame == Frame::Floating && plan.forward && m_countExact && plan.end == count();
}

// A floating frame's run reaching the sure end, with rows going on past it: the estimate placed the frame too near
// the end, and the rows beyond would be out of reach (the clerk would take the row there for the last one).
// `rows` holds the run and up to `beyond` rows more. When the table ends within them, the whole frame moves back by
// what ran over, onto exact places; further off, it is read anew from the end. Returns the row asked for.
const PageRow *KeysetCursor::overran(const PageCache::Plan &plan, qint64 pos, std::vector<PageRow> &rows,
                                     qint64 beyond)
{
    const qint64 over = qint64(rows.size()) - (plan.end - plan.start);
    if (over >= beyond) {
        m_pages.reframe(Frame::Exact);
        return nullptr;
    }
    m_pages.shift(-over, Frame::Exact);
    const qint64 at = plan.start - over;
    const qint64 got = qint64(rows.size());
    m_pages.store(at, std::move(rows), Frame::Exact);
    return m_pages.find(std::clamp(pos - over, at, at + got - 1));
}

const PageRow &KeysetCursor::fetchAt(qint64 pos, std::span<const KnownRow> known, bool retry)
{
    const PageCache::Plan plan = this->plan(pos, known);
    const Frame frame = frameOf(plan);
    const qint64 wanted = plan.end - plan.start;
    std::vector<PageRow> rows;
    if (endsAtSureEnd(plan, frame)) {
        // Far enough that a frame placed by estimate after many other clerks' commits lands on the end at once.
        const qint64 beyond = 16 * m_pages.pageSize();
        PageCache::Plan further = plan;
        further.end += beyond;
        rows = m_source.fetchRun(further);
        if (qint64(rows.size()) > wanted) {
            if (const PageRow *row = overran(plan, pos, rows, beyond))
                return *row;
            return fetchAt(std::clamp<qint64>(pos, 0, count() - 1), known, false);
        }
    } else {
        rows = m_source.fetchRun(plan);
    }
    const qint64 got = qint64(rows.size());
    const qint64 start = plan.forward ? plan.start : plan.end - got;
    if (got < wanted && got > 0) {
        if (const auto delta = learnFromShortFetch(plan, frame, got)) {
            // The end of the table is known now: the rows fetched are the ones nearest to what was asked.
            const qint64 at = start + *delta;
            m_pages.store(at, std::move(rows), frame == Frame::Exact ? Frame::Exact : m_pages.frame());
            return *m_pages.find(std::clamp(pos + *delta, at, at + got - 1));
        }
    }
    // Nothing at all where the estimated count said rows are: row ids left gaps and the count lies past the
    // table's end. Seeking on from an exact place, the end is before the run (right at it when nothing was
    // skipped: the count is exact then); skipping back from the end, fewer rows are there than were skipped. The
    // count comes down to that bound and the row is taken from the end as it now stands; idle work counts true.
    const bool fromSurePlace = plan.forward ? frame == Frame::Exact : plan.from == PageCache::Plan::From::TableEnd;
    const qint64 bound = plan.forward ? plan.start : plan.skip;
    if (got == 0 && !m_countExact && fromSurePlace && bound > 0 && bound < count()) {
        // Pages placed from the end move with it; pages placed by estimate could stand past it now.
        if (m_pages.frame() == Frame::FromEnd)
            m_pages.shift(bound - count(), Frame::FromEnd);
        else if (m_pages.frame() == Frame::Floating)
            m_pages.reframe(Frame::Exact);
        m_count = bound;
        m_countExact = plan.forward && plan.skip == 0;
        ++m_countChanges;
        if (const PageRow *row = m_pages.find(bound - 1))
            return *row;
        return fetchAt(bound - 1, known, false);
    }
    if (got < wanted && (pos < start || pos >= start + got)) {
        if (retry && (frame != Frame::Exact || !m_countExact) && count() > 0) {
            // An estimate put the position past an end of the table: start again from the ends, whose places
            // are sure.
            m_pages.reframe(Frame::Exact);
            const PageRow *row = m_pages.find(std::clamp<qint64>(pos, 0, count() - 1));
            return row ? *row : fetchAt(std::clamp<qint64>(pos, 0, count() - 1), known, false);
        }
        // Fewer rows than the snapshot promised, with nothing estimated: another process deleted some.
        m_source.viewBroken();
    }
    m_pages.store(start, std::move(rows), frame);
    return *m_pages.find(pos);
}

} // namespace velmo::engine
