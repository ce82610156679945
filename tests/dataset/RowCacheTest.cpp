// The rows a dataset keeps for grids stay bounded however far a grid scrolls, and a row that failed to compute
// is not kept half made.
#include "dataset/RowCache.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

RowCache::Row rowOf(qint64 pos)
{
    return {QVariant(pos)};
}

} // namespace

TEST(RowCache, StaysBoundedAndKeepsNothingAComputationLeftHalfDone)
{
    RowCache cache;
    int computed = 0;
    const auto compute = [&](qint64 pos) {
        return [&, pos](RowCache::Row &row) {
            ++computed;
            row = rowOf(pos);
        };
    };
    for (qint64 pos = 0; pos < qint64(RowCache::kLimit); ++pos)
        cache.get(pos, compute(pos));
    EXPECT_EQ(cache.get(7, compute(7)), rowOf(7));
    EXPECT_EQ(computed, int(RowCache::kLimit)) << "a kept row is not computed again";

    // Full: an offered row is not kept, and the next row asked for empties the cache first.
    cache.offer(-1, rowOf(-1));
    EXPECT_EQ(cache.find(-1), nullptr);
    EXPECT_EQ(cache.get(RowCache::kLimit, compute(RowCache::kLimit)), rowOf(RowCache::kLimit));
    EXPECT_EQ(cache.find(7), nullptr);
    size_t kept = 0;
    cache.forEach([&](qint64, const RowCache::Row &) { ++kept; });
    EXPECT_EQ(kept, 1u);

    EXPECT_THROW(cache.get(3, [](RowCache::Row &row) {
        row = rowOf(3);
        throw std::runtime_error("the table went away");
    }),
                 std::runtime_error);
    EXPECT_EQ(cache.find(3), nullptr);
    cache.offer(3, rowOf(3));
    ASSERT_NE(cache.find(3), nullptr);
    EXPECT_EQ(*cache.find(3), rowOf(3));
}
