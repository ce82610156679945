// velmo-admin on PostgreSQL aliases: alias set with a service, create, demo and check on the server, and copy
// between a SQLite folder and the server both ways, all rows or none. The server's password is a canary: it lives
// in libpq's password file and must show in no output of the tool and no file of ours.
#include "tests/tools/AdminRun.h"

#include "support/DriverDb.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

using velmo::test::DriverDb;
using velmo::test::DriverKind;

namespace {

class PgAdmin : public AdminTest {
protected:
    void SetUp() override
    {
        const QString missing = velmo::test::driverMissing(DriverKind::Postgresql);
        if (!missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        pg = std::make_unique<DriverDb>(DriverKind::Postgresql, QStringLiteral("SERVER"));
        password = pg->pg()->cluster().password();
    }
    AdminResult run(const QStringList &args)
    {
        AdminResult r = admin(args);
        EXPECT_FALSE(r.out.contains(password) || r.err.contains(password)) << "the password was shown";
        return r;
    }
    QString stockContents(const DriverDb &db) const
    {
        return db.column(QStringLiteral("NALICH.DB"),
                         QStringLiteral("SELECT \"Naim\" || '/' || \"Model\" || '/' || \"Kolvo\" || '/' || "
                                        "CAST(\"Zena\" * 100 AS INTEGER) FROM {T} ORDER BY 1"))
            .join(QLatin1Char(';'));
    }
    std::unique_ptr<DriverDb> pg;
    QString password;
};

} // namespace

// The sheet of a shared stock lists its lines as the window does: in Russian alphabetical order, by the server.
TEST_F(PgAdmin, SheetListsTheLinesInRussianAlphabeticalOrder)
{
    AdminResult r = run({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("SERVER"), QStringLiteral("--driver"),
                         QStringLiteral("postgresql"), QStringLiteral("--service"), pg->pg()->service()});
    ASSERT_EQ(r.exitCode, 0) << r;
    r = run({QStringLiteral("create"), QStringLiteral("SERVER")});
    ASSERT_EQ(r.exitCode, 0) << r;
    pg->execElsewhere(QStringLiteral("NALICH.DB"),
                      QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('Ёлка', 'a', 1, 1),"
                                     " ('Ель', 'a', 1, 1), ('Елена', 'a', 1, 1), ('Жук', 'a', 1, 1), ('Диван', 'a', 1, 1),"
                                     " ('ёршик', 'a', 1, 1), ('Яблоко', 'a', 1, 1), ('арбуз', 'a', 1, 1), ('Apple', 'a', 1, 1)"));
    const QString csv = QDir(root()).filePath(QStringLiteral("stock.csv"));
    r = run({QStringLiteral("sheet"), QStringLiteral("SERVER"), QStringLiteral("--csv"), csv});
    ASSERT_EQ(r.exitCode, 0) << r;
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList names;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n")).mid(1, 9))
        names << line.section(QLatin1Char(','), 0, 0);
    EXPECT_EQ(names, QStringList({"арбуз", "Диван", "Елена", "Ёлка", "Ель", "ёршик", "Жук", "Яблоко", "Apple"}));
}

TEST_F(PgAdmin, CreateDemoCheckAndCopyBothWays)
{
    AdminResult r = run({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("SERVER"), QStringLiteral("--driver"),
                         QStringLiteral("postgresql"), QStringLiteral("--service"), pg->pg()->service()});
    ASSERT_EQ(r.exitCode, 0) << r;
    DriverDb local(DriverKind::Sqlite, QStringLiteral("LOCAL"));
    const QString folder = local.alias().folder();
    r = run({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("LOCAL"), QStringLiteral("--driver"),
             QStringLiteral("sqlite"), QStringLiteral("--path"), folder});
    ASSERT_EQ(r.exitCode, 0) << r;
    r = run({QStringLiteral("alias"), QStringLiteral("list")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("SERVER\tpostgresql\t%1\n").arg(pg->pg()->service()))) << r;
    r = run({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("BAD"), QStringLiteral("--driver"),
             QStringLiteral("postgresql"), QStringLiteral("--path"), folder});
    EXPECT_EQ(r.exitCode, 2) << r;

    // On the server: create, demo, check.
    r = run({QStringLiteral("create"), QStringLiteral("SERVER")});
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, QStringLiteral("created NAIM.db and NALICH.DB in %1\n").arg(pg->pg()->service())) << r;
    r = run({QStringLiteral("create"), QStringLiteral("SERVER")});
    EXPECT_EQ(r.exitCode, 1) << r;
    r = run({QStringLiteral("demo"), QStringLiteral("SERVER")});
    ASSERT_EQ(r.exitCode, 0) << r;
    r = run({QStringLiteral("check"), QStringLiteral("SERVER")});
    EXPECT_EQ(r.out, QStringLiteral("OK\nNAIM.db: journal kept\nNALICH.DB: journal kept\n")) << r;

    // Server to a SQLite folder (its tables made by the copy), and back into an emptied server: the same lines.
    const QString demo = stockContents(*pg);
    ASSERT_FALSE(demo.isEmpty());
    r = run({QStringLiteral("copy"), QStringLiteral("SERVER"), QStringLiteral("LOCAL")});
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("copied 6 products and 8 stock lines from SERVER to LOCAL\n"))) << r;
    EXPECT_EQ(stockContents(local), demo);

    r = run({QStringLiteral("copy"), QStringLiteral("LOCAL"), QStringLiteral("SERVER")});
    EXPECT_EQ(r.exitCode, 1) << r;  // the server's tables hold rows
    EXPECT_TRUE(r.err.contains(QStringLiteral("copy writes only into empty tables"))) << r;
    EXPECT_EQ(stockContents(*pg), demo);

    // All or nothing: NALICH empty but NAIM not, so the copy stops before anything is written.
    pg->execElsewhere(QStringLiteral("NALICH.DB"), QStringLiteral("DELETE FROM {T}"));
    r = run({QStringLiteral("copy"), QStringLiteral("LOCAL"), QStringLiteral("SERVER")});
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_EQ(stockContents(*pg), QString());

    pg->execElsewhere(QStringLiteral("NAIM.db"), QStringLiteral("DELETE FROM {T}"));
    r = run({QStringLiteral("copy"), QStringLiteral("LOCAL"), QStringLiteral("SERVER")});
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(stockContents(*pg), demo);
    r = run({QStringLiteral("check"), QStringLiteral("SERVER")});
    EXPECT_EQ(r.out, QStringLiteral("OK\nNAIM.db: journal kept\nNALICH.DB: journal kept\n")) << r;
    EXPECT_EQ(r.err, QString()) << r;
    // A table whose saves nobody is told of still opens, and check says what the windows will miss.
    pg->pg()->exec(QStringLiteral("DROP TRIGGER velmo_notify ON nalich"));
    r = run({QStringLiteral("check"), QStringLiteral("SERVER")});
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("warning: NALICH.DB of alias SERVER does not tell"))) << r;

    // The canary is in no file of ours.
    for (const QString &dir : {root(), local.alias().folder()}) {
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(f.fileName());
            EXPECT_FALSE(f.readAll().contains(password.toUtf8())) << qPrintable(f.fileName());
        }
    }
}

// Values arrive whole or the copy stops, naming the table, row and field, and nothing is written: what SQLite lets a
// file hold (another program's rows, written with the sqlite3 shell's own rules) and the server's columns cannot
// keep exactly.
TEST_F(PgAdmin, CopyRefusesAValueTheServerCannotKeepWhole)
{
    AdminResult r = run({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("SERVER"), QStringLiteral("--driver"),
                         QStringLiteral("postgresql"), QStringLiteral("--service"), pg->pg()->service()});
    ASSERT_EQ(r.exitCode, 0) << r;
    ASSERT_EQ(run({QStringLiteral("create"), QStringLiteral("SERVER")}).exitCode, 0);
    DriverDb local(DriverKind::Sqlite, QStringLiteral("LOCAL"));
    local.createStock(false);
    r = run({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("LOCAL"), QStringLiteral("--driver"),
             QStringLiteral("sqlite"), QStringLiteral("--path"), local.alias().folder()});
    ASSERT_EQ(r.exitCode, 0) << r;

    struct Case {
        const char *table;
        QString row;  // the second row of `table`, as SQL values
        const char *field;
        const char *why;
    };
    const Case cases[] = {
        {"NAIM.db", QStringLiteral("'ab' || char(0) || 'cd', 2"), "Naim", "holds a NUL character"},
        {"NAIM.db", QStringLiteral("'%1', 2").arg(QString(21, QChar(0x416))), "Naim",
         "is 21 characters long; the column takes 20"},
        {"NALICH.DB", QStringLiteral("'Стул', 'Барный', 40000, 1.5"), "Kolvo", "40000 is out of range for SmallInt"},
        {"NALICH.DB", QStringLiteral("'Стул', 'Барный', 2, 9e999"), "Zena", "inf is not a finite number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        for (const char *table : {"NAIM.db", "NALICH.DB"})
            local.exec(QLatin1String(table), QStringLiteral("DELETE FROM {T}"));
        local.exec(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO {T} VALUES ('Стул', 1)"));
        local.exec(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} VALUES ('Стул', 'Венский', 1, 10.5)"));
        local.exec(QLatin1String(c.table), QStringLiteral("INSERT INTO {T} VALUES (%1)").arg(c.row));

        r = run({QStringLiteral("copy"), QStringLiteral("LOCAL"), QStringLiteral("SERVER")});
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("Row 2 of %1 of alias 'LOCAL', field %2")
                                       .arg(QLatin1String(c.table), QLatin1String(c.field)))) << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.why))) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("nothing was copied"))) << r;
        EXPECT_EQ(pg->query(QStringLiteral("NAIM.db"), QStringLiteral("SELECT count(*) FROM {T}")).toInt(), 0);
        EXPECT_EQ(pg->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T}")).toInt(), 0);
    }
}

// The link breaks while the commit is on its way (the server ends the session from inside the commit, as a restart
// would): the copy cannot know whether the rows landed, and says so rather than "done" or "nothing was copied".
TEST_F(PgAdmin, ACommitWhoseAnswerNeverCameIsReportedAsUnknown)
{
    AdminResult r = run({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("SERVER"), QStringLiteral("--driver"),
                         QStringLiteral("postgresql"), QStringLiteral("--service"), pg->pg()->service()});
    ASSERT_EQ(r.exitCode, 0) << r;
    ASSERT_EQ(run({QStringLiteral("create"), QStringLiteral("SERVER")}).exitCode, 0);
    pg->pg()->exec(QStringLiteral(
        "CREATE FUNCTION cut_at_commit() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NULL; END $$;"
        "CREATE CONSTRAINT TRIGGER cut_at_commit AFTER INSERT ON nalich DEFERRABLE INITIALLY DEFERRED "
        "FOR EACH ROW EXECUTE FUNCTION cut_at_commit()"));
    DriverDb local(DriverKind::Sqlite, QStringLiteral("LOCAL"));
    local.createStock(true);
    r = run({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("LOCAL"), QStringLiteral("--driver"),
             QStringLiteral("sqlite"), QStringLiteral("--path"), local.alias().folder()});
    ASSERT_EQ(r.exitCode, 0) << r;

    r = run({QStringLiteral("copy"), QStringLiteral("LOCAL"), QStringLiteral("SERVER")});
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("whether the rows were written is unknown"))) << r;
    EXPECT_FALSE(r.err.contains(QStringLiteral("nothing was copied"))) << r;
    EXPECT_FALSE(r.out.contains(QStringLiteral("copied "))) << r;
}
