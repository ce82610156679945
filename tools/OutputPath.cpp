#include "tools/OutputPath.h"

#include "engine/AliasFile.h"
#include "engine/Driver.h"
#include "engine/FileKind.h"
#include "stock/StockTables.h"
#include "tools/AdminErrors.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

using velmo::engine::FileKind;
using velmo::engine::FileStatus;
using velmo::engine::Links;
using velmo::engine::fileStatus;

namespace velmo::admin {

namespace {

// One file that holds (or would hold) a table, with what is there now and the folder it lives in.
struct TableFile {
    QString path;
    QString alias;
    FileStatus status;  // links followed; Missing while the file does not exist
    FileStatus folder;
    bool side;  // the table's -wal, journal, ... rather than the table file itself

    QString what() const
    {
        return side ? QStringLiteral("'%1', a side file of a table of alias %2").arg(path, alias)
                    : QStringLiteral("the table file '%1' of alias %2").arg(path, alias);
    }
};

std::vector<TableFile> tableFilesOfEveryAlias()
{
    std::vector<TableFile> files;
    const auto aliasFile = engine::AliasFile::load(engine::AliasFile::locate());
    for (const engine::AliasDef &alias : aliasFile.aliases()) {
        const engine::Driver *driver = nullptr;
        try {
            driver = &engine::driverFor(alias.driver, alias.name);
        } catch (const engine::EngineError &) {
            continue;  // an alias no driver can open holds no table we could harm
        }
        for (const auto &def : stockTableDefs()) {
            for (const QString &path : driver->localFiles(alias, def.name)) {
                const QString name = QFileInfo(path).fileName();
                const bool side = name.compare(def.name, Qt::CaseInsensitive) != 0
                                  && name.compare(def.name + QStringLiteral(".db"), Qt::CaseInsensitive) != 0;
                files.push_back({path, alias.name, fileStatus(path), fileStatus(QFileInfo(path).path()), side});
            }
        }
    }
    return files;
}

[[noreturn]] void refuse(const QString &path, const QString &why)
{
    throw CommandFailed(QStringLiteral("Cannot write '%1': %2").arg(path, why));
}

const TableFile *sameFileAs(const std::vector<TableFile> &tables, const FileStatus &status)
{
    for (const TableFile &t : tables)
        if (t.status.sameFile(status))
            return &t;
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

QString realFolder(const QString &path, const QString &folder)
{
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(folder).constData(), resolved))
        return QFile::decodeName(resolved);
    const int error = errno;
    if (error == ENOENT)
        refuse(path, QStringLiteral("folder '%1' does not exist").arg(folder));
    if (error == ENOTDIR)
        refuse(path, QStringLiteral("folder '%1' is not a folder, or a part of its path is a file").arg(folder));
    if (error == ELOOP)
        refuse(path, QStringLiteral("folder '%1' is a loop of symbolic links").arg(folder));
    refuse(path, QStringLiteral("folder '%1' cannot be reached: %2")
                     .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

QString resolveOutputPath(const QString &path)
{
    const auto [folder, name] = splitLast(path);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        const FileStatus status = fileStatus(path);
        refuse(path, status.exists() ? engine::whyNotRegular(status) : QStringLiteral("it names no file"));
    }
    const QString real = realFolder(path, folder);
    const QString resolved = real == QLatin1String("/") ? real + name : real + QLatin1Char('/') + name;

    const std::vector<TableFile> tables = tableFilesOfEveryAlias();
    const FileStatus here = fileStatus(resolved, Links::DoNotFollow);
    if (here.kind == FileKind::Link) {
        const FileStatus target = fileStatus(resolved);
        if (const TableFile *t = sameFileAs(tables, target))
            refuse(path, QStringLiteral("it is a link to %1").arg(t->what()));
        const QString leadsTo = QFileInfo(resolved).symLinkTarget();
        refuse(path, QStringLiteral("it is a symbolic link (to '%1'); a file is never written through a link: "
                                    "name the file itself, or remove the link")
                         .arg(leadsTo));
    }
    if (here.exists()) {
        if (const TableFile *t = sameFileAs(tables, here))
            refuse(path, QStringLiteral("it is %1").arg(t->what()));
        if (here.kind != FileKind::Regular)
            refuse(path, engine::whyNotRegular(here));
    } else if (here.error != ENOENT) {
        refuse(path, engine::whyNotRegular(here));
    }
    const FileStatus realStatus = fileStatus(real);
    for (const TableFile &t : tables) {
        if (!t.folder.sameFile(realStatus))
            continue;
        const QString tableName = QFileInfo(t.path).fileName();
        if (tableName == name)
            refuse(path, QStringLiteral("it would take the place of %1").arg(t.what()));
        if (tableName.compare(name, Qt::CaseInsensitive) == 0)
            refuse(path, QStringLiteral("its name differs only in case from %1, and the engine finds a table's files "
                                        "in any case of their names")
                             .arg(t.what()));
    }
    return resolved;
}

} // namespace velmo::admin
