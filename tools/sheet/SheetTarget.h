// A file the sheet is written to. It is written aside, in the target's own folder, and takes the target's name
// only once it is complete (QSaveFile: a rename, after the data is on disk), so a run that fails or is interrupted
// leaves no half sheet, and an older file of that name stays as it was until the new one replaces it whole. The path
// is checked first (tools/OutputPath.h): never a table file, a link, a pipe or a device. Once the file is open, its
// place is fixed: the rename that puts it there replaces whatever holds the name then, and never writes through it.
#pragma once

#include <QSaveFile>
#include <QString>

namespace velmo::admin::sheet {

class SheetTarget {
public:
    // Throws CommandFailed, naming the path, when the path is refused (resolveOutputPath()) or the file cannot be
    // made there (a read-only folder, no permission).
    explicit SheetTarget(const QString &path);
    SheetTarget(const SheetTarget &) = delete;
    SheetTarget &operator=(const SheetTarget &) = delete;

    QIODevice &device() { return m_file; }
    QString path() const { return m_path; }
    // Puts the finished file in place. Throws CommandFailed when that fails (a full disk, say).
    void commit();

private:
    QString m_path;
    QSaveFile m_file;
};

} // namespace velmo::admin::sheet
