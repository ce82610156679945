#include "bench/StockFiles.h"

#include "bench/Measure.h"
#include "bench/SqliteHandles.h"
#include "bench/StockLines.h"
#include "engine/AliasFile.h"
#include "engine/SqliteSchema.h"
#include "stock/StockTables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace velmo::bench {

namespace {

using namespace velmo::bench::sqlite;

const char kMarker[] = ".complete";

void step(sqlite3 *db, sqlite3_stmt *stmt)
{
    if (sqlite3_step(stmt) != SQLITE_DONE)
        fail(db, "insert");
    sqlite3_reset(stmt);
}

// The build is a one-off that is redone from scratch when cut short, so it may skip the syncs the program needs.
void bulkSettings(sqlite3 *db)
{
    exec(db, "PRAGMA synchronous=OFF");
    exec(db, "PRAGMA cache_size=-262144");
}

void fillLines(const QString &folder, long long lines)
{
    LineGenerator generator;
    {
        Db db = openFile(StockCache::nalichFile(folder));
        bulkSettings(db.get());
        exec(db.get(), "BEGIN IMMEDIATE");
        Stmt insert = prepare(db.get(), "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES (?1, ?2, ?3, ?4)");
        for (long long i = 0; i < lines; ++i) {
            const StockLine line = generator.next();
            bindText(insert.get(), 1, line.naim);
            bindText(insert.get(), 2, line.model);
            sqlite3_bind_int(insert.get(), 3, line.kolvo);
            sqlite3_bind_double(insert.get(), 4, line.zena);
            step(db.get(), insert.get());
        }
        insert.reset();
        exec(db.get(), "COMMIT");
        exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // A product list the size of a real shop's, so NAIM is not empty; the bench reads NALICH only.
    Db db = openFile(QDir(folder).filePath(QStringLiteral("NAIM.db")));
    bulkSettings(db.get());
    exec(db.get(), "BEGIN IMMEDIATE");
    Stmt insert = prepare(db.get(), "INSERT INTO NAIM (Naim, NSklad) VALUES (?1, ?2)");
    for (int i = 0; i < 1000; ++i) {
        bindText(insert.get(), 1, generator.productName());
        sqlite3_bind_int(insert.get(), 2, 1 + i % 7);
        step(db.get(), insert.get());
    }
    insert.reset();
    exec(db.get(), "COMMIT");
    exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
}

bool copyFolderFiles(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files | QDir::Hidden)) {
        if (name == QLatin1String(kMarker))
            continue;
        if (!QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)))
            return false;
    }
    return true;
}

} // namespace

StockCache::StockCache(QString root) : m_root(std::move(root)) {}

QString StockCache::folderFor(long long lines) const
{
    return QDir(m_root).filePath(QStringLiteral("lines-%1").arg(lines));
}

QString StockCache::aliasFor(long long lines) const
{
    return QStringLiteral("VBENCH%1").arg(lines);
}

QString StockCache::postFolderFor(long long lines) const
{
    return QDir(m_root).filePath(QStringLiteral("post-%1").arg(lines));
}

QString StockCache::postAliasFor(long long lines) const
{
    return QStringLiteral("VBENCHPOST%1").arg(lines);
}

QString StockCache::aliasFile() const
{
    return QDir(m_root).filePath(QStringLiteral("aliases.ini"));
}

QString StockCache::nalichFile(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("NALICH.DB"));
}

double StockCache::ensure(long long lines)
{
    const QString folder = folderFor(lines);
    if (QFileInfo::exists(QDir(folder).filePath(QLatin1String(kMarker))))
        return 0;
    const auto start = Clock::now();
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create " + folder.toStdString());
    velmo::engine::sqlite::createTableFiles(folder, stockTableDefs());
    fillLines(folder, lines);
    QFile marker(QDir(folder).filePath(QLatin1String(kMarker)));
    if (!marker.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + marker.fileName().toStdString());
    return msSince(start) / 1000.0;
}

void StockCache::preparePostCopy(long long lines)
{
    removePostCopy(lines);
    if (!copyFolderFiles(folderFor(lines), postFolderFor(lines)))
        throw std::runtime_error("cannot copy " + folderFor(lines).toStdString());
}

void StockCache::removePostCopy(long long lines)
{
    QDir(postFolderFor(lines)).removeRecursively();
}

void StockCache::writeAliases(const std::vector<long long> &sizes) const
{
    velmo::engine::AliasFile file;
    for (long long lines : sizes) {
        file.set({aliasFor(lines), QStringLiteral("sqlite"), folderFor(lines), {}});
        file.set({postAliasFor(lines), QStringLiteral("sqlite"), postFolderFor(lines), {}});
    }
    file.save(aliasFile());
}

} // namespace velmo::bench
