/*
 * Keeps the process's list of storage drivers and turns an alias name into a call on the right
 * one: the free functions openTable() and createTables() resolve the alias, then hand the whole
 * AliasDef to the driver it names. Beside that list stands the busy-wait state, a hook shared by
 * the process and a cancel flag for each thread. The list has no lock, so registerDriver() must
 * not run while another thread looks a driver up.
 */
#include "engine/Driver.h"
#include "engine/EngineError.h"

#include "engine/postgresql/PgDriver.h"
#include "engine/sqlite/SqliteDriver.h"

#include <atomic>
#include <vector>

namespace velmo::engine {

namespace {

// The drivers this build knows: SQLite and PostgreSQL are built in.
std::vector<std::unique_ptr<Driver>> &registry()
{
    // Built on the first call, in a lambda because an initializer list would have to copy the
    // unique_ptrs.
    static std::vector<std::unique_ptr<Driver>> drivers = [] {
        std::vector<std::unique_ptr<Driver>> d;
        d.push_back(std::make_unique<sqlite::SqliteDriver>());
        d.push_back(std::make_unique<postgresql::PgDriver>());
        return d;
    }();
    return drivers;
}

std::atomic<BusyWaitHook> g_busyWaitHook{nullptr};
thread_local const std::atomic<bool> *t_busyWaitCancel = nullptr;

} // namespace

void setBusyWaitHook(BusyWaitHook hook)
{
    g_busyWaitHook.store(hook);
}

void notifyBusyWait()
{
    // Loaded once, so a hook set to nullptr by another thread between test and call is not called
    // as null.
    if (const BusyWaitHook hook = g_busyWaitHook.load())
        hook();
}

BusyWaitCancel::BusyWaitCancel(const std::atomic<bool> &cancelled) : m_outer(t_busyWaitCancel)
{
    // m_outer already holds the previous flag, which the destructor puts back; nested scopes must
    // therefore end in reverse order.
    t_busyWaitCancel = &cancelled;
}

BusyWaitCancel::~BusyWaitCancel()
{
    t_busyWaitCancel = m_outer;
}

bool busyWaitCancelled()
{
    // Only the innermost flag is read: an outer one turning true goes unnoticed until the inner
    // scope ends.
    return t_busyWaitCancel && t_busyWaitCancel->load();
}

QStringList Driver::convertOrder(const AliasDef &alias, const std::vector<TableDef> &tables)
{
    Q_UNUSED(tables);
    throw EngineError(ErrorKind::Other,
                      QStringLiteral("Driver %1 of alias '%2' cannot convert a table's order").arg(name(), alias.name));
}

std::unique_ptr<TableGroupBatch> Driver::beginGroupBatch(const AliasDef &alias, const QStringList &tableNames)
{
    throw EngineError(ErrorKind::Other, QStringLiteral("The tables %1 of alias '%2' cannot be written as one transaction "
                                                       "(driver %3)").arg(tableNames.join(QStringLiteral(", ")),
                                                                          alias.name, name()));
}

std::unique_ptr<TableGroupSnapshot> Driver::readGroupSnapshot(const AliasDef &alias, const QStringList &tableNames)
{
    throw EngineError(ErrorKind::Other, QStringLiteral("The tables %1 of alias '%2' cannot be read as one state "
                                                       "(driver %3)").arg(tableNames.join(QStringLiteral(", ")),
                                                                          alias.name, name()));
}

void registerDriver(std::unique_ptr<Driver> driver)
{
    auto &drivers = registry();
    for (auto &d : drivers) {
        if (d->name().compare(driver->name(), Qt::CaseInsensitive) == 0) {
            // Replacing in place keeps the order of driverNames(), but destroys the old driver and
            // so ends any reference driverFor() gave out.
            d = std::move(driver);
            return;
        }
    }
    drivers.push_back(std::move(driver));
}

QStringList driverNames()
{
    QStringList names;
    for (const auto &d : registry())
        names << d->name();
    return names;
}

Driver &driverFor(const QString &name, const QString &aliasName)
{
    for (const auto &d : registry())
        if (d->name().compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return *d;
    // Reached only when nothing matched; it just picks the clearer message for a blank `driver`
    // value.
    if (name.trimmed().isEmpty())
        throw EngineError(ErrorKind::Other, QStringLiteral("Alias '%1' names no driver").arg(aliasName));
    throw EngineError(ErrorKind::Other, QStringLiteral("Unknown driver '%1' for alias '%2'").arg(name, aliasName));
}

std::unique_ptr<Table> openTable(const QString &aliasName, const QString &tableName)
{
    // The file is read on each call, so an edited alias counts from the next one.
    const AliasDef alias = AliasFile::load(AliasFile::locate()).resolve(aliasName);
    return driverFor(alias.driver, alias.name).openTable(alias, tableName);
}

QStringList createTables(const QString &aliasName, const std::vector<TableDef> &tables)
{
    const AliasDef alias = AliasFile::load(AliasFile::locate()).resolve(aliasName);
    return driverFor(alias.driver, alias.name).createTables(alias, tables);
}

QString aliasLocation(const AliasDef &alias)
{
    return alias.value(driverFor(alias.driver, alias.name).aliasNeeds().key);
}

} // namespace velmo::engine
