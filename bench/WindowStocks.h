// The stocks the window benches open: NAIM with a shop's thousand products and NALICH with LINES lines of them,
// plus two marker lines whose names sort before and after every product in any order a stock list may use (digits
// before letters; "я" after every other letter and after every capital), so a bench knows which line a window shows
// first and which last, and can change exactly that line from outside.
//
// SQLite stocks are built once per size into a cache folder outside the repository (one folder per size, used only
// once its completion mark is written) by set-based SQL: a recursive series joined to the products, with the
// stock's indexes dropped for the fill and made again after it, so ten million lines take a minute, not an hour.
// PostgreSQL stocks are filled the same way on the server (generate_series), into tables the engine created.
#pragma once

#include <QString>

namespace velmo::test {
class PgDatabase;
}

namespace velmo::bench::stocks {

QString firstMarker();  // the line every window shows at the top
QString lastMarker();   // the line Ctrl+End reaches

// The folder of the SQLite stock of `lines` lines under `cacheRoot`, built now unless complete; `buildSeconds`
// (when given) gets the time the build took, 0 when it was there. `journal`: the tables keep their journal, as
// `create` makes them (the lines loaded in bulk, the journal empty after it); else they keep none, as a stock made
// before journals. Throws std::runtime_error.
QString ensureSqliteStock(const QString &cacheRoot, long long lines, bool journal, double *buildSeconds = nullptr);

// Creates the stock tables in `db` through the engine (alias `alias`, service of `db`) and fills them on the server.
void fillPgStock(const velmo::test::PgDatabase &db, long long lines);

// Writes an alias file naming VELMO: a SQLite folder, or (folder empty) the PostgreSQL service.
void writeVelmoAlias(const QString &aliasFile, const QString &sqliteFolder, const QString &pgService);

// Another clerk's save of the marker line `naim`: its quantity set to `kolvo`, committed before return. One
// connection kept per stock, so a save costs what a clerk's does, not a connection's start.
class MarkerSaver {
public:
    static MarkerSaver sqlite(const QString &folder);
    static MarkerSaver postgres(const QString &service);
    MarkerSaver(MarkerSaver &&other) noexcept;
    ~MarkerSaver();
    void save(const QString &naim, int kolvo);

private:
    MarkerSaver() = default;
    void *m_sqlite = nullptr;
    void *m_pg = nullptr;
};

} // namespace velmo::bench::stocks
