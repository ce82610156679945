// `create`, `demo` and `check`: the tool makes tables the program opens, never replaces a user's table, and
// reports a table the program would refuse in the program's own words.
#include "AdminRun.h"
#include "TableFile.h"

#include <QDir>
#include <QFile>

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString kCreate = QStringLiteral("create");
const QString kCheck = QStringLiteral("check");

} // namespace

TEST_F(AdminTest, CreatedAndDemoTablesPassTheProgramsCheck)
{
    const QString folder = createdAlias(QStringLiteral("VELMO"));
    AdminResult r = admin({kCheck, QStringLiteral("VELMO")});
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, QStringLiteral("OK\n")) << r;

    r = admin({QStringLiteral("demo"), QStringLiteral("velmo")});  // alias names ignore case, as the program's do
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_GT(rowCount(QDir(folder).filePath(QStringLiteral("NAIM.db")), QStringLiteral("NAIM")), 0);
    EXPECT_GT(rowCount(QDir(folder).filePath(QStringLiteral("NALICH.DB")), QStringLiteral("NALICH")), 0);
    r = admin({kCheck, QStringLiteral("VELMO")});
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, QStringLiteral("OK\n")) << r;
}

// A table file already in the folder, under any case of its name (the engine opens "naim.db" as NAIM.db), stops
// create before it writes anything: the file keeps its bytes and the other table is not made either.
class CreateRefuses : public AdminTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(CreateRefuses, AnExistingTableFile)
{
    const QString folder = makeFolder(QStringLiteral("data"));
    const QString existing = QDir(folder).filePath(QString::fromLatin1(GetParam()));
    writeTableFile(existing, {QStringLiteral("CREATE TABLE kept (x)"), QStringLiteral("INSERT INTO kept VALUES (1)")});
    const QByteArray before = contents(existing);
    ASSERT_EQ(admin({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("VELMO"), QStringLiteral("--driver"),
                     QStringLiteral("sqlite"), QStringLiteral("--path"), folder})
                  .exitCode,
              0);

    const AdminResult r = admin({kCreate, QStringLiteral("VELMO")});
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QString::fromLatin1(GetParam()))) << r;
    EXPECT_EQ(contents(existing), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QString::fromLatin1(GetParam())});
}

INSTANTIATE_TEST_SUITE_P(AdminTest, CreateRefuses, ::testing::Values("NAIM.db", "NALICH.DB", "naim.db", "Nalich.db"));

TEST_F(AdminTest, CreateTwiceKeepsTheFirstTablesRows)
{
    const QString folder = createdAlias(QStringLiteral("VELMO"));
    ASSERT_EQ(admin({QStringLiteral("demo"), QStringLiteral("VELMO")}).exitCode, 0);
    const QString stock = QDir(folder).filePath(QStringLiteral("NALICH.DB"));
    const int rows = rowCount(stock, QStringLiteral("NALICH"));

    const AdminResult r = admin({kCreate, QStringLiteral("VELMO")});
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_EQ(rowCount(stock, QStringLiteral("NALICH")), rows);
}

TEST_F(AdminTest, TableCommandsNeedADefinedAlias)
{
    for (const QString &command : {kCreate, QStringLiteral("demo"), kCheck}) {
        const AdminResult r = admin({command, QStringLiteral("VELMO")});
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("Alias 'VELMO' is not defined"))) << r;
    }
}

// `check` opens the tables through the program's own definitions, so a table the program would refuse is
// reported with exactly the message the program's start-up shows.
struct BrokenFolder {
    const char *name;
    QStringList productTable;  // empty: no NAIM.db at all
    QStringList stockTable;
    QString message;           // the whole of stderr, when the program's own field check words it
    QString mentions;          // else a part of the engine's message
};

void PrintTo(const BrokenFolder &c, std::ostream *os)
{
    *os << c.name;
}

class CheckReports : public AdminTest, public ::testing::WithParamInterface<BrokenFolder> {};

TEST_P(CheckReports, TheProgramsMessage)
{
    const BrokenFolder &c = GetParam();
    const QString folder = makeFolder(QStringLiteral("data"));
    if (!c.productTable.isEmpty())
        writeTableFile(QDir(folder).filePath(QStringLiteral("NAIM.db")), c.productTable);
    if (!c.stockTable.isEmpty())
        writeTableFile(QDir(folder).filePath(QStringLiteral("NALICH.DB")), c.stockTable);
    ASSERT_EQ(admin({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("VELMO"), QStringLiteral("--driver"),
                     QStringLiteral("sqlite"), QStringLiteral("--path"), folder})
                  .exitCode,
              0);

    const AdminResult r = admin({kCheck, QStringLiteral("VELMO")});
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_EQ(r.out, QString()) << r;
    if (!c.message.isEmpty())
        EXPECT_EQ(r.err, c.message + QLatin1Char('\n')) << r;
    else
        EXPECT_TRUE(r.err.contains(c.mentions)) << r;
}

QStringList stockTableWith(const QString &columns)
{
    return {QStringLiteral("CREATE TABLE NALICH (%1)").arg(columns), QStringLiteral("CREATE INDEX Naim ON NALICH (Naim)")};
}

INSTANTIATE_TEST_SUITE_P(
    AdminTest, CheckReports,
    ::testing::Values(
        BrokenFolder{"StockWithoutModel", goodProductTable(),
                     stockTableWith(QStringLiteral("Naim VARCHAR(20), Kolvo SMALLINT, Zena MONEY")),
                     QStringLiteral("Table2: Field 'Модель' not found"), {}},
        BrokenFolder{"QuantityAsText", goodProductTable(),
                     stockTableWith(QStringLiteral("Naim VARCHAR(20), Model VARCHAR(50), Kolvo VARCHAR(5), Zena MONEY")),
                     QStringLiteral("Table2: Type mismatch for field 'Количество', expecting: SmallInt actual: String"),
                     {}},
        BrokenFolder{"ProductsWithoutNSklad", {QStringLiteral("CREATE TABLE NAIM (Naim VARCHAR(20))")}, goodStockTable(),
                     QStringLiteral("Table1: Field 'NSklad' not found"), {}},
        BrokenFolder{"StockWithoutNaimIndex", goodProductTable(),
                     {QStringLiteral("CREATE TABLE NALICH (Naim VARCHAR(20), Model VARCHAR(50), Kolvo SMALLINT, "
                                     "Zena MONEY)")},
                     {}, QStringLiteral("Naim")},
        BrokenFolder{"NoStockTable", goodProductTable(), {}, {}, QStringLiteral("NALICH")}),
    [](const ::testing::TestParamInfo<BrokenFolder> &info) { return std::string(info.param.name); });

// The baseline of the cases above: the same hand-written files, unbroken, open as the program opens them.
TEST_F(AdminTest, HandWrittenTablesPassTheCheck)
{
    const QString folder = makeFolder(QStringLiteral("data"));
    writeTableFile(QDir(folder).filePath(QStringLiteral("NAIM.db")), goodProductTable());
    writeTableFile(QDir(folder).filePath(QStringLiteral("NALICH.DB")), goodStockTable());
    ASSERT_EQ(admin({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("VELMO"), QStringLiteral("--driver"),
                     QStringLiteral("sqlite"), QStringLiteral("--path"), folder})
                  .exitCode,
              0);
    const AdminResult r = admin({kCheck, QStringLiteral("VELMO")});
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, QStringLiteral("OK\n")) << r;
}
