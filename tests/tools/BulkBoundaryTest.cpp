// copy and sheet where the other side is not Velmo: the numbers and texts other tools read back from what copy
// wrote (psql reading the server's numeric columns, the sqlite3 shell reading the file), values other tools wrote
// in their own forms (a whole number the sqlite3 shell stored as an integer in a money column, psql's numeric
// 4200.10), a copy killed with SIGKILL in the middle of sending its rows, and the sheet of a stock on the server.
#include "tests/tools/AdminRun.h"

#include "support/DriverDb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <csignal>

using velmo::test::DriverDb;
using velmo::test::DriverKind;

namespace {

// What a tool printed, one line per row; a failure to run it fails the test.
QStringList toolLines(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class BulkBoundary : public AdminTest {
protected:
    void SetUp() override
    {
        const QString missing = velmo::test::driverMissing(DriverKind::Postgresql);
        if (!missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        pg = std::make_unique<DriverDb>(DriverKind::Postgresql, QStringLiteral("SERVER"));
        local = std::make_unique<DriverDb>(DriverKind::Sqlite, QStringLiteral("LOCAL"));
        ASSERT_EQ(admin({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("SERVER"),
                         QStringLiteral("--driver"), QStringLiteral("postgresql"), QStringLiteral("--service"),
                         pg->pg()->service()}).exitCode, 0);
        ASSERT_EQ(admin({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("LOCAL"), QStringLiteral("--driver"),
                         QStringLiteral("sqlite"), QStringLiteral("--path"), local->alias().folder()}).exitCode, 0);
    }
    // psql's own reading of `sql` on the server: unaligned, one row a line, fields split by '|'.
    QStringList psql(const QString &sql) const
    {
        return toolLines(QStringLiteral("psql"), {QStringLiteral("service=") + pg->pg()->service(), QStringLiteral("-XAtq"),
                                                  QStringLiteral("-c"), sql});
    }
    // The sqlite3 shell's own reading of `sql` on a table file of LOCAL.
    QStringList sqlite3(const QString &file, const QString &sql) const
    {
        return toolLines(QStringLiteral("sqlite3"), {QDir(local->alias().folder()).filePath(file), sql});
    }
    std::unique_ptr<DriverDb> pg, local;
};

} // namespace

// SQLite to the server: a REAL 0.51 is stored as 0.51 in the numeric column (never 0.51000000000000001), a sum
// that is no short decimal keeps every digit of its double, a whole number the shell stored as an integer in the
// money column arrives whole, and texts keep the tabs, line ends and backslashes that COPY's format escapes.
// Products without a warehouse keep it empty. Back to a new SQLite folder, the shell reads the same values.
TEST_F(BulkBoundary, NumbersAndTextsReadBackExactlyByTheOtherTools)
{
    ASSERT_EQ(admin({QStringLiteral("create"), QStringLiteral("SERVER")}).exitCode, 0);
    local->createStock(false);
    local->execElsewhere(QStringLiteral("NAIM.db"),
                         QStringLiteral("INSERT INTO {T} VALUES ('Стол', 1), ('Шкаф', NULL), ('Диван', 3), "
                                        "('Тумба', NULL)"));
    local->execElsewhere(QStringLiteral("NALICH.DB"),
                         QStringLiteral("INSERT INTO {T} VALUES ('Стол', 'Ольха', 1, 0.51), ('Стол', 'Бук', 2, 0.1 + 0.2), "
                                        "('Шкаф', 'Купе' || char(9) || '3', 3, 12500), "
                                        "('Диван', 'Уют' || char(10) || 'угловой\\ 2' || char(13), 4, 4200.1), "
                                        "('Тумба', '\\N', 5, 99.99)"));
    ASSERT_EQ(sqlite3(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT typeof(\"Zena\") FROM \"NALICH\" WHERE rowid = 3")),
              QStringList{QStringLiteral("integer")}) << "the shell's own form of a whole price";

    AdminResult r = admin({QStringLiteral("copy"), QStringLiteral("LOCAL"), QStringLiteral("SERVER")});
    ASSERT_EQ(r.exitCode, 0) << r;
    const QStringList expected = {
        QStringLiteral("Стол|Ольха|1|0.51"),
        QStringLiteral("Стол|Бук|2|0.30000000000000004"),
        QStringLiteral("Шкаф|Купе\t3|3|12500"),
        QStringLiteral("Диван|Уют\nугловой\\ 2\r|4|4200.1"),
        QStringLiteral("Тумба|\\N|5|99.99"),
    };
    EXPECT_EQ(psql(QStringLiteral("SELECT \"Naim\" || '|' || \"Model\" || '|' || \"Kolvo\" || '|' || \"Zena\" "
                                  "FROM nalich ORDER BY velmo_id")).join(QLatin1Char('\n')),
              expected.join(QLatin1Char('\n')));
    EXPECT_EQ(psql(QStringLiteral("SELECT \"Naim\" || '|' || coalesce(\"NSklad\"::text, 'empty') FROM naim ORDER BY velmo_id")),
              (QStringList{QStringLiteral("Стол|1"), QStringLiteral("Шкаф|empty"), QStringLiteral("Диван|3"),
                           QStringLiteral("Тумба|empty")}));

    DriverDb back(DriverKind::Sqlite, QStringLiteral("BACK"));
    ASSERT_EQ(admin({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("BACK"), QStringLiteral("--driver"),
                     QStringLiteral("sqlite"), QStringLiteral("--path"), back.alias().folder()}).exitCode, 0);
    r = admin({QStringLiteral("copy"), QStringLiteral("SERVER"), QStringLiteral("BACK")});
    ASSERT_EQ(r.exitCode, 0) << r;
    // Each price the very double it was (the shell's literal reads as the same double, and = compares exactly).
    EXPECT_EQ(toolLines(QStringLiteral("sqlite3"),
                        {QDir(back.alias().folder()).filePath(QStringLiteral("NALICH.DB")),
                         QStringLiteral("SELECT \"Naim\" || '|' || \"Model\" || '|' || \"Kolvo\" || '|' || "
                                        "(\"Zena\" IN (0.51, 0.1 + 0.2, 12500, 4200.1, 99.99)) FROM \"NALICH\" "
                                        "ORDER BY rowid")})
                  .join(QLatin1Char('\n')),
              QStringList({QStringLiteral("Стол|Ольха|1|1"), QStringLiteral("Стол|Бук|2|1"), QStringLiteral("Шкаф|Купе\t3|3|1"),
                           QStringLiteral("Диван|Уют\nугловой\\ 2\r|4|1"), QStringLiteral("Тумба|\\N|5|1")})
                  .join(QLatin1Char('\n')));
    EXPECT_EQ(toolLines(QStringLiteral("sqlite3"),
                        {QDir(back.alias().folder()).filePath(QStringLiteral("NALICH.DB")),
                         QStringLiteral("SELECT count(*) FROM \"NALICH\" WHERE (\"Model\", \"Zena\") IN (VALUES "
                                        "('Ольха', 0.51), ('Бук', 0.1 + 0.2), ('Уют' || char(10) || 'угловой\\ 2' || "
                                        "char(13), 4200.1), ('\\N', 99.99))")}),
              QStringList{QStringLiteral("4")});
}

// The server to SQLite: prices psql stored in the numeric column's own form (4200.10, 12500.00, 0.510) arrive as the
// numbers they are, and the sheet of the server's stock lists them as the window does: in name order, the
// warehouse of the first product of a name, the totals per warehouse.
TEST_F(BulkBoundary, ValuesPsqlWroteInItsOwnFormArriveAsTheirNumbersAndTheSheetListsThem)
{
    ASSERT_EQ(admin({QStringLiteral("create"), QStringLiteral("SERVER")}).exitCode, 0);
    psql(QStringLiteral("INSERT INTO naim (\"Naim\", \"NSklad\") VALUES ('Шкаф', 2), ('Стол', 1), ('Стол', 7), "
                        "('Диван', NULL)"));
    psql(QStringLiteral("INSERT INTO nalich (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES "
                        "('Шкаф', 'Купе-3', 1, 12500.00), ('Стол', 'Ольха', 5, 4200.10), ('Тумба', 'ТВ-120', 4, 0.510), "
                        "('Диван', 'Уют', 2, 18990), ('Стол', E'Бук\\\\\t\"Люкс\",\n120', 1, 1)"));
    ASSERT_EQ(psql(QStringLiteral("SELECT \"Zena\" FROM nalich WHERE \"Model\" = 'Ольха'")),
              QStringList{QStringLiteral("4200.10")}) << "psql's own form";

    AdminResult r = admin({QStringLiteral("copy"), QStringLiteral("SERVER"), QStringLiteral("LOCAL")});
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(sqlite3(QStringLiteral("NALICH.DB"),
                      QStringLiteral("SELECT \"Model\" || '|' || (\"Zena\" IN (12500, 4200.1, 0.51, 18990, 1)) FROM "
                                     "\"NALICH\" ORDER BY rowid"))
                  .join(QLatin1Char('\n')),
              QStringList({QStringLiteral("Купе-3|1"), QStringLiteral("Ольха|1"), QStringLiteral("ТВ-120|1"),
                           QStringLiteral("Уют|1"), QStringLiteral("Бук\\\t\"Люкс\",\n120|1")})
                  .join(QLatin1Char('\n')));

    const QString csv = QDir(root()).filePath(QStringLiteral("stock.csv"));
    r = admin({QStringLiteral("sheet"), QStringLiteral("SERVER"), QStringLiteral("--csv"), csv});
    ASSERT_EQ(r.exitCode, 0) << r;
    // Read back by Python's csv module; each record's fields joined by '|'.
    QStringList rows;
    const QStringList json = toolLines(
        QStringLiteral("python3"),
        {QStringLiteral("-c"), QStringLiteral("import csv, json, sys\n"
                                              "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                              "    print(json.dumps(list(csv.reader(f))))\n"),
         csv});
    for (const QJsonValue &row : QJsonDocument::fromJson(json.join(QString()).toUtf8()).array())
        rows << row.toVariant().toStringList().join(QLatin1Char('|'));
    EXPECT_EQ(rows.join(QLatin1Char('\n')),
              QStringList({QStringLiteral("Наименование|Модель|Количество|Цена|Сумма|Номер склада"),
                           QStringLiteral("Диван|Уют|2|18990.00|37980.00|"),
                           QStringLiteral("Стол|Ольха|5|4200.10|21000.50|1"),
                           QStringLiteral("Стол|Бук\\\t\"Люкс\",\n120|1|1.00|1.00|1"),
                           QStringLiteral("Тумба|ТВ-120|4|0.51|2.04|"),
                           QStringLiteral("Шкаф|Купе-3|1|12500.00|12500.00|2"),
                           QStringLiteral("Итого по складу||6||21001.50|1"),
                           QStringLiteral("Итого по складу||1||12500.00|2"),
                           QStringLiteral("Итого без склада||6||37982.04|"),
                           QStringLiteral("Итого||13||71483.54|")})
                  .join(QLatin1Char('\n')));

    // A price the window cannot total (the numeric NaN psql stores) stops the sheet in the middle of the server's
    // stream, naming the line, and leaves no file.
    psql(QStringLiteral("INSERT INTO nalich (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('Стол', 'Сосна', 1, 'NaN')"));
    QFile::remove(csv);
    r = admin({QStringLiteral("sheet"), QStringLiteral("SERVER"), QStringLiteral("--csv"), csv});
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Stock line 4 (Наименование 'Стол', Модель 'Сосна'), Цена: 'nan' is not a "
                                              "valid floating point value"))) << r;
    EXPECT_FALSE(QFile::exists(csv));
}

// A copy to the server killed with SIGKILL while its rows are streaming in (the server shows the load under way)
// leaves both tables as they were, empty; the next copy then goes through whole.
TEST_F(BulkBoundary, ACopyKilledWhileItsRowsStreamLeavesTheServerUnchanged)
{
    ASSERT_EQ(admin({QStringLiteral("create"), QStringLiteral("SERVER")}).exitCode, 0);
    local->createStock(false);
    local->execElsewhere(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO {T} VALUES ('Стол', 1)"));
    local->execElsewhere(QStringLiteral("NALICH.DB"),
                         QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
                                        "INSERT INTO {T} SELECT 'Стол', 'Модель ' || i, i % 100, i / 100.0 FROM n"));

    // A load can be over before a loaded machine's next look at the server: one row in a hundred makes the server
    // pause a little, so the copy streams for a couple of seconds wherever it runs.
    psql(QStringLiteral("CREATE FUNCTION pause_now_and_then() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                        "IF NEW.\"Model\" LIKE '%00' THEN PERFORM pg_sleep(0.005); END IF; RETURN NEW; END $$"));
    psql(QStringLiteral("CREATE TRIGGER pause_now_and_then BEFORE INSERT ON nalich FOR EACH ROW "
                        "EXECUTE FUNCTION pause_now_and_then()"));
    ASSERT_EQ(psql(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgname = 'pause_now_and_then'")),
              QStringList{QStringLiteral("1")});

    QProcess copy;
    copy.setProcessEnvironment(environment());
    copy.start(QStringLiteral(VELMO_ADMIN_PATH), {QStringLiteral("copy"), QStringLiteral("LOCAL"), QStringLiteral("SERVER")});
    ASSERT_TRUE(copy.waitForStarted());
    bool streaming = false;
    for (int i = 0; i < 2000 && !streaming && copy.state() == QProcess::Running; ++i) {
        const QStringList seen = psql(QStringLiteral("SELECT tuples_processed FROM pg_stat_progress_copy WHERE "
                                                     "relid = 'nalich'::regclass"));
        streaming = !seen.isEmpty() && seen.first().toLongLong() > 0;
    }
    ASSERT_TRUE(streaming) << "the load was never seen under way";
    ::kill(pid_t(copy.processId()), SIGKILL);
    ASSERT_TRUE(copy.waitForFinished(10000));
    // The server rolls the session back once it sees the client gone.
    QStringList counts;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        counts = psql(QStringLiteral("SELECT (SELECT count(*) FROM naim) || '/' || (SELECT count(*) FROM nalich) || '/' || "
                                     "(SELECT count(*) FROM pg_stat_progress_copy)"));
        if (counts == QStringList{QStringLiteral("0/0/0")})
            break;
    }
    EXPECT_EQ(counts, QStringList{QStringLiteral("0/0/0")});

    const AdminResult r = admin({QStringLiteral("copy"), QStringLiteral("LOCAL"), QStringLiteral("SERVER")});
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(psql(QStringLiteral("SELECT count(*) || '/' || sum(\"Kolvo\") FROM nalich")),
              QStringList{QStringLiteral("50000/2475000")});
}
