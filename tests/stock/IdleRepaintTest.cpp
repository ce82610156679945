// What the stock list paints while the window sits idle over a stock too big to count at open: the table counting
// itself and correcting where its rows stand leaves the lines on screen as they were, so not one of their cells nor
// row indicators is painted again (only the scroll bar learns the exact count); another clerk's save of one line on
// screen repaints that line alone, and a line another clerk adds above the lines the clerk scrolled to repaints none.
#include "WindowFixture.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// 300 lines whose ids lie a thousand apart: too wide a span of ids to count at open, so the table opens on an
// estimate of its count and makes it exact in idle time.
class IdleRepaint : public WindowFixture {
public:
    void SetUp() override
    {
        alias.execSql("NAIM.db", QStringLiteral("INSERT INTO NAIM VALUES ('Т000001', 1)"));
        alias.execSql("NALICH.DB",
                      QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                                     "INSERT INTO NALICH (rowid, Naim, Model, Kolvo, Zena) "
                                     "SELECT i * 1000, printf('Т%06d', i), printf('М%06d', i), 1, 1 FROM n"));
        openWindow();
        settle();
    }
    // Lets the window paint what it has to.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QStringList models() const
    {
        QStringList out;
        TDBGrid *grid = form->DBGrid2;
        for (int r = 0; r < grid->model()->rowCount() && r < 5; ++r)
            out << cell(grid, r, 1);
        return out;
    }
};

// 300 lines, the list scrolled by its bar far from the current line, the first.
class ScrolledAway : public WindowFixture {
protected:
    void SetUp() override
    {
        alias.execSql("NALICH.DB", QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                                                  "INSERT INTO NALICH SELECT 'Т1', printf('М-%04d', i), 1, 1 FROM n"));
        openWindow();
        form->DBGrid2->verticalScrollBar()->setValue(150);
        IdleRepaint::settle();
    }
};

} // namespace

TEST_F(IdleRepaint, CountingInIdleTimeRepaintsNoLineAndASaveRepaintsItsLineOnly)
{
    TDBGrid *grid = form->DBGrid2;
    TTable *lines = form->Table2;
    ASSERT_GT(lines->RecordCount(), 300) << "the count is the estimate the table opened on";
    const QStringList before = models();
    ASSERT_EQ(before.value(0), "М000001");
    const int barBefore = grid->verticalScrollBar()->maximum();

    QSignalSpy cells(grid->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy indicators(grid->model(), &QAbstractItemModel::headerDataChanged);
    PaintCounter cellPaints(grid->viewport()), indicatorPaints(grid->verticalHeader()->viewport());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        lines->pollNow();
        return lines->RecordCount() == 300;
    }, 10000)) << lines->RecordCount();
    settle();
    EXPECT_EQ(cells.count(), 0);
    EXPECT_EQ(indicators.count(), 0);
    EXPECT_EQ(cellPaints.paints, 0);
    EXPECT_EQ(indicatorPaints.paints, 0);
    EXPECT_EQ(models(), before);
    EXPECT_EQ(lines->RecNo(), 1);
    EXPECT_LT(grid->verticalScrollBar()->maximum(), barBefore) << "the bar spans the lines there are";

    // Another clerk changes the third line's quantity: that line is painted again, with the new quantity.
    alias.execSqlElsewhere("NALICH.DB", QStringLiteral("UPDATE NALICH SET Kolvo = 77 WHERE Model = 'М000003'"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        lines->pollNow();
        return cells.count() > 0;
    }, 3000));
    settle();
    for (const QList<QVariant> &signal : cells) {
        EXPECT_EQ(signal.at(0).toModelIndex().row(), 2);
        EXPECT_EQ(signal.at(1).toModelIndex().row(), 2);
    }
    EXPECT_TRUE(QStringList({cell(grid, 2, 0), cell(grid, 2, 1), cell(grid, 2, 2), cell(grid, 2, 3)}).join(' ').contains("77"));
    EXPECT_GT(cellPaints.paints, 0);
    EXPECT_EQ(indicators.count(), 0) << "the current line stayed";
    EXPECT_EQ(lines->RecNo(), 1);
}

TEST_F(ScrolledAway, ALineAddedAboveByAnotherClerkRepaintsNoLineOnScreen)
{
    TDBGrid *grid = form->DBGrid2;
    const QString top = grid->indexAt(QPoint(grid->columnViewportPosition(1) + 2, 2)).data().toString();
    ASSERT_EQ(top, "М-0151");

    QSignalSpy cells(grid->model(), &QAbstractItemModel::dataChanged);
    PaintCounter cellPaints(grid->viewport());
    alias.execSqlElsewhere("NALICH.DB", QStringLiteral("INSERT INTO NALICH VALUES ('Т0', 'Новая', 1, 1)"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        form->Table2->pollNow();
        return form->Table2->RecordCount() == 301;
    }, 3000));
    IdleRepaint::settle();
    EXPECT_EQ(grid->indexAt(QPoint(grid->columnViewportPosition(1) + 2, 2)).data().toString(), top);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 151) << "the bar stands where those lines now are";
    EXPECT_EQ(cells.count(), 0);
    EXPECT_EQ(cellPaints.paints, 0);
    EXPECT_EQ(form->Table2->RecNo(), 2) << "the current line is the one it was";
}
