// `velmo-admin import`: a legacy stock written by pxlib comes over whole and opens in the program's own tables; a
// value that does not fit is reported with its row and field and its row left out; a damaged file, a table that
// holds rows, or a write that fails half way imports nothing.
#include "AdminRun.h"
#include "engine/Driver.h"
#include "stock/StockData.h"
#include "tests/support/ParadoxFixture.h"
#include "tests/support/TempAlias.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <csignal>
#include <map>
#include <sys/resource.h>

using velmo::test::PxField;
using velmo::test::PxRow;
using velmo::test::TempAlias;

namespace {

const QString kImport = QStringLiteral("import");
const QString kAlias = QStringLiteral("VELMO");

struct Product {
    QString naim;
    int sklad;
};

const QString kLongName = QStringLiteral("Стол обеденный дубов");  // 20 characters, the field's whole size

const std::vector<Product> &products()
{
    static const std::vector<Product> p{{QStringLiteral("Ёлка искусственная"), 4},
                                        {QStringLiteral("ёжик резиновый"), 2},
                                        {QStringLiteral("Абажур"), 3},
                                        {kLongName, 9},
                                        {QStringLiteral("Стул"), 1}};
    return p;
}

constexpr int kLines = 3000;  // several blocks of the file

// The stock lines: the awkward values first, at known rows (1-based, as the report numbers them), then ordinary ones.
std::vector<PxRow> stockLines()
{
    std::vector<PxRow> rows{
        {products()[0].naim, QStringLiteral("Максимум"), 32767, 0.0},
        {products()[1].naim, QStringLiteral("Минимум"), -32767, -150.25},
        {products()[2].naim, QStringLiteral("Без количества"), QVariant(), 10.0},  // row 3: blank short
        {products()[3].naim, QStringLiteral("Без цены"), 5, QVariant()},           // row 4: blank money
        {kLongName, QStringLiteral("Дуб"), 1, 12500.5},
    };
    for (int i = int(rows.size()); i < kLines; ++i)
        rows.push_back(
            {products()[size_t(i) % products().size()].naim, QStringLiteral("Модель %1").arg(i), i % 100, i * 10.5});
    return rows;
}

// The legacy files under names in other cases than the program's, as copied off an old machine: keyed tables with
// index files beside them, which the import neither needs nor reads (these hold no index at all).
void writeLegacyStock(const QString &folder, const std::vector<PxRow> &lines = stockLines())
{
    std::vector<PxRow> rows;
    for (const Product &p : products())
        rows.push_back({p.naim, p.sklad});
    const QDir dir(folder);
    velmo::test::writeParadoxTable(dir.filePath(QStringLiteral("naim.DB")), velmo::test::legacyProductFields(), rows,
                                   1251, 1);
    velmo::test::writeParadoxTable(dir.filePath(QStringLiteral("Nalich.db")), velmo::test::legacyStockFields(), lines,
                                   1251, 2);
    for (const char *index : {"NAIM.PX", "NALICH.PX", "NALICH.XG0", "NALICH.YG0"})
        velmo::test::writeFileBytes(dir.filePath(QLatin1String(index)), QByteArray(2048, '\x5A'));
}

int rows(const TempAlias &db, const char *file, const char *table)
{
    return db.querySql(QString::fromLatin1(file), QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)))
        .toInt();
}

class ImportTest : public AdminTest {
protected:
    QString legacy = makeFolder(QStringLiteral("legacy"));
};

}  // namespace

TEST_F(ImportTest, BringsTheLegacyStockOverAndTheProgramOpensIt)
{
    TempAlias db(TempAlias::Tables::Empty);
    writeLegacyStock(legacy);
    const QByteArray before = velmo::test::fileBytes(QDir(legacy).filePath(QStringLiteral("Nalich.db")));

    const AdminResult r = admin({kImport, kAlias, legacy, QStringLiteral("--keep-going")}, db.aliasFile());
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("5 rows read, 5 written"))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("%1 rows read, %2 written").arg(kLines).arg(kLines - 2))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("row 3, field Kolvo: is blank, but the field must have a value"))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("row 4, field Zena: is blank, but the field must have a value"))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("2 rows left out"))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("Nalich.db: 1500 of 3000 rows\n"))) << r;  // not a terminal: plain lines
    EXPECT_EQ(velmo::test::fileBytes(QDir(legacy).filePath(QStringLiteral("Nalich.db"))), before);

    // The program's own tables: stock lines in Naim index order, each with its product's warehouse number.
    QObject owner;
    const StockData data = createStockData(&owner);
    data.Table1->DatabaseName = kAlias;
    data.Table2->DatabaseName = kAlias;
    openStockData(data);
    std::map<QString, int> sklad;
    for (const Product &p : products())
        sklad[p.naim] = p.sklad;
    ASSERT_EQ(data.Table2->RecordCount(), kLines - 2);
    QStringList names;
    std::map<QString, std::pair<int, double>> byModel;
    for (data.Table2->First(); !data.Table2->Eof(); data.Table2->Next()) {
        const QString naim = data.Table2Naim->AsString();
        names << naim;
        EXPECT_EQ(data.Table2NSklad->AsInteger(), sklad.at(naim)) << naim.toStdString();
        byModel[data.Table2Model->AsString()] = {data.Table2Kolvo->AsInteger(), data.Table2Zena->AsFloat()};
    }
    // Russian alphabetical order, as ICU's Russian collation sorts.
    const QCollator russian{QLocale(QLocale::Russian, QLocale::Russia)};
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                               [&](const QString &a, const QString &b) { return russian.compare(a, b) < 0; }));
    EXPECT_EQ(byModel.at(QStringLiteral("Максимум")), std::make_pair(32767, 0.0));
    EXPECT_EQ(byModel.at(QStringLiteral("Минимум")), std::make_pair(-32767, -150.25));
    EXPECT_EQ(byModel.at(QStringLiteral("Дуб")), std::make_pair(1, 12500.5));
    EXPECT_EQ(byModel.count(QStringLiteral("Без цены")), 0u);
    EXPECT_EQ(names.count(kLongName), kLines / 5);  // the 20-character name whole, so its product is found
}

// On a terminal the progress is one bar redrawn in place and wiped before the report. script(1) gives the tool a
// terminal of its own, as a clerk's shell would.
TEST_F(ImportTest, ShowsABarOnATerminal)
{
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    TempAlias db(TempAlias::Tables::Empty);
    writeLegacyStock(legacy);
    const auto quote = [](const QString &s) { return QLatin1Char('\'') + s + QLatin1Char('\''); };
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMO_ALIASES"), db.aliasFile());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    const QStringList command{quote(QStringLiteral(VELMO_ADMIN_PATH)), kImport, kAlias, quote(legacy),
                              QStringLiteral("--keep-going")};
    process.start(script, {QStringLiteral("-qec"), command.join(QLatin1Char(' ')), QStringLiteral("/dev/null")});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\rNalich.db [##############################] 100% 3000/3000")))
        << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("Nalich.db: 1500 of 3000 rows"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Imported into VELMO: 5 products, %1 stock lines").arg(kLines - 2)))
        << out.toStdString();
}

// Values that do not fit the alias's columns are reported, never cut: a wider legacy layout than the program's.
TEST_F(ImportTest, ReportsValuesThatDoNotFitAndLeavesTheirRowsOut)
{
    TempAlias db(TempAlias::Tables::Empty);
    writeLegacyStock(legacy);
    const std::vector<PxField> wide{{QStringLiteral("Naim"), PxField::Alpha, 30},
                                    {QStringLiteral("Model"), PxField::Alpha, 60},
                                    {QStringLiteral("Kolvo"), PxField::Long},
                                    {QStringLiteral("Zena"), PxField::Number},
                                    {QStringLiteral("Kod"), PxField::AutoIncrement}};
    const QString tooLong = QStringLiteral("Шкаф-купе двухдверный, ольха");
    velmo::test::writeParadoxTable(QDir(legacy).filePath(QStringLiteral("Nalich.db")), wide,
                                   {{QStringLiteral("Стул"), QStringLiteral("Венский"), 12, 1350.0, 1},
                                    {tooLong, QStringLiteral("Ольха"), 1, 100.0, 2},
                                    {QStringLiteral("Стул"), QStringLiteral("Барный"), 40000, 99.5, 3},
                                    {QStringLiteral("Стул"), QStringLiteral("Складной"), -32769, 10.0, 4}});

    const AdminResult r = admin({kImport, kAlias, legacy, QStringLiteral("--keep-going")}, db.aliasFile());
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("4 rows read, 1 written"))) << r;
    EXPECT_TRUE(r.out.contains(
        QStringLiteral("row 2, field Naim: '%1' is 28 characters long; the field takes 20").arg(tooLong)))
        << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("row 3, field Kolvo: 40000 is out of range for SmallInt"))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("row 4, field Kolvo: -32769 is out of range for SmallInt"))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("field Kod is not in the alias's table and was not imported"))) << r;
    EXPECT_EQ(rows(db, "NALICH.DB", "NALICH"), 1);
}

TEST_F(ImportTest, RefusesTablesThatHoldRowsUnlessTold)
{
    TempAlias db(TempAlias::Tables::Demo);
    writeLegacyStock(legacy);
    const int demoProducts = rows(db, "NAIM.db", "NAIM");
    const int demoLines = rows(db, "NALICH.DB", "NALICH");

    AdminResult r = admin({kImport, kAlias, legacy}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("--replace"))) << r;
    EXPECT_EQ(rows(db, "NAIM.db", "NAIM"), demoProducts);
    EXPECT_EQ(rows(db, "NALICH.DB", "NALICH"), demoLines);

    r = admin({kImport, kAlias, legacy, QStringLiteral("--replace"), QStringLiteral("--keep-going")}, db.aliasFile());
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(rows(db, "NAIM.db", "NAIM"), int(products().size()));
    EXPECT_EQ(rows(db, "NALICH.DB", "NALICH"), kLines - 2);
    EXPECT_EQ(
        db.querySql(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM NALICH WHERE Model = 'Ольха'"))
            .toInt(),
        0);  // a demo line: gone with the rest
    // The journal has the import as changes of the user who ran it: the demo lines' deletes, the new lines' inserts.
    const auto journalled = [&](const char *kind) {
        return db.querySql(QStringLiteral("NALICH.DB"),
                           QStringLiteral("SELECT count(*) FROM velmo_journal WHERE kind = '%1' AND who <> ''").arg(QLatin1String(kind)))
            .toInt();
    };
    EXPECT_EQ(journalled("delete"), demoLines);
    EXPECT_EQ(journalled("insert"), demoLines + kLines - 2);
}

// Without --keep-going a row that does not fit stops the import: every problem of the file is listed and nothing
// is written. A stock whose every line is refused is no import either, unless told.
TEST_F(ImportTest, ARowThatDoesNotFitStopsTheImportUnlessToldToKeepGoing)
{
    TempAlias db(TempAlias::Tables::Demo);
    const int demoProducts = rows(db, "NAIM.db", "NAIM");
    const int demoLines = rows(db, "NALICH.DB", "NALICH");
    const QString replace = QStringLiteral("--replace");
    writeLegacyStock(legacy);
    AdminResult r = admin({kImport, kAlias, legacy, replace}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("row 3, field Kolvo: is blank, but the field must have a value"))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("row 4, field Zena: is blank, but the field must have a value"))) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("2 rows do not fit the alias's tables"))) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("nothing was imported. Give --keep-going"))) << r;
    EXPECT_EQ(rows(db, "NAIM.db", "NAIM"), demoProducts);
    EXPECT_EQ(rows(db, "NALICH.DB", "NALICH"), demoLines);

    std::vector<PxRow> unpriced;
    for (int i = 0; i < 50; ++i)
        unpriced.push_back({products()[0].naim, QStringLiteral("Модель %1").arg(i), i, QVariant()});
    for (const char *file : {"naim.DB", "Nalich.db"})
        QFile::remove(QDir(legacy).filePath(QLatin1String(file)));
    writeLegacyStock(legacy, unpriced);
    r = admin({kImport, kAlias, legacy, replace}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("None of the 50 stock lines fits"))) << r;
    EXPECT_EQ(rows(db, "NAIM.db", "NAIM"), demoProducts);
    EXPECT_EQ(rows(db, "NALICH.DB", "NALICH"), demoLines);

    r = admin({kImport, kAlias, legacy, replace, QStringLiteral("--keep-going")}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("50 rows read, 0 written"))) << r;
    EXPECT_EQ(rows(db, "NAIM.db", "NAIM"), int(products().size()));
    EXPECT_EQ(rows(db, "NALICH.DB", "NALICH"), 0);
}

// A clerk's window has the stock open: its WAL cannot be left for the one commit over both files, so the import stops
// at once, says why, and writes nothing.
TEST_F(ImportTest, RefusesAStockThatIsOpenInAnotherProgram)
{
    TempAlias db(TempAlias::Tables::Demo);
    db.execSql(QStringLiteral("NALICH.DB"), QStringLiteral("PRAGMA journal_mode=WAL"));
    const int demoLines = rows(db, "NALICH.DB", "NALICH");
    writeLegacyStock(legacy);
    const auto window = velmo::engine::openTable(kAlias, QStringLiteral("NALICH.DB"));
    ASSERT_EQ(window->count(), demoLines);

    const AdminResult r = admin({kImport, kAlias, legacy, QStringLiteral("--replace"), QStringLiteral("--keep-going")},
                                db.aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("NALICH.DB' is open in another program"))) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("close it there first"))) << r;
    window->refresh();
    EXPECT_EQ(window->count(), demoLines);
}

// A write refused half way (here by a constraint of the alias's own table on the stock lines, after every product
// has been written) takes the products back out too: all rows or none.
TEST_F(ImportTest, AWriteThatFailsHalfWayImportsNothing)
{
    TempAlias db;
    db.execSql(QStringLiteral("NAIM.db"),
               QStringLiteral("CREATE TABLE NAIM (Naim VARCHAR(20) NOT NULL, NSklad INTEGER)"));
    db.execSql(QStringLiteral("NALICH.DB"),
               QStringLiteral("CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL, "
                              "Kolvo SMALLINT NOT NULL, Zena MONEY NOT NULL, UNIQUE (Naim, Model));"
                              "CREATE INDEX Naim ON NALICH (Naim)"));
    std::vector<PxRow> lines = stockLines();
    lines.push_back(lines.back());  // the same line twice
    writeLegacyStock(legacy, lines);

    const AdminResult r = admin({kImport, kAlias, legacy, QStringLiteral("--keep-going")}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Row %1 of ").arg(kLines + 1))) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("nothing was imported"))) << r;
    EXPECT_EQ(rows(db, "NAIM.db", "NAIM"), 0);
    EXPECT_EQ(rows(db, "NALICH.DB", "NALICH"), 0);
}

// A stock line refused by a trigger another tool put on the alias's table is named by its own row, whether the
// trigger's RAISE(ROLLBACK) ends the whole transaction or its RAISE(FAIL) keeps the lines written before it in the
// same statement; rows left out before it (--keep-going) change nothing, and nothing is imported.
TEST_F(ImportTest, ALineATriggerRefusesIsNamedByItsOwnRow)
{
    for (const bool rollback : {true, false}) {
        SCOPED_TRACE(rollback ? "RAISE(ROLLBACK)" : "RAISE(FAIL)");
        TempAlias db(TempAlias::Tables::Demo);
        const int demoProducts = rows(db, "NAIM.db", "NAIM");
        const int demoLines = rows(db, "NALICH.DB", "NALICH");
        std::vector<PxRow> lines = stockLines();
        lines.push_back(lines.back());  // row kLines + 1: the same line twice
        for (const char *file : {"naim.DB", "Nalich.db"})
            QFile::remove(QDir(legacy).filePath(QLatin1String(file)));
        writeLegacyStock(legacy, lines);
        db.execSql(QStringLiteral("NALICH.DB"),
                   rollback ? QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON NALICH WHEN NEW.Model = "
                                             "'Модель 100' BEGIN SELECT RAISE(ROLLBACK, 'refused by the trigger'); END")
                            : QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON NALICH WHEN EXISTS (SELECT 1 FROM "
                                             "NALICH WHERE Naim = NEW.Naim AND Model = NEW.Model) BEGIN "
                                             "SELECT RAISE(FAIL, 'refused by the trigger'); END"));
        const AdminResult r = admin({kImport, kAlias, legacy, QStringLiteral("--replace"), QStringLiteral("--keep-going")},
                                    db.aliasFile());
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("Row %1 of ").arg(rollback ? 101 : kLines + 1))) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("refused by the trigger"))) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("nothing was imported"))) << r;
        EXPECT_EQ(rows(db, "NAIM.db", "NAIM"), demoProducts);
        EXPECT_EQ(rows(db, "NALICH.DB", "NALICH"), demoLines);
    }
}

// The commit fails: the disk is "full" for the tool (a limit on the size of the files it writes, which the small
// products' file stays under and the stock lines' does not). Both tables are one commit, so neither keeps anything.
TEST_F(ImportTest, ACommitThatFailsImportsNothing)
{
    TempAlias db(TempAlias::Tables::Empty);
    writeLegacyStock(legacy);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMO_ALIASES"), db.aliasFile());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead of ending the tool
        const rlimit limit{96 * 1024, 96 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(QStringLiteral(VELMO_ADMIN_PATH), {kImport, kAlias, legacy, QStringLiteral("--keep-going")});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("could not be"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("nothing was imported"))) << err.toStdString();
    EXPECT_EQ(rows(db, "NAIM.db", "NAIM"), 0);
    EXPECT_EQ(rows(db, "NALICH.DB", "NALICH"), 0);
}

TEST_F(ImportTest, NamesAMissingFileAndAWrongCommandLine)
{
    TempAlias db(TempAlias::Tables::Empty);
    velmo::test::writeParadoxTable(QDir(legacy).filePath(QStringLiteral("NAIM.DB")), velmo::test::legacyProductFields(),
                                   {});
    AdminResult r = admin({kImport, kAlias, legacy}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("There is no NALICH.DB in"))) << r;

    r = admin({kImport, kAlias}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 2) << r;
    r = admin({kImport, kAlias, legacy, QStringLiteral("--replace=yes")}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 2) << r;
    r = admin({kImport, kAlias, legacy, QStringLiteral("--path"), legacy}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 2) << r;
}

// Damaged copies of the stock table: each stops the import with "damaged" and the offset, and nothing is written,
// not even the products, whose file is sound.
struct Damage {
    const char *name;
    const char *offset;  // as the message gives it
    void (*apply)(QByteArray &bytes);
};

void PrintTo(const Damage &d, std::ostream *os)
{
    *os << d.name;
}

void putLe16(QByteArray &b, int at, int v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

const Damage kDamages[] = {
    {"CutInHalf", nullptr, [](QByteArray &b) { b.truncate(b.size() / 2); }},
    {"LoopingChain", nullptr,
     [](QByteArray &b) {
         // The third block points back to the first.
         const int header = quint8(b[2]) | quint8(b[3]) << 8;
         const int block = quint8(b[5]) * 1024;
         putLe16(b, header + 2 * block, 1);
     }},
    {"FieldLength255", "125", [](QByteArray &b) { b[0x78 + 2 * 2 + 1] = char(255); }},  // Kolvo, a short
    {"RecordCount0x7FFFFFFF", "6",
     [](QByteArray &b) {
         putLe16(b, 6, 0xFFFF);
         putLe16(b, 8, 0x7FFF);
     }},
    {"HeaderByteFlipped", "0", [](QByteArray &b) { b[0] = char(b[0] ^ 0x01); }},  // the record size
    {"ChainLeavesTheFile", nullptr,
     [](QByteArray &b) {
         const int header = quint8(b[2]) | quint8(b[3]) << 8;
         putLe16(b, header, 999);  // the first block's next
     }},
    {"FewerRecordsThanClaimed", "6",
     [](QByteArray &b) {
         // The last block holds one record less than it did; the header still counts it.
         const int header = quint8(b[2]) | quint8(b[3]) << 8;
         const int block = quint8(b[5]) * 1024;
         const int blocks = quint8(b[0x0C]) | quint8(b[0x0D]) << 8;
         const int at = header + (blocks - 1) * block + 4;
         putLe16(b, at, (quint8(b[at]) | quint8(b[at + 1]) << 8) - 80);
     }},
};

class ImportOfDamagedFile : public ImportTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(ImportOfDamagedFile, FailsWithTheOffsetAndImportsNothing)
{
    TempAlias db(TempAlias::Tables::Empty);
    writeLegacyStock(legacy);
    const QString path = QDir(legacy).filePath(QStringLiteral("Nalich.db"));
    QByteArray bytes = velmo::test::fileBytes(path);
    GetParam().apply(bytes);
    velmo::test::writeFileBytes(path, bytes);

    const AdminResult r = admin({kImport, kAlias, legacy}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Nalich.db' is damaged at offset "))) << r;
    if (GetParam().offset) {
        EXPECT_TRUE(r.err.contains(QStringLiteral("at offset %1:").arg(QLatin1String(GetParam().offset)))) << r;
    }
    EXPECT_EQ(velmo::test::fileBytes(path), bytes);
    EXPECT_EQ(rows(db, "NAIM.db", "NAIM"), 0);
    EXPECT_EQ(rows(db, "NALICH.DB", "NALICH"), 0);
}

INSTANTIATE_TEST_SUITE_P(ImportTest, ImportOfDamagedFile, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &info) { return std::string(info.param.name); });
