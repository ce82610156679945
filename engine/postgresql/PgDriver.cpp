/*
 * Turns the engine's table definitions into PostgreSQL DDL and opens existing tables over libpq
 * sessions. createTables() and convertOrder() each open a connection of their own and do their
 * work in explicit transactions, while openTable() draws from a per-thread registry, so that
 * tables on different channels can share one session. The server's table name is derived by
 * serverTableName() before it is used in SQL, notification channels or messages. The settings-file
 * functions only list paths and never open a connection.
 */
#include "engine/postgresql/PgDriver.h"

#include "engine/postgresql/PgConnection.h"
#include "engine/postgresql/PgJournal.h"
#include "engine/postgresql/PgSchema.h"
#include "engine/postgresql/PgTable.h"

#include <QDir>
#include <QFile>
#include <map>
#include <mutex>
#include <thread>

#include <pwd.h>
#include <unistd.h>

namespace velmo::engine::postgresql {

namespace {

void requireService(const AliasDef &alias)
{
    if (alias.service.isEmpty())
        throw EngineError(ErrorKind::AliasFileInvalid,
                          QStringLiteral("Alias '%1' names no service (driver postgresql needs 'service = NAME')")
                              .arg(alias.name));
}

// The column type used in CREATE TABLE. A string with a size becomes a bounded varchar, so size 30
// gives varchar(30), and one of size 0 becomes text. The switch has no default: an Unknown kind
// breaks out of it and reaches the throw, which in createTables() happens before any connection is
// opened.
QString typeFor(const ColumnInfo &c)
{
    switch (c.kind) {
    case ColumnKind::String:
        return c.size > 0 ? QStringLiteral("varchar(%1)").arg(c.size) : QStringLiteral("text");
    case ColumnKind::SmallInt: return QStringLiteral("smallint");
    case ColumnKind::Integer: return QStringLiteral("integer");
    case ColumnKind::LargeInt: return QStringLiteral("bigint");
    case ColumnKind::Float: return QStringLiteral("double precision");
    case ColumnKind::Currency: return QStringLiteral("numeric");
    case ColumnKind::Boolean: return QStringLiteral("boolean");
    case ColumnKind::Date: return QStringLiteral("date");
    case ColumnKind::Time: return QStringLiteral("time");
    case ColumnKind::DateTime: return QStringLiteral("timestamp");
    case ColumnKind::Blob: return QStringLiteral("bytea");
    case ColumnKind::Unknown: break;
    }
    throw EngineError(ErrorKind::Other, QStringLiteral("A column of kind %1 cannot be created").arg(columnKindName(c.kind)));
}

// Where libpq looks for its files: the variable's file when it is set, else the one in the home folder. Both are
// named, so that the home folder's file counts while a variable points elsewhere for a while.
void addLibpqFile(std::vector<SettingsFile> &files, const char *variable, const QString &homeName, const QString &what,
                  bool homeWhileSet = true)
{
    const QString set = qEnvironmentVariable(variable);
    if (!set.isEmpty())
        files.push_back({set, what});
    if (!set.isEmpty() && !homeWhileSet)
        return;
    // $HOME and the account's passwd entry can name different folders, so both are candidates.
    // Where they agree, removeDuplicates() leaves one and the file is listed once.
    QStringList homes{QDir::homePath()};
    if (const passwd *user = ::getpwuid(::geteuid()); user && user->pw_dir)
        homes << QFile::decodeName(user->pw_dir);
    homes.removeDuplicates();
    for (const QString &home : homes)
        files.push_back({QDir(home).filePath(homeName), what});
}

// The connections tables of this process hold, per alias and thread (a connection is used by one thread only).
// A table takes one that does not have the same table open already: a window's two tables share a session, while
// a table opened twice (a second view of the same stock) is a second session, as another clerk's would be.
std::shared_ptr<PgConnection> connectionFor(const AliasDef &alias, const QString &channel)
{
    // Guards the map below, which all threads share. Its entries are weak, so the map never keeps
    // a session open: a connection closes when the last table holding it lets go.
    static std::mutex mutex;
    static std::map<std::tuple<QString, QString, std::thread::id>, std::vector<std::weak_ptr<PgConnection>>> open;
    const std::lock_guard lock(mutex);
    auto &held = open[{alias.service, alias.name, std::this_thread::get_id()}];
    // Entries whose connection has gone are dropped at each call, which keeps the list from
    // growing as tables open and close.
    std::erase_if(held, [](const std::weak_ptr<PgConnection> &c) { return c.expired(); });
    // A connection already listening on this channel belongs to another view of the same table,
    // and one inside a transaction would draw the newcomer's statements into that transaction.
    // Both are passed over.
    for (const auto &weak : held)
        if (auto c = weak.lock(); c && !c->listens(channel) && !c->inTransaction())
            return c;
    auto c = std::make_shared<PgConnection>(alias.service, alias.name);
    held.push_back(c);
    return c;
}

} // namespace

// Differs from settingsFiles() in the final false: a variable that is set hides the home folder's
// file here. With PGPASSFILE set, only that file is listed as the password file.
std::vector<SettingsFile> libpqFilesRead()
{
    std::vector<SettingsFile> files;
    const QString service = QStringLiteral("libpq's service file");
    addLibpqFile(files, "PGSERVICEFILE", QStringLiteral(".pg_service.conf"), service, false);
    if (const QString system = qEnvironmentVariable("PGSYSCONFDIR"); !system.isEmpty())
        files.push_back({QDir(system).filePath(QStringLiteral("pg_service.conf")), service});
    addLibpqFile(files, "PGPASSFILE", QStringLiteral(".pgpass"), QStringLiteral("libpq's password file"), false);
    return files;
}

std::vector<SettingsFile> PgDriver::settingsFiles() const
{
    std::vector<SettingsFile> files;
    const QString service = QStringLiteral("libpq's service file");
    addLibpqFile(files, "PGSERVICEFILE", QStringLiteral(".pg_service.conf"), service);
    if (const QString system = qEnvironmentVariable("PGSYSCONFDIR"); !system.isEmpty())
        files.push_back({QDir(system).filePath(QStringLiteral("pg_service.conf")), service});
    addLibpqFile(files, "PGPASSFILE", QStringLiteral(".pgpass"), QStringLiteral("libpq's password file"));
    return files;
}

// The statements that need nothing from the server are built first, so a column that cannot be
// created fails before connecting. The journal statements follow once the connection can tell the
// schema.
QStringList PgDriver::createTables(const AliasDef &alias, const std::vector<TableDef> &tables)
{
    requireService(alias);
    QStringList ddl;
    bool russian = false;
    for (const TableDef &t : tables) {
        const QString table = serverTableName(t.name);
        // A text column an index sorts in Russian order is of the Russian collation itself, so that every query's
        // ORDER BY and comparison on it (psql's too) sorts as the index does.
        QStringList keyed;
        // Columns are gathered from all the Russian-order indexes before any column is written,
        // since the collation has to be part of the column's definition.
        for (const IndexDef &i : t.indexes)
            if (i.russianOrder)
                keyed << i.columns;
        QStringList columns{QStringLiteral("%1 bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY").arg(QLatin1String(kIdentityColumn))};
        for (const ColumnInfo &c : t.columns) {
            const bool inRussian = c.kind == ColumnKind::String && keyed.contains(c.name);
            russian = russian || inRussian;
            // The four values go in by a single arg() call, so a percent sign in a column name is
            // not taken for a placeholder. A required string of size 30 under a Russian index
            // comes out as its quoted name, varchar(30), the COLLATE clause, then NOT NULL.
            columns << QStringLiteral("%1 %2%3%4").arg(quoteIdentifier(c.name), typeFor(c),
                                                       inRussian ? QStringLiteral(" COLLATE ") + russianCollationSql() : QString(),
                                                       c.notNull ? QStringLiteral(" NOT NULL") : QString());
        }
        ddl << QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteIdentifier(table), columns.join(QStringLiteral(", ")));
        for (const IndexDef &i : t.indexes) {
            QStringList keys;
            for (const QString &c : i.columns)
                keys << quoteIdentifier(c);
            ddl << QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                       .arg(quoteIdentifier(i.name), quoteIdentifier(table), keys.join(QStringLiteral(", ")));
        }
        ddl << notifyTriggerSql(table);
    }
    PgConnection db(alias.service, alias.name);
    db.begin();
    try {
        const QString schema = creationSchema(db);
        for (const TableDef &t : tables)
            if (t.journal)
                ddl << journalSql(serverTableName(t.name), schema);
        QStringList made;
        for (const TableDef &t : tables) {
            const QString table = serverTableName(t.name);
            // to_regclass() gives NULL for a name it cannot find instead of raising an error,
            // which would abort the transaction. quote_ident() keeps the name from being
            // case-folded or split at a dot. The boolean arrives in text format, hence the
            // comparison with t.
            if (db.exec(QStringLiteral("SELECT to_regclass(quote_ident($1)) IS NOT NULL"), {table}).text(0, 0) ==
                QLatin1String("t"))
                throw EngineError(ErrorKind::Other,
                                  QStringLiteral("Table '%1/%2' exists already").arg(alias.service, table));
            made << t.name;
        }
        if (russian)
            requireRussianCollation(db);
        // Order matters: each table precedes its indexes and trigger, and journals come last.
        // PostgreSQL's DDL is transactional, so a failure at any statement also undoes the tables
        // already made.
        for (const QString &statement : ddl)
            db.exec(statement);
        db.commit();
        return made;
    } catch (...) {
        db.rollback();
        throw;
    }
}

// Each table is converted in a transaction of its own, so a failure on a later table leaves the
// earlier ones converted and committed. Tables without a Russian-order index are skipped without
// connecting.
QStringList PgDriver::convertOrder(const AliasDef &alias, const std::vector<TableDef> &tables)
{
    requireService(alias);
    QStringList changed;
    for (const TableDef &t : tables) {
        QStringList keyed;
        for (const IndexDef &i : t.indexes)
            if (i.russianOrder)
                keyed << i.columns;
        if (keyed.isEmpty())
            continue;
        openTable(alias, t.name);  // what opening refuses is never converted
        const QString table = serverTableName(t.name);
        PgConnection db(alias.service, alias.name);
        db.begin();
        try {
            requireRussianCollation(db);
            // Taken before the schema is read, so no other session can alter the table between the
            // look at its columns and the ALTERs. It waits for transactions using the table and
            // then blocks even readers until the commit.
            db.exec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(quoteIdentifier(table)));
            const PgTableSchema schema = readSchema(db, table, alias.service + QLatin1Char('/') + table);
            bool stale = false;
            QStringList ddl;
            for (const ColumnInfo &c : schema.columns) {
                // These columns come from the server and the keyed names from the definition, so
                // case is ignored in matching them.
                if (c.kind != ColumnKind::String || !keyed.contains(c.name, Qt::CaseInsensitive))
                    continue;
                const PgResult r = db.exec(QStringLiteral("SELECT co.collname, co.collversion IS DISTINCT FROM "
                                                          "pg_collation_actual_version(co.oid) FROM pg_attribute a "
                                                          "JOIN pg_collation co ON co.oid = a.attcollation WHERE "
                                                          "a.attrelid = to_regclass(quote_ident($1)) AND a.attname = $2"),
                                           {table, c.name});
                if (r.rows() > 0 && r.text(0, 0) == QLatin1String(kRussianCollation)) {
                    stale = stale || r.text(0, 1) == QLatin1String("t");
                    continue;
                }
                // The declared type is repeated unchanged, because PostgreSQL sets a column's
                // collation only through ALTER COLUMN TYPE.
                ddl << QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE %3 COLLATE %4")
                           .arg(quoteIdentifier(table), quoteIdentifier(c.name), c.declaredType, russianCollationSql());
            }
            if (stale) {
                ddl << QStringLiteral("REINDEX TABLE %1").arg(quoteIdentifier(table))
                    << QStringLiteral("ALTER COLLATION %1 REFRESH VERSION").arg(russianCollationSql());
            }
            for (const QString &statement : ddl)
                db.exec(statement);
            db.commit();
            // A table that needed no statement is left out of the result, though its transaction
            // was opened and committed.
            if (!ddl.isEmpty())
                changed << t.name;
        } catch (...) {
            db.rollback();
            throw;
        }
    }
    return changed;
}

std::unique_ptr<Table> PgDriver::openTable(const AliasDef &alias, const QString &tableName)
{
    requireService(alias);
    const QString table = serverTableName(tableName);
    std::shared_ptr<PgConnection> db = connectionFor(alias, notifyChannel(table));
    const QString location = alias.service + QLatin1Char('/') + table;
    // If reading the schema throws, the local pointer is released, and a connection opened just
    // for this table closes with it.
    PgTableSchema schema = readSchema(*db, table, location);
    return std::make_unique<PgTable>(std::move(db), location, std::move(schema));
}

} // namespace velmo::engine::postgresql
