#include "support/DriverDb.h"

#include "engine/Driver.h"
#include "stock/StockTables.h"

#include <QFileInfo>
#include <stdexcept>

namespace velmo::test {

std::string driverCaseName(DriverKind kind)
{
    return kind == DriverKind::Sqlite ? "sqlite" : "postgresql";
}

QString driverMissing(DriverKind kind)
{
    if (kind == DriverKind::Postgresql && !PgCluster::shared())
        return PgCluster::skipReason();
    return {};
}

DriverDb::DriverDb(DriverKind kind, const QString &aliasName) : m_kind(kind), m_alias(TempAlias::Tables::None, aliasName)
{
    if (kind == DriverKind::Postgresql) {
        m_pg = std::make_unique<PgDatabase>();
        m_alias.writeAliasFile(QStringLiteral("[%1]\ndriver = postgresql\nservice = %2\n")
                                   .arg(aliasName, m_pg->service())
                                   .toUtf8());
    }
}

void DriverDb::create(const std::vector<engine::TableDef> &tables)
{
    engine::createTables(aliasName(), tables);
}

void DriverDb::createStock(bool demoRows)
{
    create(stockTableDefs());
    if (demoRows) {
        const engine::AliasDef alias = engine::AliasFile::load(engine::AliasFile::locate()).resolve(aliasName());
        addDemoRows(alias);
    }
}

QString DriverDb::expand(const QString &table, const QString &sql) const
{
    QString s = sql;
    const QString stem = QFileInfo(table).completeBaseName();
    if (m_kind == DriverKind::Sqlite) {
        s.replace(QLatin1String("{T}"), QLatin1Char('"') + stem + QLatin1Char('"'));
        s.replace(QLatin1String("{id}"), QLatin1String("rowid"));
    } else {
        s.replace(QLatin1String("{T}"), QLatin1Char('"') + stem.toLower() + QLatin1Char('"'));
        s.replace(QLatin1String("{id}"), QLatin1String("velmo_id"));
    }
    return s;
}

void DriverDb::exec(const QString &table, const QString &sql)
{
    if (m_pg)
        m_pg->exec(expand(table, sql));
    else
        m_alias.execSql(table, expand(table, sql));
}

void DriverDb::execElsewhere(const QString &table, const QString &sql) const
{
    if (m_pg)
        m_pg->exec(expand(table, sql));
    else
        m_alias.execSqlElsewhere(table, expand(table, sql));
}

QVariant DriverDb::query(const QString &table, const QString &sql) const
{
    if (m_pg)
        return m_pg->query(expand(table, sql));
    const QVariant v = m_alias.querySql(table, expand(table, sql));
    return v.isValid() ? QVariant(v.toString()) : v;
}

QStringList DriverDb::column(const QString &table, const QString &sql) const
{
    // One string of the whole column, joined by the database itself, read with the one-value helper above.
    const QString joined = m_pg ? QStringLiteral("WITH q(x) AS (%1) SELECT string_agg(x::text, ',') FROM q")
                                : QStringLiteral("WITH q(x) AS (%1) SELECT group_concat(x, ',') FROM q");
    const QVariant v = query(table, joined.arg(sql));
    return v.isValid() ? v.toString().split(QLatin1Char(',')) : QStringList();
}

void EachDriver::SetUp()
{
    const QString missing = driverMissing(GetParam());
    if (!missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing);
    db = std::make_unique<DriverDb>(GetParam());
    if (m_demoStock)
        db->createStock(true);
}

} // namespace velmo::test
