#include "support/TempAlias.h"

#include "engine/SqliteSchema.h"
#include "stock/StockTables.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <stdexcept>

namespace velmo::test {

namespace {

struct Db {
    sqlite3 *db = nullptr;
    explicit Db(const QString &path)
    {
        if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
            fail(path);
        sqlite3_busy_timeout(db, 5000);
    }
    ~Db() { sqlite3_close_v2(db); }
    [[noreturn]] void fail(const QString &what) const
    {
        throw std::runtime_error(QStringLiteral("%1: %2 (%3)").arg(what, QString::fromUtf8(sqlite3_errmsg(db))).arg(sqlite3_extended_errcode(db)).toStdString());
    }
};

} // namespace

TempAlias::TempAlias(Tables tables, const QString &aliasName) : m_aliasName(aliasName)
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    if (qEnvironmentVariableIsSet("VELMO_ALIASES"))
        m_savedAliases = qgetenv("VELMO_ALIASES");
    qputenv("VELMO_ALIASES", QFile::encodeName(aliasFile()));
    defineAlias(aliasName, folder());
    if (tables != Tables::None)
        createStockTables();
    if (tables == Tables::Demo)
        addDemoRows();
}

TempAlias::~TempAlias()
{
    if (m_savedAliases)
        qputenv("VELMO_ALIASES", *m_savedAliases);
    else
        qunsetenv("VELMO_ALIASES");
}

QString TempAlias::aliasFile() const
{
    return m_dir.filePath(QStringLiteral("aliases.ini"));
}

QString TempAlias::path(const QString &fileName) const
{
    return m_dir.filePath(fileName);
}

void TempAlias::defineAlias(const QString &name, const QString &folder, const QString &driver)
{
    writeAliasFile(QStringLiteral("[%1]\ndriver = %2\npath = %3\n").arg(name, driver, folder).toUtf8());
}

void TempAlias::writeAliasFile(const QByteArray &text)
{
    QFile f(aliasFile());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        throw std::runtime_error("cannot write the test's alias file");
}

void TempAlias::createStockTables()
{
    engine::sqlite::createTableFiles(folder(), stockTableDefs());
}

void TempAlias::addDemoRows()
{
    ::addDemoRows(engine::AliasDef{m_aliasName, QStringLiteral("sqlite"), folder(), {}});
}

void TempAlias::execSql(const QString &fileName, const QString &sql) const
{
    Db db(path(fileName));
    char *error = nullptr;
    if (sqlite3_exec(db.db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString text = QString::fromUtf8(error);
        sqlite3_free(error);
        throw std::runtime_error(QStringLiteral("%1 on %2: %3").arg(sql, fileName, text).toStdString());
    }
}

void TempAlias::execSqlElsewhere(const QString &fileName, const QString &sql) const
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"),
                                            path(fileName)});
    if (!shell.waitForStarted(10000))
        throw std::runtime_error("cannot start sqlite3 for the other clerk");
    shell.write(sql.toUtf8() + ";\n");
    shell.closeWriteChannel();
    if (!shell.waitForFinished(20000) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        throw std::runtime_error(QStringLiteral("%1 on %2 by another process: %3")
                                     .arg(sql, fileName, QString::fromUtf8(shell.readAllStandardError()))
                                     .toStdString());
}

QVariant TempAlias::querySql(const QString &fileName, const QString &sql) const
{
    Db db(path(fileName));
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db.db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        db.fail(sql);
    QVariant result;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        switch (sqlite3_column_type(stmt, 0)) {
        case SQLITE_INTEGER: result = qint64(sqlite3_column_int64(stmt, 0)); break;
        case SQLITE_FLOAT: result = sqlite3_column_double(stmt, 0); break;
        case SQLITE_NULL: break;
        default:
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                                       sqlite3_column_bytes(stmt, 0));
        }
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        db.fail(sql);
    return result;
}

} // namespace velmo::test
