// The SQLite driver's files: which file a table name finds, which files are refused, and which table and index
// inside a file it uses.
#include "engine/Driver.h"
#include "engine/sqlite/SqliteDriver.h"
#include "engine/sqlite/SqliteError.h"
#include "support/TempAlias.h"
#include "tests/engine/EngineTestUtil.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>

using namespace velmo::engine;
using velmo::test::TempAlias;
using velmo::test::engineErrorOf;

namespace {

// Opening with WriteOnly creates the file or cuts an existing one to zero bytes. The ASSERT leaves
// only this helper, so a caller goes on after a failure, though the test is marked failed.
void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(SqliteDriverFiles, ExactNameFirstThenTheOneCaseVariant)
{
    // An error case leaves `found` empty, and the loop branches on that; `kind` is read only for
    // such cases.
    struct Case {
        QStringList files;
        QString requested;
        QString found;          // empty when an error is expected
        ErrorKind kind = ErrorKind::Other;
    };
    // An exact name wins even beside a case variant. With NAIM.db and naim.db present, Naim.db
    // matches neither exactly and both by case, so it is an error rather than a guess. A request
    // for "naim" finds NAIM.db, so the extension may be left out too. The cases with two spellings
    // need a case-sensitive file system, where they are two files.
    const Case cases[] = {
        {{"NAIM.db"}, "NAIM.db", "NAIM.db"},
        {{"naim.DB"}, "NAIM.db", "naim.DB"},
        {{"NAIM.db", "naim.db"}, "NAIM.db", "NAIM.db"},
        {{"NAIM.db", "naim.db"}, "Naim.db", "", ErrorKind::Other},
        {{"NAIM.db"}, "naim", "NAIM.db"},
        {{"other.db"}, "NAIM.db", "", ErrorKind::TableMissing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.files.join(' ') + " <- " + c.requested).toStdString());
        // A new folder for each case, since a file left from the case before would count as
        // another variant.
        QTemporaryDir dir;
        for (const QString &f : c.files)
            touch(dir.filePath(f));
        if (!c.found.isEmpty()) {
            // The path returned carries the spelling on disk, not the one requested.
            EXPECT_EQ(sqlite::locateTableFile(dir.path(), c.requested), dir.filePath(c.found));
            continue;
        }
        const auto e = engineErrorOf([&] { sqlite::locateTableFile(dir.path(), c.requested); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), c.kind) << e->message();
        // The missing-file message gives the folder with the name as requested, there being no
        // spelling on disk to show.
        if (c.kind == ErrorKind::TableMissing) {
            EXPECT_EQ(e->message(), QStringLiteral("Table file '%1' does not exist").arg(dir.filePath(c.requested)));
        }
    }
}

TEST(SqliteDriverFiles, OpensATableFileWhoseNameDiffersInCase)
{
    TempAlias alias;
    alias.execSql(QStringLiteral("naim.DB"), QStringLiteral("CREATE TABLE naim (Naim VARCHAR(20), NSklad INTEGER);"
                                                            "INSERT INTO naim VALUES ('Стол', 1)"));
    // The alias is given in lower case here and in capitals by the other tests: its case does not
    // matter either.
    auto table = openTable(QStringLiteral("velmo"), QStringLiteral("NAIM.db"));
    EXPECT_EQ(table->location(), alias.path(QStringLiteral("naim.DB")));
    EXPECT_EQ(table->name(), QStringLiteral("naim"));
    EXPECT_EQ(table->count(), 1);
}

TEST(SqliteDriverFiles, RefusesWhatIsNoTableFile)
{
    struct Case {
        const char *what;
        std::function<void(TempAlias &, const QString &)> make;
    };
    // Each case fails for a different reason. The empty file is the subtle one: SQLite opens zero
    // bytes as a valid database with no tables, so the refusal has to come from finding no table
    // in it.
    const Case cases[] = {
        {"a text file",
         [](TempAlias &, const QString &path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // 52 bytes repeated 200 times make 10400, well past SQLite's 100-byte header, so the
             // content is what gets refused and not a file too short to judge.
             f.write(QByteArray("Naim;Model;Kolvo;Zena\nСтол;Ольха;5;4200.50\n").repeated(200));
         }},
        {"an empty file", [](TempAlias &, const QString &path) { touch(path); }},
        {"a truncated table",
         [](TempAlias &a, const QString &path) {
             // 3000 rows of more than 200 bytes each spread the table over many pages, so that
             // cutting the file in half loses some of them.
             a.execSql(QStringLiteral("T.db"), QStringLiteral(
                 "CREATE TABLE T (Naim VARCHAR(20), Model TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO T SELECT 'name ' || i, printf('%.200c', 'x') FROM n;"));
             QFile f(path);
             // The first half keeps the header and the schema, so the file still begins like a
             // sound database.
             ASSERT_TRUE(f.resize(f.size() / 2));
         }},
        {"a database of several other tables",
         [](TempAlias &a, const QString &) {
             // Neither table is called T and there are two of them, so neither the file's name nor
             // being the only table settles which to use.
             a.execSql(QStringLiteral("T.db"), QStringLiteral("CREATE TABLE A (x); CREATE TABLE B (y);"));
         }},
        {"a table without row ids",
         [](TempAlias &a, const QString &) {
             // The table's name does match the file's here, but the engine addresses rows by row
             // id, which this table lacks.
             a.execSql(QStringLiteral("T.db"), QStringLiteral("CREATE TABLE T (Naim TEXT PRIMARY KEY) WITHOUT ROWID"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempAlias alias;
        const QString path = alias.path(QStringLiteral("T.db"));
        c.make(alias, path);
        // The bytes are taken after the case has made the file and before the engine first opens
        // it, for the comparison at the end.
        const QByteArray before = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        // count() is inside the call because damage may show either on opening or at the first
        // read; both must give the same error.
        const auto e = engineErrorOf([] {
            auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("T.db"));
            t->count();
        });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), ErrorKind::NotATable) << e->message();
        // Only the start is compared, as the reason in the parentheses may differ from case to
        // case.
        EXPECT_TRUE(e->message().startsWith(QStringLiteral("'%1' is not a table file or is damaged (").arg(path)))
            << e->message();
        // Refusing a file never "repairs" it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
    }
}

TEST(SqliteDriverFiles, UsesTheOnlyTableWhateverItsName)
{
    TempAlias alias;
    alias.execSql(QStringLiteral("NAIM.db"), QStringLiteral("CREATE TABLE goods (Naim VARCHAR(20), NSklad INTEGER)"));
    EXPECT_EQ(openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"))->name(), QStringLiteral("goods"));
}

// Another tool names its table, columns and index as it likes: quotes, blanks, keywords, Cyrillic. The table is
// found, its generated column stays hidden, and its index orders it, keys and directions as declared; a view and
// the journal's own tables beside it are never taken for the table.
TEST(SqliteDriverFiles, ReadsTheSchemaWhateverItsNames)
{
    for (const char *table : {"goods", "my \"odd\" table", "select", "Товары ₽"}) {
        SCOPED_TRACE(table);
        const QString name = QString::fromUtf8(table);
        // An SQL identifier is quoted by doubling the quotes inside it: my "odd" table becomes "my
        // ""odd"" table". The one arg() call below then fills every %1 with it.
        const QString q =
            QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        TempAlias alias;
        alias.execSql(QStringLiteral("NAIM.db"),
                      QStringLiteral("CREATE TABLE %1 (\"Наим \"\"x\"\"\" VARCHAR(20), \"order\" INTEGER NOT NULL, "
                                     "twice INTEGER GENERATED ALWAYS AS (\"order\" * 2));"
                                     "CREATE INDEX \"by \"\"name\"\" desc\" ON %1 "
                                     "(\"Наим \"\"x\"\"\" DESC, \"order\");"
                                     "CREATE VIEW v AS SELECT 1; CREATE TABLE velmo_journal (number INTEGER);"
                                     "INSERT INTO %1 VALUES ('a', 2), ('b', 1), ('a', 1);")
                          .arg(q));
        // No name tried here matches NAIM, so the table is found as the only candidate. Counting
        // velmo_journal as well would make two, as in the refused file of tables A and B.
        auto t = openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"));
        EXPECT_EQ(t->name(), name);
        // Three columns are declared, but the generated one is left out, so positions in a row
        // follow these two.
        ASSERT_EQ(t->columns().size(), 2u);
        EXPECT_EQ(t->columns()[0].name, QStringLiteral("Наим \"x\""));
        EXPECT_EQ(t->columns()[0].size, 20);
        EXPECT_TRUE(t->columns()[1].notNull);
        // The name comes back without its SQL quoting, and the word desc in it says nothing about
        // the direction of a key.
        EXPECT_EQ(t->indexNames(), QStringList{QStringLiteral("by \"name\" desc")});
        t->setOrder(QStringLiteral("by \"name\" desc"));
        ASSERT_EQ(t->count(), 3);
        std::vector<std::pair<QString, qint64>> rows;
        for (qint64 pos = 0; pos < 3; ++pos)
            rows.emplace_back(t->rowAt(pos)[0].toString(), t->rowAt(pos)[1].toLongLong());
        // The first key descends and the second ascends: b before a, then 1 before 2 within a.
        // Ignoring DESC would give a1, a2, b1; applying it to both keys would give b1, a2, a1.
        const std::vector<std::pair<QString, qint64>> expected{
            {QStringLiteral("b"), 1}, {QStringLiteral("a"), 1}, {QStringLiteral("a"), 2}};
        EXPECT_EQ(rows, expected);
    }
}

TEST(SqliteDriverFiles, MissingIndexNamesIndexAndFile)
{
    TempAlias alias(TempAlias::Tables::Empty);
    auto products = openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"));
    const auto e = engineErrorOf([&] { products->setOrder(QStringLiteral("Naim")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::IndexMissing);
    // The message names the file by its full path, not by the SQL table's name.
    EXPECT_EQ(e->message(),
              QStringLiteral("Index 'Naim' not found in table '%1'").arg(alias.path(QStringLiteral("NAIM.db"))));

    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    EXPECT_EQ(stock->indexNames(), QStringList{QStringLiteral("Naim")});
    // The index is listed as Naim and asked for as NAIM: index names are matched without regard to
    // case.
    EXPECT_NO_THROW(stock->setOrder(QStringLiteral("NAIM")));
}

TEST(SqliteErrors, ResultCodesBecomeTheEngineKindsAndTexts)
{
    using sqlite::Access;
    // The path only fills in the messages; no file is opened.
    const QString p = QStringLiteral("/data/NALICH.DB");
    struct Case {
        int rc;
        Access access;
        ErrorKind kind;
        QString message;
    };
    // SQLITE_CANTOPEN depends on the access: on a write it means read-only, as when a journal
    // cannot be made beside the file, while on a read it stays a plain failure to open. The codes
    // with a suffix are extended ones holding the primary code in their low byte:
    // SQLITE_READONLY_DBMOVED is 1032, and 1032 & 255 is 8, SQLITE_READONLY.
    const Case cases[] = {
        {SQLITE_FULL, Access::Write, ErrorKind::DiskFull, "Disk full while writing '/data/NALICH.DB'"},
        {SQLITE_READONLY, Access::Write, ErrorKind::ReadOnly, "'/data/NALICH.DB' is read-only"},
        {SQLITE_READONLY_DBMOVED, Access::Write, ErrorKind::ReadOnly, "'/data/NALICH.DB' is read-only"},
        {SQLITE_CANTOPEN, Access::Write, ErrorKind::ReadOnly, "'/data/NALICH.DB' is read-only"},
        {SQLITE_CANTOPEN, Access::Read, ErrorKind::Other, "Cannot open '/data/NALICH.DB' (why)"},
        {SQLITE_BUSY, Access::Write, ErrorKind::Locked, "'/data/NALICH.DB' is locked by another user"},
        {SQLITE_LOCKED, Access::Read, ErrorKind::Locked, "'/data/NALICH.DB' is locked by another user"},
        {SQLITE_CORRUPT, Access::Read, ErrorKind::NotATable, "'/data/NALICH.DB' is not a table file or is damaged (why)"},
        {SQLITE_NOTADB, Access::Read, ErrorKind::NotATable, "'/data/NALICH.DB' is not a table file or is damaged (why)"},
        {SQLITE_CONSTRAINT_UNIQUE, Access::Write, ErrorKind::ConstraintFailed, "'/data/NALICH.DB' refused the change (why)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rc);
        // The error is returned, not thrown, so its kind and whole text can be compared directly.
        // The detail "why" shows up only in the messages that have room for a reason.
        const EngineError e = sqlite::sqliteError(c.rc, p, QStringLiteral("why"), c.access);
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.message(), c.message);
    }
}
