#include "engine/Table.h"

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

} // namespace velmo::engine
