// Changing the alias file, shared by `velmo-admin alias` and the launcher `velmo`, so both write the same file by
// the same rules. Changes go to AliasFile::locateForWriting(). When that file does not exist yet but the program
// currently reads another one (the system file), the change starts from a copy of it: otherwise the new user file
// would hide every system alias from the program. Saving is atomic (AliasFile::save()). A change holds an exclusive
// lock (flock) on the folder of the file it saves from begin() until it is destroyed, so two tools changing the file
// at once take turns and neither loses the other's alias; readers need no lock, as the save replaces the file whole.
#pragma once

#include "engine/AliasFile.h"

#include <QString>
#include <memory>

namespace velmo::admin {

// An alias name is an INI section name and a word typed on command lines: refuses (UsageError) what would break
// either.
void checkAliasName(const QString &name);
// Refuses (UsageError) a value that would not stay on one INI line.
void checkOneLine(const QString &what, const QString &value);

// The alias file a change starts from, and where it is saved.
class AliasChange {
public:
    // Reads the file a change starts from. Throws EngineError for a file that cannot be read.
    static AliasChange begin();

    velmo::engine::AliasFile &file() { return m_file; }
    const QString &savePath() const { return m_savePath; }
    // Non-empty when the user's file starts as a copy of the file the program reads now.
    const QString &copiedFrom() const { return m_copiedFrom; }
    // Throws EngineError when the file cannot be written; the old file then stays as it was.
    void save() const;

private:
    velmo::engine::AliasFile m_file;
    QString m_savePath;
    QString m_copiedFrom;
    std::shared_ptr<int> m_lock;  // the locked folder's descriptor, closed (and so unlocked) with the last copy
};

// Adds `alias`, refusing (CommandFailed) to replace one of that name: for a first start, where an alias somebody
// defined meanwhile must win. Returns the file written.
QString defineNewAlias(const velmo::engine::AliasDef &alias);

} // namespace velmo::admin
