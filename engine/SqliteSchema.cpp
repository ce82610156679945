#include "engine/SqliteSchema.h"

#include "engine/EngineError.h"
#include "engine/sqlite/SqliteDriver.h"
#include "engine/sqlite/Statement.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace velmo::engine::sqlite {

namespace {

struct TableFile {
    const char *file;
    const char *ddl;
};

const TableFile kTables[] = {
    // Every stock line looks its warehouse up by name, so the product table is indexed on it too (under another
    // name than the table's: SQLite's tables and indexes share one namespace, without regard to case).
    {"NAIM.db", "CREATE TABLE NAIM (Naim VARCHAR(20) NOT NULL, NSklad INTEGER);\n"
                "CREATE INDEX NaimLookup ON NAIM (Naim)"},
    {"NALICH.DB", "CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL, "
                  "Kolvo SMALLINT NOT NULL, Zena MONEY NOT NULL);\n"
                  "CREATE INDEX Naim ON NALICH (Naim)"},
};

void requireFolder(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        throw EngineError(ErrorKind::FolderMissing, QStringLiteral("Folder '%1' does not exist").arg(folder));
}

QStringList statements(const char *ddl)
{
    QStringList out;
    for (const QString &statement : QString::fromUtf8(ddl).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out << statement.trimmed();
    return out;
}

void createFile(const QString &path, const char *ddl)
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
    for (const QString &statement : statements(ddl))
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
bool isFreshTable(const QString &path, const TableFile &t)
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
        Statement s(db.get(), QStringLiteral("SELECT sql FROM sqlite_master ORDER BY rowid"), path);
        while (s.step())
            schema << s.text(0);
        if (schema != statements(t.ddl))
            return false;
        Statement count(db.get(), QStringLiteral("SELECT count(*) FROM %1").arg(QFileInfo(path).completeBaseName()), path);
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

struct Product {
    const char *naim;
    int sklad;
};

struct StockLine {
    const char *naim;
    const char *model;
    int kolvo;
    double zena;
};

// Entered out of name order on purpose: the stock window must show them by the Naim index, not as entered.
const Product kProducts[] = {
    {"Стол", 1}, {"Стул", 1}, {"Шкаф", 2}, {"Диван", 2}, {"Кровать", 3}, {"Тумба", 3},
};

const StockLine kStock[] = {
    {"Шкаф", "Комфорт-2", 3, 12500.00},  {"Стол", "Ольха", 5, 4200.50},     {"Диван", "Уют", 2, 18990.00},
    {"Стул", "Венский", 12, 1350.00},    {"Кровать", "Соня-160", 1, 21400.00}, {"Тумба", "ТВ-120", 4, 3150.75},
    {"Стол", "Бук-120", 2, 6800.00},     {"Шкаф", "Купе-3", 1, 27300.00},
};

} // namespace

QStringList createStockTables(const QString &folder)
{
    requireFolder(folder);
    const QDir dir(folder);
    // A table file of either name in any case would be found in place of the new one: never create beside it. The
    // one exception is the empty table of a create that was stopped half-way, which this one completes.
    std::vector<const TableFile *> missing;
    for (const TableFile &t : kTables) {
        QString found;
        for (const QString &file : dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            if (file.compare(QLatin1String(t.file), Qt::CaseInsensitive) == 0)
                found = file;
        if (found.isEmpty())
            missing.push_back(&t);
        else if (found != QLatin1String(t.file) || !isFreshTable(dir.filePath(found), t))
            throw EngineError(ErrorKind::Other, QStringLiteral("Table file '%1' exists already").arg(dir.filePath(found)));
    }
    if (missing.empty())
        throw EngineError(ErrorKind::Other,
                          QStringLiteral("Table file '%1' exists already").arg(dir.filePath(QLatin1String(kTables[0].file))));

    // All or nothing: the tables are made aside, in a hidden folder of the same file system, flushed, and renamed
    // into place, each rename atomic and never replacing a file that appeared meanwhile. Killed before the renames,
    // the folder holds no table; between them, one empty table that the next create keeps.
    removeStaleStaging(dir);
    QTemporaryDir staging(dir.filePath(QStringLiteral(".velmo-create-XXXXXX")));
    if (!staging.isValid())
        throw EngineError(ErrorKind::ReadOnly,
                          QStringLiteral("Cannot create the tables in '%1': %2").arg(folder, staging.errorString()));
    for (const TableFile *t : missing) {
        const QString path = staging.filePath(QLatin1String(t->file));
        createFile(path, t->ddl);
        syncPath(path, false);
    }
    syncPath(staging.path(), true);
    QStringList created;
    for (const TableFile *t : missing) {
        const QString target = dir.filePath(QLatin1String(t->file));
        if (::renameat2(AT_FDCWD, QFile::encodeName(staging.filePath(QLatin1String(t->file))).constData(), AT_FDCWD,
                        QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                throw EngineError(ErrorKind::Other, QStringLiteral("Table file '%1' exists already").arg(target));
            systemError(QStringLiteral("Cannot move the new table into"), target);
        }
        created << QLatin1String(t->file);
    }
    syncPath(folder, true);
    return created;
}

void addDemoRows(const QString &folder)
{
    requireFolder(folder);
    auto products = openTableFile(locateTableFile(folder, QStringLiteral("NAIM.db")));
    auto stock = openTableFile(locateTableFile(folder, QStringLiteral("NALICH.DB")));

    const auto rowFor = [](const Table &table, const std::vector<std::pair<const char *, Value>> &values) {
        Row row(table.columns().size());
        for (const auto &[name, value] : values) {
            const int column = table.columnIndex(QLatin1String(name));
            if (column < 0)
                throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' has no column %2")
                                                        .arg(table.location(), QLatin1String(name)));
            row[size_t(column)] = value;
        }
        return row;
    };
    for (const Product &p : kProducts)
        products->insert(rowFor(*products, {{"Naim", QString::fromUtf8(p.naim)}, {"NSklad", qint64(p.sklad)}}));
    for (const StockLine &s : kStock)
        stock->insert(rowFor(*stock, {{"Naim", QString::fromUtf8(s.naim)},
                                      {"Model", QString::fromUtf8(s.model)},
                                      {"Kolvo", qint64(s.kolvo)},
                                      {"Zena", s.zena}}));
}

} // namespace velmo::engine::sqlite
