/*
 * Checks alias names and values before they reach the alias file, and runs a change to that file
 * as one locked read, edit and save. AliasChange::begin() finds the save path, locks its folder
 * and only then loads; the caller edits the loaded file and calls save(), and the lock ends when
 * the change object goes. defineNewAlias() is the whole sequence in one call.
 */
#include "tools/AliasEditing.h"

#include "tools/AdminErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;

namespace velmo::admin {

void checkAliasName(const QString &name)
{
    static const QString forbidden = QStringLiteral("[]=;#\\\"");
    bool ok = !name.isEmpty() && name.trimmed() == name;
    // Goes by UTF-16 unit: a blank inside a name passes ("my stock"), while half of a surrogate
    // pair fails isPrint().
    for (const QChar c : name)
        ok = ok && c.isPrint() && !forbidden.contains(c);
    if (!ok)
        throw UsageError(QStringLiteral("'%1' is not a usable alias name (no brackets, '=', ';', '#', quotes, "
                                        "backslashes, control characters or surrounding blanks)").arg(name));
}

void checkOneLine(const QString &what, const QString &value)
{
    for (const QChar c : value) {
        if (!c.isPrint() && c != QLatin1Char(' '))
            throw UsageError(QStringLiteral("%1 '%2' contains a control character").arg(what, value));
    }
}

namespace {

// The folder the save lands in: a linked alias file is written through its link, so writers that reach the same
// file by the link and by its target lock the same folder.
QString savedFolder(const QString &savePath)
{
    QFileInfo info(savePath);
    for (int hops = 0; info.isSymLink() && hops < 40; ++hops)
        info = QFileInfo(QDir(info.absolutePath()).absoluteFilePath(info.symLinkTarget()));
    return info.absolutePath();
}

std::shared_ptr<int> lockFolder(const QString &savePath, const QString &folder)
{
    const QString own = QFileInfo(savePath).absolutePath();
    // Only a folder reached through a link must exist already; the path's own folder is made below
    // when missing.
    if (folder != own && !QFileInfo(folder).isDir())
        throw velmo::engine::EngineError(velmo::engine::ErrorKind::Other,
                                         QStringLiteral("Cannot write alias file %1: it is a link into folder %2, "
                                                        "which does not exist").arg(savePath, folder));
    if (!QDir().mkpath(folder))
        throw velmo::engine::EngineError(velmo::engine::ErrorKind::Other,
                                         QStringLiteral("Cannot create folder %1 for the alias file").arg(folder));
    // The folder is locked, not the file: the file may not exist yet, and a lock on it would stay
    // with the old one once a save replaces it. O_CLOEXEC keeps an executed program from
    // inheriting the descriptor and with it the lock.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw velmo::engine::EngineError(velmo::engine::ErrorKind::Other,
                                         QStringLiteral("Cannot open folder %1 of the alias file: %2")
                                             .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        // Kept before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw velmo::engine::EngineError(velmo::engine::ErrorKind::Other,
                                         QStringLiteral("Cannot lock folder %1 of the alias file: %2")
                                             .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
    }
    return std::shared_ptr<int>(new int(fd), [](int *p) {
        ::close(*p);
        delete p;
    });
}

} // namespace

AliasChange AliasChange::begin()
{
    AliasChange change;
    change.m_savePath = AliasFile::locateForWriting();
    // The lock comes before the checks and the load, so a file another tool has just saved is read
    // here rather than overwritten from an older state.
    change.m_lock = lockFolder(change.m_savePath, savedFolder(change.m_savePath));
    const QString readPath = AliasFile::locate();
    if (!QFileInfo::exists(change.m_savePath) && readPath != change.m_savePath && QFileInfo::exists(readPath)) {
        change.m_file = AliasFile::load(readPath);
        change.m_copiedFrom = readPath;
    } else {
        change.m_file = AliasFile::load(change.m_savePath);
    }
    return change;
}

void AliasChange::save() const
{
    m_file.save(m_savePath);
}

QString defineNewAlias(const AliasDef &alias)
{
    checkAliasName(alias.name);
    AliasChange change = AliasChange::begin();
    // Looked up under the lock, so no tool taking the same lock can add the name between this
    // check and save().
    if (change.file().find(alias.name))
        throw CommandFailed(QStringLiteral("alias '%1' is already defined in %2")
                                .arg(alias.name, change.copiedFrom().isEmpty() ? change.savePath() : change.copiedFrom()));
    change.file().set(alias);
    change.save();
    return change.savePath();
}

} // namespace velmo::admin
