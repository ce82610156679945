// The journal of a PostgreSQL stock (engine/Journal.h): one table velmo_journal for all the stock's tables, written by
// a row trigger on each of them, in the writer's own transaction, whoever the writer is.
//
// velmo_journal: number (an identity, so never given twice), at (clock_timestamp(), the moment of the change), who
// (session_user: the role the client logged in as), application (the client's application_name), tbl, kind
// (insert/update/delete), row_id (velmo_id), old_values and new_values (jsonb of the row, numbers with all their
// digits; the reader leaves velmo_id out).
//
// The journal's own trigger (velmo_journal_guard) refuses any write not made by the triggers below, and sets who, at
// and application itself, so the journal cannot be forged by a role that may insert into it.
//
// Three triggers, one per kind, each a single INSERT; the update's fires only when the row really changed (so a write
// that leaves a row as it was is not journalled; TRUNCATE is not either: it is no row change). They name the journal
// by its schema, so a session's own temporary table of that name cannot take the entries in its place, and run as the
// writer: a role that writes the stock needs INSERT on the journal too. (Running them as their owner instead,
// SECURITY DEFINER, costs a save about a quarter more on a local server: bench/JournalBench.cpp.)
#pragma once

#include "engine/Journal.h"

#include <QStringList>
#include <memory>

namespace velmo::engine::postgresql {

class PgConnection;

// The statements that give `table` of `schema` its journal (the journal table and function made when missing).
QStringList journalSql(const QString &table, const QString &schema);

// The schema tables made on `db` now go to (the first of its search path).
QString creationSchema(PgConnection &db);

// Whether `table` has its journal triggers, enabled, and the journal beside it its guard.
bool tableHasJournal(PgConnection &db, const QString &table);
// Whether `table`'s triggers write a journal that is gone (dropped by hand): every change to the table fails.
bool tableJournalBroken(PgConnection &db, const QString &table);

// Reads the journal entries of `table` on `db` (borrowed: it must outlive the reader, which holds a transaction of
// it open while it reads). `columns` orders the fields.
std::unique_ptr<JournalReader> readTableJournal(PgConnection &db, const QString &table, const QStringList &columns,
                                                const JournalRange &range);

// Deletes the entries of `table` made before `before`; returns how many.
qint64 pruneTableJournal(PgConnection &db, const QString &table, const QDateTime &before);

} // namespace velmo::engine::postgresql
