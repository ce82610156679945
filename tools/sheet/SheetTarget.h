// A file the sheet is written to. It is written aside, under a name of its own in the target's folder, and takes the
// target's name only once it is complete (on disk, then a rename), so a run that fails or is interrupted leaves no
// half sheet, and an older file of that name stays as it was until the new one replaces it whole. The path is
// checked first (tools/OutputPath.h): never a table file, an alias or settings file, a link, a pipe or a device.
//
// The file is made, written and renamed through the descriptor of the folder the check looked at, never by path: a
// folder renamed or swapped for a link to an alias folder while the sheet is written does not move the sheet there.
// The rename replaces whatever holds the name then, and never writes through it.
#pragma once

#include "tools/OutputPath.h"

#include <QFile>
#include <QString>

namespace velmo::admin::sheet {

class SheetTarget {
public:
    // Throws CommandFailed, naming the path, when the path is refused (checkOutputPlace()) or the file cannot be
    // made there (a read-only folder, no permission).
    explicit SheetTarget(const QString &path);
    SheetTarget(const SheetTarget &) = delete;
    SheetTarget &operator=(const SheetTarget &) = delete;
    // Removes the file written aside unless commit() put it in place.
    ~SheetTarget();

    QIODevice &device() { return m_file; }
    QString path() const { return m_path; }
    // Puts the finished file in place. Throws CommandFailed when that fails (a full disk, say).
    void commit();

private:
    [[noreturn]] void fail(const QString &why) const;

    QString m_path;
    OutputPlace m_place;
    QString m_aside;  // the name of the file written aside, in the place's folder; empty once it is gone
    QFile m_file;
};

} // namespace velmo::admin::sheet
