// The data-aware grid: its columns, reading only the rows it shows and scrolling a million of them by the bar, the
// wheel and the keys, following and moving the dataset, the pending record on moving, Escape and leaving, and
// editing in place (the product list) against the read-only stock list.
#include "FormFixture.h"

#include "controls/TDBEdit.h"
#include "controls/TDBGrid.h"
#include "engine/Table.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>
#include <climits>
#include <functional>
#include <stdexcept>
#include <utility>

using velmo::test::FakeDialogs;

namespace {

QStringList titles(const TDBGrid &grid)
{
    QStringList out;
    for (int c = 0; c < grid.model()->columnCount(); ++c)
        out << grid.model()->headerData(c, Qt::Horizontal).toString();
    return out;
}

// The row is a row of the grid's model, not of the table. The two agree while the whole table fits
// in the model; for a longer one the model holds a window of rows and dataSetRow() turns one into
// the other.
QString cell(const TDBGrid &grid, int row, int column)
{
    return grid.model()->index(row, column).data().toString();
}

// Two grids of opposite kinds: products has stored columns and can be edited, stock has no stored
// columns, so it takes them from the fields, and is read-only. DataSource1 is made here for
// products, while the tables, DataSource2 and the row stores productRows and stockRows come with
// FormFixture.
class GridTest : public FormFixture {
protected:
    GridTest()
    {
        DataSource1 = new TDataSource(form);
        DataSource1->setDataSet(Table1);
        products = new TDBGrid(form);
        products->setGeometry(8, 8, 280, 120);
        // Each pair is a field name and the column's title. The columns are set before the data
        // source, the same order in which the window binds its grids.
        products->setColumns({{QStringLiteral("Naim"), QStringLiteral("Наименование")},
                              {QStringLiteral("NSklad"), QStringLiteral("Номер склада")}});
        products->setDataSource(DataSource1);
        stock = new TDBGrid(form);
        stock->setGeometry(8, 130, 280, 60);
        stock->setReadOnly(true);
        stock->setDataSource(DataSource2);
    }

    // Focus in the product list, on its first record.
    void focusProducts()
    {
        // The form has to be on screen first, as a widget in a hidden window does not get the
        // focus. key() and type() send to the focused widget, so tests that use them start here or
        // set a focus of their own.
        showForm();
        products->setFocus();
        ASSERT_TRUE(products->hasFocus());
    }
    static QPoint cellCenter(const TDBGrid &grid, int row, int column)
    {
        // The point is in the viewport's coordinates, so clicks on it go to viewport() and not to
        // the grid itself. The cell must be scrolled into view, or the point falls outside the
        // visible area.
        return grid.visualRect(grid.model()->index(row, column)).center();
    }
    // Keys go where the focus is: the cell editor while it is open, else the grid.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(QApplication::focusWidget(), k, mods);
    }
    // Each character to the widget with the focus then (QTest's own typing knows Latin-1 only).
    static void type(const QString &text)
    {
        // The focus is asked for again at each character because the first one typed on a cell
        // opens the editor, which then has the focus and must get the rest. The key code is that
        // of the capital and the text keeps its case: "ш" goes out with the code of "Ш" and the
        // text "ш".
        for (const QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key(ch.toUpper().unicode()), QString(ch),
                                Qt::NoModifier);
    }

    // Table1's source, also used by the extra grid in the first test.
    TDataSource *DataSource1;
    TDBGrid *products, *stock;
};

TEST_F(GridTest, ColumnsAreStoredOnesOrOnePerVisibleFieldTitledWithItsDisplayName)
{
    EXPECT_EQ(titles(*products), (QStringList{"Наименование", "Номер склада"}));
    // The lookup field has no label: its title is its field name.
    EXPECT_EQ(titles(*stock), (QStringList{"Наименование", "Модель", "Количество", "Цена", "Сумма", "NSklad"}));
    EXPECT_EQ(cell(*products, 1, 0), QStringLiteral("Стул"));
    EXPECT_EQ(cell(*stock, 0, 2), QStringLiteral("12 шт")) << "the field's own text";
    EXPECT_EQ(cell(*stock, 1, 5), QStringLiteral("2")) << "the looked-up warehouse of the second line";

    // With an empty list there are no stored columns, so the grid goes back to one column per
    // visible field. Hiding the model field first takes the six titles above down to five.
    Table2Model->Visible = false;
    stock->setColumns({});
    EXPECT_EQ(titles(*stock), (QStringList{"Наименование", "Количество", "Цена", "Сумма", "NSklad"}));

    // Without stored columns a table with default fields shows them all by field name.
    TDBGrid plain(form);
    plain.setDataSource(DataSource1);
    EXPECT_EQ(titles(plain), (QStringList{"Naim", "NSklad"}));
    QFont font = plain.font();
    font.setPixelSize(11);
    plain.setTitleFont(font);
    EXPECT_EQ(plain.horizontalHeader()->font().pixelSize(), 11);

    // The title row is as tall as the titles' own font needs, whatever font the cells are in.
    for (const int pixels : {11, 24, 40}) {
        QFont title = plain.font();
        title.setPixelSize(pixels);
        plain.setTitleFont(title);
        const int height = plain.horizontalHeader()->sizeHint().height();
        EXPECT_GE(height, QFontMetrics(title).height()) << pixels << " px titles";
        EXPECT_LE(height, QFontMetrics(title).height() + 12) << pixels << " px titles";
    }
}

// The window binds its grids while their tables are still closed, the columns first, and opens the tables after:
// each grid must end as one bound to the open table, and a table closed and opened again must leave it so too.
TEST_F(GridTest, AGridBoundBeforeItsTableOpensEndsAsOneBoundToTheOpenTable)
{
    // The second column has a null title, so the grid must find one itself. While the table is
    // closed it has just the field name to go by, hence "Model" below.
    const std::vector<TColumn> stored = {{QStringLiteral("Naim"), QStringLiteral("Наименование")},
                                         {QStringLiteral("Model"), QString()}};
    // Geometry and title font are copied from stock, so that any difference layout() finds later
    // comes from when the grid was bound and not from how it was set up.
    auto bound = [&](TDBGrid &grid, bool columns) {
        grid.setGeometry(stock->geometry());
        grid.setTitleFont(stock->TitleFont());
        if (columns)
            grid.setColumns(stored);
        grid.setDataSource(DataSource2);
    };
    // The reference for stored columns, bound while Table2 is open. For a grid without stored
    // columns stock plays that part. Both go through the same Close and Open as the early grids,
    // so the comparison is fair.
    TDBGrid storedOpen(form);
    bound(storedOpen, true);
    Table2->Close();
    TDBGrid plainEarly(form), storedEarly(form);
    bound(plainEarly, false);
    bound(storedEarly, true);
    EXPECT_EQ(titles(plainEarly), QStringList());
    EXPECT_EQ(titles(storedEarly), (QStringList{"Наименование", "Model"})) << "a closed table's grid titles by name";
    // New columns must show at once on a closed table too. The original list is put back
    // afterwards, or storedEarly could not match storedOpen.
    storedEarly.setColumns({{QStringLiteral("Naim"), QStringLiteral("Товар")}, {QStringLiteral("Model"), QString()}});
    EXPECT_EQ(titles(storedEarly), (QStringList{"Товар", "Model"}));
    storedEarly.setColumns(stored);
    Table2->Open();
    showForm();

    // Everything a user could see differ is flattened into one list of strings: titles, column
    // widths, the place of the rows, header sizes, row count, current row, the first row's mark
    // and one cell. The rectangles are relative to the grid itself, so grids of the same size
    // compare equal, and a mismatch prints both lists in full.
    auto layout = [](const TDBGrid &grid) {
        QStringList out = titles(grid);
        for (int c = 0; c < grid.model()->columnCount(); ++c)
            out << QString::number(grid.columnWidth(c));
        const QRect rows = grid.viewport()->geometry(), indicator = grid.verticalHeader()->geometry();
        out << QStringLiteral("%1 %2 %3 %4").arg(rows.x()).arg(rows.y()).arg(rows.width()).arg(rows.height())
            << QStringLiteral("%1 %2").arg(indicator.width()).arg(grid.horizontalHeader()->height())
            << QString::number(grid.model()->rowCount()) << QString::number(grid.currentIndex().row())
            << grid.model()->headerData(0, Qt::Vertical).toString() << cell(grid, 1, 1);
        return out;
    };
    EXPECT_EQ(layout(plainEarly), layout(*stock));
    EXPECT_EQ(layout(storedEarly), layout(storedOpen));
    // The row indicator is as wide as the font makes it, whatever its rows say; the rows start right after it.
    const int indicator = QFontMetrics(stock->font()).height() + 2;
    EXPECT_EQ(stock->verticalHeader()->width(), indicator);
    EXPECT_EQ(stock->viewport()->x(), stock->verticalHeader()->geometry().right() + 1);
    EXPECT_EQ(cell(storedEarly, 1, 1), QStringLiteral("B-2"));

    // The second round catches state left over from the first opening, such as columns added twice
    // or widths measured while the table was closed.
    Table2->Close();
    Table2->Open();
    EXPECT_EQ(layout(storedEarly), layout(storedOpen));
    EXPECT_EQ(layout(plainEarly), layout(*stock));
}

// A table of a million numbered lines that counts the rows it is asked for.
class CountingTable : public velmo::engine::Table {
public:
    // The counter belongs to the caller and is held by reference, since the table itself is handed
    // over to the data set and the test could not ask it. The counter must stay alive for as long
    // as rows may be read.
    CountingTable(qint64 rows, qint64 &reads) : m_rows(rows), m_reads(reads)
    {
        m_columns = {{QStringLiteral("N"), velmo::engine::ColumnKind::Integer, 0, false, QStringLiteral("INTEGER")},
                     {QStringLiteral("Name"), velmo::engine::ColumnKind::String, 20, false, QStringLiteral("VARCHAR(20)")}};
    }
    QString name() const override { return QStringLiteral("BIG"); }
    QString location() const override { return QStringLiteral("counting:BIG"); }
    velmo::engine::Capabilities capabilities() const override { return {false, false}; }
    const std::vector<velmo::engine::ColumnInfo> &columns() const override { return m_columns; }
    QStringList indexNames() const override { return {}; }
    void setOrder(const QString &) override {}
    // Asking for the length is not counted as a read, so a grid may size its scroll bar freely;
    // fetching rows is what the tests limit.
    qint64 count() override { return m_rows; }
    velmo::engine::Row rowAt(qint64 pos) override
    {
        ++m_reads;
        return {pos + 1, QStringLiteral("Line %1").arg(pos + 1)};
    }
    velmo::engine::RowId rowIdAt(qint64 pos) override { return pos + 1; }
    // Searching and writing throw, so a grid that looked for its rows by value or tried to store
    // something would fail the test loudly instead of passing unnoticed.
    qint64 find(int, const velmo::engine::Value &) override { throw std::logic_error("no searching here"); }
    std::optional<velmo::engine::Row> lookup(int, const velmo::engine::Value &) override { return std::nullopt; }
    qint64 insert(const velmo::engine::Row &) override { throw std::logic_error("read-only"); }
    qint64 update(velmo::engine::RowId, const velmo::engine::Row &, const velmo::engine::Row &) override
    {
        throw std::logic_error("read-only");
    }
    void remove(velmo::engine::RowId, const velmo::engine::Row &) override { throw std::logic_error("read-only"); }
    void refresh() override {}

private:
    qint64 m_rows;
    qint64 &m_reads;
    std::vector<velmo::engine::ColumnInfo> m_columns;
};

class CountingDataSet : public TDataSet {
public:
    // Lives here and not in the table, so it goes on counting across Close and Open, when
    // OpenCursor() makes a new table. Tests set it to 0 before the step they measure.
    qint64 reads = 0;

protected:
    std::unique_ptr<velmo::engine::Table> OpenCursor() override { return std::make_unique<CountingTable>(1000000, reads); }
};

// A read-only grid over a million lines, on screen.
class MillionRows : public ::testing::Test {
protected:
    MillionRows()
    {
        // The grid is bound while the table is closed and the table opened after. grab() paints at
        // once without waiting for the event loop, so the first screenful is already read when a
        // test begins. The page is measured last because the viewport has its real height only
        // once shown; the division drops a row cut by the bottom edge.
        source.setDataSet(&table);
        grid.setReadOnly(true);
        grid.setDataSource(&source);
        grid.resize(300, 200);
        table.Open();
        grid.show();
        grid.grab();
        page = grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize();
    }
    // The line the user sees in the n-th row of the screen (from 0), read where it is painted.
    QString lineOnScreen(int n) const
    {
        // Hits the middle of the row, two pixels into the second column: with rows 20 pixels high,
        // n = 2 looks at y = 50. It goes by the default row height and so expects the top row to
        // start at the upper edge.
        const int h = grid.verticalHeader()->defaultSectionSize();
        return grid.indexAt(QPoint(grid.columnViewportPosition(1) + 2, n * h + h / 2)).data().toString();
    }
    static QString line(qint64 n) { return QStringLiteral("Line %1").arg(n); }
    // The first and the last line wholly on screen.
    std::pair<QString, QString> wholeLines() const
    {
        // rowAt() also returns rows that are partly visible, so both ends are corrected. With a
        // view of 170 pixels and rows of 20, the row under y = 169 runs from 160 to 180; it passes
        // the edge, so the last whole line is the one before it. At the top, a negative position
        // means the row begins above the view.
        const int height = grid.viewport()->height();
        int first = grid.rowAt(0), last = grid.rowAt(height - 1);
        if (grid.rowViewportPosition(first) < 0)
            ++first;
        if (last < 0)
            last = grid.model()->rowCount() - 1;  // the table ends above the bottom edge
        else if (grid.rowViewportPosition(last) + grid.verticalHeader()->sectionSize(last) > height)
            --last;
        return {grid.model()->index(first, 1).data().toString(), grid.model()->index(last, 1).data().toString()};
    }
    QString currentCell() const { return grid.currentIndex().data().toString(); }
    // A screenful, the row cut by the bottom edge and the current record.
    int screenful() const { return (page + 1) * grid.model()->columnCount() + 2; }

    // Members are destroyed in reverse order: the grid goes before the source it points to, and
    // the source before the table. Keep this order when adding members.
    FakeDialogs dialogs;
    CountingDataSet table;
    TDataSource source;
    TDBGrid grid;
    int page = 0;
    static constexpr int kLast = 1000000;
};

TEST_F(MillionRows, OpenReadsAScreenfulAndTheBarScrollsOverEveryLine)
{
    // The counter has not been reset yet, so this covers opening, showing and painting together.
    // With a page of 8 and two columns the limit is 9 * 2 + 2 = 20 reads, at most one for each
    // visible cell and two for the current record.
    EXPECT_LE(table.reads, screenful());
    EXPECT_LE(grid.verticalHeader()->count(), 200) << "neither the model nor its row headers grow with the table";
    QScrollBar *bar = grid.verticalScrollBar();
    EXPECT_EQ(bar->maximum(), kLast - page);
    EXPECT_EQ(bar->pageStep(), page);
    EXPECT_EQ(lineOnScreen(0), line(1));
    EXPECT_EQ(grid.verticalHeader()->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("▶"));

    // To the end with the bar: the view moves, the current record stays where it was.
    table.reads = 0;
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    grid.grab();
    EXPECT_EQ(lineOnScreen(0), line(kLast - page + 1));
    EXPECT_EQ(lineOnScreen(page - 1), line(kLast));
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_LE(table.reads, screenful());

    // A notch of the wheel scrolls three lines back; dragging the thumb follows it line by line.
    QWheelEvent wheel(QPointF(20, 20), grid.viewport()->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid.viewport(), &wheel);
    EXPECT_EQ(bar->value(), kLast - page - 3);
    EXPECT_EQ(lineOnScreen(0), line(kLast - page - 2));
    // Holding the slider down and setting its position is what a drag does. The first two
    // positions are neighbours and the third is a long jump back; each must cost no more than a
    // screenful, so the lines in between are not read.
    bar->setSliderDown(true);
    for (const int to : {500000, 500001, 123456}) {
        table.reads = 0;
        bar->setSliderPosition(to);
        grid.grab();
        EXPECT_EQ(lineOnScreen(0), line(to + 1));
        EXPECT_LE(table.reads, screenful());
    }
    bar->setSliderDown(false);

    // A click there makes that line the current record, and the view stays put.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                      grid.visualRect(grid.indexAt(QPoint(2, 2 * grid.verticalHeader()->defaultSectionSize() + 2))).center());
    // The click falls on the third row. With 123456 lines above, the top line is 123457 and the
    // third is 123459. Record numbers start at 1, so RecNo is that same number.
    EXPECT_EQ(table.RecNo(), 123456 + 3);
    EXPECT_EQ(currentCell(), QStringLiteral("123459"));
    EXPECT_EQ(bar->value(), 123456);
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(MillionRows, KeysMoveOverEveryLineAndTheViewFollowsTheRecord)
{
    QScrollBar *bar = grid.verticalScrollBar();
    grid.setFocus();
    table.reads = 0;
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    grid.grab();
    EXPECT_EQ(table.RecNo(), kLast);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(currentCell(), QString::number(kLast));
    EXPECT_EQ(grid.model()->headerData(grid.currentIndex().row(), Qt::Vertical).toString(), QStringLiteral("▶"));
    EXPECT_LE(table.reads, screenful() + 2) << "the last screenful and the new current record";

    // Paging down from the top goes past the model's window again and again; the record stays in sight.
    QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(lineOnScreen(0), line(1));
    for (int i = 1; i <= 30; ++i) {
        QTest::keyClick(&grid, Qt::Key_PageDown);
        ASSERT_EQ(table.RecNo(), 1 + i * page);
        ASSERT_EQ(currentCell(), QString::number(1 + i * page));
        ASSERT_EQ(lineOnScreen(page - 1), line(1 + i * page)) << "the record shows on the last row";
    }
    QTest::keyClick(&grid, Qt::Key_Up);
    EXPECT_EQ(currentCell(), QString::number(30 * page));
    EXPECT_EQ(bar->value(), 30 * page - page + 1) << "moving within the screen does not scroll";

    // Moved by anything else, the dataset takes the view along.
    table.setRecNo(700000);
    EXPECT_EQ(currentCell(), QStringLiteral("700000"));
    EXPECT_TRUE(grid.viewport()->rect().contains(grid.visualRect(grid.currentIndex())));
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(MillionRows, AGridTallerThanAHundredRowsShowsEveryRowOnIt)
{
    // Scrolled first and made taller after, so the larger view has to be filled around a place in
    // the middle of the table. The page is measured again because the one from the constructor
    // belongs to a height of 200.
    grid.verticalScrollBar()->setValue(400000);
    grid.resize(300, 4000);
    grid.grab();
    page = grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize();
    // Guards the test itself: unless far more than a hundred rows fit, the checks below would
    // prove nothing about a tall grid.
    ASSERT_GT(page, 150);
    EXPECT_EQ(grid.verticalScrollBar()->pageStep(), page);
    for (const int n : {0, page / 2, page - 1})
        EXPECT_EQ(lineOnScreen(n), line(400000 + n + 1)) << "row " << n << " of the screen";
}

// Whatever moves the view, the rows on screen are the ones the bar shows, the current record moves only when the
// clerk moves it, and it shows as the current cell exactly while it is on screen.
TEST_F(MillionRows, TheRowsOnScreenAreTheOnesTheBarShowsWhateverMovesThem)
{
    QScrollBar *bar = grid.verticalScrollBar();
    const int h = grid.verticalHeader()->defaultSectionSize();
    // Half a row more is meant to leave a row cut at the bottom, which the click step below needs;
    // the assertion stops the test if the heights happen to come out even.
    grid.resize(grid.width(), grid.height() + h / 2);
    ASSERT_GT(grid.viewport()->height() % h, 0) << "the bottom edge cuts a row";
    const int fit = grid.viewport()->height() / h;
    auto wheel = [this](int notches) {
        const QPointF at(20, 20);
        QWheelEvent event(at, grid.viewport()->mapToGlobal(at), {}, QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid.viewport(), &event);
    };
    auto key = [this](Qt::Key k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(&grid, k, mods); };
    auto taller = [this, h](int rows) { grid.resize(grid.width(), grid.height() + rows * h); };
    // A platform style of the kind that has item views scroll by pixel.
    class PixelStyle : public QProxyStyle {
    public:
        // Changes the answer to one hint and passes the rest on. A grid that took its scroll mode
        // from the style would make the bar count pixels, and the values expected in the steps
        // would no longer be line numbers.
        int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                      QStyleHintReturn *returned) const override
        {
            return hint == SH_ItemView_ScrollMode ? QAbstractItemView::ScrollPerPixel
                                                  : QProxyStyle::styleHint(hint, option, widget, returned);
        }
    };
    // Two objects, so that the step at the end sets a style different from the one already in use
    // and the grid really goes through a style change again.
    PixelStyle middleStyle, endStyle;
    auto fontSize = [this](int pixels) {
        QFont font = grid.font();
        font.setPixelSize(pixels);
        grid.setFont(font);
    };
    // kMax - n: n lines above the bar's maximum; kStays: where it was
    constexpr int kMiddle = 500000, kMax = -1, kStays = INT_MIN;
    // At that point the bar stands at kMiddle + 3, so the whole rows show lines kMiddle + 4 to
    // kMiddle + 3 + fit, and the cut row is the next one. With fit = 8 it is 500012; bringing it
    // wholly into view moves the top by one line, hence kMiddle + 4 in the click step.
    const int cutRecord = kMiddle + 3 + fit + 1;
    struct Step {
        const char *what;
        std::function<void()> act;
        int top;  // the bar's value: the line at the top is top + 1
        int recNo;
    };
    // The steps form one chain: each starts from the grid, bar and record the previous one left,
    // and top and recNo are what must hold after it. Adding, removing or reordering a step changes
    // the starting point of those that follow.
    const Step steps[] = {
        {"the bar moved by a program", [&] { bar->setValue(kMiddle); }, kMiddle, 1},
        {"a notch of the wheel down", [&] { wheel(-1); }, kMiddle + 3, 1},
        {"a style that scrolls views by pixel", [&] { grid.setStyle(&middleStyle); }, kMiddle + 3, 1},
        {"the keyboard's focus coming in",
         [&] {
             grid.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&grid));
             grid.setFocus(Qt::TabFocusReason);
             ASSERT_TRUE(grid.hasFocus());
         },
         kMiddle + 3, 1},
        {"a click on the row the bottom edge cuts",
         [&] {
             const QPoint at(grid.columnViewportPosition(1) + 2, fit * h + 2);
             QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
         },
         kMiddle + 4, cutRecord},
        {"the grid taller by three rows", [&] { taller(3); }, kMiddle + 4, cutRecord},
        {"the grid shorter by five rows", [&] { taller(-5); }, kMiddle + 4, cutRecord},
        {"another column, the record out of sight", [&] { key(Qt::Key_Left); }, kMiddle + 4, cutRecord},
        {"a smaller font", [&] { fontSize(9); }, kMiddle + 4, cutRecord},
        {"Ctrl+End, PgDn at the end",
         [&] {
             key(Qt::Key_End, Qt::ControlModifier);
             key(Qt::Key_PageDown);
         },
         kMax, kLast},
        {"the grid taller at the end", [&] { taller(2); }, kMax, kLast},
        {"another style at the end", [&] { grid.setStyle(&endStyle); }, kMax, kLast},
        {"a larger font at the end: fewer lines fit below the top one", [&] { fontSize(16); }, kStays, kLast},
        {"Up, Ctrl+End", [&] { key(Qt::Key_Up); key(Qt::Key_End, Qt::ControlModifier); }, kMax, kLast},
        {"a notch of the wheel up", [&] { wheel(1); }, kMax - 3, kLast},
        {"the table closed and opened again", [&] { table.Close(); table.Open(); }, 0, 1},
    };
    int top = 0;
    for (const Step &s : steps) {
        s.act();
        grid.grab();
        // Measured after every step, as a step may change the height or the font. taller() still
        // uses the row height from the start, so after a font change its rows need not be rows of
        // the present size.
        const int shown = grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize();
        // kStays is tested first because it is negative too. Other negative values count back from
        // the maximum for the present height: kMax - 3 is -4, which gives kLast - shown - 3. That
        // is why the steps at the end need not know how many rows fit.
        top = s.top == kStays ? top : s.top < 0 ? kLast - shown + (s.top - kMax) : s.top;
        EXPECT_EQ(bar->value(), top) << s.what;
        EXPECT_EQ(bar->maximum(), kLast - shown) << s.what;
        EXPECT_EQ(bar->pageStep(), shown) << s.what;
        EXPECT_EQ(wholeLines(), (std::pair{line(top + 1), line(top + shown)})) << s.what;
        EXPECT_EQ(grid.rowViewportPosition(grid.rowAt(0)), 0) << s.what << ": the top line is cut";
        EXPECT_EQ(table.RecNo(), s.recNo) << s.what;
        const bool inSight = s.recNo > top && s.recNo <= top + shown;
        EXPECT_EQ(grid.viewport()->rect().intersects(grid.visualRect(grid.currentIndex())), inSight) << s.what;
        // A record scrolled far away may lie outside the model's window and then has no index to
        // check. When there is one it must stand for the current record; dataSetRow() counts from
        // 0 and RecNo from 1.
        if (grid.currentIndex().isValid()) {
            EXPECT_EQ(grid.gridModel()->dataSetRow(grid.currentIndex().row()), s.recNo - 1)
                << s.what << ": another row is current";
        }
    }
    EXPECT_EQ(grid.childAt(grid.width() - 4, grid.height() / 2), bar) << "the bar on screen is the one over the lines";
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(GridTest, ClicksAndKeysMoveTheDataSetAndTheGridFollowsIt)
{
    for (int i = 0; i < 40; ++i)
        productRows->add({QStringLiteral("Товар %1").arg(i, 2, 10, QLatin1Char('0')), i});
    // The rows were added to the store behind the table's back, so it has to be refreshed to see
    // them: 40 new ones and the fixture's two.
    Table1->Refresh();  // 42 products
    focusProducts();
    const int page = products->viewport()->height() / products->verticalHeader()->defaultSectionSize();

    struct Case { Qt::Key key; Qt::KeyboardModifiers mods; int recNo; };
    // Each key starts from where the one before it ended. The second Up is pressed on the first
    // record and must stay there. Comparing the grid's row with recNo - 1 works because 42 records
    // fit in the model whole.
    const Case cases[] = {
        {Qt::Key_Down, {}, 2},           {Qt::Key_Up, {}, 1},
        {Qt::Key_Up, {}, 1},             {Qt::Key_PageDown, {}, 1 + page},
        {Qt::Key_PageUp, {}, 1},         {Qt::Key_End, Qt::ControlModifier, 42},
        {Qt::Key_Up, {}, 41},            {Qt::Key_Home, Qt::ControlModifier, 1},
    };
    for (const Case &c : cases) {
        key(c.key, c.mods);
        EXPECT_EQ(Table1->RecNo(), c.recNo) << "key " << c.key << " with " << c.mods.toInt();
        EXPECT_EQ(products->currentIndex().row(), c.recNo - 1);
    }
    key(Qt::Key_Right);
    EXPECT_EQ(products->SelectedField(), Table1->FieldByName("NSklad"));
    key(Qt::Key_Home);
    EXPECT_EQ(products->SelectedIndex(), 0);

    QTest::mouseClick(products->viewport(), Qt::LeftButton, {}, cellCenter(*products, 3, 1));
    EXPECT_EQ(Table1->RecNo(), 4);
    EXPECT_EQ(products->SelectedIndex(), 1);

    // Moved by anything else, the dataset takes the grid's current row along, into view.
    Table1->Last();
    EXPECT_EQ(products->currentIndex().row(), 41);
    EXPECT_TRUE(products->viewport()->rect().intersects(products->visualRect(products->currentIndex())));
}

TEST_F(GridTest, ANarrowGridScrollsTheCurrentColumnIntoViewAndTheRowsStay)
{
    for (int i = 0; i < 40; ++i)
        productRows->add({QStringLiteral("Товар %1").arg(i, 2, 10, QLatin1Char('0')), i});
    Table1->Refresh();
    focusProducts();
    // Room for the narrower of the two columns only.
    const int room = std::min(products->columnWidth(0), products->columnWidth(1)) + 4;
    ASSERT_LT(room, std::max(products->columnWidth(0), products->columnWidth(1)));
    // The difference between grid and viewport width is what headers, frame and scroll bar take.
    // Keeping it and adding room gives a viewport of exactly room: with 280 and 240 and a room of
    // 84, the grid becomes 124 wide.
    products->resize(products->width() - products->viewport()->width() + room, products->height());
    ASSERT_EQ(products->viewport()->width(), room);
    // Moves the rows off the top first. With the bar at 0, a grid that wrongly jumped back to the
    // first row on a column change would go unnoticed.
    key(Qt::Key_PageDown);
    const int top = products->verticalScrollBar()->value();
    ASSERT_GT(top, 0);
    // A column narrower than the view shows whole; a wider one from its left edge.
    for (const Qt::Key k : {Qt::Key_Right, Qt::Key_Left, Qt::Key_End, Qt::Key_Home}) {
        key(k);
        const int column = products->SelectedIndex();
        const int x = products->columnViewportPosition(column), width = products->columnWidth(column);
        if (width > room) {
            EXPECT_EQ(x, 0) << "column " << column;
        } else {
            EXPECT_TRUE(x >= 0 && x + width <= room) << "column " << column << " at " << x << " of " << room;
        }
        EXPECT_EQ(products->verticalScrollBar()->value(), top) << "the rows stay";
        EXPECT_EQ(products->currentIndex().column(), column);
    }
}

TEST_F(GridTest, MovingOffAChangedRecordPostsItAndOffAnUnchangedOneCancelsIt)
{
    focusProducts();
    Table1->Edit();
    Table1->FieldByName("NSklad")->setAsInteger(7);
    key(Qt::Key_Down);
    EXPECT_EQ(Table1->State(), dsBrowse);
    EXPECT_EQ(Table1->RecNo(), 2);
    EXPECT_EQ(productRows->ordered()[0][1].toInt(), 7);

    // Insert puts the blank record before the second one, so there are three rows for a while.
    // Nothing is typed into it, so Up drops it instead of posting, and the current record becomes
    // the first, "Стол".
    key(Qt::Key_Insert);
    ASSERT_EQ(Table1->State(), dsInsert);
    EXPECT_EQ(products->model()->rowCount(), 3);
    EXPECT_EQ(products->currentIndex().row(), 1) << "the new record shows where it is inserted";
    key(Qt::Key_Up);
    EXPECT_EQ(Table1->State(), dsBrowse);
    EXPECT_EQ(products->model()->rowCount(), 2);
    EXPECT_EQ(Table1->FieldByName("Naim")->AsString(), QStringLiteral("Стол"));
    EXPECT_EQ(productRows->rows.size(), 2u);
}

TEST_F(GridTest, EscapeCancelsThePendingChangeEvenInTheReadOnlyList)
{
    Table2->Edit();
    Table2Model->setAsString(QStringLiteral("X-9"));
    // Sent straight to the grid, since the form is not shown here and no widget has the focus.
    QTest::keyClick(stock, Qt::Key_Escape);
    EXPECT_EQ(Table2->State(), dsBrowse);
    EXPECT_EQ(Table2Model->AsString(), QStringLiteral("A-1"));

    Table2->Insert();
    QTest::keyClick(stock, Qt::Key_Escape);
    EXPECT_EQ(Table2->State(), dsBrowse);
    EXPECT_EQ(stock->model()->rowCount(), 2);
}

TEST_F(GridTest, LeavingTheGridCancelsANewRecordOnlyWhileItIsUnchanged)
{
    showForm();
    stock->setFocus();
    Table2->Insert();
    leave();
    EXPECT_EQ(Table2->State(), dsBrowse);
    EXPECT_EQ(stock->model()->rowCount(), 2);

    stock->setFocus();
    Table2->Insert();
    // One field set is what separates the two halves: the same Insert and the same leaving, but
    // now the record counts as changed and must survive.
    Table2Model->setAsString(QStringLiteral("C-3"));
    leave();
    EXPECT_EQ(Table2->State(), dsInsert) << "a started record is the user's to post or cancel";
}

TEST_F(GridTest, TypingIntoACellAndEnterStoresTheTextMovingPostsIt)
{
    focusProducts();
    type(QStringLiteral("Шкаф"));
    ASSERT_TRUE(products->EditorMode());
    EXPECT_EQ(Table1->State(), dsEdit) << "typing puts the table into Edit";
    EXPECT_EQ(products->InplaceEditor()->text(), QStringLiteral("Шкаф")) << "the first character replaces the text";
    // Enter hands the text to the field and closes the editor, but the table stays in Edit. The
    // store gets the new name when Down leaves the record, which is why productRows is checked
    // after that key.
    key(Qt::Key_Return);
    EXPECT_FALSE(products->EditorMode());
    EXPECT_EQ(Table1->FieldByName("Naim")->AsString(), QStringLiteral("Шкаф"));
    EXPECT_TRUE(products->hasFocus());
    key(Qt::Key_Down);
    EXPECT_EQ(Table1->State(), dsBrowse);
    EXPECT_EQ(productRows->ordered()[0][0].toString(), QStringLiteral("Шкаф"));

    // Moving straight from a cell hands its text over first.
    key(Qt::Key_Right);
    type(QStringLiteral("9"));
    key(Qt::Key_Up);
    EXPECT_EQ(Table1->State(), dsBrowse);
    EXPECT_EQ(productRows->ordered()[1][1].toInt(), 9);
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(GridTest, ATableLongerThanTheGridsWindowScrollsAndEditsOnTheRightRecord)
{
    for (int i = 0; i < 300; ++i)
        productRows->add({QStringLiteral("Товар %1").arg(i, 3, 10, QLatin1Char('0')), i});
    Table1->Refresh();
    focusProducts();
    ASSERT_LT(products->model()->rowCount(), 302) << "a window of the table, not all of it";
    key(Qt::Key_End, Qt::ControlModifier);
    const qint64 last = Table1->currentRow();
    // The grid's row number and the table's differ here, so the row is translated before
    // comparing. The next check compares the text as well, which would show a window filled from
    // the wrong place.
    EXPECT_EQ(products->gridModel()->dataSetRow(products->currentIndex().row()), last);
    EXPECT_EQ(products->currentIndex().data().toString(), Table1->FieldByName("Naim")->AsString());

    // The cell editor opens over the current record's cell and its text goes to that record.
    key(Qt::Key_Up);
    const QString above = Table1->FieldByName("Naim")->AsString();
    type(QStringLiteral("Ящик"));
    ASSERT_TRUE(products->EditorMode());
    // An editor placed by the record's number in the table instead of its row in the window would
    // lie far outside the view.
    EXPECT_EQ(products->InplaceEditor()->geometry(), products->visualRect(products->currentIndex()));
    key(Qt::Key_Return);
    EXPECT_EQ(Table1->currentRow(), last - 1);
    EXPECT_EQ(Table1->FieldByName("Naim")->AsString(), QStringLiteral("Ящик"));
    EXPECT_EQ(products->currentIndex().data().toString(), QStringLiteral("Ящик"));
    // Enter has closed the editor, so this Escape goes to the grid and cancels the record's
    // change, bringing back the name remembered before typing.
    key(Qt::Key_Escape);
    EXPECT_EQ(Table1->FieldByName("Naim")->AsString(), above);

    // Scrolled to the top by the bar, a click there picks that record.
    products->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    QTest::mouseClick(products->viewport(), Qt::LeftButton, {}, cellCenter(*products, 1, 0));
    EXPECT_EQ(Table1->RecNo(), 2);
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(GridTest, ARefusedCellTextIsReportedAndTheCellKeepsEditing)
{
    focusProducts();
    key(Qt::Key_Right);
    // The cell takes digits and a minus sign as they are typed, so "1-" gets in and is refused
    // when it is converted to a number. Enter, Down and leaving each have to try again and report
    // once; clearing the dialogs in between keeps the counts separate.
    type(QStringLiteral("1-"));
    key(Qt::Key_Return);
    EXPECT_EQ(dialogs.texts(FakeDialogs::Error), QStringList{"'1-' is not a valid integer value."});
    ASSERT_TRUE(products->EditorMode());
    EXPECT_EQ(products->InplaceEditor()->text(), QStringLiteral("1-"));
    EXPECT_TRUE(products->InplaceEditor()->hasFocus());

    dialogs.clear();
    key(Qt::Key_Down);
    EXPECT_EQ(dialogs.texts(FakeDialogs::Error).size(), 1) << "nor does it move away";
    EXPECT_EQ(Table1->RecNo(), 1);
    dialogs.clear();
    leave();
    EXPECT_EQ(dialogs.texts(FakeDialogs::Error).size(), 1) << "nor lets the focus go";
    EXPECT_TRUE(products->InplaceEditor()->hasFocus());
    key(Qt::Key_A);
    EXPECT_EQ(dialogs.beeps, 1) << "a number's cell takes no letters";
}

TEST_F(GridTest, InsertDownOnTheLastRowAndFailingPost)
{
    focusProducts();
    key(Qt::Key_Insert);
    EXPECT_EQ(Table1->State(), dsInsert);
    EXPECT_EQ(Table1->currentRow(), 0);
    key(Qt::Key_Escape);
    EXPECT_EQ(Table1->State(), dsBrowse);

    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Down);
    ASSERT_EQ(Table1->State(), dsInsert);
    EXPECT_EQ(products->currentIndex().row(), 2) << "appended after the last row";
    // The appended record is still untouched, so Down neither posts it nor adds another. Once 5 is
    // typed below, the same key has to post, and that fails for want of the name.
    key(Qt::Key_Down);
    EXPECT_EQ(Table1->State(), dsInsert) << "a blank new record is not appended to again";
    EXPECT_EQ(products->model()->rowCount(), 3);

    // A new record without its required name cannot be left downwards: the error is shown, the record stays.
    key(Qt::Key_Right);
    type(QStringLiteral("5"));
    key(Qt::Key_Down);
    EXPECT_EQ(dialogs.texts(FakeDialogs::Error), QStringList{"Field 'Naim' must have a value."});
    EXPECT_EQ(Table1->State(), dsInsert);
    EXPECT_EQ(productRows->rows.size(), 2u);
}

TEST_F(GridTest, CtrlDeleteAsksAndDeletesOnOkOnly)
{
    focusProducts();
    // Cancel comes first, while both records are there: it must leave two, and OK then leaves one.
    // The deleted record is the first, so the current one becomes "Стул".
    for (const TModalResult answer : {mrCancel, mrOK}) {
        dialogs.clear();
        dialogs.answers = {answer};
        key(Qt::Key_Delete, Qt::ControlModifier);
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("Delete record?"));
        EXPECT_EQ(dialogs.calls[0].type, mtConfirmation);
        EXPECT_EQ(dialogs.calls[0].buttons, mbOK | mbCancel);
        EXPECT_EQ(productRows->rows.size(), answer == mrOK ? 1u : 2u);
    }
    EXPECT_EQ(Table1->FieldByName("Naim")->AsString(), QStringLiteral("Стул"));
    EXPECT_EQ(products->model()->rowCount(), 1);
}

TEST_F(GridTest, FirstEscapeUndoesTheCellTheNextCancelsTheRecord)
{
    focusProducts();
    key(Qt::Key_Right);
    type(QStringLiteral("8"));
    key(Qt::Key_Return);  // stored: the record is changed
    key(Qt::Key_Left);
    type(QStringLiteral("Диван"));
    key(Qt::Key_Escape);
    // The first Escape brings back the field's text with the editor still open, and the 8 stored
    // earlier in the other column stays. The second gives up the whole record, so NSklad returns
    // to 1.
    EXPECT_EQ(products->InplaceEditor()->text(), QStringLiteral("Стол"));
    EXPECT_EQ(Table1->State(), dsEdit);
    EXPECT_EQ(Table1->FieldByName("NSklad")->AsInteger(), 8);
    key(Qt::Key_Escape);
    EXPECT_EQ(Table1->State(), dsBrowse);
    EXPECT_FALSE(products->EditorMode());
    EXPECT_EQ(Table1->FieldByName("NSklad")->AsInteger(), 1);
    EXPECT_EQ(cell(*products, 0, 0), QStringLiteral("Стол"));
}

TEST_F(GridTest, TheReadOnlyListChangesNothing)
{
    showForm();
    QTest::mouseClick(stock->viewport(), Qt::LeftButton, {}, cellCenter(*stock, 1, 1));
    ASSERT_TRUE(stock->hasFocus());
    EXPECT_EQ(Table2->RecNo(), 2);
    // Should a delete question appear after all, it would be answered with OK and the record would
    // go, so the test cannot pass just because a prompt was declined.
    dialogs.defaultAnswer = mrOK;
    type(QStringLiteral("Z"));
    QTest::mouseDClick(stock->viewport(), Qt::LeftButton, {}, cellCenter(*stock, 1, 1));
    key(Qt::Key_F2);
    key(Qt::Key_Insert);
    // The click above made the last record current, where Down in an editable grid appends a new
    // one. Here it must do nothing.
    key(Qt::Key_Down);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_FALSE(stock->EditorMode());
    EXPECT_EQ(Table2->State(), dsBrowse);
    EXPECT_EQ(stockRows->rows.size(), 2u);
    EXPECT_TRUE(dialogs.calls.empty());
    QTest::mouseClick(stock->viewport(), Qt::LeftButton, {}, cellCenter(*stock, 0, 0));
    EXPECT_EQ(Table2->RecNo(), 1);
}

TEST_F(GridTest, AClickWhileAnEditorRefusesToLetGoMovesNothing)
{
    auto *price = new TDBEdit(form);
    price->setGeometry(300, 100, 60, 21);
    price->setDataSource(DataSource2);
    price->setDataField(QStringLiteral("Zena"));
    showForm();
    price->setFocus();
    // Selected so that the typed text replaces the price instead of being added to it.
    price->selectAll();
    type(QStringLiteral("-1"));
    ASSERT_EQ(Table2->State(), dsEdit);
    // The click would take the focus from the price field, whose value is refused on leaving. The
    // grid must then keep its record too: moving on would post or drop a change the user is still
    // correcting.
    QTest::mouseClick(stock->viewport(), Qt::LeftButton, {}, cellCenter(*stock, 1, 0));
    EXPECT_EQ(dialogs.texts(FakeDialogs::Message), QStringList{"Цена должна быть положительна"});
    EXPECT_TRUE(price->hasFocus());
    EXPECT_EQ(Table2->RecNo(), 1);
    EXPECT_EQ(Table2->State(), dsEdit);
}

TEST_F(GridTest, AFocusRequestForOneOfItsFieldsSelectsThatColumn)
{
    showForm();
    // Takes the focus elsewhere first, so that it is the field's request that brings it to the
    // grid.
    leave();
    Table2Zena->FocusControl();
    EXPECT_TRUE(stock->hasFocus());
    EXPECT_EQ(stock->SelectedField(), Table2Zena);
}

} // namespace

