// Where a file a command writes of its own (a stock sheet) would really land, and whether it may land there. The path
// is resolved as the write resolves it: the folder through every link and `..` (realpath), the last name as it stands
// (lstat). Refused, each with a CommandFailed naming the path and what is there:
//
// - a table file of any alias in the alias file on this machine, or one of the side files its driver keeps beside it
//   (an SQLite table's -wal, -shm, -journal), whether the path names it, leads to it through links, or is another
//   name of it (compared by device and inode, never by name); a new file that would take such a name (in any case)
//   in an alias's folder too, since the engine finds its tables in any case of their names;
// - anything but a regular file: a folder, a FIFO, a socket, a device. Nothing is opened to find out, so a pipe cannot
//   block and a device is never replaced by a plain file;
// - a symbolic link as the last name, wherever it leads: a link is never written through, nor replaced.
#pragma once

#include <QString>

namespace velmo::admin {

// The path to write the file at: absolute, with no link in it. Throws CommandFailed ("Cannot write 'PATH': ...").
QString resolveOutputPath(const QString &path);

} // namespace velmo::admin
