// velmo-admin: see CommandLine.cpp's help text. Every failure ends here as one line on stderr and an exit code
// (0 done, 1 the operation failed, 2 the command line is wrong); nothing is half done silently.
#include "dataset/Exceptions.h"
#include "engine/EngineError.h"
#include "tools/AdminErrors.h"
#include "tools/AliasCommands.h"
#include "tools/CommandLine.h"
#include "tools/CopyCommand.h"
#include "tools/HistoryCommand.h"
#include "tools/ImportCommand.h"
#include "tools/SheetCommand.h"
#include "tools/TableCommands.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

using namespace velmo::admin;

namespace {

enum ExitCode { Done = 0, Failed = 1, BadUsage = 2 };

// Picks the command by its first word and passes the whole line on, so each command checks its own
// arguments. The comparison is exact: "Create" is an unknown command.
void dispatch(const CommandLine &line, QTextStream &out)
{
    // value(0) gives an empty string when there are no words, where [0] would be out of range; the
    // empty case below then reports it.
    const QString command = line.words().value(0);
    if (command == QLatin1String("alias"))
        runAliasCommand(line, out);
    else if (command == QLatin1String("create"))
        runCreate(line, out);
    else if (command == QLatin1String("demo"))
        runDemo(line, out);
    else if (command == QLatin1String("check"))
        runCheck(line, out);
    else if (command == QLatin1String("reorder"))
        runReorder(line, out);
    else if (command == QLatin1String("copy"))
        runCopy(line, out);
    else if (command == QLatin1String("import"))
        runImport(line, out);
    else if (command == QLatin1String("sheet"))
        runSheet(line, out);
    else if (command == QLatin1String("history"))
        runHistory(line, out);
    else if (command == QLatin1String("restore"))
        runRestore(line, out);
    else if (command == QLatin1String("journal"))
        runJournal(line, out);
    else if (command.isEmpty())
        throw UsageError(QStringLiteral("no command given"));
    else
        throw UsageError(QStringLiteral("unknown command '%1'").arg(command));
}

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before the arguments are read, as QCoreApplication::arguments() needs an
    // application object.
    const auto app = createAdminApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmo-admin"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    try {
        const CommandLine line = CommandLine::parse(QCoreApplication::arguments().mid(1));
        // Help and version are answered before dispatch(), so they need no command word.
        if (line.helpRequested()) {
            out << helpText();
            return Done;
        }
        if (line.versionRequested()) {
            out << "velmo-admin " VELMO_VERSION "\n";
            return Done;
        }
        dispatch(line, out);
        return Done;
    } catch (const UsageError &e) {
        // Sends what the command has already printed ahead of the error line; left in the buffer,
        // it would come out only when main() ends. The other handlers do the same.
        out.flush();
        err << "velmo-admin: " << e.message() << "\nTry 'velmo-admin --help'.\n";
        return BadUsage;
    } catch (const AdminError &e) {
        out.flush();
        err << e.message() << '\n';
    } catch (const velmo::engine::EngineError &e) {
        out.flush();
        err << e.message() << '\n';
    } catch (const Exception &e) {
        out.flush();
        err << e.Message << '\n';
    } catch (const std::exception &e) {
        // Handlers are tried in order, so the most general one stands last.
        out.flush();
        err << QString::fromLocal8Bit(e.what()) << '\n';
    }
    // Reached only from the handlers that do not return: a usage error has left with 2, success
    // with 0.
    return Failed;
}
