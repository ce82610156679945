#include "engine/postgresql/PgGroupBatch.h"

#include "engine/postgresql/PgConnection.h"
#include "engine/postgresql/PgDriver.h"
#include "engine/postgresql/PgSchema.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace velmo::engine::postgresql {

namespace {

struct GroupTable {
    QString location;
    PgTableSchema schema;
};

class PgGroupBatch final : public TableGroupBatch {
public:
    PgGroupBatch(const AliasDef &alias, const QStringList &tableNames);
    ~PgGroupBatch() override { m_db.rollback(); }  // abandons a load under way too

    int tableCount() const override { return int(m_tables.size()); }
    const std::vector<ColumnInfo> &columns(int table) const override { return at(table).schema.columns; }
    QString location(int table) const override { return at(table).location; }
    qint64 count(int table) override;
    void removeAll(int table) override;
    void insert(int table, const Row &values, qint64 rowNumber) override;
    void commit() override;

protected:
    bool textHoldsNul() const override { return false; }  // the server's texts end at a NUL; it refuses one

private:
    const GroupTable &at(int table) const { return m_tables.at(size_t(table)); }
    void requireTransaction() const;
    void beginLoad(int table, std::vector<bool> present);
    void endLoad();
    void appendRow(const GroupTable &t, const Row &values);

    QString m_alias;
    PgConnection m_db;
    std::vector<GroupTable> m_tables;

    // Rows go to the server by COPY, the load sending them a buffer at a time: one round trip for thousands of rows
    // where an INSERT each costs one per row. A load covers the rows of one table with the same columns given; an
    // empty value is left out of the column list, so the table's default applies, as an INSERT leaving it out
    // would. Any other call ends the load first, so what the server refused shows there at the latest.
    struct Load {
        int table = -1;
        std::vector<bool> present;  // per column: given in this load
        QByteArray buffer;
    };
    Load m_load;
};

constexpr qsizetype kLoadBufferBytes = 1 << 18;

// Text in COPY's text format: backslash, tab, line feed and carriage return escaped.
void appendCopyText(QByteArray &out, const char *data, qsizetype size)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        const char *escaped = c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
        if (!escaped)
            continue;
        out.append(data + from, i - from);
        out.append(escaped, 2);
        from = i + 1;
    }
    out.append(data + from, size - from);
}

// A number as PgConnection::paramText() sends it, straight into the load: a whole double as all its digits, any
// other as the shortest digits that read back as the same double (0.51, never 0.51000000000000001).
bool appendCopyNumber(QByteArray &out, const Value &v)
{
    char digits[32];
    std::to_chars_result r{};
    if (v.typeId() == QMetaType::LongLong) {
        r = std::to_chars(digits, digits + sizeof digits, v.toLongLong());
    } else if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        constexpr double kTwo63 = 9223372036854775808.0;
        if (!std::isfinite(d))
            return false;
        r = std::trunc(d) == d && d > -kTwo63 && d < kTwo63 ? std::to_chars(digits, digits + sizeof digits, qint64(d))
                                                            : std::to_chars(digits, digits + sizeof digits, d);
    } else {
        return false;
    }
    out.append(digits, r.ptr - digits);
    return true;
}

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
    endLoad();
    requireTransaction();
    return m_db.exec(QStringLiteral("SELECT count(*) FROM %1").arg(at(table).schema.quoted)).int64(0, 0);
}

void PgGroupBatch::removeAll(int table)
{
    endLoad();
    requireTransaction();
    m_db.exec(QStringLiteral("DELETE FROM %1").arg(at(table).schema.quoted));
}

void PgGroupBatch::insert(int table, const Row &values, qint64 /*rowNumber*/)
{
    const GroupTable &t = at(table);
    const auto &columns = t.schema.columns;
    if (values.size() != columns.size())
        throw EngineError(ErrorKind::Other, QStringLiteral("A new row for table '%1' holds %2 values for %3 columns")
                                                .arg(t.location).arg(values.size()).arg(columns.size()));
    requireTransaction();
    std::vector<bool> present(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        present[i] = values[i].isValid() && !values[i].isNull();
    if (std::find(present.begin(), present.end(), true) == present.end()) {
        endLoad();
        m_db.exec(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(t.schema.quoted));
        return;
    }
    if (m_load.table != table || m_load.present != present) {
        endLoad();
        beginLoad(table, std::move(present));
    }
    appendRow(t, values);
    if (m_load.buffer.size() >= kLoadBufferBytes) {
        m_db.putCopyData(m_load.buffer);
        m_load.buffer.clear();
    }
}

void PgGroupBatch::beginLoad(int table, std::vector<bool> present)
{
    const GroupTable &t = at(table);
    QStringList names;
    for (size_t i = 0; i < present.size(); ++i)
        if (present[i])
            names << quoteIdentifier(t.schema.columns[i].name);
    m_db.beginCopy(QStringLiteral("COPY %1 (%2) FROM STDIN").arg(t.schema.quoted, names.join(QStringLiteral(", "))));
    m_load.table = table;
    m_load.present = std::move(present);
    m_load.buffer.reserve(kLoadBufferBytes + 4096);
}

void PgGroupBatch::appendRow(const GroupTable &t, const Row &values)
{
    const auto &columns = t.schema.columns;
    bool first = true;
    for (size_t i = 0; i < values.size(); ++i) {
        if (!m_load.present[i])
            continue;
        if (!first)
            m_load.buffer += '\t';
        first = false;
        const ColumnKind kind = columns[i].kind;
        const Value v = kind == ColumnKind::String ? Value(values[i].toString()) : numberForColumn(kind, values[i]);
        if (kind != ColumnKind::String && appendCopyNumber(m_load.buffer, v))
            continue;
        const QByteArray text = *PgConnection::paramText(v);
        if (text.contains('\0'))
            throw EngineError(ErrorKind::Other, QStringLiteral("A text holding a NUL character cannot be stored in "
                                                               "table '%1'").arg(t.location));
        appendCopyText(m_load.buffer, text.constData(), text.size());
    }
    m_load.buffer += '\n';
}

void PgGroupBatch::endLoad()
{
    if (m_load.table < 0)
        return;
    m_load.table = -1;
    m_load.present.clear();
    const QByteArray rest = std::exchange(m_load.buffer, {});
    m_db.putCopyData(rest);
    m_db.endCopy();
}

void PgGroupBatch::commit()
{
    requireTransaction();
    endLoad();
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
