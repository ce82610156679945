#include "engine/AliasFile.h"

#include "engine/FileKind.h"
#include "engine/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

#include <unistd.h>

namespace velmo::engine {

namespace {

QString envPath(const char *name)
{
    // A variable set to the empty string counts as unset: an empty path names no file.
    return qEnvironmentVariable(name);
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

[[noreturn]] void invalid(const QString &path, int line, const QString &what)
{
    throw EngineError(ErrorKind::AliasFileInvalid,
                      QStringLiteral("Malformed alias file %1, line %2: %3").arg(path).arg(line).arg(what));
}

// A value that would break the file's line structure or its section syntax cannot be written back.
void checkWritable(const AliasDef &alias)
{
    const auto bad = [](const QString &s) { return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r')); };
    if (alias.name.trimmed().isEmpty() || bad(alias.name) || alias.name.contains(QLatin1Char('['))
        || alias.name.contains(QLatin1Char(']')) || alias.name.trimmed() != alias.name)
        throw EngineError(ErrorKind::Other, QStringLiteral("'%1' is not a valid alias name").arg(alias.name));
    for (const QString *v : {&alias.driver, &alias.path, &alias.service}) {
        if (bad(*v) || v->trimmed() != *v)
            throw EngineError(ErrorKind::Other,
                              QStringLiteral("Alias '%1': a value may not hold line breaks or surrounding blanks")
                                  .arg(alias.name));
    }
}

[[noreturn]] void unreadable(const QString &path, const QString &why)
{
    throw EngineError(ErrorKind::AliasFileInvalid, QStringLiteral("Cannot read alias file %1: %2").arg(path, why));
}

// The alias file's text, or nothing when there is no file. Only a regular file is read: a named pipe or a device
// would block or never end, long before any window shows.
std::optional<QByteArray> readAliasFile(const QString &path)
{
    const OpenedFile opened = openForReading(path);
    if (opened.missing())
        return std::nullopt;
    if (opened.fd < 0)
        unreadable(path, opened.why);
    QFile f;
    if (!f.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        unreadable(path, f.errorString());
    }
    const QByteArray text = f.readAll();
    if (f.error() != QFileDevice::NoError)
        unreadable(path, f.errorString());
    return text;
}

} // namespace

QString AliasFile::userFile()
{
    QString base = envPath("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/velmo/aliases.ini"));
}

QString AliasFile::systemFile()
{
    return QStringLiteral("/etc/velmo/aliases.ini");
}

QStringList AliasFile::candidates()
{
    QStringList files;
    if (const QString overridden = envPath("VELMO_ALIASES"); !overridden.isEmpty())
        files << overridden;
    files << userFile() << systemFile();
    return files;
}

QString AliasFile::locate()
{
    return locate(systemFile());
}

QString AliasFile::locate(const QString &systemFile)
{
    const QString overridden = envPath("VELMO_ALIASES");
    if (!overridden.isEmpty())
        return overridden;
    const QString user = userFile();
    // Anything at the user's path is the user's file, a link that leads nowhere or in a loop too: reading it then
    // says what is wrong, rather than the system's file being read in its place.
    const QFileInfo userInfo(user);
    if (userInfo.exists() || userInfo.isSymLink())
        return user;
    // When neither exists the system file is named, so "no alias file at ..." points where an administrator
    // would put one for everybody.
    return systemFile;
}

QString AliasFile::locateForWriting()
{
    const QString overridden = envPath("VELMO_ALIASES");
    return overridden.isEmpty() ? userFile() : overridden;
}

QString AliasDef::value(const QString &key) const
{
    if (key == QLatin1String("path"))
        return path;
    if (key == QLatin1String("service"))
        return service;
    return {};
}

void AliasDef::setValue(const QString &key, const QString &value)
{
    if (key == QLatin1String("path"))
        path = value;
    else if (key == QLatin1String("service"))
        service = value;
}

AliasFile AliasFile::load(const QString &path)
{
    AliasFile file;
    file.m_path = path;
    const std::optional<QByteArray> bytes = readAliasFile(path);
    if (!bytes)
        return file;
    file.m_fileExists = true;
    file.m_lines = bytes->split('\n');
    const QString text = QString::fromUtf8(*bytes);

    // Names seen so far, case-folded as sameName() compares them: a set, so that a file of many aliases is read
    // in time that grows with its length, not with its square.
    QSet<QString> names;
    for (const IniSection &section : parseIni(text, path)) {
        const QString folded = section.name.toCaseFolded();
        if (names.contains(folded))
            invalid(path, section.line, QStringLiteral("alias '%1' is defined twice").arg(section.name));
        names.insert(folded);
        AliasDef alias;
        alias.name = section.name;
        QStringList seen;
        for (const IniEntry &e : section.entries) {
            QString *target = nullptr;
            if (sameName(e.key, QStringLiteral("driver")))
                target = &alias.driver;
            else if (sameName(e.key, QStringLiteral("path")))
                target = &alias.path;
            else if (sameName(e.key, QStringLiteral("service")))
                target = &alias.service;
            else
                invalid(path, e.line, QStringLiteral("unknown key '%1' (expected driver, path or service)").arg(e.key));
            if (seen.contains(e.key.toLower()))
                invalid(path, e.line, QStringLiteral("'%1' is given twice for alias '%2'").arg(e.key, alias.name));
            seen << e.key.toLower();
            *target = e.value;
        }
        file.m_aliases.push_back(alias);
        int last = section.line - 1;
        for (const IniEntry &e : section.entries)
            last = std::max(last, e.line - 1);
        file.m_spans.push_back({section.line - 1, last});
    }
    return file;
}

void AliasFile::locateSpans()
{
    m_spans.clear();
    for (const IniSection &section : parseIni(QString::fromUtf8(m_lines.join('\n')), m_path)) {
        int last = section.line - 1;
        for (const IniEntry &e : section.entries)
            last = std::max(last, e.line - 1);
        m_spans.push_back({section.line - 1, last});
    }
}

void AliasFile::save(const QString &path) const
{
    for (const AliasDef &a : m_aliases)
        checkWritable(a);

    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw EngineError(ErrorKind::Other, QStringLiteral("Cannot create folder %1 for alias file %2").arg(dir, path));

    const QByteArray text = m_lines.join('\n');

    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw EngineError(ErrorKind::Other, QStringLiteral("Cannot write alias file %1: %2").arg(path, out.errorString()));
    out.write(text);
    if (!out.commit())
        throw EngineError(ErrorKind::Other, QStringLiteral("Cannot write alias file %1: %2").arg(path, out.errorString()));
}

std::optional<AliasDef> AliasFile::find(const QString &name) const
{
    for (const AliasDef &a : m_aliases) {
        if (sameName(a.name, name.trimmed()))
            return a;
    }
    return std::nullopt;
}

AliasDef AliasFile::resolve(const QString &name) const
{
    if (auto a = find(name))
        return *a;
    const QString where = m_fileExists ? QStringLiteral("alias file: %1").arg(m_path)
                                       : QStringLiteral("no alias file at %1").arg(m_path);
    throw EngineError(ErrorKind::AliasNotDefined, QStringLiteral("Alias '%1' is not defined (%2)").arg(name, where));
}

namespace {

// The lines of one section as this program writes it, ending as the file's lines end (CRLF in a CRLF file).
QByteArrayList sectionLines(const AliasDef &a, bool crlf)
{
    QByteArrayList lines{QByteArray("[") + a.name.toUtf8() + ']'};
    const auto add = [&](const char *key, const QString &value) {
        if (!value.isEmpty())
            lines << QByteArray(key) + " = " + value.toUtf8();
    };
    add("driver", a.driver);
    add("path", a.path);
    add("service", a.service);
    if (crlf) {
        for (QByteArray &l : lines)
            l += '\r';
    }
    return lines;
}

} // namespace

void AliasFile::set(const AliasDef &alias)
{
    checkWritable(alias);
    const bool crlf = !m_lines.isEmpty() && m_lines.constFirst().endsWith('\r');
    for (size_t i = 0; i < m_aliases.size(); ++i) {
        if (!sameName(m_aliases[i].name, alias.name))
            continue;
        m_aliases[i] = alias;
        const Span span = m_spans[i];
        QByteArrayList lines = sectionLines(alias, crlf);
        // A byte order mark opening the file belongs to the file, not to the section that follows it.
        if (span.first == 0 && m_lines.constFirst().startsWith("\xEF\xBB\xBF"))
            lines.first().prepend("\xEF\xBB\xBF");
        m_lines = m_lines.mid(0, span.first) + lines + m_lines.mid(span.last + 1);
        locateSpans();
        return;
    }
    m_aliases.push_back(alias);
    // Appended after what is there, set apart by one blank line; a new file opens with a line saying what it is.
    const QByteArray eol = crlf ? "\r" : "";
    if (m_lines.isEmpty() || (m_lines.size() == 1 && m_lines.constFirst().isEmpty()))
        m_lines = {"; Velmo database aliases: one [NAME] section per alias." + eol, eol};
    else if (!m_lines.constLast().isEmpty()) {  // the last line had no line break
        m_lines.last() += eol;
        m_lines << eol;
    } else {
        m_lines.last() = eol;
    }
    m_lines << sectionLines(alias, crlf) << QByteArray();
    locateSpans();
}

bool AliasFile::remove(const QString &name)
{
    for (size_t i = 0; i < m_aliases.size(); ++i) {
        if (!sameName(m_aliases[i].name, name.trimmed()))
            continue;
        m_aliases.erase(m_aliases.begin() + qsizetype(i));
        Span span = m_spans[i];
        const QByteArray bom = span.first == 0 && m_lines.constFirst().startsWith("\xEF\xBB\xBF")
                                   ? QByteArray("\xEF\xBB\xBF") : QByteArray();
        // The blank line that set the section apart goes with it, when one stands before and after.
        const auto blank = [&](int at) { return at >= 0 && at < m_lines.size() && m_lines[at].trimmed().isEmpty(); };
        if (blank(span.first - 1) && (blank(span.last + 1) || span.last + 1 >= m_lines.size() - 1))
            --span.first;
        m_lines = m_lines.mid(0, span.first) + m_lines.mid(span.last + 1);
        if (!bom.isEmpty())
            m_lines.isEmpty() ? void(m_lines << bom) : void(m_lines.first().prepend(bom));
        locateSpans();
        return true;
    }
    return false;
}

std::vector<AliasDef> AliasFile::aliases() const
{
    return m_aliases;
}

} // namespace velmo::engine
