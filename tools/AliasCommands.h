// `velmo-admin alias …`: reads and changes the alias file. Reading uses the file the program reads
// (AliasFile::locate()); changes go to AliasFile::locateForWriting(). When that file does not exist yet but the
// program currently reads another one (the system file), the change starts from a copy of it: otherwise the new
// user file would hide every system alias from the program.
#pragma once

#include <QTextStream>

namespace velmo::admin {

class CommandLine;

// Runs `alias set|list|remove|file`. Throws UsageError, CommandFailed or EngineError.
void runAliasCommand(const CommandLine &line, QTextStream &out);

} // namespace velmo::admin
