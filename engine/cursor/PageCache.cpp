#include "engine/cursor/PageCache.h"

#include <algorithm>
#include <cassert>

namespace velmo::engine {

PageCache::PageCache(qint64 pageSize, size_t maxPages) : m_pageSize(std::max<qint64>(pageSize, 1)), m_maxPages(std::max<size_t>(maxPages, 1))
{
}

const PageRow *PageCache::find(qint64 pos)
{
    auto it = m_pages.upper_bound(pos);
    if (it == m_pages.begin())
        return nullptr;
    --it;
    Page &page = it->second;
    if (pos >= page.end(it->first))
        return nullptr;
    m_lru.splice(m_lru.begin(), m_lru, page.lru);
    return &page.rows[size_t(pos - it->first)];
}

bool PageCache::nearPage(qint64 pos, qint64 reach) const
{
    auto next = m_pages.upper_bound(pos);
    if (next != m_pages.end() && next->first - pos <= reach)
        return true;
    if (next == m_pages.begin())
        return false;
    const auto prev = std::prev(next);
    return pos - prev->second.end(prev->first) < reach;
}

PageCache::Plan PageCache::plan(qint64 pos, qint64 count, std::span<const KnownRow> known, qint64 run) const
{
    const qint64 pageSize = run > 0 ? run : m_pageSize;
    // The free gap [lo, hi) around pos, bounded by the neighbouring pages or the ends of the table.
    qint64 lo = 0;
    qint64 hi = count;
    const PageRow *below = nullptr;
    const PageRow *above = nullptr;
    auto next = m_pages.upper_bound(pos);
    if (next != m_pages.end()) {
        hi = next->first;
        above = &next->second.rows.front();
    }
    if (next != m_pages.begin()) {
        auto prev = std::prev(next);
        lo = prev->second.end(prev->first);
        below = &prev->second.rows.back();
    }
    assert(lo <= pos && pos < hi);

    // A page centred on pos, so a grid showing rows on both sides of it is served by one fetch; but when that would
    // leave a sliver of the gap unfetched next to a neighbour, take the page against that neighbour instead.
    const qint64 half = pageSize / 2;
    qint64 start = std::max(lo, std::min(pos - half, hi - pageSize));
    qint64 end = std::min(hi, start + pageSize);
    // Either way the page must still hold pos, which a gap a little wider than a page would not allow.
    if (start - lo < pageSize / 4 && pos < lo + pageSize) {
        start = lo;
        end = std::min(hi, lo + pageSize);
    } else if (hi - end < pageSize / 4 && pos >= hi - pageSize) {
        end = hi;
        start = std::max(lo, hi - pageSize);
    }

    // Skipping rows past a known row costs a comparison per row skipped that skipping from an end of the table
    // does not (about four times the work, measured on SQLite 3.40), so a far end can still be the cheaper start.
    constexpr qint64 kAnchoredSkipCost = 4;
    // Floating pages are kept together unless they are far: leaving their frame would lose the rows they place.
    constexpr qint64 kFloatingReach = 16384;
    const bool floating = m_frame != Frame::Exact && !m_pages.empty();
    using From = Plan::From;
    struct Candidate {
        bool forward;
        const PageRow *anchor;
        qint64 skip;
        From from;
        bool floating;
        qint64 cost() const
        {
            const qint64 c = anchor ? skip * kAnchoredSkipCost : skip;
            return floating && from != From::Page ? c + kFloatingReach * kAnchoredSkipCost : c;
        }
    };
    std::vector<Candidate> candidates = {
        {true, below, start - lo, From::Page, floating},
        {false, above, hi - end, From::Page, floating},
        {true, nullptr, start, From::TableEnd, floating},
        {false, nullptr, count - end, From::TableEnd, floating},
    };
    // The nearest known rows before the run and after it.
    const auto firstAtOrAfter = [&](qint64 p) {
        return std::partition_point(known.begin(), known.end(), [p](const KnownRow &k) { return k.pos < p; });
    };
    if (const auto after = firstAtOrAfter(start); after != known.begin())
        candidates.push_back({true, &std::prev(after)->row, start - std::prev(after)->pos - 1, From::Known, floating});
    if (const auto after = firstAtOrAfter(end); after != known.end() && after->pos < count)
        candidates.push_back({false, &after->row, after->pos - end, From::Known, floating});
    const Candidate *best = nullptr;
    for (const Candidate &c : candidates) {
        if (c.from == From::Page && !c.anchor)
            continue;  // no page on that side: that candidate is the table's end, listed already
        if (!best || c.cost() < best->cost() || (c.cost() == best->cost() && c.skip < best->skip))
            best = &c;
    }

    Plan p;
    p.start = start;
    p.end = end;
    p.forward = best->forward;
    p.skip = best->skip;
    p.from = best->from;
    if (best->anchor)
        p.anchor = *best->anchor;
    return p;
}

void PageCache::store(qint64 start, std::vector<PageRow> rows, Frame frame)
{
    if (rows.empty())
        return;
    adopt(frame);
    while (m_pages.size() >= m_maxPages) {
        m_pages.erase(m_lru.back());
        m_lru.pop_back();
    }
    m_lru.push_front(start);
    m_pages[start] = Page{std::move(rows), m_lru.begin()};
}

std::vector<std::pair<qint64, const std::vector<PageRow> &>> PageCache::pages() const
{
    std::vector<std::pair<qint64, const std::vector<PageRow> &>> result;
    result.reserve(m_pages.size());
    for (const auto &[start, page] : m_pages)
        result.emplace_back(start, page.rows);
    return result;
}

void PageCache::adopt(Frame frame)
{
    if (frame == m_frame)
        return;
    if (!m_pages.empty()) {
        clear();
        ++m_frameChanges;
    }
    m_frame = frame;
}

void PageCache::reframe(Frame frame)
{
    if (!m_pages.empty()) {
        clear();
        ++m_frameChanges;
    }
    m_frame = frame;
}

void PageCache::shift(qint64 delta, Frame frame)
{
    std::map<qint64, Page> moved;
    m_lru.clear();
    for (auto &[start, page] : m_pages)
        moved.emplace(start + delta, std::move(page));
    m_pages = std::move(moved);
    for (auto &[start, page] : m_pages) {
        m_lru.push_back(start);
        page.lru = std::prev(m_lru.end());
    }
    m_frame = frame;
    ++m_frameChanges;
}

std::optional<KnownRow> PageCache::firstRow() const
{
    if (m_pages.empty())
        return std::nullopt;
    return KnownRow{m_pages.begin()->first, m_pages.begin()->second.rows.front()};
}

void PageCache::clear()
{
    m_pages.clear();
    m_lru.clear();
}

} // namespace velmo::engine
