// Another clerk's saves show in an open window without the clerk doing anything: in both lists, on the same current
// line, with the scroll bar over the table as it now is, and never over a line being added or changed nor under a box
// that asks about the current line.
#include "WindowFixture.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

namespace {

class LiveView : public WindowFixture {
protected:
    // Lets the window run until `done` holds, for at most three seconds.
    static bool within(const std::function<bool()> &done) { return QTest::qWaitFor(done, 3000); }
    void otherClerk(const char *file, const QString &sql) { alias.execSqlElsewhere(QString::fromLatin1(file), sql); }

    // The models a grid shows, top to bottom, in column `column`.
    static QStringList column(TDBGrid *grid, int column)
    {
        QStringList out;
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            out << cell(grid, r, column);
        return out;
    }
};

} // namespace

TEST_F(LiveView, BothListsShowAnotherClerksSavesAndTheCurrentLineStays)
{
    fill({{"Стол", 1}, {"Шкаф", 3}}, {{"Шкаф", "Комфорт", 3, 12500}, {"Стол", "Ольха", 5, 4200.5}});
    openWindow();
    form->Table2->Last();  // Шкаф/Комфорт
    ASSERT_EQ(form->DBEdit1->text(), "Комфорт");

    otherClerk("NAIM.db", QStringLiteral("INSERT INTO NAIM VALUES ('Диван', 7)"));
    otherClerk("NALICH.DB", QStringLiteral("INSERT INTO NALICH VALUES ('Диван', 'Уют', 2, 18990)"));
    EXPECT_TRUE(within([&] { return column(form->DBGrid2, 1) == QStringList({"Уют", "Ольха", "Комфорт"})
                                 && column(form->DBGrid1, 0) == QStringList({"Стол", "Шкаф", "Диван"}); }))
        << column(form->DBGrid2, 1).join(',').toStdString() << " / " << column(form->DBGrid1, 0).join(',').toStdString();
    EXPECT_EQ(form->DBEdit1->text(), "Комфорт");
    EXPECT_EQ(form->DBGrid2->currentIndex().row(), 2);
    EXPECT_EQ(cell(form->DBGrid2, 0, 5), "7");  // the new line's warehouse number, from the new product

    // A change and a delete of the current line.
    otherClerk("NALICH.DB", QStringLiteral("UPDATE NALICH SET Model = 'Комфорт-2' WHERE Model = 'Комфорт'"));
    EXPECT_TRUE(within([&] { return form->DBEdit1->text() == "Комфорт-2"; }));
    otherClerk("NALICH.DB", QStringLiteral("DELETE FROM NALICH WHERE Model = 'Комфорт-2'"));
    EXPECT_TRUE(within([&] { return column(form->DBGrid2, 1) == QStringList({"Уют", "Ольха"}); }));
    EXPECT_EQ(form->DBEdit1->text(), "Ольха");
    EXPECT_EQ(form->DBGrid2->currentIndex().row(), 1);
}

TEST_F(LiveView, TheScrollBarFollowsRowsComingAndGoing)
{
    alias.execSql("NALICH.DB", QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                                              "INSERT INTO NALICH SELECT 'Стол', printf('М-%04d', i), 1, 1 FROM n"));
    openWindow();
    form->Table2->setRecNo(150);
    QScrollBar *bar = form->DBGrid2->verticalScrollBar();
    const int page = bar->pageStep();
    ASSERT_EQ(bar->maximum(), 300 - page);

    // Lines above the current one come, then lines below it go.
    otherClerk("NALICH.DB", QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                                           "INSERT INTO NALICH SELECT 'Диван', printf('Д-%04d', i), 1, 1 FROM n"));
    EXPECT_TRUE(within([&] { return bar->maximum() == 400 - page; }));
    EXPECT_EQ(form->DBEdit1->text(), "М-0150");
    EXPECT_EQ(form->Table2->RecNo(), 250);
    EXPECT_LE(bar->value(), 249);
    EXPECT_GT(bar->value() + page, 249);

    otherClerk("NALICH.DB", QStringLiteral("DELETE FROM NALICH WHERE Model > 'М-0100'"));
    EXPECT_TRUE(within([&] { return bar->maximum() == 200 - page; }));
    EXPECT_EQ(form->DBEdit1->text(), "М-0100");  // the current line went: the one now at its place, the last
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LiveView, ALineBeingAddedIsNotDisturbedAndTheListCatchesUpAfterwards)
{
    fill({{"Стол", 1}}, {{"Стол", "Ольха", 5, 4200.5}});
    openWindow();
    click(form->InsertButton);
    ASSERT_EQ(form->Table2->State(), dsInsert);
    form->DBEdit1->setFocus();
    type(form->DBEdit1, "Nova");
    otherClerk("NALICH.DB", QStringLiteral("INSERT INTO NALICH VALUES ('Диван', 'Уют', 2, 18990)"));
    // The ticks that would show the line in Browse come and go.
    for (int tick = 0; tick < 3; ++tick) {
        form->Table1->pollNow();
        form->Table2->pollNow();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(form->Table2->State(), dsInsert);
    EXPECT_EQ(form->DBEdit1->text(), "Nova");
    EXPECT_TRUE(form->DBEdit1->hasFocus());
    EXPECT_EQ(form->DBGrid2->model()->rowCount(), 2);  // the pending line and Ольха

    click(form->CancelButton);
    EXPECT_EQ(column(form->DBGrid2, 1), QStringList({"Уют", "Ольха"}));
}

TEST_F(LiveView, ASaveRefusedForAnotherClerksChangeIsResolvedWithTheButtons)
{
    using velmo::test::FakeDialogs;
    fill({{"Стол", 1}}, {{"Стол", "Ольха", 5, 4200.5}});
    openWindow();
    const QString changed = QStringLiteral("Couldn't perform the edit because another user changed the record.");

    // Our change, refused: the message, the record still in Edit with what we typed, nothing written.
    click(form->EditButton);
    form->DBEdit1->setFocus();
    form->DBEdit1->selectAll();
    type(form->DBEdit1, "Mine");
    otherClerk("NALICH.DB", QStringLiteral("UPDATE NALICH SET Kolvo = 9"));
    click(form->PostButton);
    EXPECT_EQ(dialogs.texts(FakeDialogs::Error), QStringList{changed});
    EXPECT_EQ(form->Table2->State(), dsEdit);
    EXPECT_EQ(form->DBEdit1->text(), "Mine");
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT Model || '/' || Kolvo FROM NALICH").toString(), "Ольха/9");

    // Cancel shows the other clerk's line; changed again from there, it is saved.
    click(form->CancelButton);
    EXPECT_EQ(form->DBEdit1->text(), "Ольха");
    EXPECT_EQ(form->DBEdit2->text(), "9 шт");
    click(form->EditButton);
    form->DBEdit1->setFocus();
    form->DBEdit1->selectAll();
    type(form->DBEdit1, "Mine");
    click(form->PostButton);
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT Model || '/' || Kolvo FROM NALICH").toString(), "Mine/9");

    // A delete refused the same way shows the line as it is now, and the next one deletes it.
    dialogs.clear();
    otherClerk("NALICH.DB", QStringLiteral("UPDATE NALICH SET Zena = 1"));
    dialogs.answers = {mrYes, mrYes};
    click(form->DeleteButton);
    EXPECT_EQ(dialogs.texts(FakeDialogs::Error),
              QStringList{QStringLiteral("Couldn't perform the delete because another user changed the record.")});
    EXPECT_EQ(form->Table2Zena->AsFloat(), 1.0);
    click(form->DeleteButton);
    EXPECT_EQ(linesInFile(), 0);
}

// A modal box runs an event loop of its own inside the program's, and the live view's timer ticks in it: the record
// a question is about must not change while the question is up, or the clerk's answer would be about a record he
// never saw. Another clerk's save shows once the box is closed. The delete question, as Qt's real message box.
TEST_F(LiveView, AnotherClerksSaveWaitsUntilTheDeleteQuestionIsAnswered)
{
    fill({{"Стол", 1}}, {{"Стол", "Ольха", 5, 4200.5}});
    openWindow();
    ASSERT_EQ(form->DBEdit1->text(), "Ольха");
    struct QtBoxes {
        Dialogs *fakes = setDialogs(nullptr);
        ~QtBoxes() { setDialogs(fakes); }
    } qtBoxes;

    QString asked, editorUnderTheBox, cellUnderTheBox;
    QEventLoop program;  // the box's loop runs inside it, as inside the program's QApplication::exec()
    QTimer boxUp;
    QObject::connect(&boxUp, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        boxUp.stop();
        asked = box->text();
        otherClerk("NALICH.DB", QStringLiteral("UPDATE NALICH SET Model = 'Ольха-2'"));
        form->Table2->pollNow();
        editorUnderTheBox = form->DBEdit1->text();
        cellUnderTheBox = cell(form->DBGrid2, 0, 1);
        QTest::keyClick(box, Qt::Key_Escape);  // No
    });
    QTimer::singleShot(0, [&] {
        boxUp.start(0);
        click(form->DeleteButton);
        program.quit();
    });
    program.exec();

    EXPECT_EQ(asked, QStringLiteral("Вы действительно хотите удалить запись?"));
    EXPECT_EQ(editorUnderTheBox, "Ольха");
    EXPECT_EQ(cellUnderTheBox, "Ольха");
    form->Table2->pollNow();
    EXPECT_EQ(form->DBEdit1->text(), "Ольха-2");
    EXPECT_EQ(cell(form->DBGrid2, 0, 1), "Ольха-2");
    EXPECT_EQ(linesInFile(), 1);
}
