// Where a row stands in one order of a table, without walking the order. SQLite's b-trees keep no counts, so a
// row's position is the number of index entries before it, and counting them costs about 30 ms a million. This
// class keeps a few rows whose positions are exact, the known points (a row id and its order's key values, as
// stored, with its position), and a row's position is the position of a known point next to it (a binary search,
// keys compared with the index's collations) plus a count of the rows between the two.
//
// Contract:
// - A small table is scanned once, as a whole, when a position far from both ends is first asked (build(), or
//   positionOf() with `mayScan`): a point every K rows, the checkpoints, so every count after is short.
// - A big table is never scanned. A position asked exactly (countedPositionOf()) is counted from whichever of the
//   table's ends and the known points is nearest to the row's estimated place, and the row becomes a known point.
//   Those points are at most kMaxPoints; past that the one nearest its neighbour goes. Near an end or a known point
//   (within K rows) every position is a short count; positionOf() answers nothing else without `mayScan`.
// - estimate() places a row with no count at all: by a sample of the order's keys (takeSample(): a bounded number
//   of row-id probes, a few b-tree seeks each, sorted), narrowed by the known points around the row. The sample
//   outlives other connections' commits (a few rows move, the quantiles hardly), not a change of order.
// - The points stay exact across writes reported with the row's key before and after (inserted(), removed()): an
//   insert shifts the later points by +1, a delete by -1, an update that moves the row is both. A point that is the
//   deleted row is dropped.
// - They are dropped when another connection has committed since they were taken (PRAGMA data_version), unless the
//   owner reports that connection's changes as it does its own and then caughtUp(); also when the order changes,
//   and when the table's view is found inconsistent.
// - The exact count of a big table comes a piece at a time (OrderPositionsCount.cpp): a stride of rows along the
//   order's index from where the last one landed, a few in each call of countSome(). Every piece is counted at the
//   stamp the count started at (the data version and this connection's own changes, read in each call's snapshot):
//   another connection's commit, or a write of ours, starts the count over, so the sum is the count of one state of
//   the table. Done, the rows the strides landed on are known points at that state.
// - Memory: the checkpoints of a small table (one per K of at most the small-table limit's rows), or kMaxPoints
//   points and kSampleProbes sampled keys, and a count's points until it is done, fewer than twice kMaxPoints:
//   bounded by constants, not by the table.
#pragma once

#include "engine/sqlite/KeyCompare.h"
#include "engine/sqlite/KeysetSql.h"
#include "engine/sqlite/Statement.h"

#include <QElapsedTimer>

#include <optional>

namespace velmo::engine::sqlite {

class OrderPositions {
public:
    // A count of 256 index entries costs a few tens of microseconds, a small part of a durable commit.
    static constexpr qint64 kDefaultSpacing = 256;
    // Points learnt on a big table: a few hundred kilobytes at most, and a binary search of ten steps.
    static constexpr size_t kMaxPoints = 1024;
    // Keys sampled for estimates: the quantiles are then within a few per cent of the rows, for a millisecond.
    static constexpr int kSampleProbes = 256;

    OrderPositions(StatementCache &statements, const TableSchema &schema, qint64 spacing = kDefaultSpacing);

    // Starts over for `keyset`'s order (which must outlive its use here).
    void setOrder(const KeysetSql &keyset);
    // Rows between checkpoints; forgets the points.
    void setSpacing(qint64 spacing);
    qint64 spacing() const { return m_spacing; }

    // PRAGMA data_version: changes whenever another connection commits to the file, never for our own commits.
    qint64 dataVersion();
    // Drops the points when another connection committed since they were taken.
    void dropIfStale();
    // Drops the points (not the sample).
    void forget();

    // Whether the checkpoints of the whole order are held (a small table scanned).
    bool ready() const { return m_ready; }
    // Builds the checkpoints by scanning the order; returns the number of rows seen.
    qint64 build();
    qint64 version() const { return m_version; }

    bool sampled() const { return m_sampled; }
    // Samples the order's keys afresh.
    void takeSample();
    // A guess at the position of `key` among `total` rows, without any count.
    qint64 estimate(const PageRow &key, qint64 total);
    // The state of the table a count's pieces were counted at.
    struct Stamp {
        qint64 dataVersion = 0;
        qint64 ownChanges = 0;  // total_changes() of this connection
        bool operator==(const Stamp &) const = default;
    };
    // Counts the next pieces of the order at `stamp`, read in the snapshot open on the connection, while one more
    // should end before `elapsed` (started by the caller) reaches `budgetMs`, and no more than `maxPieces`; at least
    // one. Starts over when the pieces counted so far were counted at another stamp. The total once the end of the
    // order is reached.
    std::optional<qint64> countSome(const Stamp &stamp, const QElapsedTimer &elapsed, int budgetMs, int maxPieces);
    // The pieces counted so far are let go (the order changed).
    void stopCount() { m_tally.reset(); }
    // Rows in one piece of the count: a fixed number (for tests: a small table counted over many slices), or 0 for
    // as many as about kPieceMs takes.
    void setPieceRows(qint64 rows) { m_pieceRows = std::max<qint64>(rows, 0); }
    // The most rows one call of countSome() counted since the order was set (for tests that no call counts all).
    qint64 mostCountedAtOnce() const { return m_mostCountedAtOnce; }
    // A piece's aim: a few of them fit an idle slice, and one more past the slice's budget is hardly noticed.
    static constexpr qint64 kPieceMs = 2;

    // The known points, by position (empty when none).
    const std::vector<KnownRow> &known() const { return m_known; }

    // The position of the row whose key is `key` (row id and raw order values). `total` is the row count when it
    // is known to be current; it lets a row near the end be counted from there. When no end nor known point is
    // near, builds the checkpoints if `mayScan`, else has no answer (a write asks inside its transaction, where a
    // long count would hold other clerks back).
    std::optional<qint64> positionOf(const PageRow &key, std::optional<qint64> total, bool mayScan = true);
    // The exact position of `key` on a table of about `rows` rows (`total` as above), counted from the nearest
    // end or known point; the row is a known point afterwards.
    qint64 countedPositionOf(const PageRow &key, std::optional<qint64> total, qint64 rows);

    // The row `key` was found at `pos` by an exact skip of a snapshot that saw `version`: a known point on a big
    // table (a small one has its checkpoints).
    void placed(qint64 pos, const PageRow &key, qint64 version);

    // This connection inserted the row `key`, or deleted it, in a write transaction that saw `version`.
    void inserted(const PageRow &key, qint64 version);
    void removed(const PageRow &key, qint64 version);
    // Every change other connections committed up to data version `version` has been reported through inserted()
    // and removed() (at version()): the checkpoints are exact at `version` now.
    void caughtUp(qint64 version);

private:
    bool before(const PageRow &a, const PageRow &b);  // a sorts before b in the order
    size_t firstAfter(const PageRow &key);            // index of the first point after key
    std::optional<qint64> nearby(const PageRow &key, std::optional<qint64> total, size_t after);
    qint64 countBeyond(const PageRow &row, bool after, qint64 limit);
    // The rows `where` picks (all of them when it is empty), counting no further than `limit`.
    qint64 countUpTo(const KeysetSql::Predicate &where, qint64 limit);
    qint64 countBetween(const PageRow &low, const PageRow &high, qint64 limit);
    void learn(size_t at, qint64 pos, const PageRow &key);
    bool stillValid(qint64 version);
    bool hasPoints() const { return m_ready || !m_known.empty(); }
    struct Stride {
        std::optional<PageRow> landing;  // the row `rows` rows after the start, when there are that many
        qint64 rows = 0;                 // rows gone past, the landing row included
        bool lost = false;               // the order's index disagreed with itself: nothing is known
    };
    Stride stride(const std::optional<PageRow> &from, qint64 rows);
    PageRow readKey(const Statement &s, int firstColumn) const;
    void learnCounted(qint64 version, const std::vector<KnownRow> &points);

    StatementCache &m_statements;
    const TableSchema &m_schema;
    const KeysetSql *m_keyset = nullptr;
    QString m_from;        // the quoted table name
    QString m_compareSql;  // KeysetSql::compareSql() of the order
    // One per key term when every collation of the order can be compared here; else SQLite compares.
    std::vector<KeyCompare> m_compare;
    qint64 m_spacing;
    bool m_ready = false;
    qint64 m_version = 0;  // data_version when the points were taken
    std::vector<KnownRow> m_known;
    bool m_sampled = false;
    std::vector<PageRow> m_sample;  // sampled keys, in the order
    struct Tally {
        explicit Tally(const Stamp &state) : stamp(state) {}
        Stamp stamp;
        std::optional<PageRow> at;     // where the last piece landed; none before the first
        qint64 rows = 0;               // up to it, itself included
        std::vector<KnownRow> points;  // the rows the pieces landed on, with their places
        qint64 pieceRows = 1 << 16;    // rows in the next piece
    };
    std::optional<Tally> m_tally;
    qint64 m_pieceRows = 0;
    qint64 m_mostCountedAtOnce = 0;
};

} // namespace velmo::engine::sqlite
