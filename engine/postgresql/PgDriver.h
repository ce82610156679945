// The PostgreSQL driver: an alias names a libpq service (`service = NAME`), a table name names a table of that
// database by PgSchema.h's rule (the stem, lower-cased: NAIM.db is naim). Each open table has a connection of its
// own, so that it can LISTEN for its own table's commits. It opens what exists and never creates anything.
#pragma once

#include "engine/Driver.h"

namespace velmo::engine::postgresql {

class PgDriver final : public Driver {
public:
    QString name() const override { return QStringLiteral("postgresql"); }
    AliasNeeds aliasNeeds() const override { return {QStringLiteral("service"), QStringLiteral("SERVICE"), false}; }
    std::unique_ptr<Table> openTable(const AliasDef &alias, const QString &tableName) override;
    // Gives the text columns of the Russian indexes the collation ru-x-icu (the server rebuilds their indexes),
    // or, where they have it and the server's ICU changed since, rebuilds the table's indexes and records the
    // collation's new version.
    QStringList convertOrder(const AliasDef &alias, const std::vector<TableDef> &tables) override;
    // One transaction makes every table (with the row identity column and the live view's trigger), or none.
    QStringList createTables(const AliasDef &alias, const std::vector<TableDef> &tables) override;
    // One connection, one transaction, every table locked at its start (engine/postgresql/PgGroupBatch.h).
    std::unique_ptr<TableGroupBatch> beginGroupBatch(const AliasDef &alias, const QStringList &tableNames) override;
    // libpq's service files and password file, where libpq looks for them now ($PGSERVICEFILE, $PGSYSCONFDIR,
    // $PGPASSFILE) and at their places in the home folder.
    std::vector<SettingsFile> settingsFiles() const override;
    // The tables as one consistent state (engine/postgresql/PgGroupSnapshot.h).
    std::unique_ptr<TableGroupSnapshot> readGroupSnapshot(const AliasDef &alias, const QStringList &tableNames) override;
};

// The files libpq reads for a connection as the environment now stands: the service file (PGSERVICEFILE, else the
// home folder's .pg_service.conf), PGSYSCONFDIR's pg_service.conf, the password file (PGPASSFILE, else ~/.pgpass).
std::vector<SettingsFile> libpqFilesRead();

} // namespace velmo::engine::postgresql
