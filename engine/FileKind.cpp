/*
 * Tells what stands at a path, at a name in an open folder or behind a descriptor, and opens a
 * path for reading only if it is a regular file. The status functions reduce a stat call to kind,
 * device and inode, or to its errno on failure, and whyNotRegular() words that result, an empty
 * text meaning a regular file. openForReading() applies this test before the open and again to the
 * descriptor, since the path may change in between.
 */
#include "engine/FileKind.h"

#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::engine {

namespace {

FileKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISLNK(mode))
        return FileKind::Link;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    if (S_ISCHR(mode))
        return FileKind::CharDevice;
    if (S_ISBLK(mode))
        return FileKind::BlockDevice;
    return FileKind::Other;
}

FileStatus statusOf(const struct stat &st)
{
    FileStatus status;
    status.kind = kindOf(st.st_mode);
    // An inode number is unique only within its device, so two files are the same only if both
    // values match.
    status.device = quint64(st.st_dev);
    status.inode = quint64(st.st_ino);
    return status;
}

} // namespace

FileStatus fileStatus(const QString &path, Links links)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // For a link that leads nowhere, stat fails with ENOENT while lstat succeeds and reports the
    // link itself.
    const int rc = links == Links::Follow ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
    if (rc != 0) {
        FileStatus missing;
        missing.error = errno;
        return missing;
    }
    return statusOf(st);
}

FileStatus fileStatusAt(int folder, const QString &name, Links links)
{
    struct stat st {};
    // A relative name is looked up from the descriptor `folder`; an absolute one ignores it.
    if (::fstatat(folder, QFile::encodeName(name).constData(), &st, links == Links::Follow ? 0 : AT_SYMLINK_NOFOLLOW)
        != 0) {
        FileStatus missing;
        missing.error = errno;
        return missing;
    }
    return statusOf(st);
}

FileStatus fileStatusOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        FileStatus missing;
        missing.error = errno;
        return missing;
    }
    return statusOf(st);
}

QString kindName(FileKind kind)
{
    switch (kind) {
    case FileKind::Missing: return QStringLiteral("nothing");
    case FileKind::Regular: return QStringLiteral("a regular file");
    case FileKind::Folder: return QStringLiteral("a folder");
    case FileKind::Link: return QStringLiteral("a symbolic link");
    case FileKind::Fifo: return QStringLiteral("a FIFO");
    case FileKind::Socket: return QStringLiteral("a socket");
    case FileKind::CharDevice: return QStringLiteral("a character device");
    case FileKind::BlockDevice: return QStringLiteral("a block device");
    case FileKind::Other: return QStringLiteral("a special file");
    }
    // Reached only for a value outside the enumerators; without a default case the compiler can
    // warn when a new kind is left out.
    return QStringLiteral("a special file");
}

QString whyNotRegular(const FileStatus &status)
{
    if (status.kind == FileKind::Regular)
        return {};
    // Worded to follow a colon, as in "Cannot read alias file X: it is a FIFO".
    if (status.exists())
        return QStringLiteral("it is %1").arg(kindName(status.kind));
    switch (status.error) {
    case ENOENT: return QStringLiteral("it does not exist");
    case ELOOP: return QStringLiteral("it is a loop of symbolic links");
    default: return QString::fromLocal8Bit(std::strerror(status.error));
    }
}

OpenedFile openForReading(const QString &path)
{
    OpenedFile opened;
    opened.status = fileStatus(path);
    opened.why = whyNotRegular(opened.status);
    if (!opened.why.isEmpty())
        return opened;
    // O_NONBLOCK: should the path have become a pipe since the look, the open returns at once instead of waiting
    // for a writer; on a regular file it changes nothing.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        opened.status.error = errno;
        // The first look left the kind at Regular, for which whyNotRegular() returns an empty
        // text; unless it is reset, the failure would carry no reason.
        opened.status.kind = FileKind::Missing;
        opened.why = whyNotRegular(opened.status);
        return opened;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is saved before close(), which may overwrite it.
        opened.status.error = errno;
        opened.status.kind = FileKind::Missing;
        opened.why = whyNotRegular(opened.status);
        ::close(fd);
        return opened;
    }
    // From here the status describes the file actually opened. A folder put at the path meanwhile
    // opens read-only without error and is turned away here.
    opened.status = statusOf(st);
    opened.why = whyNotRegular(opened.status);
    if (!opened.why.isEmpty()) {
        ::close(fd);
        return opened;
    }
    // Set only on success; the caller now owns the descriptor and must close it.
    opened.fd = fd;
    return opened;
}

} // namespace velmo::engine
