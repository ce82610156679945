// The alias file: named databases, outside the program. An INI file with one section per alias:
//
//   [VELMO]
//   driver = sqlite
//   path = /home/clerk/velmo
//
// or `driver = postgresql` with `service = NAME` (a libpq service; passwords live in libpq's own password file and
// never here). The file is found at $VELMO_ALIASES when that is set, else at ${XDG_CONFIG_HOME:-~/.config}/velmo/
// aliases.ini when that exists, else at /etc/velmo/aliases.ini. Alias names compare case-insensitively, as the old
// engine's did. Reading never writes and reads a regular file only (a named pipe there is refused at once rather
// than waited on); a malformed file is an EngineError(AliasFileInvalid) naming the file and line. An sqlite alias's
// folder must be absolute: the program may start from any folder.
#pragma once

#include "engine/EngineError.h"

#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace velmo::engine {

struct AliasDef {
    QString name;
    QString driver;   // "sqlite" or "postgresql"
    QString path;     // sqlite: the folder holding the table files
    QString service;  // postgresql: the libpq service name

    // The location by the key its driver names (Driver::aliasNeeds()): "path" or "service"; empty for others.
    QString value(const QString &key) const;
    void setValue(const QString &key, const QString &value);
};

class AliasFile {
public:
    // Where the aliases are read from, by the rules above (the first candidate that applies; may not exist).
    static QString locate();
    // Where `velmo-admin alias set` writes: $VELMO_ALIASES if set, else the user's file.
    static QString locateForWriting();
    // The same rules with another system-wide file in place of /etc/velmo/aliases.ini (for tests and tools).
    static QString locate(const QString &systemFile);
    static QString userFile();    // ${XDG_CONFIG_HOME:-~/.config}/velmo/aliases.ini
    static QString systemFile();  // /etc/velmo/aliases.ini
    // Every place an alias file is read from or written to by the rules above, whichever applies now: $VELMO_ALIASES
    // (when set), the user's file, the system's. A tool's own file must never replace one of them.
    static QStringList candidates();

    // Reads `path`. A missing file is an empty alias list (not an error); a malformed one throws.
    static AliasFile load(const QString &path);
    // Writes atomically (temporary file + rename), creating the folder if needed. Throws EngineError on failure.
    // The file's own bytes are kept: set() and remove() change only the lines of that alias's section (from its
    // header to its last key) or append a section, so comments, other sections and their spelling stay as written.
    void save(const QString &path) const;

    std::optional<AliasDef> find(const QString &name) const;
    // The alias, or EngineError(AliasNotDefined) naming the alias and `filePath()`.
    AliasDef resolve(const QString &name) const;
    void set(const AliasDef &alias);       // adds or replaces
    bool remove(const QString &name);      // false when there was none
    std::vector<AliasDef> aliases() const; // in file order
    QString filePath() const { return m_path; }

private:
    QString m_path;
    // The section of each alias in m_lines: its header's index and its last key's (or the header's).
    struct Span {
        int first = 0;
        int last = 0;
    };
    void locateSpans();

    bool m_fileExists = false;
    std::vector<AliasDef> m_aliases;
    QByteArrayList m_lines;     // the file split at '\n', so that joining them gives its bytes back
    std::vector<Span> m_spans;  // parallel to m_aliases
};

} // namespace velmo::engine
