#include "engine/TableGroupSnapshot.h"

namespace velmo::engine {

int TableGroupSnapshot::columnIndex(int table, const QString &name) const
{
    const auto &cs = columns(table);
    for (size_t i = 0; i < cs.size(); ++i)
        if (cs[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

} // namespace velmo::engine
