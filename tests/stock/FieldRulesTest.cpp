// The stock table's own rules: the line total, the quantity's text both ways, the price check, the product notice.
#include "WindowFixture.h"

#include "dataset/Exceptions.h"

#include <QApplication>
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
        if (c.stored)
            EXPECT_EQ(form->Table2Kolvo->AsInteger(), *c.stored);
        else
            EXPECT_TRUE(form->Table2Kolvo->IsNull());
        if (!c.message.isEmpty())
            EXPECT_EQ(QApplication::focusWidget(), form->DBEdit2) << "the limit moves the focus to the quantity editor";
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
        const char *text;
        bool stored;
    };
    for (const Case &c : {Case{"-0.01", false}, Case{"0", true}, Case{"2.5", true}}) {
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

TEST_F(FieldRules, TotalFollowsQuantityAndPriceWhileEditing)
{
    startInsert();
    EXPECT_TRUE(form->Table2Summa->IsNull()) << "empty until the first change";
    form->Table2Kolvo->setText("3");
    EXPECT_EQ(form->Table2Summa->AsFloat(), 0.0) << "an empty price reads as 0";
    form->Table2Zena->setText("2.5");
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
