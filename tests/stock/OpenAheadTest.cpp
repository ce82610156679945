// The window's tables opened ahead on a worker thread, as the program starts: the window takes the very connections
// the worker opened (each table file is held once, by the window), shows what it shows when it opens them itself,
// and after a table that failed the worker opens nothing more.
#include "WindowFixture.h"

#include "controls/TApplication.h"
#include "dataset/Exceptions.h"
#include "dataset/OpenAhead.h"
#include "stock/StockData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <sqlite3.h>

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

// The window refuses the product table after the worker opened it (it is some other table) while another
// program holds the stock table locked: the error box is the same as ever, but the end of the opening waits for the
// worker to wait out the stock table's busy timeout, though no window will ever take that table. The clerk's OK on
// the start-up box is followed by seconds with no window at all before the program ends (before, it ended at once).
TEST_F(OpenedAhead, AWindowThatFailedDoesNotWaitForAStockTableItWillNeverTake)
{
    velmo::test::TempAlias folder(velmo::test::TempAlias::Tables::Empty);
    QFile::remove(folder.path("NAIM.db"));
    folder.execSql("NAIM.db", "CREATE TABLE other (a, b); INSERT INTO other VALUES (1, 2)");
    sqlite3 *locker = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(folder.path("NALICH.DB")).constData(), &locker,
                              SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM NALICH WHERE 0;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    QElapsedTimer start;
    start.start();
    qint64 failedAfter = 0;
    {
        const OpenAhead ahead(stockTablesToOpen());
        EXPECT_THROW(Application->CreateForm(Form1), Exception);
        failedAfter = start.elapsed();  // the start-up box is shown here; the program returns once the opening ends
    }
    EXPECT_LT(failedAfter, 1000) << "ms until the start failed";
    EXPECT_LT(start.elapsed() - failedAfter, 1000) << "ms between the failed start and the program's end";
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(locker);
}

} // namespace
