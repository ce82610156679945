#include "tools/TableCommands.h"

#include "engine/AliasFile.h"
#include "engine/Driver.h"
#include "stock/StockData.h"
#include "stock/StockTables.h"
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

AliasDef resolveAlias(const QString &aliasName)
{
    return AliasFile::load(AliasFile::locate()).resolve(aliasName);
}

} // namespace

// The driver refuses a table that exists already (under any case of its name), before it writes anything.
void runCreate(const CommandLine &line, QTextStream &out)
{
    const AliasDef alias = resolveAlias(aliasArgument(line, QStringLiteral("create")));
    const QStringList created = createStockTables(alias);
    const QString where = velmo::engine::aliasLocation(alias);
    if (created.size() == 2)
        out << "created NAIM.db and NALICH.DB in " << where << '\n';
    else
        out << "created " << created.join(QStringLiteral(", ")) << " in " << where
            << " (the other table, empty, was left there by a create that was stopped)\n";
}

void runDemo(const CommandLine &line, QTextStream &out)
{
    const AliasDef alias = resolveAlias(aliasArgument(line, QStringLiteral("demo")));
    addDemoRows(alias);
    out << "added demo rows to the tables in " << velmo::engine::aliasLocation(alias) << '\n';
}

void runReorder(const CommandLine &line, QTextStream &out)
{
    const AliasDef alias = resolveAlias(aliasArgument(line, QStringLiteral("reorder")));
    const QStringList changed =
        velmo::engine::driverFor(alias.driver, alias.name).convertOrder(alias, stockTableDefs());
    const QString where = velmo::engine::aliasLocation(alias);
    if (changed.isEmpty())
        out << "the stock in " << where << " is in Russian alphabetical order already\n";
    else
        out << changed.join(QStringLiteral(", ")) << " in " << where << " now sorted in Russian alphabetical order\n";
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
    // The program works on such tables, but its windows would not show the other clerks' saves by themselves.
    QTextStream err(stderr);
    for (const auto &def : stockTableDefs()) {
        if (!velmo::engine::openTable(name, def.name)->capabilities().liveView)
            err << "warning: " << def.name << " of alias " << name
                << " does not tell the windows of other clerks' saves (a table not made by velmo-admin create?)\n";
    }
}

} // namespace velmo::admin
