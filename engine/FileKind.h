// What a path names on disk, told by stat(2) and never by the name. The engine and the tools ask before they open
// anything: a named pipe, a device or a socket in a file's place would block an open or a read for ever (or, written
// to, swallow the data or be replaced by a plain file), long before any check of the contents could speak. Two paths
// lead to the same file exactly when their device and inode numbers agree, whatever their names, case and links.
//
// openForReading() is the one way a file that must be a regular file is opened to be read: the path is looked at
// first (so a pipe is never opened), the open itself cannot block, and the open descriptor is looked at again (so a
// file swapped for a pipe in between is caught too).
#pragma once

#include <QString>
#include <QtGlobal>
#include <cerrno>

namespace velmo::engine {

enum class FileKind { Missing, Regular, Folder, Link, Fifo, Socket, CharDevice, BlockDevice, Other };

struct FileStatus {
    FileKind kind = FileKind::Missing;
    int error = 0;  // errno when stat failed (ENOENT, ELOOP, EACCES, ...); kind is Missing then
    quint64 device = 0;
    quint64 inode = 0;

    bool exists() const { return kind != FileKind::Missing; }
    // Both name something, and the same thing.
    bool sameFile(const FileStatus &other) const
    {
        return exists() && other.exists() && device == other.device && inode == other.inode;
    }
};

enum class Links { Follow, DoNotFollow };

// stat(2) of `path` (lstat(2) with DoNotFollow, so a link is seen as a link).
FileStatus fileStatus(const QString &path, Links links = Links::Follow);

// The same for `name` in the folder open as `folder` (openat(2)'s rules): a folder renamed or swapped for a link since
// it was opened does not change what this looks at.
FileStatus fileStatusAt(int folder, const QString &name, Links links = Links::Follow);
// fstat(2) of an open descriptor.
FileStatus fileStatusOf(int fd);

// "a regular file", "a folder", "a symbolic link", "a FIFO", "a socket", "a character device", "a block device", ...
QString kindName(FileKind kind);

// Why `status` is no regular file to read, as a clause that follows the path: "it is a FIFO", "it is a loop of
// symbolic links", "it does not exist", the system's words for other failures; empty for a regular file.
QString whyNotRegular(const FileStatus &status);

struct OpenedFile {
    int fd = -1;          // open read-only, close-on-exec; the caller owns it. -1 when refused
    FileStatus status;    // what the path named
    QString why;          // when refused: whyNotRegular(), or why the open failed
    bool missing() const { return fd < 0 && status.error == ENOENT; }
};

// Opens `path` (links followed) read-only when it is a regular file; see above. Never throws: a refusal is fd -1
// with `why`, for the caller to put in its own error.
OpenedFile openForReading(const QString &path);

} // namespace velmo::engine
