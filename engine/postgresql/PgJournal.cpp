#include "engine/postgresql/PgJournal.h"

#include "engine/postgresql/PgConnection.h"
#include "engine/postgresql/PgSchema.h"
#include "engine/postgresql/PgValueText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <deque>
#include <optional>

namespace velmo::engine::postgresql {

namespace {

Value fromJson(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        const qint64 n = v.toInteger(std::numeric_limits<qint64>::min());
        if (n != std::numeric_limits<qint64>::min() && double(n) == d)
            return n;
        return d;
    }
    case QJsonValue::String:
        return v.toString();
    default:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
}

// The numbers of a row the journal holds, by field, as the server writes them: jsonb keeps a numeric's every digit,
// which a JSON parser's double would not.
QJsonObject numberTexts(const PgResult &r, int row, int column)
{
    return r.isNull(row, column) ? QJsonObject() : QJsonDocument::fromJson(r.text(row, column).toUtf8()).object();
}

// A field's value; a number from its text, so a whole one past 2^53 stays exact, and one a double cannot hold whole
// keeps that text in `exact`.
Value fieldValue(const QJsonObject &values, const QJsonObject &numbers, const QString &field,
                 QHash<QString, QString> &exact)
{
    if (!numbers.contains(field))
        return fromJson(values.value(field));
    const QString text = numbers.value(field).toString();
    bool whole = false;
    const qint64 n = text.toLongLong(&whole);
    if (whole)
        return n;
    if (!textMisfit(text, ColumnKind::Float).isEmpty())
        exact.insert(field, text);
    return fromJson(QJsonValue(text.toDouble()));
}

void readValues(JournalEntry &e, const PgResult &r, int row, const QStringList &columns)
{
    const bool hasBefore = !r.isNull(row, 7), hasAfter = !r.isNull(row, 8);
    const QJsonObject before = QJsonDocument::fromJson(r.text(row, 7).toUtf8()).object();
    const QJsonObject after = QJsonDocument::fromJson(r.text(row, 8).toUtf8()).object();
    const QJsonObject numbersBefore = numberTexts(r, row, 9), numbersAfter = numberTexts(r, row, 10);
    e.fields = journalFields(before, after, columns);
    for (const QString &f : e.fields) {
        if (hasBefore)
            e.before.push_back(fieldValue(before, numbersBefore, f, e.exactBefore));
        if (hasAfter)
            e.after.push_back(fieldValue(after, numbersAfter, f, e.exactAfter));
    }
}

Value timeBound(const QDateTime &t)
{
    return t.isValid() ? Value(t.toUTC().toString(Qt::ISODateWithMs)) : Value();
}

// Pages of a few hundred entries, each asked below the last number read, so memory stays flat over any journal.
// No cursor: a window's tables share one server session, and the readers of both tables are open at once.
class TableJournalReader final : public JournalReader {
public:
    TableJournalReader(PgConnection &db, const QString &table, QStringList columns, const JournalRange &range)
        : m_db(db), m_columns(std::move(columns)), m_table(table), m_range(range)
    {
        fetch();
    }

    std::optional<JournalEntry> next() override
    {
        if (m_pending.empty() && !m_done)
            fetch();
        if (m_pending.empty())
            return std::nullopt;
        JournalEntry e = std::move(m_pending.front());
        m_pending.pop_front();
        return e;
    }

private:
    static constexpr int kPage = 500;

    void fetch()
    {
        const PgResult r = m_db.exec(
            QStringLiteral("SELECT number, to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), who, "
                           "application, tbl, kind, row_id, (old_values - 'velmo_id')::text, "
                           "(new_values - 'velmo_id')::text, "
                           "(SELECT jsonb_object_agg(key, value #>> '{}') FROM jsonb_each(old_values) "
                           "WHERE jsonb_typeof(value) = 'number')::text, "
                           "(SELECT jsonb_object_agg(key, value #>> '{}') FROM jsonb_each(new_values) "
                           "WHERE jsonb_typeof(value) = 'number')::text "
                           "FROM velmo_journal WHERE tbl = $1 AND ($2::timestamptz IS NULL OR at >= $2) AND "
                           "($3::timestamptz IS NULL OR at < $3) AND ($4::bigint IS NULL OR number = $4) AND "
                           "($5::bigint IS NULL OR number < $5) ORDER BY number DESC LIMIT ") + QString::number(kPage),
            {m_table, timeBound(m_range.since), timeBound(m_range.until),
             m_range.number ? Value(*m_range.number) : Value(), m_below ? Value(*m_below) : Value()});
        m_done = r.rows() < kPage;
        for (int i = 0; i < r.rows(); ++i) {
            JournalEntry e;
            e.number = r.int64(i, 0);
            e.at = QDateTime::fromString(r.text(i, 1), Qt::ISODateWithMs);
            e.user = r.text(i, 2);
            e.application = r.text(i, 3);
            e.table = r.text(i, 4);
            if (const auto kind = changeKindFromName(r.text(i, 5)))
                e.kind = *kind;
            else
                e.unknownKind = r.text(i, 5);
            e.row = r.isNull(i, 6) ? 0 : r.int64(i, 6);
            readValues(e, r, i, m_columns);
            m_below = e.number;
            m_pending.push_back(std::move(e));
        }
    }

    PgConnection &m_db;
    QStringList m_columns;
    QString m_table;
    JournalRange m_range;
    std::optional<qint64> m_below;  // the smallest number read so far; the next page lies below it
    std::deque<JournalEntry> m_pending;
    bool m_done = false;
};

} // namespace

QStringList journalSql(const QString &table, const QString &schema)
{
    return {
        // Inside the transaction that makes it: the second table's journal finds the table there, and need not say so.
        QStringLiteral("SET LOCAL client_min_messages = warning"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1.velmo_journal (number bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                       "at timestamptz NOT NULL DEFAULT clock_timestamp(), who text NOT NULL DEFAULT session_user, "
                       "application text NOT NULL DEFAULT coalesce(current_setting('application_name', true), ''), "
                       "tbl text NOT NULL, kind text NOT NULL, row_id bigint, old_values jsonb, new_values jsonb)")
            .arg(quoteIdentifier(schema)),
        // Only the triggers below write the journal, and what it says of who and when is the server's, whatever the
        // writer put there: a role that may insert into it (every clerk's, for its triggers) cannot add an entry of
        // its own, nor change one. Cheaper than running the triggers as their owner (SECURITY DEFINER).
        QStringLiteral("CREATE OR REPLACE FUNCTION velmo_journal_guard() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                       "IF TG_OP <> 'INSERT' OR pg_trigger_depth() < 2 THEN RAISE EXCEPTION USING ERRCODE = '42501', "
                       "MESSAGE = 'velmo_journal is written by its tables'' triggers only'; END IF; "
                       "NEW.at := clock_timestamp(); NEW.who := session_user; "
                       "NEW.application := coalesce(current_setting('application_name', true), ''); RETURN NEW; END$$"),
        QStringLiteral("CREATE OR REPLACE TRIGGER velmo_journal_guard BEFORE INSERT OR UPDATE ON %1.velmo_journal "
                       "FOR EACH ROW EXECUTE FUNCTION velmo_journal_guard()")
            .arg(quoteIdentifier(schema)),
        // One function per kind, each one INSERT: the trigger is the whole cost a save pays for its history.
        QStringLiteral("CREATE OR REPLACE FUNCTION velmo_journal_insert() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                       "INSERT INTO %1.velmo_journal (tbl, kind, row_id, new_values) "
                       "VALUES (TG_TABLE_NAME, 'insert', NEW.velmo_id, to_jsonb(NEW)); RETURN NULL; END$$")
            .arg(quoteIdentifier(schema)),
        QStringLiteral("CREATE OR REPLACE FUNCTION velmo_journal_update() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                       "INSERT INTO %1.velmo_journal (tbl, kind, row_id, old_values, new_values) "
                       "VALUES (TG_TABLE_NAME, 'update', NEW.velmo_id, to_jsonb(OLD), to_jsonb(NEW)); RETURN NULL; END$$")
            .arg(quoteIdentifier(schema)),
        QStringLiteral("CREATE OR REPLACE FUNCTION velmo_journal_delete() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                       "INSERT INTO %1.velmo_journal (tbl, kind, row_id, old_values) "
                       "VALUES (TG_TABLE_NAME, 'delete', OLD.velmo_id, to_jsonb(OLD)); RETURN NULL; END$$")
            .arg(quoteIdentifier(schema)),
        QStringLiteral("CREATE OR REPLACE TRIGGER velmo_journal_insert AFTER INSERT ON %1 FOR EACH ROW "
                       "EXECUTE FUNCTION velmo_journal_insert()")
            .arg(quoteIdentifier(table)),
        QStringLiteral("CREATE OR REPLACE TRIGGER velmo_journal_update AFTER UPDATE ON %1 FOR EACH ROW "
                       "WHEN (OLD.* IS DISTINCT FROM NEW.*) EXECUTE FUNCTION velmo_journal_update()")
            .arg(quoteIdentifier(table)),
        QStringLiteral("CREATE OR REPLACE TRIGGER velmo_journal_delete AFTER DELETE ON %1 FOR EACH ROW "
                       "EXECUTE FUNCTION velmo_journal_delete()")
            .arg(quoteIdentifier(table)),
    };
}

QString creationSchema(PgConnection &db)
{
    return db.exec(QStringLiteral("SELECT current_schema()")).text(0, 0);
}

namespace {

// The table's three triggers, and whether the journal beside it is there with its guard.
struct JournalParts {
    qint64 triggers = 0;
    bool journal = false;
    bool guard = false;
};

JournalParts journalParts(PgConnection &db, const QString &table)
{
    const PgResult r = db.exec(
        QStringLiteral("WITH t AS (SELECT oid, relnamespace FROM pg_class WHERE oid = to_regclass(quote_ident($1))), "
                       "j AS (SELECT c.oid FROM pg_class c JOIN t ON c.relnamespace = t.relnamespace "
                       "WHERE c.relname = 'velmo_journal' AND c.relkind IN ('r', 'p')) "
                       "SELECT (SELECT count(*) FROM pg_trigger g JOIN t ON g.tgrelid = t.oid WHERE g.tgname IN "
                       "('velmo_journal_insert', 'velmo_journal_update', 'velmo_journal_delete') AND g.tgenabled <> 'D'), "
                       "EXISTS (SELECT 1 FROM j), EXISTS (SELECT 1 FROM pg_trigger g JOIN j ON g.tgrelid = j.oid "
                       "WHERE g.tgname = 'velmo_journal_guard' AND g.tgenabled <> 'D')"),
        {table});
    return {r.int64(0, 0), r.text(0, 1) == QLatin1String("t"), r.text(0, 2) == QLatin1String("t")};
}

} // namespace

bool tableHasJournal(PgConnection &db, const QString &table)
{
    const JournalParts parts = journalParts(db, table);
    return parts.triggers == 3 && parts.journal && parts.guard;
}

bool tableJournalBroken(PgConnection &db, const QString &table)
{
    const JournalParts parts = journalParts(db, table);
    return parts.triggers > 0 && !parts.journal;
}

std::unique_ptr<JournalReader> readTableJournal(PgConnection &db, const QString &table, const QStringList &columns,
                                                const JournalRange &range)
{
    return std::make_unique<TableJournalReader>(db, table, columns, range);
}

qint64 pruneTableJournal(PgConnection &db, const QString &table, const QDateTime &before)
{
    return db.exec(QStringLiteral("DELETE FROM velmo_journal WHERE tbl = $1 AND at < $2"), {table, timeBound(before)})
        .affected();
}

} // namespace velmo::engine::postgresql
