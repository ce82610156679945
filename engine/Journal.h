// A table's history, kept by the database itself: one journal entry per row inserted, changed or deleted, by
// whichever program wrote it, committed in the same transaction as the change (so there is never a change without
// its entry, nor an entry without its change).
//
// Contract every driver that keeps journals holds:
// - The journal is written by the database (triggers), not by the engine: a row changed through psql or a sqlite3
//   shell is recorded like one changed by the window. An UPDATE that leaves a row as it was records nothing.
// - Numbers are unique across the tables of one stock and never used twice, pruned or not. A stock's tables number
//   their changes from one series: where each table keeps a journal of its own (a file per table), the table at
//   place p (1-based) of n numbers its changes p, p + n, p + 2n, ...
// - Each entry holds the row's values before (not for an insert) and after (not for a delete), by column name, in
//   the form the database keeps them (a text stays a text even in a number column), a whole number as a 64-bit
//   integer, every digit kept; a number no value of ours holds whole, or a text whose bytes no QString says, also
//   as the journal's text of it.
// - The user is who the database says wrote the change: on a server its role and the client's application name; on
//   a file, the operating-system user Velmo names within its own write transactions, empty for other programs.
// - Reading streams: entries come one at a time, newest first, memory flat over any length of journal.
#pragma once

#include "engine/Value.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <optional>
#include <vector>

class QJsonObject;

namespace velmo::engine {

enum class ChangeKind { Insert, Update, Delete };

// "insert", "update", "delete": how the journal stores a kind, and how the tools print it.
QString changeKindName(ChangeKind kind);
std::optional<ChangeKind> changeKindFromName(const QString &name);

struct JournalEntry {
    qint64 number = 0;
    QDateTime at;          // UTC
    QString user;          // empty when the writer did not say
    QString application;   // the client's application name, where the database knows it
    QString table;         // the table's name inside the database
    ChangeKind kind = ChangeKind::Insert;
    QString unknownKind;   // the kind as the journal holds it, when it is none of the three (the entry is unreadable)
    RowId row = 0;         // the row's identity when the change was made
    QStringList fields;    // the names `before` and `after` hold values for: the table's columns first, in order
    Row before;            // one value per field; empty for an insert
    Row after;             // one value per field; empty for a delete
    // By field: a value the journal holds more exactly than its value in `before` or `after` keeps (a numeric's
    // 18th digit read as a double; a text another program stored in bytes that are not UTF-8, or with a NUL inside,
    // read with U+FFFD or cut), in the journal's own text of it. A tool shows that text, and never writes the value.
    QHash<QString, QString> exactBefore, exactAfter;
};

// Which entries to read: at or after `since`, before `until` (either invalid: no bound), one number only.
struct JournalRange {
    QDateTime since;
    QDateTime until;
    std::optional<qint64> number;
};

// The names of `columns`, in order: what a journal's entries are laid out by.
QStringList journalColumnNames(const std::vector<ColumnInfo> &columns);
// The fields of an entry whose values are `before` and `after` (a row as JSON, by column name): the table's
// `columns` first, in their order, then any the journal holds that the table no longer has.
QStringList journalFields(const QJsonObject &before, const QJsonObject &after, const QStringList &columns);

class JournalReader {
public:
    virtual ~JournalReader() = default;
    // The next entry, newest first (the highest number first); nullopt at the end.
    virtual std::optional<JournalEntry> next() = 0;
};

} // namespace velmo::engine
