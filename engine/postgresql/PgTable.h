// A table of a PostgreSQL database, on libpq. It keeps the Table contract (engine/Table.h) this way:
//
// - Positions: the shared keyset cursor (engine/cursor/KeysetCursor.h) holds runs of consecutive rows of the
//   current order; a missing run is one keyset query seeking from the nearest row held (or an end of the table), on
//   the order's index. The server's own MVCC makes each query consistent in itself; rows that moved between two
//   queries show as a short fetch, and the view is re-read.
// - Counting: a count(*) or a row's position counted over the index reads about half a million index entries on a
//   million-row stock (tens of milliseconds), too much for every open and every post. A small table (its velmo_id
//   values span at most setSmallTableLimit() rows) is counted exactly, and a row's position is the count of the rows
//   before its key. A big one opens on that span (two index seeks) as its estimated count; a row near an end is
//   placed exactly by a count bounded at kNearEnd rows, one further in by a sampled share of the rows before it
//   (TABLESAMPLE, a few pages) in a floating frame of the cursor. Our own post or change is the bare statement:
//   the row is placed by a sample of the order's keys held here (a thousand rows, taken once), with no query.
//   Idle work (doIdleWork()) then counts the table and the floating frame's row exactly, in one statement, the
//   frame shifts to its true place and positionEpoch() grows.
//   Another clerk's commit costs no count: its notification says how many rows it inserted or deleted (PgNotice.h)
//   and the count follows it, exact if it was; the rows shown are read again around the current row's key, placed
//   by estimate where it stood (it moved by at most the rows the commits added or removed; near an end it is
//   counted to, within kNearEnd rows), and idle work leaves that estimate be (every window resolving it would be
//   a count per window per save) until our own next write. Only a notice that says nothing of its rows (a
//   truncate, a stock made before the triggers told) forgets the count.
// - Writes: each is one statement on the table's connection, its own transaction (committed when its answer
//   comes: one round trip per save; a batch is BEGIN ... COMMIT). UPDATE and DELETE name the row by its identity
//   (velmo_id) and require every column to still hold the value read, compared in the column's own terms
//   (PgUnchanged.h: numeric and money as float8 on both sides, so psql's 4200.10 matches the 4200.1 we read; text
//   as stored; NULL as NULL); under READ COMMITTED the server re-checks that condition against a row another clerk
//   is changing at the same moment, so of two clerks' writes of one row only the first lands. An UPDATE sets only
//   the columns given a new value, so the others keep their stored form; one that changes nothing is the check
//   alone, a SELECT. A write whose COMMIT got no answer (the connection broke) is never taken as saved nor sent
//   again blindly: it is looked for by its row's identity (an insert's is taken from the sequence before it is
//   sent), at once if the server answers, else before the next write (PgInDoubt.h).
// - Live view: the table LISTENs on its channel (PgSchema.h's notifyChannel()); the triggers `create` makes
//   notify it on every committed insert, update or delete. changedElsewhere() reads what arrived without waiting,
//   ignoring our own connection's notifications; after a reconnect it says yes, since some may have been missed.
//   wakeOnChange() wakes the caller when a notification arrives, from libpq's socket, so nothing polls for them.
// - Lookups: a window computes its lookup fields for every row it shows, so after each re-read it asks the same few
//   keys again. A table that notifies keeps what lookup() found, until a notice of another clerk's commit comes,
//   the table writes, is refreshed or reconnects.
// - Connection: the tables one process opens on one alias share a connection (PgDriver.h), one server session per
//   window; a table opened a second time gets one of its own, as another clerk's would be. A batch holds the
//   shared connection's transaction, so another table of it refuses to write until the batch ends.
// - Values travel as text both ways (bound parameters, never spliced): integers in C notation, doubles as the
//   shortest decimal that reads back as the same double (99.99, never 99.989999999999995, which a numeric column
//   would keep digit for digit).
//
// The class is in parts, as its SQLite twin is: the order's SQL is PgKeysetSql's, counts and estimates are in
// PgTablePlaces.cpp, writes and batches in PgTableWrites.cpp, the journal in PgTableJournal.cpp, a write in doubt
// in PgTableDoubt.cpp.
#pragma once

#include "engine/StaleRow.h"
#include "engine/Table.h"
#include "engine/cursor/KeysetCursor.h"
#include "engine/postgresql/PgConnection.h"
#include "engine/postgresql/PgInDoubt.h"
#include "engine/postgresql/PgKeysetSql.h"
#include "engine/postgresql/PgNotice.h"
#include "engine/postgresql/PgSchema.h"

#include <QElapsedTimer>
#include <QHash>
#include <memory>

namespace velmo::engine::postgresql {

class PgTable final : public Table, private KeysetCursor::Source {
public:
    // `location` ("service/table") is what messages name.
    PgTable(std::shared_ptr<PgConnection> db, QString location, PgTableSchema schema);
    ~PgTable() override;

    QString name() const override { return m_schema.table; }
    QString location() const override { return m_location; }
    Capabilities capabilities() const override { return {true, true, m_schema.notifies, true}; }
    const std::vector<ColumnInfo> &columns() const override { return m_schema.columns; }

    QStringList indexNames() const override;
    void setOrder(const QString &indexName) override;

    // The stock's journal (engine/postgresql/PgJournal.h; PgTableJournal.cpp).
    bool hasJournal() override { return m_journal; }
    bool journalBroken() override;
    void checkJournalWritable() override;
    void enableJournal(int place, int places) override;
    std::unique_ptr<JournalReader> readJournal(const JournalRange &range) override;
    qint64 pruneJournal(const QDateTime &before) override;

    qint64 count() override;
    Row rowAt(qint64 pos) override;
    RowId rowIdAt(qint64 pos) override;
    qint64 find(int column, const Value &value) override;
    std::optional<Row> lookup(int column, const Value &value) override;
    qint64 positionOf(RowId id) override;
    std::vector<int> orderColumns() const override
    {
        std::vector<int> key;
        for (const PgTerm &t : m_keyset->order())
            if (t.column >= 0)
                key.push_back(t.column);
        return key;
    }

    qint64 insert(const Row &values) override;
    qint64 update(RowId id, const Row &expected, const Row &values) override;
    void remove(RowId id, const Row &expected) override;
    void refresh() override;
    bool writeInDoubt() const override { return m_doubt.has_value(); }
    std::optional<Settled> settleDoubt() override;
    QString takeNotice() override { return std::exchange(m_notice, QString()); }
    bool changedElsewhere() override;
    bool countIsExact() override;
    bool hasIdleWork() override;
    void doIdleWork(int budgetMs) override;
    qint64 positionEpoch() const override { return m_cursor.epoch(); }
    void wakeOnChange(std::function<void()> wake) override;

    void beginBatch() override;
    void commitBatch() override;
    void rollbackBatch() noexcept override;
    void removeAll() override;

    // Tables whose velmo_id values span more than `rows` are big: counted and placed by estimate until idle work
    // has counted them. Forgets the count.
    void setSmallTableLimit(qint64 rows);

private:
    // Rows counted from an end before a row counts as far in: a few tens of microseconds of index reading.
    static constexpr qint64 kNearEnd = 64;
    // Rows a sampled estimate reads (a few pages): its error is a few percent of the table, for the moment until idle
    // work has placed the row exactly.
    static constexpr double kSampleRows = 400;
    // Rows of the sample held for placing our own writes without asking the server (taken once per order).
    static constexpr double kGuessRows = 1000;

    using Predicate = PgKeysetSql::Predicate;
    Predicate beyond(const PageRow &row, bool after, int firstParam) const;
    QString orderBy(bool reversed) const;
    QString selectList() const;

    void sync();
    void invalidate();
    bool takeNotices();
    void setCountFrom(const PgResult &r, int snapshotColumn, qint64 rows, bool exact);
    const PageRow &entryAt(qint64 pos);
    std::vector<PageRow> fetchRun(const PageCache::Plan &plan) override;
    [[noreturn]] void viewBroken() override;
    PageRow readRow(const PgResult &r, int row) const;
    std::optional<PageRow> firstMatch(int column, const Value &value);
    std::optional<PageRow> rowById(RowId id);
    qint64 positionOfKey(const PageRow &row);
    bool simpleOrder() const;
    QString placeColumns(const QString &before, const QString &after, int sampleParam) const;
    double samplePercent();
    qint64 placeFromCounts(const PageRow &row, qint64 before, qint64 after, double share);
    qint64 placeByGuess(const PageRow &row);
    std::optional<qint64> placeAsBefore(RowId id);
    void takeSample();
    int compareKeys(const PageRow &a, const PageRow &b) const;
    qint64 keepWritten(const PageRow &row, std::optional<qint64> knownPos = std::nullopt);
    qint64 placeWritten(const PageRow &row, std::optional<qint64> knownPos = std::nullopt) noexcept;
    void requireOwnTransaction() const;
    Value bindValue(int column, const Value &value) const;
    QString whereUnchanged(int firstParam) const;
    bool unchangedValue(int column, const Value &value, const Value &read) const;
    // A write sent once: its answer, or, when the link broke after sending, the landed row (see PgInDoubt.h).
    struct Written {
        PgResult result;
        bool settled = false;  // learned after the answer was lost
    };
    Written writeOnce(const QString &sql, const std::vector<Value> &binds, PgWriteInDoubt w);
    std::optional<Settled> settle(bool throwIfNotLanded);
    std::optional<RowId> settleLeftover();
    void refuseOwnLanded(RowId id, const std::optional<RowId> &landedOn);
    [[noreturn]] void refuseStale(RowId id, StaleWrite write);

    std::shared_ptr<PgConnection> m_db;  // shared with the other tables the same window opened
    QString m_location;
    PgTableSchema m_schema;
    std::unique_ptr<PgKeysetSql> m_keyset;  // the order's SQL
    // Pages of 64 rows: a window shows a screenful, and a clerk jumping from line to line pays for each page read.
    KeysetCursor m_cursor{*this, 64};
    bool m_changed = false;     // another session committed since the view was read
    quint64 m_generation = 0;   // the connection's, when the view was read
    bool m_batch = false;
    bool m_big = false;         // decided when the count is read
    std::vector<PageRow> m_sample;  // a sample of the order's rows, sorted by the server, for placing our writes
    bool m_sampled = false;
    qint64 m_smallLimit = 200000;
    QElapsedTimer m_othersWrote;  // since a refresh last followed another clerk's commit
    std::vector<PgNotice> m_notices;  // other clerks' commits not yet applied to the view
    std::optional<PgSnapshot> m_countSeen;  // what the count was read in (unknown: every notice changes it)
    bool m_othersMoved = false;  // the rows shown were placed after other clerks' commits, by estimate
    std::vector<std::pair<RowId, qint64>> m_formerPlaces;  // the rows held before their last commit, and where
    PgIdentities m_ids{m_schema.identitySequence};
    std::optional<PgWriteInDoubt> m_doubt;  // a write whose answer was lost, not looked for yet
    PgResult m_landedRow;  // the row a write in doubt was found to have written
    QString m_notice;
    QHash<QByteArray, std::optional<Row>> m_lookups;  // lookup() answers while nothing changed: column and key text
    bool m_journal = false;  // the table's journal trigger is there
};

} // namespace velmo::engine::postgresql
