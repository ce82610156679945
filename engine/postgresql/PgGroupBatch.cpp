#include "engine/postgresql/PgGroupBatch.h"

#include "engine/postgresql/PgConnection.h"
#include "engine/postgresql/PgDriver.h"
#include "engine/postgresql/PgSchema.h"

namespace velmo::engine::postgresql {

namespace {

struct GroupTable {
    QString location;
    PgTableSchema schema;
};

class PgGroupBatch final : public TableGroupBatch {
public:
    PgGroupBatch(const AliasDef &alias, const QStringList &tableNames);
    ~PgGroupBatch() override { m_db.rollback(); }

    int tableCount() const override { return int(m_tables.size()); }
    const std::vector<ColumnInfo> &columns(int table) const override { return at(table).schema.columns; }
    QString location(int table) const override { return at(table).location; }
    qint64 count(int table) override;
    void removeAll(int table) override;
    void insert(int table, const Row &values) override;
    void commit() override;

protected:
    bool textHoldsNul() const override { return false; }  // the server's texts end at a NUL; it refuses one

private:
    const GroupTable &at(int table) const { return m_tables.at(size_t(table)); }
    void requireTransaction() const;

    QString m_alias;
    PgConnection m_db;
    std::vector<GroupTable> m_tables;
};

PgGroupBatch::PgGroupBatch(const AliasDef &alias, const QStringList &tableNames)
    : m_alias(alias.name), m_db(alias.service, alias.name)
{
    for (const QString &name : tableNames) {
        const QString table = serverTableName(name);
        for (const GroupTable &other : m_tables)
            if (other.schema.table == table)
                throw EngineError(ErrorKind::Other, QStringLiteral("Tables %1 and %2 are the one table '%3/%4'")
                                                        .arg(tableNames[int(&other - m_tables.data())], name,
                                                             alias.service, table));
        const QString location = alias.service + QLatin1Char('/') + table;
        m_tables.push_back(GroupTable{location, readSchema(m_db, table, location)});
    }
    QStringList quoted;
    for (const GroupTable &t : m_tables)
        quoted << t.schema.quoted;
    m_db.begin();
    try {
        // The mode a clerk's save conflicts with but a clerk's reading does not: windows keep showing the old rows.
        m_db.exec(QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(quoted.join(QStringLiteral(", "))));
    } catch (...) {
        m_db.rollback();
        throw;
    }
}

void PgGroupBatch::requireTransaction() const
{
    if (!m_db.inTransaction())
        throw EngineError(ErrorKind::Other, QStringLiteral("The writes to the database of alias '%1' were rolled back "
                                                           "after an error; nothing of them was kept").arg(m_alias));
}

qint64 PgGroupBatch::count(int table)
{
    requireTransaction();
    return m_db.exec(QStringLiteral("SELECT count(*) FROM %1").arg(at(table).schema.quoted)).int64(0, 0);
}

void PgGroupBatch::removeAll(int table)
{
    requireTransaction();
    m_db.exec(QStringLiteral("DELETE FROM %1").arg(at(table).schema.quoted));
}

void PgGroupBatch::insert(int table, const Row &values)
{
    const GroupTable &t = at(table);
    const auto &columns = t.schema.columns;
    if (values.size() != columns.size())
        throw EngineError(ErrorKind::Other, QStringLiteral("A new row for table '%1' holds %2 values for %3 columns")
                                                .arg(t.location).arg(values.size()).arg(columns.size()));
    requireTransaction();
    // Empty values are left out, so the table's own defaults apply to them.
    QStringList names, params;
    std::vector<Value> binds;
    for (size_t i = 0; i < values.size(); ++i) {
        const Value &v = values[i];
        if (!v.isValid() || v.isNull())
            continue;
        names << quoteIdentifier(columns[i].name);
        binds.push_back(columns[i].kind == ColumnKind::String ? Value(v.toString()) : numberForColumn(columns[i].kind, v));
        params << QStringLiteral("$%1").arg(binds.size());
    }
    m_db.exec(names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(t.schema.quoted)
                              : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                    .arg(t.schema.quoted, names.join(QStringLiteral(", ")),
                                         params.join(QStringLiteral(", "))),
              binds);
}

void PgGroupBatch::commit()
{
    requireTransaction();
    if (m_db.broken())
        throw EngineError(ErrorKind::Other, QStringLiteral("The connection to the database of alias '%1' was lost before "
                                                           "the commit; nothing was kept").arg(m_alias));
    try {
        m_db.commit();
    } catch (const EngineError &e) {
        // The server refused (its answer came): nothing was kept. No answer at all: it may have landed.
        if (!m_db.broken())
            throw;
        setOutcomeUnknown();
        throw EngineError(ErrorKind::Other,
                          QStringLiteral("The connection to the database of alias '%1' broke while the commit was under "
                                         "way, so whether the rows were written is unknown: look at the tables before "
                                         "trying again (%2)").arg(m_alias, e.message()));
    }
}

} // namespace

std::unique_ptr<TableGroupBatch> beginPgGroupBatch(const AliasDef &alias, const QStringList &tableNames)
{
    if (alias.service.isEmpty())
        throw EngineError(ErrorKind::AliasFileInvalid,
                          QStringLiteral("Alias '%1' names no service (driver postgresql needs 'service = NAME')")
                              .arg(alias.name));
    if (tableNames.isEmpty())
        throw EngineError(ErrorKind::Other, QStringLiteral("A batch needs at least one table"));
    return std::make_unique<PgGroupBatch>(alias, tableNames);
}

std::unique_ptr<TableGroupBatch> PgDriver::beginGroupBatch(const AliasDef &alias, const QStringList &tableNames)
{
    return beginPgGroupBatch(alias, tableNames);
}

} // namespace velmo::engine::postgresql
