// The stock database's two tables as SQLite table files, for the admin tool and the tests: creating them in an
// alias folder and filling them with demo rows. The program itself never calls this: it only opens what exists.
#pragma once

#include <QString>
#include <QStringList>

namespace velmo::engine::sqlite {

// Creates NAIM.db (Naim VARCHAR(20) NOT NULL, NSklad INTEGER) and NALICH.DB (Naim VARCHAR(20) NOT NULL,
// Model VARCHAR(50) NOT NULL, Kolvo SMALLINT NOT NULL, Zena MONEY NOT NULL, index Naim on Naim) in `folder`, in WAL
// mode, all or nothing: killed at any moment, it leaves both tables, or neither, or one empty table as it makes it,
// which the next call keeps. Refuses (EngineError) when either file exists already under any case of its name
// (but that empty table) or the folder is missing. Returns the names of the files it made.
QStringList createStockTables(const QString &folder);

// Adds a few Russian demo products and stock lines to the tables in `folder`.
void addDemoRows(const QString &folder);

} // namespace velmo::engine::sqlite
