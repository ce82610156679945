// The five buttons, the quantity editor's key filter and the switching of the record editors.
#include "WindowFixture.h"

#include "controls/TApplication.h"

#include <QApplication>
#include <QClipboard>
#include <QLocale>
#include <QTest>
#include <functional>

using velmo::test::FakeDialogs;

namespace {

class Commands : public StockWindow {
protected:
    bool editorsEnabled() const
    {
        const bool on = form->DBLookupComboBox1->isEnabled();
        EXPECT_EQ(form->DBEdit1->isEnabled(), on);
        EXPECT_EQ(form->DBEdit2->isEnabled(), on);
        EXPECT_EQ(form->DBEdit3->isEnabled(), on);
        return on;
    }
    TButton *button(const QString &caption) const
    {
        for (TButton *b : {form->InsertButton, form->EditButton, form->PostButton, form->CancelButton, form->DeleteButton})
            if (b->text() == caption)
                return b;
        return nullptr;
    }
    void enter(TDataSetState state)
    {
        if (state == dsInsert)
            click(form->InsertButton);
        else if (state == dsEdit)
            click(form->EditButton);
        ASSERT_EQ(form->Table2->State(), state);
    }
};

TEST_F(Commands, EachButtonActsOnlyInTheStateItExpects)
{
    struct Case {
        TDataSetState from;
        const char *button;
        TDataSetState to;
        bool editors;   // enabled afterwards
        bool question;  // the delete question was asked
    };
    const Case cases[] = {
        {dsBrowse, "Добавить", dsInsert, true, false},
        {dsBrowse, "Изменить", dsEdit, true, false},
        {dsBrowse, "Запомнить", dsBrowse, false, false},
        {dsBrowse, "Отменить", dsBrowse, false, false},
        {dsBrowse, "Удалить", dsBrowse, false, true},
        {dsEdit, "Добавить", dsEdit, true, false},
        {dsEdit, "Изменить", dsEdit, true, false},
        {dsEdit, "Запомнить", dsBrowse, false, false},
        {dsEdit, "Отменить", dsBrowse, false, false},
        {dsEdit, "Удалить", dsEdit, true, false},
        {dsInsert, "Добавить", dsInsert, true, false},
        {dsInsert, "Изменить", dsInsert, true, false},
        {dsInsert, "Отменить", dsBrowse, false, false},
        {dsInsert, "Удалить", dsInsert, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.button) + " from state " + std::to_string(c.from));
        enter(c.from);
        dialogs.clear();
        dialogs.defaultAnswer = mrNo;
        click(button(QString::fromUtf8(c.button)));
        EXPECT_EQ(form->Table2->State(), c.to);
        EXPECT_EQ(editorsEnabled(), c.editors);
        EXPECT_EQ(dialogs.texts(FakeDialogs::Question).size(), c.question ? 1 : 0);
        EXPECT_TRUE(dialogs.texts(FakeDialogs::Message).isEmpty());
        EXPECT_TRUE(dialogs.texts(FakeDialogs::Error).isEmpty());
        EXPECT_EQ(linesInFile(), 3);
        click(form->CancelButton);
    }
}

TEST_F(Commands, AddSaveChangeAndDeleteALine)
{
    const struct {
        const char *locale;
        QString price, total;  // as typed, and the line's total as shown
    } money[] = {
        {"C", "1350.5", "16,206.00"},
        {"ru_RU", "1350,5", "16\u00a0206,00\u00a0₽"},
    };
    QString price, total;
    for (const auto &m : money)
        if (inThisLocale(m.locale))
            price = m.price, total = m.total;
    ASSERT_FALSE(price.isEmpty()) << "no row for the locale " << QLocale::system().name().toStdString();
    click(form->InsertButton);
    chooseProduct("Стул");
    form->DBEdit1->setFocus();
    type(form->DBEdit1, "Венский");
    QTest::keyClick(form->DBEdit1, Qt::Key_Tab);
    type(form->DBEdit2, "12");
    QTest::keyClick(form->DBEdit2, Qt::Key_Tab);
    type(form->DBEdit3, price);
    click(form->PostButton);  // the price is handed over by the post
    EXPECT_TRUE(dialogs.texts(FakeDialogs::Error).isEmpty()) << dialogs.texts(FakeDialogs::Error).join("|").toStdString();
    EXPECT_EQ(form->Table2->State(), dsBrowse);
    EXPECT_FALSE(editorsEnabled());
    EXPECT_EQ(linesInFile(), 4);
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT Kolvo * Zena FROM NALICH WHERE Model = 'Венский'").toDouble(), 16206.0);
    // In name order: Диван, Стол, Стул, Шкаф; the new line is current and shows its total and unit.
    EXPECT_EQ(form->Table2->RecNo(), 3);
    EXPECT_EQ(cell(form->DBGrid2, 2, 2), "12 шт");
    EXPECT_EQ(cell(form->DBGrid2, 2, 4), total);

    click(form->EditButton);
    form->DBEdit2->setFocus();
    form->DBEdit2->selectAll();
    type(form->DBEdit2, "2");
    click(form->PostButton);
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT Kolvo FROM NALICH WHERE Model = 'Венский'").toInt(), 2);

    dialogs.answers = {mrYes};
    click(form->DeleteButton);
    const auto &question = dialogs.calls.back();
    EXPECT_EQ(question.text, "Вы действительно хотите удалить запись?");
    EXPECT_EQ(question.type, mtConfirmation);
    EXPECT_EQ(question.buttons, TMsgDlgButtons(mbYes | mbNo));
    EXPECT_EQ(question.defaultButton, mbYes);
    EXPECT_EQ(question.escapeButton, mbNo);
    EXPECT_EQ(linesInFile(), 3);
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT count(*) FROM NALICH WHERE Model = 'Венский'").toInt(), 0);
}

// A product another tool stored under a name that is not UTF-8 (CP1251 "Ель", as the sqlite3 shell .import-s it)
// shows with replacement characters. Picked in the product list for a new line, it gives the line its own bytes: the
// line names that product in the file and shows its warehouse, as a line another tool wrote with those bytes does.
TEST_F(Commands, AProductWhoseNameIsNotUtf8PickedForANewLineGivesItItsBytesAndWarehouse)
{
    alias.execSql("NAIM.db", "INSERT INTO NAIM (Naim, NSklad) VALUES (CAST(x'c5ebfc' AS TEXT), 7)");
    alias.execSql("NALICH.DB", "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES (CAST(x'c5ebfc' AS TEXT), 'cp1251', 1, 10)");
    form->Table1->Refresh();
    form->Table2->Refresh();
    const QString shown(3, QChar::ReplacementCharacter);
    click(form->InsertButton);
    chooseProduct(shown);
    EXPECT_EQ(form->DBLookupComboBox1->Text(), shown);
    form->DBEdit1->setFocus();
    type(form->DBEdit1, "picked");
    QTest::keyClick(form->DBEdit1, Qt::Key_Tab);
    type(form->DBEdit2, "2");
    QTest::keyClick(form->DBEdit2, Qt::Key_Tab);
    type(form->DBEdit3, "5");
    click(form->PostButton);
    EXPECT_TRUE(dialogs.texts(FakeDialogs::Error).isEmpty()) << dialogs.texts(FakeDialogs::Error).join("|").toStdString();
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT hex(Naim) || ' ' || typeof(Naim) FROM NALICH WHERE Model = 'picked'")
                  .toString(),
              "C5EBFC text");
    QStringList warehouses;
    for (int r = 0; r < form->DBGrid2->model()->rowCount(); ++r)
        if (cell(form->DBGrid2, r, 0) == shown)
            warehouses << cell(form->DBGrid2, r, 1) + " " + cell(form->DBGrid2, r, 5);
    warehouses.sort();
    EXPECT_EQ(warehouses, QStringList({"cp1251 7", "picked 7"}));
}

TEST_F(Commands, ARefusedSaveKeepsTheRecordAndTheEditorsAndFocusesTheMissingField)
{
    // Nothing filled: the first field in field order is named. All but the model: the model.
    for (bool onlyModelMissing : {false, true}) {
        SCOPED_TRACE(onlyModelMissing ? "no model" : "nothing filled");
        click(form->InsertButton);
        if (onlyModelMissing) {
            chooseProduct("Стол");
            form->Table2Kolvo->setText("1");
            form->Table2Zena->setText("10");
        }
        dialogs.clear();
        click(form->PostButton);
        EXPECT_EQ(dialogs.texts(FakeDialogs::Error),
                  QStringList{QStringLiteral("Field '%1' must have a value.").arg(onlyModelMissing ? "Модель" : "Наименование")});
        EXPECT_EQ(form->Table2->State(), dsInsert);
        EXPECT_TRUE(editorsEnabled());
        if (onlyModelMissing) {
            EXPECT_EQ(QApplication::focusWidget(), form->DBEdit1);
            EXPECT_EQ(form->Table2Naim->AsString(), "Стол") << "nothing typed is lost";
        } else {
            EXPECT_EQ(QApplication::focusWidget(), form->DBLookupComboBox1);
        }
        EXPECT_EQ(linesInFile(), 3);
        click(form->CancelButton);
    }
}

TEST_F(Commands, AModelTypedAndErasedIsMissingAtTheSave)
{
    // However the clerk empties the model editor, Запомнить refuses the line, names the model and puts the caret there.
    const std::pair<const char *, std::function<void()>> erasings[] = {
        {"BackSpace", [this] { QTest::keyClick(form->DBEdit1, Qt::Key_Backspace); }},
        {"select all and Delete", [this] {
             QTest::keyClick(form->DBEdit1, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(form->DBEdit1, Qt::Key_Delete);
         }},
        {"select all and paste nothing", [this] {
             QApplication::clipboard()->clear();
             form->DBEdit1->selectAll();
             form->DBEdit1->paste();
         }},
    };
    for (const bool adding : {true, false}) {
        for (const auto &[how, erase] : erasings) {
            SCOPED_TRACE(std::string(adding ? "new line, " : "change, ") + how);
            if (adding) {
                click(form->InsertButton);
                chooseProduct("Стул");
            } else {
                click(form->EditButton);
            }
            form->DBEdit1->setFocus();
            form->DBEdit1->selectAll();
            type(form->DBEdit1, "X");
            erase();
            ASSERT_EQ(form->DBEdit1->text(), "");
            QTest::keyClick(form->DBEdit1, Qt::Key_Tab);
            if (adding) {
                type(form->DBEdit2, "1");
                QTest::keyClick(form->DBEdit2, Qt::Key_Tab);
                type(form->DBEdit3, "1");
            }
            dialogs.clear();
            click(form->PostButton);
            EXPECT_EQ(dialogs.texts(FakeDialogs::Error), QStringList{"Field 'Модель' must have a value."});
            EXPECT_EQ(QApplication::focusWidget(), form->DBEdit1);
            EXPECT_EQ(form->Table2->State(), adding ? dsInsert : dsEdit);
            EXPECT_EQ(linesInFile(), 3);
            EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT count(*) FROM NALICH WHERE Model = '' OR Model IS NULL").toInt(), 0);
            click(form->CancelButton);
        }
    }
}

TEST_F(Commands, EditOnAnEmptyTableStartsANewLine)
{
    closeWindow();
    alias.execSql("NALICH.DB", "DELETE FROM NALICH");
    openWindow();
    click(form->EditButton);
    EXPECT_EQ(form->Table2->State(), dsInsert);
    EXPECT_TRUE(editorsEnabled());
}

TEST_F(Commands, DeleteOnAnEmptyTableAsksThenReportsTheEmptyDataset)
{
    closeWindow();
    alias.execSql("NALICH.DB", "DELETE FROM NALICH");
    openWindow();
    dialogs.answers = {mrYes};
    click(form->DeleteButton);
    EXPECT_EQ(dialogs.texts(FakeDialogs::Question), QStringList({"Вы действительно хотите удалить запись?"}));
    EXPECT_EQ(dialogs.texts(FakeDialogs::Error),
              QStringList({"Table2: Cannot perform this operation on an empty dataset."}));
    EXPECT_EQ(dialogs.calls.back().caption, Application->Title()) << "the application's default title";
}

TEST_F(Commands, DeleteAnsweredNoKeepsTheLine)
{
    dialogs.answers = {mrNo};
    click(form->DeleteButton);
    EXPECT_EQ(linesInFile(), 3);
}

TEST_F(Commands, QuantityEditorTakesTypedDigitsOnly)
{
    click(form->InsertButton);
    form->DBEdit2->setFocus();
    QTest::keyClicks(form->DBEdit2, "12");
    QTest::keyClick(form->DBEdit2, Qt::Key_Backspace);
    QTest::keyClicks(form->DBEdit2, "3");
    EXPECT_EQ(form->DBEdit2->text(), "13");
    for (const char *key : {"-", "+", "a", " ", ",", "ж"})
        type(form->DBEdit2, QString::fromUtf8(key));
    QTest::keyClick(form->DBEdit2, Qt::Key_Return);
    QTest::keyClick(form->DBEdit2, Qt::Key_Escape);
    EXPECT_EQ(form->DBEdit2->text(), "13") << "Escape is filtered too, so it does not revert the text";
    EXPECT_EQ(dialogs.beeps, 0) << "filtered keys never reach the editor's own check";
}

TEST_F(Commands, EditorsStayEnabledWhenTheRecordEndsAnotherWay)
{
    click(form->EditButton);
    form->DBEdit1->setFocus();
    type(form->DBEdit1, "!");
    form->DBGrid2->setFocus();
    QTest::keyClick(form->DBGrid2, Qt::Key_Down);  // moving posts the changed line
    EXPECT_EQ(form->Table2->State(), dsBrowse);
    EXPECT_TRUE(editorsEnabled());
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT count(*) FROM NALICH WHERE Model = 'Уют!'").toInt(), 1);
}

} // namespace
