#include "engine/SqliteSchema.h"

#include "engine/EngineError.h"
#include "engine/sqlite/SqliteDriver.h"
#include "engine/sqlite/Statement.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velmo::engine::sqlite {

namespace {

struct TableFile {
    const char *file;
    const char *ddl;
};

const TableFile kTables[] = {
    {"NAIM.db", "CREATE TABLE NAIM (Naim VARCHAR(20) NOT NULL, NSklad INTEGER)"},
    {"NALICH.DB", "CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL, "
                  "Kolvo SMALLINT NOT NULL, Zena MONEY NOT NULL);\n"
                  "CREATE INDEX Naim ON NALICH (Naim)"},
};

void requireFolder(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        throw EngineError(ErrorKind::FolderMissing, QStringLiteral("Folder '%1' does not exist").arg(folder));
}

void createFile(const QString &path, const QString &ddl)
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
    for (const QString &statement : ddl.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        exec(db.get(), statement.trimmed(), path, Access::Write);
    exec(db.get(), QStringLiteral("COMMIT"), path, Access::Write);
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

void createStockTables(const QString &folder)
{
    requireFolder(folder);
    const QDir dir(folder);
    // A table file of either name in any case would be found in place of the new one: never create beside it.
    for (const QString &file : dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        for (const TableFile &t : kTables) {
            if (file.compare(QLatin1String(t.file), Qt::CaseInsensitive) == 0)
                throw EngineError(ErrorKind::Other,
                                  QStringLiteral("Table file '%1' exists already").arg(dir.filePath(file)));
        }
    }
    QStringList created;
    try {
        for (const TableFile &t : kTables) {
            const QString path = dir.filePath(QLatin1String(t.file));
            created << path;
            createFile(path, QString::fromUtf8(t.ddl));
        }
    } catch (...) {
        // Half a stock database would only confuse the next attempt.
        for (const QString &path : created)
            for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(path + suffix);
        throw;
    }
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
