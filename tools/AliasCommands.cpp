/*
 * Carries out the `alias` subcommands: one dispatcher picks a handler by the second word, and each
 * handler checks its words and options before it touches the alias file. Set and remove edit
 * through an AliasChange: begin, alter the file object, then save, so a throw before the save
 * skips the write. List and file only read. Failures leave as UsageError for a wrong command line
 * or CommandFailed for one that could not be carried out.
 */
#include "tools/AliasCommands.h"

#include "engine/AliasFile.h"
#include "engine/Driver.h"
#include "tools/AdminErrors.h"
#include "tools/AliasEditing.h"
#include "tools/CommandLine.h"

#include <QDir>
#include <QFileInfo>

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;

namespace velmo::admin {

namespace {

const QString kSetUsage = QStringLiteral("alias set NAME --driver sqlite --path DIR | --driver postgresql --service SVC");

// Saves first and mentions the copy afterwards, so a save that throws prints no claim of success.
void save(const AliasChange &change, QTextStream &out)
{
    change.save();
    if (!change.copiedFrom().isEmpty())
        out << "copied the aliases of " << change.copiedFrom() << " into " << change.savePath() << "\n";
}

void aliasSet(const CommandLine &line, QTextStream &out)
{
    // The count includes "alias" and "set", which makes words()[2] below the NAME.
    line.expectWords(3, kSetUsage);
    const QString name = line.words()[2];
    checkAliasName(name);

    AliasDef def;
    def.name = name;
    def.driver = line.requiredOption(QStringLiteral("driver"), kSetUsage);
    // This match is case-sensitive, unlike the one in aliasShown, and comes before driverFor is
    // asked for that driver.
    if (!velmo::engine::driverNames().contains(def.driver))
        throw UsageError(QStringLiteral("unknown driver '%1' (%2)")
                             .arg(def.driver, velmo::engine::driverNames().join(QStringLiteral(" or "))));
    // Which option is required depends on the driver, so the allowed options can be checked only
    // now: with sqlite, --service is refused.
    const velmo::engine::AliasNeeds needs = velmo::engine::driverFor(def.driver, name).aliasNeeds();
    line.allowOnly({QStringLiteral("driver"), needs.key}, kSetUsage);
    QString given = line.requiredOption(needs.key, kSetUsage);
    checkOneLine(needs.key, given);
    if (needs.isFolder) {
        const QFileInfo folder(given);
        if (!folder.exists())
            throw CommandFailed(QStringLiteral("folder '%1' does not exist").arg(given));
        if (!folder.isDir())
            throw CommandFailed(QStringLiteral("'%1' is not a folder").arg(given));
        // Stored absolute, so the alias does not depend on the directory a later program starts
        // in: "../db/" given in /data becomes "/db".
        given = QDir::cleanPath(folder.absoluteFilePath());
    }
    def.setValue(needs.key, given);

    AliasChange change = AliasChange::begin();
    change.file().set(def);
    save(change, out);
    out << "alias " << name << " -> " << def.driver << " " << given
        << " (" << change.savePath() << ")\n";
}

// Where an alias points, as its driver names it; an alias of a driver this build lacks shows what it holds.
QString aliasShown(const AliasDef &a)
{
    if (velmo::engine::driverNames().contains(a.driver, Qt::CaseInsensitive))
        return velmo::engine::aliasLocation(a);
    // No driver is there to say which value counts, so the path is shown, or the service when the
    // path is empty.
    return a.path.isEmpty() ? a.service : a.path;
}

// One alias per line with tabs between name, driver and location, so a location with spaces stays
// one field.
void aliasList(const CommandLine &line, QTextStream &out)
{
    line.expectWords(2, QStringLiteral("alias list"));
    line.allowOnly({}, QStringLiteral("alias list"));
    const AliasFile file = AliasFile::load(AliasFile::locate());
    for (const AliasDef &a : file.aliases())
        out << a.name << '\t' << a.driver << '\t' << aliasShown(a) << '\n';
}

void aliasRemove(const CommandLine &line, QTextStream &out)
{
    line.expectWords(3, QStringLiteral("alias remove NAME"));
    line.allowOnly({}, QStringLiteral("alias remove NAME"));
    const QString name = line.words()[2];
    AliasChange change = AliasChange::begin();
    // An unknown name throws before save(), so nothing is written. The message names the file the
    // aliases were copied from, if there was one, since that is where the user would look for the
    // name.
    if (!change.file().remove(name))
        throw CommandFailed(QStringLiteral("alias '%1' is not defined in %2")
                                .arg(name, change.copiedFrom().isEmpty() ? change.savePath() : change.copiedFrom()));
    save(change, out);
    out << "removed alias " << name << " (" << change.savePath() << ")\n";
}

// A missing file is noted but is no error: the path is still useful for knowing where aliases are
// looked for.
void aliasFile(const CommandLine &line, QTextStream &out)
{
    line.expectWords(2, QStringLiteral("alias file"));
    line.allowOnly({}, QStringLiteral("alias file"));
    const QString path = AliasFile::locate();
    out << path << (QFileInfo::exists(path) ? "" : " (does not exist)") << '\n';
}

} // namespace

void runAliasCommand(const CommandLine &line, QTextStream &out)
{
    // value(1) gives an empty string when `alias` stands alone, where [1] would be out of range;
    // the isEmpty() branch below relies on it.
    const QString sub = line.words().value(1);
    if (sub == QLatin1String("set"))
        aliasSet(line, out);
    else if (sub == QLatin1String("list"))
        aliasList(line, out);
    else if (sub == QLatin1String("remove"))
        aliasRemove(line, out);
    else if (sub == QLatin1String("file"))
        aliasFile(line, out);
    else if (sub.isEmpty())
        throw UsageError(QStringLiteral("'alias' needs a subcommand: set, list, remove or file"));
    else
        throw UsageError(QStringLiteral("unknown subcommand 'alias %1' (set, list, remove or file)").arg(sub));
}

} // namespace velmo::admin
