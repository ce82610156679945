// A minimal INI reader for the engine's own configuration files: `[section]` headers, `key = value` lines,
// whole-line comments starting with ';' or '#', blank lines. No escapes, no quoting, no inline comments (a value
// runs to the end of its line, trimmed), so a folder path may hold any character but a line break. Anything else is
// an EngineError(AliasFileInvalid) naming the file and the line.
#pragma once

#include <QString>
#include <vector>

namespace velmo::engine {

struct IniEntry {
    QString key;
    QString value;
    int line = 0;
};

struct IniSection {
    QString name;
    int line = 0;
    std::vector<IniEntry> entries;
};

// Parses `text`; `fileName` only names the file in error messages.
std::vector<IniSection> parseIni(const QString &text, const QString &fileName);

} // namespace velmo::engine
