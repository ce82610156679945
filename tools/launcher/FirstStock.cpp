#include "tools/launcher/FirstStock.h"

#include "dataset/Exceptions.h"
#include "engine/EngineError.h"
#include "tools/AdminErrors.h"
#include "tools/AliasEditing.h"
#include "tools/StockSetup.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;

namespace velmo::launcher {

namespace {

QString dataFolder(const QString &name)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("velmo/") + name);
}

AliasDef folderAlias(const QString &folder)
{
    AliasDef alias;
    alias.name = kProgramAlias;
    alias.driver = QStringLiteral("sqlite");
    alias.path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    admin::checkOneLine(QStringLiteral("path"), alias.path);
    return alias;
}

// Makes `folder` (and its parents) when missing; returns whether it did, so a failed create can take it away again.
bool makeFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.exists()) {
        if (!info.isDir())
            throw admin::CommandFailed(QStringLiteral("'%1' is not a folder").arg(folder));
        return false;
    }
    if (!QDir().mkpath(folder))
        throw admin::CommandFailed(QStringLiteral("cannot make the folder '%1'").arg(folder));
    return true;
}

void checkFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        throw admin::CommandFailed(QStringLiteral("folder '%1' does not exist").arg(folder));
    if (!info.isDir())
        throw admin::CommandFailed(QStringLiteral("'%1' is not a folder").arg(folder));
}

// Makes the empty tables in a folder made for them; a folder this made and left empty is taken away again.
AliasDef createIn(const QString &folder, bool withDemoRows)
{
    const AliasDef alias = folderAlias(folder);
    const bool made = makeFolder(alias.path);
    try {
        admin::createStock(alias);
    } catch (...) {
        if (made)
            QDir().rmdir(alias.path);  // only when still empty
        throw;
    }
    if (withDemoRows)
        admin::addDemoStock(alias);
    admin::checkStockAt(alias);
    return alias;
}

} // namespace

QString newStockFolder()
{
    return dataFolder(QStringLiteral("stock"));
}

QString demoStockFolder()
{
    return dataFolder(QStringLiteral("demo"));
}

bool programAliasDefined()
{
    try {
        return AliasFile::load(AliasFile::locate()).find(kProgramAlias).has_value();
    } catch (const velmo::engine::EngineError &) {
        return true;
    }
}

AliasDef prepareNewStock(const QString &folder)
{
    return createIn(folder, false);
}

AliasDef prepareFolderStock(const QString &folder)
{
    const AliasDef alias = folderAlias(folder);
    checkFolder(alias.path);
    admin::checkStockAt(alias);
    return alias;
}

AliasDef prepareSharedStock(const QString &service)
{
    if (service.trimmed().isEmpty())
        throw admin::CommandFailed(QStringLiteral("no service name given"));
    AliasDef alias;
    alias.name = kProgramAlias;
    alias.driver = QStringLiteral("postgresql");
    alias.service = service.trimmed();
    admin::checkOneLine(QStringLiteral("service"), alias.service);
    admin::checkStockAt(alias);
    return alias;
}

AliasDef prepareDemoStock(const QString &folder)
{
    const AliasDef alias = folderAlias(folder);
    if (QFileInfo(alias.path).isDir() && !QDir(alias.path).isEmpty()) {
        // Tried before: the same demo again, with whatever the clerk did to it, rather than a refusal.
        admin::checkStockAt(alias);
        return alias;
    }
    return createIn(alias.path, true);
}

QString defineProgramAlias(const AliasDef &alias)
{
    return admin::defineNewAlias(alias);
}

QString errorText(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const admin::AdminError *>(&error))
        return e->message();
    if (const auto *e = dynamic_cast<const velmo::engine::EngineError *>(&error))
        return e->message();
    if (const auto *e = dynamic_cast<const Exception *>(&error))
        return e->Message;
    return QString::fromLocal8Bit(error.what());
}

} // namespace velmo::launcher
