#include "tools/sheet/SheetTarget.h"

#include "tools/AdminErrors.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::admin::sheet {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A new file of a name no one has, made in `folder` without following anything there: O_EXCL, so the name cannot be
// an existing file (nor a link) taken over. A short name of its own, so that a target name of the longest length
// the system allows still has one. Gives the descriptor and sets `name`, or -1 with errno.
int makeAside(int folder, mode_t mode, QString &name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = QStringLiteral(".velmo-sheet-%1.part").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const int fd = ::openat(folder, QFile::encodeName(name).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

SheetTarget::SheetTarget(const QString &path) : m_path(path), m_place(checkOutputPlace(path))
{
    // A sheet that replaces an older one keeps that file's permissions, as an edit of it would; a new one gets the
    // usual 0666 less the umask.
    struct stat old {};
    const QByteArray name = QFile::encodeName(m_place.name());
    const bool replaces = ::fstatat(m_place.folder(), name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0
                          && S_ISREG(old.st_mode);
    const int fd = makeAside(m_place.folder(), 0666, m_aside);
    if (fd < 0) {
        const int error = errno;
        m_aside.clear();
        fail(systemError(error));
    }
    if (replaces)
        ::fchmod(fd, old.st_mode & 07777);
    if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(m_file.errorString());
    }
}

SheetTarget::~SheetTarget()
{
    m_file.close();
    if (!m_aside.isEmpty())
        ::unlinkat(m_place.folder(), QFile::encodeName(m_aside).constData(), 0);
}

void SheetTarget::fail(const QString &why) const
{
    throw CommandFailed(QStringLiteral("Cannot write '%1': %2").arg(m_path, why));
}

void SheetTarget::commit()
{
    if (!m_file.flush())
        fail(m_file.errorString());
    if (::fsync(m_file.handle()) != 0)
        fail(systemError(errno));
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        fail(m_file.errorString());
    if (::renameat(m_place.folder(), QFile::encodeName(m_aside).constData(), m_place.folder(),
                   QFile::encodeName(m_place.name()).constData())
        != 0)
        fail(systemError(errno));
    m_aside.clear();
    // The rename is on disk once the folder is: a crash right after the command said "wrote" keeps the new sheet.
    const int folder = ::openat(m_place.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace velmo::admin::sheet
