/*
 * Compiles SQL text into sqlite3 statements, binds engine Values to their parameters and turns
 * result columns back into Values. A caller prepares or leases a Statement, binds, calls step()
 * until it returns false, reads columns after each true, and calls reset() before reusing it.
 * SQLite failures in preparing, binding and stepping leave as exceptions that carry the file's
 * path. Reading by ColumnKind and storageValue() convert in opposite directions between what a
 * column holds and what the program works with.
 */
#include "engine/sqlite/Statement.h"

#include "engine/ExactText.h"
#include "engine/sqlite/StoredText.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace velmo::engine::sqlite {

void ConnectionCloser::operator()(sqlite3 *db) const
{
    // With statements still open, close_v2 puts off the real close until the last one is
    // finalized, where plain sqlite3_close would refuse.
    sqlite3_close_v2(db);
}

Statement::Statement(sqlite3 *db, const QString &sql, const QString &path, bool persistent)
    : m_db(db), m_path(path)
{
    const QByteArray utf8 = sql.toUtf8();
    // With no tail pointer asked for, only the first statement in the text is compiled and
    // anything after it is ignored.
    const int rc = sqlite3_prepare_v3(db, utf8.constData(), int(utf8.size()), persistent ? SQLITE_PREPARE_PERSISTENT : 0,
                                      &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        // The destructor does not run when a constructor throws, so the handle is released here.
        sqlite3_finalize(m_stmt);
        throwSqlite(db, rc, path);
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

// Parameter numbers start at 1. The Value's type, not the column's, picks the storage class bound.
void Statement::bind(int index, const Value &value)
{
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong());
            break;
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong u = value.toULongLong();
            // SQLite integers are signed 64-bit. 9223372036854775807 still fits; one more is bound
            // as a double, exact here but rounded for most larger values.
            rc = u <= qulonglong(std::numeric_limits<qint64>::max()) ? sqlite3_bind_int64(m_stmt, index, qint64(u))
                                                                      : sqlite3_bind_double(m_stmt, index, double(u));
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(m_stmt, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since this local array is gone before
            // the statement runs.
            rc = sqlite3_bind_blob64(m_stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray utf8 = textBytes(value);
            rc = sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        }
        }
    }
    if (rc != SQLITE_OK)
        throwSqlite(m_db, rc, m_path);
}

void Statement::bindInt(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK)
        throwSqlite(m_db, rc, m_path);
}

bool Statement::step(Access access)
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The error text belongs to the connection; take it before the reset below replaces it.
    const EngineError error = sqliteError(sqlite3_extended_errcode(m_db), m_path, QString::fromUtf8(sqlite3_errmsg(m_db)),
                                          access);
    // Ends the failed run so that the statement can be used again; its bindings stay until
    // reset().
    sqlite3_reset(m_stmt);
    throw error;
}

void Statement::run(Access access)
{
    while (step(access)) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    // sqlite3_reset keeps bound values; without this, a parameter left unbound in the next use
    // would carry the old value instead of NULL.
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

Value Statement::value(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return Value(qint64(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(m_stmt, column));
    case SQLITE_TEXT: {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        // The length is asked for after the text, because fetching the text may convert it to
        // UTF-8 and change its size.
        const qsizetype size = sqlite3_column_bytes(m_stmt, column);
        bool lossless = true;
        QString text = readText(data, size, &lossless);
        if (lossless)
            return Value(std::move(text));
        return QVariant::fromValue(StoredText{QByteArray(data, size)});
    }
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
        return Value(QByteArray(data, sqlite3_column_bytes(m_stmt, column)));
    }
    default:
        return Value();
    }
}

// Differs from value(column) for text that loses something in reading: the shown text is returned,
// and the bytes go to stored. Otherwise stored is left untouched, so the caller must clear it
// between uses.
Value Statement::value(int column, ColumnKind kind, Value *stored) const
{
    // Taken before any read, because SQLite leaves the reported type undefined once a column has
    // been converted.
    const int type = sqlite3_column_type(m_stmt, column);
    if (type == SQLITE_NULL)
        return Value();
    if (type == SQLITE_TEXT) {
        // As shown, whatever the kind; the bytes kept only when reading lost some.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        const qsizetype size = sqlite3_column_bytes(m_stmt, column);
        bool lossless = true;
        QString shown = readText(data, size, &lossless);
        if (stored && !lossless)
            *stored = QVariant::fromValue(StoredText{QByteArray(data, size)});
        return Value(std::move(shown));
    }
    switch (kind) {
    case ColumnKind::String:
        return type == SQLITE_BLOB ? value(column) : Value(text(column));
    case ColumnKind::SmallInt:
    case ColumnKind::Integer:
    case ColumnKind::LargeInt:
        if (type == SQLITE_FLOAT) {
            const double d = sqlite3_column_double(m_stmt, column);
            // A whole double becomes an integer: 5.0 reads as 5, while 5.5 stays a double. The
            // limit lies just under 2^63, about 9.223e18, beyond which the cast would be
            // undefined.
            if (std::trunc(d) == d && std::abs(d) < 9.2e18)
                return Value(qint64(d));
        }
        return value(column);
    case ColumnKind::Float:
    case ColumnKind::Currency:
        // NUMERIC affinity stores 12500.00 as the integer 12500; money is still a double above this layer.
        if (type == SQLITE_INTEGER)
            return Value(double(sqlite3_column_int64(m_stmt, column)));
        return value(column);
    case ColumnKind::Boolean:
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
            return Value(sqlite3_column_double(m_stmt, column) != 0.0);
        return value(column);
    default:
        return value(column);
    }
}

// NULL reads as 0 here; isNull() tells the two apart.
qint64 Statement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QString Statement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return utf8Text(data, sqlite3_column_bytes(m_stmt, column));
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool Statement::textIsUtf8(int column) const
{
    // Numbers, blobs and NULL hold no text to check, so they pass.
    if (sqlite3_column_type(m_stmt, column) != SQLITE_TEXT)
        return true;
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return isUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

// Gives a value the type its column kind is stored as, so that bind() picks the matching storage
// class: for a String column the number 42 becomes the text "42", for a Boolean one true becomes
// 1. Blobs and StoredText keep their bytes.
Value storageValue(ColumnKind kind, const Value &value)
{
    if (!value.isValid() || value.isNull())
        return Value();
    switch (kind) {
    case ColumnKind::String:
        return value.typeId() == QMetaType::QByteArray || isStoredText(value) ? value : Value(value.toString());
    case ColumnKind::Boolean:
        if (value.typeId() == QMetaType::Bool)
            return Value(qint64(value.toBool() ? 1 : 0));
        return value;
    default:
        return numberForColumn(kind, value);
    }
}

StatementCache::Lease StatementCache::get(const QString &sql)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        // Statements differ only by which key values are NULL; a few dozen at most. Bound it anyway.
        if (m_statements.size() > 200)
            m_statements.clear();
        // The iterator is taken anew because clear() invalidates the old one. The check comes
        // before the insert, so up to 201 statements are held and the next new text empties the
        // cache first.
        it = m_statements.insert(sql, std::make_shared<Statement>(m_db, sql, m_path, true));
    }
    return Lease(*it);
}

// Runs one statement outside the cache; a list of statements needs one call each.
void exec(sqlite3 *db, const QString &sql, const QString &path, Access access)
{
    Statement s(db, sql, path);
    s.run(access);
}

// Doubling inner quotes keeps a name one identifier: a"b becomes "a""b".
QString quoted(const QString &identifier)
{
    QString q = identifier;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace velmo::engine::sqlite
