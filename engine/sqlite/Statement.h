// Thin owners of SQLite's handles for the driver. A connection is a unique_ptr with sqlite3_close_v2 as deleter; a
// Statement owns one prepared statement and turns every failing step into the engine's error for the file.
//
// A statement that has returned a row keeps its read transaction open until it is reset, which would pin the WAL
// snapshot and hide other clerks' writes. StatementCache therefore hands statements out as leases that reset and
// clear their bindings when they go out of scope.
#pragma once

#include "engine/Value.h"
#include "engine/sqlite/SqliteError.h"

#include <QHash>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace velmo::engine::sqlite {

struct ConnectionCloser {
    void operator()(sqlite3 *db) const;
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

class Statement {
public:
    // Prepares `sql` on `db`; errors name `path`. `persistent` tells SQLite the statement will be reused.
    Statement(sqlite3 *db, const QString &sql, const QString &path, bool persistent = false);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Binds `value` to parameter `index` (1-based) by the QVariant's own type; an invalid QVariant binds NULL, a
    // StoredText binds its bytes as text.
    void bind(int index, const Value &value);
    void bindInt(int index, qint64 value);
    // Steps once: true when a row is ready, false when done. Errors throw with `access` deciding the kind.
    bool step(Access access = Access::Read);
    // Steps to the end; for statements that return no rows.
    void run(Access access = Access::Read);
    void reset();

    int columnCount() const;
    // The column's value as SQLite holds it (qint64, double, QString, QByteArray, or invalid for NULL), text that is
    // not valid UTF-8 as its bytes (StoredText): the form keys are compared and bound back in.
    Value value(int column) const;
    // The column's value as a column of `kind` presents it to the layers above (see ColumnKind); text is always a
    // QString, with U+FFFD for bytes that are not UTF-8. When it is such text, `stored` (if given) gets its bytes.
    Value value(int column, ColumnKind kind, Value *stored = nullptr) const;
    qint64 int64(int column) const;
    QString text(int column) const;
    bool isNull(int column) const;
    // Whether the column's text is valid UTF-8, as its bytes are in the file (text() would make U+FFFD of what is
    // not); true for a value that is not text.
    bool textIsUtf8(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    QString m_path;
};

// Converts a value the layers above hand in to what a column of `kind` stores: numbers for numeric kinds when the
// value reads as a number, text for text kinds. A value that does not convert is passed on unchanged, so SQLite's
// own affinity rules decide, as for any other client of the file.
Value storageValue(ColumnKind kind, const Value &value);

// Prepared statements of one connection, keyed by their SQL text.
class StatementCache {
public:
    StatementCache(sqlite3 *db, QString path) : m_db(db), m_path(std::move(path)) {}

    class Lease {
    public:
        explicit Lease(std::shared_ptr<Statement> s) : m_s(std::move(s)) {}
        Lease(Lease &&other) noexcept = default;
        Lease(const Lease &) = delete;
        ~Lease() { if (m_s) m_s->reset(); }
        Statement *operator->() const { return m_s.get(); }
        Statement &operator*() const { return *m_s; }

    private:
        std::shared_ptr<Statement> m_s;  // shared, so clearing the cache never pulls a statement from under a lease
    };

    Lease get(const QString &sql);
    void clear() { m_statements.clear(); }

private:
    sqlite3 *m_db;
    QString m_path;
    QHash<QString, std::shared_ptr<Statement>> m_statements;
};

// Runs one statement that returns no rows (PRAGMA, BEGIN, COMMIT, DDL).
void exec(sqlite3 *db, const QString &sql, const QString &path, Access access = Access::Read);

// Quotes an identifier for SQL text: the only names spliced into statements are the file's own.
QString quoted(const QString &identifier);

} // namespace velmo::engine::sqlite
