#include "engine/sqlite/SqliteDriver.h"

#include "engine/Driver.h"
#include "engine/FileKind.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace velmo::engine::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// Waits shorter than this show nothing: two clerks saving at the same moment wait a few milliseconds.
constexpr int kNoticeWaitAfterMs = 100;

// The busy handler: SQLite's own back-off for its busy timeout (short sleeps first, then steps of 100 ms), and once
// the wait grows noticeable, the engine's busy-wait hook, so the window can show that it waits. A wait its thread
// has given up (BusyWaitCancel) ends at the next step.
int waitWhileBusy(void *, int count)
{
    if (busyWaitCancelled())
        return 0;
    static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int kSteps = int(std::size(kDelays));
    const auto waitedBefore = [](int n) {
        int total = 0;
        for (int i = 0; i < std::min(n, kSteps); ++i)
            total += kDelays[i];
        return total + std::max(0, n - kSteps) * kDelays[kSteps - 1];
    };
    const int waited = waitedBefore(count);
    if (waited >= kBusyTimeoutMs)
        return 0;
    if (waited >= kNoticeWaitAfterMs && (count == 0 || waitedBefore(count - 1) < kNoticeWaitAfterMs))
        notifyBusyWait();
    sqlite3_sleep(std::min(kDelays[std::min(count, kSteps - 1)], kBusyTimeoutMs - waited));
    return 1;
}

constexpr const char *kSideSuffixes[] = {"-wal", "-journal", "-shm"};

// The table file as SQLite names its side files: through every link. SQLite opens the file a link leads to and keeps
// its -wal, -shm and -journal beside that, not beside the link.
QString resolvedTableFile(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? path : real;
}

// Where the side files of the table file `path` may be: beside the name given and beside the file it leads to.
QStringList sideFileBases(const QString &path)
{
    QStringList bases{path};
    if (const QString real = resolvedTableFile(path); real != path)
        bases << real;
    return bases;
}

// A -shm file the table file's user cannot write makes SQLite open the table read-only, whatever the table file's
// own mode. One is left behind whenever a read-only table in WAL mode is read (SQLite creates it with the table
// file's mode), and would keep the table read-only after its mode is put right. Give such a file of ours the table
// file's mode again, as SQLite would have created it; someone else's we cannot change, and the write error says so.
void repairSideFiles(const QString &path)
{
    const QByteArray table = QFile::encodeName(resolvedTableFile(path));
    struct stat tableStat {};
    if (::stat(table.constData(), &tableStat) != 0
        || ::faccessat(AT_FDCWD, table.constData(), W_OK, AT_EACCESS) != 0)
        return;
    for (const char *suffix : {"-shm", "-wal"}) {
        const QByteArray side = table + suffix;
        struct stat sideStat {};
        if (::lstat(side.constData(), &sideStat) != 0 || !S_ISREG(sideStat.st_mode)
            || ::faccessat(AT_FDCWD, side.constData(), W_OK, AT_EACCESS) == 0)
            continue;
        if (sideStat.st_uid == ::geteuid())
            ::chmod(side.constData(), tableStat.st_mode & 0777);
    }
}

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
//
// The header is read through the connection's own handle of the file: a descriptor of ours, closed again, would
// drop the locks that other connections of this process hold on the file (POSIX locks belong to the process).
void checkHeader(sqlite3 *db, const QString &path, const QString &sidesOf)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        return;  // SQLite's own reads report it
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size == 0)
        return;  // an empty file is an empty database to SQLite; finding no table in it says enough
    QByteArray header(100, '\0');
    const int rc = file->pMethods->xRead(file, header.data(), int(header.size()), 0);
    if (rc == SQLITE_IOERR_SHORT_READ || (rc == SQLITE_OK && !header.startsWith(QByteArrayLiteral("SQLite format 3\0"))))
        notATable(path, QStringLiteral("it is not an SQLite database"));
    if (rc != SQLITE_OK)
        return;
    const QFileInfo wal(sidesOf + QStringLiteral("-wal"));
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

// SQLite opens the table file, its WAL and its journal with blocking opens and reads them as files: a named pipe in
// any of those places would hang the open (or the first read) for ever, and a device would be read as a table. Say
// what is there instead, before SQLite ever opens it.
void checkFileKinds(const QString &path)
{
    const FileStatus table = fileStatus(path);
    if (!table.exists() && table.error == ENOENT)
        throw EngineError(ErrorKind::TableMissing, QStringLiteral("Table file '%1' does not exist").arg(path));
    if (!table.exists())
        throw EngineError(ErrorKind::Other,
                          QStringLiteral("Table file '%1' cannot be reached: %2").arg(path, whyNotRegular(table)));
    if (table.kind != FileKind::Regular)
        throw EngineError(ErrorKind::NotATable,
                          QStringLiteral("'%1' is not a table file: %2").arg(path, whyNotRegular(table)));
    for (const QString &base : sideFileBases(path)) {
        for (const char *suffix : kSideSuffixes) {
            const QString side = base + QLatin1String(suffix);
            const FileStatus status = fileStatus(side);
            if (status.exists() && status.kind != FileKind::Regular)
                throw EngineError(ErrorKind::NotATable, QStringLiteral("Table file '%1' cannot be opened: its side "
                                                                       "file '%2' is %3, not a file")
                                                            .arg(path, side, kindName(status.kind)));
        }
    }
}

} // namespace

QString locateTableFile(const QString &folder, const QString &tableName)
{
    const QDir dir(folder);
    const QString exact = dir.filePath(tableName);
    // Whatever holds the name is the table's place, a pipe or a folder too: opening it then says what it is,
    // rather than a file of another case being taken in its stead.
    if (fileStatus(exact).exists())
        return exact;
    QStringList wanted{tableName};
    if (QFileInfo(tableName).suffix().isEmpty())
        wanted << tableName + QStringLiteral(".db");
    for (const QString &name : wanted) {
        if (name != tableName && fileStatus(dir.filePath(name)).exists())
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
    checkFileKinds(path);
    repairSideFiles(path);

    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
    Connection db(raw);
    if (rc != SQLITE_OK)
        throwSqlite(db.get(), rc, path);
    const QString sidesOf = resolvedTableFile(path);
    // A batch killed half way leaves a hot journal, and the file beside it may be half written until SQLite rolls
    // the journal back, which it does at the connection's first read. Read first, so the header is checked whole;
    // a file that is no database fails that read, and the check below then says so in its own words.
    if (QFileInfo(sidesOf + QStringLiteral("-journal")).size() > 0)
        sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    checkHeader(db.get(), path, sidesOf);
    sqlite3_busy_handler(db.get(), &waitWhileBusy, nullptr);
    sqlite3_extended_result_codes(db.get(), 1);
    // Until this connection writes, its last close must not checkpoint frames another writer left in the WAL: a
    // table file that is refused after opening (a field or the index the program needs is missing) or only read
    // keeps its bytes. prepareForWrite() lets the close checkpoint again. An empty WAL has nothing to checkpoint,
    // and its close removes the side files as usual.
    if (QFileInfo(sidesOf + QStringLiteral("-wal")).size() > 0)
        sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

    // Opening only reads: the journal mode is switched at the first write (prepareForWrite()), so nothing here or in
    // the checks of the layers above can change the file.
    TableSchema schema = readTableSchema(db.get(), path, QFileInfo(path).completeBaseName());

    exec(db.get(), QStringLiteral("PRAGMA synchronous=FULL"), path);
    // The page cache is kept to what a screen of rows needs: the upper levels of the table's and the index's trees
    // and the pages of the rows shown. More holds rows already scrolled past, and a window keeps whatever the cache
    // once held for as long as it is open; a page read again comes from the system's file cache in microseconds.
    // No mmap either: mapped pages would count against memory as the clerk scrolls through a big file.
    exec(db.get(), QStringLiteral("PRAGMA cache_size=-1024"), path);

    return std::make_unique<SqliteTable>(std::move(db), path, std::move(schema));
}

void prepareForWrite(sqlite3 *db, const QString &path)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    Statement mode(db, QStringLiteral("PRAGMA journal_mode"), path);
    if (!mode.step() || mode.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
        return;
    mode.reset();
    try {
        exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), path, Access::Write);
    } catch (const EngineError &e) {
        // Another program holds the file in its old journal mode; rollback journals are durable too, and the next
        // write tries again. A folder or disk that refuses the WAL file refuses the write as well: say so.
        if (e.kind() != ErrorKind::Locked)
            throw;
    }
}

QString aliasFolder(const AliasDef &alias)
{
    if (alias.path.isEmpty())
        throw EngineError(ErrorKind::AliasFileInvalid,
                          QStringLiteral("Alias '%1' names no folder (driver sqlite needs 'path = FOLDER')").arg(alias.name));
    // The program starts from wherever its launcher likes; a folder relative to that would be a different one each
    // time, or none.
    if (QDir::isRelativePath(alias.path))
        throw EngineError(ErrorKind::AliasFileInvalid,
                          QStringLiteral("Alias '%1' names the relative folder '%2'; its folder must be an absolute path")
                              .arg(alias.name, alias.path));
    struct stat st {};
    if (::stat(QFile::encodeName(alias.path).constData(), &st) != 0) {
        const int error = errno;
        const QString where = QStringLiteral("Folder '%1' of alias '%2'").arg(alias.path, alias.name);
        const QString unreachable = where + QStringLiteral(" cannot be reached: ");
        switch (error) {
        case ENOENT:
            throw EngineError(ErrorKind::FolderMissing, where + QStringLiteral(" does not exist"));
        case ENOTDIR:
            throw EngineError(ErrorKind::FolderMissing, unreachable + QStringLiteral("a part of its path is a file"));
        case ELOOP:
            throw EngineError(ErrorKind::Other, unreachable + QStringLiteral("it is a loop of symbolic links"));
        default:
            throw EngineError(ErrorKind::Other, unreachable + QString::fromLocal8Bit(std::strerror(error)));
        }
    }
    if (!S_ISDIR(st.st_mode))
        throw EngineError(ErrorKind::FolderMissing,
                          QStringLiteral("'%1', the folder of alias '%2', is not a folder but %3")
                              .arg(alias.path, alias.name,
                                   S_ISREG(st.st_mode) ? QStringLiteral("a file") : QStringLiteral("a special file")));
    return alias.path;
}

std::unique_ptr<Table> SqliteDriver::openTable(const AliasDef &alias, const QString &tableName)
{
    return openTableFile(locateTableFile(aliasFolder(alias), tableName));
}

bool SqliteDriver::tablesMoveBetweenThreads() const
{
    return sqlite3_threadsafe() != 0;
}

std::vector<LocalFile> SqliteDriver::localFiles(const AliasDef &alias, const QString &tableName) const
{
    if (alias.path.isEmpty() || QDir::isRelativePath(alias.path))
        return {};
    const QDir dir(alias.path);
    QStringList tableNames{tableName};
    if (QFileInfo(tableName).suffix().isEmpty())
        tableNames << tableName + QStringLiteral(".db");  // as locateTableFile() looks for them
    QStringList names;
    for (const QString &table : tableNames) {
        names << table;
        for (const char *suffix : kSideSuffixes)
            names << table + QLatin1String(suffix);
    }
    QStringList found;
    for (const QString &name : names)
        found << dir.filePath(name);
    for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        for (const QString &name : names)
            if (entry != name && entry.compare(name, Qt::CaseInsensitive) == 0)
                found << dir.filePath(entry);
    }
    const auto isTable = [&](const QString &file) {
        const QString name = QFileInfo(file).fileName();
        return std::any_of(tableNames.begin(), tableNames.end(),
                           [&](const QString &t) { return name.compare(t, Qt::CaseInsensitive) == 0; });
    };
    std::vector<LocalFile> files;
    for (const QString &file : found) {
        const bool table = isTable(file);
        files.push_back({file, !table});
        if (!table)
            continue;
        if (const QString real = resolvedTableFile(file); real != file) {
            files.push_back({real, false});
            for (const char *suffix : kSideSuffixes)
                files.push_back({real + QLatin1String(suffix), true});
        }
    }
    return files;
}

} // namespace velmo::engine::sqlite
