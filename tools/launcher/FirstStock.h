// What a first start does for each choice of the launcher: where a new or demo stock goes, making its tables,
// checking a folder or a service, and defining VELMO. Nothing here shows a window, so each step can be tried
// without a display. Every step that fails throws before the alias file is touched: a choice either ends with VELMO
// defined on tables that passed the program's own check, or changes nothing (beyond a stock folder it made and
// the tables made there).
#pragma once

#include "engine/AliasFile.h"

#include <QString>

namespace velmo::launcher {

// The alias the program opens.
inline const QString kProgramAlias = QStringLiteral("VELMO");

// ${XDG_DATA_HOME:-~/.local/share}/velmo/stock and …/velmo/demo.
QString newStockFolder();
QString demoStockFolder();

// Whether the alias file the program reads defines VELMO. A file that cannot be read counts as defining it: the
// program then shows what is wrong with it in its own box, which the launcher must not hide behind a first start.
bool programAliasDefined();

// Each returns VELMO's definition, after the program's check passed on it; the alias file is not touched yet.
// Throws the engine's, the dataset's or the admin tool's errors, whose texts say what is wrong.
// Makes the folder (if missing) and both empty tables in it; an existing table is refused, never replaced.
velmo::engine::AliasDef prepareNewStock(const QString &folder);
// A folder that holds NAIM.db and NALICH.DB already.
velmo::engine::AliasDef prepareFolderStock(const QString &folder);
// A shared stock on PostgreSQL, named by its libpq service.
velmo::engine::AliasDef prepareSharedStock(const QString &service);
// The demo tables with their rows; a demo stock made before is opened again as it is.
velmo::engine::AliasDef prepareDemoStock(const QString &folder);

// Writes VELMO into the user's alias file, never replacing an alias of that name. Returns the file written.
QString defineProgramAlias(const velmo::engine::AliasDef &alias);

// The text of an error from any of the steps above.
QString errorText(const std::exception &error);

} // namespace velmo::launcher
