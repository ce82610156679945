#include "tools/StockSetup.h"

#include "engine/Driver.h"
#include "stock/StockData.h"
#include "stock/StockTables.h"
#include "tools/AdminErrors.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;

namespace velmo::admin {

namespace {

// Points VELMO_ALIASES elsewhere while it lives, and back to what it was (or unset) after.
class AliasFileOverride {
public:
    explicit AliasFileOverride(const QString &path)
    {
        if (const char *old = std::getenv("VELMO_ALIASES"))
            m_old = QByteArray(old);
        qputenv("VELMO_ALIASES", QFile::encodeName(path));
    }
    ~AliasFileOverride()
    {
        if (m_old)
            qputenv("VELMO_ALIASES", *m_old);
        else
            qunsetenv("VELMO_ALIASES");
    }
    AliasFileOverride(const AliasFileOverride &) = delete;
    AliasFileOverride &operator=(const AliasFileOverride &) = delete;

private:
    std::optional<QByteArray> m_old;
};

} // namespace

QString createStock(const AliasDef &alias)
{
    const QStringList created = createStockTables(alias);
    const QString where = velmo::engine::aliasLocation(alias);
    if (created.size() == 2)
        return QStringLiteral("created NAIM.db and NALICH.DB in %1").arg(where);
    return QStringLiteral("created %1 in %2 (the other table, empty, was left there by a create that was stopped)")
        .arg(created.join(QStringLiteral(", ")), where);
}

QString addDemoStock(const AliasDef &alias)
{
    addDemoRows(alias);
    return QStringLiteral("added demo rows to the tables in %1").arg(velmo::engine::aliasLocation(alias));
}

QStringList checkStock(const QString &aliasName)
{
    {
        QObject owner;
        const StockData data = createStockData(&owner);
        data.Table1->DatabaseName = aliasName;
        data.Table2->DatabaseName = aliasName;
        openStockData(data);
    }
    // The program works on such tables, but its windows would not show the other clerks' saves by themselves.
    QStringList warnings;
    for (const auto &def : stockTableDefs()) {
        if (!velmo::engine::openTable(aliasName, def.name)->capabilities().liveView)
            warnings << QStringLiteral("%1 of alias %2 does not tell the windows of other clerks' saves (a table not "
                                       "made by velmo-admin create?)").arg(def.name, aliasName);
    }
    return warnings;
}

QStringList checkStockAt(const AliasDef &alias)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw CommandFailed(QStringLiteral("cannot make a temporary folder to check alias %1: %2")
                                .arg(alias.name, dir.errorString()));
    const QString path = QDir(dir.path()).filePath(QStringLiteral("aliases.ini"));
    AliasFile file;
    file.set(alias);
    file.save(path);
    const AliasFileOverride override(path);
    return checkStock(alias.name);
}

} // namespace velmo::admin
