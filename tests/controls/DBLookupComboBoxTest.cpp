// The product selector: its list in the product table's order, the name it shows and the product list following
// it, and storing the chosen name on every choice, typed character and arrow key, each time, after starting an edit.
#include "FormFixture.h"

#include "controls/TDBLookupComboBox.h"
#include "dataset/Exceptions.h"
#include "support/TempAlias.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QTest>

using velmo::test::FakeDialogs;

namespace {

class LookupTest : public FormFixture {
protected:
    LookupTest()
    {
        // In the product table's own order, which is not alphabetical.
        productRows->add({QStringLiteral("Шкаф"), 3});
        productRows->add({QStringLiteral("Диван"), 4});
        Table1->Refresh();
        DataSource1 = new TDataSource(form);
        DataSource1->setDataSet(Table1);
        box = new TDBLookupComboBox(form);
        box->setGeometry(8, 8, 137, 21);
        box->setDataSource(DataSource2);
        box->setDataField(QStringLiteral("Naim"));
        box->setListSource(DataSource1);
        box->setKeyField(QStringLiteral("Naim"));
        box->setListField(QStringLiteral("Naim"));
        Table2Naim->OnChange = [this](TField *field) {
            stored << field->AsString();
            states.push_back(Table2->State());
        };
        showForm();
        box->setFocus();
    }

    void type(const QString &text)
    {
        for (const QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key(ch.toUpper().unicode()), QString(ch), Qt::NoModifier);
    }
    void chooseFromList(int row)
    {
        box->showPopup();
        ASSERT_TRUE(box->ListVisible());
        QAbstractItemView *list = box->view();
        // Keys, as a click right after opening is taken for the opening one.
        list->setCurrentIndex(list->model()->index(row, 0));
        QTest::keyClick(list, Qt::Key_Return);
        ASSERT_FALSE(box->ListVisible());
    }

    TDataSource *DataSource1;
    TDBLookupComboBox *box;
    QStringList stored;                  // Naim at each OnChange
    std::vector<TDataSetState> states;   // Table2's state at each OnChange
};

TEST_F(LookupTest, ListsTheProductsInTheirTableOrderReadingThemWhenOpened)
{
    box->showPopup();
    QStringList names;
    for (int i = 0; i < box->count(); ++i)
        names << box->itemText(i);
    EXPECT_EQ(names, (QStringList{"Стол", "Стул", "Шкаф", "Диван"}));
    EXPECT_EQ(box->view()->currentIndex().row(), 0) << "opens on the product shown";
    box->hidePopup();

    productRows->add({QStringLiteral("Кресло"), 5});
    Table1->Refresh();
    Table2->Next();
    box->showPopup();
    EXPECT_EQ(box->count(), 5);
    EXPECT_EQ(box->itemText(4), QStringLiteral("Кресло"));
    EXPECT_EQ(box->view()->currentIndex().row(), 1);
    box->hidePopup();
    EXPECT_TRUE(stored.isEmpty()) << "opening and closing the list chooses nothing";
}

TEST_F(LookupTest, ALongListOpensReadingOnlyTheLinesOnScreen)
{
    for (int i = 0; i < 100000; ++i)
        productRows->add({QStringLiteral("Товар %1").arg(i), i});
    Table1->Refresh();
    productRows->rowReads = 0;
    box->showPopup();
    box->view()->grab();
    EXPECT_EQ(box->count(), 100004);
    EXPECT_LE(productRows->rowReads, box->maxVisibleItems() + 2);
    box->hidePopup();
}

TEST_F(LookupTest, ShowsTheRecordsProductAndTheProductListFollowsIt)
{
    EXPECT_EQ(box->Text(), QStringLiteral("Стол"));
    EXPECT_EQ(Table1->RecNo(), 1);
    Table2->Next();
    EXPECT_EQ(box->Text(), QStringLiteral("Стул"));
    EXPECT_EQ(Table1->RecNo(), 2);

    // The product list moved by hand stays where it was put while the shown name does not change.
    Table1->Last();
    Table2->Refresh();
    EXPECT_EQ(box->Text(), QStringLiteral("Стул"));
    EXPECT_EQ(Table1->RecNo(), 4);

    // Opening the product table finds the shown name again.
    Table1->Close();
    EXPECT_EQ(box->Text(), QString());
    Table1->Open();
    EXPECT_EQ(box->Text(), QStringLiteral("Стул"));
    EXPECT_EQ(Table1->RecNo(), 2);

    // A line whose product is not in the product table shows nothing and leaves the product list alone.
    stockRows->add({QStringLiteral("Кресло"), QStringLiteral("K-1"), 1, 1.0});
    Table2->Refresh();
    Table2->First();
    ASSERT_EQ(Table2Naim->AsString(), QStringLiteral("Кресло"));
    EXPECT_EQ(box->Text(), QString());
    EXPECT_EQ(Table1->RecNo(), 2);
}

TEST_F(LookupTest, EveryChoiceFromTheListStoresTheNameAfterStartingAnEdit)
{
    chooseFromList(1);
    EXPECT_EQ(stored, QStringList{"Стул"});
    EXPECT_EQ(states, std::vector<TDataSetState>{dsEdit}) << "the stock table went into Edit before the store";
    EXPECT_EQ(box->Text(), QStringLiteral("Стул"));
    EXPECT_EQ(Table1->RecNo(), 2);
    chooseFromList(1);
    EXPECT_EQ(stored, (QStringList{"Стул", "Стул"})) << "the same name again is stored again";
    chooseFromList(3);
    EXPECT_EQ(stored.last(), QStringLiteral("Диван"));
    EXPECT_EQ(Table2Naim->AsString(), QStringLiteral("Диван"));
    EXPECT_EQ(Table1->RecNo(), 4);
}

TEST_F(LookupTest, TypeAheadStoresOnEachCharacterThatFindsAProduct)
{
    struct Step { QString typed; QStringList stored; QString search; };
    const Step steps[] = {
        {"с", {"Стол"}, "с"},                       // case-insensitive; the first in list order
        {"т", {"Стол", "Стол"}, "ст"},              // the same product again is stored again
        {"у", {"Стол", "Стол", "Стул"}, "сту"},
        {"я", {"Стол", "Стол", "Стул"}, "сту"},     // nothing starts so: nothing stored, the text stays
    };
    for (const Step &s : steps) {
        type(s.typed);
        EXPECT_EQ(stored, s.stored) << s.typed.toStdString();
        EXPECT_EQ(box->SearchText(), s.search);
    }
    EXPECT_EQ(box->Text(), QStringLiteral("Стул"));
    for (TDataSetState state : states)
        EXPECT_EQ(state, dsEdit);

    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->SearchText(), QStringLiteral("ст"));
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(box->SearchText(), QString());
    EXPECT_EQ(stored.size(), 3);
    EXPECT_EQ(Table2->State(), dsEdit) << "Escape does not cancel the record";
    type(QStringLiteral("Ш"));
    EXPECT_EQ(stored.last(), QStringLiteral("Шкаф")) << "a cleared search starts afresh";
}

// The product list as the program has it, a table file: the engine's index finds what is typed, in any case, and
// the selector stores it exactly as from a list in memory.
TEST_F(LookupTest, TypeAheadInAProductFileFindsTheFirstInItsOrderInAnyCase)
{
    velmo::test::TempAlias alias{velmo::test::TempAlias::Tables::Empty};
    alias.execSql(QStringLiteral("NAIM.db"),
                  QStringLiteral("INSERT INTO NAIM (Naim, NSklad) VALUES ('Шкаф', 3), ('стол', 1), ('Стул', 2), "
                                 "('СТОЛЕШНИЦА', 4)"));
    TTable file;
    file.setName(QStringLiteral("Table1"));
    file.DatabaseName = alias.aliasName();
    file.TableName = QStringLiteral("NAIM.db");
    TDataSource fileSource;
    fileSource.setDataSet(&file);
    box->setListSource(&fileSource);
    file.Open();

    struct Step { QString typed; QString stored; QString search; };
    const Step steps[] = {
        {"С", "стол", "с"}, {"Т", "стол", "ст"}, {"у", "Стул", "сту"}, {"я", "Стул", "сту"},
    };
    for (const Step &s : steps) {
        type(s.typed);
        EXPECT_EQ(stored.last(), s.stored) << s.typed.toStdString();
        EXPECT_EQ(box->SearchText().toLower(), s.search);
    }
    EXPECT_EQ(stored.size(), 3) << "a character that finds nothing stores nothing";
    QTest::keyClick(box, Qt::Key_Escape);
    type(QStringLiteral("столе"));
    EXPECT_EQ(stored.mid(3), (QStringList{"стол", "стол", "стол", "стол", "СТОЛЕШНИЦА"}));
    EXPECT_EQ(box->Text(), QStringLiteral("СТОЛЕШНИЦА"));
    EXPECT_EQ(file.RecNo(), 4) << "the product list stands on the product found";
    for (TDataSetState state : states)
        EXPECT_EQ(state, dsEdit);
    box->setListSource(DataSource1);
}

TEST_F(LookupTest, UpAndDownWhileClosedStoreTheNeighbourInListOrder)
{
    struct Step { Qt::Key key; QString name; };
    const Step steps[] = {{Qt::Key_Down, "Стул"}, {Qt::Key_Down, "Шкаф"}, {Qt::Key_Down, "Диван"},
                          {Qt::Key_Down, "Диван"}, {Qt::Key_Up, "Шкаф"}};
    QStringList expected;
    for (const Step &s : steps) {
        QTest::keyClick(box, s.key);
        expected << s.name;
        EXPECT_EQ(stored, expected);
        EXPECT_EQ(box->Text(), s.name);
    }
    // From the product shown, wherever the product list has been moved since.
    Table1->First();
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_EQ(stored.last(), QStringLiteral("Стул"));
    EXPECT_EQ(states.front(), dsEdit);
}

TEST_F(LookupTest, EscapeClosesTheOpenListWithoutChoosing)
{
    box->showPopup();
    ASSERT_TRUE(box->ListVisible());
    QTest::keyClick(box->view(), Qt::Key_Down);
    QTest::keyClick(box->view(), Qt::Key_Escape);
    EXPECT_FALSE(box->ListVisible());
    EXPECT_TRUE(stored.isEmpty());
    EXPECT_EQ(Table2->State(), dsBrowse);
    EXPECT_EQ(box->Text(), QStringLiteral("Стол"));
}

TEST_F(LookupTest, WithoutAutomaticEditNothingIsStored)
{
    DataSource2->AutoEdit = false;
    QTest::keyClick(box, Qt::Key_Down);
    type(QStringLiteral("д"));
    EXPECT_TRUE(stored.isEmpty());
    EXPECT_EQ(Table2->State(), dsBrowse);
}

TEST_F(LookupTest, DisabledItTakesNoInputNorTheFocusForItsField)
{
    leave();
    box->setEnabled(false);
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_TRUE(stored.isEmpty());
    Table2Naim->FocusControl();
    EXPECT_FALSE(box->hasFocus());
    box->setEnabled(true);
    Table2Model->FocusControl();
    EXPECT_FALSE(box->hasFocus()) << "another field's request is not its own";
    Table2Naim->FocusControl();
    EXPECT_TRUE(box->hasFocus());
}

TEST_F(LookupTest, ARefusedNameIsReportedAndTheRecordKeepsItsName)
{
    Table2Naim->OnValidate = [](TField *field) {
        if (field->AsString() == QStringLiteral("Шкаф"))
            throw EDatabaseError(QStringLiteral("Шкафы кончились"));
    };
    chooseFromList(2);
    EXPECT_EQ(dialogs.texts(FakeDialogs::Error), QStringList{"Шкафы кончились."});
    EXPECT_EQ(Table2Naim->AsString(), QStringLiteral("Стол"));
    EXPECT_EQ(box->Text(), QStringLiteral("Стол"));
}

} // namespace
