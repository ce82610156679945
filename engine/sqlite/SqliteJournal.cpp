#include "engine/sqlite/SqliteJournal.h"

#include "engine/EngineError.h"
#include "engine/sqlite/Statement.h"
#include "engine/sqlite/StoredText.h"

#include <sqlite3.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velmo::engine::sqlite {

namespace {

// A name as an SQL string literal: the only texts spliced into the triggers are the file's own names.
QString sqlString(const QString &text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// json_object('A', quote(NEW."A"), ...): every value in the exact form quote() gives it, except a text holding a
// NUL, which quote() would cut there: that one as the SQL that makes its bytes, CAST(X'41004142' AS TEXT).
QString valuesObject(const QString &which, const QStringList &columns)
{
    QStringList pairs;
    for (const QString &c : columns) {
        const QString v = QStringLiteral("%1.%2").arg(which, quoted(c));
        pairs << QStringLiteral("%1, CASE WHEN typeof(%2) = 'text' AND instr(CAST(%2 AS BLOB), x'00') THEN 'CAST(' || "
                                "quote(CAST(%2 AS BLOB)) || ' AS TEXT)' ELSE quote(%2) END")
                     .arg(sqlString(c), v);
    }
    return QStringLiteral("json_object(%1)").arg(pairs.join(QStringLiteral(", ")));
}

const QLatin1String kTextBytesHead("CAST(X'"), kTextBytesTail("' AS TEXT)");

// What quote() wrote, back as a value: NULL, 'text', X'hex', an integer or a real (an infinite one as 9.0e+999); or
// a text's bytes as CAST(X'hex' AS TEXT). Text is read as the shown QString (U+FFFD for bytes that are not UTF-8).
Value fromLiteral(const QString &literal)
{
    if (literal == QLatin1String("NULL"))
        return {};
    if (literal.startsWith(QLatin1Char('\'')) && literal.endsWith(QLatin1Char('\'')) && literal.size() >= 2) {
        QString text = literal.mid(1, literal.size() - 2);
        text.replace(QLatin1String("''"), QLatin1String("'"));
        return text;
    }
    if (literal.startsWith(QLatin1String("X'")) && literal.endsWith(QLatin1Char('\'')))
        return QByteArray::fromHex(literal.mid(2, literal.size() - 3).toLatin1());
    if (literal.startsWith(kTextBytesHead) && literal.endsWith(kTextBytesTail))
        return QString::fromUtf8(QByteArray::fromHex(
            literal.mid(kTextBytesHead.size(), literal.size() - kTextBytesHead.size() - kTextBytesTail.size()).toLatin1()));
    const QByteArray digits = literal.toLatin1();
    if (!digits.contains('.') && !digits.contains('e') && !digits.contains('E')) {
        bool ok = false;
        const qint64 n = literal.toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::strtod(digits.constData(), nullptr);
}

// A row's values as the journal's column holds them: JSON whose bytes are those of quote(), so a text another
// program stored in bytes that are not UTF-8 is there as those bytes. Such JSON is read byte for byte (each byte a
// Latin-1 character), and its literals are bytes again; `asBytes` tells.
struct JournalJson {
    QJsonObject object;
    bool asBytes = false;
    bool empty = true;
};

JournalJson journalJson(const Value &column)
{
    JournalJson json;
    if (isStoredText(column)) {
        json.object = QJsonDocument::fromJson(QString::fromLatin1(textBytes(column)).toUtf8()).object();
        json.asBytes = true;
        json.empty = false;
    } else if (column.isValid() && !column.isNull()) {
        const QString text = column.toString();
        json.object = QJsonDocument::fromJson(text.toUtf8()).object();
        json.empty = text.isEmpty();
    }
    return json;
}

// A literal of the journal as a value, and where the value does not say it exactly (a text whose bytes are not
// UTF-8, or hold a NUL), `exact` gets the SQL that makes the bytes: CAST(X'hex' AS TEXT).
Value literalValue(const QString &literal, bool asBytes, QString *exact)
{
    if (literal.startsWith(kTextBytesHead) && literal.endsWith(kTextBytesTail)) {
        *exact = literal;
        return fromLiteral(literal);
    }
    if (!asBytes || !literal.startsWith(QLatin1Char('\'')))
        return fromLiteral(literal);
    QByteArray bytes = literal.toLatin1();
    if (bytes.size() < 2 || !bytes.endsWith('\''))
        return fromLiteral(literal);
    bytes = bytes.mid(1, bytes.size() - 2).replace("''", "'");
    if (!isUtf8(bytes.constData(), bytes.size()))
        *exact = kTextBytesHead + QString::fromLatin1(bytes.toHex().toUpper()) + kTextBytesTail;
    return QString::fromUtf8(bytes);
}

// The fields of an entry: the table's columns in order, then any the journal holds that the table no longer has.
void readValues(JournalEntry &e, const Value &oldColumn, const Value &newColumn, const QStringList &columns)
{
    const JournalJson before = journalJson(oldColumn), after = journalJson(newColumn);
    e.fields = journalFields(before.object, after.object, columns);
    const auto valuesOf = [&](const JournalJson &json, QHash<QString, QString> &exact) {
        Row row;
        if (json.empty)
            return row;
        for (const QString &f : e.fields) {
            if (!json.object.contains(f)) {
                row.push_back(Value());
                continue;
            }
            QString bytes;
            row.push_back(literalValue(json.object.value(f).toString(), json.asBytes, &bytes));
            if (!bytes.isEmpty())
                exact.insert(f, bytes);
        }
        return row;
    };
    e.before = valuesOf(before, e.exactBefore);
    e.after = valuesOf(after, e.exactAfter);
}

QString journalTime(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

Value timeBound(const QDateTime &t)
{
    return t.isValid() ? Value(journalTime(t)) : Value();
}

class FileJournalReader final : public JournalReader {
public:
    FileJournalReader(sqlite3 *db, const QString &path, QStringList columns, const JournalRange &range)
        : m_columns(std::move(columns)),
          m_select(db,
                   QStringLiteral("SELECT number, at, who, tbl, kind, row_id, old_values, new_values FROM velmo_journal "
                                  "WHERE (?1 IS NULL OR at >= ?1) AND (?2 IS NULL OR at < ?2) AND "
                                  "(?3 IS NULL OR number = ?3) ORDER BY number DESC"),
                   path)
    {
        m_select.bind(1, timeBound(range.since));
        m_select.bind(2, timeBound(range.until));
        m_select.bind(3, range.number ? Value(*range.number) : Value());
    }

    std::optional<JournalEntry> next() override
    {
        if (m_done || !m_select.step()) {
            m_done = true;
            m_select.reset();
            return std::nullopt;
        }
        JournalEntry e;
        e.number = m_select.int64(0);
        e.at = QDateTime::fromString(m_select.text(1), Qt::ISODateWithMs);
        e.user = m_select.text(2);
        e.table = m_select.text(3);
        if (const auto kind = changeKindFromName(m_select.text(4)))
            e.kind = *kind;
        else
            e.unknownKind = m_select.text(4);
        e.row = m_select.int64(5);
        readValues(e, m_select.value(6), m_select.value(7), m_columns);
        return e;
    }

private:
    QStringList m_columns;
    Statement m_select;
    bool m_done = false;
};

} // namespace

QStringList journalStatements(const QString &table, const QString &rowid, const QStringList &columns, int place,
                              int places, bool ifMissing)
{
    const QString missing = ifMissing ? QStringLiteral("IF NOT EXISTS ") : QString();
    const QString t = quoted(table);
    // The next number of this table's series, above the highest ever given: sqlite_sequence keeps that across a
    // prune, but learns of the numbers one statement gives only once the statement ends, so the journal's own
    // highest counts too (a DELETE of many rows).
    const QString number =
        QStringLiteral("(SELECT max(n) FROM (SELECT max(number) AS n FROM velmo_journal UNION ALL SELECT seq FROM "
                       "sqlite_sequence WHERE name = 'velmo_journal' UNION ALL SELECT %1)) + %2")
            .arg(place - places)
            .arg(places);
    const QString head = QStringLiteral("INSERT INTO velmo_journal (number, at, who, tbl, kind, row_id, old_values, "
                                        "new_values) VALUES (%1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
                                        "coalesce((SELECT who FROM velmo_journal_writer LIMIT 1), ''), %2, ")
                             .arg(number, sqlString(table));
    // An update that keeps the row id is journalled when a value really changed; one that gives the line a new row
    // id is another line for the order (equal keys go by row id), so velmo_journal_move journals it as the line
    // under the old row id deleted and one under the new inserted, and restore undoes each cleanly.
    QStringList changed;
    for (const QString &c : columns)
        changed << QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(quoted(c));
    const QString sameRow = QStringLiteral("OLD.%1 IS NEW.%1").arg(rowid);
    const QString updateWhen =
        changed.isEmpty() ? QStringLiteral("0") : QStringLiteral("%1 AND (%2)").arg(sameRow, changed.join(QStringLiteral(" OR ")));
    // A REPLACE (or INSERT OR REPLACE) onto a row id in use deletes the line it finds there without firing the
    // delete trigger (SQLite fires it only with recursive_triggers on, which a stock shell leaves off). So the line is
    // set aside just before, and the insert journals it as deleted first, if the insert really happens: one refused
    // or skipped (OR IGNORE, an upsert that updates instead) leaves it aside, and whatever next changes that row id
    // (an update, a delete, another replace) takes it away again, so it never turns into a delete nobody made.
    const QString replaced = QStringLiteral("INSERT INTO velmo_journal (number, at, who, tbl, kind, row_id, old_values, "
                                            "new_values) SELECT %1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
                                            "coalesce((SELECT who FROM velmo_journal_writer LIMIT 1), ''), %2, 'delete', "
                                            "row_id, old_values, NULL FROM velmo_journal_replaced WHERE row_id = NEW.%3; "
                                            "DELETE FROM velmo_journal_replaced WHERE row_id = NEW.%3; ")
                                 .arg(number, sqlString(table), rowid);
    const QString forget = QStringLiteral("DELETE FROM velmo_journal_replaced WHERE row_id = OLD.%1; ").arg(rowid);
    const QString setAside = QStringLiteral("INSERT OR REPLACE INTO velmo_journal_replaced (row_id, old_values) SELECT %2, "
                                            "%3 FROM %1 WHERE %2 = NEW.%2;")
                                 .arg(t, rowid, valuesObject(t, columns));
    QStringList statements{
        QStringLiteral("CREATE TABLE %1velmo_journal (number INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, "
                       "who TEXT NOT NULL, tbl TEXT NOT NULL, kind TEXT NOT NULL, row_id INTEGER, old_values TEXT, "
                       "new_values TEXT)")
            .arg(missing),
        QStringLiteral("CREATE TABLE %1velmo_journal_writer (who TEXT NOT NULL)").arg(missing),
        QStringLiteral("CREATE TABLE %1velmo_journal_replaced (row_id INTEGER PRIMARY KEY, old_values TEXT NOT NULL)")
            .arg(missing),
    };
    const QStringList triggers{
        QStringLiteral("CREATE TRIGGER velmo_journal_replace BEFORE INSERT ON %1 WHEN EXISTS (SELECT 1 FROM %1 WHERE "
                       "%2 = NEW.%2) BEGIN %3 END")
            .arg(t, rowid, setAside),
        // UPDATE OR REPLACE onto a row id in use deletes the line there as silently as REPLACE INTO does. What was
        // aside for the new row id goes first: the line there now, or nothing, never an older line's leftovers.
        QStringLiteral("CREATE TRIGGER velmo_journal_move_replace BEFORE UPDATE ON %1 WHEN OLD.%2 IS NOT NEW.%2 BEGIN "
                       "DELETE FROM velmo_journal_replaced WHERE row_id = NEW.%2; %3 END")
            .arg(t, rowid, setAside),
        QStringLiteral("CREATE TRIGGER velmo_journal_insert AFTER INSERT ON %1 BEGIN %2%3'insert', NEW.%4, NULL, %5); END")
            .arg(t, replaced, head, rowid, valuesObject(QStringLiteral("NEW"), columns)),
        QStringLiteral("CREATE TRIGGER velmo_journal_update AFTER UPDATE ON %1 WHEN %2 BEGIN %3%4'update', NEW.%5, %6, %7); END")
            .arg(t, updateWhen, forget, head, rowid, valuesObject(QStringLiteral("OLD"), columns),
                 valuesObject(QStringLiteral("NEW"), columns)),
        QStringLiteral("CREATE TRIGGER velmo_journal_move AFTER UPDATE ON %1 WHEN OLD.%2 IS NOT NEW.%2 BEGIN %3%4%5'delete', "
                       "OLD.%2, %6, NULL); %5'insert', NEW.%2, NULL, %7); END")
            .arg(t, rowid, replaced, forget, head, valuesObject(QStringLiteral("OLD"), columns),
                 valuesObject(QStringLiteral("NEW"), columns)),
        QStringLiteral("CREATE TRIGGER velmo_journal_delete AFTER DELETE ON %1 BEGIN %2%3'delete', OLD.%4, %5, NULL); END")
            .arg(t, forget, head, rowid, valuesObject(QStringLiteral("OLD"), columns)),
    };
    // Remade rather than kept where they exist: a journal made by an older Velmo gets the triggers of this one.
    for (const QString &trigger : triggers) {
        if (ifMissing)
            statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(trigger.section(QLatin1Char(' '), 2, 2));
        statements << trigger;
    }
    return statements;
}

namespace {

// How many of the journal's parts `names` (tables and triggers) are in `schema`. A file without the journal's table
// (the tables of most stocks) has none of its parts to count: a look for that one name is a statement a third the
// cost of the count, and every table's open asks. It is a statement, not SQLite's catalogue in memory, which
// another program's change to the file leaves stale until a statement reads the file.
qint64 journalParts(sqlite3 *db, const QString &schema, const QString &path, const QStringList &names)
{
    if (names.contains(QLatin1String("velmo_journal"))) {
        Statement table(db,
                        QStringLiteral("SELECT 1 FROM %1.sqlite_master WHERE name = 'velmo_journal'").arg(quoted(schema)),
                        path);
        if (!table.step())
            return 0;
    }
    QStringList quotedNames;
    for (const QString &n : names)
        quotedNames << sqlString(n);
    Statement s(db,
                QStringLiteral("SELECT count(*) FROM %1.sqlite_master WHERE type IN ('table', 'trigger') AND name IN (%2)")
                    .arg(quoted(schema), quotedNames.join(QStringLiteral(", "))),
                path);
    return s.step() ? s.int64(0) : 0;
}

const QStringList kCoreParts{QStringLiteral("velmo_journal"), QStringLiteral("velmo_journal_writer"),
                             QStringLiteral("velmo_journal_insert"), QStringLiteral("velmo_journal_update"),
                             QStringLiteral("velmo_journal_delete")};
const QStringList kReplaceParts{QStringLiteral("velmo_journal_replaced"), QStringLiteral("velmo_journal_replace"),
                                QStringLiteral("velmo_journal_move_replace"), QStringLiteral("velmo_journal_move")};

} // namespace

bool fileJournalComplete(sqlite3 *db, const QString &schema, const QString &path)
{
    return journalParts(db, schema, path, kCoreParts + kReplaceParts) == kCoreParts.size() + kReplaceParts.size();
}

bool fileJournalKeepsWholeText(sqlite3 *db, const QString &schema, const QString &path)
{
    // Each trigger that journals values looks for a NUL with instr(CAST(...)); an older one only quote()s.
    Statement s(db,
                QStringLiteral("SELECT count(*) FROM %1.sqlite_master WHERE type = 'trigger' AND name LIKE "
                               "'velmo\\_journal\\_%' ESCAPE '\\' AND sql NOT LIKE '%instr(CAST(%'")
                    .arg(quoted(schema)),
                path);
    return s.step() && s.int64(0) == 0;
}

// Both tables and the three triggers: a table rebuilt under the same name loses its triggers, and its changes would
// go unrecorded while the journal's tables are still there. A journal made before replaced lines were journalled
// (or row id changes journalled as moves) lacks those parts only: it is kept, and journal --enable brings it up to
// date.
bool fileHasJournal(sqlite3 *db, const QString &schema, const QString &path)
{
    return journalParts(db, schema, path, kCoreParts) == kCoreParts.size();
}

bool fileJournalBroken(sqlite3 *db, const QString &schema, const QString &path)
{
    Statement s(db,
                QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1.sqlite_master WHERE type = 'trigger' AND name IN "
                               "('velmo_journal_replace', 'velmo_journal_insert', 'velmo_journal_update', "
                               "'velmo_journal_delete', 'velmo_journal_move_replace', 'velmo_journal_move')) AND (SELECT count(*) FROM %1.sqlite_master WHERE type = 'table' "
                               "AND name IN ('velmo_journal', 'velmo_journal_writer')) < 2")
                    .arg(quoted(schema)),
                path);
    return s.step() && s.int64(0) == 1;
}

QString writerName()
{
    if (const passwd *user = ::getpwuid(::geteuid()); user && user->pw_name)
        return QString::fromLocal8Bit(user->pw_name);
    return QString::number(::geteuid());
}

namespace {

const QString &writer()
{
    static const QString who = writerName();
    return who;
}

} // namespace

void nameWriter(sqlite3 *db, const QString &schema, const QString &path)
{
    Statement s(db, QStringLiteral("INSERT INTO %1.velmo_journal_writer (who) VALUES (?1)").arg(quoted(schema)), path);
    s.bind(1, writer());
    s.run(Access::Write);
}

void clearWriter(sqlite3 *db, const QString &schema, const QString &path)
{
    Statement(db, QStringLiteral("DELETE FROM %1.velmo_journal_writer").arg(quoted(schema)), path).run(Access::Write);
}

qint64 journalMark(StatementCache &statements)
{
    auto s = statements.get(QStringLiteral("SELECT coalesce(max(number), 0) FROM velmo_journal"));
    return s->step() ? s->int64(0) : 0;
}

void signWrites(StatementCache &statements, qint64 mark)
{
    auto s = statements.get(QStringLiteral("UPDATE velmo_journal SET who = ?1 WHERE number > ?2"));
    s->bind(1, writer());
    s->bindInt(2, mark);
    s->run(Access::Write);
}

std::unique_ptr<JournalReader> readFileJournal(sqlite3 *db, const QString &path, const QStringList &columns,
                                               const JournalRange &range)
{
    return std::make_unique<FileJournalReader>(db, path, columns, range);
}

Value journalValue(const QString &literal)
{
    return fromLiteral(literal);
}

qint64 pruneFileJournal(sqlite3 *db, const QString &path, const QDateTime &before)
{
    Statement s(db, QStringLiteral("DELETE FROM velmo_journal WHERE at < ?1"), path);
    s.bind(1, timeBound(before));
    s.run(Access::Write);
    return sqlite3_changes64(db);
}

} // namespace velmo::engine::sqlite
