// A table of a SQLite table file, on the sqlite3 C API. It keeps the Table contract (engine/Table.h) this way:
//
// - Positions: a keyset cursor (engine/cursor/KeysetCursor, with its PageCache) holds a few runs of consecutive rows of the current order; a
//   missing position is fetched with one keyset query from the nearest known row or from either end of the table,
//   using the order's index, so rowAt() anywhere costs one indexed seek and at most a short skip.
// - Counting: SQLite keeps no row count, and counting walks a whole b-tree. A small table (its row ids span at most
//   setSmallTableLimit() rows, 200,000 by default: a few milliseconds) is counted with one SELECT count(*) and
//   scanned for its checkpoints (OrderPositions) when first needed, as a whole. A big one opens on the span of its
//   row ids as its count; idle work (doIdleWork()) samples its order, then counts it in slices of about the budget
//   given, a few strides along the order's index each (OrderPositions::countSome()), summed only when all were
//   counted at one state of the file; no slice walks the whole order. Until then a row far from both ends is placed
//   by estimate in a floating frame of positions and rows from the end hang off the estimated count; with the count
//   exact, the frame is shifted to the true positions (one short count from the nearest known place) and
//   positionEpoch() grows.
// - A row's position (insert, update, find, positionOf) comes from a short count from an end or a known point
//   (OrderPositions) when one is near. A write takes it inside its own transaction, so no other clerk can move the
//   row in between; on a big table one far from every known place is placed by estimate there, and counted only
//   when positionOf() asks for it, from the nearest known place. Our own writes keep the known places exact.
// - Another connection's commit, in a file with a journal: the journal's new entries say what changed
//   (JournalFollower), and the count and the known places move by each insert, delete and move as for our own
//   writes, exact and with no scan. Where the journal cannot tell, the count and the places are taken afresh.
// - Writes: the connection runs in WAL (from its first write on) with synchronous=FULL and a busy timeout; each write takes the write lock
//   first (BEGIN IMMEDIATE) and commits before returning. UPDATE and DELETE name the row by its row id and require
//   every column to still hold the value read, in the storage class it was read from (Unchanged.h: IS, so NULLs
//   compare; the integer 5 another tool put into a price column matches the 5.0 read from it, text matches text);
//   when nothing matched, the row was either deleted or changed by someone else, and the transaction is rolled
//   back. An UPDATE sets only the columns given a new value; one that changes nothing is the check alone, a SELECT.
// - Type-ahead (findPrefix): each spelling of the prefix in upper and lower case is a range of an index on the
//   column (>= the prefix, < the prefix with its last code point one up, BINARY); the spellings stored are found
//   letter by letter with one seek each, and the first of their rows in the current order is placed like find()'s.
// - Values: Strings travel as TEXT, integer kinds as integers, Float and Currency as doubles, an empty QVariant as
//   NULL; cutting text to a column's size is the dataset layer's job.
#pragma once

#include "engine/StaleRow.h"
#include "engine/Table.h"
#include "engine/sqlite/JournalFollower.h"
#include "engine/sqlite/KeysetSql.h"
#include "engine/sqlite/OrderPositions.h"
#include "engine/cursor/KeysetCursor.h"
#include "engine/sqlite/Statement.h"
#include "engine/sqlite/TableSchema.h"

#include <QElapsedTimer>
#include <limits>
#include <memory>
#include <optional>

namespace velmo::engine::sqlite {

class SqliteTable final : public Table, private KeysetCursor::Source {
public:
    // Whether the file keeps a journal, as last seen, and the schema version it was seen at.
    struct JournalState {
        bool kept = false;
        qint64 schemaVersion = -1;
    };

    // Takes over an open connection to `path` whose table `schema` describes; starts in the default order.
    SqliteTable(Connection db, QString path, TableSchema schema);
    ~SqliteTable() override;

    QString name() const override { return m_schema.table; }
    QString location() const override { return m_path; }
    Capabilities capabilities() const override { return {true, true, true, true}; }
    const std::vector<ColumnInfo> &columns() const override { return m_schema.columns; }

    QStringList indexNames() const override;
    void setOrder(const QString &indexName) override;

    qint64 count() override;
    Row rowAt(qint64 pos) override;
    Row storedRowAt(qint64 pos) override;  // text that is not UTF-8 as StoredText, which reads as its shown text
    RowId rowIdAt(qint64 pos) override;
    qint64 find(int column, const Value &value) override;
    std::optional<Row> lookup(int column, const Value &value) override;
    qint64 findPrefix(int column, const QString &prefix) override;
    qint64 positionOf(RowId id) override;
    std::vector<int> orderColumns() const override
    {
        std::vector<int> key;
        for (const OrderTerm &t : m_keyset->order())
            if (t.column >= 0)
                key.push_back(t.column);
        return key;
    }

    qint64 insert(const Row &values) override;
    qint64 update(RowId id, const Row &expected, const Row &values) override;
    void remove(RowId id, const Row &expected) override;
    void refresh() override;
    bool changedElsewhere() override;
    bool countIsExact() override;
    bool hasIdleWork() override;
    void doIdleWork(int budgetMs) override;
    qint64 positionEpoch() const override { return m_cursor.epoch(); }

    // The journal in the file (engine/sqlite/SqliteJournal.h; SqliteTableJournal.cpp).
    bool hasJournal() override;
    bool journalBroken() override;
    bool journalOutdated() override;
    void checkJournalWritable() override { checkWritable(); }
    void enableJournal(int place, int places) override;
    std::unique_ptr<JournalReader> readJournal(const JournalRange &range) override;
    qint64 pruneJournal(const QDateTime &before) override;

    // Batches (SqliteBatch.cpp): one BEGIN IMMEDIATE ... COMMIT around all the writes.
    void beginBatch() override;
    void commitBatch() override;
    void rollbackBatch() noexcept override;
    void removeAll() override;
    // Changes the table's definition with `statements` (DDL of the driver's own) as one write transaction, all or
    // nothing; the view is dropped, and the table must be opened again to see the new schema.
    void alterInOneTransaction(const QStringList &statements);
    const TableSchema &schema() const { return m_schema; }

    // How many pages of the order are in memory (for tests of the cache's bounds).
    size_t cachedPages() const { return m_cursor.pageCount(); }
    // Rows between position checkpoints, and the reach of a short count from an end or a known place
    // (OrderPositions::kDefaultSpacing unless set); small ones let tests reach every path on small tables. Forgets
    // the places held.
    void setCheckpointSpacing(qint64 rows);
    // Whether the current order's checkpoints of a small table are held (for tests that they are built, kept and
    // dropped).
    bool hasCheckpoints() const { return m_positions.ready(); }
    // How many rows of a big table's order have their exact places held (for tests of their bound).
    size_t knownPlaces() const { return m_positions.known().size(); }
    // Tables whose row ids span more than `rows` are big: their count and checkpoints come from idle work, and
    // positions until then are estimates. Small ones (the default limit takes a few milliseconds to count) are
    // counted and scanned at once. Forgets the count.
    void setSmallTableLimit(qint64 rows);
    // Idle work counts pieces of `rows` rows of the order (0: as many as OrderPositions::kPieceMs takes), no more
    // than `perSlice` in one slice, whatever its budget (for tests: a small table counted over many slices, with
    // other processes' commits between them).
    void setCountPieces(qint64 rows, int perSlice);
    // The most rows one idle slice has counted in the current order (for tests that no slice counts it whole).
    qint64 mostCountedInOneSlice() const { return m_positions.mostCountedAtOnce(); }

private:
    const PageRow &entryAt(qint64 pos);
    std::vector<PageRow> fetchRun(const PageCache::Plan &plan) override;
    [[noreturn]] void viewBroken() override;
    std::vector<PageRow> fetch(PageCache::Plan plan);
    std::optional<PageRow> keyBeyond(const std::optional<PageRow> &anchor, bool forward, qint64 skip);
    PageRow readRow(const Statement &s) const;
    PageRow readKey(const Statement &s) const;
    std::optional<PageRow> rowById(RowId id);
    std::optional<PageRow> keyById(RowId id);
    std::optional<PageRow> firstMatch(int column, const Value &value);
    std::optional<PageRow> firstStartingWith(int column, const std::u32string &start, bool keyOnly);
    bool rangeIndexOn(int column) const;
    // A big table's row far from every known place is placed by estimate unless `exact`: then it is counted.
    std::optional<qint64> positionOfKey(const PageRow &key, bool mayScan = true, bool exact = false);
    void countWritten(qint64 version, qint64 delta);
    bool followOthers();
    qint64 finalPosition(const std::optional<PageRow> &key, std::optional<qint64> inTransaction);
    struct Written {
        PageRow row;  // as shown
        PageRow key;  // as stored
    };
    std::optional<Written> writtenById(RowId id);
    qint64 keepWrittenRow(qint64 pos, std::optional<Written> written);
    class ViewGuard;
    void checkWritable() const;
    QString whereUnchanged(int firstParam) const;
    void bindUnchanged(Statement &s, int firstParam, RowId id, const Row &expected);
    Row expectedAsStored(RowId id, const Row &expected);
    bool unchangedValue(int column, const Value &value, const Value &read) const;
    void invalidate();
    qint64 insertInBatch(const QString &sql, const std::vector<Value> &binds);
    void requireBatchTransaction() const;
    qint64 placeByEstimate(const PageRow &key);
    void resolveEstimates(const QElapsedTimer &elapsed, int budgetMs);
    qint64 rowsInSpan(qint64 first, qint64 span);  // how many rows the row ids [first, first + span) hold, by probes
    [[noreturn]] void refuseStale(RowId id, StaleWrite write);

    Connection m_db;
    QString m_path;
    TableSchema m_schema;
    QString m_from;  // the quoted table name
    StatementCache m_statements;
    std::unique_ptr<KeysetSql> m_keyset;
    KeysetCursor m_cursor;
    OrderPositions m_positions;
    JournalFollower m_follower;
    qint64 m_countVersion = 0;  // data_version when the count was read
    qint64 m_viewVersion = 0;   // data_version when the view was last re-read
    int m_farJumps = 0;         // rowAt() calls that had to skip far without checkpoints
    bool m_batch = false;       // between beginBatch() and its commit or rollback
    bool m_big = false;         // decided when the count is first read
    JournalState m_journal;     // the file keeps a journal: Velmo's writes name their writer
    qint64 m_smallLimit = 200000;
    int m_countPieces = std::numeric_limits<int>::max();  // pieces of the idle count in one slice, at most
    QElapsedTimer m_othersWrote;  // since a refresh last found another connection's commit
};

} // namespace velmo::engine::sqlite
