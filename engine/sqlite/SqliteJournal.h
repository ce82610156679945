// The journal of a SQLite table file (engine/Journal.h), kept inside the file by triggers in plain SQL, so that any
// program writing the file, a stock sqlite3 shell too, is journalled without loading anything.
//
// In the file, beside its table:
// - velmo_journal: number (INTEGER PRIMARY KEY AUTOINCREMENT, never used twice), at (UTC, ISO 8601 with
//   milliseconds), who, tbl, kind (insert/update/delete), row_id, old_values and new_values: JSON objects from
//   column name to the value as SQL's quote() writes it ('text', 5, 4200.5, NULL, X'00'), which keeps every value
//   exactly, its storage class included (a text in bytes that are not UTF-8 as those bytes), except a text holding
//   a NUL, which quote() cuts there: that one is written CAST(X'hex' AS TEXT).
// - velmo_journal_writer: empty, except inside a batch of Velmo's, which puts the operating-system user's name there
//   first and removes it before its COMMIT; the triggers read it. A single save instead names the entries it made
//   just before its COMMIT (signWrites()). Another program does neither, so its changes are journalled with no user.
//   A killed transaction takes the name back with it.
// - velmo_journal_replaced: the line a REPLACE onto its row id is about to delete (which fires no delete trigger),
//   set aside by velmo_journal_replace (BEFORE INSERT) or velmo_journal_move_replace (BEFORE UPDATE of the row id,
//   for UPDATE OR REPLACE) and journalled as deleted by the insert or move that follows.
// - Triggers velmo_journal_replace, velmo_journal_move_replace, velmo_journal_insert, velmo_journal_update (row id
//   kept, a value really changed), velmo_journal_move (row id changed: journalled as the line under the old row id
//   deleted and the line under the new one inserted) and velmo_journal_delete on the table, made from the columns
//   the table has when the journal is made.
#pragma once

#include "engine/Journal.h"

#include <QString>
#include <QStringList>
#include <memory>

struct sqlite3;

namespace velmo::engine::sqlite {

class StatementCache;

// The statements that give `table` (with `columns`, its row id reached by `rowid`) its journal, numbering its
// changes place, place + places, ... (engine/Journal.h). `ifMissing`: each makes its part only where it is missing
// (a journal whose triggers went with a rebuilt table gets them back, its entries kept).
QStringList journalStatements(const QString &table, const QString &rowid, const QStringList &columns, int place,
                              int places, bool ifMissing = false);

// Whether the database `schema` ("main", or an attached file's name) holds a journal, triggers and all.
bool fileHasJournal(sqlite3 *db, const QString &schema, const QString &path);
// Whether it holds all the parts this Velmo makes, those for replaced lines too.
bool fileJournalComplete(sqlite3 *db, const QString &schema, const QString &path);
// Whether its triggers journal a text with a NUL inside whole: ones an older Velmo made let quote() cut it there.
bool fileJournalKeepsWholeText(sqlite3 *db, const QString &schema, const QString &path);
// Whether triggers of the journal are left in `schema` with the journal's table gone: every write to the table fails.
bool fileJournalBroken(sqlite3 *db, const QString &schema, const QString &path);

// Names Velmo's writer (the operating-system user) for the changes of the transaction open on `db`, in the file
// `schema` names; clearWriter() takes the name away again, before the COMMIT.
void nameWriter(sqlite3 *db, const QString &schema, const QString &path);
void clearWriter(sqlite3 *db, const QString &schema, const QString &path);
// For one save, cheaper: the entries its triggers make after journalMark() (taken under the write lock) are
// named afterwards, by signWrites() before the COMMIT, on the journal's page the entries dirtied anyway, rather than
// by a row of velmo_journal_writer written and removed, a page more for every commit to carry.
qint64 journalMark(StatementCache &statements);
void signWrites(StatementCache &statements, qint64 mark);

// The user Velmo's own writes are journalled under.
QString writerName();

// Reads the journal of the file open on `db` (borrowed: it must outlive the reader). `columns` orders the fields.
std::unique_ptr<JournalReader> readFileJournal(sqlite3 *db, const QString &path, const QStringList &columns,
                                               const JournalRange &range);

// A value as the journal keeps it (SQL's quote() of it), back as SQLite would hand it out.
Value journalValue(const QString &literal);

// Deletes the entries made before `before` inside the transaction open on `db`; returns how many.
qint64 pruneFileJournal(sqlite3 *db, const QString &path, const QDateTime &before);

} // namespace velmo::engine::sqlite
