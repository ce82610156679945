// Where a file a command writes of its own (a stock sheet) would really land, and whether it may land there. The path
// is resolved as the write resolves it: the folder through every link and `..` (realpath), the last name as it stands
// (lstat). The folder is then opened, and everything after looks at the folder through that descriptor: what is
// checked is the folder the file is written into, even should its path lead elsewhere by then. Refused, each with a
// CommandFailed naming the path and what is there:
//
// - a table file of any alias in the alias file on this machine, or one of the side files its driver keeps beside it
//   (an SQLite table's -wal, -shm, -journal, beside the table file and beside the file a linked table file leads
//   to), whether the path names it, leads to it through links, or is another name of it (compared by device and
//   inode, never by name); a new file that would take such a name (in any case) in an alias's folder too, since the
//   engine finds its tables in any case of their names;
// - a file the engine reads its settings from: an alias file at any of its places (engine/AliasFile.h), and what a
//   driver names (libpq's service and password files), by the same rules but for the case of the name;
// - anything but a regular file: a folder, a FIFO, a socket, a device. Nothing is opened to find out, so a pipe cannot
//   block and a device is never replaced by a plain file;
// - a symbolic link as the last name, wherever it leads: a link is never written through, nor replaced.
#pragma once

#include <QString>
#include <utility>

namespace velmo::admin {

// A checked place to write a file at: the folder, open (O_PATH) as the checks saw it, and the name in it. Owns the
// descriptor.
class OutputPlace {
public:
    OutputPlace(QString path, QString name, int folder) : m_path(std::move(path)), m_name(std::move(name)), m_folder(folder) {}
    OutputPlace(OutputPlace &&other) noexcept;
    OutputPlace(const OutputPlace &) = delete;
    OutputPlace &operator=(const OutputPlace &) = delete;
    OutputPlace &operator=(OutputPlace &&) = delete;
    ~OutputPlace();

    QString path() const { return m_path; }  // absolute, with no link in it, as it was when checked
    QString name() const { return m_name; }
    int folder() const { return m_folder; }

private:
    QString m_path;
    QString m_name;
    int m_folder = -1;
};

// Checks `path` by the rules above. Throws CommandFailed ("Cannot write 'PATH': ...").
OutputPlace checkOutputPlace(const QString &path);
// The path to write the file at: absolute, with no link in it. Throws as checkOutputPlace() does.
QString resolveOutputPath(const QString &path);

} // namespace velmo::admin
