// The window's lists scrolled far from the current line by their bars (the thumb, the wheel): a line or product
// started then is the current record, and the clerk sees it where he types; another program's line above leaves
// the view where the clerk scrolled it.
#include "WindowFixture.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

namespace {

class ScrolledFar : public WindowFixture {
protected:
    void SetUp() override
    {
        alias.execSql("NAIM.db", QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                                                "INSERT INTO NAIM SELECT printf('Товар%04d', i), i FROM n"));
        alias.execSql("NALICH.DB", QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                                                  "INSERT INTO NALICH SELECT 'Товар0001', printf('М-%04d', i), 1, 1 FROM n"));
        openWindow();
    }
    // Whether the grid's current cell lies wholly inside its viewport, as painted.
    static bool currentOnScreen(TDBGrid *grid)
    {
        const QModelIndex current = grid->currentIndex();
        return current.isValid() && grid->viewport()->rect().contains(grid->visualRect(current));
    }
};

} // namespace

// "Добавить" with the stock list scrolled away from the current line: the new line is pending at the current line's
// place and shows there in the stock list, so the list must bring it into view, as it does for any move of the record.
TEST_F(ScrolledFar, ANewStockLineStartedWhileScrolledAwayShowsInTheList)
{
    TDBGrid *grid = form->DBGrid2;
    ASSERT_EQ(form->Table2->RecNo(), 1);
    grid->verticalScrollBar()->setValue(150);  // the clerk drags the thumb: the view moves, the line stays
    ASSERT_EQ(grid->verticalScrollBar()->value(), 150);
    ASSERT_FALSE(currentOnScreen(grid));

    click(form->InsertButton);
    ASSERT_EQ(form->Table2->State(), dsInsert);
    grid->grab();
    EXPECT_TRUE(currentOnScreen(grid)) << "the new line is off screen; the bar stands at "
                                       << grid->verticalScrollBar()->value();
    EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
}

// The Insert key in the product list scrolled away by the wheel: typing goes into the new product's cell, which the
// clerk must see; here the cell editor is placed outside the list, so the clerk types blind.
TEST_F(ScrolledFar, ANewProductTypedWhileScrolledAwayIsTypedWhereTheClerkSeesIt)
{
    TDBGrid *grid = form->DBGrid1;
    grid->setFocus();
    ASSERT_TRUE(grid->hasFocus());
    grid->verticalScrollBar()->setValue(30);
    ASSERT_FALSE(currentOnScreen(grid));

    QTest::keyClick(grid, Qt::Key_Insert);
    ASSERT_EQ(form->Table1->State(), dsInsert);
    type(QApplication::focusWidget(), "Zz");
    ASSERT_TRUE(grid->EditorMode());
    grid->grab();
    EXPECT_TRUE(grid->viewport()->rect().contains(grid->InplaceEditor()->geometry()))
        << "the cell editor stands at y=" << grid->InplaceEditor()->geometry().y() << " of a viewport "
        << grid->viewport()->height() << " high";
    EXPECT_TRUE(currentOnScreen(grid));
}

// "Изменить" with the stock list scrolled away: the line being changed is the current one, shown bare of " шт" in
// the list; the list must show it, as it shows any record the dataset moves to.
TEST_F(ScrolledFar, AChangeStartedWhileScrolledAwayShowsTheLineInTheList)
{
    TDBGrid *grid = form->DBGrid2;
    form->Table2->setRecNo(200);
    grid->verticalScrollBar()->setValue(20);
    ASSERT_FALSE(currentOnScreen(grid));

    click(form->EditButton);
    ASSERT_EQ(form->Table2->State(), dsEdit);
    ASSERT_EQ(form->DBEdit1->text(), "М-0200");
    grid->grab();
    EXPECT_TRUE(currentOnScreen(grid)) << "the line being changed is off screen; the bar stands at "
                                       << grid->verticalScrollBar()->value();
}

// "Удалить" with the stock list scrolled away: the question is about the current line, which the list shows while
// it is asked; answered "No", nothing moves, and the line stays in sight.
TEST_F(ScrolledFar, TheDeleteQuestionShowsTheLineItAsksAbout)
{
    TDBGrid *grid = form->DBGrid2;
    form->Table2->setRecNo(200);
    grid->verticalScrollBar()->setValue(20);
    ASSERT_FALSE(currentOnScreen(grid));

    dialogs.answers.push_back(mrNo);
    click(form->DeleteButton);
    ASSERT_EQ(dialogs.texts(velmo::test::FakeDialogs::Question).size(), 1);
    grid->grab();
    EXPECT_EQ(form->Table2->RecordCount(), 300);
    EXPECT_TRUE(currentOnScreen(grid)) << "the bar stands at " << grid->verticalScrollBar()->value();
}

// The clerk has scrolled the stock list away from the current line to read other lines; another program then adds a
// line above them. The list goes on showing the lines the clerk scrolled to (their place moves by the line that
// came), not the current line, which the clerk moved away from.
TEST_F(ScrolledFar, AnotherProgramsLineAboveLeavesTheScrolledViewWhereTheClerkPutIt)
{
    TDBGrid *grid = form->DBGrid2;
    form->Table2->setRecNo(200);
    grid->verticalScrollBar()->setValue(50);
    grid->grab();
    const QString top = grid->indexAt(QPoint(grid->columnViewportPosition(1) + 2, 2)).data().toString();
    ASSERT_EQ(top, "М-0051");
    ASSERT_FALSE(currentOnScreen(grid));

    // A line that sorts first ('Товар0000' before every line's 'Товар0001'), written by another connection.
    alias.execSqlElsewhere("NALICH.DB", QStringLiteral("INSERT INTO NALICH VALUES ('Товар0000', 'Новая', 1, 1)"));
    form->Table2->pollNow();
    QCoreApplication::processEvents();
    grid->grab();
    ASSERT_EQ(form->Table2->RecordCount(), 301) << "the tick has shown the new line";
    ASSERT_EQ(form->DBEdit1->text(), "М-0200");
    const QString nowTop = grid->indexAt(QPoint(grid->columnViewportPosition(1) + 2, 2)).data().toString();
    EXPECT_TRUE(nowTop == "М-0050" || nowTop == "М-0051")
        << "the list jumped to " << nowTop.toStdString() << " (bar " << grid->verticalScrollBar()->value() << ")";
    EXPECT_FALSE(currentOnScreen(grid));
}

// A click in the stock list's row indicator (the narrow column left of the first one) is a click in the list: it
// makes that row's line the current one, as a click in any of its cells does.
TEST_F(ScrolledFar, AClickOnARowsIndicatorMakesItsLineCurrent)
{
    TDBGrid *grid = form->DBGrid2;
    grid->verticalScrollBar()->setValue(100);
    grid->grab();
    QHeaderView *indicator = grid->verticalHeader();
    const int row = indicator->logicalIndexAt(indicator->sectionViewportPosition(grid->rowAt(0)) + 1) + 2;
    const QPoint at(indicator->width() / 2, indicator->sectionViewportPosition(row) + indicator->sectionSize(row) / 2);
    QTest::mouseClick(indicator->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(form->Table2->RecNo(), 103);
    EXPECT_EQ(form->DBEdit1->text(), "М-0103");
}
