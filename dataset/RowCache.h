// The rows a dataset has computed for showing, by their position in the table's order: the data fields read and the
// calculated and lookup values worked out, so that painting a grid reads and computes each row once, not once a cell.
//
// A row is kept under the position it was computed for and is good as long as rows stand where they stood: whoever
// changes the rows or learns that positions were corrected clears the cache (TDataSet does, at each write, re-read
// and position epoch). It holds at most kLimit rows, many screenfuls: a row asked for beyond that empties it first,
// so memory stays flat however far a grid scrolls. A row handed out stays valid until the cache is next changed.
#pragma once

#include <QVariant>
#include <QtGlobal>
#include <functional>
#include <unordered_map>
#include <vector>

class RowCache {
public:
    using Row = std::vector<QVariant>;
    static constexpr size_t kLimit = 2048;

    // The row kept for `pos`, or nullptr.
    const Row *find(qint64 pos) const;
    // The row for `pos`: the one kept, else one `compute` fills (it gets an empty row), kept from then on (a full
    // cache is emptied first). What `compute` throws leaves nothing kept for `pos`.
    Row &get(qint64 pos, const std::function<void(Row &row)> &compute);
    // Keeps a copy of `row` for `pos` while there is room; a full cache is left as it is.
    void offer(qint64 pos, const Row &row);
    void clear() { m_rows.clear(); }

    // Calls `visit(pos, row)` for every row kept, in no particular order.
    void forEach(const std::function<void(qint64 pos, const Row &row)> &visit) const;

private:
    std::unordered_map<qint64, Row> m_rows;
};
