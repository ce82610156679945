/*
 * Opens one read-only transaction over a list of tables, counts them, and hands each table's rows
 * to a visitor, checking at the end that as many rows came as were counted. The constructor sets
 * everything up in a fixed order: table schemas, transaction, locks, counts, cursor setting; both
 * reading methods need that transaction still open. rows() goes through walk() and its paged
 * cursor, while rowsInOrder() splits the server's COPY text itself and passes fields with a
 * backslash through unescaped(). Tables are addressed by their position in the list of names
 * given.
 */
#include "engine/postgresql/PgGroupSnapshot.h"

#include "engine/postgresql/PgConnection.h"
#include "engine/postgresql/PgDriver.h"
#include "engine/postgresql/PgKeysetSql.h"
#include "engine/postgresql/PgSchema.h"
#include "engine/postgresql/PgValueText.h"

#include <cctype>
#include <cstring>
#include <functional>

namespace velmo::engine::postgresql {

namespace {

constexpr int kPageRows = 1000;

struct SnapshotTable {
    QString location;
    PgTableSchema schema;
    // Stays 0 until the constructor's count query; a finished read is then held against it.
    qint64 count = 0;
};

class PgGroupSnapshot final : public TableGroupSnapshot {
public:
    PgGroupSnapshot(const AliasDef &alias, const QStringList &tableNames);
    // Nothing was written, so a rollback loses nothing; it releases the table locks and closes the
    // cursors left open.
    ~PgGroupSnapshot() override { m_db.rollback(); }

    int tableCount() const override { return int(m_tables.size()); }
    const std::vector<ColumnInfo> &columns(int table) const override { return at(table).schema.columns; }
    QString location(int table) const override { return at(table).location; }
    qint64 count(int table) const override { return at(table).count; }
    void rows(int table, const RowVisitor &visit) override;
    void rowsInOrder(int table, const QString &indexName, const ValueVisitor &visit) override;

private:
    // A bad index throws std::out_of_range; a negative one does too, since the cast makes it huge.
    const SnapshotTable &at(int table) const { return m_tables.at(size_t(table)); }
    // Walks `table` by a cursor in `order`, a page of `pageRows` at a time, handing each page's result on.
    qint64 walk(const SnapshotTable &t, const QString &order, int pageRows,
                const std::function<void(const PgResult &page, int row)> &visit);

    PgConnection m_db;
    std::vector<SnapshotTable> m_tables;
    int m_cursors = 0;  // a walk that a visitor ended leaves its cursor open; the next takes a new name
};

PgGroupSnapshot::PgGroupSnapshot(const AliasDef &alias, const QStringList &tableNames)
    : m_db(alias.service, alias.name)
{
    for (const QString &name : tableNames) {
        const QString table = serverTableName(name);
        // Compared by server name, since two different names given may resolve to one table.
        // m_tables grows in step with tableNames, so the match's offset also finds the name it was
        // given under: a match with the first entry has offset 0 and reports tableNames[0].
        for (const SnapshotTable &other : m_tables)
            if (other.schema.table == table)
                throw EngineError(ErrorKind::Other, QStringLiteral("Tables %1 and %2 are the one table '%3/%4'")
                                                        .arg(tableNames[int(&other - m_tables.data())], name,
                                                             alias.service, table));
        const QString location = alias.service + QLatin1Char('/') + table;
        m_tables.push_back(SnapshotTable{location, readSchema(m_db, table, location), 0});
    }
    QStringList quoted, counts;
    // Both lists follow the order of m_tables, so column i of the one counting row belongs to
    // table i.
    for (const SnapshotTable &t : m_tables) {
        quoted << t.schema.quoted;
        counts << QStringLiteral("(SELECT count(*) FROM %1)").arg(t.schema.quoted);
    }
    m_db.begin();
    try {
        // PostgreSQL refuses to change the isolation level once the transaction has run a query,
        // so this comes first.
        m_db.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"));
        // Before any query, so the snapshot the query takes has every table locked against a TRUNCATE.
        m_db.exec(QStringLiteral("LOCK TABLE %1 IN ACCESS SHARE MODE").arg(quoted.join(QStringLiteral(", "))));
        const PgResult r = m_db.exec(QStringLiteral("SELECT %1").arg(counts.join(QStringLiteral(", "))));
        for (size_t i = 0; i < m_tables.size(); ++i)
            m_tables[i].count = r.int64(0, int(i));
        // Every walk reads its table to the end: plan the cursors for all their rows (a sort of the table read
        // through once), not for the first tenth (an index walk that visits the rows in random order).
        m_db.exec(QStringLiteral("SET LOCAL cursor_tuple_fraction = 1"));
    } catch (...) {
        // A constructor that throws never gets its destructor run, so the transaction is ended
        // here.
        m_db.rollback();
        throw;
    }
}

qint64 PgGroupSnapshot::walk(const SnapshotTable &t, const QString &order, int pageRows,
                             const std::function<void(const PgResult &page, int row)> &visit)
{
    // A cursor of this kind lives only inside a transaction, and the counts hold only for the
    // snapshot that went with it.
    if (!m_db.inTransaction())
        throw EngineError(ErrorKind::Other, QStringLiteral("The snapshot of '%1' ended after an error").arg(t.location));
    const QString cursor = QStringLiteral("velmo_snapshot_%1").arg(++m_cursors);
    const QStringList select(t.schema.columnSql.begin(), t.schema.columnSql.end());
    // All four texts go into one arg() call, so a %1 inside a column or table name is not taken
    // for a placeholder.
    m_db.exec(QStringLiteral("DECLARE %1 NO SCROLL CURSOR FOR SELECT %2 FROM %3 ORDER BY %4")
                  .arg(cursor, select.join(QStringLiteral(", ")), t.schema.quoted, order));
    const QString fetch = QStringLiteral("FETCH %1 FROM %2").arg(pageRows).arg(cursor);
    qint64 number = 0;
    for (;;) {
        const PgResult r = m_db.exec(fetch);
        for (int row = 0; row < r.rows(); ++row, ++number)
            visit(r, row);
        // A short page is the last. With pages of 1000, 2500 rows take three fetches (1000, 1000,
        // 500); 2000 rows also take three, the last one empty, and an empty table takes one.
        if (r.rows() < pageRows)
            break;
    }
    m_db.exec(QStringLiteral("CLOSE %1").arg(cursor));
    // By now the visitor has had every row, so what it built counts as complete only once this
    // returns without throwing.
    if (number != t.count)
        throw EngineError(ErrorKind::Other, QStringLiteral("'%1' showed %2 rows where its snapshot counted %3")
                                                .arg(t.location).arg(number).arg(t.count));
    return number;
}

void PgGroupSnapshot::rows(int table, const RowVisitor &visit)
{
    const SnapshotTable &t = at(table);
    const auto &columns = t.schema.columns;
    // These two buffers are made once and overwritten for each row. Position c means the same
    // column in the select list, the schema's columns and both buffers.
    Row values(columns.size());
    std::vector<QString> misfits(columns.size());
    qint64 number = 0;
    walk(t, QLatin1String(kIdentityColumn), kPageRows, [&](const PgResult &r, int row) {
        for (size_t c = 0; c < columns.size(); ++c) {
            // Cleared before the null test, which skips the rest; otherwise a null would keep the
            // misfit of the row before.
            misfits[c].clear();
            if (r.isNull(row, int(c))) {
                values[c] = Value();
                continue;
            }
            const char *data = r.data(row, int(c));
            const int size = r.length(row, int(c));
            values[c] = valueFromText(data, size, columns[c].kind);
            misfits[c] = textMisfit(data, size, columns[c].kind);
        }
        visit(++number, values, misfits);
    });
}

// One field of a row in COPY's text format, its escapes undone (a backslash before a letter or digits, or before
// itself).
QByteArray unescaped(const char *data, int size)
{
    QByteArray out;
    out.reserve(size);
    for (int i = 0; i < size; ++i) {
        // A backslash that ends the field has nothing to escape and is kept as it is.
        if (data[i] != '\\' || i + 1 == size) {
            out += data[i];
            continue;
        }
        const char c = data[++i];
        switch (c) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        // Up to two hex digits: \x41 gives 4 * 16 + 1 = 65, 'A'. With no digit after it, the x
        // stands for itself.
        case 'x': {
            int value = 0, digits = 0;
            for (; digits < 2 && i + 1 < size && std::isxdigit(static_cast<unsigned char>(data[i + 1])); ++digits)
                value = value * 16 + QByteArray(1, data[++i]).toInt(nullptr, 16);
            out += digits ? char(value) : 'x';
            break;
        }
        default:
            // Up to three octal digits: \101 goes 1, 8, 65, which is 'A'.
            if (c >= '0' && c <= '7') {
                int value = c - '0';
                for (int digits = 1; digits < 3 && i + 1 < size && data[i + 1] >= '0' && data[i + 1] <= '7'; ++digits)
                    value = value * 8 + (data[++i] - '0');
                out += char(value);
            } else {
                out += c;
            }
        }
    }
    return out;
}

// The whole table is read in one COPY (SELECT … ORDER BY …) TO STDOUT in the snapshot's transaction: the server
// may sort it with its parallel workers, which a cursor never gets, and sends it as one stream, read a row at a
// time.
void PgGroupSnapshot::rowsInOrder(int table, const QString &indexName, const ValueVisitor &visit)
{
    const SnapshotTable &t = at(table);
    if (!m_db.inTransaction())
        throw EngineError(ErrorKind::Other, QStringLiteral("The snapshot of '%1' ended after an error").arg(t.location));
    const QString order = PgKeysetSql(t.schema, indexOrder(t.schema, indexName, t.location)).orderBy(false);
    const QStringList select(t.schema.columnSql.begin(), t.schema.columnSql.end());
    const auto &columns = t.schema.columns;
    Row values(columns.size());
    // The server checks every text it stores against its encoding, so each arrives whole.
    const std::vector<QString> misfits(columns.size());
    qint64 number = 0;
    m_db.copyOut(QStringLiteral("COPY (SELECT %1 FROM %2 ORDER BY %3) TO STDOUT")
                     .arg(select.join(QStringLiteral(", ")), t.schema.quoted, order),
                 [&](const char *data, int size) {
        const char *end = data + size;
        // COPY escapes a newline inside a value, so a raw one at the end can only be the row's
        // terminator.
        if (end > data && end[-1] == '\n')
            --end;
        const char *field = data;
        for (size_t c = 0; c < columns.size(); ++c) {
            // A tab inside a value is escaped too, so each raw tab separates two fields.
            const char *stop = static_cast<const char *>(std::memchr(field, '\t', size_t(end - field)));
            if (!stop)
                stop = end;
            const int length = int(stop - field);
            // Tested on the raw field, before unescaping: a stored text of backslash and N arrives
            // with its backslash doubled, three characters long, and so is not taken for null.
            if (length == 2 && field[0] == '\\' && field[1] == 'N') {
                values[c] = Value();
            } else if (std::memchr(field, '\\', size_t(length))) {
                // Only a field with a backslash pays for a copy; the others are parsed where they
                // lie.
                const QByteArray text = unescaped(field, length);
                values[c] = valueFromText(text.constData(), int(text.size()), columns[c].kind);
            } else {
                values[c] = valueFromText(field, length, columns[c].kind);
            }
            // After the last field this rests at the end, so an empty last column reads as a text
            // of length 0.
            field = stop < end ? stop + 1 : end;
        }
        ++number;
        visit(values, misfits);
    });
    // The same check as in walk(), needed here because COPY does not pass through it.
    if (number != t.count)
        throw EngineError(ErrorKind::Other, QStringLiteral("'%1' showed %2 rows where its snapshot counted %3")
                                                .arg(t.location).arg(number).arg(t.count));
}

} // namespace

std::unique_ptr<TableGroupSnapshot> readPgGroupSnapshot(const AliasDef &alias, const QStringList &tableNames)
{
    // Both checks come before the constructor connects. An empty list would also leave LOCK TABLE
    // and the counting SELECT without operands.
    if (alias.service.isEmpty())
        throw EngineError(ErrorKind::AliasFileInvalid,
                          QStringLiteral("Alias '%1' names no service (driver postgresql needs 'service = NAME')")
                              .arg(alias.name));
    if (tableNames.isEmpty())
        throw EngineError(ErrorKind::Other, QStringLiteral("A snapshot needs at least one table"));
    return std::make_unique<PgGroupSnapshot>(alias, tableNames);
}

std::unique_ptr<TableGroupSnapshot> PgDriver::readGroupSnapshot(const AliasDef &alias, const QStringList &tableNames)
{
    return readPgGroupSnapshot(alias, tableNames);
}

} // namespace velmo::engine::postgresql
