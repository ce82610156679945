// One consistent state of several tables of one database, for the tools that read whole stocks (copy, sheet): every table
// as it stood at one moment, whatever other programs write meanwhile, so what is read is a stock that existed.
//
// Contract every driver that offers it keeps:
// - Making the snapshot fixes the moment: count() and rows() of every table show that state and no later write,
//   for as long as the snapshot lives. It writes nothing and takes no lock a clerk's save waits for (on a file
//   another program holds in its rollback journal, a save waits while the snapshot reads).
// - count() is exact in the snapshot; rows() visits exactly that many rows, numbered from 1, in the order of the
//   row identity (stable: the same rows in the same order on every walk), holding one page of rows at a time.
// - Values come as the tables' own reading makes them (the same conversions). Where the database holds a value our
//   Value cannot hold exactly (a number with more digits than a double keeps, an integer beyond a double's exact
//   range read into a floating column, a text that is not valid UTF-8), the row's `misfits` names why, per column;
//   the value is still handed on as read, so a caller that wants whole values refuses the row.
// - rowsInOrder() walks a table in the order of one of its indexes, exactly as a Table ordered by that index
//   (Table::setOrder()) lists it, in the same snapshot, for a reader that shows the rows rather than copies them:
//   values as rows() reads them, and of the misfits only a text that is not valid UTF-8 (which reading it finds
//   anyway: it shows as replacement characters, and two such names would read as one), and pages large enough that a million rows cost few round
//   trips, still a bounded number of rows at a time.
// - Tables are addressed by their place in the list the snapshot was made with.
#pragma once

#include "engine/Value.h"

#include <QString>
#include <functional>

namespace velmo::engine {

class TableGroupSnapshot {
public:
    // `number` from 1; `misfits` one per column, empty where the value is whole.
    using RowVisitor = std::function<void(qint64 number, const Row &values, const std::vector<QString> &misfits)>;

    virtual ~TableGroupSnapshot() = default;

    virtual int tableCount() const = 0;
    virtual const std::vector<ColumnInfo> &columns(int table) const = 0;
    int columnIndex(int table, const QString &name) const;  // case-insensitive; -1 when absent
    virtual QString location(int table) const = 0;  // the file path (or service/table) for messages

    virtual qint64 count(int table) const = 0;
    // Calls `visit` for every row of `table`. What `visit` throws ends the walk and comes out of rows().
    virtual void rows(int table, const RowVisitor &visit) = 0;

    // `misfits` one per column, empty where the value is whole.
    using ValueVisitor = std::function<void(const Row &values, const std::vector<QString> &misfits)>;
    // Calls `visit` for every row of `table` in the order of its index `indexName` (case-insensitive), or of the
    // table's default order when the name is empty. Throws IndexMissing naming the index and the table, as
    // Table::setOrder() does. What `visit` throws ends the walk and comes out of rowsInOrder().
    virtual void rowsInOrder(int table, const QString &indexName, const ValueVisitor &visit) = 0;
};

} // namespace velmo::engine
