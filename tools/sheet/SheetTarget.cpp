#include "tools/sheet/SheetTarget.h"

#include "tools/AdminErrors.h"

#include <QDir>
#include <QFileInfo>

namespace velmo::admin::sheet {

SheetTarget::SheetTarget(const QString &path) : m_path(path), m_file(path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir())
        throw CommandFailed(QStringLiteral("Cannot write '%1': folder '%2' does not exist").arg(path, folder));
    if (info.isDir())
        throw CommandFailed(QStringLiteral("Cannot write '%1': it is a folder").arg(path));
    if (!m_file.open(QIODevice::WriteOnly))
        throw CommandFailed(QStringLiteral("Cannot write '%1': %2").arg(path, m_file.errorString()));
}

void SheetTarget::commit()
{
    if (!m_file.commit())
        throw CommandFailed(QStringLiteral("Cannot write '%1': %2").arg(m_path, m_file.errorString()));
}

} // namespace velmo::admin::sheet
