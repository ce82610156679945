#include "engine/sqlite/TableSchema.h"

#include "engine/sqlite/DeclaredType.h"
#include "engine/sqlite/RussianOrder.h"
#include "engine/EngineError.h"
#include "engine/sqlite/Statement.h"

#include <sqlite3.h>

#include <QStringList>
#include <algorithm>
#include <functional>
#include <optional>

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

// One key term of an index as pragma_index_xinfo lists it.
struct IndexTerm {
    qint64 cid = 0;
    QString name;
    bool descending = false;
    QString collation;
};

IndexInfo readIndex(sqlite3 *db, const QString &table, const QString &name, const std::vector<IndexTerm> &terms,
                    const std::vector<ColumnInfo> &columns, const std::function<const QString &()> &tableSql)
{
    IndexInfo index{name, {}, {}};
    for (const IndexTerm &term : terms) {
        const qint64 cid = term.cid;
        if (cid == -1)
            break;  // the row id itself: it ends every order anyway
        int column = cid == -2 ? -1 : columnNamed(columns, term.name);
        if (column < 0 && cid >= 0) {
            column = keyedColumn(columns, tableSql(), term.name);
            if (column >= 0) {
                // The key column is declared without a collation of its own, so BINARY is its own.
                const bool binary = term.collation.compare(QLatin1String("BINARY"), Qt::CaseInsensitive) == 0;
                index.order.push_back({column, term.descending, binary ? QString() : term.collation, term.collation,
                                       term.name});
                continue;
            }
            if (russian::looksLikeKeyColumn(term.name)) {
                index.unusable = QStringLiteral("it sorts by an order key (%1) that this version of the program does "
                                                "not know; convert the stock with velmo-admin reorder")
                                     .arg(term.name);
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
        QString collation = term.collation;
        if (collation.compare(columnCollation(db, table, columns[size_t(column)].name), Qt::CaseInsensitive) == 0)
            collation.clear();
        index.order.push_back({column, term.descending, collation, term.collation, QString()});
    }
    return index;
}

// The file's tables as the program sees them: SQLite's own and the journal's (engine/sqlite/SqliteJournal.h) are
// never the file's table. Each with whether it has no row ids.
struct FileTable {
    QString name;
    bool withoutRowId = false;
};

// The catalogue is read with PRAGMA statements: a table-valued pragma function costs several times as much to
// prepare, and a table opens before its first screen shows. A PRAGMA takes no parameters, so the file's own names
// are spliced in quoted, as everywhere.
std::vector<FileTable> fileTables(sqlite3 *db, const QString &path)
{
    Statement s(db, QStringLiteral("PRAGMA main.table_list"), path);  // schema, name, type, ncol, wr, strict
    std::vector<FileTable> tables;
    while (s.step()) {
        const QString name = s.text(1);
        if (s.text(2) != QLatin1String("table") || name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)
            || name.startsWith(QLatin1String("velmo_journal"), Qt::CaseInsensitive))
            continue;
        tables.push_back({name, s.int64(4) != 0});
    }
    return tables;
}

// The table `wanted` names (any case), else the only table there is.
const FileTable &chooseTable(const std::vector<FileTable> &tables, const QString &path, const QString &wanted)
{
    for (const FileTable &t : tables)
        if (t.name.compare(wanted, Qt::CaseInsensitive) == 0)
            return t;
    if (tables.size() == 1)
        return tables.front();
    if (tables.empty())
        notATable(path, QStringLiteral("it holds no table"));
    notATable(path, QStringLiteral("it holds several tables and none is named %1").arg(wanted));
}

// The schema of `table`: its columns, its indexes, the keys of each, one statement each. The statement that made
// the table is read only for an index that sorts by a column the table does not show (an order key).
TableSchema schemaOf(sqlite3 *db, const QString &path, const FileTable &table)
{
    TableSchema schema;
    schema.table = table.name;
    if (table.withoutRowId)
        notATable(path, QStringLiteral("table %1 has no row ids (WITHOUT ROWID)").arg(table.name));
    const QString name = quoted(table.name);

    {
        // cid, name, type, notnull, dflt_value, pk, hidden. Generated columns are hidden: no row shows them.
        Statement s(db, QStringLiteral("PRAGMA main.table_xinfo(%1)").arg(name), path);
        while (s.step()) {
            if (s.int64(6) != 0) {
                schema.hiddenColumns << s.text(1);
                continue;
            }
            ColumnInfo c;
            c.name = s.text(1);
            c.declaredType = s.text(2);
            const DeclaredKind k = kindOfDeclaredType(c.declaredType);
            c.kind = k.kind;
            c.size = k.size;
            c.notNull = s.int64(3) != 0;
            schema.columns.push_back(c);
        }
    }
    if (schema.columns.empty())
        notATable(path, QStringLiteral("table %1 has no columns").arg(table.name));

    for (const char *candidate : {"rowid", "_rowid_", "oid"}) {
        if (columnNamed(schema.columns, QLatin1String(candidate)) < 0) {
            schema.rowid = QLatin1String(candidate);
            break;
        }
    }
    if (schema.rowid.isEmpty())
        notATable(path, QStringLiteral("its columns hide the row id"));

    std::vector<std::pair<QString, QString>> indexes;  // name, origin; the oldest first
    {
        // seq, name, unique, origin, partial
        Statement s(db, QStringLiteral("PRAGMA main.index_list(%1)").arg(name), path);
        while (s.step())
            indexes.emplace_back(s.text(1), s.text(3));
        std::reverse(indexes.begin(), indexes.end());
    }
    std::optional<QString> tableSql;
    const auto sql = [&]() -> const QString & {
        if (!tableSql) {
            Statement s(db, QStringLiteral("SELECT sql FROM main.sqlite_schema WHERE type = 'table' AND name = ?"),
                        path);
            s.bind(1, table.name);
            tableSql = s.step() ? s.text(0) : QString();
        }
        return *tableSql;
    };
    for (const auto &[indexName, origin] : indexes) {
        std::vector<IndexTerm> terms;
        {
            // seqno, cid, name, desc, coll, key
            Statement s(db, QStringLiteral("PRAGMA main.index_xinfo(%1)").arg(quoted(indexName)), path);
            while (s.step())
                if (s.int64(5) == 1)
                    terms.push_back({s.int64(1), s.text(2), s.int64(3) != 0, s.text(4)});
        }
        IndexInfo index = readIndex(db, table.name, indexName, terms, schema.columns, sql);
        // A primary key that is not the row id has its own index: that index is the default order. An INTEGER
        // PRIMARY KEY is the row id, so row order already is key order.
        if (origin == QLatin1String("pk") && index.unusable.isEmpty())
            schema.defaultOrder = index.order;
        schema.indexes.push_back(std::move(index));
    }
    return schema;
}

} // namespace

TableSchema readTableSchema(sqlite3 *db, const QString &path, const QString &wanted)
{
    const std::vector<FileTable> tables = fileTables(db, path);
    return schemaOf(db, path, chooseTable(tables, path, wanted));
}

TableSchema readSchema(sqlite3 *db, const QString &path, const QString &table)
{
    const std::vector<FileTable> tables = fileTables(db, path);
    const auto it = std::find_if(tables.begin(), tables.end(), [&](const FileTable &t) {
        return t.name.compare(table, Qt::CaseInsensitive) == 0;
    });
    if (it == tables.end())
        notATable(path, QStringLiteral("table %1 has no columns").arg(table));
    return schemaOf(db, path, *it);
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
