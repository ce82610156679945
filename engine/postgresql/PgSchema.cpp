/*
 * Turns the server's catalogue into a PgTableSchema and writes the SQL for a table's notification
 * triggers. readSchema() resolves the table to its oid, reads the columns, then turns each index
 * into a list of PgTerm by matching the index's key numbers to the columns already read, so
 * columns must come before indexes. kindOf() and collationOf() supply the kind of a column and the
 * standing of an index's collation. An index that cannot give an order stays in the schema with
 * its reason, and indexOrder() throws that reason when the index is asked for. No state is kept
 * between calls.
 */
#include "engine/postgresql/PgSchema.h"

#include "engine/EngineError.h"
#include "engine/postgresql/PgConnection.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace velmo::engine::postgresql {

namespace {

struct Kind {
    ColumnKind kind = ColumnKind::Unknown;
    int size = 0;
};

// format_type()'s spelling of a column's type.
Kind kindOf(const QString &type)
{
    // Anchored at both ends, so only a whole sized type matches: "character varying(30)" gives
    // String of size 30, while an array of it falls through to Unknown. Being static, the
    // expression is compiled once.
    static const QRegularExpression sized(QStringLiteral(R"(^(character varying|character)\((\d+)\)$)"));
    const QRegularExpressionMatch m = sized.match(type);
    if (m.hasMatch())
        return {ColumnKind::String, m.captured(2).toInt()};
    // Prefixes serve types whose spelling carries modifiers, such as "numeric(10,2)" or
    // "timestamp(3) without time zone".
    const auto starts = [&](const char *prefix) { return type.startsWith(QLatin1String(prefix)); };
    if (type == QLatin1String("character varying") || type == QLatin1String("text") || type == QLatin1String("character"))
        return {ColumnKind::String, 0};
    if (type == QLatin1String("smallint"))
        return {ColumnKind::SmallInt, 0};
    if (type == QLatin1String("integer"))
        return {ColumnKind::Integer, 0};
    if (type == QLatin1String("bigint"))
        return {ColumnKind::LargeInt, 0};
    if (starts("numeric") || type == QLatin1String("money"))
        return {ColumnKind::Currency, 0};
    if (type == QLatin1String("double precision") || type == QLatin1String("real"))
        return {ColumnKind::Float, 0};
    if (type == QLatin1String("boolean"))
        return {ColumnKind::Boolean, 0};
    if (type == QLatin1String("date"))
        return {ColumnKind::Date, 0};
    if (starts("time without") || starts("time with") || type == QLatin1String("time"))
        return {ColumnKind::Time, 0};
    if (starts("timestamp"))
        return {ColumnKind::DateTime, 0};
    if (type == QLatin1String("bytea"))
        return {ColumnKind::Blob, 0};
    // A type outside the list is no error: the column is still read and listed, with kind Unknown
    // and size 0.
    return {};
}

struct Collation {
    QString name;
    QString sql;    // as SQL names it
    QString stale;  // why an index sorted by it may be in an old order; empty when its version is current
};

// The server records the version of the library a collation sorted by when it was made (or last refreshed);
// after an ICU upgrade the two differ and an index sorted by it may no longer be in the order the server now
// compares in, so a keyset walk over it could skip or repeat rows.
Collation collationOf(PgConnection &db, qint64 oid)
{
    // Schema and name are quoted separately, so the dot between them stays a separator and the
    // result can stand after COLLATE as it is.
    const PgResult r = db.exec(QStringLiteral("SELECT quote_ident(n.nspname) || '.' || quote_ident(c.collname), c.collname, "
                                              "c.collversion, pg_collation_actual_version(c.oid) FROM pg_collation c "
                                              "JOIN pg_namespace n ON n.oid = c.collnamespace WHERE c.oid = $1::oid"),
                               {oid});
    // With no such collation all fields stay empty, so the caller sees neither a Russian order nor
    // a stale one.
    if (r.rows() == 0)
        return {};
    Collation c{r.text(0, 1), r.text(0, 0), {}};
    // Only two known versions can be compared; a collation without a recorded version is not
    // called stale. The test is for any difference, not for a newer version, since either
    // direction may change the order.
    if (!r.isNull(0, 2) && !r.isNull(0, 3) && r.text(0, 2) != r.text(0, 3))
        c.stale = QStringLiteral("it was sorted by collation %1 of version %2, and the server's library now sorts "
                                 "by version %3, so it may be in an old order (velmo-admin reorder rebuilds it)")
                      .arg(r.text(0, 1), r.text(0, 2), r.text(0, 3));
    return c;
}

} // namespace

QString russianCollationSql()
{
    // Naming the schema keeps the result independent of the session's search path, and the hyphens
    // in the name make the quotes necessary.
    return QStringLiteral("pg_catalog.") + quoteIdentifier(QLatin1String(kRussianCollation));
}

void requireRussianCollation(PgConnection &db)
{
    const PgResult r = db.exec(QStringLiteral("SELECT count(*) FROM pg_collation WHERE collname = $1 AND "
                                              "collnamespace = 'pg_catalog'::regnamespace"),
                               {QString::fromLatin1(kRussianCollation)});
    if (r.int64(0, 0) == 0)
        throw EngineError(ErrorKind::Other,
                          QStringLiteral("The server has no collation %1 for Russian alphabetical order "
                                         "(a PostgreSQL built without ICU?)")
                              .arg(QLatin1String(kRussianCollation)));
}

QString serverTableName(const QString &tableName)
{
    // Only the last suffix and any directory are dropped: "stock/NAIM.old.db" gives "naim.old".
    return QFileInfo(tableName).completeBaseName().toLower();
}

QString notifyChannel(const QString &table)
{
    // Must stay equal to what velmo_notify() builds from TG_TABLE_NAME in notifyTriggerSql(), or
    // listeners hear nothing. The name is raw, not quoted for SQL.
    return QStringLiteral("velmo_") + table;
}

QString quoteIdentifier(const QString &name)
{
    // A quote inside the name is doubled so that it cannot end the identifier: a"b becomes "a""b".
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

PgOrder indexOrder(const PgTableSchema &schema, const QString &indexName, const QString &location)
{
    // A default PgTerm has column -1, ascending and not null, which is the identity alone.
    if (indexName.isEmpty())
        return PgOrder{PgTerm{}};
    // Names differing only in case can both exist on the server; the first in the order
    // readSchema() listed them wins.
    const auto it = std::find_if(schema.indexes.begin(), schema.indexes.end(), [&](const PgIndex &i) {
        return i.name.compare(indexName, Qt::CaseInsensitive) == 0;
    });
    if (it == schema.indexes.end())
        throw EngineError(ErrorKind::IndexMissing,
                          QStringLiteral("Index '%1' not found in table '%2'").arg(indexName, location));
    if (!it->unusable.isEmpty())
        throw EngineError(ErrorKind::Other, QStringLiteral("Index '%1' of table '%2' cannot order the table: %3")
                                                .arg(it->name, location, it->unusable));
    return it->order;
}

PgTableSchema readSchema(PgConnection &db, const QString &table, const QString &location)
{
    PgTableSchema schema;
    schema.table = table;
    schema.quoted = quoteIdentifier(table);

    // to_regclass() gives NULL for an unknown name instead of failing, so a missing table shows as
    // zero rows. quote_ident() keeps a name with a dot or capitals one exact name rather than
    // schema.table.
    const PgResult rel = db.exec(QStringLiteral("SELECT c.oid::bigint, c.relkind::text FROM pg_class c WHERE c.oid = "
                                                "to_regclass(quote_ident($1))"),
                                 {table});
    if (rel.rows() == 0)
        throw EngineError(ErrorKind::TableMissing, QStringLiteral("Table '%1' does not exist").arg(location));
    // "r" is an ordinary table and "p" a partitioned one; views, sequences and the rest are
    // refused.
    if (rel.text(0, 1) != QLatin1String("r") && rel.text(0, 1) != QLatin1String("p"))
        throw EngineError(ErrorKind::NotATable, QStringLiteral("'%1' is not a table").arg(location));
    const QString oid = rel.text(0, 0);

    const PgResult cols = db.exec(QStringLiteral("SELECT a.attnum, a.attname, format_type(a.atttypid, a.atttypmod), "
                                                 "a.attnotnull, a.attcollation::bigint FROM pg_attribute a WHERE a.attrelid = $1::oid AND "
                                                 "a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"),
                                  {oid});
    // Runs parallel to schema.columns, because attribute numbers are not positions: the identity
    // is left out and dropped columns leave gaps. With velmo_id 1, name 2, a dropped 3 and city 4,
    // this holds {2, 4}, so key number 4 means column 1.
    std::vector<int> attnums;
    std::vector<qint64> collations;  // each column's own
    // User columns are numbered from 1, so 0 can mean that no identity was found.
    int identityAttnum = 0;
    for (int r = 0; r < cols.rows(); ++r) {
        const QString name = cols.text(r, 1);
        if (name == QLatin1String(kIdentityColumn)) {
            identityAttnum = int(cols.int64(r, 0));
            continue;
        }
        ColumnInfo c;
        c.name = name;
        c.declaredType = cols.text(r, 2);
        const Kind k = kindOf(c.declaredType);
        c.kind = k.kind;
        c.size = k.size;
        c.notNull = cols.text(r, 3) == QLatin1String("t");
        schema.columnSql.push_back(c.declaredType == QLatin1String("money")
                                       ? QStringLiteral("%1::numeric").arg(quoteIdentifier(name))
                                       : quoteIdentifier(name));
        schema.columns.push_back(c);
        attnums.push_back(int(cols.int64(r, 0)));
        collations.push_back(cols.int64(r, 4));
    }
    if (identityAttnum == 0)
        throw EngineError(ErrorKind::NotATable,
                          QStringLiteral("'%1' is not a table of ours (it has no row identity column %2)")
                              .arg(location, QLatin1String(kIdentityColumn)));
    if (schema.columns.empty())
        throw EngineError(ErrorKind::NotATable, QStringLiteral("'%1' is not a table of ours (it has no columns)").arg(location));

    const PgResult idx = db.exec(QStringLiteral("SELECT i.relname, x.indkey::text, x.indoption::text, "
                                                "x.indexprs IS NOT NULL OR x.indpred IS NOT NULL, x.indnkeyatts, "
                                                "x.indcollation::text "
                                                "FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
                                                "WHERE x.indrelid = $1::oid ORDER BY i.relname"),
                                 {oid});
    for (int r = 0; r < idx.rows(); ++r) {
        PgIndex index{idx.text(r, 0), {}, {}};
        const QStringList keys = idx.text(r, 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QStringList options = idx.text(r, 2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Counts only the sorting keys: indkey also lists INCLUDE columns after them, which have
        // no part in the order.
        const int keyCount = int(idx.int64(r, 4));
        const QStringList keyCollations = idx.text(r, 5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (idx.text(r, 3) == QLatin1String("t"))
            index.unusable = QStringLiteral("it orders by an expression or covers only some rows");
        bool identityOnly = true;
        for (int k = 0; k < keyCount && k < keys.size() && index.unusable.isEmpty(); ++k) {
            const int attnum = keys[k].toInt();
            if (attnum == identityAttnum)
                break;  // the identity ends every order anyway
            identityOnly = false;
            const auto it = std::find(attnums.begin(), attnums.end(), attnum);
            if (it == attnums.end()) {
                index.unusable = QStringLiteral("it orders by an expression");
                break;
            }
            // Bit 1 is descending and bit 2 is nulls first: 0 is ascending with nulls last, 3 is
            // descending with nulls first, which is what a plain DESC gives.
            const int option = options.value(k).toInt();
            const int column = int(it - attnums.begin());
            PgTerm term{column, (option & 1) != 0, (option & 2) != 0, schema.columns[size_t(column)].notNull, {}, false};
            // Zero means the key's type has no collation, as with numbers and dates.
            const qint64 collation = keyCollations.value(k).toLongLong();
            if (collation != 0) {
                const Collation found = collationOf(db, collation);
                // Left empty when the index sorts by the column's own collation, so SQL names one
                // only where it differs. The Russian flag and the stale check below apply in both
                // cases.
                if (collation != collations[size_t(column)])
                    term.collation = found.sql;
                term.russian = found.name == QLatin1String(kRussianCollation);
                // Setting the reason also ends the loop, whose condition requires it to be empty.
                if (!found.stale.isEmpty())
                    index.unusable = found.stale;
            }
            index.order.push_back(term);
        }
        // For an expression or partial index the loop never runs and identityOnly stays true, so
        // the second test is what keeps it listed with its reason.
        if (identityOnly && index.unusable.isEmpty())
            continue;  // the identity's own index: the default order, not one to name
        // Drops terms gathered before the reason was found, so no half order is left behind.
        if (!index.unusable.isEmpty())
            index.order.clear();
        // The unique identity makes the order total: rows equal in every index key still have one
        // fixed sequence.
        index.order.push_back(PgTerm{});
        schema.indexes.push_back(std::move(index));
    }
    // State "D" is a disabled trigger, which sends nothing and so counts as absent.
    const PgResult trigger = db.exec(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgrelid = $1::oid AND "
                                                    "tgname = 'velmo_notify' AND tgenabled <> 'D'"),
                                     {oid});
    schema.notifies = trigger.int64(0, 0) > 0;
    // The function parses its first argument as an identifier, hence quote_ident(), but takes the
    // column name literally. It gives NULL when no sequence belongs to the column, and
    // identitySequence then stays empty.
    const PgResult identity = db.exec(QStringLiteral("SELECT pg_get_serial_sequence(quote_ident($1), $2), a.attidentity::text "
                                                     "FROM pg_attribute a WHERE a.attrelid = $3::oid AND a.attname = $2"),
                                      {table, QString::fromLatin1(kIdentityColumn), oid});
    if (identity.rows() > 0 && !identity.isNull(0, 0)) {
        schema.identitySequence = identity.text(0, 0);
        schema.identityAlways = identity.text(0, 1) == QLatin1String("a");
    }
    return schema;
}

// Once per statement, after it: what it did to the count, for the tables that follow it (PgNotice.h). Inserts and
// deletes count their rows in the statement's transition table; the statement's number in its transaction keeps
// two equal statements of one transaction from folding into one notification.
QStringList notifyTriggerSql(const QString &table)
{
    const QString quoted = quoteIdentifier(table);
    // The function comes first because the triggers name it. Three triggers are needed since a
    // transition table allows just one event per trigger and none for TRUNCATE; updates and
    // truncates therefore report 0 rows. The counter setting is local to the transaction and may
    // read back as an empty string afterwards, which nullif() turns into a start from 0. Inserting
    // three rows as the first statement of transaction 812 sends "i 3 812 1", which readNotice()
    // reads as a change of +3.
    return {QStringLiteral(
                "CREATE OR REPLACE FUNCTION velmo_notify() RETURNS trigger LANGUAGE plpgsql AS $$"
                "DECLARE rows bigint := 0; "
                "n bigint := coalesce(nullif(current_setting('velmo.notices', true), ''), '0')::bigint + 1; "
                "BEGIN "
                "IF TG_OP IN ('INSERT', 'DELETE') THEN SELECT count(*) INTO rows FROM velmo_rows; END IF; "
                "PERFORM set_config('velmo.notices', n::text, true); "
                "PERFORM pg_notify('velmo_' || TG_TABLE_NAME, lower(left(TG_OP, 1)) || ' ' || rows || ' ' || "
                "pg_current_xact_id() || ' ' || n); "
                "RETURN NULL; END$$"),
            QStringLiteral("CREATE TRIGGER velmo_notify AFTER UPDATE OR TRUNCATE ON %1 "
                           "FOR EACH STATEMENT EXECUTE FUNCTION velmo_notify()").arg(quoted),
            QStringLiteral("CREATE TRIGGER velmo_notify_insert AFTER INSERT ON %1 REFERENCING NEW TABLE AS velmo_rows "
                           "FOR EACH STATEMENT EXECUTE FUNCTION velmo_notify()").arg(quoted),
            QStringLiteral("CREATE TRIGGER velmo_notify_delete AFTER DELETE ON %1 REFERENCING OLD TABLE AS velmo_rows "
                           "FOR EACH STATEMENT EXECUTE FUNCTION velmo_notify()").arg(quoted)};
}

} // namespace velmo::engine::postgresql
