// `velmo-admin sheet`: the stock as CSV and PDF, run as a process on real table files. The CSV is read back with
// Python's csv module, the PDF with poppler's pdftotext, pdfinfo and pdftoppm, so the files are checked by the
// readers a manager's spreadsheet and printer stand for, not by our own code.
#include "AdminRun.h"
#include "tests/support/TempAlias.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using velmo::test::TempAlias;

namespace {

// The small stock every case reads: Cyrillic names entered out of name order, a line without a price, a product
// without a warehouse number, a line whose product is not in the product table, and a model holding quotes, a
// comma and a line break. Products Кровать (warehouse 3) has no lines, so warehouse 3 has no total.
void createFixture(const TempAlias &db)
{
    db.execSql(QStringLiteral("NAIM.db"),
               QStringLiteral("CREATE TABLE NAIM (Naim VARCHAR(20) NOT NULL, NSklad INTEGER);"
                              "INSERT INTO NAIM VALUES ('Шкаф', 2), ('Стол', 1), ('Диван', NULL), ('Кровать', 3);"));
    db.execSql(QStringLiteral("NALICH.DB"),
               QStringLiteral("CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL, "
                              "Kolvo SMALLINT NOT NULL, Zena MONEY);"
                              "CREATE INDEX Naim ON NALICH (Naim);"
                              "INSERT INTO NALICH VALUES ('Шкаф', 'Купе-3', 1, NULL), ('Стол', 'Ольха', 5, 4200.5),"
                              " ('Тумба', 'ТВ-120', 4, 3150.75), ('Шкаф', 'Комфорт', 3, 12500),"
                              " ('Диван', 'Уют', 2, 18990), ('Стол', 'Бук \"Люкс\", 120' || char(10) || 'см', 2, 6800);"));
}

// What the sheet of that stock holds, in the stock list's order (the Naim index; equal names as entered), then the
// totals: warehouse 1, warehouse 2, the lines without a warehouse, everything.
const QList<QStringList> kExpectedCsv = {
    {"Наименование", "Модель", "Количество", "Цена", "Сумма", "Номер склада"},
    {"Диван", "Уют", "2", "18990.00", "37980.00", ""},
    {"Стол", "Ольха", "5", "4200.50", "21002.50", "1"},
    {"Стол", "Бук \"Люкс\", 120\nсм", "2", "6800.00", "13600.00", "1"},
    {"Тумба", "ТВ-120", "4", "3150.75", "12603.00", ""},
    {"Шкаф", "Купе-3", "1", "", "0.00", "2"},
    {"Шкаф", "Комфорт", "3", "12500.00", "37500.00", "2"},
    {"Итого по складу", "", "7", "", "34602.50", "1"},
    {"Итого по складу", "", "4", "", "37500.00", "2"},
    {"Итого без склада", "", "6", "", "50583.00", ""},
    {"Итого", "", "17", "", "122685.50", ""},
};

struct SheetRun {
    int exitCode = -1;
    bool crashed = false;
    QString out, err;
};

std::ostream &operator<<(std::ostream &os, const SheetRun &r)
{
    return os << "exit " << r.exitCode << (r.crashed ? " (by a signal)" : "") << "\n--- stdout:\n"
              << r.out.toStdString() << "--- stderr:\n"
              << r.err.toStdString();
}

// A poppler or Python tool's output; a failure to run it fails the test.
QByteArray tool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// Group separators may be no-break spaces of either width; compare them as plain spaces.
QString plain(QString text)
{
    return text.replace(QChar(0x00a0), QLatin1Char(' ')).replace(QChar(0x202f), QLatin1Char(' '));
}

QString pdfText(const QString &pdf, int page = 0)
{
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    return plain(QString::fromUtf8(tool(QStringLiteral("pdftotext"), args << pdf << QStringLiteral("-"))));
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class SheetTest : public AdminTest {
protected:
    // A process of `program` with the alias file of `db` and the locale `locale`, unstarted.
    std::unique_ptr<QProcess> process(const QString &program, const QStringList &args, const TempAlias &db,
                                      const QString &locale = QStringLiteral("C.UTF-8")) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMO_ALIASES"), db.aliasFile());
        env.insert(QStringLiteral("HOME"), root());
        env.insert(QStringLiteral("LC_ALL"), locale);
        // The alias and libpq files are the ones in the test's home folder.
        for (const char *name : {"XDG_CONFIG_HOME", "PGSERVICEFILE", "PGPASSFILE", "PGSYSCONFDIR"})
            env.remove(QLatin1String(name));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the tool picks its own platform; no display needed
        env.remove(QStringLiteral("DISPLAY"));
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProgram(program);
        p->setArguments(args);
        return p;
    }

    static SheetRun finish(QProcess &p, int timeoutMs = 60000)
    {
        SheetRun r;
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            r.err = QStringLiteral("did not finish: ") + p.program();
            return r;
        }
        r.crashed = p.exitStatus() != QProcess::NormalExit;
        r.exitCode = r.crashed ? -1 : p.exitCode();
        r.out += QString::fromUtf8(p.readAllStandardOutput());
        r.err += QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    SheetRun sheet(const QStringList &args, const TempAlias &db, const QString &locale = QStringLiteral("C.UTF-8")) const
    {
        auto p = process(QStringLiteral(VELMO_ADMIN_PATH), QStringList{QStringLiteral("sheet")} + args, db, locale);
        p->start();
        return finish(*p);
    }

};

QList<QStringList> readCsvWithPython(const QString &path)
{
    const QByteArray json = tool(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import csv, json, sys\n"
                        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                        "    print(json.dumps(list(csv.reader(f))))\n"),
         path});
    QList<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(json).array())
        rows << row.toVariant().toStringList();
    return rows;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(SheetTest, CsvReadBackGivesEveryLineAndTheTotalsPerWarehouse)
{
    TempAlias db;
    createFixture(db);
    const QString csv = QDir(root()).filePath(QStringLiteral("stock.csv"));
    // The locale's money and number forms must not leak into the CSV.
    const SheetRun r = sheet({QStringLiteral("VELMO"), QStringLiteral("--csv"), csv}, db, QStringLiteral("ru_RU.UTF-8"));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.contains(csv)) << r;

    EXPECT_EQ(readCsvWithPython(csv), kExpectedCsv);
    const QByteArray bytes = contents(csv);
    EXPECT_TRUE(bytes.startsWith("\xd0\x9d")) << "UTF-8 with no byte-order mark, the header first";
    EXPECT_TRUE(bytes.contains("\r\n\xd0\x94")) << "records end in CRLF";
    EXPECT_TRUE(bytes.contains(QStringLiteral(",\"Бук \"\"Люкс\"\", 120\nсм\",").toUtf8())) << "RFC 4180 quoting";
}

// A name or model a spreadsheet would run as a formula stays text: a leading apostrophe, whatever character starts
// it; the same character further in changes nothing, and a negative price is still a number with its minus.
TEST_F(SheetTest, CsvTextThatWouldStartAFormulaStaysText)
{
    TempAlias db(TempAlias::Tables::Empty);
    db.execSql(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO NAIM VALUES ('=1+2', 1), ('Стол', 2)"));
    db.execSql(QStringLiteral("NALICH.DB"),
               QStringLiteral("INSERT INTO NALICH VALUES ('=1+2', 'Обычная', 1, 10), ('Стол', '+7 495', 2, 5),"
                              " ('Стол', '-Ольха', 2, -150.25), ('Стол', '@SUM(A1)', 1, 1),"
                              " ('Стол', char(9) || '=1', 1, 1), ('Стол', char(13) || '=2', 1, 1),"
                              " ('Стол', 'Бук=1+2', 1, 1)"));
    const QString csv = QDir(root()).filePath(QStringLiteral("stock.csv"));
    const SheetRun r = sheet({QStringLiteral("VELMO"), QStringLiteral("--csv"), csv}, db);
    ASSERT_EQ(r.exitCode, 0) << r;

    std::map<QString, QStringList> byModel;
    for (const QStringList &row : readCsvWithPython(csv))
        if (!row.value(1).isEmpty())  // the totals have no model
            byModel[row[1]] = row;
    const QList<QStringList> expected = {
        {"'=1+2", "Обычная", "1", "10.00", "10.00", "1"},
        {"Стол", "'+7 495", "2", "5.00", "10.00", "2"},
        {"Стол", "'-Ольха", "2", "-150.25", "-300.50", "2"},
        {"Стол", "'@SUM(A1)", "1", "1.00", "1.00", "2"},
        {"Стол", "'\t=1", "1", "1.00", "1.00", "2"},
        {"Стол", "'\r=2", "1", "1.00", "1.00", "2"},
        {"Стол", "Бук=1+2", "1", "1.00", "1.00", "2"},
    };
    for (const QStringList &line : expected) {
        SCOPED_TRACE(line.join(QLatin1Char('|')).toStdString());
        ASSERT_TRUE(byModel.count(line[1]));
        EXPECT_EQ(byModel[line[1]], line);
    }
    EXPECT_EQ(byModel.size(), size_t(expected.size() + 1)) << "the lines and the header";
}

// A quantity or price another program stored that the window can total no more than the sheet can (the window shows
// it as stored, with no total) stops the sheet with the line named, rather than rounding, wrapping or printing it
// as inf into every total; no sheet is left behind.
TEST_F(SheetTest, AValueTheWindowCannotTotalStopsItNamingTheLine)
{
    struct Case {
        const char *kolvo, *zena, *field, *why;
    };
    for (const Case c : {Case{"2.5", "100", "Количество", "'2.5' is not a valid integer value"},
                         Case{"9223372036854775807", "100", "Количество", "'9223372036854775807' is not a valid integer value"},
                         Case{"x'35'", "100", "Количество", "'5' is not a valid integer value"},
                         Case{"1", "1e999", "Цена", "'inf' is not a valid floating point value"}}) {
        SCOPED_TRACE(c.why);
        TempAlias db(TempAlias::Tables::Empty);
        db.execSql(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO NAIM VALUES ('Стол', 1)"));
        db.execSql(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO NALICH VALUES ('Стол', 'Ольха', 1, 100), "
                                                               "('Стол', 'Бук', %1, %2)").arg(c.kolvo, c.zena));
        const QString csv = QDir(root()).filePath(QStringLiteral("stock.csv"));
        const SheetRun r = sheet({QStringLiteral("VELMO"), QStringLiteral("--csv"), csv}, db);
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("Stock line 2 (Наименование 'Стол', Модель 'Бук'), %1: %2")
                                       .arg(QString::fromUtf8(c.field), QString::fromUtf8(c.why)))) << r;
        EXPECT_FALSE(QFileInfo::exists(csv));
    }
}

// A stock made by create lists its lines in Russian alphabetical order, as the window does, in either locale.
TEST_F(SheetTest, LinesOfAStockMadeByCreateAreInRussianAlphabeticalOrder)
{
    TempAlias db(TempAlias::Tables::Empty);
    db.execSql(QStringLiteral("NALICH.DB"),
               QStringLiteral("INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES ('Ёлка', 'a', 1, 1), ('Ель', 'a', 1, 1),"
                              " ('Елена', 'a', 1, 1), ('Жук', 'a', 1, 1), ('Диван', 'a', 1, 1), ('ёршик', 'a', 1, 1),"
                              " ('Яблоко', 'a', 1, 1), ('арбуз', 'a', 1, 1), ('Apple', 'a', 1, 1)"));
    for (const char *locale : {"C.UTF-8", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(locale);
        const QString csv = QDir(root()).filePath(QStringLiteral("order.csv"));
        const SheetRun r = sheet({QStringLiteral("VELMO"), QStringLiteral("--csv"), csv}, db, QLatin1String(locale));
        ASSERT_EQ(r.exitCode, 0) << r;
        QStringList names;
        for (const QStringList &row : readCsvWithPython(csv).mid(1, 9))
            names << row.value(0);
        EXPECT_EQ(names, QStringList({"арбуз", "Диван", "Елена", "Ёлка", "Ель", "ёршик", "Жук", "Яблоко", "Apple"}));
    }
}

TEST_F(SheetTest, AnEmptyStockGivesTheHeaderAndZeroTotals)
{
    TempAlias db(TempAlias::Tables::Empty);
    const QString csv = QDir(root()).filePath(QStringLiteral("empty.csv"));
    const QString pdf = QDir(root()).filePath(QStringLiteral("empty.pdf"));
    const SheetRun r = sheet({QStringLiteral("VELMO"), QStringLiteral("--csv"), csv, QStringLiteral("--pdf"), pdf}, db);
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(readCsvWithPython(csv), (QList<QStringList>{kExpectedCsv.first(), {"Итого", "", "0", "", "0.00", ""}}));
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Наименование"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Итого"))) << text.toStdString();
}

// The PDF in the C locale and in Russian: money and dates in that locale's own forms (Qt takes the system locale
// from the environment), the rest of the sheet in Russian either way.
class SheetPdf : public SheetTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(SheetPdf, TextHoldsTheTotalsInTheSystemsMoneyFormat)
{
    TempAlias db;
    createFixture(db);
    const QString pdf = QDir(root()).filePath(QStringLiteral("stock.pdf"));
    const QString localeName = QString::fromLatin1(GetParam());
    const SheetRun r = sheet({QStringLiteral("VELMO"), QStringLiteral("--pdf"), pdf}, db, localeName);
    ASSERT_EQ(r.exitCode, 0) << r;

    // This test runs in C.UTF-8 too, so its own system locale is the tool's in the first case.
    const QLocale locale = localeName.startsWith(QLatin1String("ru")) ? QLocale(QLocale::Russian, QLocale::Russia)
                                                                      : QLocale::system();
    const auto money = [&](double v) { return plain(locale.toCurrencyString(v, QString(), 2)); };
    const QString text = pdfText(pdf);
    for (const QString &expected :
         {QStringLiteral("Наличие товара"), QStringLiteral("База данных VELMO"), QStringLiteral("Страница 1"),
          plain(locale.toString(QDate::currentDate(), QLocale::ShortFormat)), QStringLiteral("Наименование"),
          QStringLiteral("Номер склада"), QStringLiteral("Бук \"Люкс\", 120 см"), QStringLiteral("Итоги по складам"),
          QStringLiteral("Итого без склада"), money(34602.5), money(37500), money(50583), money(122685.5),
          money(3150.75), QStringLiteral("17")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();

    // The page as a picture: A4's proportions, and ink on it (a page that paints nothing is white).
    const QString prefix = QDir(root()).filePath(QStringLiteral("page"));
    tool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("40"),
                                      QStringLiteral("-singlefile"), pdf, prefix});
    const QImage page(prefix + QStringLiteral(".png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_NEAR(double(page.height()) / page.width(), 297.0 / 210.0, 0.01);
    int dark = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            dark += qGray(page.pixel(x, y)) < 128;
    EXPECT_GT(dark, 500);
}

INSTANTIATE_TEST_SUITE_P(AdminTest, SheetPdf, ::testing::Values("C.UTF-8", "ru_RU.UTF-8"));

TEST_F(SheetTest, EveryPageRepeatsTheColumnTitlesAndHasItsNumber)
{
    TempAlias db(TempAlias::Tables::Empty);
    db.execSql(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO NAIM VALUES ('Болт', 4)"));
    db.execSql(QStringLiteral("NALICH.DB"),
               QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
                              "INSERT INTO NALICH SELECT 'Болт', 'М-' || i, 2, 0.5 FROM n"));
    const QString pdf = QDir(root()).filePath(QStringLiteral("long.pdf"));
    const SheetRun r = sheet({QStringLiteral("VELMO"), QStringLiteral("--pdf"), pdf}, db);
    ASSERT_EQ(r.exitCode, 0) << r;

    const QString info = QString::fromUtf8(tool(QStringLiteral("pdfinfo"), {pdf}));
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
    for (int page = 1; page <= 3; ++page) {
        const QString text = pdfText(pdf, page);
        for (const QString &expected : {QStringLiteral("Наличие товара"), QStringLiteral("Наименование"),
                                        QStringLiteral("Количество"), QStringLiteral("Страница %1").arg(page)})
            EXPECT_TRUE(text.contains(expected)) << page << ": " << expected.toStdString() << "\n" << text.toStdString();
    }
    const QString all = pdfText(pdf);
    EXPECT_TRUE(all.contains(QStringLiteral("М-150")));
    EXPECT_TRUE(all.contains(QRegularExpression(QStringLiteral("Итого по складу\\s+300\\s+150.00\\s+4"))))
        << all.toStdString();
}

// A target the sheet cannot be written to is named with the reason, exit 1, and nothing is left behind: no file
// appears, every table file of every alias keeps its bytes, and what held the name (a link, a pipe, a device) is
// still there as it was. The targets are looked at as the write would reach them: through links, `..` and a linked
// folder, and by the file itself rather than its name.
struct BadTarget {
    const char *name;
    const char *option;
    // @ROOT is the test's folder (and the tool's home), @DB the alias folder (@DBNAME its last name), @RO a folder no
    // one may write, @ALIASES the alias file (in @DB). In the test's folder: link.csv -> @DB/NALICH.DB, link2.csv ->
    // link.csv, dblink -> @DB, other.csv -> the stock table of a second alias OTHER, elsewhere.csv -> plain.txt,
    // fifo, and (as root) device, a character device; real/, where the stock table of a third alias LINKED is (its
    // folder has a link to it), with a journal beside it; .pg_service.conf, and the folder .config/velmo.
    const char *path;
    const char *reason;  // a pattern; @DB, @OTHER, @ROOT, @REAL and @ALIASES stand for the paths, escaped
};

void PrintTo(const BadTarget &t, std::ostream *os)
{
    *os << t.name;
}

// What a name holds, for "still there as it was".
struct Node {
    bool exists = false;
    mode_t mode = 0;
    ino_t inode = 0;
    bool operator==(const Node &) const = default;
};

Node nodeAt(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, st.st_mode, st.st_ino};
}

std::map<QString, QByteArray> folderBytes(const QString &folder)
{
    std::map<QString, QByteArray> bytes;
    for (const QString &name : filesIn(folder))
        bytes[name] = contents(QDir(folder).filePath(name));
    return bytes;
}

class SheetBadTarget : public SheetTest, public ::testing::WithParamInterface<BadTarget> {};

TEST_P(SheetBadTarget, IsAClearErrorAndLeavesEveryTableAsItWas)
{
    QString path = QString::fromUtf8(GetParam().path);
    if (path.contains(QLatin1String("@ROOT/device")) && geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root; /dev/null stands for it here";
    // Should the check ever be lost, root's run would replace the machine's own /dev/null with a plain file; the
    // device node the test makes stands for it then.
    if (path == QLatin1String("/dev/null") && geteuid() == 0)
        GTEST_SKIP() << "as root a lost check would replace the machine's /dev/null; the test's device node stands for it";
    TempAlias other(TempAlias::Tables::Demo, QStringLiteral("OTHER"));
    TempAlias linked(TempAlias::Tables::Empty, QStringLiteral("LINKED"));
    TempAlias db;
    createFixture(db);
    db.writeAliasFile(QStringLiteral("[VELMO]\ndriver = sqlite\npath = %1\n\n[OTHER]\ndriver = sqlite\npath = %2\n\n"
                                     "[LINKED]\ndriver = sqlite\npath = %3\n")
                          .arg(db.folder(), other.folder(), linked.folder())
                          .toUtf8());
    // SQLite keeps the side files of a linked table file beside the file the link leads to.
    const QString real = QFileInfo(makeFolder(QStringLiteral("real"))).canonicalFilePath();
    ASSERT_TRUE(QFile::rename(linked.path(QStringLiteral("NALICH.DB")), real + QStringLiteral("/NALICH.DB")));
    ASSERT_TRUE(QFile::link(real + QStringLiteral("/NALICH.DB"), linked.path(QStringLiteral("NALICH.DB"))));
    for (const auto &[file, text] : {std::pair{real + QStringLiteral("/NALICH.DB-journal"), "a hot journal"},
                                     std::pair{root() + QStringLiteral("/.pg_service.conf"), "[velmo]\nhost=/tmp\n"}}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/.config/velmo")));
    // Root may write anywhere it has a permission bit for; sysfs takes no new files from anyone (a container may
    // mount it read-only, which says so in other words).
    QString readOnly = QStringLiteral("/sys");
    if (geteuid() != 0) {
        readOnly = makeFolder(QStringLiteral("read-only"));
        QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    const QDir rootDir(root());
    ASSERT_TRUE(QFile::link(db.path(QStringLiteral("NALICH.DB")), rootDir.filePath(QStringLiteral("link.csv"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("link.csv"), rootDir.filePath(QStringLiteral("link2.csv"))));
    ASSERT_TRUE(QFile::link(db.folder(), rootDir.filePath(QStringLiteral("dblink"))));
    ASSERT_TRUE(QFile::link(other.path(QStringLiteral("NALICH.DB")), rootDir.filePath(QStringLiteral("other.csv"))));
    {
        QFile plain(rootDir.filePath(QStringLiteral("plain.txt")));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.write("not a sheet");
    }
    ASSERT_TRUE(QFile::link(QStringLiteral("plain.txt"), rootDir.filePath(QStringLiteral("elsewhere.csv"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(rootDir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    if (geteuid() == 0) {  // the same device as /dev/full: a write to it fails, a replaced node would be a plain file
        ASSERT_EQ(::mknod(QFile::encodeName(rootDir.filePath(QStringLiteral("device"))).constData(), S_IFCHR | 0600,
                          makedev(1, 7)),
                  0);
    }

    path.replace(QStringLiteral("@ROOT"), root())
        .replace(QStringLiteral("@DBNAME"), QFileInfo(db.folder()).fileName())
        .replace(QStringLiteral("@DB"), db.folder())
        .replace(QStringLiteral("@REAL"), real)
        .replace(QStringLiteral("@ALIASES"), db.aliasFile())
        .replace(QStringLiteral("@RO"), readOnly);
    QString reason = QString::fromUtf8(GetParam().reason);
    reason.replace(QStringLiteral("@DB"), QRegularExpression::escape(db.folder()))
        .replace(QStringLiteral("@OTHER"), QRegularExpression::escape(other.folder()))
        .replace(QStringLiteral("@ROOT"), QRegularExpression::escape(root()))
        .replace(QStringLiteral("@REAL"), QRegularExpression::escape(real))
        .replace(QStringLiteral("@ALIASES"), QRegularExpression::escape(db.aliasFile()));
    const auto tables = folderBytes(db.folder());
    const auto otherTables = folderBytes(other.folder());
    const auto linkedTables = folderBytes(real);
    const auto rootFiles = folderBytes(root());
    const Node node = nodeAt(path);

    const SheetRun r = sheet({QStringLiteral("VELMO"), QString::fromLatin1(GetParam().option), path}, db);
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Cannot write '%1': ").arg(path))) << r;
    EXPECT_TRUE(r.err.contains(QRegularExpression(reason))) << reason.toStdString() << "\n" << r;
    EXPECT_EQ(r.out, QString()) << r;
    EXPECT_EQ(folderBytes(db.folder()), tables);
    EXPECT_EQ(folderBytes(other.folder()), otherTables);
    EXPECT_EQ(folderBytes(real), linkedTables);
    EXPECT_EQ(folderBytes(root()), rootFiles);
    EXPECT_EQ(filesIn(root() + QStringLiteral("/.config/velmo")), QStringList());
    EXPECT_EQ(nodeAt(path), node) << "what held the name was replaced";
    EXPECT_EQ(contents(rootDir.filePath(QStringLiteral("plain.txt"))), QByteArray("not a sheet"));
    if (geteuid() != 0)
        QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

INSTANTIATE_TEST_SUITE_P(
    AdminTest, SheetBadTarget,
    ::testing::Values(
        BadTarget{"MissingFolder", "--pdf", "@ROOT/no-such-folder/stock.pdf", "folder .* does not exist"},
        BadTarget{"ReadOnlyFolder", "--csv", "@RO/stock.csv", "Permission denied|Read-only file system"},
        BadTarget{"AFolder", "--csv", "@ROOT", "it is a folder"},
        BadTarget{"TheStockTable", "--csv", "@DB/NALICH.DB", "it is the table file '@DB/NALICH.DB' of alias VELMO$"},
        BadTarget{"TheStockTableInAnotherCase", "--csv", "@DB/nalich.db",
                  "differs only in case from the table file '@DB/NALICH.DB' of alias VELMO"},
        BadTarget{"ItsWal", "--pdf", "@DB/NALICH.DB-wal", "'@DB/NALICH.DB-wal', a side file of a table of alias VELMO"},
        BadTarget{"ALinkToTheStockTable", "--csv", "@ROOT/link.csv",
                  "it is a link to the table file '@DB/NALICH.DB' of alias VELMO"},
        BadTarget{"ALinkToALinkToIt", "--pdf", "@ROOT/link2.csv",
                  "it is a link to the table file '@DB/NALICH.DB' of alias VELMO"},
        BadTarget{"ALinkedFolderThenTheName", "--csv", "@ROOT/dblink/NAIM.db",
                  "it is the table file '@DB/NAIM.db' of alias VELMO"},
        BadTarget{"AWayThroughDotDot", "--csv", "@DB/../@DBNAME/NAIM.db",
                  "it is the table file '@DB/NAIM.db' of alias VELMO"},
        BadTarget{"AnotherAliasesTable", "--csv", "@ROOT/other.csv",
                  "it is a link to the table file '@OTHER/NALICH.DB' of alias OTHER"},
        BadTarget{"ALinkToAPlainFile", "--csv", "@ROOT/elsewhere.csv",
                  "it is a symbolic link \\(to '@ROOT/plain.txt'\\); a file is never written through a link"},
        BadTarget{"AFifo", "--csv", "@ROOT/fifo", "it is a FIFO$"},
        BadTarget{"ADeviceNode", "--csv", "@ROOT/device", "it is a character device$"},
        BadTarget{"DevNull", "--pdf", "/dev/null", "it is a character device$"},
        BadTarget{"ALinkedTablesRealJournal", "--csv", "@REAL/NALICH.DB-journal",
                  "it is '@REAL/NALICH.DB-journal', a side file of a table of alias LINKED$"},
        BadTarget{"ALinkedTablesRealWal", "--pdf", "@REAL/NALICH.DB-wal",
                  "it would take the place of '@REAL/NALICH.DB-wal', a side file of a table of alias LINKED$"},
        BadTarget{"TheAliasFile", "--csv", "@ALIASES", "it is the alias file '@ALIASES'$"},
        BadTarget{"TheUsersAliasFileToBe", "--csv", "@ROOT/.config/velmo/aliases.ini",
                  "it would take the place of the alias file '@ROOT/.config/velmo/aliases.ini'$"},
        BadTarget{"LibpqsServiceFile", "--csv", "@ROOT/.pg_service.conf",
                  "it is libpq's service file '@ROOT/.pg_service.conf'$"},
        BadTarget{"LibpqsPasswordFileToBe", "--pdf", "@ROOT/.pgpass",
                  "it would take the place of libpq's password file '@ROOT/.pgpass'$"}),
    [](const ::testing::TestParamInfo<BadTarget> &info) { return std::string(info.param.name); });

TEST_F(SheetTest, UsageErrorsTouchNothing)
{
    TempAlias db;
    createFixture(db);
    const QString file = QDir(root()).filePath(QStringLiteral("same"));
    for (const QStringList &args : {QStringList{QStringLiteral("VELMO")},
                                    QStringList{QStringLiteral("VELMO"), QStringLiteral("--csv"), file,
                                                QStringLiteral("--pdf"), file},
                                    QStringList{QStringLiteral("--csv"), file}}) {
        const SheetRun r = sheet(args, db);
        EXPECT_EQ(r.exitCode, 2) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("--help"))) << r;
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

// Ctrl+C in the middle of a long sheet: the process ends by that signal, no half sheet appears, and the files
// of an earlier run at those names keep their bytes. A complete run then replaces them.
TEST_F(SheetTest, AnInterruptedRunLeavesNoHalfSheetAndTheOldFilesIntact)
{
    TempAlias db(TempAlias::Tables::Empty);
    db.execSql(QStringLiteral("NALICH.DB"),
               QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                              "INSERT INTO NALICH SELECT 'Товар ' || (i % 97), 'М-' || i, i % 50, 10.25 FROM n"));
    const QString out = makeFolder(QStringLiteral("out"));
    const QString csv = QDir(out).filePath(QStringLiteral("stock.csv"));
    const QString pdf = QDir(out).filePath(QStringLiteral("stock.pdf"));
    for (const QString &path : {csv, pdf}) {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old sheet");
    }
    const QStringList args{QStringLiteral("sheet"), QStringLiteral("VELMO"), QStringLiteral("--pdf"), pdf,
                           QStringLiteral("--csv"), csv};

    auto p = process(QStringLiteral(VELMO_ADMIN_PATH), args, db);
    p->start();
    ASSERT_TRUE(p->waitForStarted(10000));
    // The first progress line says the writing is under way (a tenth of 20,000 lines; the rest takes seconds).
    QByteArray err;
    for (int i = 0; i < 600 && !err.contains("sheet: 10%"); ++i) {
        p->waitForReadyRead(100);
        err += p->readAllStandardError();
    }
    ASSERT_TRUE(err.contains("sheet: 10%")) << err.toStdString();
    ::kill(pid_t(p->processId()), SIGINT);
    SheetRun r = finish(*p);
    r.err.prepend(QString::fromUtf8(err));
    EXPECT_TRUE(r.crashed) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("interrupted"))) << r;
    EXPECT_EQ(filesIn(out), (QStringList{QStringLiteral("stock.csv"), QStringLiteral("stock.pdf")}));
    EXPECT_EQ(contents(csv), QByteArray("old sheet"));
    EXPECT_EQ(contents(pdf), QByteArray("old sheet"));

    p = process(QStringLiteral(VELMO_ADMIN_PATH), args, db);
    p->start();
    r = finish(*p);
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(filesIn(out), (QStringList{QStringLiteral("stock.csv"), QStringLiteral("stock.pdf")}));
    EXPECT_TRUE(contents(pdf).startsWith("%PDF-"));
    EXPECT_TRUE(contents(pdf).trimmed().endsWith("%%EOF"));
    EXPECT_EQ(readCsvWithPython(csv).size(), 1 + 20000 + 1 + 1) << "header, lines, one warehouse-less group, grand";
}

// The target's folder is checked, then, while the sheet is written, renamed and replaced by a link to the alias
// folder, the targets named as its table files: the sheet still lands in the folder that was checked, and every table
// keeps its bytes. The tool is stopped for the swap only to make sure it falls inside the run.
TEST_F(SheetTest, AFolderSwappedForALinkDuringTheRunDoesNotMoveTheSheetOntoATable)
{
    TempAlias db(TempAlias::Tables::Empty);
    db.execSql(QStringLiteral("NALICH.DB"),
               QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                              "INSERT INTO NALICH SELECT 'Товар ' || (i % 97), 'М-' || i, i % 50, 10.25 FROM n"));
    const QString out = makeFolder(QStringLiteral("out"));
    const QString moved = QDir(root()).filePath(QStringLiteral("out.checked"));
    const auto tables = folderBytes(db.folder());
    auto p = process(QStringLiteral(VELMO_ADMIN_PATH),
                     {QStringLiteral("sheet"), QStringLiteral("VELMO"), QStringLiteral("--pdf"),
                      QDir(out).filePath(QStringLiteral("NAIM.db")), QStringLiteral("--csv"),
                      QDir(out).filePath(QStringLiteral("NALICH.DB"))},
                     db);
    p->start();
    ASSERT_TRUE(p->waitForStarted(10000));
    QByteArray err;
    for (int i = 0; i < 600 && !err.contains("sheet: 10%"); ++i) {
        p->waitForReadyRead(100);
        err += p->readAllStandardError();
    }
    ASSERT_TRUE(err.contains("sheet: 10%")) << err.toStdString();
    ::kill(pid_t(p->processId()), SIGSTOP);
    const bool swapped = QFile::rename(out, moved) && QFile::link(db.folder(), out);
    ::kill(pid_t(p->processId()), SIGCONT);
    SheetRun r = finish(*p);
    r.err.prepend(QString::fromUtf8(err));
    ASSERT_TRUE(swapped);
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(folderBytes(db.folder()), tables);
    EXPECT_EQ(filesIn(moved), (QStringList{QStringLiteral("NAIM.db"), QStringLiteral("NALICH.DB")}));
    EXPECT_EQ(readCsvWithPython(QDir(moved).filePath(QStringLiteral("NALICH.DB"))).size(), 1 + 20000 + 1 + 1);
    EXPECT_TRUE(contents(QDir(moved).filePath(QStringLiteral("NAIM.db"))).startsWith("%PDF-"));
}

// Progress: a bar redrawn in place on a terminal (script(1) gives the tool one), plain lines in a log.
TEST_F(SheetTest, ShowsABarOnATerminalAndPlainLinesElsewhere)
{
    TempAlias db(TempAlias::Tables::Empty);
    db.execSql(QStringLiteral("NALICH.DB"),
               QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                              "INSERT INTO NALICH SELECT 'Товар', 'М-' || i, 1, 1 FROM n"));
    const QString csv = QDir(root()).filePath(QStringLiteral("stock.csv"));

    SheetRun r = sheet({QStringLiteral("VELMO"), QStringLiteral("--csv"), csv}, db);
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("sheet: 10% (200 of 2000 lines)\n"))) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("sheet: 100% (2000 of 2000 lines)\n"))) << r;
    EXPECT_FALSE(r.err.contains(QLatin1Char('\r'))) << r;

    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        GTEST_SKIP() << "script(1) is not installed";
    auto p = process(script,
                     {QStringLiteral("-qec"),
                      QStringLiteral("'%1' sheet VELMO --csv '%2'").arg(QStringLiteral(VELMO_ADMIN_PATH), csv),
                      QStringLiteral("/dev/null")},
                     db);
    p->start();
    r = finish(*p);
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("\r["))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("100%  2000 / 2000\r\n"))) << r;
    EXPECT_FALSE(r.out.contains(QStringLiteral("sheet: 10%"))) << r;
}

// A name with a NUL inside is a name the table holds whole, as copy writes it to a file that can hold it: the CSV
// has its bytes, and only the product of exactly that name gives it a warehouse (not the one cut at the NUL).
TEST_F(SheetTest, ANameWithANulInsideArrivesWholeWithItsOwnWarehouse)
{
    TempAlias db(TempAlias::Tables::Empty);
    db.execSql(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO NAIM VALUES (CAST(x'41004142' AS TEXT), 7)"));
    db.execSql(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO NALICH VALUES (CAST(x'41004142' AS TEXT), 'a', 1, 1), "
                                                           "('A', 'b', 1, 1)"));
    const QString csv = QDir(root()).filePath(QStringLiteral("stock.csv"));
    const SheetRun r = sheet({QStringLiteral("VELMO"), QStringLiteral("--csv"), csv}, db);
    ASSERT_EQ(r.exitCode, 0) << r;
    const QByteArray written = contents(csv);
    EXPECT_TRUE(written.contains(QByteArray("\r\nA\0AB,a,1,", 11) + "1.00,1.00,7\r\n")) << written.toHex().toStdString();
    EXPECT_TRUE(written.contains("\r\nA,b,1,1.00,1.00,\r\n")) << written.toHex().toStdString();
}

// Names another tool stored as bytes that are not UTF-8 (two different CP1251 names, a blob): the sheet either
// stops naming the line, as it does for a quantity it cannot total, or hands over the bytes the table holds. It
// never writes replacement characters in their place under "wrote", where two different products read the same.
TEST_F(SheetTest, ANameThatIsNotUtf8StopsItOrArrivesAsItsBytes)
{
    TempAlias db(TempAlias::Tables::Empty);
    db.execSql(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO NAIM VALUES (CAST(x'c5ebfc' AS TEXT), 1)"));
    db.execSql(QStringLiteral("NALICH.DB"),
               QStringLiteral("INSERT INTO NALICH VALUES (CAST(x'c5ebfc' AS TEXT), 'a', 1, 100), "
                              "(CAST(x'd1eef1ed' AS TEXT), 'b', 1, 100)"));
    const QString csv = QDir(root()).filePath(QStringLiteral("stock.csv"));
    const SheetRun r = sheet({QStringLiteral("VELMO"), QStringLiteral("--csv"), csv}, db);
    if (r.exitCode != 0) {
        EXPECT_FALSE(QFileInfo::exists(csv)) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("Stock line 1")) && r.err.contains(QStringLiteral("UTF-8"))) << r;
        EXPECT_EQ(filesIn(root()), QStringList{}) << "a file was left beside the target";
        return;
    }
    const QByteArray written = contents(csv);
    EXPECT_FALSE(written.contains("\xef\xbf\xbd")) << "the sheet wrote U+FFFD in place of the stored bytes\n" << r;
    EXPECT_TRUE(written.contains("\xc5\xeb\xfc") && written.contains("\xd1\xee\xf1\xed")) << r;
}
