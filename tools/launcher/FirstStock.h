// What a first start does for each choice of the launcher: where a new or demo stock goes, making its tables,
// checking a folder or a service, and defining VELMO. Nothing here shows a window, so each step can be tried
// without a display. Every step that fails throws before the alias file is touched: a choice either ends with VELMO
// defined on tables that passed the program's own check, or changes nothing: the tables (and the folder) a choice
// made in its own run are taken away again when a later step fails, so the same choice can simply be tried again.
#pragma once

#include "engine/AliasFile.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace velmo::launcher {

// The alias the program opens.
inline const QString kProgramAlias = QStringLiteral("VELMO");

// ${XDG_DATA_HOME:-~/.local/share}/velmo/stock and …/velmo/demo; a relative XDG_DATA_HOME is ignored, as the XDG
// rules say (the launcher may be started from any folder).
QString newStockFolder();
QString demoStockFolder();

// Whether the alias file the program reads defines VELMO. A file that cannot be read counts as defining it: the
// program then shows what is wrong with it in its own box, which the launcher must not hide behind a first start.
bool programAliasDefined();

// VELMO's definition after the program's check passed on it, with what the step made for it in this run.
struct PreparedStock {
    velmo::engine::AliasDef alias;
    QStringList madeTables;   // the tables this run created
    bool madeFolder = false;  // the folder this run created
    QStringList warnings;     // what the program's check noticed that does not stop it, for the clerk to read
    // Removes the tables (their files and side files) and the folder this run made, nothing else.
    void undo() const;
};

// Each returns VELMO's definition, after the program's check passed on it; the alias file is not touched yet.
// Throws the engine's, the dataset's or the admin tool's errors, whose texts say what is wrong.
// Makes the folder (if missing) and both empty tables in it; an existing table is refused, never replaced.
PreparedStock prepareNewStock(const QString &folder);
// A folder that holds NAIM.db and NALICH.DB already.
PreparedStock prepareFolderStock(const QString &folder);
// A shared stock on PostgreSQL, named by its libpq service.
PreparedStock prepareSharedStock(const QString &service);
// The demo tables with their rows; a demo stock made before is opened again as it is, and one a stopped run left
// half-made (one table, or the tables without their lines) is finished. A stock with lines of its own is kept.
PreparedStock prepareDemoStock(const QString &folder);

// Writes VELMO into the user's alias file, never replacing an alias of that name. Returns the file written.
QString defineProgramAlias(const velmo::engine::AliasDef &alias);

enum class ChoiceOutcome {
    Defined,           // this choice defined VELMO
    DefinedMeanwhile,  // another launcher (or a clerk) defined VELMO meanwhile: run the program on that
};
// Carries out one choice: nothing is made when VELMO is defined already; otherwise `prepare`, then VELMO is
// defined. When a step fails, what this run made is taken away; if VELMO was defined meanwhile, that is no
// failure. Throws the step's error otherwise.
// `warnings`, when given, receives the check's warnings on the stock this choice defined.
ChoiceOutcome carryOutChoice(const std::function<PreparedStock()> &prepare, QStringList *warnings = nullptr);

// Whether `folder` holds a table of a stock already (NAIM.db or NALICH.DB in any case): a new stock there is refused,
// and the clerk is to open it instead.
bool stockTablesIn(const QString &folder);

// The service file and the password file libpq reads now (PGSERVICEFILE and PGPASSFILE when set), as a clerk reads
// them: ~ for the home folder.
QString serviceFileShown();
QString passwordFileShown();
// A path as a clerk reads it (~ for the home folder), never broken across lines by a label that wraps its text.
QString unbrokenPath(const QString &path);

// The text of an error from any of the steps above.
QString errorText(const std::exception &error);

} // namespace velmo::launcher
