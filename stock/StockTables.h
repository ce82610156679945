// The stock database's two tables as the window needs them, described once for every driver: NAIM.db (Naim
// VARCHAR(20) NOT NULL, NSklad INTEGER, index NaimLookup on Naim) and NALICH.DB (Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL,
// Kolvo SMALLINT NOT NULL, Zena Currency NOT NULL, index Naim on Naim), both with their journals, and a few Russian demo rows. For the admin
// tool and the tests; the program itself only opens what exists.
#pragma once

#include "engine/AliasFile.h"
#include "engine/TableDef.h"

#include <QString>

std::vector<velmo::engine::TableDef> stockTableDefs();

// Creates both tables in the database `alias` names (all or nothing; see Driver::createTables()).
QStringList createStockTables(const velmo::engine::AliasDef &alias);

// Adds the demo products and stock lines to the tables of `alias`, each row a write of its own.
void addDemoRows(const velmo::engine::AliasDef &alias);
// Completes a demo that was stopped while its rows went in: adds the demo products not there yet (by name) and the
// stock lines. A stock that holds lines of its own is not touched; returns whether anything had to be added.
bool finishDemoRows(const velmo::engine::AliasDef &alias);
