// Where a row stands in one order of a table, without counting from an end. SQLite's b-trees keep no counts, so
// a row's position is the number of index entries before it, and counting a million of them takes a few hundred
// milliseconds. This class keeps a sparse sample of the order instead, the position checkpoints: every K-th row's
// key (its row id and its order's key values, as stored) with its position. A row's position is then the position
// of the greatest checkpoint not after it (a binary search, keys compared by SQLite itself with the index's
// collations) plus a count of the few rows between the two (at most about K index steps).
//
// Contract:
// - The checkpoints are built by one ordered scan of the order's index: at once (build(), or positionOf() asked
//   for a row far from both ends), which a small table can afford, or in slices (buildStep()) that a big table's
//   owner runs when idle, about 200 ms of work on a million rows. Opening a table or asking for positions near its
//   ends never scans. While a sliced build runs, the checkpoints it has taken are exact for the rows it has passed.
// - estimate() places a row without any scan: by the checkpoints taken before another connection's commit made
//   them stale, or by the sliced build's progress.
// - They stay exact across this connection's own writes, which report the row's key before and after: an insert
//   shifts the later checkpoints by +1, a delete by -1, an update that moves the row is both. A checkpoint that is
//   the deleted or moved row is dropped; a long run between two checkpoints gets a new one where it was counted.
// - They are dropped when another connection has committed since they were taken (PRAGMA data_version), unless the
//   owner reports that connection's changes as it does its own and then caughtUp(); also when the order changes,
//   and when the table's view is found inconsistent; the next far position builds them again.
// - Memory: one key per K rows (about four thousand keys, one megabyte, on a million rows).
#pragma once

#include "engine/sqlite/KeyCompare.h"
#include "engine/sqlite/KeysetSql.h"
#include "engine/sqlite/Statement.h"

#include <optional>

namespace velmo::engine::sqlite {

class OrderPositions {
public:
    // A count of 256 index entries costs a few tens of microseconds, a small part of a durable commit.
    static constexpr qint64 kDefaultSpacing = 256;

    OrderPositions(StatementCache &statements, const TableSchema &schema, qint64 spacing = kDefaultSpacing);

    // Starts over for `keyset`'s order (which must outlive its use here).
    void setOrder(const KeysetSql &keyset);
    // Rows between checkpoints; forgets the checkpoints.
    void setSpacing(qint64 spacing);
    qint64 spacing() const { return m_spacing; }

    // PRAGMA data_version: changes whenever another connection commits to the file, never for our own commits.
    qint64 dataVersion();
    // Drops the checkpoints when another connection committed since they were taken.
    void dropIfStale();
    void forget();

    bool ready() const { return m_ready; }
    // Builds the checkpoints by scanning the order; returns the number of rows seen.
    qint64 build();
    // Goes on with a sliced build, reading at most `rows` index entries; true when the checkpoints are ready (then
    // rowsSeen() is the table's row count at version()).
    bool buildStep(qint64 rows);
    qint64 rowsSeen() const { return m_scanPos; }
    qint64 version() const { return m_version; }
    // A guess at the position of `key` among `total` rows, for when positionOf() has no answer without a scan.
    qint64 estimate(const PageRow &key, qint64 total);
    // The checkpoints, by position (empty when not built).
    const std::vector<KnownRow> &known() const { return m_known; }

    // The position of the row whose key is `key` (row id and raw order values). `total` is the row count when it
    // is known to be current; it lets a row near the end be counted from there without any scan. When the
    // checkpoints are missing and the row is far from both ends, builds them, unless `mayScan` is false: then
    // there is no answer (a write asks inside its transaction, where a scan would hold other clerks back).
    std::optional<qint64> positionOf(const PageRow &key, std::optional<qint64> total, bool mayScan = true);

    // This connection inserted the row `key`, or deleted it, in a write transaction that saw `version`.
    void inserted(const PageRow &key, qint64 version);
    void removed(const PageRow &key, qint64 version);
    // Every change other connections committed up to data version `version` has been reported through inserted()
    // and removed() (at version()): the checkpoints are exact at `version` now.
    void caughtUp(qint64 version);

private:
    bool before(const PageRow &a, const PageRow &b);  // a sorts before b in the order
    size_t firstAfter(const PageRow &key);            // index of the first checkpoint after key
    qint64 countBeyond(const PageRow &row, bool after, qint64 limit);
    qint64 countBetween(const PageRow &low, const PageRow &high);
    bool stillValid(qint64 version);
    bool passed(const PageRow &key);  // the sliced build has read `key` or rows after it

    StatementCache &m_statements;
    const TableSchema &m_schema;
    const KeysetSql *m_keyset = nullptr;
    QString m_from;        // the quoted table name
    QString m_compareSql;  // KeysetSql::compareSql() of the order
    // One per key term when every collation of the order can be compared here; else SQLite compares.
    std::vector<KeyCompare> m_compare;
    qint64 m_spacing;
    bool m_ready = false;
    qint64 m_version = 0;  // data_version when the checkpoints were taken
    std::vector<KnownRow> m_known;
    bool m_building = false;            // a sliced build is under way; m_known holds its checkpoints so far
    qint64 m_scanPos = 0;               // rows it has read
    std::optional<PageRow> m_scanLast;  // the last of them
    std::vector<KnownRow> m_stale;      // checkpoints from before another connection's commit, for estimates
};

} // namespace velmo::engine::sqlite
