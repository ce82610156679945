// The page cache's plans, without SQL: whatever pages and known rows surround a missing position, the planned run
// holds it, stays inside the free gap, and seeks from a row whose position fits the skip it names.
#include "engine/cursor/PageCache.h"

#include <gtest/gtest.h>

using namespace velmo::engine;
using velmo::engine::KnownRow;
using velmo::engine::PageCache;
using velmo::engine::PageRow;

namespace {

constexpr qint64 kPage = 256;
constexpr qint64 kCount = 100000;

// Row ids stand for positions: the row at position p has id p + 1, so a plan's anchor says where it stands.
std::vector<PageRow> run(qint64 start, qint64 length)
{
    std::vector<PageRow> rows;
    for (qint64 p = start; p < start + length; ++p)
        rows.push_back(PageRow{p + 1, {}});
    return rows;
}

} // namespace

TEST(PageCachePlan, TheRunHoldsThePositionInsideTheGapAndTheSkipFitsTheAnchor)
{
    struct Case {
        qint64 lo, hi;  // the free gap: a page ends at lo, another starts at hi (0 and kCount: the table's ends)
        std::vector<qint64> known;
    };
    const Case cases[] = {
        {0, kCount, {}},
        {0, kCount, {0, 1024, 50000, 99999}},
        {1000, 1300, {}},           // a gap a little wider than a page: the slivers' rule must not lose pos
        {1000, 1250, {}},           // narrower than a page
        {1000, 1320, {1100}},
        {5000, 60000, {4096, 5120, 30720, 59392, 61440}},
        {kCount - 300, kCount, {}},
    };
    for (const Case &c : cases) {
        PageCache cache(kPage, 8);
        if (c.lo > 0)
            cache.store(c.lo - kPage, run(c.lo - kPage, kPage));
        if (c.hi < kCount)
            cache.store(c.hi, run(c.hi, kPage));
        std::vector<KnownRow> known;
        for (qint64 p : c.known)
            known.push_back(KnownRow{p, PageRow{p + 1, {}}});
        for (qint64 pos = c.lo; pos < c.hi; pos += std::max<qint64>(1, (c.hi - c.lo) / 97)) {
            SCOPED_TRACE(::testing::Message() << "gap [" << c.lo << ", " << c.hi << "), pos " << pos);
            const PageCache::Plan p = cache.plan(pos, kCount, known);
            EXPECT_LE(c.lo, p.start);
            EXPECT_LE(p.start, pos);
            EXPECT_LT(pos, p.end);
            EXPECT_LE(p.end, c.hi);
            EXPECT_LE(p.end - p.start, kPage);
            // Where the seek starts: the row after the anchor (or the first row), or the row before it (or the last).
            const qint64 from = p.anchor ? (p.forward ? p.anchor->id : p.anchor->id - 2) : (p.forward ? 0 : kCount - 1);
            if (p.forward)
                EXPECT_EQ(from + p.skip, p.start);
            else
                EXPECT_EQ(from - p.skip, p.end - 1);
        }
    }
}

TEST(PageCacheFrames, FloatingPagesStayTogetherAndAnotherFrameReplacesThem)
{
    PageCache cache(kPage, 8);
    // A floating frame: a row placed by estimate at 50,000, its neighbours read from it.
    cache.store(50000, run(50000, 1), Frame::Floating);
    cache.store(50001, run(50001, kPage), Frame::Floating);
    // Near it, the rows come from its pages even where a table end or a known row is nearer in estimated places.
    const std::vector<KnownRow> known{KnownRow{49000, PageRow{49001, {}}}};
    for (qint64 pos : {qint64(49990), qint64(49500), qint64(50400)}) {
        SCOPED_TRACE(pos);
        EXPECT_EQ(cache.plan(pos, kCount, known).from, PageCache::Plan::From::Page);
    }
    // Far from it, the table's own ends serve (and so leave the frame).
    EXPECT_EQ(cache.plan(10, kCount, known).from, PageCache::Plan::From::TableEnd);
    EXPECT_EQ(cache.plan(kCount - 5, kCount, known).from, PageCache::Plan::From::TableEnd);

    // A page of the exact frame drops the floating pages: the frame changed.
    const qint64 changes = cache.frameChanges();
    cache.store(0, run(0, kPage), Frame::Exact);
    EXPECT_EQ(cache.frame(), Frame::Exact);
    EXPECT_EQ(cache.pageCount(), 1u);
    EXPECT_EQ(cache.find(50000), nullptr);
    EXPECT_GT(cache.frameChanges(), changes);

    // A frame shifted as a whole keeps its rows in order at their new places.
    cache.store(1000, run(1000, kPage), Frame::Exact);
    cache.shift(-10, Frame::Exact);
    ASSERT_NE(cache.find(990), nullptr);
    EXPECT_EQ(cache.find(990)->id, 1001);
    EXPECT_EQ(cache.find(0)->id, 11);
    EXPECT_EQ(cache.find(245)->id, 256);
    EXPECT_EQ(cache.find(246), nullptr);
    EXPECT_EQ(cache.firstRow()->pos, -10);
}
