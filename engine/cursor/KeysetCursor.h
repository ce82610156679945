// Rows of one order of a table, addressed by position, for any driver that can fetch a run of rows by keyset (the
// rows after or before a row's key, optionally skipping some). Holds the page cache, the row count as far as it is
// known, and the frame the positions are in; the driver supplies the runs and, when it has them, exact places.
//
// Contract:
// - rowAt(pos) returns the row at `pos` of the current frame: exact positions when the count is exact and nothing
//   was placed by estimate, else positions consistent with the rows already read around them (PageCache's frames).
// - A run that comes back short has met an end of the table where estimates put more rows: the end's true place
//   corrects the frame (shifting every page) or the count, and epoch() grows. A run short where everything was
//   exact means another connection deleted rows: the driver's viewBroken() is told and throws. A run that finds no
//   row at all, seeking from an exact place or back from the end while the count is an estimate, shows the count
//   past the end: it comes down to what the run shows, epoch() grows, and the last row is given.
// - A run placed by estimate never hides rows beyond the last position of an exact count: one that has rows past it
//   moves the frame back onto the end (or, far off, is read anew from the end), and epoch() grows.
// - A run next to a page held continues it and is a whole page; a run far from every page (the first screen, a row
//   found or placed far in, the last row) is a jump and reads only kJumpRun rows around the row asked for: whether
//   the clerk scrolls on from there is not known yet, and scrolling on reads whole pages from it.
// - Nothing here is SQL or knows a driver; it is what a second driver reuses as it is.
#pragma once

#include "engine/cursor/PageCache.h"

#include <functional>
#include <optional>
#include <span>

namespace velmo::engine {

class KeysetCursor {
public:
    class Source {
    public:
        virtual ~Source() = default;
        // The rows of the run `plan` names, in the order (forward order also for a backward plan); fewer when the
        // table ends first. The plan's anchor and skip say where to seek from.
        virtual std::vector<PageRow> fetchRun(const PageCache::Plan &plan) = 0;
        // A run came back short where nothing was estimated: drop the driver's view and throw its error.
        [[noreturn]] virtual void viewBroken() = 0;
    };

    explicit KeysetCursor(Source &source, qint64 pageSize = 256, size_t maxPages = 64);

    // The count: known or not, exact or an estimate.
    bool hasCount() const { return m_count.has_value(); }
    qint64 count() const { return m_count.value_or(0); }
    bool countExact() const { return m_countExact; }
    void setCount(qint64 rows, bool exact);
    void forgetCount() { m_count.reset(); }
    void addToCount(qint64 delta);  // our own insert (+1) or delete (-1)

    // The row at `pos` (0 <= pos < count(), else std::out_of_range; the driver checks first with its own message),
    // fetched when no page holds it. `known` are exact places to seek from.
    const PageRow &rowAt(qint64 pos, std::span<const KnownRow> known);
    // What rowAt() would fetch for `pos`, for a driver deciding whether to gather more known places first.
    PageCache::Plan plan(qint64 pos, std::span<const KnownRow> known) const
    {
        return m_pages.plan(pos, count(), known, runFor(pos));
    }
    const PageRow *cached(qint64 pos) { return m_pages.find(pos); }
    std::optional<qint64> cachedPositionOf(RowId id) const;
    // Every row held, with its position: what a driver remembers of the view it is about to drop.
    std::vector<std::pair<RowId, qint64>> heldPositions() const;

    void clear() { m_pages.clear(); }
    Frame frame() const { return m_pages.frame(); }
    // The first row held and its position in the current frame (what resolve() asks the true place of), if any.
    std::optional<KnownRow> firstHeld() const { return m_pages.firstRow(); }
    // Positions now come from exact places: pages of an estimated frame are dropped.
    void adoptExact() { m_pages.adopt(Frame::Exact); }
    // Keeps `row` at `pos` in the current frame (a row just written), unless a page holds that position already.
    void keep(qint64 pos, PageRow row);
    // Places `row` at an estimated `pos` in a floating frame of its own: the rows around it are read from it.
    void placeByEstimate(qint64 pos, PageRow row);
    // The true count is known now, and `exactPositionOf` gives a row's true place: estimates are corrected.
    void resolve(qint64 exactCount, const std::function<std::optional<qint64>(const PageRow &)> &exactPositionOf);

    // Grows whenever positions handed out earlier came to mean other rows without any write.
    qint64 epoch() const { return m_pages.frameChanges() + m_countChanges; }
    size_t pageCount() const { return m_pages.pageCount(); }

    // How many rows a jump reads: a screen of rows and a margin on either side.
    static constexpr qint64 kJumpRun = 32;

private:
    qint64 runFor(qint64 pos) const;
    Frame frameOf(const PageCache::Plan &plan) const;
    bool endsAtSureEnd(const PageCache::Plan &plan, Frame frame) const;
    const PageRow *overran(const PageCache::Plan &plan, qint64 pos, std::vector<PageRow> &rows, qint64 beyond);
    std::optional<qint64> learnFromShortFetch(const PageCache::Plan &plan, Frame frame, qint64 got);
    const PageRow &fetchAt(qint64 pos, std::span<const KnownRow> known, bool retry);

    Source &m_source;
    PageCache m_pages;
    std::optional<qint64> m_count;
    bool m_countExact = true;
    qint64 m_countChanges = 0;  // estimates of the count corrected
};

} // namespace velmo::engine
