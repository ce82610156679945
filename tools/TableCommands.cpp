#include "tools/TableCommands.h"

#include "engine/AliasFile.h"
#include "engine/SqliteSchema.h"
#include "stock/StockData.h"
#include "tools/AdminErrors.h"
#include "tools/CommandLine.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;

namespace velmo::admin {

namespace {

const QStringList kTableFiles = {QStringLiteral("NAIM.db"), QStringLiteral("NALICH.DB")};

QString aliasArgument(const CommandLine &line, const QString &command)
{
    const QString usage = command + QStringLiteral(" NAME");
    line.expectWords(2, usage);
    line.allowOnly({}, usage);
    return line.words()[1];
}

// The folder of a sqlite alias; the engine's own error when the alias is not defined.
QString sqliteFolder(const QString &aliasName, const QString &command)
{
    const AliasDef alias = AliasFile::load(AliasFile::locate()).resolve(aliasName);
    if (alias.driver != QLatin1String("sqlite"))
        throw CommandFailed(QStringLiteral("alias '%1' uses the %2 driver; '%3' works on sqlite folders only")
                                .arg(aliasName, alias.driver, command));
    if (!QFileInfo(alias.path).isDir())
        throw CommandFailed(QStringLiteral("folder '%1' of alias '%2' does not exist").arg(alias.path, aliasName));
    return alias.path;
}

// The engine finds a table file case-insensitively when no exact name exists, so "naim.db" already is the
// product table: creating NAIM.db beside it would hide the user's rows behind an empty table.
void refuseExistingTables(const QString &folder)
{
    const QStringList present = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &file : present) {
        for (const QString &table : kTableFiles) {
            if (file.compare(table, Qt::CaseInsensitive) == 0)
                throw CommandFailed(QStringLiteral("table file '%1' exists already; create never replaces a table")
                                        .arg(QDir(folder).filePath(file)));
        }
    }
}

} // namespace

void runCreate(const CommandLine &line, QTextStream &out)
{
    const QString name = aliasArgument(line, QStringLiteral("create"));
    const QString folder = sqliteFolder(name, QStringLiteral("create"));
    refuseExistingTables(folder);
    velmo::engine::sqlite::createStockTables(folder);
    out << "created " << kTableFiles.join(QStringLiteral(" and ")) << " in " << folder << '\n';
}

void runDemo(const CommandLine &line, QTextStream &out)
{
    const QString name = aliasArgument(line, QStringLiteral("demo"));
    const QString folder = sqliteFolder(name, QStringLiteral("demo"));
    velmo::engine::sqlite::addDemoRows(folder);
    out << "added demo rows to the tables in " << folder << '\n';
}

void runCheck(const CommandLine &line, QTextStream &out)
{
    const QString name = aliasArgument(line, QStringLiteral("check"));
    QObject owner;
    const StockData data = createStockData(&owner);
    data.Table1->DatabaseName = name;
    data.Table2->DatabaseName = name;
    openStockData(data);
    out << "OK\n";
}

} // namespace velmo::admin
