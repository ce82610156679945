// The part of a table's ordered key set that is in memory: a few pages of consecutive rows, each page a run of
// positions [start, end) with the rows' ids and values, the least recently used page dropped when the cache is full.
// Pages never overlap, so a position is in at most one of them.
//
// When a position is missing, plan() says which run to fetch and from where: forward from the row just before the
// free gap (the end of the page below) or from the start of the table, or backward from the row just after it (the
// start of the page above) or from the end of the table, whichever skips least. Scrolling either way thus continues
// from a neighbouring page with no skipping at all, and a jump costs at most a skip from the nearest known row or
// end of the table. Known rows outside the cache (the order's position checkpoints) are further places to seek
// from, so a jump to the middle of a big table skips no more than the distance to the nearest of them.
// The class knows nothing of SQL or of any driver; a table turns a plan into one keyset query of its own.
//
// Positions may be estimates. Every page belongs to the cache's one frame of positions: exact (counted from the
// first row, or from the last with the count known), from the end (counted back from an estimated count), or
// floating (placed at an estimated position of one row, consistent only among the pages seeking from it). Storing
// a page of another frame drops the pages held, so rows of two frames never meet in one gap; shift() moves a
// whole frame once its true place is learnt.
#pragma once

#include "engine/Value.h"

#include <list>
#include <map>
#include <optional>
#include <span>

namespace velmo::engine {

enum class Frame { Exact, FromEnd, Floating };

struct PageRow {
    RowId id = 0;
    Row values;
    // The values a database holds in another form than `values` shows them (text whose bytes are not UTF-8), by
    // column: a key is compared and bound in the stored form, so that it sorts where the database sorts it.
    std::vector<std::pair<size_t, Value>> stored = {};
    // Column `column` as the database holds it.
    const Value &storedValue(size_t column) const
    {
        for (const auto &[c, v] : stored)
            if (c == column)
                return v;
        return values[column];
    }
};

// A row whose position is known, outside the pages.
struct KnownRow {
    qint64 pos = 0;
    PageRow row;
};

class PageCache {
public:
    explicit PageCache(qint64 pageSize = 256, size_t maxPages = 64);

    // The row at `pos`, or nullptr; the page holding it becomes the most recently used.
    const PageRow *find(qint64 pos);

    struct Plan {
        qint64 start = 0;   // the run to fetch: positions [start, end)
        qint64 end = 0;
        bool forward = true;
        // The row to seek from: forward means the rows after it, backward the rows before it. None means from the
        // first row (forward) or from the last (backward).
        std::optional<PageRow> anchor;
        qint64 skip = 0;    // rows between the anchor (or that end of the table) and the run
        enum class From { TableEnd, Page, Known } from = From::TableEnd;
    };
    // How to fetch a run holding `pos` (0 <= pos < count) that find() misses. `known` (sorted by position) are
    // more rows to seek from.
    // While the pages float, a table end or a known row is taken only when the pages held are far (their rows'
    // places are estimates: seeking from them keeps a screenful together).
    // `run` is how many rows the run holds at most (the page size when 0).
    Plan plan(qint64 pos, qint64 count, std::span<const KnownRow> known = {}, qint64 run = 0) const;
    // Whether a page held ends or starts within `reach` positions of `pos`: a run read there continues it.
    bool nearPage(qint64 pos, qint64 reach) const;

    // Keeps `rows` as the run starting at `start` in `frame`; it must not overlap a page already held in that
    // frame. A page of another frame first drops every page held (and counts as a change of frame).
    void store(qint64 start, std::vector<PageRow> rows, Frame frame = Frame::Exact);
    void clear();
    Frame frame() const { return m_frame; }
    qint64 pageSize() const { return m_pageSize; }
    // Positions are now in `frame`: pages of another frame are dropped.
    void adopt(Frame frame);
    // Drops every page and starts `frame` afresh (a row is placed anew by estimate).
    void reframe(Frame frame);
    // Moves every page by `delta` positions into `frame` (an estimate turned out `delta` off).
    void shift(qint64 delta, Frame frame);
    // Grows whenever pages were dropped for another frame or shifted: positions handed out before mean other rows.
    qint64 frameChanges() const { return m_frameChanges; }
    // The first page held (its start and first row); nullopt when empty.
    std::optional<KnownRow> firstRow() const;

    size_t pageCount() const { return m_pages.size(); }
    // The pages held, by start position, for looking a row up by id without touching the recency order.
    std::vector<std::pair<qint64, const std::vector<PageRow> &>> pages() const;

private:
    struct Page {
        std::vector<PageRow> rows;
        std::list<qint64>::iterator lru;
        qint64 end(qint64 start) const { return start + qint64(rows.size()); }
    };

    qint64 m_pageSize;
    size_t m_maxPages;
    std::map<qint64, Page> m_pages;  // by start
    std::list<qint64> m_lru;         // starts, most recently used first
    Frame m_frame = Frame::Exact;
    qint64 m_frameChanges = 0;
};

} // namespace velmo::engine
