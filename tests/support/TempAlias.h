// A throw-away database for a test: a temporary folder, an alias file inside it that defines one alias (VELMO
// unless told otherwise) as that folder, and $VELMO_ALIASES pointing at the file for as long as the object lives
// (the previous value comes back on destruction). Optionally the stock tables, empty or with the demo rows.
//
// The raw-SQL helpers open a table file with the sqlite3 C API directly, beside the engine, to build fixtures the
// engine itself would never write (broken files, foreign schemas) and to play "another clerk" changing rows.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <optional>

namespace velmo::test {

class TempAlias {
public:
    enum class Tables { None, Empty, Demo };

    explicit TempAlias(Tables tables = Tables::None, const QString &aliasName = QStringLiteral("VELMO"));
    ~TempAlias();
    TempAlias(const TempAlias &) = delete;
    TempAlias &operator=(const TempAlias &) = delete;

    QString aliasName() const { return m_aliasName; }
    QString folder() const { return m_dir.path(); }
    QString aliasFile() const;
    QString path(const QString &fileName) const;  // a file in the alias folder

    // Rewrites the alias file with this alias (and no other) pointing at `folder`.
    void defineAlias(const QString &name, const QString &folder, const QString &driver = QStringLiteral("sqlite"));
    // Replaces the alias file's text as it is, for malformed-file cases.
    void writeAliasFile(const QByteArray &text);

    void createStockTables();
    void addDemoRows();

    // Runs `sql` (one or more statements) on the file `fileName` of the alias folder, creating the file if needed.
    // A failure is a test failure (std::runtime_error).
    void execSql(const QString &fileName, const QString &sql) const;
    // Runs `sql` on `fileName` in another process (SQLite's own shell), as a second clerk's program would commit it.
    // A failure is a test failure (std::runtime_error).
    void execSqlElsewhere(const QString &fileName, const QString &sql) const;
    // The first column of the first row of `sql` on `fileName`, or an invalid QVariant when it returns no row.
    QVariant querySql(const QString &fileName, const QString &sql) const;

private:
    QTemporaryDir m_dir;
    QString m_aliasName;
    std::optional<QByteArray> m_savedAliases;
};

} // namespace velmo::test
