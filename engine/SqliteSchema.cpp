#include "engine/SqliteSchema.h"

#include "engine/EngineError.h"
#include "engine/sqlite/RussianOrder.h"
#include "engine/sqlite/SqliteDriver.h"
#include "engine/sqlite/SqliteJournal.h"
#include "engine/sqlite/Statement.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace velmo::engine::sqlite {

namespace {

void requireFolder(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        throw EngineError(ErrorKind::FolderMissing, QStringLiteral("Folder '%1' does not exist").arg(folder));
}

bool isText(const TableDef &t, const QString &column)
{
    return std::any_of(t.columns.begin(), t.columns.end(),
                       [&](const ColumnInfo &c) { return c.name == column && c.kind == ColumnKind::String; });
}

// The text columns some index of `t` sorts in Russian order: each gets its key columns, once.
QStringList russianKeyed(const TableDef &t)
{
    QStringList keyed;
    for (const IndexDef &i : t.indexes)
        if (i.russianOrder)
            for (const QString &c : i.columns)
                if (isText(t, c) && !keyed.contains(c))
                    keyed << c;
    return keyed;
}

// The statements that make table `t`, at `place` (1-based) of the `places` tables made together, in its file;
// the table inside is named by the file's stem.
QStringList statements(const TableDef &t, int place, int places)
{
    const QString table = quoted(QFileInfo(t.name).completeBaseName());
    QStringList columns;
    for (const ColumnInfo &c : t.columns)
        columns << QStringLiteral("%1 %2%3").arg(quoted(c.name), declaredTypeFor(c.kind, c.size),
                                                 c.notNull ? QStringLiteral(" NOT NULL") : QString());
    for (const QString &c : russianKeyed(t))
        columns << russian::columnDefinitions(c);
    QStringList ddl{QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns.join(QStringLiteral(", ")))};
    for (const IndexDef &i : t.indexes) {
        QStringList keys;
        for (const QString &c : i.columns)
            keys << quoted(i.russianOrder && isText(t, c) ? russian::keyColumn(c) : c);
        ddl << QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(quoted(i.name), table, keys.join(QStringLiteral(", ")));
    }
    if (t.journal) {
        QStringList names;
        for (const ColumnInfo &c : t.columns)
            names << c.name;
        ddl << journalStatements(QFileInfo(t.name).completeBaseName(), QStringLiteral("rowid"), names, place, places);
    }
    return ddl;
}

void createFile(const QString &path, const TableDef &t, int place, int places)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE, nullptr);
    Connection db(raw);
    if (rc != SQLITE_OK)
        throwSqlite(db.get(), rc, path, Access::Write);
    exec(db.get(), QStringLiteral("PRAGMA journal_mode=WAL"), path, Access::Write);
    exec(db.get(), QStringLiteral("PRAGMA synchronous=FULL"), path, Access::Write);
    exec(db.get(), QStringLiteral("BEGIN IMMEDIATE"), path, Access::Write);
    for (const QString &statement : statements(t, place, places))
        exec(db.get(), statement, path, Access::Write);
    exec(db.get(), QStringLiteral("COMMIT"), path, Access::Write);
}

[[noreturn]] void systemError(const QString &what, const QString &path)
{
    const int error = errno;
    throw EngineError(ErrorKind::Other,
                      QStringLiteral("%1 '%2': %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

// Flushes a file or folder to the disk, so a rename that follows is never seen before what it moves.
void syncPath(const QString &path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0)
        systemError(QStringLiteral("Cannot open"), path);
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0)
        systemError(QStringLiteral("Cannot flush"), path);
}

// Whether `path` holds exactly the empty table `t` as create makes it: what a create stopped between its two
// renames leaves.
bool isFreshTable(const QString &path, const TableDef &t, int place, int places)
{
    sqlite3 *raw = nullptr;
    // Read-write, so that its close removes the side files of the WAL mode; it writes nothing.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        return false;
    }
    Connection db(raw);
    try {
        QStringList schema;
        // sqlite_sequence is SQLite's own, made with the journal's numbers.
        Statement s(db.get(), QStringLiteral("SELECT sql FROM sqlite_master WHERE name <> 'sqlite_sequence' ORDER BY rowid"), path);
        while (s.step())
            schema << s.text(0);
        if (schema != statements(t, place, places))
            return false;
        Statement count(db.get(), QStringLiteral("SELECT count(*) FROM %1").arg(quoted(QFileInfo(path).completeBaseName())), path);
        return count.step() && count.int64(0) == 0;
    } catch (const EngineError &) {
        return false;
    }
}

// Staging folders of creates that were killed, left in the alias folder: hidden, and never read by anyone.
void removeStaleStaging(const QDir &dir)
{
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-60);
    for (const QFileInfo &f : dir.entryInfoList({QStringLiteral(".velmo-create-*")}, QDir::Dirs | QDir::Hidden))
        if (f.lastModified().toUTC() < old)
            QDir(f.absoluteFilePath()).removeRecursively();
}

} // namespace

QString declaredTypeFor(ColumnKind kind, int size)
{
    switch (kind) {
    case ColumnKind::String:
        return size > 0 ? QStringLiteral("VARCHAR(%1)").arg(size) : QStringLiteral("TEXT");
    case ColumnKind::SmallInt: return QStringLiteral("SMALLINT");
    case ColumnKind::Integer: return QStringLiteral("INTEGER");
    case ColumnKind::LargeInt: return QStringLiteral("BIGINT");
    case ColumnKind::Float: return QStringLiteral("DOUBLE");
    case ColumnKind::Currency: return QStringLiteral("MONEY");
    case ColumnKind::Boolean: return QStringLiteral("BOOLEAN");
    case ColumnKind::Date: return QStringLiteral("DATE");
    case ColumnKind::Time: return QStringLiteral("TIME");
    case ColumnKind::DateTime: return QStringLiteral("TIMESTAMP");
    case ColumnKind::Blob: return QStringLiteral("BLOB");
    case ColumnKind::Unknown: break;
    }
    throw EngineError(ErrorKind::Other, QStringLiteral("A column of kind %1 cannot be created").arg(columnKindName(kind)));
}

QStringList createTableFiles(const QString &folder, const std::vector<TableDef> &tables)
{
    requireFolder(folder);
    if (tables.empty())
        return {};
    const int places = int(tables.size());
    const auto placeOf = [&](const TableDef &t) { return int(&t - tables.data()) + 1; };
    for (const TableDef &t : tables)
        statements(t, placeOf(t), places);  // a kind no file can hold is refused before anything is made
    const QDir dir(folder);
    // A table file of either name in any case would be found in place of the new one: never create beside it. The
    // one exception is the empty table of a create that was stopped half-way, which this one completes.
    std::vector<const TableDef *> missing;
    for (const TableDef &t : tables) {
        QString found;
        for (const QString &file : dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            if (file.compare(t.name, Qt::CaseInsensitive) == 0)
                found = file;
        if (found.isEmpty()) {
            // SQLite would take a journal or WAL left beside a table file that was removed as the new file's own,
            // and the new table would come up holding the old one's rows. Those files may be all that is left of
            // that table, so they are named and kept, never removed here.
            for (const char *side : {"-wal", "-shm", "-journal"}) {
                const QString name = t.name + QLatin1String(side);
                for (const QString &file : dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System
                                                         | QDir::NoDotAndDotDot))
                    if (file.compare(name, Qt::CaseInsensitive) == 0)
                        throw EngineError(ErrorKind::Other,
                                          QStringLiteral("Table file '%1' is missing but '%2' is there (left by a "
                                                         "table that was removed?); move it away before creating "
                                                         "the table").arg(dir.filePath(t.name), dir.filePath(file)));
            }
            missing.push_back(&t);
        } else if (found != t.name || !isFreshTable(dir.filePath(found), t, placeOf(t), places))
            throw EngineError(ErrorKind::Other, QStringLiteral("Table file '%1' exists already").arg(dir.filePath(found)));
    }
    if (missing.empty())
        throw EngineError(ErrorKind::Other,
                          QStringLiteral("Table file '%1' exists already").arg(dir.filePath(tables.front().name)));

    // All or nothing: the tables are made aside, in a hidden folder of the same file system, flushed, and renamed
    // into place, each rename atomic and never replacing a file that appeared meanwhile. Killed before the renames,
    // the folder holds no table; between them, one empty table that the next create keeps.
    removeStaleStaging(dir);
    QTemporaryDir staging(dir.filePath(QStringLiteral(".velmo-create-XXXXXX")));
    if (!staging.isValid())
        throw EngineError(ErrorKind::ReadOnly,
                          QStringLiteral("Cannot create the tables in '%1': %2").arg(folder, staging.errorString()));
    for (const TableDef *t : missing) {
        const QString path = staging.filePath(t->name);
        createFile(path, *t, placeOf(*t), places);
        syncPath(path, false);
    }
    syncPath(staging.path(), true);
    QStringList created;
    for (const TableDef *t : missing) {
        const QString target = dir.filePath(t->name);
        if (::renameat2(AT_FDCWD, QFile::encodeName(staging.filePath(t->name)).constData(), AT_FDCWD,
                        QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                throw EngineError(ErrorKind::Other, QStringLiteral("Table file '%1' exists already").arg(target));
            systemError(QStringLiteral("Cannot move the new table into"), target);
        }
        created << t->name;
    }
    syncPath(folder, true);
    return created;
}

// A table file made before the Russian order gets its key columns (ALTER TABLE ADD COLUMN of a generated column
// writes no row, and SQLite keeps the definitions word for word, as TableSchema recognises them) and its index is
// made again on them, all in the file's one transaction.
QStringList SqliteDriver::convertOrder(const AliasDef &alias, const std::vector<TableDef> &tables)
{
    const QString folder = aliasFolder(alias);
    QStringList changed;
    for (const TableDef &t : tables) {
        const QStringList keyed = russianKeyed(t);
        if (keyed.isEmpty())
            continue;
        auto table = openTableFile(locateTableFile(folder, t.name));
        const TableSchema &schema = table->schema();
        const QString name = quoted(schema.table);
        auto fileColumn = [&](const QString &c) {
            const int i = table->columnIndex(c);
            if (i < 0)
                throw EngineError(ErrorKind::Other,
                                  QStringLiteral("Table file '%1' has no column %2").arg(table->location(), c));
            return schema.columns[size_t(i)].name;
        };
        QStringList ddl, added;
        for (const IndexDef &i : t.indexes) {
            if (!i.russianOrder)
                continue;
            const auto found = std::find_if(schema.indexes.begin(), schema.indexes.end(), [&](const IndexInfo &x) {
                return x.name.compare(i.name, Qt::CaseInsensitive) == 0;
            });
            const bool sorted = found != schema.indexes.end() && found->unusable.isEmpty() && !found->order.empty()
                && std::all_of(found->order.begin(), found->order.end(), [&](const OrderTerm &o) {
                       return !o.keyColumn.isEmpty() || schema.columns[size_t(o.column)].kind != ColumnKind::String;
                   });
            if (sorted)
                continue;
            if (found != schema.indexes.end())
                ddl << QStringLiteral("DROP INDEX %1").arg(quoted(found->name));
            for (const QString &c : i.columns) {
                if (!isText(t, c) || added.contains(c))
                    continue;
                added << c;
                // Key columns of this version that the engine does not recognise (changed by hand, or left by
                // something else) go first, the key before the stages it reads, then ours are added.
                const QString column = fileColumn(c);
                QStringList stale;
                for (const QString &h : schema.hiddenColumns)
                    if (h.compare(russian::keyColumn(column), Qt::CaseInsensitive) == 0
                        || h.startsWith(russian::keyColumn(column) + QLatin1Char('_'), Qt::CaseInsensitive))
                        stale.prepend(h);
                for (const QString &h : stale)
                    ddl << QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(name, quoted(h));
                for (const QString &def : russian::columnDefinitions(column))
                    ddl << QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(name, def);
            }
            QStringList keys;
            for (const QString &c : i.columns) {
                const QString column = fileColumn(c);
                keys << quoted(isText(t, c) ? russian::keyColumn(column) : column);
            }
            ddl << QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(quoted(i.name), name, keys.join(QStringLiteral(", ")));
        }
        if (ddl.isEmpty())
            continue;
        table->alterInOneTransaction(ddl);
        changed << t.name;
    }
    return changed;
}

AliasNeeds SqliteDriver::aliasNeeds() const
{
    return {QStringLiteral("path"), QStringLiteral("DIR"), true};
}

QStringList SqliteDriver::createTables(const AliasDef &alias, const std::vector<TableDef> &tables)
{
    return createTableFiles(aliasFolder(alias), tables);
}

} // namespace velmo::engine::sqlite
