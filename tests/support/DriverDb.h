// One throw-away database on either driver, for the cases that must hold on both: alias VELMO defined on it, tables
// made through the driver from TableDefs, and raw SQL beside the engine to play "another clerk" and to read what
// the database really holds.
//
// Raw SQL is written once for both: quote column names ("Naim"), write {T} for the table (NALICH inside NALICH.DB on
// SQLite, nalich on PostgreSQL) and {id} for the row identity (rowid, velmo_id). On SQLite another clerk is the
// sqlite3 shell, a process of its own; on PostgreSQL a connection of its own.
#pragma once

#include "engine/TableDef.h"
#include "support/PgCluster.h"
#include "support/TempAlias.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace velmo::test {

enum class DriverKind { Sqlite, Postgresql };

// For INSTANTIATE_TEST_SUITE_P: names the cases "sqlite" and "postgresql".
std::string driverCaseName(DriverKind kind);
// Why the driver's cases cannot run here (no server programs), or empty.
QString driverMissing(DriverKind kind);

class DriverDb {
public:
    explicit DriverDb(DriverKind kind, const QString &aliasName = QStringLiteral("VELMO"));

    DriverKind kind() const { return m_kind; }
    QString aliasName() const { return m_alias.aliasName(); }
    TempAlias &alias() { return m_alias; }
    PgDatabase *pg() const { return m_pg.get(); }

    void create(const std::vector<engine::TableDef> &tables);
    void createStock(bool demoRows);

    // A change of ours beside the engine, in this process (SQLite) or on a connection of its own (PostgreSQL).
    void exec(const QString &table, const QString &sql);
    // Another clerk's committed change to `table` (a table name as the program opens it: NALICH.DB).
    void execElsewhere(const QString &table, const QString &sql) const;
    // The first column of the first row, as text (empty QVariant for none or NULL).
    QVariant query(const QString &table, const QString &sql) const;
    // Every row's first column, as text, in the query's order.
    QStringList column(const QString &table, const QString &sql) const;

    QString expand(const QString &table, const QString &sql) const;

private:
    DriverKind m_kind;
    TempAlias m_alias;
    std::unique_ptr<PgDatabase> m_pg;
};

// A case run once per driver (TEST_P over DriverKind): skipped, saying why, where the driver cannot run here; else
// `db` is a fresh database of that driver, holding the demo stock when the fixture asks for it.
class EachDriver : public ::testing::TestWithParam<DriverKind> {
protected:
    explicit EachDriver(bool demoStock = false) : m_demoStock(demoStock) {}
    void SetUp() override;

    std::unique_ptr<DriverDb> db;

private:
    bool m_demoStock;
};

} // namespace velmo::test
