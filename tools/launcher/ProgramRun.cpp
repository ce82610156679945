/*
 * Finds the VelmoProject executable and replaces the launcher's process with it through execv().
 */
#include "tools/launcher/ProgramRun.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace velmo::launcher {

QString programPath()
{
    // The link is resolved to the real file, so a launcher started through a symlink still looks
    // in its own folder. Without /proc the path is empty and only the PATH is searched.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!self.isEmpty()) {
        const QFileInfo beside(QFileInfo(self).absolutePath() + QStringLiteral("/VelmoProject"));
        if (beside.isFile() && beside.isExecutable())
            return beside.absoluteFilePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("VelmoProject"));
}

QString runProgram(const QString &program)
{
    const QByteArray path = QFile::encodeName(program);
    char name[] = "VelmoProject";
    char *const argv[] = {name, nullptr};
    ::execv(path.constData(), argv);
    return QStringLiteral("cannot run %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace velmo::launcher
