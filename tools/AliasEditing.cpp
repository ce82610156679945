#include "tools/AliasEditing.h"

#include "tools/AdminErrors.h"

#include <QFileInfo>

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;

namespace velmo::admin {

void checkAliasName(const QString &name)
{
    static const QString forbidden = QStringLiteral("[]=;#\\\"");
    bool ok = !name.isEmpty() && name.trimmed() == name;
    for (const QChar c : name)
        ok = ok && c.isPrint() && !forbidden.contains(c);
    if (!ok)
        throw UsageError(QStringLiteral("'%1' is not a usable alias name (no brackets, '=', ';', '#', quotes, "
                                        "backslashes, control characters or surrounding blanks)").arg(name));
}

void checkOneLine(const QString &what, const QString &value)
{
    for (const QChar c : value) {
        if (!c.isPrint() && c != QLatin1Char(' '))
            throw UsageError(QStringLiteral("%1 '%2' contains a control character").arg(what, value));
    }
}

AliasChange AliasChange::begin()
{
    AliasChange change;
    change.m_savePath = AliasFile::locateForWriting();
    const QString readPath = AliasFile::locate();
    if (!QFileInfo::exists(change.m_savePath) && readPath != change.m_savePath && QFileInfo::exists(readPath)) {
        change.m_file = AliasFile::load(readPath);
        change.m_copiedFrom = readPath;
    } else {
        change.m_file = AliasFile::load(change.m_savePath);
    }
    return change;
}

void AliasChange::save() const
{
    m_file.save(m_savePath);
}

QString defineNewAlias(const AliasDef &alias)
{
    checkAliasName(alias.name);
    AliasChange change = AliasChange::begin();
    if (change.file().find(alias.name))
        throw CommandFailed(QStringLiteral("alias '%1' is already defined in %2")
                                .arg(alias.name, change.copiedFrom().isEmpty() ? change.savePath() : change.copiedFrom()));
    change.file().set(alias);
    change.save();
    return change.savePath();
}

} // namespace velmo::admin
