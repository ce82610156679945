// The launcher's steps without its window, on real alias files and table files: when a first start is due at all,
// and that a step that fails leaves the alias file and the tables as they were.
#include "engine/AliasFile.h"
#include "tools/launcher/FirstStock.h"

#include "support/DriverDb.h"
#include "support/TempAlias.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

using velmo::engine::AliasDef;
using namespace velmo::launcher;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The alias file's text as another editor might leave it, and whether the program's alias counts as defined.
struct AliasFileCase {
    const char *name;
    const char *text;  // nullptr: no file at all
    bool defined;
};

void PrintTo(const AliasFileCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProgramAliasDefined : public ::testing::TestWithParam<AliasFileCase> {};

} // namespace

TEST_P(ProgramAliasDefined, OnlyAReadableFileWithoutVelmoAsksForAFirstStock)
{
    velmo::test::TempAlias alias;
    if (GetParam().text)
        alias.writeAliasFile(GetParam().text);
    else
        QFile::remove(alias.aliasFile());
    EXPECT_EQ(programAliasDefined(), GetParam().defined);
}

INSTANTIATE_TEST_SUITE_P(
    FirstStock, ProgramAliasDefined,
    ::testing::Values(AliasFileCase{"NoFile", nullptr, false},
                      AliasFileCase{"EmptyFile", "", false},
                      AliasFileCase{"OtherAliasesOnly", "[SHOP]\ndriver = sqlite\npath = /srv/shop\n", false},
                      AliasFileCase{"Defined", "[VELMO]\ndriver = sqlite\npath = /srv/stock\n", true},
                      // Alias names compare as the engine compares them.
                      AliasFileCase{"DefinedInOtherCase", "[velmo]\ndriver = sqlite\npath = /srv/stock\n", true},
                      // The program's own box says what is wrong with such a file; no dialog hides it.
                      AliasFileCase{"Malformed", "[VELMO\ndriver = sqlite\n", true}),
    [](const ::testing::TestParamInfo<AliasFileCase> &info) { return std::string(info.param.name); });

TEST(FirstStock, AnAliasDefinedMeanwhileIsNeverReplaced)
{
    velmo::test::TempAlias alias;
    alias.writeAliasFile("[VELMO]\ndriver = postgresql\nservice = shared\n");
    const QByteArray before = contents(alias.aliasFile());

    AliasDef mine;
    mine.name = kProgramAlias;
    mine.driver = QStringLiteral("sqlite");
    mine.path = alias.folder();
    EXPECT_THROW(defineProgramAlias(mine), std::exception);
    EXPECT_EQ(contents(alias.aliasFile()), before);
}

TEST(FirstStock, ANewStockWhereAFileStandsMakesNothing)
{
    velmo::test::TempAlias alias;
    const QString file = alias.path(QStringLiteral("stock"));
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_THROW(prepareNewStock(file), std::exception);
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(QFileInfo(file).size(), 0);
}

TEST(FirstStock, AFolderWithoutTheTablesIsRefusedAndKeptEmpty)
{
    velmo::test::TempAlias alias;
    const QString folder = alias.path(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(folder));
    try {
        prepareFolderStock(folder);
        FAIL() << "an empty folder passed the check";
    } catch (const std::exception &e) {
        EXPECT_TRUE(errorText(e).contains(QStringLiteral("NAIM"))) << errorText(e).toStdString();
    }
    EXPECT_TRUE(QDir(folder).isEmpty());
}

// A clerk who tried the demo, removed VELMO and tries it again gets the same demo, not a refusal of its tables.
TEST(FirstStock, ADemoStockIsMadeOnceThenOpenedAsItIs)
{
    velmo::test::TempAlias alias;
    const QString folder = alias.path(QStringLiteral("share/velmo/demo"));
    AliasDef first;
    ASSERT_NO_THROW(first = prepareDemoStock(folder).alias);
    EXPECT_EQ(first.path, QDir::cleanPath(folder));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/NALICH.DB")).isFile());
    AliasDef again;
    EXPECT_NO_THROW(again = prepareDemoStock(folder).alias);
    EXPECT_EQ(again.path, first.path);
}

// A step that fails after the tables are made (here the alias file is a link into a folder that is not there)
// takes away the tables and the folder it made, so that once the cause is fixed the same choice works.
TEST(FirstStock, AFailedNewStockTakesItsTablesAwaySoARetryWorks)
{
    velmo::test::TempAlias alias;
    const QString stock = alias.path(QStringLiteral("share/velmo/stock"));
    const QString target = alias.path(QStringLiteral("elsewhere/aliases.ini"));
    ASSERT_TRUE(QFile::remove(alias.aliasFile()));
    ASSERT_TRUE(QFile::link(target, alias.aliasFile()));

    try {
        carryOutChoice([&] { return prepareNewStock(stock); });
        FAIL() << "an alias file that cannot be written did not fail the choice";
    } catch (const std::exception &e) {
        EXPECT_TRUE(errorText(e).contains(QStringLiteral("elsewhere"))) << errorText(e).toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(stock));
    EXPECT_TRUE(QFileInfo::exists(alias.path(QStringLiteral("share/velmo"))))
        << "only the folder the choice made itself goes";

    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
    EXPECT_EQ(carryOutChoice([&] { return prepareNewStock(stock); }), ChoiceOutcome::Defined);
    EXPECT_TRUE(QFileInfo(stock + QStringLiteral("/NALICH.DB")).isFile());
    EXPECT_TRUE(QFileInfo(alias.aliasFile()).isSymLink()) << "the link is written through";
    EXPECT_TRUE(programAliasDefined());
}

// A second launcher that finds VELMO defined (before its choice, or while it made its tables) runs the program on
// that definition and leaves nothing of its own behind.
TEST(FirstStock, ASecondLauncherFindingVelmoDefinedMakesNothing)
{
    velmo::test::TempAlias alias;
    alias.writeAliasFile("[SHOP]\ndriver = sqlite\npath = /srv/shop\n");
    const QString stock = alias.path(QStringLiteral("share/velmo/stock"));
    const QByteArray theirs = "[SHOP]\ndriver = sqlite\npath = /srv/shop\n\n[VELMO]\ndriver = postgresql\nservice = s\n";

    struct Moment {
        const char *name;
        bool before;  // defined before the choice, else while its tables were made
    };
    for (const Moment m : {Moment{"before", true}, Moment{"meanwhile", false}}) {
        SCOPED_TRACE(m.name);
        alias.writeAliasFile("[SHOP]\ndriver = sqlite\npath = /srv/shop\n");
        if (m.before)
            alias.writeAliasFile(theirs);
        const ChoiceOutcome outcome = carryOutChoice([&] {
            PreparedStock p = prepareNewStock(stock);
            alias.writeAliasFile(theirs);
            return p;
        });
        EXPECT_EQ(outcome, ChoiceOutcome::DefinedMeanwhile);
        EXPECT_FALSE(QFileInfo::exists(stock));
        EXPECT_EQ(contents(alias.aliasFile()), theirs);
    }
}

// A demo stopped half-way is finished by the next demo choice; a stock that has lines of its own is left alone.
TEST(FirstStock, AHalfMadeDemoIsFinishedAndAStockWithLinesKept)
{
    struct Case {
        const char *name;
        const char *file;     // the table `sql` runs on; nullptr: NALICH.DB removed (stopped between the tables)
        const char *sql;
        int products, lines;  // what the demo choice must leave
    };
    const Case cases[] = {
        {"OneTableOnly", nullptr, nullptr, 6, 8},
        {"NoRowsYet", "NAIM.db", "SELECT 1", 6, 8},
        {"SomeProductsNoLines", "NAIM.db",
         "INSERT INTO NAIM(Naim, NSklad) VALUES ('\xd0\xa1\xd1\x82\xd0\xbe\xd0\xbb', 1), "
         "('\xd0\xa1\xd1\x82\xd1\x83\xd0\xbb', 1)", 6, 8},
        {"LinesOfItsOwn", "NALICH.DB", "INSERT INTO NALICH(Naim, Model, Kolvo, Zena) VALUES ('X', 'Y', 1, 2)", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The demo folder as the stopped run left it.
        velmo::test::TempAlias demo(velmo::test::TempAlias::Tables::Empty);
        if (c.file)
            demo.execSql(QString::fromLatin1(c.file), QString::fromUtf8(c.sql));
        else
            ASSERT_TRUE(QFile::remove(demo.path(QStringLiteral("NALICH.DB"))));
        ASSERT_NO_THROW(prepareDemoStock(demo.folder()));
        EXPECT_EQ(demo.querySql(QStringLiteral("NAIM.db"), QStringLiteral("SELECT count(*) FROM NAIM")).toInt(),
                  c.products);
        EXPECT_EQ(demo.querySql(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM NALICH")).toInt(),
                  c.lines);
    }
}

namespace {

// Sets an environment variable (or unsets it, for nullptr) while it lives.
class Env {
public:
    Env(const char *name, const char *value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_saved = qgetenv(name);
        value ? void(qputenv(name, value)) : void(qunsetenv(name));
    }
    ~Env() { m_saved ? void(qputenv(m_name, *m_saved)) : void(qunsetenv(m_name)); }
    Env(const Env &) = delete;
    Env &operator=(const Env &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_saved;
};

} // namespace

// Where the stock goes and which libpq files the dialog names follow the environment as libpq and XDG read it.
TEST(FirstStock, PlacesAndFilesShownFollowTheEnvironment)
{
    QTemporaryDir home;
    const Env homeVar("HOME", home.path().toLocal8Bit().constData());
    struct Case {
        const char *name;
        const char *dataHome;  // XDG_DATA_HOME
        const char *services;  // PGSERVICEFILE
        const char *passwords; // PGPASSFILE
        QString stock, serviceFile, passwordFile;
    };
    const Case cases[] = {
        {"Unset", nullptr, nullptr, nullptr, home.path() + QStringLiteral("/.local/share/velmo/stock"),
         QStringLiteral("~/.pg_service.conf"), QStringLiteral("~/.pgpass")},
        // XDG: a relative path is to be ignored, not taken from wherever the launcher started.
        {"RelativeDataHome", "reldata", nullptr, nullptr, home.path() + QStringLiteral("/.local/share/velmo/stock"),
         QStringLiteral("~/.pg_service.conf"), QStringLiteral("~/.pgpass")},
        {"AbsoluteAndVariables", "/srv/data", "/etc/shop/services.conf", "/etc/shop/pass",
         QStringLiteral("/srv/data/velmo/stock"), QStringLiteral("/etc/shop/services.conf"),
         QStringLiteral("/etc/shop/pass")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Env data("XDG_DATA_HOME", c.dataHome);
        const Env services("PGSERVICEFILE", c.services);
        const Env passwords("PGPASSFILE", c.passwords);
        EXPECT_EQ(newStockFolder(), c.stock);
        EXPECT_EQ(serviceFileShown(), c.serviceFile);
        EXPECT_EQ(passwordFileShown(), c.passwordFile);
    }
}

// A label that wraps its text never breaks a path: the demo folder reads as one place.
TEST(FirstStock, APathShownIsNeverBrokenAcrossLines)
{
    const QString shown = unbrokenPath(QDir::homePath() + QStringLiteral("/.local/share/velmo/demo"));
    EXPECT_EQ(QString(shown).remove(QChar(0x2060)), QStringLiteral("~/.local/share/velmo/demo"));
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, shown);
    for (qsizetype at = lines.toNextBoundary(); at >= 0 && at < shown.size(); at = lines.toNextBoundary())
        ADD_FAILURE() << "a line may break at " << at << " of " << shown.toStdString();
}

// The way to an existing stock is named only when one is there (any case of the table names counts).
TEST(FirstStock, StockTablesInAFolderAreToldByTheirNames)
{
    velmo::test::TempAlias alias;
    EXPECT_FALSE(stockTablesIn(alias.folder()));
    EXPECT_FALSE(stockTablesIn(alias.path(QStringLiteral("missing"))));
    QFile(alias.path(QStringLiteral("nalich.db"))).open(QIODevice::WriteOnly);
    EXPECT_TRUE(stockTablesIn(alias.folder()));
}

// A shared stock whose table tells no window of other clerks' saves still opens, and the clerk is told so.
TEST(FirstStock, TheChecksWarningsReachTheClerk)
{
    const QString missing = velmo::test::driverMissing(velmo::test::DriverKind::Postgresql);
    if (!missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing);
    velmo::test::DriverDb pg(velmo::test::DriverKind::Postgresql, QStringLiteral("SERVER"));
    pg.createStock(true);
    pg.pg()->exec(QStringLiteral("DROP TRIGGER velmo_notify ON nalich"));
    QStringList warnings;
    ASSERT_EQ(carryOutChoice([&] { return prepareSharedStock(pg.pg()->service()); }, &warnings),
              ChoiceOutcome::Defined);
    ASSERT_EQ(warnings.size(), 1) << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warnings.constFirst().contains(QStringLiteral("NALICH.DB"))) << warnings.constFirst().toStdString();
}
