#include "tools/launcher/FirstStock.h"

#include "dataset/Exceptions.h"
#include "engine/EngineError.h"
#include "tools/AdminErrors.h"
#include "tools/AliasEditing.h"
#include "tools/StockSetup.h"
#include "engine/Driver.h"
#include "stock/StockTables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;

namespace velmo::launcher {

namespace {

QString dataFolder(const QString &name)
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/velmo/") + name);
}

QString shownPath(const QString &path)
{
    const QString home = QDir::homePath();
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

QString libpqFileShown(const char *variable, const char *homeName)
{
    const QString set = qEnvironmentVariable(variable);
    return shownPath(set.isEmpty() ? QDir::homePath() + QLatin1Char('/') + QLatin1String(homeName) : set);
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

// Makes the empty tables in `alias`'s folder (and the folder when missing), with the demo rows if asked; a later
// step that fails takes away what this made.
PreparedStock createIn(const AliasDef &alias, bool withDemoRows)
{
    PreparedStock made;
    made.alias = alias;
    made.madeFolder = makeFolder(alias.path);
    try {
        made.madeTables = createStockTables(alias);
        if (withDemoRows)
            finishDemoRows(alias);
        made.warnings = admin::checkStockAt(alias);
    } catch (...) {
        made.undo();
        throw;
    }
    return made;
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

void PreparedStock::undo() const
{
    const velmo::engine::Driver &driver = velmo::engine::driverFor(alias.driver, alias.name);
    for (const QString &table : madeTables) {
        for (const velmo::engine::LocalFile &file : driver.localFiles(alias, table))
            QFile::remove(file.path);
    }
    if (madeFolder)
        QDir().rmdir(alias.path);  // only when nothing else came into it
}

PreparedStock prepareNewStock(const QString &folder)
{
    return createIn(folderAlias(folder), false);
}

PreparedStock prepareFolderStock(const QString &folder)
{
    PreparedStock prepared;
    prepared.alias = folderAlias(folder);
    checkFolder(prepared.alias.path);
    prepared.warnings = admin::checkStockAt(prepared.alias);
    return prepared;
}

PreparedStock prepareSharedStock(const QString &service)
{
    if (service.trimmed().isEmpty())
        throw admin::CommandFailed(QStringLiteral("no service name given"));
    AliasDef alias;
    alias.name = kProgramAlias;
    alias.driver = QStringLiteral("postgresql");
    alias.service = service.trimmed();
    admin::checkOneLine(QStringLiteral("service"), alias.service);
    const QStringList warnings = admin::checkStockAt(alias);
    return {alias, {}, false, warnings};
}

PreparedStock prepareDemoStock(const QString &folder)
{
    const AliasDef alias = folderAlias(folder);
    const QDir dir(alias.path);
    if (dir.exists(QStringLiteral("NAIM.db")) && dir.exists(QStringLiteral("NALICH.DB"))) {
        // Tried before: the same demo again, with whatever the clerk did to it, rather than a refusal; one whose
        // run was stopped before its lines went in gets them now.
        finishDemoRows(alias);
        const QStringList warnings = admin::checkStockAt(alias);
        return {alias, {}, false, warnings};
    }
    // None yet, or the one empty table of a run stopped between the two: create makes what is missing.
    return createIn(alias, true);
}

QString defineProgramAlias(const AliasDef &alias)
{
    return admin::defineNewAlias(alias);
}

ChoiceOutcome carryOutChoice(const std::function<PreparedStock()> &prepare, QStringList *warnings)
{
    if (programAliasDefined())
        return ChoiceOutcome::DefinedMeanwhile;
    PreparedStock prepared;
    try {
        prepared = prepare();
    } catch (...) {
        if (programAliasDefined())
            return ChoiceOutcome::DefinedMeanwhile;
        throw;
    }
    try {
        defineProgramAlias(prepared.alias);
    } catch (...) {
        prepared.undo();
        if (programAliasDefined())
            return ChoiceOutcome::DefinedMeanwhile;
        throw;
    }
    if (warnings)
        *warnings = prepared.warnings;
    return ChoiceOutcome::Defined;
}

bool stockTablesIn(const QString &folder)
{
    for (const QString &file : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (file.compare(QLatin1String("NAIM.db"), Qt::CaseInsensitive) == 0
            || file.compare(QLatin1String("NALICH.DB"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString serviceFileShown()
{
    return libpqFileShown("PGSERVICEFILE", ".pg_service.conf");
}

QString passwordFileShown()
{
    return libpqFileShown("PGPASSFILE", ".pgpass");
}

QString unbrokenPath(const QString &path)
{
    // A word joiner after each slash: a wrapping label may break a line after a slash, and "~/.local/share/" on one
    // line with "velmo/demo" on the next reads as two places.
    QString shown = shownPath(path);
    shown.replace(QLatin1Char('/'), QStringLiteral("/\u2060"));
    return shown;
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
