// One open table of a database, as the dataset layer sees it: its columns, its indexes, and an ordered view of its
// rows addressed by position 0..count()-1 in the current order (the default order, or an index's order).
//
// Contract every driver keeps:
// - Opening creates nothing. A missing file, folder or index is an EngineError, never an empty new table.
// - Opening writes nothing: a table only read, or refused by the layers above after opening, keeps its file as it was.
// - A table never loads all its rows. It keeps its ordered key set in pages and fetches the rows asked for, so
//   rowAt() near the start or the end of a million-row table costs a few indexed reads, and memory stays flat.
// - The view is a snapshot: count() and positions stay put until refresh(), insert(), update() or remove(),
//   which re-read the order. Rows written by other processes show after refresh(); changedElsewhere() says,
//   cheaply enough to be asked a few times a second, whether there are any.
// - Each insert, update and remove is one transaction, committed (durably) before the call returns, unless it is
//   part of a batch (below).
// - update() and remove() name the row by its identity and check that it still holds `expected`, the values the
//   caller read, each compared in its column's own terms (a number as the number read, whatever form another
//   program stored it in; text as text; empty as empty); a row changed or deleted meanwhile throws RecordChanged /
//   RecordDeleted (StaleRow.h's texts) and writes nothing. update() writes only the columns whose value differs
//   from `expected` (engine/SameValue.h), so the others keep their stored form; one that changes nothing writes
//   nothing, and still checks.
//   The refusal re-reads the view, so the row then reads as the other clerk left it (or is gone) and a write
//   based on that reading can succeed.
// - All SQL is built from the file's own column names and bound parameters; no value is ever spliced into text.
#pragma once

#include "engine/Journal.h"
#include "engine/Value.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace velmo::engine {

// What a driver can do, as data, so upper layers never ask which driver they have.
struct Capabilities {
    bool sharedByProcesses = true;  // other processes may write the same table at the same time
    bool durableCommit = true;      // a returned write survives a crash or power loss
    bool liveView = false;          // changedElsewhere() learns of other connections' commits (else it never says)
    bool batches = false;           // beginBatch() ... commitBatch() writes all or nothing (else they refuse)
};

class Table {
public:
    virtual ~Table() = default;

    virtual QString name() const = 0;      // the table's name, as the file names it
    virtual QString location() const = 0;  // the file path (or connection + table) for messages
    virtual Capabilities capabilities() const = 0;
    virtual const std::vector<ColumnInfo> &columns() const = 0;
    int columnIndex(const QString &name) const;  // case-insensitive; -1 when absent

    virtual QStringList indexNames() const = 0;
    // Orders the view by the named index (case-insensitive name), or by the default order (the primary key, else
    // row order) when `indexName` is empty. Throws IndexMissing naming the index and the table.
    virtual void setOrder(const QString &indexName) = 0;

    virtual qint64 count() = 0;
    // The row at `pos` (0 <= pos < count()): a copy of its values, the caller's to keep whatever the table does next.
    virtual Row rowAt(qint64 pos) = 0;
    // The row at `pos` as the database holds it: rowAt's values, but text a driver keeps in a form of its own (text
    // whose bytes are no valid UTF-8: Value.h's isTextAsStored) in that form, so that handed back for a write, a
    // search or a lookup it names those bytes and no others. What a record the layers above keep is read as.
    virtual Row storedRowAt(qint64 pos) { return rowAt(pos); }
    virtual RowId rowIdAt(qint64 pos) = 0;
    // First position, in the current order, whose `column` equals `value`; -1 when none.
    virtual qint64 find(int column, const Value &value) = 0;
    // First row, in the current order, whose `column` equals `value`, without touching the view's positions.
    virtual std::optional<Row> lookup(int column, const Value &value) = 0;
    // First position, in the current order, whose `column` read as text starts with `prefix`, letters compared
    // without regard to case as QString::startsWith(prefix, Qt::CaseInsensitive) compares them; -1 when none.
    // For type-ahead, so it must answer at once on a long list. The default walks the positions; a driver with an
    // index on the column answers with a few range seeks.
    virtual qint64 findPrefix(int column, const QString &prefix);
    // The position of the row `id` in the current order; -1 when there is no such row. The default walks the
    // positions; a driver with indexed access answers with one counting query.
    virtual qint64 positionOf(RowId id);
    // The columns the current order sorts by, first key first, without the row identity that ends every order;
    // empty in row order.
    virtual std::vector<int> orderColumns() const { return {}; }
    // Whether `now`, read under the identity of a record read earlier as `was`, is still that record. A file may
    // give a removed row's identity to a new one (SQLite reuses the highest row id), and the identity alone cannot
    // tell the two apart, so the values decide, by one rule for every driver: it is the same record while its key
    // in the order, or else all its other values, are as read. Another clerk's save changes one or the other; a
    // new line under an old identity differs in both. An empty `was` (nothing read) finds no fault.
    bool sameRecord(const Row &was, const Row &now) const;
    // The position of the record read as `was` (by storedRowAt) under identity `id` (positionOf), when that identity
    // still holds that record (sameRecord); -1 when it is gone or another record took its identity.
    qint64 positionOfRecord(RowId id, const Row &was);

    // Writes; each returns the row's position in the re-read order (-1 when the row no longer shows).
    virtual qint64 insert(const Row &values) = 0;
    virtual qint64 update(RowId id, const Row &expected, const Row &values) = 0;
    virtual void remove(RowId id, const Row &expected) = 0;
    virtual void refresh() = 0;

    // A write whose answer was lost (a driver over a network: the link broke after it was sent) is in doubt. The
    // driver looks at once, if the server answers, whether it landed: landed, the write returns as done and
    // takeNotice() says what happened; not landed, it throws and nothing was changed. When the server cannot be
    // reached it throws and keeps the write in doubt (writeInDoubt()); it is then never sent again blindly: the
    // caller's retry of that record first asks settleDoubt(), and any other write settles it first too.
    // One nobody retried (the clerk cancelled its record) is settled by the next write or refresh(), whichever comes
    // first, and takeNotice() then says what became of it, landed or not. A write refused because its row no longer
    // holds what was read, when that one had landed on the row, says so in place of blaming another user.
    struct Settled {
        bool landed = false;
        RowId id = 0;      // the row written (for an insert: the new row's identity)
        Row row;           // a landed insert or update: the row as it now reads
        qint64 pos = -1;   // and its position
    };
    virtual bool writeInDoubt() const { return false; }
    // What became of the write in doubt, once the server answers (else it throws, keeping the doubt); nullopt
    // when none is in doubt. Asked once: the answer is forgotten when given.
    virtual std::optional<Settled> settleDoubt() { return std::nullopt; }
    // What the clerk should be told about the last write although it was done; empty when nothing. Taken once.
    virtual QString takeNotice() { return {}; }

    // A batch: many writes as one transaction, for tools that load whole tables. beginBatch() takes the write lock
    // (count() is then exact and stays so); insert() and removeAll() until commitBatch() join the batch and return
    // -1 in place of a position; nothing shows to other processes or survives a crash before commitBatch()
    // returns, and rollbackBatch() (or closing the table) undoes it all. The view is re-read after the batch. The
    // defaults refuse with EngineError(Other): a driver that cannot promise all or nothing does not pretend to.
    virtual void beginBatch();
    virtual void commitBatch();
    virtual void rollbackBatch() noexcept;
    // Deletes every row: in the batch when one is open, else as one transaction of its own.
    virtual void removeAll();
    // Big tables are not counted nor sampled when they open: count() and positions far from the first row may be
    // estimates, made exact by idle work (doIdleWork(), run in slices of about `budgetMs` while hasIdleWork()).
    // Positions placed after another connection's commit may stay estimates until our own next write: every window
    // making them exact after every save would cost the server work of the stock's size per window per save.
    // positionEpoch() grows whenever positions handed out earlier came to mean other rows without any write (an
    // estimate was corrected); the caller then asks positionOf() its rows again. Rows read by position always
    // come in the order, consecutive around the rows already read.
    virtual bool countIsExact() { return true; }
    virtual bool hasIdleWork() { return false; }
    virtual void doIdleWork(int budgetMs) { (void)budgetMs; }
    virtual qint64 positionEpoch() const { return 0; }
    // Whether another connection may have committed to the table since the view was last re-read. False
    // positives only cost a refresh; a commit is never missed. The default knows of no other connection.
    virtual bool changedElsewhere() { return false; }
    // `wake` is called from the event loop when changedElsewhere() may have turned true (a driver whose server
    // pushes news of commits), so the caller can look at once instead of waiting for its next poll. It must only
    // schedule work (a queued call), never call the table from inside. A driver without push never calls it, and
    // the caller keeps polling changedElsewhere(); an empty function stops the calls.
    virtual void wakeOnChange(std::function<void()> wake) { (void)wake; }

    // The table's history (engine/Journal.h). A table without a journal works as any other; the defaults say it
    // has none and refuse the rest (EngineError(Other)), for drivers that cannot keep one.
    virtual bool hasJournal() { return false; }
    // Whether the table's triggers write to a journal that is gone (dropped by hand): then every change to the table
    // fails until enableJournal() makes the journal again.
    virtual bool journalBroken() { return false; }
    // Whether the journal kept was made by an older Velmo and misses some changes (on a file: a line another program
    // replaced); enableJournal() brings it up to date, its entries kept.
    virtual bool journalOutdated() { return false; }
    // Gives the table its journal, the table at `place` (1-based) of the stock's `places`, in one transaction;
    // one that has it up to date keeps it as it is. Refuses a read-only table (ReadOnly) before writing anything.
    virtual void enableJournal(int place, int places);
    // Throws what enableJournal() would for want of the right to write (ReadOnly), writing nothing: a tool giving
    // several tables their journals asks each first, and changes none unless all can be changed.
    virtual void checkJournalWritable() {}
    // The entries of `range`, newest first. The reader uses the table's connection: it must not outlive the table,
    // and the table is not written while it reads.
    virtual std::unique_ptr<JournalReader> readJournal(const JournalRange &range);
    // Removes the entries made before `before`, as one transaction; returns how many.
    virtual qint64 pruneJournal(const QDateTime &before);

protected:
    // What every driver refuses alike, in one wording: a position outside the `rows` counted, a column number the
    // table has not, a row of the wrong width (`what` names it: "A new row", "The row as read").
    void checkPosition(qint64 pos, qint64 rows) const;
    void checkColumn(int column) const;
    void checkRow(const Row &row, const char *what) const;
};

} // namespace velmo::engine
