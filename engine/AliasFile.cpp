#include "engine/AliasFile.h"

#include "engine/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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
    if (QFileInfo::exists(user))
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

AliasFile AliasFile::load(const QString &path)
{
    AliasFile file;
    file.m_path = path;
    QFileInfo info(path);
    if (!info.exists())
        return file;
    file.m_fileExists = true;
    QFile f(path);
    if (info.isDir() || !f.open(QIODevice::ReadOnly))
        throw EngineError(ErrorKind::AliasFileInvalid,
                          QStringLiteral("Cannot read alias file %1: %2")
                              .arg(path, info.isDir() ? QStringLiteral("it is a folder") : f.errorString()));
    const QString text = QString::fromUtf8(f.readAll());

    for (const IniSection &section : parseIni(text, path)) {
        if (file.find(section.name))
            invalid(path, section.line, QStringLiteral("alias '%1' is defined twice").arg(section.name));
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
    }
    return file;
}

void AliasFile::save(const QString &path) const
{
    for (const AliasDef &a : m_aliases)
        checkWritable(a);

    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw EngineError(ErrorKind::Other, QStringLiteral("Cannot create folder %1 for alias file %2").arg(dir, path));

    QString text = QStringLiteral("; Velmo database aliases: one [NAME] section per alias.\n");
    for (const AliasDef &a : m_aliases) {
        text += QStringLiteral("\n[%1]\n").arg(a.name);
        if (!a.driver.isEmpty())
            text += QStringLiteral("driver = %1\n").arg(a.driver);
        if (!a.path.isEmpty())
            text += QStringLiteral("path = %1\n").arg(a.path);
        if (!a.service.isEmpty())
            text += QStringLiteral("service = %1\n").arg(a.service);
    }

    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw EngineError(ErrorKind::Other, QStringLiteral("Cannot write alias file %1: %2").arg(path, out.errorString()));
    out.write(text.toUtf8());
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

void AliasFile::set(const AliasDef &alias)
{
    checkWritable(alias);
    for (AliasDef &a : m_aliases) {
        if (sameName(a.name, alias.name)) {
            a = alias;
            return;
        }
    }
    m_aliases.push_back(alias);
}

bool AliasFile::remove(const QString &name)
{
    for (auto it = m_aliases.begin(); it != m_aliases.end(); ++it) {
        if (sameName(it->name, name.trimmed())) {
            m_aliases.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<AliasDef> AliasFile::aliases() const
{
    return m_aliases;
}

} // namespace velmo::engine
