/*
 * Fills a two-table stock, as SQLite files or on a PostgreSQL server, and changes single lines of
 * it through a separate connection. ensureSqliteStock has the engine create the tables, hands the
 * folder to fillSqlite and marks it complete last; fillPgStock does the same arithmetic in
 * server-side SQL, so the two sets of formulas have to change together. Both draw their products
 * from productNames and put the marker names among products and lines alike, which is how
 * MarkerSaver::save can find its line by name.
 */
#include "bench/WindowStocks.h"

#include "bench/Measure.h"
#include "bench/SqliteHandles.h"
#include "bench/StockLines.h"
#include "engine/AliasFile.h"
#include "engine/SqliteSchema.h"
#include "engine/sqlite/SqliteJournal.h"
#include "stock/StockTables.h"
#include "support/PgCluster.h"

#include <libpq-fe.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <stdexcept>

namespace velmo::bench::stocks {

namespace {

using namespace velmo::bench::sqlite;

// Also the modulus that picks a line's product in both fills. The cache folder's name does not
// carry it, so a folder already marked complete keeps its old contents after a change here.
constexpr int kProducts = 1000;
const char kComplete[] = ".complete";

// Draws until enough distinct names are gathered, in the order drawn. The generator must be able
// to give kProducts different names, or the loop does not end.
QStringList productNames()
{
    LineGenerator generator;
    QStringList names;
    while (names.size() < kProducts) {
        const QString name = generator.productName();
        if (!names.contains(name))
            names << name;
    }
    return names;
}

// Expects freshly created, empty tables in the folder. Products go first, over a connection closed
// at the end of its block, because the lines are then made by a join to that file.
void fillSqlite(const QString &folder, long long lines, bool journal)
{
    const QStringList products = productNames();
    {
        Db db = openFile(QDir(folder).filePath(QStringLiteral("NAIM.db")));
        exec(db.get(), "BEGIN IMMEDIATE");
        Stmt insert = prepare(db.get(), "INSERT INTO NAIM (Naim, NSklad) VALUES (?1, ?2)");
        // Two turns past the products add the markers: in an empty table the products take rowids
        // 1 to 1000 and the markers 1001 and 1002, out of reach of the join below.
        for (qsizetype i = 0; i < products.size() + 2; ++i) {
            const QString name = i < products.size() ? products[i] : i == products.size() ? firstMarker() : lastMarker();
            bindText(insert.get(), 1, name);
            // Warehouse numbers run round 1 to 7: i = 6 gives 7, i = 7 gives 1 again.
            sqlite3_bind_int(insert.get(), 2, 1 + int(i % 7));
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                fail(db.get(), "a product");
            // SQLite refuses new bindings on a stepped statement until it is reset.
            sqlite3_reset(insert.get());
        }
        insert.reset();
        exec(db.get(), "COMMIT");
    }
    Db db = openFile(QDir(folder).filePath(QStringLiteral("NALICH.DB")));
    // A build cut short is redone from nothing, so it needs none of the program's syncs.
    exec(db.get(), "PRAGMA synchronous=OFF");
    // A negative size counts KiB, so this is 256 MiB of page cache.
    exec(db.get(), "PRAGMA cache_size=-262144");
    const QString naimFile = QDir(folder).filePath(QStringLiteral("NAIM.db"));
    // The path is bound, not pasted into the SQL, so a quote in the folder's name does no harm.
    Stmt attach = prepare(db.get(), "ATTACH DATABASE ?1 AS products");
    bindText(attach.get(), 1, naimFile);
    if (sqlite3_step(attach.get()) != SQLITE_DONE)
        fail(db.get(), "attach NAIM.db");
    attach.reset();
    exec(db.get(), "BEGIN IMMEDIATE");
    // The indexes are made again after the fill: one sort instead of ten million scattered inserts. Not an index
    // of a Russian order key, whose generated columns CREATE INDEX computes several times slower than an insert.
    QStringList indexes;
    {
        // Indexes SQLite makes itself for UNIQUE or PRIMARY KEY have a null sql and cannot be
        // dropped, hence the IS NOT NULL.
        Stmt list = prepare(db.get(), "SELECT name, sql FROM main.sqlite_master WHERE type = 'index' AND tbl_name = 'NALICH' "
                                      "AND sql IS NOT NULL AND sql NOT LIKE '%velmo_ru%'");
        QStringList names;
        while (sqlite3_step(list.get()) == SQLITE_ROW) {
            names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(list.get(), 0)));
            indexes << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(list.get(), 1)));
        }
        // The listing must be finished before the drops: SQLite will not drop an index while a
        // SELECT is still running on the connection.
        list.reset();
        for (const QString &name : names)
            exec(db.get(), QStringLiteral("DROP INDEX main.\"%1\"").arg(name).toUtf8().constData());
    }
    // The journal's triggers would write an entry per line loaded: they are made again after the fill, empty.
    for (const char *trigger : {"velmo_journal_replace", "velmo_journal_move_replace", "velmo_journal_insert", "velmo_journal_update",
                                "velmo_journal_move", "velmo_journal_delete"})
        exec(db.get(), QStringLiteral("DROP TRIGGER IF EXISTS main.%1").arg(QLatin1String(trigger)).toUtf8().constData());
    // Products spread over the lines by a multiplier prime to their number, so the order by name has nothing to do
    // with the order the lines were written in.
    Stmt fill = prepare(db.get(),
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                        "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) "
                        "SELECT p.Naim, 'М-' || (100 + (i * 7907) % 9900) || ' ' || i, 1 + (i * 31) % 500, "
                        "round(0.5 + ((i * 104729) % 10000000) / 100.0, 2) "
                        "FROM n JOIN products.NAIM AS p ON p.rowid = 1 + (i * 7919) % ?2");
    // Line i = 1 takes product rowid 1 + 7919 % 1000 = 920, model "М-8007 1", quantity 32 and
    // price 0.5 + 1047.29 = 1047.79. The line number ending each model keeps models distinct. The
    // series gives its 1 before testing the bound, so the count should be at least 1.
    sqlite3_bind_int64(fill.get(), 1, lines);
    sqlite3_bind_int(fill.get(), 2, kProducts);
    if (sqlite3_step(fill.get()) != SQLITE_DONE)
        fail(db.get(), "the stock lines");
    fill.reset();
    Stmt markers = prepare(db.get(), "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES (?1, 'Первая', 1, 1), (?2, 'Последняя', 1, 1)");
    bindText(markers.get(), 1, firstMarker());
    bindText(markers.get(), 2, lastMarker());
    if (sqlite3_step(markers.get()) != SQLITE_DONE)
        fail(db.get(), "the marker lines");
    markers.reset();
    for (const QString &sql : indexes)
        exec(db.get(), sql.toUtf8().constData());
    // Done after the marker lines too, so that their inserts leave no entries. The columns come
    // from defs[1], which ties this to the order of stockTableDefs.
    if (journal) {
        const std::vector<velmo::engine::TableDef> defs = stockTableDefs();
        QStringList columns;
        for (const auto &c : defs[1].columns)
            columns << c.name;
        // NALICH is the second of the stock's two tables, as create numbers them.
        for (const QString &sql : velmo::engine::sqlite::journalStatements(QStringLiteral("NALICH"), QStringLiteral("rowid"),
                                                                           columns, 2, 2, true))
            exec(db.get(), sql.toUtf8().constData());
    }
    exec(db.get(), "COMMIT");
    // Has to follow the COMMIT: SQLite will not detach a database an open transaction is using.
    exec(db.get(), "DETACH DATABASE products");
    exec(db.get(), "ANALYZE");
    // Moves what a write-ahead log holds into the database file and cuts the log to zero length.
    exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
}

} // namespace

// Both markers go unescaped into fillPgStock's SQL through arg(), so they must stay free of
// apostrophes and percent signs.
QString firstMarker()
{
    return QStringLiteral("0000 первая");
}

QString lastMarker()
{
    return QStringLiteral("яяяя последняя");
}

QString ensureSqliteStock(const QString &cacheRoot, long long lines, bool journal, double *buildSeconds)
{
    const QString folder =
        QDir(cacheRoot).filePath(journal ? QStringLiteral("sqlite-journal-%1").arg(lines) : QStringLiteral("sqlite-%1").arg(lines));
    if (buildSeconds)
        *buildSeconds = 0;
    // The mark alone decides; the tables themselves are not looked at.
    if (QFileInfo::exists(QDir(folder).filePath(QLatin1String(kComplete))))
        return folder;
    const auto start = Clock::now();
    // Clears what an interrupted build left, so the tables are created in an empty folder.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create " + folder.toStdString());
    std::vector<velmo::engine::TableDef> defs = stockTableDefs();
    for (velmo::engine::TableDef &d : defs)
        d.journal = journal;
    velmo::engine::sqlite::createTableFiles(folder, defs);
    fillSqlite(folder, lines, journal);
    // Written last: an exception anywhere above leaves the folder unmarked, and the next call
    // builds it again.
    QFile mark(QDir(folder).filePath(QLatin1String(kComplete)));
    if (!mark.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + mark.fileName().toStdString());
    if (buildSeconds)
        *buildSeconds = msSince(start) / 1000.0;
    return folder;
}

void fillPgStock(const velmo::test::PgDatabase &db, long long lines)
{
    createStockTables({QStringLiteral("BENCH"), QStringLiteral("postgresql"), {}, db.service()});
    QStringList values;
    const QStringList products = productNames();
    for (qsizetype i = 0; i < products.size(); ++i)
        values << QStringLiteral("('%1', %2)").arg(products[i]).arg(1 + i % 7);  // our own names: letters and spaces
    values << QStringLiteral("('%1', 1)").arg(firstMarker()) << QStringLiteral("('%1', 1)").arg(lastMarker());
    db.exec(QStringLiteral("INSERT INTO naim (\"Naim\", \"NSklad\") VALUES %1").arg(values.join(QLatin1Char(','))));
    // Products are numbered from 0 here, so the join needs no 1 +. Any numbering order will do, as
    // each product gets one number. The bigint start keeps i * 104729 from overflowing a 32-bit
    // integer, which it would from i = 20506. The temporary table belongs to its session, so its
    // users travel in the same string. The two-argument arg() fills %1 and %2 together, the next
    // ones %3 and %4, and the doubled percent signs become single at the end.
    db.exec(QStringLiteral("CREATE TEMP TABLE p AS SELECT \"Naim\", row_number() OVER () - 1 AS k FROM naim "
                           "WHERE \"Naim\" NOT IN ('%1', '%2');"
                           "INSERT INTO nalich (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                           "SELECT p.\"Naim\", 'М-' || (100 + (i * 7907) %% 9900) || ' ' || i, 1 + (i * 31) %% 500, "
                           "round(0.5 + ((i * 104729) %% 10000000) / 100.0, 2) "
                           "FROM generate_series(1::bigint, %3) AS i JOIN p ON p.k = (i * 7919) %% %4;"
                           "INSERT INTO nalich (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('%1', 'Первая', 1, 1), "
                           "('%2', 'Последняя', 1, 1)")
                .arg(firstMarker(), lastMarker())
                .arg(lines)
                .arg(kProducts)
                .replace(QLatin1String("%%"), QLatin1String("%")));
    db.exec(QStringLiteral("VACUUM ANALYZE nalich"));  // a statement of its own: VACUUM refuses a transaction
}

// A non-empty sqliteFolder wins, and pgService is then ignored.
void writeVelmoAlias(const QString &aliasFile, const QString &sqliteFolder, const QString &pgService)
{
    velmo::engine::AliasFile file;
    if (!sqliteFolder.isEmpty())
        file.set({QStringLiteral("VELMO"), QStringLiteral("sqlite"), sqliteFolder, {}});
    else
        file.set({QStringLiteral("VELMO"), QStringLiteral("postgresql"), {}, pgService});
    file.save(aliasFile);
}

MarkerSaver MarkerSaver::sqlite(const QString &folder)
{
    MarkerSaver s;
    Db db = openFile(QDir(folder).filePath(QStringLiteral("NALICH.DB")));
    // Waits up to five seconds for a lock held by another connection before a save fails as busy.
    sqlite3_busy_timeout(db.get(), 5000);
    // The saver owns the connection from here, and its destructor closes it.
    s.m_sqlite = db.release();
    return s;
}

MarkerSaver MarkerSaver::postgres(const QString &service)
{
    MarkerSaver s;
    PGconn *c = PQconnectdb(("service=" + service.toUtf8()).constData());
    if (PQstatus(c) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish, which a failed
        // connection needs as well.
        const std::string why = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("the saving clerk cannot connect: " + why);
    }
    s.m_pg = c;
    return s;
}

// The source is emptied so that its destructor does not close the connection just taken over.
// Declaring this move also rules out copying.
MarkerSaver::MarkerSaver(MarkerSaver &&other) noexcept : m_sqlite(other.m_sqlite), m_pg(other.m_pg)
{
    other.m_sqlite = nullptr;
    other.m_pg = nullptr;
}

MarkerSaver::~MarkerSaver()
{
    if (m_sqlite)
        sqlite3_close(static_cast<sqlite3 *>(m_sqlite));
    if (m_pg)
        PQfinish(static_cast<PGconn *>(m_pg));
}

// Neither branch opens a transaction, so each UPDATE commits by itself. A name that matches no
// line is not an error. A moved-from saver holds no connection and must not be used.
void MarkerSaver::save(const QString &naim, int kolvo)
{
    if (m_sqlite) {
        auto *db = static_cast<sqlite3 *>(m_sqlite);
        Stmt update = prepare(db, "UPDATE NALICH SET Kolvo = ?1 WHERE Naim = ?2");
        sqlite3_bind_int(update.get(), 1, kolvo);
        bindText(update.get(), 2, naim);
        if (sqlite3_step(update.get()) != SQLITE_DONE)
            fail(db, "the other clerk's save");
        return;
    }
    // Named variables, because params keeps bare pointers into them until the call returns.
    const QByteArray k = QByteArray::number(kolvo), n = naim.toUtf8();
    const char *params[] = {k.constData(), n.constData()};
    PGresult *r = PQexecParams(static_cast<PGconn *>(m_pg), "UPDATE nalich SET \"Kolvo\" = $1 WHERE \"Naim\" = $2", 2, nullptr,
                               params, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    // Read before PQclear, which frees the text along with the result.
    const std::string why = ok ? std::string() : PQresultErrorMessage(r);
    PQclear(r);
    if (!ok)
        throw std::runtime_error("the other clerk's save: " + why);
}

} // namespace velmo::bench::stocks
