// The window's tables opened ahead on a worker thread, as the program starts: the window takes the very connections
// the worker opened (each table file is held once, by the window), shows what it shows when it opens them itself,
// and after a table that failed the worker opens nothing more.
#include "WindowFixture.h"

#include "controls/TApplication.h"
#include "dataset/Exceptions.h"
#include "dataset/OpenAhead.h"
#include "stock/StockData.h"

#include <QDir>
#include <QFileInfo>

namespace {

// How many of this process's file descriptors are open on `file` (SQLite's side files not counted).
int descriptorsOn(const QString &file)
{
    const QFileInfo info(file);
    const QString target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int n = 0;
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds.filePath(fd)) == target)
            ++n;
    return n;
}

class OpenedAhead : public WindowFixture {};

TEST_F(OpenedAhead, TheWindowTakesTheTablesTheWorkerOpened)
{
    fill({{"Стол", 1}, {"Стул", 2}}, {{"Стул", "Бук", 4, 1500}, {"Стол", "Ольха", 2, 4200.5}});
    openWindow();
    const QStringList shownByTheWindow = {cell(form->DBGrid1, 0, 0), cell(form->DBGrid2, 0, 0),
                                          cell(form->DBGrid2, 1, 3), form->DBText1->text()};
    closeWindow();

    const OpenAhead ahead(stockTablesToOpen());
    openWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(QStringList({cell(form->DBGrid1, 0, 0), cell(form->DBGrid2, 0, 0), cell(form->DBGrid2, 1, 3),
                           form->DBText1->text()}),
              shownByTheWindow);
    // Nothing was opened twice: the worker's connections are the window's own.
    EXPECT_EQ(descriptorsOn(alias.path("NAIM.db")), 1);
    EXPECT_EQ(descriptorsOn(alias.path("NALICH.DB")), 1);
    // And they are the window's to write with, on this thread.
    click(form->EditButton);
    form->Table2Kolvo->setText("9");
    click(form->PostButton);
    EXPECT_TRUE(dialogs.calls.empty()) << dialogs.texts(velmo::test::FakeDialogs::Error).join("|").toStdString();
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT Kolvo FROM NALICH WHERE Naim = 'Стол'").toInt(), 9);
}

// A table whose open fails stops the worker: the stock table after it is never opened. One the window refuses after
// it was opened (a field it needs is missing) comes too late to stop the worker, and the stock table it opened
// meanwhile is closed, never used, when the opening ends.
TEST_F(OpenedAhead, AfterTheProductTableFailsTheStockTableIsLeftAsItWas)
{
    struct Case {
        const char *what;
        std::function<void(velmo::test::TempAlias &)> damage;
        int stockOpenedAhead;
    };
    const Case cases[] = {
        {"no product table file", [](auto &a) { QFile::remove(a.path("NAIM.db")); }, 0},
        {"a product table without NSklad",
         [](auto &a) {
             a.execSql("NAIM.db", "DROP TABLE NAIM");
             a.execSql("NAIM.db", "CREATE TABLE NAIM (Naim VARCHAR(20) NOT NULL)");
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        velmo::test::TempAlias folder(velmo::test::TempAlias::Tables::Empty);
        c.damage(folder);
        {
            const OpenAhead ahead(stockTablesToOpen());
            EXPECT_THROW(Application->CreateForm(Form1), Exception);
            EXPECT_EQ(Form1, nullptr);
            EXPECT_EQ(descriptorsOn(folder.path("NAIM.db")), 0);
            if (c.stockOpenedAhead == 0)
                EXPECT_EQ(descriptorsOn(folder.path("NALICH.DB")), 0);
        }
        EXPECT_EQ(descriptorsOn(folder.path("NALICH.DB")), 0);
    }
}

} // namespace
