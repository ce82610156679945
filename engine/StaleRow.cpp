#include "engine/StaleRow.h"

namespace velmo::engine {

QString staleRowMessage(StaleWrite write, bool rowDeleted)
{
    return QStringLiteral("Couldn't perform the %1 because another user %2 the record.")
        .arg(QLatin1String(write == StaleWrite::Delete ? "delete" : "edit"),
             QLatin1String(rowDeleted ? "deleted" : "changed"));
}

EngineError staleRowError(StaleWrite write, bool rowDeleted)
{
    return EngineError(rowDeleted ? ErrorKind::RecordDeleted : ErrorKind::RecordChanged, staleRowMessage(write, rowDeleted));
}

EngineError viewChangedError(const QString &location)
{
    return EngineError(ErrorKind::Other,
                       QStringLiteral("Table '%1' was changed by another user while it was shown; it has been re-read")
                           .arg(location));
}

} // namespace velmo::engine
