/*
 * Turns each table command of velmo-admin into calls on the shared stock code and prints what they
 * return. The single name argument is checked, then resolved through the alias file into a
 * definition for the setup functions or the driver; the check passes the bare name on instead, as
 * checkStock() resolves it itself. Nothing is caught here, so errors reach the caller.
 */
#include "tools/TableCommands.h"

#include "engine/AliasFile.h"
#include "engine/Driver.h"
#include "stock/StockTables.h"
#include "tools/AdminErrors.h"
#include "tools/CommandLine.h"
#include "tools/HistoryCommand.h"
#include "tools/StockSetup.h"

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;

namespace velmo::admin {

namespace {

QString aliasArgument(const CommandLine &line, const QString &command)
{
    const QString usage = command + QStringLiteral(" NAME");
    // The command word counts too: "create VELMO" is two words, and words()[1] is the name.
    line.expectWords(2, usage);
    line.allowOnly({}, usage);
    return line.words()[1];
}

AliasDef resolveAlias(const QString &aliasName)
{
    return AliasFile::load(AliasFile::locate()).resolve(aliasName);
}

} // namespace

void runCreate(const CommandLine &line, QTextStream &out)
{
    out << createStock(resolveAlias(aliasArgument(line, QStringLiteral("create")))) << '\n';
}

void runDemo(const CommandLine &line, QTextStream &out)
{
    out << addDemoStock(resolveAlias(aliasArgument(line, QStringLiteral("demo")))) << '\n';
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
    // Runs before anything is printed: a failed check throws, so "OK" never appears for it.
    const QStringList warnings = checkStock(name);
    out << "OK\n";
    for (const QString &state : journalStates(name))
        out << state << '\n';
    // Both streams buffer on their own; flushing here puts "OK" ahead of the warnings on a shared
    // terminal.
    out.flush();
    QTextStream err(stderr);
    for (const QString &warning : warnings)
        err << "warning: " << warning << '\n';
}

} // namespace velmo::admin
