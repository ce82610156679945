// A storage driver: turns an alias and a table name into an open Table. Drivers are registered by name
// ("sqlite", "postgresql"); the alias file's `driver` key picks one. A second driver plugs in here and nowhere else.
#pragma once

#include "engine/AliasFile.h"
#include "engine/Table.h"
#include "engine/TableDef.h"
#include "engine/TableGroupBatch.h"
#include "engine/TableGroupSnapshot.h"

#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

namespace velmo::engine {

// How a driver's aliases say where the database is, for the tools that write and list aliases.
struct AliasNeeds {
    QString key;            // the alias file's key: "path" or "service"
    QString what;           // for usage texts: "DIR", "SERVICE"
    bool isFolder = false;  // the value is a folder that must exist (stored as an absolute path)
};

// A file that holds a table, or one the driver keeps beside it (a WAL, a journal).
struct LocalFile {
    QString path;
    bool side = false;
};

// A file of the driver's settings, with what it is for a message: "libpq's password file".
struct SettingsFile {
    QString path;
    QString what;
};

class Driver {
public:
    virtual ~Driver() = default;
    virtual QString name() const = 0;
    virtual AliasNeeds aliasNeeds() const = 0;
    // Creates `tables` in the database `alias` names: all of them or, when anything fails, none. Refuses (EngineError)
    // when any of them exists already, before writing anything. Returns the names of the tables it made.
    virtual QStringList createTables(const AliasDef &alias, const std::vector<TableDef> &tables) = 0;
    // Opens `tableName` of the database `alias` names. Throws EngineError (FolderMissing, TableMissing,
    // NotATable, Locked, ...) with a message naming the path.
    virtual std::unique_ptr<Table> openTable(const AliasDef &alias, const QString &tableName) = 0;
    // Whether a table this driver opened on one thread may be handed to another, which alone uses it from then on:
    // nothing in it is bound to the thread that opened it. Start-up opens such tables on a worker thread while the
    // window is being built. The default says no.
    virtual bool tablesMoveBetweenThreads() const { return false; }
    // Makes each index of `tables` that IndexDef::russianOrder marks sort in Russian order where it does not yet
    // (a table made before that order), and rebuilds one whose recorded collation version is no longer the
    // library's: each table in one transaction, its rows untouched. Opens each table as openTable() does first, so
    // a file that is refused or read-only is never changed. Returns the names of the tables it changed. The default
    // refuses (EngineError(Other)).
    virtual QStringList convertOrder(const AliasDef &alias, const std::vector<TableDef> &tables);
    // The files on this machine that hold `tableName` of `alias`, with the side files the driver keeps beside it,
    // whether they exist yet or not; none for a database on a server. For the tools: a file they write of their own
    // must never replace one of these.
    virtual std::vector<LocalFile> localFiles(const AliasDef &alias, const QString &tableName) const
    {
        Q_UNUSED(alias);
        Q_UNUSED(tableName);
        return {};
    }
    // The files on this machine the driver reads its settings or secrets from, whatever alias is opened and whether
    // they exist or not (a service file, a password file). A tool's own file must never replace these either.
    virtual std::vector<SettingsFile> settingsFiles() const { return {}; }
    // A batch over `tableNames` of the database `alias` names, all or nothing together (engine/TableGroupBatch.h),
    // holding their write locks from now until it ends. Throws as openTable() does for a table that is not there,
    // Locked when another program holds one of them. The default refuses (EngineError(Other)): a driver that
    // cannot commit several tables as one does not pretend to.
    virtual std::unique_ptr<TableGroupBatch> beginGroupBatch(const AliasDef &alias, const QStringList &tableNames);
    // `tableNames` of the database `alias` names as one consistent state (engine/TableGroupSnapshot.h). Throws as
    // openTable() does for a table that is not there. The default refuses (EngineError(Other)): a driver that
    // cannot read several tables at one moment does not pretend to.
    virtual std::unique_ptr<TableGroupSnapshot> readGroupSnapshot(const AliasDef &alias, const QStringList &tableNames);
};

// Adds `driver`, replacing one of the same name (case-insensitive). SQLite and PostgreSQL are registered from the
// start.
void registerDriver(std::unique_ptr<Driver> driver);
QStringList driverNames();

// The driver registered under `name`, or EngineError(Other) naming the unknown driver and the alias.
Driver &driverFor(const QString &name, const QString &aliasName);

// A table another process holds (a clerk's save in progress, a backup, a program holding a long transaction) makes a
// call wait for it, up to the driver's busy timeout of a few seconds, before it fails as Locked. The hook is called
// once a wait has lasted long enough to notice, on the thread that waits, so the window layer can show that the
// program is busy (it must not call back into the engine). One hook per process; nullptr removes it.
using BusyWaitHook = void (*)();
void setBusyWaitHook(BusyWaitHook hook);
// For drivers: a call has been waiting for another process for a noticeable while.
void notifyBusyWait();

// A thread whose work may lose its purpose while it waits (tables opened ahead that no window is going to take)
// gives its waits up early: while a BusyWaitCancel lives on a thread, a wait for another process there ends, failing
// as Locked, soon after `cancelled` turns true (within one step of the driver's back-off, a tenth of a second at
// most). Only waits are cut short: a call that does not wait runs to its end. `cancelled` must outlive the scope;
// another thread may set it at any time. Scopes on one thread nest, the innermost counting.
class BusyWaitCancel {
public:
    explicit BusyWaitCancel(const std::atomic<bool> &cancelled);
    ~BusyWaitCancel();
    BusyWaitCancel(const BusyWaitCancel &) = delete;
    BusyWaitCancel &operator=(const BusyWaitCancel &) = delete;

private:
    const std::atomic<bool> *m_outer;
};
// For drivers, at each step of a busy wait: true once the calling thread's wait is to be given up.
bool busyWaitCancelled();

// Resolves `aliasName` through the alias file (AliasFile::locate()) and opens the table with its driver.
std::unique_ptr<Table> openTable(const QString &aliasName, const QString &tableName);
// Resolves `aliasName` the same way and creates `tables` there with its driver (Driver::createTables()).
QStringList createTables(const QString &aliasName, const std::vector<TableDef> &tables);
// The alias's location as its driver names it (the folder, the service).
QString aliasLocation(const AliasDef &alias);

} // namespace velmo::engine
