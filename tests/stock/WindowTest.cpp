// The stock window as stored and what its controls show.
#include "WindowFixture.h"
#include "support/DriverDb.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTest>

namespace {

class EmptyWindow : public WindowFixture {
protected:
    void SetUp() override { openWindow(); }
};

TEST_F(EmptyWindow, ShowsTwoEmptyGridsWithTitlesAndDisabledEditors)
{
    EXPECT_EQ(titles(form->DBGrid1), QStringList({"Наименование", "Номер склада"}));
    EXPECT_EQ(titles(form->DBGrid2), QStringList({"Наименование", "Модель", "Количество", "Цена", "Сумма", "NSklad"}));
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), 0);
    EXPECT_EQ(form->DBGrid2->model()->rowCount(), 0);
    EXPECT_EQ(form->DBText1->text(), "");
    for (QWidget *editor : {static_cast<QWidget *>(form->DBLookupComboBox1), static_cast<QWidget *>(form->DBEdit1),
                            static_cast<QWidget *>(form->DBEdit2), static_cast<QWidget *>(form->DBEdit3)})
        EXPECT_FALSE(editor->isEnabled()) << editor->objectName().toStdString();
    for (QWidget *button : {form->InsertButton, form->EditButton, form->PostButton, form->CancelButton,
                            form->DeleteButton})
        EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(form->Table2->State(), dsBrowse);
}

TEST_F(EmptyWindow, IsBuiltAsStored)
{
    EXPECT_EQ(form->windowTitle(), "Form1");
    // Placed and sized by its frame, as stored (the offscreen platform draws a thin one; the client area is the rest).
    EXPECT_EQ(form->frameGeometry(), QRect(192, 114, 696, 480));
    EXPECT_EQ(form->size(), form->frameGeometry().size() - QSize(4, 4));
    struct Place {
        QWidget *widget;
        QRect rect;
        QString text;
    };
    const Place places[] = {
        {form->Label1, {8, 48, 191, 20}, "Наименование товара"},
        {form->Label2, {8, 213, 140, 20}, "Наличие товара"},
        {form->Label3, {271, 219, 73, 13}, "Номер склада"},
        {form->DBText1, {353, 219, 65, 17}, {}},
        {form->DBGrid1, {8, 80, 297, 121}, {}},
        {form->DBGrid2, {8, 243, 657, 120}, {}},
        {form->DBEdit1, {150, 372, 297, 21}, {}},
        {form->DBEdit2, {448, 372, 73, 21}, {}},
        {form->DBEdit3, {524, 372, 57, 21}, {}},
        {form->DBLookupComboBox1, {8, 372, 137, 21}, {}},
        {form->InsertButton, {24, 408, 75, 25}, "Добавить"},
        {form->EditButton, {112, 408, 75, 25}, "Изменить"},
        {form->PostButton, {200, 408, 75, 25}, "Запомнить"},
        {form->CancelButton, {288, 408, 75, 25}, "Отменить"},
        {form->DeleteButton, {376, 408, 75, 25}, "Удалить"},
    };
    // Stored order is creation order, which is also the order of the window's children.
    QStringList order;
    for (QObject *child : form->children())
        if (child->isWidgetType())
            order << child->objectName();
    QStringList expected;
    for (const Place &p : places) {
        SCOPED_TRACE(p.widget->objectName().toStdString());
        expected << p.widget->objectName();
        // A label fits its caption (the platform sizes labels to their text), so only its place is fixed.
        if (qobject_cast<QLabel *>(p.widget) && !p.text.isEmpty()) {
            EXPECT_EQ(p.widget->geometry().topLeft(), p.rect.topLeft());
        } else {
            EXPECT_EQ(p.widget->geometry(), p.rect);
        }
        if (auto *label = qobject_cast<QLabel *>(p.widget); label && !p.text.isEmpty()) {
            EXPECT_EQ(label->text(), p.text);
        }
        if (auto *button = qobject_cast<QAbstractButton *>(p.widget)) {
            EXPECT_EQ(button->text(), p.text);
        }
    }
    EXPECT_EQ(order.mid(0, expected.size()), expected);
    EXPECT_TRUE(form->Label1->font().bold());
    EXPECT_TRUE(form->Label2->font().bold());
    EXPECT_FALSE(form->Label3->font().bold());
    EXPECT_GT(form->Label1->font().pointSizeF(), form->Label3->font().pointSizeF());
}

TEST_F(EmptyWindow, LabelsShowTheirWholeCaption)
{
    for (QLabel *label : {static_cast<QLabel *>(form->Label1), static_cast<QLabel *>(form->Label2),
                          static_cast<QLabel *>(form->Label3)}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    }
}

TEST_F(StockWindow, TabRunsModelQuantityPriceSelectorThenTheButtons)
{
    EnableEditors();
    form->DBEdit1->setFocus(Qt::OtherFocusReason);
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, QStringList({"DBEdit1", "DBEdit2", "DBEdit3", "DBLookupComboBox1", "InsertButton"}));
}

TEST_F(StockWindow, StockListIsInProductNameOrderWithTotalsAndWarehouseNumbers)
{
    QStringList names, totals, numbers;
    for (int r = 0; r < form->DBGrid2->model()->rowCount(); ++r) {
        names << cell(form->DBGrid2, r, 0);
        totals << cell(form->DBGrid2, r, 4);
        numbers << cell(form->DBGrid2, r, 5);
    }
    EXPECT_EQ(names, QStringList({"Диван", "Стол", "Шкаф"}));
    // Money in the locale's own currency format.
    const QString nb = QStringLiteral("\u00a0");
    const struct {
        const char *locale;
        QStringList totals;
    } money[] = {
        {"C", {"37,980.00", "21,002.50", "37,500.00"}},
        {"ru_RU", {"37" + nb + "980,00" + nb + "₽", "21" + nb + "002,50" + nb + "₽", "37" + nb + "500,00" + nb + "₽"}},
    };
    for (const auto &m : money) {
        if (inThisLocale(m.locale)) {
            EXPECT_EQ(totals, m.totals);
        }
    }
    EXPECT_EQ(numbers, QStringList({"", "1", "3"})) << "Диван has no product";
    EXPECT_EQ(cell(form->DBGrid2, 1, 2), "5 шт");
}

// The stock list of a stock made by create is in Russian alphabetical order on either driver and in every locale:
// Ё with Е, capitals with small letters, Latin after Cyrillic; the lines written by another tool (the sqlite3
// shell, psql's connection) in scrambled order.
class RussianOrderWindow : public WindowFixture, public ::testing::WithParamInterface<velmo::test::DriverKind> {
protected:
    void SetUp() override
    {
        if (const QString missing = velmo::test::driverMissing(GetParam()); !missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        db = std::make_unique<velmo::test::DriverDb>(GetParam());
        db->createStock(false);
        db->execElsewhere(QStringLiteral("NALICH.DB"),
                          QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES "
                                         "('Ёлка', 'a', 1, 1), ('Ель', 'a', 1, 1), ('Елена', 'a', 1, 1), ('Жук', 'a', 1, 1),"
                                         " ('Диван', 'a', 1, 1), ('ёршик', 'a', 1, 1), ('Яблоко', 'a', 1, 1),"
                                         " ('арбуз', 'a', 1, 1), ('Apple', 'a', 1, 1)"));
        openWindow();
    }
    void TearDown() override
    {
        if (form)
            closeWindow();
    }
    std::unique_ptr<velmo::test::DriverDb> db;
};

TEST_P(RussianOrderWindow, StockListIsInRussianAlphabeticalOrder)
{
    QStringList names;
    for (int r = 0; r < form->DBGrid2->model()->rowCount(); ++r)
        names << cell(form->DBGrid2, r, 0);
    EXPECT_EQ(names, QStringList({"арбуз", "Диван", "Елена", "Ёлка", "Ель", "ёршик", "Жук", "Яблоко", "Apple"}));
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, RussianOrderWindow,
                         ::testing::Values(velmo::test::DriverKind::Sqlite, velmo::test::DriverKind::Postgresql),
                         [](const auto &info) { return velmo::test::driverCaseName(info.param); });

TEST_F(WindowFixture, MoneyColumnsShowTheLargestTotalsInFullWithEveryColumnInView)
{
    // A quantity may be 32767, so a total runs far past the prices: up to 999 999 999,99 is shown whole.
    fill({{"Стол", 1}}, {{"Стол", "Ольха", 1, 999999999.99}, {"Стол", "Бук", -1, 999999999.99}});
    openWindow();
    const QString nb = QStringLiteral("\u00a0");
    const struct {
        const char *locale;
        QString largest, negative;
    } money[] = {
        {"C", "999,999,999.99", "-999,999,999.99"},
        {"ru_RU", "999" + nb + "999" + nb + "999,99" + nb + "₽", "-999" + nb + "999" + nb + "999,99" + nb + "₽"},
    };
    QTableView *grid = form->DBGrid2;
    // What the view paints a cell's text inside (the style's margin on either side).
    const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
    for (const auto &m : money) {
        if (!inThisLocale(m.locale))
            continue;
        EXPECT_EQ(cell(grid, 0, 3), m.largest);
        EXPECT_EQ(cell(grid, 1, 4), m.negative) << "Бук, -1 × 999 999 999,99";
        for (int row = 0; row < 2; ++row)
            for (int column : {3, 4}) {
                const QString text = cell(grid, row, column);
                EXPECT_GE(grid->columnWidth(column), grid->fontMetrics().horizontalAdvance(text) + margins)
                    << text.toStdString() << " is cut off";
            }
    }
    const int last = grid->model()->columnCount() - 1;
    EXPECT_LE(grid->columnViewportPosition(last) + grid->columnWidth(last), grid->viewport()->width())
        << "the stock list's six columns are all in view";
    EXPECT_EQ(form->frameGeometry().size(), QSize(696, 480)) << "in the stored window size";
}

TEST_F(StockWindow, ColumnBordersInTheTitlesCanBeDragged)
{
    QHeaderView *header = form->DBGrid2->horizontalHeader();
    const int column = 1;  // Модель
    const int width = header->sectionSize(column);
    const int border = header->sectionViewportPosition(column) + width - 1;
    const int y = header->height() / 2;
    auto mouse = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(x, y), header->viewport()->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &event);
    };
    mouse(QEvent::MouseMove, border, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, border, Qt::LeftButton);
    mouse(QEvent::MouseMove, border - 40, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, border - 40, Qt::NoButton);
    EXPECT_EQ(header->sectionSize(column), width - 40);
    // The width the clerk chose stays while lines are added, saved and cancelled.
    click(form->InsertButton);
    click(form->CancelButton);
    QTest::keyClick(form->DBGrid2, Qt::Key_Down);
    EXPECT_EQ(header->sectionSize(column), width - 40);
}

// What another program may store in the quantity of a line where a whole number belongs, and how it shows.
struct ForeignQuantity {
    const char *name;
    const char *stored;  // SQL for the sqlite3 shell's UPDATE
    const char *shown;   // the quantity column while browsing
};

void PrintTo(const ForeignQuantity &q, std::ostream *os)
{
    *os << q.name;
}

class ForeignQuantityWindow : public WindowFixture, public ::testing::WithParamInterface<ForeignQuantity> {};

TEST_P(ForeignQuantityWindow, IsShownAsStoredWithNoTotalAndCanBeCorrected)
{
    fill({{"Стол", 1}, {"Шкаф", 3}}, {{"Стол", "Ольха", 5, 4200.5}, {"Шкаф", "Комфорт", 3, 12500}});
    // Another program stored it in the quantity of the first line, the one the window opens on.
    alias.execSql("NALICH.DB", QStringLiteral("UPDATE NALICH SET Kolvo = %1 WHERE Model = 'Ольха'").arg(GetParam().stored));
    openWindow();
    QTableView *grid = form->DBGrid2;
    grid->setFocus();
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(grid, Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Up);
    }
    EXPECT_TRUE(dialogs.calls.empty()) << "no box, however often the line becomes current";
    EXPECT_EQ(cell(grid, 0, 2), QString::fromUtf8(GetParam().shown));
    // A rounded or wrapped figure would be a wrong total; none is shown for a quantity that is no whole number.
    EXPECT_EQ(cell(grid, 0, 4), "") << "no total for a quantity that is no whole number";
    EXPECT_EQ(cell(grid, 1, 2), "3 шт");

    // Изменить, a quantity typed over it, Запомнить: the line is whole again.
    click(form->EditButton);
    ASSERT_EQ(form->Table2->State(), dsEdit);
    form->DBEdit2->setFocus();
    form->DBEdit2->selectAll();
    type(form->DBEdit2, "6");
    form->DBEdit1->setFocus();
    EXPECT_EQ(form->Table2Summa->AsFloat(), 6 * 4200.5);
    click(form->PostButton);
    EXPECT_TRUE(dialogs.texts(velmo::test::FakeDialogs::Error).isEmpty());
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT Kolvo FROM NALICH WHERE Model = 'Ольха'").toInt(), 6);
    EXPECT_EQ(cell(grid, 0, 2), "6 шт");
}

INSTANTIATE_TEST_SUITE_P(
    StoredByAnotherProgram, ForeignQuantityWindow,
    ::testing::Values(ForeignQuantity{"Text", "'abc'", "abc шт"}, ForeignQuantity{"AHalf", "2.5", "2.5 шт"},
                      ForeignQuantity{"ANegativeHalf", "-2.5", "-2.5 шт"},
                      ForeignQuantity{"PastSixtyFourBits", "1e20", "1e+20 шт"},
                      ForeignQuantity{"PastThirtyTwoBits", "10000000000", "10000000000 шт"},
                      ForeignQuantity{"Bytes", "x'35'", "5 шт"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StockWindow, ProductListFollowsTheStockList)
{
    // Opening shows the first line, Диван, which has no product: the selector and the number stay empty.
    EXPECT_EQ(form->DBLookupComboBox1->Text(), "");
    EXPECT_EQ(form->DBText1->text(), "");
    form->Table2->Next();  // Стол
    EXPECT_EQ(form->DBLookupComboBox1->Text(), "Стол");
    EXPECT_EQ(form->Table1->FieldByName("Naim")->AsString(), "Стол");
    EXPECT_EQ(form->DBText1->text(), "1");
    QTest::keyClick(form->DBGrid2, Qt::Key_Down);  // Шкаф, by the grid this time
    EXPECT_EQ(form->Table2Naim->AsString(), "Шкаф");
    EXPECT_EQ(form->Table1->FieldByName("Naim")->AsString(), "Шкаф");
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), 2);
    EXPECT_EQ(form->DBText1->text(), "3");
}

TEST_F(StockWindow, StockListIsReadOnlyAndEscapeCancelsAPendingChange)
{
    form->DBGrid2->setFocus();
    QTest::keyClick(form->DBGrid2, Qt::Key_Insert);
    QTest::keyClicks(form->DBGrid2, "x");
    EXPECT_EQ(form->Table2->State(), dsBrowse) << "the stock list never edits";
    click(form->EditButton);
    form->DBGrid2->setFocus();
    QTest::keyClick(form->DBGrid2, Qt::Key_Escape);
    EXPECT_EQ(form->Table2->State(), dsBrowse);
}

TEST_F(StockWindow, ProductListEditsInPlace)
{
    QAbstractItemView *grid = form->DBGrid1;
    grid->setFocus();
    const qint64 before = alias.querySql("NAIM.db", "SELECT count(*) FROM NAIM").toLongLong();

    // Insert, type a name and a number, move off: the product is stored.
    QTest::keyClick(grid, Qt::Key_Insert);
    EXPECT_EQ(form->Table1->State(), dsInsert);
    type(QApplication::focusWidget(), "Кресло");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    form->Table1->FieldByName("NSklad")->setAsInteger(4);
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(form->Table1->State(), dsBrowse);
    EXPECT_EQ(alias.querySql("NAIM.db", "SELECT NSklad FROM NAIM WHERE Naim = 'Кресло'").toInt(), 4);

    // Ctrl+Delete asks; Cancel keeps the product, OK deletes it.
    dialogs.answers = {mrCancel};
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(dialogs.texts(velmo::test::FakeDialogs::Question), QStringList({"Delete record?"}));
    EXPECT_EQ(alias.querySql("NAIM.db", "SELECT count(*) FROM NAIM").toLongLong(), before + 1);
    dialogs.answers = {mrOK};
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(alias.querySql("NAIM.db", "SELECT count(*) FROM NAIM").toLongLong(), before);

    // Down on the last row appends; Escape first undoes the cell's text, then cancels the record.
    form->Table1->Last();
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(form->Table1->State(), dsInsert);
    type(grid, "Пуф");
    EXPECT_TRUE(form->DBGrid1->EditorMode());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(form->Table1->State(), dsInsert);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(form->Table1->State(), dsBrowse);
    EXPECT_EQ(alias.querySql("NAIM.db", "SELECT count(*) FROM NAIM").toLongLong(), before);
}

} // namespace

