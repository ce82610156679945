// Creating the window opens the product table, then the stock table; any failure destroys what was built, leaves
// Form1 nil and passes the error on with the exact message the start-up box shows, whether the tables were opened
// ahead while the window was being built (as the program does) or by the window itself.
#include "WindowFixture.h"

#include "controls/TApplication.h"
#include "dataset/Exceptions.h"
#include "dataset/OpenAhead.h"
#include "stock/StockData.h"

#include <QApplication>
#include <optional>
#include <sys/stat.h>

namespace {

struct BrokenFolder {
    const char *what;
    std::function<void(velmo::test::TempAlias &)> damage;
    const char *className;
    QString message;  // exact, or a prefix when it ends in "…"
};

class StartupFailure : public WindowFixture {};

TEST_F(StartupFailure, EachBrokenFolderFailsWithItsOwnMessage)
{
    const BrokenFolder cases[] = {
        {"Kolvo a character field",
         [](auto &a) {
             a.execSql("NALICH.DB", "DROP TABLE NALICH");
             a.execSql("NALICH.DB", "CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL, "
                                    "Kolvo VARCHAR(5) NOT NULL, Zena MONEY NOT NULL)");
             a.execSql("NALICH.DB", "CREATE INDEX Naim ON NALICH (Naim)");
         },
         "EDatabaseError", "Table2: Type mismatch for field 'Количество', expecting: SmallInt actual: String"},
        {"Zena a character field",
         [](auto &a) {
             a.execSql("NALICH.DB", "DROP TABLE NALICH");
             a.execSql("NALICH.DB", "CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL, "
                                    "Kolvo SMALLINT NOT NULL, Zena VARCHAR(10) NOT NULL)");
             a.execSql("NALICH.DB", "CREATE INDEX Naim ON NALICH (Naim)");
         },
         "EDatabaseError", "Table2: Type mismatch for field 'Цена', expecting: Currency actual: String"},
        {"no Model field",
         [](auto &a) {
             a.execSql("NALICH.DB", "DROP TABLE NALICH");
             a.execSql("NALICH.DB", "CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL, Kolvo SMALLINT NOT NULL, "
                                    "Zena MONEY NOT NULL)");
             a.execSql("NALICH.DB", "CREATE INDEX Naim ON NALICH (Naim)");
         },
         "EDatabaseError", "Table2: Field 'Модель' not found"},
        {"NAIM.db without NSklad",
         [](auto &a) {
             a.execSql("NAIM.db", "DROP TABLE NAIM");
             a.execSql("NAIM.db", "CREATE TABLE NAIM (Naim VARCHAR(20) NOT NULL)");
         },
         "EDatabaseError", "Table1: Field 'NSklad' not found"},
        {"no index Naim",
         [](auto &a) { a.execSql("NALICH.DB", "DROP INDEX Naim"); },
         "EDBEngineError", "Index 'Naim' not found in table '…"},
        {"alias not defined",
         [](auto &a) { a.writeAliasFile(""); },
         "EDBEngineError", "Alias 'VELMO' is not defined …"},
        {"no stock table file",
         [](auto &a) { QFile::remove(a.path("NALICH.DB")); },
         "EDBEngineError", "Table file '…"},
        {"a stock table file that is not a table",
         [](auto &a) {
             QFile::remove(a.path("NALICH.DB"));
             QFile f(a.path("NALICH.DB"));
             f.open(QIODevice::WriteOnly);
             f.write(QByteArray(4096, 'x'));
         },
         "EDBEngineError", "'…"},
        {"a pipe in the product table's place",
         [](auto &a) {
             QFile::remove(a.path("NAIM.db"));
             ASSERT_EQ(::mkfifo(QFile::encodeName(a.path("NAIM.db")).constData(), 0600), 0);
         },
         "EDBEngineError", "'…"},
        {"a stock table file holding another table",
         [](auto &a) {
             QFile::remove(a.path("NALICH.DB"));
             a.execSql("NALICH.DB", "CREATE TABLE GOODS (Naim VARCHAR(20))");
         },
         "EDBEngineError", "Index 'Naim' not found in table '…"},
        {"an alias on a server nobody defined",
         [](auto &a) { a.writeAliasFile("[VELMO]\ndriver = postgresql\nservice = velmo-nowhere-defined\n"); },
         "EDBEngineError", "Cannot connect to the database of alias 'VELMO' (service 'velmo-nowhere-defined'): …"},
    };
    for (const BrokenFolder &c : cases) {
        SCOPED_TRACE(c.what);
        velmo::test::TempAlias folder(velmo::test::TempAlias::Tables::Empty);
        c.damage(folder);
        const int windowsBefore = int(QApplication::topLevelWidgets().size());
        QString byTheWindow;
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(ahead ? "opened ahead" : "opened by the window");
            std::optional<OpenAhead> opening;
            if (ahead)
                opening.emplace(stockTablesToOpen());
            try {
                Application->CreateForm(Form1);
                ADD_FAILURE() << "the window opened";
                delete Form1;
            } catch (const Exception &e) {
                EXPECT_EQ(e.ClassName(), QString::fromLatin1(c.className));
                if (c.message.endsWith(QStringLiteral("…")))
                    EXPECT_TRUE(e.Message.startsWith(c.message.chopped(1))) << e.Message.toStdString();
                else
                    EXPECT_EQ(e.Message, c.message);
                EXPECT_TRUE(StartupErrorText(e).startsWith(QStringLiteral("Exception %1 in module ").arg(c.className)));
                EXPECT_TRUE(StartupErrorText(e).endsWith(QStringLiteral(".\n") + e.Message));
                if (ahead)
                    EXPECT_EQ(StartupErrorText(e), byTheWindow);
                else
                    byTheWindow = StartupErrorText(e);
            }
            EXPECT_EQ(Form1, nullptr);
            EXPECT_EQ(int(QApplication::topLevelWidgets().size()), windowsBefore) << "the partly built window is gone";
        }
    }
}

// Opening compares kinds by class only: a stock table of the same classes but other widths opens and is edited.
TEST_F(WindowFixture, LegacyKindsOfTheSameClassOpenAndAreEdited)
{
    alias.execSql("NALICH.DB", "DROP TABLE NALICH");
    alias.execSql("NALICH.DB", "CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL, "
                               "Kolvo INTEGER NOT NULL, Zena REAL NOT NULL)");
    alias.execSql("NALICH.DB", "CREATE INDEX Naim ON NALICH (Naim)");
    fill({{"Стол", 1}}, {{"Стол", "Ольха", 5, 4200.5}});
    openWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(cell(form->DBGrid2, 0, 2), "5 шт");
    EXPECT_EQ(form->Table2Summa->AsFloat(), 5 * 4200.5);
    click(form->EditButton);
    form->Table2Kolvo->setText("7");
    form->Table2Zena->setAsFloat(10.25);
    click(form->PostButton);
    EXPECT_TRUE(dialogs.calls.empty()) << dialogs.texts(velmo::test::FakeDialogs::Error).join("|").toStdString();
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT Kolvo || '|' || Zena FROM NALICH").toString(), "7|10.25");
    // The short integer field still keeps its own range, whatever the column could hold.
    click(form->EditButton);
    EXPECT_THROW(form->Table2Kolvo->setText("-40000"), EDatabaseError);
    click(form->CancelButton);
}

TEST_F(StartupFailure, ClosingDuringAnInsertDiscardsTheNewLineWithoutAsking)
{
    fill({{"Стол", 1}}, {});
    openWindow();
    click(form->InsertButton);
    form->Table2Naim->setAsString("Стол");
    form->Table2Model->setAsString("Бук");
    form->Table2Kolvo->setAsInteger(1);
    form->Table2Zena->setAsFloat(1);
    dialogs.clear();
    form->close();
    closeWindow();
    EXPECT_EQ(linesInFile(), 0);
    EXPECT_TRUE(dialogs.calls.empty());
}

} // namespace
