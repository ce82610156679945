#include "engine/sqlite/SqliteGroupBatch.h"

#include "engine/sqlite/SqliteDriver.h"
#include "engine/sqlite/SqliteJournal.h"
#include "engine/sqlite/Statement.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <utility>

namespace velmo::engine::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 5000;

EngineError openElsewhere(const QString &path)
{
    return EngineError(ErrorKind::Locked,
                       QStringLiteral("'%1' is open in another program (a clerk's window?); close it there first, so "
                                      "that the tables can be written as one").arg(path));
}

struct GroupTable {
    QString path;
    QString schema;  // "main", "t1", ... as the connection names the attached file
    QString from;    // "schema"."table"
    QString name;    // the table's own name in its file
    // Rows a group of this table holds: one where the table's own rules can end the whole transaction, since a group
    // refused so cannot be written again row by row to find the row.
    int rowsPerGroup = 1;
    std::vector<ColumnInfo> columns;
    std::unique_ptr<StatementCache> statements;
    bool journal = false;  // the file keeps a journal
    // The INSERT of the last group's shape (which columns its rows give) and size: a load's groups mostly share
    // both, and building the text anew for each would cost more than the insert.
    std::vector<bool> lastShape;
    int lastRows = 0;
    QString lastInsert;
};

// Rows go to a file in groups, one INSERT of many rows' VALUES per group. A statement's every run starts by working
// out what its expressions hold constant, and the generated columns of the Russian order's key hold hundreds of
// such parts (and a journal's triggers set up their own programs): one run per row paid that for every row, more
// than the rows themselves cost. A group covers the rows of one table with the same columns given; any other call
// writes the group first, so what the file refused shows there at the latest (all but I/O failures are refused
// before, by misfit()).
constexpr int kRowsPerInsert = 64;

// Pages a batch keeps in memory per file. A load of a million lines into an index that SQLite's default 2 MB do not
// hold would spill pages to the file mid-transaction, and in the rollback journal every spill waits for a sync of
// the journal first.
constexpr int kBatchCacheKib = 32768;

class SqliteGroupBatch final : public TableGroupBatch {
public:
    SqliteGroupBatch(const QString &folder, const QStringList &tableNames);
    ~SqliteGroupBatch() override;

    int tableCount() const override { return int(m_tables.size()); }
    const std::vector<ColumnInfo> &columns(int table) const override { return at(table).columns; }
    QString location(int table) const override { return at(table).path; }
    qint64 count(int table) override;
    void removeAll(int table) override;
    void insert(int table, const Row &values, qint64 rowNumber) override;
    void commit() override;

protected:
    bool textHoldsNul() const override { return true; }  // bound with its length, read back with its length

private:
    const GroupTable &at(int table) const { return m_tables.at(size_t(table)); }
    GroupTable &at(int table) { return m_tables.at(size_t(table)); }
    void toRollbackJournal(GroupTable &t);
    void requireRollbackJournal(const GroupTable &t) const;
    void requireTransaction() const;
    void backToWal() noexcept;

    struct Group;
    bool rulesCanEndTheTransaction(const GroupTable &t) const;
    void writeGroup();
    RowRefused refusedRow(const Group &group, const EngineError &error);
    static QString insertText(const GroupTable &t, const std::vector<bool> &shape, int rows);

    Connection m_db;
    std::vector<GroupTable> m_tables;
    bool m_open = false;  // the transaction is under way

    struct Group {  // rows not yet sent
        int table = -1;
        std::vector<bool> shape;
        std::vector<Value> binds;  // the rows' given values, row after row
        std::vector<qint64> numbers;  // the callers' numbers of the rows
        int rows = 0;
    };
    Group m_group;
};

SqliteGroupBatch::SqliteGroupBatch(const QString &folder, const QStringList &tableNames)
{
    for (int i = 0; i < tableNames.size(); ++i) {
        GroupTable t;
        t.path = locateTableFile(folder, tableNames[i]);
        for (const GroupTable &other : m_tables)
            if (QFileInfo(other.path) == QFileInfo(t.path))
                throw EngineError(ErrorKind::Other,
                                  QStringLiteral("Tables %1 and %2 are the one file '%3'")
                                      .arg(tableNames[int(&other - m_tables.data())], tableNames[i], t.path));
        // The engine's own open checks the file and reads its schema; it also rolls back a journal a killed batch
        // left, so the file is whole before we look at it.
        const std::unique_ptr<SqliteTable> table = openTableFile(t.path);
        t.columns = table->columns();
        t.schema = i == 0 ? QStringLiteral("main") : QStringLiteral("t%1").arg(i);
        t.from = quoted(t.schema) + QLatin1Char('.') + quoted(table->name());
        t.name = table->name();
        m_tables.push_back(std::move(t));
    }

    const QString first = m_tables.front().path;
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(first).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
    m_db.reset(raw);
    if (rc != SQLITE_OK)
        throwSqlite(m_db.get(), rc, first);
    sqlite3_extended_result_codes(m_db.get(), 1);
    for (size_t i = 1; i < m_tables.size(); ++i) {
        Statement attach(m_db.get(), QStringLiteral("ATTACH DATABASE ?1 AS %1").arg(quoted(m_tables[i].schema)),
                         m_tables[i].path);
        attach.bind(1, m_tables[i].path);
        attach.run(Access::Read);
    }
    // No busy wait for the switch: a program that has the file open keeps it open, however long we wait.
    for (GroupTable &t : m_tables)
        toRollbackJournal(t);
    sqlite3_busy_timeout(m_db.get(), kBusyTimeoutMs);
    for (GroupTable &t : m_tables) {
        exec(m_db.get(), QStringLiteral("PRAGMA %1.synchronous=FULL").arg(quoted(t.schema)), t.path);
        exec(m_db.get(), QStringLiteral("PRAGMA %1.cache_size=-%2").arg(quoted(t.schema)).arg(kBatchCacheKib), t.path);
        t.statements = std::make_unique<StatementCache>(m_db.get(), t.path);
    }
    try {
        exec(m_db.get(), QStringLiteral("BEGIN IMMEDIATE"), first, Access::Write);
        m_open = true;
        // Between the switch and the write lock another program could have put a file back into WAL (its first
        // write does); a transaction over it would no longer be one. Under the lock nobody can switch it again.
        for (const GroupTable &t : m_tables)
            requireRollbackJournal(t);
        // The journals record the batch's rows as written by this user.
        for (GroupTable &t : m_tables) {
            t.journal = fileHasJournal(m_db.get(), t.schema, t.path);
            if (t.journal)
                nameWriter(m_db.get(), t.schema, t.path);
            t.rowsPerGroup = rulesCanEndTheTransaction(t) ? 1 : kRowsPerInsert;
        }
    } catch (...) {
        if (m_open && !sqlite3_get_autocommit(m_db.get()))
            sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        m_open = false;
        backToWal();
        throw;
    }
}

void SqliteGroupBatch::requireRollbackJournal(const GroupTable &t) const
{
    Statement s(m_db.get(), QStringLiteral("PRAGMA %1.journal_mode").arg(quoted(t.schema)), t.path);
    if (!s.step() || s.text(0).compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
        throw openElsewhere(t.path);
}

void SqliteGroupBatch::toRollbackJournal(GroupTable &t)
{
    QString mode;
    try {
        Statement s(m_db.get(), QStringLiteral("PRAGMA %1.journal_mode=DELETE").arg(quoted(t.schema)), t.path);
        if (s.step(Access::Write))
            mode = s.text(0);
    } catch (const EngineError &e) {
        backToWal();
        if (e.kind() != ErrorKind::Locked)
            throw;
    }
    if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0) {
        backToWal();
        throw openElsewhere(t.path);
    }
}

SqliteGroupBatch::~SqliteGroupBatch()
{
    if (m_open && !sqlite3_get_autocommit(m_db.get()))
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    backToWal();
    for (GroupTable &t : m_tables)
        t.statements.reset();
}

void SqliteGroupBatch::backToWal() noexcept
{
    for (const GroupTable &t : m_tables) {
        const QByteArray sql = QStringLiteral("PRAGMA %1.journal_mode=WAL").arg(quoted(t.schema)).toUtf8();
        sqlite3_exec(m_db.get(), sql.constData(), nullptr, nullptr, nullptr);
    }
}

// Some failures (a full disk, an I/O error) make SQLite roll the whole transaction back on its own; every later
// write would then be a transaction of its own. Refuse instead.
void SqliteGroupBatch::requireTransaction() const
{
    if (!m_open || sqlite3_get_autocommit(m_db.get()))
        throw EngineError(ErrorKind::Other,
                          QStringLiteral("The writes to '%1' were rolled back after an error; nothing of them was kept")
                              .arg(m_tables.front().path));
}

qint64 SqliteGroupBatch::count(int table)
{
    requireTransaction();
    writeGroup();
    auto s = at(table).statements->get(QStringLiteral("SELECT count(*) FROM %1").arg(at(table).from));
    s->step();
    return s->int64(0);
}

void SqliteGroupBatch::removeAll(int table)
{
    requireTransaction();
    writeGroup();
    at(table).statements->get(QStringLiteral("DELETE FROM %1").arg(at(table).from))->run(Access::Write);
}

void SqliteGroupBatch::insert(int table, const Row &values, qint64 rowNumber)
{
    GroupTable &t = at(table);
    if (values.size() != t.columns.size())
        throw EngineError(ErrorKind::Other, QStringLiteral("A new row for table '%1' holds %2 values for %3 columns")
                                                .arg(t.path).arg(values.size()).arg(t.columns.size()));
    requireTransaction();
    // Empty values are left out, so the file's own defaults apply to them.
    std::vector<bool> shape(values.size());
    std::vector<Value> binds;
    binds.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        Value v = storageValue(t.columns[i].kind, values[i]);
        shape[i] = !v.isNull();
        if (shape[i])
            binds.push_back(std::move(v));
    }
    if (binds.empty()) {
        writeGroup();
        try {
            t.statements->get(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(t.from))->run(Access::Write);
        } catch (const EngineError &e) {
            throw RowRefused(e, table, rowNumber);
        }
        return;
    }
    if (m_group.rows > 0 && (m_group.table != table || m_group.shape != shape))
        writeGroup();
    if (m_group.rows == 0) {
        m_group.table = table;
        m_group.shape = std::move(shape);
    }
    for (Value &v : binds)
        m_group.binds.push_back(std::move(v));
    m_group.numbers.push_back(rowNumber);
    // A group's values stay within what one statement may bind.
    const int valuesPerRow = int(m_group.binds.size()) / ++m_group.rows;
    const int boundLimit = sqlite3_limit(m_db.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    if (m_group.rows >= std::min(t.rowsPerGroup, std::max(1, boundLimit / valuesPerRow)))
        writeGroup();
}

// A trigger of another tool's (RAISE(ROLLBACK)) or a constraint declared ON CONFLICT ROLLBACK ends the transaction
// when it refuses a row. Our journal's triggers refuse nothing. A conflict clause FAIL keeps what the statement wrote
// before the row; a group's savepoint takes that back (writeGroup()).
bool SqliteGroupBatch::rulesCanEndTheTransaction(const GroupTable &t) const
{
    Statement s(m_db.get(),
                QStringLiteral("SELECT count(*) FROM %1.sqlite_master WHERE tbl_name = ?1 COLLATE NOCASE AND "
                               "((type = 'trigger' AND name NOT LIKE 'velmo\\_journal\\_%' ESCAPE '\\') OR "
                               "(type = 'table' AND upper(sql) LIKE '%ROLLBACK%'))")
                    .arg(quoted(t.schema)),
                t.path);
    s.bind(1, t.name);
    s.step();
    return s.int64(0) > 0;
}

QString SqliteGroupBatch::insertText(const GroupTable &t, const std::vector<bool> &shape, int rows)
{
    QStringList names, params;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (!shape[i])
            continue;
        names << quoted(t.columns[i].name);
        params << QStringLiteral("?");
    }
    const QString row = QLatin1Char('(') + params.join(QStringLiteral(", ")) + QLatin1Char(')');
    QStringList values;
    for (int r = 0; r < rows; ++r)
        values << row;
    return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
        .arg(t.from, names.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
}

void SqliteGroupBatch::writeGroup()
{
    if (m_group.rows == 0)
        return;
    const Group group = std::exchange(m_group, Group{});
    GroupTable &t = at(group.table);
    if (group.shape != t.lastShape || group.rows != t.lastRows || t.lastInsert.isEmpty()) {
        t.lastInsert = insertText(t, group.shape, group.rows);
        t.lastShape = group.shape;
        t.lastRows = group.rows;
    }
    // A group of several rows goes in under a savepoint: a refusal under the conflict clause FAIL keeps the rows
    // the statement wrote before the refused one, and they are taken back before the rows go again one by one.
    const bool several = group.rows > 1;
    if (several)
        exec(m_db.get(), QStringLiteral("SAVEPOINT velmo_group"), t.path, Access::Write);
    try {
        auto s = t.statements->get(t.lastInsert);
        for (size_t i = 0; i < group.binds.size(); ++i)
            s->bind(int(i) + 1, group.binds[i]);
        s->run(Access::Write);
    } catch (const EngineError &e) {
        if (several && !sqlite3_get_autocommit(m_db.get())) {
            sqlite3_exec(m_db.get(), "ROLLBACK TO velmo_group", nullptr, nullptr, nullptr);
            sqlite3_exec(m_db.get(), "RELEASE velmo_group", nullptr, nullptr, nullptr);
        }
        throw refusedRow(group, e);
    }
    if (several)
        exec(m_db.get(), QStringLiteral("RELEASE velmo_group"), t.path, Access::Write);
}

// The group as a whole was refused. A constraint undoes the one statement and the transaction goes on, so the rows
// are written again one at a time, to name the one refused; a failure that ended the transaction is no row's own.
RowRefused SqliteGroupBatch::refusedRow(const Group &group, const EngineError &error)
{
    if (group.rows == 1 || sqlite3_get_autocommit(m_db.get()))
        return RowRefused(error, group.table, group.numbers.back());
    GroupTable &t = at(group.table);
    const size_t perRow = group.binds.size() / size_t(group.rows);
    const QString single = insertText(t, group.shape, 1);
    for (size_t r = 0; r < size_t(group.rows); ++r) {
        try {
            auto s = t.statements->get(single);
            for (size_t i = 0; i < perRow; ++i)
                s->bind(int(i) + 1, group.binds[r * perRow + i]);
            s->run(Access::Write);
        } catch (const EngineError &e) {
            return RowRefused(e, group.table, group.numbers[r]);
        }
    }
    return RowRefused(error, group.table, group.numbers.back());
}

void SqliteGroupBatch::commit()
{
    requireTransaction();
    writeGroup();
    for (GroupTable &t : m_tables)
        t.statements->clear();  // no statement may hold the transaction open past COMMIT
    try {
        for (const GroupTable &t : m_tables)
            if (t.journal)
                clearWriter(m_db.get(), t.schema, t.path);
        exec(m_db.get(), QStringLiteral("COMMIT"), m_tables.front().path, Access::Write);
    } catch (...) {
        if (!sqlite3_get_autocommit(m_db.get()))
            sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        m_open = false;
        throw;
    }
    m_open = false;
    backToWal();
}

} // namespace

std::unique_ptr<TableGroupBatch> beginSqliteGroupBatch(const QString &folder, const QStringList &tableNames)
{
    if (tableNames.isEmpty())
        throw EngineError(ErrorKind::Other, QStringLiteral("A batch needs at least one table"));
    return std::make_unique<SqliteGroupBatch>(folder, tableNames);
}

std::unique_ptr<TableGroupBatch> SqliteDriver::beginGroupBatch(const AliasDef &alias, const QStringList &tableNames)
{
    return beginSqliteGroupBatch(aliasFolder(alias), tableNames);
}

} // namespace velmo::engine::sqlite
