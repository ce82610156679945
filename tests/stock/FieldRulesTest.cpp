// The stock table's own rules: the line total, the quantity's text both ways, the price check, the product notice.
#include "WindowFixture.h"

#include "dataset/Exceptions.h"

#include <QApplication>
#include <QLocale>
#include <QScreen>
#include <QTest>

using velmo::test::FakeDialogs;

namespace {

class FieldRules : public StockWindow {
protected:
    void startInsert()
    {
        click(form->InsertButton);
        ASSERT_EQ(form->Table2->State(), dsInsert);
        dialogs.clear();
    }
};

TEST_F(FieldRules, QuantityTextIsConvertedLimitedAndRangeChecked)
{
    struct Case {
        const char *text;
        std::optional<int> stored;  // what the field holds afterwards (nullopt: still empty)
        QString message;            // shown with the simple box ("" when none)
        QString error;              // raised ("" when none)
    };
    const QString range = QStringLiteral("%1 is not a valid value for field 'Количество'. The allowed range is -32768 to 32767");
    const Case cases[] = {
        {"13", 13, "", ""},
        {"32767", 32767, "", ""},
        {"32768", std::nullopt, "Слишком большое значение", ""},
        {"99999", std::nullopt, "Слишком большое значение", ""},
        {"0x8000", std::nullopt, "Слишком большое значение", ""},
        {"$10", 16, "", ""},
        {"  7", 7, "", ""},
        {"-5", -5, "", ""},
        {"-32768", -32768, "", ""},
        {"-32769", std::nullopt, "", range.arg(-32769)},
        {"-2147483648", std::nullopt, "", range.arg("-2147483648")},
        {"-2147483649", std::nullopt, "", "'-2147483649' is not a valid integer value"},
        {"9223372036854775808", std::nullopt, "", "'9223372036854775808' is not a valid integer value"},
        {"7 ", std::nullopt, "", "'7 ' is not a valid integer value"},
        {"", std::nullopt, "", "'' is not a valid integer value"},
        {"abc", std::nullopt, "", "'abc' is not a valid integer value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        startInsert();
        QString error;
        try {
            form->Table2Kolvo->setText(QString::fromUtf8(c.text));
        } catch (const Exception &e) {
            error = e.Message;
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(dialogs.texts(FakeDialogs::Message), c.message.isEmpty() ? QStringList() : QStringList{c.message});
        if (c.stored) {
            EXPECT_EQ(form->Table2Kolvo->AsInteger(), *c.stored);
        } else {
            EXPECT_TRUE(form->Table2Kolvo->IsNull());
        }
        if (!c.message.isEmpty()) {
            EXPECT_EQ(QApplication::focusWidget(), form->DBEdit2) << "the limit moves the focus to the quantity editor";
        }
        click(form->CancelButton);
    }
}

TEST_F(FieldRules, TooLargeAQuantityTypedKeepsTheOldValueInTheEditor)
{
    form->Table2->Next();  // Стол, 5
    click(form->EditButton);
    form->DBEdit2->setFocus();
    form->DBEdit2->selectAll();
    type(form->DBEdit2, "40000");
    form->DBEdit1->setFocus();  // leaving hands the text over
    EXPECT_EQ(dialogs.texts(FakeDialogs::Message), QStringList({"Слишком большое значение"}));
    EXPECT_EQ(QApplication::focusWidget(), form->DBEdit2);
    EXPECT_EQ(form->Table2Kolvo->AsInteger(), 5);
    EXPECT_EQ(form->DBEdit2->text(), "5");
    EXPECT_TRUE(dialogs.texts(FakeDialogs::Error).isEmpty()) << "the limit raises no error";
}

TEST_F(FieldRules, PriceBelowZeroIsRefusedWithItsOwnMessageOnly)
{
    struct Case {
        const char *locale;
        const char *text;
        bool stored;
    };
    const Case cases[] = {
        {"C", "-0.01", false}, {"ru_RU", "-0,01", false}, {"", "0", true}, {"C", "2.5", true}, {"ru_RU", "2,5", true},
    };
    for (const Case &c : cases) {
        if (!inThisLocale(c.locale))
            continue;
        SCOPED_TRACE(c.text);
        startInsert();
        bool aborted = false;
        try {
            form->Table2Zena->setText(QString::fromLatin1(c.text));
        } catch (const EAbort &) {
            aborted = true;
        }
        EXPECT_EQ(aborted, !c.stored);
        EXPECT_EQ(dialogs.texts(FakeDialogs::Message),
                  c.stored ? QStringList() : QStringList({"Цена должна быть положительна"}));
        EXPECT_EQ(form->Table2Zena->IsNull(), !c.stored);
        click(form->CancelButton);
    }
}

TEST_F(FieldRules, PriceRefusedInTheEditorShowsNoErrorBoxAndKeepsTheFocus)
{
    startInsert();
    form->DBEdit3->setFocus();
    type(form->DBEdit3, "-1");
    form->DBEdit1->setFocus();
    EXPECT_EQ(dialogs.texts(FakeDialogs::Message), QStringList({"Цена должна быть положительна"}));
    EXPECT_TRUE(dialogs.texts(FakeDialogs::Error).isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), form->DBEdit3);
    EXPECT_TRUE(form->Table2Zena->IsNull());
}

TEST_F(FieldRules, TypedPriceIsReadAndShownInTheLocalesFormat)
{
    const QString nb = QStringLiteral("\u00a0");  // Qt's group separator and the space before "₽" in ru_RU
    struct Case {
        const char *locale;
        QString typed, editorText;  // what is typed into the price editor and what it then holds
        int beeps;
        double stored;
        QString priceCell, totalCell;  // the new line's Цена and Сумма in the stock list, quantity 2
    };
    const Case cases[] = {
        {"C", "99.5", "99.5", 0, 99.5, "99.50", "199.00"},
        {"C", "99,5", "995", 1, 995, "995.00", "1,990.00"},
        {"ru_RU", "99,5", "99,5", 0, 99.5, "99,50" + nb + "₽", "199,00" + nb + "₽"},
        {"ru_RU", "99.5", "995", 1, 995, "995,00" + nb + "₽", "1" + nb + "990,00" + nb + "₽"},
    };
    int lines = 3;
    for (const Case &c : cases) {
        if (!inThisLocale(c.locale))
            continue;
        SCOPED_TRACE(c.typed.toStdString());
        startInsert();
        chooseProduct("Стул");
        form->DBEdit1->setFocus();
        type(form->DBEdit1, QStringLiteral("M%1").arg(lines));
        QTest::keyClick(form->DBEdit1, Qt::Key_Tab);
        type(form->DBEdit2, "2");
        QTest::keyClick(form->DBEdit2, Qt::Key_Tab);
        dialogs.clear();
        type(form->DBEdit3, c.typed);
        EXPECT_EQ(form->DBEdit3->text(), c.editorText);
        EXPECT_EQ(dialogs.beeps, c.beeps);
        QTest::keyClick(form->DBEdit3, Qt::Key_Tab);  // hands the price over
        EXPECT_EQ(form->Table2Zena->AsFloat(), c.stored);
        const int row = int(form->Table2->currentRow());
        EXPECT_EQ(cell(form->DBGrid2, row, 3), c.priceCell);
        EXPECT_EQ(cell(form->DBGrid2, row, 4), c.totalCell);
        click(form->PostButton);
        ASSERT_EQ(form->Table2->State(), dsBrowse) << dialogs.texts(FakeDialogs::Error).join("|").toStdString();
        ++lines;
        EXPECT_EQ(alias.querySql("NALICH.DB", QStringLiteral("SELECT Zena FROM NALICH WHERE Model = 'M%1'").arg(lines - 1))
                      .toDouble(),
                  c.stored);
        const int saved = int(form->Table2->currentRow());
        EXPECT_EQ(cell(form->DBGrid2, saved, 2), "2 шт");
        EXPECT_EQ(cell(form->DBGrid2, saved, 3), c.priceCell);
        EXPECT_EQ(cell(form->DBGrid2, saved, 4), c.totalCell);
    }
    EXPECT_EQ(linesInFile(), lines);
}

// A dialog service that lets the window paint while a box is up, as a real modal box does.
class PaintingDialogs : public FakeDialogs {
public:
    std::function<void()> whileShown;
    void showMessage(const QString &caption, const QString &text) override
    {
        FakeDialogs::showMessage(caption, text);
        if (whileShown)
            whileShown();
    }
};

TEST_F(FieldRules, RefusedPriceLeavesTheOldPriceOnScreen)
{
    form->Table2->Next();  // Стол, 4200.5
    const int row = int(form->Table2->currentRow());
    QAbstractItemView *grid = form->DBGrid2;
    const QRect priceCell = grid->visualRect(grid->model()->index(row, 3)).translated(grid->viewport()->mapTo(form, QPoint()));
    auto onScreen = [&] {
        QCoreApplication::processEvents();  // the paints the window has asked for
        return form->screen()->grabWindow(form->winId(), priceCell.x(), priceCell.y(), priceCell.width(),
                                          priceCell.height()).toImage();
    };
    const QString before = cell(grid, row, 3);
    click(form->EditButton);
    const QImage oldPrice = onScreen();

    PaintingDialogs boxes;
    QImage duringBox;
    boxes.whileShown = [&] {
        grid->viewport()->repaint();
        duringBox = onScreen();
    };
    form->DBEdit3->setFocus();
    form->DBEdit3->selectAll();
    type(form->DBEdit3, QStringLiteral("-0") + QLocale::system().decimalPoint() + QStringLiteral("01"));
    QTest::keyClick(form->DBEdit3, Qt::Key_Tab);
    ASSERT_EQ(boxes.texts(FakeDialogs::Message), QStringList({"Цена должна быть положительна"}));
    EXPECT_NE(duringBox, oldPrice) << "the proposed price is what the rule saw while its box was up";
    EXPECT_EQ(form->Table2Zena->AsFloat(), 4200.5);
    EXPECT_EQ(cell(grid, row, 3), before);
    EXPECT_EQ(onScreen(), oldPrice) << "the cell shows the price the field holds";
    EXPECT_EQ(form->DBEdit3->selectedText(), form->DBEdit3->text()) << "the editor keeps the refused text, selected";
    EXPECT_NE(form->DBEdit3->text(), before);
}

TEST_F(FieldRules, TotalFollowsQuantityAndPriceWhileEditing)
{
    startInsert();
    EXPECT_TRUE(form->Table2Summa->IsNull()) << "empty until the first change";
    form->Table2Kolvo->setText("3");
    EXPECT_EQ(form->Table2Summa->AsFloat(), 0.0) << "an empty price reads as 0";
    form->Table2Zena->setText(QStringLiteral("2") + QLocale::system().decimalPoint() + QStringLiteral("5"));
    EXPECT_EQ(form->Table2Summa->AsFloat(), 7.5);
    form->Table2Kolvo->setText("4");
    EXPECT_EQ(form->Table2Summa->AsFloat(), 10.0);
}

TEST_F(FieldRules, QuantityCarriesItsUnitOnlyWhileTheWholeTableBrowses)
{
    auto quantities = [&] {
        QStringList out;
        for (int r = 0; r < form->DBGrid2->model()->rowCount(); ++r)
            out << cell(form->DBGrid2, r, 2);
        return out;
    };
    EXPECT_EQ(quantities(), QStringList({"2 шт", "5 шт", "3 шт"}));
    EXPECT_EQ(form->DBEdit2->text(), "2 шт");
    click(form->EditButton);
    EXPECT_EQ(quantities(), QStringList({"2", "5", "3"}));
    EXPECT_EQ(form->DBEdit2->text(), "2");
    click(form->CancelButton);
    click(form->InsertButton);
    EXPECT_EQ(quantities(), QStringList({"", "2", "5", "3"})) << "the new line's empty quantity is bare too";
    click(form->CancelButton);
    EXPECT_EQ(quantities(), QStringList({"2 шт", "5 шт", "3 шт"}));
}

TEST_F(FieldRules, ChoosingAProductAnnouncesItEveryTime)
{
    startInsert();
    chooseProduct("Стол");
    EXPECT_EQ(dialogs.texts(FakeDialogs::Message), QStringList({"Вы выбрали Стол"}));
    EXPECT_EQ(form->Table2Naim->AsString(), "Стол");
    EXPECT_EQ(form->Table2Summa->AsFloat(), 0.0) << "the total is computed when the name is stored";
    EXPECT_EQ(form->DBText1->text(), "1");
    chooseProduct("Стол");
    EXPECT_EQ(dialogs.texts(FakeDialogs::Message), QStringList({"Вы выбрали Стол", "Вы выбрали Стол"}));
}

} // namespace
