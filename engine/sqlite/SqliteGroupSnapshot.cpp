/*
 * Opens several SQLite table files of one folder on one connection and holds a read transaction
 * over them, so all their rows are read as of one moment. The constructor locates each file, reads
 * its schema, attaches it and counts its rows inside that transaction. The two row readers then
 * stream a table by row id or by an index, first checking that the transaction still stands and at
 * the end that they met as many rows as were counted. Along with the values they hand the visitor
 * a reason for those that would not arrive intact. The destructor ends the transaction.
 */
#include "engine/sqlite/SqliteGroupSnapshot.h"

#include "engine/SameValue.h"
#include "engine/sqlite/KeysetSql.h"
#include "engine/sqlite/SqliteDriver.h"
#include "engine/sqlite/Statement.h"
#include "engine/sqlite/TableSchema.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>

namespace velmo::engine::sqlite {

namespace {

// How long SQLite keeps retrying a locked file, five seconds, before the call fails as busy.
constexpr int kBusyTimeoutMs = 5000;

struct SnapshotTable {
    QString path;
    QString from;    // "schema"."table"
    TableSchema schema;  // its columns, indexes and the name that reaches the row id
    // Taken by the constructor's counting statement; rows() and rowsInOrder() must meet exactly
    // this many rows.
    qint64 count = 0;
};

// Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database. NOMUTEX
// leaves out SQLite's own locking, so two threads must not use the connection at once.
Connection openFile(const QString &path)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Wrapped before rc is looked at: SQLite usually gives a handle even when the open fails, and
    // that handle holds the error message and still has to be closed.
    Connection db(raw);
    if (rc != SQLITE_OK)
        throwSqlite(db.get(), rc, path);
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    return db;
}

const QString kNotUtf8 = QStringLiteral("the text is not valid UTF-8 (it would arrive with replacement characters)");

// Returns why a value would not arrive as stored, or an empty string when it does.
QString misfitOf(const Statement &s, int column, ColumnKind kind)
{
    if (!s.textIsUtf8(column))
        return kNotUtf8;
    // SQLite may hold an integer in a floating-point column. 9007199254740993 (2^53 + 1) turns
    // into 9007199254740992 as a double, so it is reported, while 9007199254740992 passes. NULLs
    // and reals are not LongLong and skip the test.
    if (kind == ColumnKind::Float || kind == ColumnKind::Currency) {
        const Value raw = s.value(column);
        if (raw.typeId() == QMetaType::LongLong) {
            const qint64 i = raw.toLongLong();
            if (!sameValue(Value(double(i)), raw))
                return QStringLiteral("the integer %1 is beyond what a floating-point number keeps exactly (it would "
                                      "be %2)").arg(i).arg(QString::number(double(i), 'g', 17));
        }
    }
    return {};
}

class SqliteGroupSnapshot final : public TableGroupSnapshot {
public:
    SqliteGroupSnapshot(const QString &folder, const QStringList &tableNames);
    ~SqliteGroupSnapshot() override
    {
        // Autocommit is off only while the transaction is open; after an error SQLite may have
        // rolled it back already, and there is nothing left to end.
        if (m_db && !sqlite3_get_autocommit(m_db.get()))
            sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }

    int tableCount() const override { return int(m_tables.size()); }
    const std::vector<ColumnInfo> &columns(int table) const override { return at(table).schema.columns; }
    QString location(int table) const override { return at(table).path; }
    qint64 count(int table) const override { return at(table).count; }
    void rows(int table, const RowVisitor &visit) override;
    void rowsInOrder(int table, const QString &indexName, const ValueVisitor &visit) override;

private:
    void requireTransaction(const SnapshotTable &t) const;
    // Bounds-checked: a negative table becomes a huge size_t, so it throws std::out_of_range like
    // one past the end.
    const SnapshotTable &at(int table) const { return m_tables.at(size_t(table)); }

    Connection m_db;
    std::vector<SnapshotTable> m_tables;
};

SqliteGroupSnapshot::SqliteGroupSnapshot(const QString &folder, const QStringList &tableNames)
{
    QStringList schemas;
    for (int i = 0; i < tableNames.size(); ++i) {
        SnapshotTable t;
        t.path = locateTableFile(folder, tableNames[i]);
        // Each name adds one entry in order, so the offset of `other` in m_tables is also its
        // index in tableNames.
        for (const SnapshotTable &other : m_tables)
            if (QFileInfo(other.path) == QFileInfo(t.path))
                throw EngineError(ErrorKind::Other,
                                  QStringLiteral("Tables %1 and %2 are the one file '%3'")
                                      .arg(tableNames[int(&other - m_tables.data())], tableNames[i], t.path));
        // The engine's own open checks the file (and rolls back a journal a killed batch left, so the file is
        // whole); its schema, with the name that reaches the row id, is read as the table reads it.
        const QString name = openTableFile(t.path)->name();
        t.schema = readSchema(openFile(t.path).get(), t.path, name);
        // Three tables get the schemas main, t1 and t2; main is the file the connection is opened
        // on.
        schemas << (i == 0 ? QStringLiteral("main") : QStringLiteral("t%1").arg(i));
        t.from = quoted(schemas.back()) + QLatin1Char('.') + quoted(name);
        m_tables.push_back(std::move(t));
    }

    m_db = openFile(m_tables.front().path);
    // Starts at 1 because the first file is already main. The path is bound, so a quote in it
    // needs no escaping. SQLite's default limit of ten attached files makes eleven tables the
    // largest group under that limit.
    for (size_t i = 1; i < m_tables.size(); ++i) {
        Statement attach(m_db.get(), QStringLiteral("ATTACH DATABASE ?1 AS %1").arg(quoted(schemas[int(i)])),
                         m_tables[i].path);
        attach.bind(1, m_tables[i].path);
        attach.run(Access::Read);
    }
    // A plain BEGIN is deferred: it takes no lock and fixes no snapshot until the first read,
    // which is the count below.
    exec(m_db.get(), QStringLiteral("BEGIN"), m_tables.front().path);
    // One statement reads every file: each file's read snapshot starts within this one step, and holds until the
    // transaction ends.
    QStringList counts;
    for (const SnapshotTable &t : m_tables)
        counts << QStringLiteral("(SELECT count(*) FROM %1)").arg(t.from);
    // The result is one row with a column per table, so column i is the count of m_tables[i].
    Statement s(m_db.get(), QStringLiteral("SELECT %1").arg(counts.join(QStringLiteral(", "))), m_tables.front().path);
    s.step();
    for (size_t i = 0; i < m_tables.size(); ++i)
        m_tables[i].count = s.int64(int(i));
}

void SqliteGroupSnapshot::requireTransaction(const SnapshotTable &t) const
{
    // Some errors make SQLite roll back by itself. A SELECT after that would run in a transaction
    // of its own and could show later saves, so reading is refused.
    if (sqlite3_get_autocommit(m_db.get()))
        throw EngineError(ErrorKind::Other, QStringLiteral("The snapshot of '%1' ended after an error").arg(t.path));
}

// Keeps the schema's order, which lets the readers take result column c as columns[c].
QString columnList(const std::vector<ColumnInfo> &columns)
{
    QStringList names;
    for (const ColumnInfo &c : columns)
        names << quoted(c.name);
    return names.join(QStringLiteral(", "));
}

void SqliteGroupSnapshot::rows(int table, const RowVisitor &visit)
{
    const SnapshotTable &t = at(table);
    requireTransaction(t);
    const auto &columns = t.schema.columns;
    Statement s(m_db.get(), QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                .arg(columnList(columns), t.from, t.schema.rowid), t.path);
    // One pair of buffers is refilled for every row, so a visitor that wants a row later has to
    // copy it.
    Row values(columns.size());
    std::vector<QString> misfits(columns.size());
    qint64 number = 0;
    while (s.step()) {
        for (size_t c = 0; c < columns.size(); ++c) {
            values[c] = s.value(int(c), columns[c].kind);
            misfits[c] = misfitOf(s, int(c), columns[c].kind);
        }
        // Row numbers start at 1 and count positions in this reading; they are not row ids.
        visit(++number, values, misfits);
    }
    // This comes after the last visit, so a visitor has already seen the rows when it throws; they
    // count as complete only once rows() returns.
    if (number != t.count)
        throw EngineError(ErrorKind::Other, QStringLiteral("'%1' showed %2 rows where its snapshot counted %3")
                                                .arg(t.path).arg(number).arg(t.count));
}

// The ORDER BY is the one the table's own keyset walks its index with (collations, directions, the row id last),
// so the rows come as the window lists them; SQLite steps the index, so no sort and no temporary copy.
void SqliteGroupSnapshot::rowsInOrder(int table, const QString &indexName, const ValueVisitor &visit)
{
    const SnapshotTable &t = at(table);
    requireTransaction(t);
    const KeysetSql keyset(t.schema, indexOrder(t.schema, indexName, t.path));
    const auto &columns = t.schema.columns;
    Statement s(m_db.get(), QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                .arg(columnList(columns), t.from, keyset.orderBy(false)), t.path);
    Row values(columns.size());
    std::vector<QString> misfits(columns.size());
    qint64 number = 0;
    Value stored;
    while (s.step()) {
        for (size_t c = 0; c < columns.size(); ++c) {
            // A valid `stored` marks bad text, so one left from the column before would put
            // kNotUtf8 on this column too.
            stored = Value();
            values[c] = s.value(int(c), columns[c].kind, &stored);
            // Only text is reported here; the integer check that rows() makes through misfitOf()
            // is not made.
            misfits[c] = stored.isValid() ? kNotUtf8 : QString();
        }
        ++number;
        visit(values, misfits);
    }
    if (number != t.count)
        throw EngineError(ErrorKind::Other, QStringLiteral("'%1' showed %2 rows where its snapshot counted %3")
                                                .arg(t.path).arg(number).arg(t.count));
}

} // namespace

std::unique_ptr<TableGroupSnapshot> readSqliteGroupSnapshot(const QString &folder, const QStringList &tableNames)
{
    // The constructor opens m_tables.front(), which needs at least one table.
    if (tableNames.isEmpty())
        throw EngineError(ErrorKind::Other, QStringLiteral("A snapshot needs at least one table"));
    return std::make_unique<SqliteGroupSnapshot>(folder, tableNames);
}

std::unique_ptr<TableGroupSnapshot> SqliteDriver::readGroupSnapshot(const AliasDef &alias,
                                                                    const QStringList &tableNames)
{
    return readSqliteGroupSnapshot(aliasFolder(alias), tableNames);
}

} // namespace velmo::engine::sqlite
