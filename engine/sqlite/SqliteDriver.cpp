#include "engine/sqlite/SqliteDriver.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velmo::engine::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void notATable(const QString &path, const QString &why)
{
    throw EngineError(ErrorKind::NotATable, QStringLiteral("'%1' is not a table file or is damaged (%2)").arg(path, why));
}

quint32 bigEndian(const QByteArray &bytes, int at, int width)
{
    quint32 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | quint8(bytes[at + i]);
    return v;
}

// SQLite opens a file lazily and reads a page only when a query needs it, so a file cut short (a copy broken off,
// a full disk) would open fine and fail rows later. Its header says how long it must be; check that first. While a
// WAL file holds frames the header may run ahead of the file, and SQLite itself then knows better.
void checkHeader(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;  // SQLite's own open reports it
    const qint64 size = f.size();
    if (size == 0)
        return;  // an empty file is an empty database to SQLite; finding no table in it says enough
    const QByteArray header = f.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        notATable(path, QStringLiteral("it is not an SQLite database"));
    const QFileInfo wal(path + QStringLiteral("-wal"));
    if (wal.exists() && wal.size() > 0)
        return;
    quint32 pageSize = bigEndian(header, 16, 2);
    if (pageSize == 1)
        pageSize = 65536;
    const quint32 pages = bigEndian(header, 28, 4);
    const bool pagesValid = pages != 0 && bigEndian(header, 24, 4) == bigEndian(header, 92, 4);
    if (pagesValid && qint64(pages) * pageSize > size)
        notATable(path, QStringLiteral("it is cut short: %1 of %2 bytes").arg(size).arg(qint64(pages) * pageSize));
}

} // namespace

QString locateTableFile(const QString &folder, const QString &tableName)
{
    const QDir dir(folder);
    const QString exact = dir.filePath(tableName);
    if (QFileInfo(exact).isFile())
        return exact;
    QStringList wanted{tableName};
    if (QFileInfo(tableName).suffix().isEmpty())
        wanted << tableName + QStringLiteral(".db");
    for (const QString &name : wanted) {
        if (name != tableName && QFileInfo(dir.filePath(name)).isFile())
            return dir.filePath(name);
        QStringList matches;
        for (const QString &file : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (file.compare(name, Qt::CaseInsensitive) == 0)
                matches << file;
        if (matches.size() == 1)
            return dir.filePath(matches.front());
        if (matches.size() > 1)
            throw EngineError(ErrorKind::Other,
                              QStringLiteral("Table file '%1' is ambiguous: %2 differ only in case")
                                  .arg(exact, matches.join(QStringLiteral(", "))));
    }
    throw EngineError(ErrorKind::TableMissing, QStringLiteral("Table file '%1' does not exist").arg(exact));
}

std::unique_ptr<SqliteTable> openTableFile(const QString &path)
{
    if (!QFileInfo(path).isFile())
        throw EngineError(ErrorKind::TableMissing, QStringLiteral("Table file '%1' does not exist").arg(path));
    checkHeader(path);

    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
    Connection db(raw);
    if (rc != SQLITE_OK)
        throwSqlite(db.get(), rc, path);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    sqlite3_extended_result_codes(db.get(), 1);

    // Everything that can refuse the file comes before the first write to it (the journal mode is in its header).
    const QString table = findTable(db.get(), path, QFileInfo(path).completeBaseName());
    TableSchema schema = readSchema(db.get(), path, table);

    const bool readOnly = sqlite3_db_readonly(db.get(), "main") == 1;
    if (!readOnly) {
        Statement mode(db.get(), QStringLiteral("PRAGMA journal_mode"), path);
        if (mode.step() && mode.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            mode.reset();
            try {
                exec(db.get(), QStringLiteral("PRAGMA journal_mode=WAL"), path, Access::Write);
            } catch (const EngineError &e) {
                // Another program holds the file in its old journal mode; rollback journals are durable too.
                if (e.kind() != ErrorKind::Locked)
                    throw;
            }
        }
    }
    exec(db.get(), QStringLiteral("PRAGMA synchronous=FULL"), path);
    // An index order reads table rows all over the file; a page cache of 8 MB (SQLite's default is 2 MB) halves the
    // reads of a long scroll and still keeps memory flat. No mmap: mapped pages would count against memory as the
    // clerk scrolls through a big file.
    exec(db.get(), QStringLiteral("PRAGMA cache_size=-8192"), path);

    return std::make_unique<SqliteTable>(std::move(db), path, std::move(schema));
}

std::unique_ptr<Table> SqliteDriver::openTable(const AliasDef &alias, const QString &tableName)
{
    if (alias.path.isEmpty())
        throw EngineError(ErrorKind::AliasFileInvalid,
                          QStringLiteral("Alias '%1' names no folder (driver sqlite needs 'path = FOLDER')").arg(alias.name));
    if (!QFileInfo(alias.path).isDir())
        throw EngineError(ErrorKind::FolderMissing,
                          QStringLiteral("Folder '%1' of alias '%2' does not exist").arg(alias.path, alias.name));
    return openTableFile(locateTableFile(alias.path, tableName));
}

} // namespace velmo::engine::sqlite
