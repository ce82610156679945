#include "tools/OutputPath.h"

#include "engine/AliasFile.h"
#include "engine/Driver.h"
#include "engine/FileKind.h"
#include "stock/StockTables.h"
#include "tools/AdminErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using velmo::engine::FileKind;
using velmo::engine::FileStatus;
using velmo::engine::Links;
using velmo::engine::fileStatus;
using velmo::engine::fileStatusAt;

namespace velmo::admin {

namespace {

// A file the engine keeps (a table, its side files, an alias file, a driver's settings) that no file of a command
// may replace, with what is there now and the folder it lives in.
struct KeptFile {
    QString path;
    QString what;       // for messages: "the table file '...' of alias VELMO", "the alias file '...'"
    FileStatus status;  // links followed; Missing while the file does not exist
    FileStatus folder;
    bool anyCase;  // the engine finds it in any case of its name
};

KeptFile keptFile(const QString &path, const QString &what, bool anyCase)
{
    return {path, what, fileStatus(path), fileStatus(QFileInfo(path).path()), anyCase};
}

void addTableFiles(std::vector<KeptFile> &files)
{
    const auto aliasFile = engine::AliasFile::load(engine::AliasFile::locate());
    for (const engine::AliasDef &alias : aliasFile.aliases()) {
        const engine::Driver *driver = nullptr;
        try {
            driver = &engine::driverFor(alias.driver, alias.name);
        } catch (const engine::EngineError &) {
            continue;  // an alias no driver can open holds no table we could harm
        }
        for (const auto &def : stockTableDefs()) {
            for (const engine::LocalFile &file : driver->localFiles(alias, def.name)) {
                const QString what = file.side
                                         ? QStringLiteral("'%1', a side file of a table of alias %2").arg(file.path, alias.name)
                                         : QStringLiteral("the table file '%1' of alias %2").arg(file.path, alias.name);
                files.push_back(keptFile(file.path, what, true));
            }
        }
    }
}

void addSettingsFiles(std::vector<KeptFile> &files)
{
    for (const QString &path : engine::AliasFile::candidates())
        files.push_back(keptFile(path, QStringLiteral("the alias file '%1'").arg(path), false));
    for (const QString &name : engine::driverNames())
        for (const engine::SettingsFile &file : engine::driverFor(name, QString()).settingsFiles())
            files.push_back(keptFile(file.path, QStringLiteral("%1 '%2'").arg(file.what, file.path), false));
}

std::vector<KeptFile> keptFiles()
{
    std::vector<KeptFile> files;
    addSettingsFiles(files);
    addTableFiles(files);
    return files;
}

[[noreturn]] void refuse(const QString &path, const QString &why)
{
    throw CommandFailed(QStringLiteral("Cannot write '%1': %2").arg(path, why));
}

const KeptFile *sameFileAs(const std::vector<KeptFile> &kept, const FileStatus &status)
{
    for (const KeptFile &k : kept)
        if (k.status.sameFile(status))
            return &k;
    return nullptr;
}

// The folder part and the last name of `path`, split where the write would split them.
std::pair<QString, QString> splitLast(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QStringLiteral("."), path};
    return {slash == 0 ? QStringLiteral("/") : path.left(slash), path.mid(slash + 1)};
}

[[noreturn]] void unreachableFolder(const QString &path, const QString &folder, int error)
{
    if (error == ENOENT)
        refuse(path, QStringLiteral("folder '%1' does not exist").arg(folder));
    if (error == ENOTDIR)
        refuse(path, QStringLiteral("folder '%1' is not a folder, or a part of its path is a file").arg(folder));
    if (error == ELOOP)
        refuse(path, QStringLiteral("folder '%1' is a loop of symbolic links").arg(folder));
    refuse(path, QStringLiteral("folder '%1' cannot be reached: %2")
                     .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
}

QString realFolder(const QString &path, const QString &folder)
{
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(folder).constData(), resolved))
        return QFile::decodeName(resolved);
    unreachableFolder(path, folder, errno);
}

// Where the link `name` in `folder` (whose path is `folderPath`) leads, as an absolute path.
QString linkTarget(int folder, const QString &folderPath, const QString &name)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(folder, QFile::encodeName(name).constData(), target, sizeof target);
    if (length < 0)
        return QString();
    return QDir::cleanPath(QDir(folderPath).absoluteFilePath(QFile::decodeName(QByteArray(target, int(length)))));
}

} // namespace

OutputPlace::OutputPlace(OutputPlace &&other) noexcept
    : m_path(std::move(other.m_path)), m_name(std::move(other.m_name)), m_folder(std::exchange(other.m_folder, -1))
{
}

OutputPlace::~OutputPlace()
{
    if (m_folder >= 0)
        ::close(m_folder);
}

OutputPlace checkOutputPlace(const QString &path)
{
    const auto [folder, name] = splitLast(path);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        const FileStatus status = fileStatus(path);
        refuse(path, status.exists() ? engine::whyNotRegular(status) : QStringLiteral("it names no file"));
    }
    const QString real = realFolder(path, folder);
    const QString resolved = real == QLatin1String("/") ? real + name : real + QLatin1Char('/') + name;
    // From here on the folder is this descriptor's: should its path be renamed or swapped for a link while the file
    // is written, the checks below and the write still mean the folder they looked at.
    const int fd = ::open(QFile::encodeName(real).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        unreachableFolder(path, folder, errno);
    OutputPlace place(resolved, name, fd);

    const std::vector<KeptFile> kept = keptFiles();
    const FileStatus here = fileStatusAt(fd, name, Links::DoNotFollow);
    if (here.kind == FileKind::Link) {
        const FileStatus target = fileStatusAt(fd, name);
        if (const KeptFile *k = sameFileAs(kept, target))
            refuse(path, QStringLiteral("it is a link to %1").arg(k->what));
        refuse(path, QStringLiteral("it is a symbolic link (to '%1'); a file is never written through a link: "
                                    "name the file itself, or remove the link")
                         .arg(linkTarget(fd, real, name)));
    }
    if (here.exists()) {
        if (const KeptFile *k = sameFileAs(kept, here))
            refuse(path, QStringLiteral("it is %1").arg(k->what));
        if (here.kind != FileKind::Regular)
            refuse(path, engine::whyNotRegular(here));
    } else if (here.error != ENOENT) {
        refuse(path, engine::whyNotRegular(here));
    }
    const FileStatus folderStatus = engine::fileStatusOf(fd);
    for (const KeptFile &k : kept) {
        if (!k.folder.sameFile(folderStatus))
            continue;
        const QString keptName = QFileInfo(k.path).fileName();
        if (keptName == name)
            refuse(path, QStringLiteral("it would take the place of %1").arg(k.what));
        if (k.anyCase && keptName.compare(name, Qt::CaseInsensitive) == 0)
            refuse(path, QStringLiteral("its name differs only in case from %1, and the engine finds a table's files "
                                        "in any case of their names")
                             .arg(k.what));
    }
    return place;
}

QString resolveOutputPath(const QString &path)
{
    return checkOutputPlace(path).path();
}

} // namespace velmo::admin
