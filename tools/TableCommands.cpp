#include "tools/TableCommands.h"

#include "engine/AliasFile.h"
#include "engine/SqliteSchema.h"
#include "engine/sqlite/SqliteDriver.h"
#include "stock/StockData.h"
#include "tools/AdminErrors.h"
#include "tools/CommandLine.h"

#include <QObject>

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;

namespace velmo::admin {

namespace {

QString aliasArgument(const CommandLine &line, const QString &command)
{
    const QString usage = command + QStringLiteral(" NAME");
    line.expectWords(2, usage);
    line.allowOnly({}, usage);
    return line.words()[1];
}

// The folder of a sqlite alias, checked as the program checks it; the engine's own error when the alias is not
// defined or its folder is not one (missing, relative, a file, a loop of links). A table file already there under
// any case of its name is refused by the engine itself, before it writes anything.
QString sqliteFolder(const QString &aliasName, const QString &command)
{
    const AliasDef alias = AliasFile::load(AliasFile::locate()).resolve(aliasName);
    if (alias.driver != QLatin1String("sqlite"))
        throw CommandFailed(QStringLiteral("alias '%1' uses the %2 driver; '%3' works on sqlite folders only")
                                .arg(aliasName, alias.driver, command));
    return velmo::engine::sqlite::aliasFolder(alias);
}

} // namespace

void runCreate(const CommandLine &line, QTextStream &out)
{
    const QString name = aliasArgument(line, QStringLiteral("create"));
    const QString folder = sqliteFolder(name, QStringLiteral("create"));
    const QStringList created = velmo::engine::sqlite::createStockTables(folder);
    if (created.size() == 2)
        out << "created NAIM.db and NALICH.DB in " << folder << '\n';
    else
        out << "created " << created.join(QStringLiteral(", ")) << " in " << folder
            << " (the other table, empty, was left there by a create that was stopped)\n";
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
