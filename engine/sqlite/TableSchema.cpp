#include "engine/sqlite/TableSchema.h"

#include "engine/sqlite/DeclaredType.h"
#include "engine/sqlite/RussianOrder.h"
#include "engine/EngineError.h"
#include "engine/sqlite/Statement.h"

#include <sqlite3.h>

#include <QStringList>
#include <algorithm>

namespace velmo::engine::sqlite {

namespace {

[[noreturn]] void notATable(const QString &path, const QString &why)
{
    throw EngineError(ErrorKind::NotATable, QStringLiteral("'%1' is not a table file or is damaged (%2)").arg(path, why));
}

int columnNamed(const std::vector<ColumnInfo> &columns, const QString &name)
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// The collation a column compares with when a statement names none (BINARY unless the table declares one).
QString columnCollation(sqlite3 *db, const QString &table, const QString &column)
{
    const char *collation = nullptr;
    if (sqlite3_table_column_metadata(db, "main", table.toUtf8().constData(), column.toUtf8().constData(), nullptr,
                                      &collation, nullptr, nullptr, nullptr) != SQLITE_OK || !collation)
        return QStringLiteral("BINARY");
    return QString::fromUtf8(collation);
}

// The column whose Russian order key the generated column `name` is, when the table defines it exactly as this
// program does; -1 otherwise.
int keyedColumn(const std::vector<ColumnInfo> &columns, const QString &tableSql, const QString &name)
{
    for (size_t i = 0; i < columns.size(); ++i) {
        if (russian::keyColumn(columns[i].name).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const QStringList defs = russian::columnDefinitions(columns[i].name);
        const bool same = std::all_of(defs.begin(), defs.end(), [&](const QString &d) { return tableSql.contains(d); });
        return same ? int(i) : -1;
    }
    return -1;
}

IndexInfo readIndex(sqlite3 *db, const QString &path, const QString &table, const QString &name,
                    const std::vector<ColumnInfo> &columns, const QString &tableSql)
{
    IndexInfo index{name, {}, {}};
    Statement s(db, QStringLiteral("SELECT cid, name, \"desc\", coll FROM pragma_index_xinfo(?) WHERE key = 1 "
                                   "ORDER BY seqno"),
                path);
    s.bind(1, name);
    while (s.step()) {
        const qint64 cid = s.int64(0);
        if (cid == -1)
            break;  // the row id itself: it ends every order anyway
        int column = cid == -2 ? -1 : columnNamed(columns, s.text(1));
        if (column < 0 && cid >= 0) {
            column = keyedColumn(columns, tableSql, s.text(1));
            if (column >= 0) {
                // The key column is declared without a collation of its own, so BINARY is its own.
                const QString keyCollation = s.text(3);
                const bool binary = keyCollation.compare(QLatin1String("BINARY"), Qt::CaseInsensitive) == 0;
                index.order.push_back({column, s.int64(2) != 0, binary ? QString() : keyCollation, keyCollation,
                                       s.text(1)});
                continue;
            }
            if (russian::looksLikeKeyColumn(s.text(1))) {
                index.unusable = QStringLiteral("it sorts by an order key (%1) that this version of the program does "
                                                "not know; convert the stock with velmo-admin reorder")
                                     .arg(s.text(1));
                index.order.clear();
                break;
            }
        }
        if (column < 0) {
            index.unusable = QStringLiteral("it orders by an expression");
            index.order.clear();
            break;
        }
        // A collation spelled out in a comparison keeps SQLite from seeking the index with a row value, so name
        // it only where it differs from the column's own.
        const QString keyCollation = s.text(3);
        QString collation = keyCollation;
        if (collation.compare(columnCollation(db, table, columns[size_t(column)].name), Qt::CaseInsensitive) == 0)
            collation.clear();
        index.order.push_back({column, s.int64(2) != 0, collation, keyCollation, QString()});
    }
    return index;
}

} // namespace

QString findTable(sqlite3 *db, const QString &path, const QString &wanted)
{
    // SQLite's own tables and the journal's (engine/sqlite/SqliteJournal.h) are never the file's table.
    Statement s(db, QStringLiteral("SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
                                   "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE 'velmo\\_journal%' "
                                   "ESCAPE '\\' ORDER BY name"),
                path);
    QStringList tables;
    while (s.step())
        tables << s.text(0);
    for (const QString &t : tables)
        if (t.compare(wanted, Qt::CaseInsensitive) == 0)
            return t;
    if (tables.size() == 1)
        return tables.front();
    if (tables.isEmpty())
        notATable(path, QStringLiteral("it holds no table"));
    notATable(path, QStringLiteral("it holds several tables and none is named %1").arg(wanted));
}

TableSchema readSchema(sqlite3 *db, const QString &path, const QString &table)
{
    TableSchema schema;
    schema.table = table;

    {
        Statement s(db, QStringLiteral("SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?"), path);
        s.bind(1, table);
        if (s.step() && s.int64(0) != 0)
            notATable(path, QStringLiteral("table %1 has no row ids (WITHOUT ROWID)").arg(table));
    }

    {
        Statement s(db, QStringLiteral("SELECT name, type, \"notnull\" FROM pragma_table_info(?) ORDER BY cid"), path);
        s.bind(1, table);
        while (s.step()) {
            ColumnInfo c;
            c.name = s.text(0);
            c.declaredType = s.text(1);
            const DeclaredKind k = kindOfDeclaredType(c.declaredType);
            c.kind = k.kind;
            c.size = k.size;
            c.notNull = s.int64(2) != 0;
            schema.columns.push_back(c);
        }
    }
    if (schema.columns.empty())
        notATable(path, QStringLiteral("table %1 has no columns").arg(table));

    {
        Statement s(db, QStringLiteral("SELECT name FROM pragma_table_xinfo(?) WHERE hidden <> 0 ORDER BY cid"), path);
        s.bind(1, table);
        while (s.step())
            schema.hiddenColumns << s.text(0);
    }

    for (const char *candidate : {"rowid", "_rowid_", "oid"}) {
        if (columnNamed(schema.columns, QLatin1String(candidate)) < 0) {
            schema.rowid = QLatin1String(candidate);
            break;
        }
    }
    if (schema.rowid.isEmpty())
        notATable(path, QStringLiteral("its columns hide the row id"));

    std::vector<std::pair<QString, QString>> indexes;  // name, origin
    {
        Statement s(db, QStringLiteral("SELECT name, origin FROM pragma_index_list(?) ORDER BY seq DESC"), path);
        s.bind(1, table);
        while (s.step())
            indexes.emplace_back(s.text(0), s.text(1));
    }
    QString tableSql;
    {
        Statement s(db, QStringLiteral("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?"), path);
        s.bind(1, table);
        if (s.step())
            tableSql = s.text(0);
    }
    for (const auto &[name, origin] : indexes) {
        IndexInfo index = readIndex(db, path, table, name, schema.columns, tableSql);
        // A primary key that is not the row id has its own index: that index is the default order. An INTEGER
        // PRIMARY KEY is the row id, so row order already is key order.
        if (origin == QLatin1String("pk") && index.unusable.isEmpty())
            schema.defaultOrder = index.order;
        schema.indexes.push_back(std::move(index));
    }
    return schema;
}

Order indexOrder(const TableSchema &schema, const QString &indexName, const QString &path)
{
    if (indexName.isEmpty())
        return schema.defaultOrder;
    const auto it = std::find_if(schema.indexes.begin(), schema.indexes.end(), [&](const IndexInfo &i) {
        return i.name.compare(indexName, Qt::CaseInsensitive) == 0;
    });
    if (it == schema.indexes.end())
        throw EngineError(ErrorKind::IndexMissing, QStringLiteral("Index '%1' not found in table '%2'").arg(indexName, path));
    if (!it->unusable.isEmpty())
        throw EngineError(ErrorKind::Other, QStringLiteral("Index '%1' of table '%2' cannot order the table: %3")
                                                .arg(it->name, path, it->unusable));
    return it->order;
}

} // namespace velmo::engine::sqlite
