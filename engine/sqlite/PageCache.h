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
// The class knows nothing of SQL; the table turns a plan into one keyset query.
#pragma once

#include "engine/Value.h"

#include <list>
#include <map>
#include <optional>
#include <span>

namespace velmo::engine::sqlite {

struct PageRow {
    RowId id = 0;
    Row values;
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
    };
    // How to fetch a run holding `pos` (0 <= pos < count) that find() misses. `known` (sorted by position) are
    // more rows to seek from.
    Plan plan(qint64 pos, qint64 count, std::span<const KnownRow> known = {}) const;

    // Keeps `rows` as the run starting at `start`; it must not overlap a page already held.
    void store(qint64 start, std::vector<PageRow> rows);
    void clear();

    size_t pageCount() const { return m_pages.size(); }
    // The pages held, by start position, for looking a row up by id without touching the recency order.
    std::vector<std::pair<qint64, const std::vector<PageRow> &>> pages() const;
    qint64 pageSize() const { return m_pageSize; }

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
};

} // namespace velmo::engine::sqlite
