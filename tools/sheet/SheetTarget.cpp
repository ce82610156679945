#include "tools/sheet/SheetTarget.h"

#include "tools/AdminErrors.h"
#include "tools/OutputPath.h"

namespace velmo::admin::sheet {

// QSaveFile is given the resolved path: it would follow a link in the last name to its target, and write there.
SheetTarget::SheetTarget(const QString &path) : m_path(path), m_file(resolveOutputPath(path))
{
    if (!m_file.open(QIODevice::WriteOnly))
        throw CommandFailed(QStringLiteral("Cannot write '%1': %2").arg(path, m_file.errorString()));
}

void SheetTarget::commit()
{
    if (!m_file.commit())
        throw CommandFailed(QStringLiteral("Cannot write '%1': %2").arg(m_path, m_file.errorString()));
}

} // namespace velmo::admin::sheet
