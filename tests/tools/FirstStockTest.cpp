// The launcher's steps without its window, on real alias files and table files: when a first start is due at all,
// and that a step that fails leaves the alias file and the tables as they were.
#include "engine/AliasFile.h"
#include "tools/launcher/FirstStock.h"

#include "support/TempAlias.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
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
    ASSERT_NO_THROW(first = prepareDemoStock(folder));
    EXPECT_EQ(first.path, QDir::cleanPath(folder));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/NALICH.DB")).isFile());
    AliasDef again;
    EXPECT_NO_THROW(again = prepareDemoStock(folder));
    EXPECT_EQ(again.path, first.path);
}
