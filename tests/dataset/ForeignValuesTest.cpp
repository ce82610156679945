// Values another tool wrote in its own form, through the window's tables on either driver: psql on the server, the
// sqlite3 shell on the file, each run as the real program. A line holding such a value is edited and deleted like
// any other line (never refused as changed by someone else); an edit changes the field typed and nothing else, down
// to the digits stored, read back by the same tool (4200.10 stays "4200.10" after a change of quantity); a number
// typed is stored as its shortest digits (99.99); and a genuine change by the tool between our read and our write is
// still refused.
#include "dataset/Exceptions.h"
#include "stock/StockData.h"
#include "support/DriverDb.h"
#include "support/ErrorText.h"

#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <map>

using velmo::test::DriverDb;
using velmo::test::DriverKind;

using velmo::test::errorOf;

namespace {

const QString kChanged = QStringLiteral("Couldn't perform the edit because another user changed the record.");

class ForeignValues : public velmo::test::EachDriver {
protected:
    ForeignValues() : EachDriver(true) {}

    bool pg() const { return GetParam() == DriverKind::Postgresql; }

    // Runs `sql` with the other tool, and gives what it printed. The tool is one process for the whole test (psql
    // connected as a clerk would, the sqlite3 shell on the file), fed statement by statement, each ended by a mark
    // it echoes, so that a test of many steps does not start a client for each one.
    QString tool(const QString &table, const QString &sql)
    {
        QProcess &p = toolFor(table);
        const QByteArray mark = "-- velmo: done --";
        p.write(db->expand(table, sql).toUtf8() + (pg() ? ";\n\\echo " : ";\n.print ") + mark + "\n");
        QByteArray out;
        while (!out.contains(mark + '\n')) {
            if (p.state() != QProcess::Running || !p.waitForReadyRead(20000)) {
                ADD_FAILURE() << "the other tool failed on " << sql.toStdString() << ": "
                              << p.readAllStandardError().toStdString();
                return {};
            }
            out += p.readAllStandardOutput();
        }
        return QString::fromUtf8(out.left(out.indexOf(mark))).trimmed();
    }
    QProcess &toolFor(const QString &table)
    {
        auto &p = tools[pg() ? QString() : table];
        if (p)
            return *p;
        p = std::make_unique<QProcess>();
        if (pg()) {
            const QString own = velmo::test::PgCluster::binDir() + QStringLiteral("/psql");
            p->start(QFileInfo(own).isExecutable() ? own : QStringLiteral("psql"),
                     {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-At"), QStringLiteral("-v"),
                      QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), QStringLiteral("service=") + db->pg()->service()});
        } else {
            p->start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), QStringLiteral("-cmd"),
                                                 QStringLiteral(".timeout 5000"), db->alias().path(table)});
        }
        EXPECT_TRUE(p->waitForStarted(10000));
        return *p;
    }
    void TearDown() override
    {
        for (auto &[name, p] : tools) {
            p->closeWriteChannel();
            if (!p->waitForFinished(10000))
                p->kill();
        }
        tools.clear();
    }

    // How the tool shows each of `columns` of the row `where` picks: psql's text of the value, and on SQLite the
    // storage class with the value ("real:4200.1", "text:'abc'"); after running `first` in the same call, if given.
    QStringList stored(const QString &table, const QStringList &columns, const QString &where,
                       const QString &first = QString())
    {
        QStringList parts;
        for (const QString &c : columns)
            parts << (pg() ? QStringLiteral("coalesce(\"%1\"::text, 'NULL')").arg(c)
                           : QStringLiteral("typeof(\"%1\") || ':' || quote(\"%1\")").arg(c));
        const QString select = QStringLiteral("SELECT %1 FROM {T} WHERE %2").arg(parts.join(QStringLiteral(" || ' | ' || ")), where);
        return tool(table, first.isEmpty() ? select : first + QStringLiteral("; ") + select).split(QStringLiteral(" | "));
    }

    std::map<QString, std::unique_ptr<QProcess>> tools;  // by table file on SQLite; one for the server
};

// The line Стол/Ольха, with quantity 5 and price 4200.5 and then `column` set by the tool to `value` (an SQL
// expression of the tool's own); each then changed in quantity only, in price only, changed by the tool while we
// edit it, and deleted.
TEST_P(ForeignValues, AStockLineOfAnotherToolsValuesIsEditedAndDeletedAsStored)
{
    struct Case {
        const char *column;
        const char *value;
        bool sqliteOnly;               // a value no smallint or numeric column holds
        const char *change = nullptr;  // the tool's genuine change, when not the column's usual one
    };
    const Case cases[] = {
        {"Zena", "4200.10", false},  {"Zena", "round(\"Zena\" * 1.1, 2)", false},
        {"Zena", "0.1", false},      {"Zena", "12.3", false},
        {"Zena", "99.99", false},    {"Zena", "1e-3", false},
        {"Zena", "5", false},        {"Zena", "1 / 3.0", false},
        // As a double the price reads as 2^53; 2^53 + 1.01 would read so too, and is no change the window could show.
        {"Zena", "9007199254740993", false, "+ 2"},
        {"Zena", "'abc'", true},     {"Kolvo", "32767", false},
        {"Kolvo", "2.5", true},      {"Kolvo", "'abc'", true},
    };
    QObject owner;
    StockData data = createStockData(&owner);
    data.Table2->setName(QStringLiteral("Table2"));
    openStockData(data);
    TTable *t = data.Table2;
    const QString table = QStringLiteral("NALICH.DB");
    const QString line = QStringLiteral("\"Model\" = 'Ольха'");
    const QStringList both{QStringLiteral("Kolvo"), QStringLiteral("Zena")};
    const auto standOnLine = [&] {
        t->Refresh();
        ASSERT_TRUE(t->Locate(QStringLiteral("Model"), QStringLiteral("Ольха")));
    };
    // What the window stores for a typed quantity or price, as the tool shows it.
    const auto shown = [&](const char *typed, bool real) {
        return pg() ? QLatin1String(typed) : QLatin1String(real ? "real:" : "integer:") + QLatin1String(typed);
    };
    for (const Case &c : cases) {
        if (c.sqliteOnly && pg())
            continue;
        SCOPED_TRACE(std::string(c.column) + " = " + c.value);
        const bool price = QLatin1String(c.column) == QLatin1String("Zena");
        const QStringList foreign =
            stored(table, both, line,
                   QStringLiteral("DELETE FROM {T} WHERE %1; INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                  "VALUES ('Стол', 'Ольха', 5, 4200.5); UPDATE {T} SET \"%2\" = %3 WHERE %1")
                       .arg(line, QLatin1String(c.column), QLatin1String(c.value)));
        ASSERT_EQ(foreign.size(), 2);
        standOnLine();

        // The other field typed: the foreign one stays exactly as the tool stored it.
        t->Edit();
        price ? data.Table2Kolvo->setAsInteger(7) : data.Table2Zena->setAsFloat(99.99);
        ASSERT_EQ(errorOf([&] { t->Post(); }), QStringLiteral("<no error>"));
        const QStringList before = stored(table, both, line);
        EXPECT_EQ(before, price ? QStringList({shown("7", false), foreign[1]}) : QStringList({foreign[0], shown("99.99", true)}));

        // The foreign field itself typed over: only it changes.
        t->Edit();
        price ? data.Table2Zena->setAsFloat(12.3) : data.Table2Kolvo->setAsInteger(8);
        ASSERT_EQ(errorOf([&] { t->Post(); }), QStringLiteral("<no error>"));
        EXPECT_EQ(stored(table, both, line),
                  price ? QStringList({before[0], shown("12.3", true)}) : QStringList({shown("8", false), before[1]}));

        // A genuine change by the tool while we edit is still refused, and nothing of ours is written.
        tool(table, QStringLiteral("UPDATE {T} SET \"%1\" = %2 WHERE %3")
                        .arg(QLatin1String(c.column), QLatin1String(c.value), line));
        standOnLine();
        t->Edit();
        data.Table2Model->setAsString(QStringLiteral("Моя"));
        const QString change = c.change ? QLatin1String(c.change) : price ? QStringLiteral("+ 0.01") : QStringLiteral("- 1");
        const QStringList theirs =
            stored(table, both, line, QStringLiteral("UPDATE {T} SET \"%1\" = \"%1\" %2 WHERE %3").arg(QLatin1String(c.column), change, line));
        EXPECT_EQ(errorOf([&] { t->Post(); }), kChanged);
        EXPECT_EQ(tool(table, QStringLiteral("SELECT count(*) FROM {T} WHERE \"Model\" = 'Моя'")), QStringLiteral("0"));
        t->Cancel();

        // And the line as the tool left it is deleted at the first try.
        standOnLine();
        ASSERT_EQ(errorOf([&] { t->Delete(); }), QStringLiteral("<no error>"));
        EXPECT_EQ(tool(table, QStringLiteral("SELECT count(*) FROM {T} WHERE %1").arg(line)), QStringLiteral("0"));
    }
}

// A post that changes nothing (no field touched, or a field given the value it holds) writes nothing, so the
// line's stored form and every other clerk's view stay as they are; it still checks the line, and refuses when the
// tool changed it meanwhile.
TEST_P(ForeignValues, APostThatChangesNothingWritesNothingButStillChecks)
{
    QObject owner;
    StockData data = createStockData(&owner);
    data.Table2->setName(QStringLiteral("Table2"));
    openStockData(data);
    TTable *t = data.Table2;
    const QString table = QStringLiteral("NALICH.DB");
    // A write shows as a new row version on the server, and as a new data_version to the shell's own connection.
    const QString version = pg() ? QStringLiteral("SELECT xmin::text FROM {T} WHERE \"Model\" = 'Ольха'")
                                 : QStringLiteral("PRAGMA data_version");
    tool(table, QStringLiteral("UPDATE {T} SET \"Zena\" = 4200.50 WHERE \"Model\" = 'Ольха'"));
    t->Refresh();
    ASSERT_TRUE(t->Locate(QStringLiteral("Model"), QStringLiteral("Ольха")));
    const QString before = tool(table, version);
    for (const bool retyped : {false, true}) {
        SCOPED_TRACE(retyped ? "the price typed as it was" : "nothing typed");
        t->Edit();
        if (retyped)
            data.Table2Zena->setAsFloat(4200.5);
        ASSERT_EQ(errorOf([&] { t->Post(); }), QStringLiteral("<no error>"));
        EXPECT_EQ(tool(table, version), before);
    }
    EXPECT_EQ(stored(table, {QStringLiteral("Zena")}, QStringLiteral("\"Model\" = 'Ольха'")).value(0),
              pg() ? QStringLiteral("4200.50") : QStringLiteral("real:4200.5"));

    t->Edit();
    tool(table, QStringLiteral("UPDATE {T} SET \"Kolvo\" = 6 WHERE \"Model\" = 'Ольха'"));
    EXPECT_EQ(errorOf([&] { t->Post(); }), kChanged);
    t->Cancel();
    EXPECT_EQ(data.Table2Kolvo->AsInteger(), 6);
}

// A product table with a column of every kind the open check takes, each value written by the tool in its own
// form: an edit of the warehouse number (to a number, then back to empty) leaves them all as stored, a change of
// any one of them by the tool meanwhile is refused, and the product is deleted at the first try.
TEST_P(ForeignValues, EveryKindTheTablesTakeComparesAsStored)
{
    struct Extra {
        const char *name;
        const char *pgType, *pgValue, *pgChange;
        const char *sqliteType, *sqliteValue, *sqliteChange;
    };
    const Extra extras[] = {
        {"Kod", "char(6)", "'ab'", "'AB'", "CHAR(6)", "'ab'", "'AB'"},
        {"Ves", "real", "0.1", "0.2", "REAL", "5", "5.5"},
        {"Dlina", "double precision", "0.1", "0.30000000000000004", "DOUBLE", "0.1", "0.30000000000000004"},
        {"Cena", "money", "4200.10", "4200.20", "MONEY", "9007199254740993", "9007199254740995"},
        {"Tochno", "numeric(12,4)", "1.1", "1.1001", "NUMERIC", "'abc'", "'abd'"},
        {"Mnogo", "bigint", "9007199254740993", "9007199254740994", "BIGINT", "2.5", "3.5"},
        {"Est", "boolean", "true", "false", "BOOLEAN", "2", "0"},
        {"Opis", "text", "'Шкаф'", "'шкаф'", "TEXT", "'Шкаф'", "'шкаф'"},
        {"Predel", "double precision", "'Infinity'", "1e308", "REAL", "9e999", "-9e999"},
        {"Nechislo", "numeric", "'NaN'", "0", "NUMERIC", "'inf'", "'inF'"},  // text that reads as a number
    };
    const QString table = QStringLiteral("NAIM.db");
    const QString product = QStringLiteral("\"Naim\" = 'Стол'");
    QStringList columns, adds, sets;
    for (const Extra &e : extras) {
        columns << QLatin1String(e.name);
        adds << QStringLiteral("ALTER TABLE {T} ADD COLUMN \"%1\" %2").arg(QLatin1String(e.name), QLatin1String(pg() ? e.pgType : e.sqliteType));
        sets << QStringLiteral("\"%1\" = %2").arg(QLatin1String(e.name), QLatin1String(pg() ? e.pgValue : e.sqliteValue));
    }
    tool(table, adds.join(QStringLiteral("; ")) +
                    QStringLiteral("; UPDATE {T} SET %1, \"NSklad\" = NULL WHERE %2").arg(sets.join(QStringLiteral(", ")), product));
    const QStringList foreign = stored(table, columns, product);

    QObject owner;
    TTable t(&owner);
    t.setName(QStringLiteral("Table1"));
    t.DatabaseName = QStringLiteral("VELMO");
    t.TableName = table;
    t.Open();
    ASSERT_TRUE(t.Locate(QStringLiteral("Naim"), QStringLiteral("Стол")));
    TField *sklad = t.FieldByName(QStringLiteral("NSklad"));
    for (const bool empty : {false, true}) {
        t.Edit();
        empty ? sklad->Clear() : sklad->setAsInteger(4);
        ASSERT_EQ(errorOf([&] { t.Post(); }), QStringLiteral("<no error>"));
        EXPECT_EQ(stored(table, columns, product), foreign);
        EXPECT_EQ(stored(table, {QStringLiteral("NSklad")}, product).value(0),
                  empty ? (pg() ? QStringLiteral("NULL") : QStringLiteral("null:NULL"))
                        : (pg() ? QStringLiteral("4") : QStringLiteral("integer:4")));
    }
    for (const Extra &e : extras) {
        SCOPED_TRACE(e.name);
        t.Edit();
        sklad->setAsInteger(5);
        tool(table, QStringLiteral("UPDATE {T} SET \"%1\" = %2 WHERE %3")
                        .arg(QLatin1String(e.name), QLatin1String(pg() ? e.pgChange : e.sqliteChange), product));
        EXPECT_EQ(errorOf([&] { t.Post(); }), kChanged);
        t.Cancel();
        tool(table, QStringLiteral("UPDATE {T} SET \"%1\" = %2 WHERE %3")
                        .arg(QLatin1String(e.name), QLatin1String(pg() ? e.pgValue : e.sqliteValue), product));
        t.Refresh();
    }
    ASSERT_TRUE(t.Locate(QStringLiteral("Naim"), QStringLiteral("Стол")));
    ASSERT_EQ(errorOf([&] { t.Delete(); }), QStringLiteral("<no error>"));
    EXPECT_EQ(tool(table, QStringLiteral("SELECT count(*) FROM {T} WHERE %1").arg(product)), QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, ForeignValues, ::testing::Values(DriverKind::Sqlite, DriverKind::Postgresql),
                         [](const auto &info) { return velmo::test::driverCaseName(info.param); });

} // namespace
