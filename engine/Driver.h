// A storage driver: turns an alias and a table name into an open Table. Drivers are registered by name
// ("sqlite", "postgresql"); the alias file's `driver` key picks one. A second driver plugs in here and nowhere else.
#pragma once

#include "engine/AliasFile.h"
#include "engine/Table.h"

#include <QStringList>
#include <memory>

namespace velmo::engine {

class Driver {
public:
    virtual ~Driver() = default;
    virtual QString name() const = 0;
    // Opens `tableName` of the database `alias` names. Throws EngineError (FolderMissing, TableMissing,
    // NotATable, Locked, ...) with a message naming the path.
    virtual std::unique_ptr<Table> openTable(const AliasDef &alias, const QString &tableName) = 0;
};

// Adds `driver`, replacing one of the same name (case-insensitive). SQLite is registered from the start.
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

// Resolves `aliasName` through the alias file (AliasFile::locate()) and opens the table with its driver.
std::unique_ptr<Table> openTable(const QString &aliasName, const QString &tableName);

} // namespace velmo::engine
