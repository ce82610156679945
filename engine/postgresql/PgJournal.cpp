#include "engine/postgresql/PgJournal.h"

#include "engine/postgresql/PgConnection.h"
#include "engine/postgresql/PgSchema.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <deque>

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

void readValues(JournalEntry &e, const PgResult &r, int row, const QStringList &columns)
{
    const bool hasBefore = !r.isNull(row, 7), hasAfter = !r.isNull(row, 8);
    const QJsonObject before = QJsonDocument::fromJson(r.text(row, 7).toUtf8()).object();
    const QJsonObject after = QJsonDocument::fromJson(r.text(row, 8).toUtf8()).object();
    for (const QString &c : columns)
        if (before.contains(c) || after.contains(c))
            e.fields << c;
    for (const QJsonObject *o : {&before, &after})
        for (auto it = o->begin(); it != o->end(); ++it)
            if (!e.fields.contains(it.key()))
                e.fields << it.key();
    for (const QString &f : e.fields) {
        if (hasBefore)
            e.before.push_back(fromJson(before.value(f)));
        if (hasAfter)
            e.after.push_back(fromJson(after.value(f)));
    }
}

Value timeBound(const QDateTime &t)
{
    return t.isValid() ? Value(t.toUTC().toString(Qt::ISODateWithMs)) : Value();
}

// A cursor of the server's, fetched a few hundred entries at a time, so memory stays flat over any journal.
class TableJournalReader final : public JournalReader {
public:
    TableJournalReader(PgConnection &db, const QString &table, QStringList columns, const JournalRange &range)
        : m_db(db), m_columns(std::move(columns))
    {
        m_db.begin();
        try {
            m_db.exec(QStringLiteral("DECLARE velmo_history NO SCROLL CURSOR FOR SELECT number, "
                                     "to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), who, "
                                     "application, tbl, kind, row_id, old_values::text, new_values::text "
                                     "FROM velmo_journal WHERE tbl = $1 AND ($2::timestamptz IS NULL OR at >= $2) AND "
                                     "($3::timestamptz IS NULL OR at < $3) AND ($4::bigint IS NULL OR number = $4) "
                                     "ORDER BY number DESC"),
                      {table, timeBound(range.since), timeBound(range.until),
                       range.number ? Value(*range.number) : Value()});
        } catch (...) {
            m_db.rollback();
            throw;
        }
    }
    ~TableJournalReader() override { m_db.rollback(); }

    std::optional<JournalEntry> next() override
    {
        if (m_pending.empty() && !m_done) {
            const PgResult r = m_db.exec(QStringLiteral("FETCH 500 FROM velmo_history"));
            m_done = r.rows() < 500;
            for (int i = 0; i < r.rows(); ++i) {
                JournalEntry e;
                e.number = r.int64(i, 0);
                e.at = QDateTime::fromString(r.text(i, 1), Qt::ISODateWithMs);
                e.user = r.text(i, 2);
                e.application = r.text(i, 3);
                e.table = r.text(i, 4);
                e.kind = changeKindFromName(r.text(i, 5)).value_or(ChangeKind::Update);
                e.row = r.isNull(i, 6) ? 0 : r.int64(i, 6);
                readValues(e, r, i, m_columns);
                m_pending.push_back(std::move(e));
            }
        }
        if (m_pending.empty())
            return std::nullopt;
        JournalEntry e = std::move(m_pending.front());
        m_pending.pop_front();
        return e;
    }

private:
    PgConnection &m_db;
    QStringList m_columns;
    std::deque<JournalEntry> m_pending;
    bool m_done = false;
};

} // namespace

QStringList journalSql(const QString &table)
{
    return {
        // Inside the transaction that makes it: the second table's journal finds the table there, and need not say so.
        QStringLiteral("SET LOCAL client_min_messages = warning"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS velmo_journal (number bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                       "at timestamptz NOT NULL DEFAULT clock_timestamp(), who text NOT NULL DEFAULT session_user, "
                       "application text NOT NULL DEFAULT coalesce(current_setting('application_name', true), ''), "
                       "tbl text NOT NULL, kind text NOT NULL, row_id bigint, old_values jsonb, new_values jsonb)"),
        QStringLiteral("CREATE OR REPLACE FUNCTION velmo_journal() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
                       "SET search_path FROM CURRENT AS $$BEGIN "
                       "IF TG_OP = 'INSERT' THEN "
                       "INSERT INTO velmo_journal (tbl, kind, row_id, new_values) "
                       "VALUES (TG_TABLE_NAME, 'insert', NEW.velmo_id, to_jsonb(NEW) - 'velmo_id'); "
                       "ELSIF TG_OP = 'UPDATE' THEN "
                       "IF OLD IS NOT DISTINCT FROM NEW THEN RETURN NULL; END IF; "
                       "INSERT INTO velmo_journal (tbl, kind, row_id, old_values, new_values) "
                       "VALUES (TG_TABLE_NAME, 'update', NEW.velmo_id, to_jsonb(OLD) - 'velmo_id', to_jsonb(NEW) - 'velmo_id'); "
                       "ELSE "
                       "INSERT INTO velmo_journal (tbl, kind, row_id, old_values) "
                       "VALUES (TG_TABLE_NAME, 'delete', OLD.velmo_id, to_jsonb(OLD) - 'velmo_id'); "
                       "END IF; RETURN NULL; END$$"),
        QStringLiteral("CREATE TRIGGER velmo_journal AFTER INSERT OR UPDATE OR DELETE ON %1 FOR EACH ROW "
                       "EXECUTE FUNCTION velmo_journal()")
            .arg(quoteIdentifier(table)),
    };
}

bool tableHasJournal(PgConnection &db, const QString &table)
{
    const PgResult r = db.exec(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgrelid = to_regclass(quote_ident($1)) "
                                              "AND tgname = 'velmo_journal' AND tgenabled <> 'D'"),
                               {table});
    return r.int64(0, 0) > 0;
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
