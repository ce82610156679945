// The stock's history on both drivers: what the journal records of the engine's own writes and of another tool's
// (the sqlite3 shell on the file, psql on the server), `history` listing it, `restore` undoing each kind of change
// or refusing when the line changed since, pruning, `check`, `journal --enable` on tables made without one, and
// `copy` writing the rows it adds into the target's journal.
#include "tests/tools/AdminRun.h"

#include "engine/Driver.h"
#include "stock/StockTables.h"
#include "support/DriverDb.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

using velmo::test::DriverDb;
using velmo::test::DriverKind;

namespace {

class History : public AdminTest, public ::testing::WithParamInterface<DriverKind> {
protected:
    void SetUp() override
    {
        if (const QString missing = velmo::test::driverMissing(GetParam()); !missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        db = std::make_unique<DriverDb>(GetParam());
    }
    bool pg() const { return GetParam() == DriverKind::Postgresql; }

    AdminResult run(const QStringList &args) const { return admin(args, db->alias().aliasFile()); }

    // `sql` run by the other tool, a process of its own: the sqlite3 shell on the table's file, or psql.
    void other(const QString &table, const QString &sql) const
    {
        const QString err = otherRun(table, sql, true);
        ASSERT_TRUE(err.isNull()) << sql.toStdString() << ": " << err.toStdString();
    }
    // The same, expected to fail: what the tool said.
    QString otherFails(const QString &table, const QString &sql) const
    {
        const QString err = otherRun(table, sql, false);
        EXPECT_FALSE(err.isNull()) << sql.toStdString() << " was let through";
        return err;
    }
    // Null when the tool succeeded, its stderr otherwise.
    QString otherRun(const QString &table, const QString &sql, bool) const
    {
        QProcess p;
        if (pg()) {
            const QString own = velmo::test::PgCluster::binDir() + QStringLiteral("/psql");
            p.start(QFileInfo(own).isExecutable() ? own : QStringLiteral("psql"),
                    {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                     QStringLiteral("-d"), QStringLiteral("service=") + db->pg()->service(), QStringLiteral("-c"),
                     db->expand(table, sql)});
        } else {
            p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), QStringLiteral("-cmd"),
                                                QStringLiteral(".timeout 5000"), db->alias().path(table), db->expand(table, sql)});
        }
        if (!p.waitForFinished(20000))
            return QStringLiteral("did not finish");
        return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError()) + QLatin1Char(' ');
    }

    // `history VELMO ARGS --csv FILE`, read back: one map from column title to cell per change, newest first.
    std::vector<std::map<QString, QString>> historyCsv(const QStringList &args = {}) const
    {
        const QString path = QDir(root()).filePath(QStringLiteral("history.csv"));
        QFile::remove(path);
        const AdminResult r = run(QStringList{QStringLiteral("history"), QStringLiteral("VELMO")} + args +
                                  QStringList{QStringLiteral("--csv"), path});
        EXPECT_EQ(r.exitCode, 0) << r;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        const QStringList titles = lines.takeFirst().split(QLatin1Char(','));
        std::vector<std::map<QString, QString>> rows;
        for (const QString &line : lines) {
            const QStringList cells = line.split(QLatin1Char(','));
            EXPECT_EQ(cells.size(), titles.size()) << line.toStdString();
            std::map<QString, QString> row;
            for (qsizetype i = 0; i < titles.size() && i < cells.size(); ++i)
                row[titles[i]] = cells[i];
            rows.push_back(std::move(row));
        }
        return rows;
    }

    QString stock() const
    {
        return db->column(QStringLiteral("NALICH.DB"),
                          QStringLiteral("SELECT \"Naim\" || '/' || \"Model\" || '/' || \"Kolvo\" || '/' || "
                                         "CAST(\"Zena\" * 100 AS INTEGER) FROM {T} ORDER BY 1"))
            .join(QLatin1Char(';'));
    }

    // Who the journal says made the engine's own writes from velmo-admin: the user on a file, the role and the
    // tool's name on a server.
    QString adminUser() const
    {
        if (!pg())
            return QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        return db->pg()->query(QStringLiteral("SELECT current_user")).toString() + QStringLiteral(" (velmo)");
    }

    std::unique_ptr<DriverDb> db;
};

using Change = std::map<QString, QString>;

} // namespace

TEST_P(History, EveryWriterIsJournalledWithKindValuesAndUserAndRestoreUndoesEachKind)
{
    db->createStock(true);
    const QString demo = stock();
    // Another tool changes a quantity, deletes a line and adds one; and writes a row as it was, which is no change.
    other(QStringLiteral("NALICH.DB"), QStringLiteral("UPDATE {T} SET \"Kolvo\" = 7 WHERE \"Model\" = 'Ольха'"));
    other(QStringLiteral("NALICH.DB"), QStringLiteral("DELETE FROM {T} WHERE \"Model\" = 'Уют'"));
    other(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                      "VALUES ('Стул', 'Новый', 3, 10.5)"));
    other(QStringLiteral("NALICH.DB"), QStringLiteral("UPDATE {T} SET \"Kolvo\" = \"Kolvo\" WHERE \"Model\" = 'Венский'"));

    std::vector<Change> changes = historyCsv({QStringLiteral("--table"), QStringLiteral("NALICH")});
    ASSERT_EQ(changes.size(), 8u + 3u) << "the demo's lines, then three changes; an unchanged row is none";
    const QString otherUser = pg() ? db->pg()->query(QStringLiteral("SELECT current_user")).toString() + QStringLiteral(" (psql)")
                                   : QStringLiteral("(another program)");
    struct Expected {
        const char *kind;
        const char *model;
        const char *kolvoBefore, *kolvoAfter, *zenaBefore, *zenaAfter;
    };
    const Expected expected[] = {
        {"insert", "Новый", "", "3", "", "10.5"},
        {"delete", "Уют", "2", "", "18990", ""},
        {"update", "Ольха", "5", "7", "4200.5", "4200.5"},
    };
    std::vector<qint64> numbers;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Expected &e = expected[i];
        Change &c = changes[i];
        SCOPED_TRACE(e.kind);
        EXPECT_EQ(c["kind"], QLatin1String(e.kind));
        EXPECT_EQ(c["user"], otherUser);
        EXPECT_EQ(c["table"], QStringLiteral("NALICH"));
        EXPECT_EQ(c[QString::fromLatin1(e.kind) == QLatin1String("insert") ? QStringLiteral("Model after") : QStringLiteral("Model before")],
                  QString::fromUtf8(e.model));
        EXPECT_EQ(c["Kolvo before"], QLatin1String(e.kolvoBefore));
        EXPECT_EQ(c["Kolvo after"], QLatin1String(e.kolvoAfter));
        EXPECT_EQ(c["Zena before"], QLatin1String(e.zenaBefore));
        EXPECT_EQ(c["Zena after"], QLatin1String(e.zenaAfter));
        EXPECT_TRUE(QDateTime::fromString(c["time"], Qt::ISODateWithMs).isValid()) << c["time"].toStdString();
        numbers.push_back(c["number"].toLongLong());
    }
    EXPECT_GT(numbers[0], numbers[1]);
    EXPECT_GT(numbers[1], numbers[2]);
    EXPECT_EQ(changes.back()["kind"], QStringLiteral("insert"));

    // Each undone, newest first: the stock is the demo's again, and every undo is a change of the journal's own.
    for (const qint64 n : numbers) {
        const AdminResult r = run({QStringLiteral("restore"), QStringLiteral("VELMO"), QString::number(n)});
        EXPECT_EQ(r.exitCode, 0) << r;
    }
    EXPECT_EQ(stock(), demo);
    changes = historyCsv({QStringLiteral("--table"), QStringLiteral("NALICH")});
    ASSERT_EQ(changes.size(), 14u);
    const char *undoKinds[] = {"update", "insert", "delete"};  // of the update, the delete, the insert
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(changes[i]["kind"], QLatin1String(undoKinds[i]));
        EXPECT_EQ(changes[i]["user"], adminUser());
    }
    // The terminal's list says what changed, before and after.
    const AdminResult list = run({QStringLiteral("history"), QStringLiteral("VELMO"), QStringLiteral("--product"), QStringLiteral("Стол")});
    EXPECT_TRUE(list.out.contains(QStringLiteral("Kolvo: 7 → 5"))) << list;
    EXPECT_TRUE(list.out.contains(QStringLiteral("Kolvo: 5 → 7"))) << list;
    EXPECT_FALSE(list.out.contains(QStringLiteral("Уют"))) << list;

    // A change whose line was changed since is not undone, and nothing is written.
    other(QStringLiteral("NALICH.DB"), QStringLiteral("UPDATE {T} SET \"Kolvo\" = 9 WHERE \"Model\" = 'Ольха'"));
    const QString now = stock();
    struct Refusal {
        qint64 number;
        const char *says;
    };
    const Refusal refusals[] = {
        {numbers[2], "has been changed since"},  // the update to 7: the line holds 9 now
        {numbers[1], "added again since"},       // the delete was undone already: a second undo adds no twin
        {numbers[0], "since; nothing was written"},  // the insert was undone already (its row id taken again, on a file)
        {999999, "not in the journal"},
    };
    for (const Refusal &refusal : refusals) {
        const AdminResult r = run({QStringLiteral("restore"), QStringLiteral("VELMO"), QString::number(refusal.number)});
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(refusal.says))) << r;
        EXPECT_EQ(stock(), now);
    }
}

TEST_P(History, PruneCheckAndAJournalForTablesMadeWithout)
{
    // Tables as an older create made them: no journal. They work as before; history says there is none.
    std::vector<velmo::engine::TableDef> defs = stockTableDefs();
    for (auto &d : defs)
        d.journal = false;
    db->create(defs);
    other(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                      "VALUES ('Стол', 'Ольха', 5, 4200.5)"));
    AdminResult r = run({QStringLiteral("check"), QStringLiteral("VELMO")});
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("NALICH.DB: no journal"))) << r;
    r = run({QStringLiteral("history"), QStringLiteral("VELMO")});
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("keeps a journal"))) << r;

    r = run({QStringLiteral("journal"), QStringLiteral("VELMO"), QStringLiteral("--enable")});
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, QStringLiteral("NAIM.db: journal made\nNALICH.DB: journal made\n")) << r;
    r = run({QStringLiteral("journal"), QStringLiteral("VELMO"), QStringLiteral("--enable")});
    EXPECT_EQ(r.out, QStringLiteral("NAIM.db: journal kept already\nNALICH.DB: journal kept already\n")) << r;
    r = run({QStringLiteral("check"), QStringLiteral("VELMO")});
    EXPECT_EQ(r.out, QStringLiteral("OK\nNAIM.db: journal kept\nNALICH.DB: journal kept\n")) << r;

    other(QStringLiteral("NALICH.DB"), QStringLiteral("UPDATE {T} SET \"Kolvo\" = 6"));
    other(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"NSklad\") VALUES ('Стол', 1)"));
    std::vector<Change> changes = historyCsv();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0]["table"], QStringLiteral("NAIM"));
    EXPECT_EQ(changes[1]["Kolvo before"], QStringLiteral("5"));
    const qint64 newest = std::max(changes[0]["number"].toLongLong(), changes[1]["number"].toLongLong());

    // Before today keeps both; before tomorrow removes both, and the numbers go on above them.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    r = run({QStringLiteral("history"), QStringLiteral("VELMO"), QStringLiteral("--prune-before"), today});
    EXPECT_EQ(historyCsv().size(), 2u) << r;
    EXPECT_EQ(historyCsv({QStringLiteral("--since"), tomorrow}).size(), 0u);
    EXPECT_EQ(historyCsv({QStringLiteral("--until"), today, QStringLiteral("--since"), today}).size(), 2u);
    r = run({QStringLiteral("history"), QStringLiteral("VELMO"), QStringLiteral("--prune-before"), tomorrow});
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("removed 2 journal entries"))) << r;
    EXPECT_EQ(historyCsv().size(), 0u);
    other(QStringLiteral("NALICH.DB"), QStringLiteral("DELETE FROM {T}"));
    changes = historyCsv();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_GT(changes[0]["number"].toLongLong(), newest);

    // A table that lost a trigger (rebuilt under its name) keeps no journal any more, and says so; --enable gives
    // it back, the entries kept.
    other(QStringLiteral("NALICH.DB"),
          pg() ? QStringLiteral("DROP TRIGGER velmo_journal_update ON {T}") : QStringLiteral("DROP TRIGGER velmo_journal_update"));
    r = run({QStringLiteral("check"), QStringLiteral("VELMO")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("NALICH.DB: no journal"))) << r;
    r = run({QStringLiteral("journal"), QStringLiteral("VELMO"), QStringLiteral("--enable")});
    EXPECT_EQ(r.out, QStringLiteral("NAIM.db: journal kept already\nNALICH.DB: journal made\n")) << r;
    other(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                      "VALUES ('Стол', 'Ольха', 5, 4200.5)"));
    other(QStringLiteral("NALICH.DB"), QStringLiteral("UPDATE {T} SET \"Kolvo\" = 8"));
    changes = historyCsv();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0]["kind"], QStringLiteral("update"));
    EXPECT_EQ(changes[0]["Kolvo after"], QStringLiteral("8"));
}

// A stock sqlite3 shell's REPLACE onto a row id in use deletes the line there without firing a delete trigger: the
// journal still has it as deleted, so restore brings it back; an insert that replaces nothing (OR IGNORE, or a fresh
// row id) journals no delete.
TEST_P(History, ALineReplacedByAnotherToolIsJournalledAsDeleted)
{
    if (pg())
        GTEST_SKIP() << "REPLACE is SQLite's";
    db->createStock(true);
    // A journal made before replaced lines were journalled is kept, and brought up to date by journal --enable.
    other(QStringLiteral("NALICH.DB"), QStringLiteral("DROP TRIGGER velmo_journal_replace; DROP TABLE velmo_journal_replaced; "
                                                      "DROP TRIGGER velmo_journal_insert; CREATE TRIGGER velmo_journal_insert "
                                                      "AFTER INSERT ON {T} BEGIN INSERT INTO velmo_journal (at, who, tbl, kind, "
                                                      "row_id, new_values) VALUES ('', '', 'NALICH', 'insert', NEW.rowid, "
                                                      "json_object('Model', quote(NEW.\"Model\"))); END"));
    AdminResult r = run({QStringLiteral("check"), QStringLiteral("VELMO")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("NALICH.DB: journal kept, but made by an older Velmo"))) << r;
    r = run({QStringLiteral("journal"), QStringLiteral("VELMO"), QStringLiteral("--enable")});
    EXPECT_EQ(r.out, QStringLiteral("NAIM.db: journal kept already\nNALICH.DB: journal brought up to date\n")) << r;
    const QString original = db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT \"Model\" FROM {T} WHERE rowid = 1")).toString();
    const QString columns = QStringLiteral("(rowid, \"Naim\", \"Model\", \"Kolvo\", \"Zena\")");
    for (const char *sql : {"REPLACE INTO {T} %1 VALUES (1, 'Стул', 'Замена', 1, 1.5)",
                            "INSERT OR IGNORE INTO {T} %1 VALUES (1, 'Стул', 'Пропуск', 1, 1.5)",
                            "DELETE FROM {T} WHERE rowid = 1",
                            "INSERT INTO {T} %1 VALUES (1, 'Стул', 'Третий', 1, 1.5)"})
        other(QStringLiteral("NALICH.DB"), QString::fromUtf8(sql).arg(columns));

    const std::vector<Change> changes = historyCsv({QStringLiteral("--table"), QStringLiteral("NALICH")});
    ASSERT_GE(changes.size(), 4u);
    const std::pair<const char *, QString> expected[] = {
        {"insert", QStringLiteral("Третий")}, {"delete", QStringLiteral("Замена")},
        {"insert", QStringLiteral("Замена")}, {"delete", original}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        Change &c = const_cast<Change &>(changes[i]);
        SCOPED_TRACE(i);
        EXPECT_EQ(c["kind"], QLatin1String(expected[i].first));
        EXPECT_EQ(c[c["kind"] == QLatin1String("insert") ? QStringLiteral("Model after") : QStringLiteral("Model before")],
                  expected[i].second);
    }
    EXPECT_EQ(changes.size(), 8u + 4u) << "the demo's lines, then the four above";
    r = run({QStringLiteral("restore"), QStringLiteral("VELMO"), changes[3].at(QStringLiteral("number"))});
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(stock().contains(original + QLatin1Char('/'))) << stock().toStdString();
}

// A line given the row id of another by a stock sqlite3 shell's UPDATE OR REPLACE: the line that stood there is
// journalled as deleted, the moved one as deleted under its old row id and inserted under the new; restoring the
// three, newest first, gives the stock its lines back as they were.
TEST_P(History, ALineMovedOntoAnotherRowIdIsJournalledAsDeletedAndInserted)
{
    if (pg())
        GTEST_SKIP() << "row ids are SQLite's";
    db->createStock(true);
    const QString before = stock();
    const auto model = [&](int rowid) {
        return db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT \"Model\" FROM {T} WHERE rowid = %1").arg(rowid))
            .toString();
    };
    const QString first = model(1), second = model(2);
    other(QStringLiteral("NALICH.DB"), QStringLiteral("UPDATE OR REPLACE {T} SET rowid = 1, \"Kolvo\" = 99 WHERE rowid = 2"));
    std::vector<Change> changes = historyCsv({QStringLiteral("--table"), QStringLiteral("NALICH")});
    ASSERT_GE(changes.size(), 3u);
    const std::pair<const char *, QString> expected[] = {
        {"insert", second}, {"delete", second}, {"delete", first}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i]["kind"], QLatin1String(expected[i].first));
        EXPECT_EQ(changes[i][changes[i]["kind"] == QLatin1String("insert") ? QStringLiteral("Model after")
                                                                           : QStringLiteral("Model before")],
                  expected[i].second);
    }
    EXPECT_EQ(changes[0]["Kolvo after"], QStringLiteral("99"));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const AdminResult r = run({QStringLiteral("restore"), QStringLiteral("VELMO"), changes[i]["number"]});
        EXPECT_EQ(r.exitCode, 0) << r;
    }
    EXPECT_EQ(stock(), before);
}

// The journal's table dropped by hand, its triggers left: every change to the stock fails, and check says so and how
// to repair it; journal --enable makes it again, and the stock is written and journalled as before.
TEST_P(History, AJournalDroppedByHandIsReportedBrokenAndMadeAgain)
{
    db->createStock(true);
    other(QStringLiteral("NALICH.DB"), QStringLiteral("DROP TABLE velmo_journal"));
    otherFails(QStringLiteral("NALICH.DB"), QStringLiteral("UPDATE {T} SET \"Kolvo\" = 7"));
    AdminResult r = run({QStringLiteral("check"), QStringLiteral("VELMO")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("NALICH.DB: journal broken: its table is gone and every change to NALICH.DB "
                                              "fails (velmo-admin journal VELMO --enable makes it again)")))
        << r;
    r = run({QStringLiteral("journal"), QStringLiteral("VELMO"), QStringLiteral("--enable")});
    EXPECT_EQ(r.exitCode, 0) << r;
    // The server's one journal serves both tables: the first remakes it for the second.
    EXPECT_TRUE(r.out.contains(pg() ? QStringLiteral("NAIM.db: journal made") : QStringLiteral("NALICH.DB: journal made"))) << r;
    r = run({QStringLiteral("check"), QStringLiteral("VELMO")});
    EXPECT_EQ(r.out, QStringLiteral("OK\nNAIM.db: journal kept\nNALICH.DB: journal kept\n")) << r;
    other(QStringLiteral("NALICH.DB"), QStringLiteral("UPDATE {T} SET \"Kolvo\" = 7 WHERE \"Model\" = 'Ольха'"));
    const std::vector<Change> changes = historyCsv({QStringLiteral("--table"), QStringLiteral("NALICH")});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].at(QStringLiteral("Kolvo after")), QStringLiteral("7"));
}

// On a server the journal is written by the tables' triggers only, and says who and when as the server knows them:
// a role that may insert into it (every clerk's may) can neither add an entry of its own nor change one.
TEST_P(History, TheJournalCannotBeForged)
{
    if (!pg())
        GTEST_SKIP() << "a file's journal is as open as the file";
    db->createStock(true);
    for (const char *sql : {"INSERT INTO velmo_journal (who, tbl, kind, row_id) VALUES ('boss', 'NALICH', 'delete', 1)",
                            "UPDATE velmo_journal SET who = 'boss'"}) {
        const QString err = otherFails(QStringLiteral("NALICH.DB"), QString::fromUtf8(sql));
        EXPECT_TRUE(err.contains(QStringLiteral("written by its tables' triggers only"))) << err.toStdString();
    }
    // A trigger of the writer's own cannot write in the table triggers' place and name someone else.
    other(QStringLiteral("NALICH.DB"),
          QStringLiteral("CREATE TABLE forger (x int); CREATE FUNCTION forge() RETURNS trigger LANGUAGE plpgsql AS "
                         "$$BEGIN INSERT INTO velmo_journal (at, who, application, tbl, kind) VALUES "
                         "('2001-01-01', 'boss', 'window', 'NALICH', 'delete'); RETURN NULL; END$$; "
                         "CREATE TRIGGER forge AFTER INSERT ON forger FOR EACH ROW EXECUTE FUNCTION forge(); "
                         "INSERT INTO forger VALUES (1)"));
    EXPECT_EQ(db->pg()->query(QStringLiteral("SELECT count(*) FROM velmo_journal WHERE who = 'boss' OR at < '2020-01-01' "
                                             "OR application = 'window'")).toLongLong(), 0);
}

// restore refuses, with the reason and nothing written, what it cannot undo safely: an entry of a kind no Velmo writes,
// a deleted product while one of its name exists again (it would be there twice), and the removal of a product (the
// undo of its addition) while stock lines name it (they would lose their warehouse).
TEST_P(History, RestoreRefusesAnUnreadableEntryAndAProductItWouldDuplicateOrStrand)
{
    db->createStock(true);
    other(QStringLiteral("NALICH.DB"), QStringLiteral("UPDATE {T} SET \"Kolvo\" = 7 WHERE \"Model\" = 'Ольха'"));
    const QString rename = QStringLiteral("UPDATE velmo_journal SET kind = 'rename' WHERE number = (SELECT max(number) "
                                          "FROM velmo_journal WHERE tbl %1)")
                               .arg(pg() ? QStringLiteral("= 'nalich'") : QStringLiteral("IS NOT NULL"));
    other(QStringLiteral("NALICH.DB"),
          pg() ? QStringLiteral("ALTER TABLE velmo_journal DISABLE TRIGGER velmo_journal_guard; %1; "
                                "ALTER TABLE velmo_journal ENABLE TRIGGER velmo_journal_guard").arg(rename)
               : rename);
    const QString renamed = historyCsv({QStringLiteral("--table"), QStringLiteral("NALICH")}).at(0).at(QStringLiteral("number"));
    other(QStringLiteral("NAIM.db"), QStringLiteral("DELETE FROM {T} WHERE \"Naim\" = 'Стол'"));
    other(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"NSklad\") VALUES ('Стол', 99)"));
    const std::vector<Change> products = historyCsv({QStringLiteral("--table"), QStringLiteral("NAIM")});
    ASSERT_GE(products.size(), 2u);
    ASSERT_EQ(products[1].at(QStringLiteral("kind")), QStringLiteral("delete"));

    const QString lines = stock();
    const QString naim = db->column(QStringLiteral("NAIM.db"), QStringLiteral("SELECT \"Naim\" || '/' || \"NSklad\" FROM {T} ORDER BY 1"))
                             .join(QLatin1Char(';'));
    const std::pair<QString, const char *> refusals[] = {
        {renamed, "unreadable (its kind 'rename' is none of insert, update, delete)"},
        {products[1].at(QStringLiteral("number")), "a product named 'Стол' exists again"},
        {products[0].at(QStringLiteral("number")), "still name the product 'Стол', and would lose their warehouse"},
    };
    for (const auto &[number, says] : refusals) {
        const AdminResult r = run({QStringLiteral("restore"), QStringLiteral("VELMO"), number});
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(says))) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("nothing was written"))) << r;
        EXPECT_EQ(stock(), lines);
        EXPECT_EQ(db->column(QStringLiteral("NAIM.db"), QStringLiteral("SELECT \"Naim\" || '/' || \"NSklad\" FROM {T} ORDER BY 1"))
                      .join(QLatin1Char(';')),
                  naim);
    }
    const AdminResult r = run({QStringLiteral("history"), QStringLiteral("VELMO"), QStringLiteral("--table"), QStringLiteral("NALICH")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("  rename\n    (unreadable) before: "))) << r;
}

// Bad options are usage errors, and on the terminal no value can pass for the listing's own layout.
TEST_P(History, BadOptionsAreUsageErrorsAndValuesCannotForgeTheListing)
{
    db->createStock(false);
    const QStringList bad[] = {
        {QStringLiteral("--until"), QStringLiteral("9999-12-31")},
        {QStringLiteral("--since"), QStringLiteral("10000-01-01T00:00:00")},
        {QStringLiteral("--until"), QStringLiteral("2026-02-30")},
        {QStringLiteral("--product"), QString()},
        {QStringLiteral("--prune-before"), QStringLiteral("9999-12-31")},
    };
    for (const QStringList &options : bad) {
        const AdminResult r = run(QStringList{QStringLiteral("history"), QStringLiteral("VELMO")} + options);
        EXPECT_EQ(r.exitCode, 2) << options.join(QLatin1Char(' ')).toStdString() << r;
        EXPECT_TRUE(r.err.contains(options[0])) << r;
    }
    const QString nl = pg() ? QStringLiteral("chr(10)") : QStringLiteral("char(10)");
    other(QStringLiteral("NALICH.DB"),
          QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('Стол', 'Бук, Kolvo: 9' || %1 || "
                         "'#1  forged \"x\"' || %2, 5, 10.5)")
              .arg(nl, pg() ? QStringLiteral("chr(13)") : QStringLiteral("char(13)")));
    const AdminResult r = run({QStringLiteral("history"), QStringLiteral("VELMO")});
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("Model: \"Бук, Kolvo: 9\\n#1  forged \"\"x\"\"\\r\", Kolvo: 5"))) << r;
    EXPECT_EQ(r.out.count(QLatin1Char('\n')), 2) << r;
    EXPECT_FALSE(r.out.contains(QLatin1Char('\r'))) << r;
}

// A clerk's role that may write the tables but not the journal: journal --enable, which it may do for one table only,
// changes neither; once the journal is made, its change is refused with the reason, and nothing is saved.
TEST_P(History, AClerkWithoutTheJournalsRightsIsToldWhyAndJournalEnableChangesNothingItCannotFinish)
{
    if (!pg())
        GTEST_SKIP() << "rights of roles are the server's";
    std::vector<velmo::engine::TableDef> defs = stockTableDefs();
    for (auto &d : defs)
        d.journal = false;
    db->create(defs);
    const QString clerk = QStringLiteral("clerk_%1").arg(::getpid());
    other(QStringLiteral("NAIM.db"), QStringLiteral("DROP ROLE IF EXISTS %1; CREATE ROLE %1 NOLOGIN; GRANT %1 TO current_user; "
                                                    "GRANT USAGE, CREATE ON SCHEMA public TO %1; "
                                                    "GRANT SELECT, INSERT, UPDATE, DELETE, TRIGGER ON {T} TO %1")
                                         .arg(clerk));
    other(QStringLiteral("NALICH.DB"), QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON {T} TO %1").arg(clerk));
    const auto asClerk = [&](const QStringList &args) {
        qputenv("PGOPTIONS", QStringLiteral("-c role=%1").arg(clerk).toUtf8());
        const AdminResult r = run(args);
        qunsetenv("PGOPTIONS");
        return r;
    };
    AdminResult r = asClerk({QStringLiteral("journal"), QStringLiteral("VELMO"), QStringLiteral("--enable")});
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("needs the TRIGGER right"))) << r;
    r = run({QStringLiteral("check"), QStringLiteral("VELMO")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("NAIM.db: no journal"))) << r;

    r = run({QStringLiteral("journal"), QStringLiteral("VELMO"), QStringLiteral("--enable")});
    ASSERT_EQ(r.exitCode, 0) << r;
    other(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                      "VALUES ('Стол', 'Ольха', 5, 4200.5)"));
    const QString number = historyCsv().at(0).at(QStringLiteral("number"));
    r = asClerk({QStringLiteral("restore"), QStringLiteral("VELMO"), number});
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("The change was not saved: the role may not write the stock's journal "
                                              "(velmo_journal needs INSERT granted to it)")))
        << r;
    EXPECT_EQ(stock(), QStringLiteral("Стол/Ольха/5/420050"));
    other(QStringLiteral("NALICH.DB"), QStringLiteral("REVOKE ALL ON {T} FROM %1; REVOKE ALL ON SCHEMA public FROM %1; "
                                                      "REVOKE ALL ON naim FROM %1; DROP ROLE %1").arg(clerk));
}

// `copy` makes the target's tables with their journals, and the rows it adds are journalled there, as the tool's
// user's inserts; the source's history stays with the source.
TEST_P(History, CopyJournalsTheRowsItAddsInTheTarget)
{
    const QString source = makeFolder(QStringLiteral("source"));
    for (const QStringList &args : {QStringList{QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("SOURCE"),
                                                QStringLiteral("--driver"), QStringLiteral("sqlite"), QStringLiteral("--path"), source},
                                    QStringList{QStringLiteral("create"), QStringLiteral("SOURCE")},
                                    QStringList{QStringLiteral("demo"), QStringLiteral("SOURCE")},
                                    QStringList{QStringLiteral("copy"), QStringLiteral("SOURCE"), QStringLiteral("VELMO")}}) {
        const AdminResult r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r;
    }
    const std::vector<Change> changes = historyCsv();
    ASSERT_EQ(changes.size(), 6u + 8u);
    for (const Change &c : changes) {
        EXPECT_EQ(c.at(QStringLiteral("kind")), QStringLiteral("insert"));
        EXPECT_EQ(c.at(QStringLiteral("user")), adminUser());
    }
    const AdminResult r = run({QStringLiteral("history"), QStringLiteral("SOURCE"), QStringLiteral("--table"), QStringLiteral("NAIM")});
    EXPECT_EQ(r.out.count(QStringLiteral(" insert\n")), 6) << r;
}

// Restore gives a line back the values it had, every digit of them, or refuses with nothing written: a price
// another tool stored with more digits than a floating-point number keeps (a numeric on the server) must not come
// back rounded while restore says the line holds its earlier values again.
TEST_P(History, RestoreBringsBackAPriceWithAllItsDigitsOrRefuses)
{
    db->createStock(true);
    const QString nalich = QStringLiteral("NALICH.DB");
    const auto zenaOf = [&](const char *model) {
        return db->column(nalich, QStringLiteral("SELECT CAST(\"Zena\" AS TEXT) FROM {T} WHERE \"Model\" = '%1'")
                                      .arg(QString::fromUtf8(model)));
    };
    const auto lastChange = [&] {
        const std::vector<Change> changes = historyCsv({QStringLiteral("--table"), QStringLiteral("NALICH")});
        return changes.empty() ? QString() : changes.front().at(QStringLiteral("number"));
    };

    // An update undone: the price before it was a whole number past 2^53.
    other(nalich, QStringLiteral("UPDATE {T} SET \"Zena\" = 9007199254740993 WHERE \"Model\" = 'Ольха'"));
    const QStringList wide = zenaOf("Ольха");
    ASSERT_EQ(wide.size(), 1);
    other(nalich, QStringLiteral("UPDATE {T} SET \"Zena\" = 5 WHERE \"Model\" = 'Ольха'"));
    AdminResult r = run({QStringLiteral("restore"), QStringLiteral("VELMO"), lastChange()});
    if (r.exitCode == 0)
        EXPECT_EQ(zenaOf("Ольха"), wide) << "restore said the line holds its earlier values again\n" << r;
    else
        EXPECT_EQ(zenaOf("Ольха"), QStringList{QStringLiteral("5")}) << r;

    // A delete undone: the price had more decimal digits than a double keeps.
    other(nalich, QStringLiteral("UPDATE {T} SET \"Zena\" = 0.1234567890123456789 WHERE \"Model\" = 'Уют'"));
    const QStringList fine = zenaOf("Уют");
    ASSERT_EQ(fine.size(), 1);
    other(nalich, QStringLiteral("DELETE FROM {T} WHERE \"Model\" = 'Уют'"));
    r = run({QStringLiteral("restore"), QStringLiteral("VELMO"), lastChange()});
    if (r.exitCode == 0)
        EXPECT_EQ(zenaOf("Уют"), fine) << "restore said the line it deleted is back\n" << r;
    else
        EXPECT_TRUE(zenaOf("Уют").isEmpty()) << r;

    // And the history shows the wide price with every digit the journal holds.
    r = run({QStringLiteral("history"), QStringLiteral("VELMO"), QStringLiteral("--table"), QStringLiteral("NALICH")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("Zena: %1 → 5").arg(wide.front()))) << r;
    if (GetParam() == DriverKind::Postgresql) {  // a numeric keeps the decimal digits too; a REAL a double's
        EXPECT_TRUE(r.out.contains(QStringLiteral("Zena: 18990 → %1").arg(fine.front()))) << r;
    }
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, History, ::testing::Values(DriverKind::Sqlite, DriverKind::Postgresql),
                         [](const auto &info) { return velmo::test::driverCaseName(info.param); });

// A file check refuses is not given a journal: not a byte of it changes.
TEST_F(AdminTest, JournalEnableLeavesARefusedTableFileAsItWas)
{
    DriverDb db(DriverKind::Sqlite);
    std::vector<velmo::engine::TableDef> defs = stockTableDefs();
    for (auto &d : defs) {
        d.journal = false;
        if (d.name == QLatin1String("NALICH.DB"))
            d.indexes.clear();  // the window needs the index Naim
    }
    db.create(defs);
    const auto bytes = [&] {
        QFile f(db.alias().path(QStringLiteral("NALICH.DB")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    const AdminResult r = admin({QStringLiteral("journal"), QStringLiteral("VELMO"), QStringLiteral("--enable")},
                                db.alias().aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Naim"))) << r;
    EXPECT_EQ(bytes(), before);
}

// A table file whose one table is named otherwise than the file is still found by that table once the journal's
// tables are beside it.
TEST_F(AdminTest, AJournalBesideATableNamedOtherwiseThanItsFile)
{
    velmo::test::TempAlias db;
    db.execSql(QStringLiteral("NAIM.db"), QStringLiteral("CREATE TABLE products (Naim VARCHAR(20), NSklad INTEGER)"));
    db.execSql(QStringLiteral("NALICH.DB"), QStringLiteral("CREATE TABLE stock (Naim VARCHAR(20), Model VARCHAR(50), "
                                                           "Kolvo SMALLINT, Zena MONEY); CREATE INDEX Naim ON stock (Naim)"));
    AdminResult r = admin({QStringLiteral("journal"), QStringLiteral("VELMO"), QStringLiteral("--enable")}, db.aliasFile());
    ASSERT_EQ(r.exitCode, 0) << r;
    r = admin({QStringLiteral("check"), QStringLiteral("VELMO")}, db.aliasFile());
    EXPECT_EQ(r.out, QStringLiteral("OK\nNAIM.db: journal kept\nNALICH.DB: journal kept\n")) << r;
    db.execSql(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO stock VALUES ('Стол', 'Ольха', 5, 4200.5)"));
    r = admin({QStringLiteral("history"), QStringLiteral("VELMO")}, db.aliasFile());
    EXPECT_TRUE(r.out.contains(QStringLiteral("+ Naim: Стол, Model: Ольха, Kolvo: 5, Zena: 4200.5"))) << r;
}

// A journal whose triggers an older Velmo made lets quote() cut a text at its NUL: check names it, journal --enable
// remakes its triggers, and from then on such a text is journalled whole, so restore refuses it rather than bring
// back the part before the NUL.
TEST_F(AdminTest, AJournalThatCutsATextAtANulIsBroughtUpToDate)
{
    DriverDb db(DriverKind::Sqlite);
    db.createStock(true);
    const QString nalich = QStringLiteral("NALICH.DB");
    const auto other = [&](const QString &sql) {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), db.alias().path(nalich),
                                            db.expand(nalich, sql)});
        ASSERT_TRUE(p.waitForFinished(20000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    other(QStringLiteral("DROP TRIGGER velmo_journal_delete; CREATE TRIGGER velmo_journal_delete AFTER DELETE ON {T} "
                         "BEGIN INSERT INTO velmo_journal (at, who, tbl, kind, row_id, old_values) VALUES "
                         "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), '', 'NALICH', 'delete', OLD.rowid, json_object("
                         "'Naim', quote(OLD.\"Naim\"), 'Model', quote(OLD.\"Model\"), 'Kolvo', quote(OLD.\"Kolvo\"), "
                         "'Zena', quote(OLD.\"Zena\"))); END"));
    AdminResult r = admin({QStringLiteral("check"), QStringLiteral("VELMO")}, db.alias().aliasFile());
    EXPECT_TRUE(r.out.contains(QStringLiteral("NALICH.DB: journal kept, but made by an older Velmo"))) << r;
    r = admin({QStringLiteral("journal"), QStringLiteral("VELMO"), QStringLiteral("--enable")}, db.alias().aliasFile());
    EXPECT_EQ(r.out, QStringLiteral("NAIM.db: journal kept already\nNALICH.DB: journal brought up to date\n")) << r;

    other(QStringLiteral("INSERT INTO {T} VALUES (CAST(x'41004142' AS TEXT), 'nul', 1, 1); DELETE FROM {T} WHERE "
                         "\"Model\" = 'nul'"));
    const QString last = db.column(nalich, QStringLiteral("SELECT max(number) FROM velmo_journal")).value(0);
    r = admin({QStringLiteral("restore"), QStringLiteral("VELMO"), last}, db.alias().aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("CAST(X'41004142' AS TEXT)"))) << r;
    EXPECT_TRUE(db.column(nalich, QStringLiteral("SELECT 1 FROM {T} WHERE \"Model\" = 'nul'")).isEmpty());
}

// Lines another tool wrote with names whose bytes are not UTF-8 (a CP1251 name, a name cut inside a letter), with a
// NUL inside, or behind a UTF-8 byte order mark, deleted and then restored: each comes back with the bytes it had,
// or the restore is refused and nothing is written. Never a name with replacement characters in place of its bytes
// under "the line it deleted is back".
TEST_F(AdminTest, RestoreBringsBackANameThatIsNotUtf8AsItsBytesOrRefuses)
{
    DriverDb db(DriverKind::Sqlite);
    db.createStock(true);
    const QString nalich = QStringLiteral("NALICH.DB");
    const auto other = [&](const QString &sql) {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), db.alias().path(nalich),
                                            db.expand(nalich, sql)});
        ASSERT_TRUE(p.waitForFinished(20000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    const struct {
        const char *model;
        const char *hex;
    } lines[] = {{"cp1251", "C5EBFC"}, {"cut", "D0B0D0"}, {"nul", "41004142"}, {"bom", "EFBBBF41"}};
    for (const auto &l : lines) {
        SCOPED_TRACE(l.model);
        other(QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES (CAST(x'%1' AS TEXT), '%2', 1, 1)")
                  .arg(QLatin1String(l.hex), QLatin1String(l.model)));
        other(QStringLiteral("DELETE FROM {T} WHERE \"Model\" = '%1'").arg(QLatin1String(l.model)));
        const QString last = db.column(nalich, QStringLiteral("SELECT max(number) FROM velmo_journal")).value(0);
        const AdminResult r = admin({QStringLiteral("restore"), QStringLiteral("VELMO"), last}, db.alias().aliasFile());
        const QStringList now = db.column(nalich, QStringLiteral("SELECT hex(\"Naim\") FROM {T} WHERE \"Model\" = '%1'")
                                                      .arg(QLatin1String(l.model)));
        if (r.exitCode == 0) {
            EXPECT_EQ(now, QStringList{QLatin1String(l.hex)}) << "restore said the line it deleted is back\n" << r;
            continue;
        }
        EXPECT_TRUE(now.isEmpty()) << r;
        // Refused with the bytes it could not bring back, which the history shows in place of a name as read.
        const QString bytes = QStringLiteral("Naim: CAST(X'%1' AS TEXT)").arg(QLatin1String(l.hex));
        EXPECT_TRUE(r.err.contains(QStringLiteral("nothing was written")) && r.err.contains(bytes.mid(6))) << r;
        const AdminResult h = admin({QStringLiteral("history"), QStringLiteral("VELMO"), QStringLiteral("--table"),
                                     QStringLiteral("NALICH")}, db.alias().aliasFile());
        EXPECT_TRUE(h.out.contains(QStringLiteral("- ") + bytes)) << h;
    }
}
