// The keyset cursor without any driver: a source over an ordered list of row ids stands in for the table, so the
// frames, their corrections and the count's can be driven exactly. Row id i sits at true position i - 1.
#include "engine/cursor/KeysetCursor.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace velmo::engine;

namespace {

class ListSource : public KeysetCursor::Source {
public:
    explicit ListSource(qint64 rows) : rows(rows) {}
    qint64 rows;
    int fetches = 0;

    std::vector<PageRow> fetchRun(const PageCache::Plan &plan) override
    {
        ++fetches;
        const qint64 n = plan.end - plan.start;
        std::vector<PageRow> out;
        if (plan.forward) {
            qint64 from = (plan.anchor ? plan.anchor->id : 0) + plan.skip;  // true position of the first row
            for (qint64 p = from; p < std::min(rows, from + n); ++p)
                out.push_back(PageRow{p + 1, {}});
        } else {
            const qint64 before = (plan.anchor ? plan.anchor->id - 1 : rows) - plan.skip;  // rows left before the run's end
            for (qint64 p = std::max<qint64>(0, before - n); p < before; ++p)
                out.push_back(PageRow{p + 1, {}});
        }
        return out;
    }
    [[noreturn]] void viewBroken() override { throw std::runtime_error("view broken"); }
};

} // namespace

TEST(KeysetCursor, AnEstimatedCountIsCorrectedFromEitherEndAndFramesKeepTheirRowsTogether)
{
    ListSource table(10000);
    KeysetCursor cursor(table, 256, 8);
    cursor.setCount(12000, false);  // the estimate is 2,000 rows too many

    // From the start: exact.
    EXPECT_EQ(cursor.rowAt(5, {}).id, 6);
    // From the end: the last row, placed at the estimated end; the rows before it follow it.
    EXPECT_EQ(cursor.rowAt(11999, {}).id, 10000);
    EXPECT_EQ(cursor.frame(), Frame::FromEnd);
    EXPECT_EQ(cursor.rowAt(11999 - 300, {}).id, 10000 - 300);
    // A row placed by estimate far in: its neighbours come from it, in order.
    cursor.placeByEstimate(6000, PageRow{4001, {}});
    EXPECT_EQ(cursor.frame(), Frame::Floating);
    for (qint64 k = -300; k <= 300; k += 7)
        ASSERT_EQ(cursor.rowAt(6000 + k, {}).id, 4001 + k) << k;

    // The true count and places arrive: the floating frame shifts, the count becomes exact, epoch() grows.
    const qint64 epoch = cursor.epoch();
    cursor.resolve(10000, [](const PageRow &row) { return std::optional<qint64>(row.id - 1); });
    EXPECT_EQ(cursor.frame(), Frame::Exact);
    EXPECT_TRUE(cursor.countExact());
    EXPECT_EQ(cursor.count(), 10000);
    EXPECT_GT(cursor.epoch(), epoch);
    EXPECT_EQ(cursor.cachedPositionOf(4001), 4000);
    EXPECT_EQ(cursor.rowAt(9999, {}).id, 10000);
}

TEST(KeysetCursor, RunningIntoAnEndPlacesTheFrame)
{
    struct Case {
        const char *what;
        qint64 estimate;  // the count the cursor starts from
        qint64 placed;    // where the row with id 101 is placed by estimate
        qint64 asked;     // the position then asked for
    };
    const Case cases[] = {
        {"back from a floating row into the first row", 12000, 5000, 5000 - 150},
        {"on from a floating row into the last row, count exact", 10000, 50, 9990},
        {"back from the estimated end into the first row", 10300, -1, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ListSource table(10000);
        KeysetCursor cursor(table, 256, 8);
        cursor.setCount(c.estimate, c.estimate == 10000);
        if (c.placed >= 0) {
            cursor.placeByEstimate(c.placed, PageRow{101, {}});
        } else {
            EXPECT_EQ(cursor.rowAt(c.estimate - 1, {}).id, 10000);
            for (qint64 p = c.estimate - 1; p > c.estimate - 10000; p -= 200)
                cursor.rowAt(p, {});  // walk back towards the start through the from-end frame
        }
        const qint64 epoch = cursor.epoch();
        const PageRow &row = cursor.rowAt(c.asked, {});
        // Wherever the frame was, now every row read stands at its true place.
        const auto truePos = cursor.cachedPositionOf(row.id);
        ASSERT_TRUE(truePos);
        EXPECT_EQ(*truePos, row.id - 1);
        EXPECT_GT(cursor.epoch(), epoch);
        EXPECT_EQ(cursor.frame(), Frame::Exact);
        EXPECT_EQ(cursor.rowAt(0, {}).id, 1);
        EXPECT_EQ(cursor.rowAt(cursor.count() - 1, {}).id, 10000);
    }
}

// A row placed by estimate nearer the end than it is (an exact count): walking down reaches the table's true last
// row, every row between is reached, and the frame lands on exact places.
TEST(KeysetCursor, AFrameEstimatedTooNearAnEndHidesNoRowBeyondIt)
{
    struct Case {
        const char *what;
        RowId id;       // the row placed (true position id - 1)
        qint64 placed;  // where the estimate puts it
        qint64 step;    // walking towards the end that way
    };
    const Case cases[] = {
        {"a hundred too near the last row", 9801, 9900, +1},
        {"thousands too near the last row", 4001, 9900, +1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ListSource table(10000);
        KeysetCursor cursor(table, 256, 8);
        cursor.setCount(10000, true);
        cursor.placeByEstimate(c.placed, PageRow{c.id, {}});
        const qint64 epoch = cursor.epoch();
        // As a window walks: a position that came to mean another row is asked again from the row stood on.
        RowId current = c.id;
        qint64 pos = c.placed;
        std::vector<RowId> seen;
        for (int guard = 0; guard < 20000 && pos + c.step >= 0 && pos + c.step < cursor.count(); ++guard) {
            const qint64 before = cursor.epoch();
            const RowId id = cursor.rowAt(pos + c.step, {}).id;
            if (cursor.epoch() != before) {
                // Read anew from the end, the row stood on may be dropped: the row returned is stood on instead.
                const auto held = cursor.cachedPositionOf(current);
                if (held) {
                    pos = *held;
                } else {
                    pos += c.step;
                    current = id;
                    seen.clear();
                }
                continue;
            }
            seen.push_back(id);
            current = id;
            pos += c.step;
        }
        EXPECT_GT(cursor.epoch(), epoch);
        EXPECT_EQ(cursor.frame(), Frame::Exact);
        EXPECT_EQ(pos, c.step > 0 ? 9999 : 0);
        EXPECT_EQ(current, c.step > 0 ? 10000 : 1);
        EXPECT_EQ(cursor.cachedPositionOf(current), current - 1);
        ASSERT_FALSE(seen.empty());
        for (size_t k = 1; k < seen.size(); ++k)
            ASSERT_EQ(seen[k], seen[k - 1] + c.step) << k;
        if (c.id < 9000)
            continue;  // read anew from the end: not walked from the row placed
        EXPECT_EQ(seen.front(), c.id + c.step);
        EXPECT_EQ(seen.size(), size_t(c.step > 0 ? 10000 - c.id : c.id - 1));
    }
}

TEST(KeysetCursor, AShortRunWithNothingEstimatedIsAnotherClerksDelete)
{
    ListSource table(10000);
    KeysetCursor cursor(table, 256, 8);
    cursor.setCount(10000, true);
    EXPECT_EQ(cursor.rowAt(5000, {}).id, 5001);
    table.rows = 5100;  // someone deleted the rest
    EXPECT_THROW(cursor.rowAt(5200, {}), std::runtime_error);
}

// An estimated count far above the rows there are (row ids with gaps): a position past the real end is no other
// clerk's delete. The count comes down, the row given is the last there is, and every row can still be reached.
TEST(KeysetCursor, APositionPastTheRealEndOfAnEstimatedCountCorrectsTheCount)
{
    struct Case {
        const char *what;
        qint64 rows;
        qint64 estimate;
        std::vector<qint64> asked;  // positions asked in turn, the last past the real end
    };
    const Case cases[] = {
        {"a skip from the first row lands past the end", 1000, 3300, {1650}},
        {"reading on from the last page held", 512, 3000, {100, 300, 511 + 1}},
        {"past the end, twice", 700, 5000, {2500, 1200}},
        {"a skip back from the estimated end lands before the first row", 300, 3000, {2000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ListSource table(c.rows);
        KeysetCursor cursor(table, 256, 8);
        cursor.setCount(c.estimate, false);
        for (qint64 pos : c.asked) {
            if (pos >= cursor.count())
                continue;
            const qint64 epoch = cursor.epoch();
            const RowId id = cursor.rowAt(pos, {}).id;
            if (pos < c.rows)
                continue;  // a row there is
            ASSERT_LE(cursor.count(), pos) << "the count stays past the end";
            EXPECT_GT(cursor.epoch(), epoch);
            EXPECT_EQ(id, c.rows);
        }
        cursor.resolve(c.rows, [](const PageRow &row) { return std::optional<qint64>(row.id - 1); });
        ASSERT_EQ(cursor.count(), c.rows);
        for (qint64 p = 0; p < c.rows; p += 37)
            ASSERT_EQ(cursor.rowAt(p, {}).id, p + 1) << p;
    }
}

// A jump (the first screen, a row found far in, the last row) reads a screen and a margin around the row asked
// for; scrolling on from there in either direction reads whole pages from the rows held, each row once.
TEST(KeysetCursor, AJumpReadsAScreenAndScrollingOnReadsWholePages)
{
    struct Recorder : ListSource {
        using ListSource::ListSource;
        std::vector<qint64> runs;
        std::vector<PageRow> fetchRun(const PageCache::Plan &plan) override
        {
            runs.push_back(plan.end - plan.start);
            return ListSource::fetchRun(plan);
        }
    };
    for (const qint64 jump : {qint64(0), qint64(5000), qint64(9999)}) {
        SCOPED_TRACE(jump);
        Recorder table(10000);
        KeysetCursor cursor(table, 256, 64);
        cursor.setCount(10000, true);
        EXPECT_EQ(cursor.rowAt(jump, {}).id, jump + 1);
        ASSERT_EQ(table.runs.size(), 1u);
        EXPECT_LE(table.runs.front(), KeysetCursor::kJumpRun);
        for (qint64 k = 1; k < 20 && jump + k < 10000; ++k)  // the screen below the row
            ASSERT_EQ(cursor.rowAt(jump + k, {}).id, jump + k + 1);
        // Scrolling on, down and then up: each run continues the rows held, so every row is read once.
        const qint64 last = std::min<qint64>(10000, jump + 600) - 1;
        const qint64 first = std::max<qint64>(0, jump - 600);
        for (qint64 pos = jump; pos <= last; ++pos)
            ASSERT_EQ(cursor.rowAt(pos, {}).id, pos + 1) << pos;
        for (qint64 pos = jump; pos >= first; --pos)
            ASSERT_EQ(cursor.rowAt(pos, {}).id, pos + 1) << pos;
        qint64 read = 0;
        for (const qint64 run : table.runs)
            read += run;
        EXPECT_LE(read, last - first + 1 + 2 * 256) << "no row read twice";
        EXPECT_LE(table.runs.size(), 7u);
    }
}
