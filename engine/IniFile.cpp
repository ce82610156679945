#include "engine/IniFile.h"

#include "engine/EngineError.h"

#include <QStringList>

namespace velmo::engine {

namespace {

[[noreturn]] void malformed(const QString &fileName, int line, const QString &what)
{
    throw EngineError(ErrorKind::AliasFileInvalid,
                      QStringLiteral("Malformed alias file %1, line %2: %3").arg(fileName).arg(line).arg(what));
}

} // namespace

std::vector<IniSection> parseIni(const QString &text, const QString &fileName)
{
    std::vector<IniSection> sections;
    QString body = text;
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    const QStringList lines = body.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        const QString line = lines[i].trimmed();  // also drops the '\r' of CRLF files
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.contains(QLatin1Char('\r')))  // a name or value holding a line break could not be written back
            malformed(fileName, lineNo, QStringLiteral("a carriage return inside the line"));
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                malformed(fileName, lineNo, QStringLiteral("missing ']' after the section name"));
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (name.isEmpty())
                malformed(fileName, lineNo, QStringLiteral("empty section name"));
            if (name.contains(QLatin1Char('[')) || name.contains(QLatin1Char(']')))
                malformed(fileName, lineNo, QStringLiteral("brackets inside the section name"));
            sections.push_back({name, lineNo, {}});
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            malformed(fileName, lineNo, QStringLiteral("expected '[alias]' or 'key = value'"));
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty())
            malformed(fileName, lineNo, QStringLiteral("no key before '='"));
        if (sections.empty())
            malformed(fileName, lineNo, QStringLiteral("'%1' comes before any [alias] section").arg(key));
        sections.back().entries.push_back({key, line.mid(eq + 1).trimmed(), lineNo});
    }
    return sections;
}

} // namespace velmo::engine
