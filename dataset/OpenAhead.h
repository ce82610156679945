// Tables opened ahead: while the GUI thread reads the font configuration and builds the window, a worker thread
// opens the tables the window is going to open, and each TTable::Open takes its table from there in place of
// opening it again.
//
// The contract:
// - The worker opens the tables in the order given, each as TTable::Open would (the alias resolved, the file opened,
//   the index's order set), and reads what the first screen needs (the count, the first row). It stops at the
//   first failure: a table after one that failed is never opened, as the window never opens it either.
// - Only a table of a driver that lets its tables move between threads (Driver::tablesMoveBetweenThreads) is
//   opened ahead. An alias that cannot be resolved, or one naming another driver, stops the worker, and the
//   TTables open as they always do.
// - A TTable opening the same database, table and index as one of the requests waits until the worker is through
//   with it, then takes the open table (the worker never touches it again; from then on only the taker's thread
//   uses it), or gets the error that table's open failed with, at the moment its own open would have failed. The
//   open is not tried again: a locked file would make the clerk wait out the busy timeout twice.
// - A table the worker opened that no TTable took is closed when the OpenAhead ends, after the worker has stopped.
//   The end does not wait for tables nobody can take any more: the worker gives up a wait for a table another
//   program holds (it fails as Locked, with nobody left to tell) and opens no further table.
// - One OpenAhead at a time in a process; TTables take from it only while it lives. Without one, or for a request it
//   does not hold, TTable::Open opens the table itself.
#pragma once

#include <QString>
#include <memory>
#include <vector>

namespace velmo::engine {
class Table;
}

class OpenAhead {
public:
    // A table as a TTable names it.
    struct Request {
        QString DatabaseName;
        QString TableName;
        QString IndexName;
    };

    // Starts the worker on `requests`.
    explicit OpenAhead(std::vector<Request> requests);
    // Waits for the worker to stop and closes what was not taken.
    ~OpenAhead();
    OpenAhead(const OpenAhead &) = delete;
    OpenAhead &operator=(const OpenAhead &) = delete;

    // For TTable::Open: the table opened ahead for this database, table and index, waiting for the worker while it
    // is still at it; rethrows the error its open failed with; nullptr when there is none to take.
    static std::unique_ptr<velmo::engine::Table> take(const QString &databaseName, const QString &tableName,
                                                      const QString &indexName);

    struct Shared;  // the worker and what it has opened (OpenAhead.cpp)

private:
    std::shared_ptr<Shared> m_shared;
};
