#include "engine/postgresql/PgNotice.h"

#include <QStringList>
#include <algorithm>

namespace velmo::engine::postgresql {

PgNotice readNotice(const QString &payload)
{
    PgNotice n;
    const QStringList parts = payload.split(QLatin1Char(' '));
    if (parts.size() != 4)
        return n;
    bool rowsOk = false, xidOk = false;
    const qint64 rows = parts[1].toLongLong(&rowsOk);
    const quint64 xid = parts[2].toULongLong(&xidOk);
    if (!rowsOk || !xidOk || rows < 0)
        return n;
    n.xid = xid;
    if (parts[0] == QLatin1String("i"))
        n.delta = rows;
    else if (parts[0] == QLatin1String("d"))
        n.delta = -rows;
    else if (parts[0] != QLatin1String("u"))
        return n;  // a truncate, or a kind we do not know: the count is unknown
    n.countKnown = true;
    return n;
}

std::optional<PgSnapshot> PgSnapshot::parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    PgSnapshot s;
    bool minOk = false, maxOk = false;
    s.m_xmin = parts[0].toULongLong(&minOk);
    s.m_xmax = parts[1].toULongLong(&maxOk);
    if (!minOk || !maxOk)
        return std::nullopt;
    for (const QString &x : parts[2].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        s.m_running.push_back(x.toULongLong(&ok));
        if (!ok)
            return std::nullopt;
    }
    return s;
}

// Below xmin every transaction had ended; from xmax on none had begun; between, those still running were listed.
bool PgSnapshot::saw(quint64 xid) const
{
    if (xid < m_xmin)
        return true;
    if (xid >= m_xmax)
        return false;
    return std::find(m_running.begin(), m_running.end(), xid) == m_running.end();
}

} // namespace velmo::engine::postgresql
