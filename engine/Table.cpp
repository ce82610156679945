#include "engine/Table.h"

#include "engine/EngineError.h"
#include "engine/SameValue.h"

#include <algorithm>

namespace velmo::engine {

int Table::columnIndex(const QString &name) const
{
    const auto &cols = columns();
    for (size_t i = 0; i < cols.size(); ++i) {
        if (cols[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

void Table::checkPosition(qint64 pos, qint64 rows) const
{
    if (pos < 0 || pos >= rows)
        throw EngineError(ErrorKind::Other,
                          QStringLiteral("Row %1 is outside table '%2' of %3 rows").arg(pos).arg(location()).arg(rows));
}

void Table::checkColumn(int column) const
{
    if (column < 0 || size_t(column) >= columns().size())
        throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' has no column %2").arg(location()).arg(column));
}

void Table::checkRow(const Row &row, const char *what) const
{
    if (row.size() != columns().size())
        throw EngineError(ErrorKind::Other, QStringLiteral("%1 for table '%2' holds %3 values for %4 columns")
                                                .arg(QLatin1String(what), location())
                                                .arg(row.size())
                                                .arg(columns().size()));
}

qint64 Table::findPrefix(int column, const QString &prefix)
{
    const qint64 n = count();
    for (qint64 pos = 0; pos < n; ++pos)
        if (rowAt(pos).at(size_t(column)).toString().startsWith(prefix, Qt::CaseInsensitive))
            return pos;
    return -1;
}

qint64 Table::positionOf(RowId id)
{
    const qint64 n = count();
    for (qint64 pos = 0; pos < n; ++pos)
        if (rowIdAt(pos) == id)
            return pos;
    return -1;
}

bool Table::sameRecord(const Row &was, const Row &now) const
{
    if (was.empty() || was.size() != now.size())
        return was.empty();
    const std::vector<int> key = orderColumns();
    auto same = [&](size_t column) { return sameValue(was[column], now[column]); };
    bool keyKept = true;
    for (int column : key)
        keyKept = keyKept && same(size_t(column));
    if (keyKept)
        return true;
    for (size_t column = 0; column < was.size(); ++column)
        if (std::find(key.begin(), key.end(), int(column)) == key.end() && !same(column))
            return false;
    return true;
}

qint64 Table::positionOfRecord(RowId id, const Row &was)
{
    const qint64 pos = positionOf(id);
    if (pos < 0 || was.empty())
        return pos;
    // A position that is still an estimate may show a neighbour: then the identity has to do.
    if (rowIdAt(pos) != id)
        return pos;
    return sameRecord(was, storedRowAt(pos)) ? pos : -1;
}

} // namespace velmo::engine
