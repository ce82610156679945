// A batch over several tables of one database, for the tools that load whole stocks (import, copy): every write to
// any of the tables is one transaction, committed by one commit() or by none.
//
// Contract every driver that offers it keeps:
// - Making the batch takes the write locks of all its tables at once: count() is exact and stays so, and no other
//   program writes any of them until the batch ends.
// - Nothing of it shows to other programs, and nothing of it survives, before commit() returns. A process killed at
//   any moment (or a power cut) leaves every table as it was before the batch, or, once the commit has landed, every
//   table with all the batch's writes; the next open of the tables by anyone sees one or the other, whole.
// - Destroying the batch without commit() undoes it all.
// - A commit whose answer never came (a link that broke while the commit was under way) throws EngineError saying
//   that the outcome is unknown; it is never reported as done nor as not done.
// - Tables are addressed by their place in the list the batch was made with.
// - misfit() says whether a value would be kept exactly by a column; insert() never cuts, rounds or drops a value
//   quietly, so a caller that wants whole values asks misfit() first and refuses what does not fit.
// - A driver may send the rows in groups: a row the database refuses (a constraint of the table's own, such as a
//   UNIQUE one another tool put there) then shows at a later insert(), count(), removeAll() or commit(), as a
//   RowRefused naming the table and the number the row's insert() was given.
#pragma once

#include "engine/EngineError.h"
#include "engine/Value.h"

#include <QString>

namespace velmo::engine {

class RowRefused : public EngineError {
public:
    RowRefused(const EngineError &error, int table, qint64 rowNumber)
        : EngineError(error), m_table(table), m_rowNumber(rowNumber) {}
    int table() const noexcept { return m_table; }
    qint64 rowNumber() const noexcept { return m_rowNumber; }

private:
    int m_table;
    qint64 m_rowNumber;
};

class TableGroupBatch {
public:
    virtual ~TableGroupBatch() = default;

    virtual int tableCount() const = 0;
    virtual const std::vector<ColumnInfo> &columns(int table) const = 0;
    int columnIndex(int table, const QString &name) const;  // case-insensitive; -1 when absent
    virtual QString location(int table) const = 0;  // the file path (or service/table) for messages

    virtual qint64 count(int table) = 0;
    virtual void removeAll(int table) = 0;
    // One row, a value per column in column order; an empty value leaves the column to its default. `rowNumber` is
    // the caller's number for the row, for a RowRefused to name.
    virtual void insert(int table, const Row &values, qint64 rowNumber) = 0;
    virtual void commit() = 0;
    // After commit() threw: whether the writes may have landed all the same (the answer to the commit never came).
    // When false, nothing of the batch was kept.
    bool outcomeUnknown() const { return m_outcomeUnknown; }

    // Why `value` cannot be kept exactly in `column` of `table` (too long for its size, a number out of the
    // column's range or not a number at all, a number that is not finite, a text character the database cannot
    // store), or empty when it can. Empty values fit whenever the column takes them.
    QString misfit(int table, int column, const Value &value) const;

protected:
    // Whether a text column keeps a NUL character as one (else it would be cut there or refused).
    virtual bool textHoldsNul() const = 0;
    void setOutcomeUnknown() { m_outcomeUnknown = true; }

private:
    bool m_outcomeUnknown = false;
};

} // namespace velmo::engine
