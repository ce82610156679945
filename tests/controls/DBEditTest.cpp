// The record editor: what it shows, how typing reaches the record, when its text is handed to the field and what
// happens when the field refuses it, and who takes the focus when a required value is missing.
#include "FormFixture.h"

#include "controls/TButton.h"
#include "controls/TDBEdit.h"
#include "dataset/Exceptions.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

using velmo::test::FakeDialogs;

namespace {

class DBEditTest : public FormFixture {
protected:
    TDBEdit *editor(TField *field, TDataSource *source = nullptr)
    {
        auto *edit = new TDBEdit(form);
        edit->setGeometry(10, 10 + 25 * m_editors++, 200, 21);
        edit->setDataSource(source ? source : DataSource2);
        edit->setDataField(field->FieldName);
        edit->show();
        return edit;
    }
    // Focuses the editor and puts the cursor at the end of its text.
    void enter(TDBEdit *edit)
    {
        edit->SetFocus();
        edit->end(false);
    }

private:
    int m_editors = 0;
};

TEST_F(DBEditTest, ShowsTheFieldTextOfTheCurrentRecordAndFollowsRecordAndState)
{
    TDBEdit *kolvo = editor(Table2Kolvo);
    TDBEdit *model = editor(Table2Model);
    EXPECT_EQ(kolvo->text(), QStringLiteral("12 шт"));
    EXPECT_EQ(model->text(), QStringLiteral("A-1"));
    Table2->Next();
    EXPECT_EQ(kolvo->text(), QStringLiteral("3 шт"));
    EXPECT_EQ(model->text(), QStringLiteral("B-2"));
    Table2->Edit();
    EXPECT_EQ(kolvo->text(), QStringLiteral("3")) << "the quantity is bare while editing";
    Table2->Cancel();
    EXPECT_EQ(kolvo->text(), QStringLiteral("3 шт"));
    Table2->Insert();
    EXPECT_EQ(kolvo->text(), QString());
    EXPECT_EQ(model->text(), QString());
    Table2->Cancel();
    Table2->Close();
    EXPECT_EQ(model->text(), QString());
}

TEST_F(DBEditTest, TypingOverTheSelectedTextInBrowseReplacesItOnceTheStateChanged)
{
    TDBEdit *kolvo = editor(Table2Kolvo);
    showForm();
    enter(kolvo);
    kolvo->selectAll();
    type(kolvo, QStringLiteral("5"));
    EXPECT_EQ(Table2->State(), dsEdit);
    EXPECT_EQ(kolvo->text(), QStringLiteral("5")) << "the suffix went with the state, the selection stayed";
}

TEST_F(DBEditTest, MaxLengthIsTheStringFieldsSize)
{
    TDBEdit *model = editor(Table2Model);
    TDBEdit *naim = editor(Table2Naim);
    EXPECT_EQ(model->maxLength(), 50);
    EXPECT_EQ(naim->maxLength(), 20);
    showForm();
    Table2->Insert();
    enter(model);
    type(model, QString(55, QLatin1Char('x')));
    EXPECT_EQ(model->text(), QString(50, QLatin1Char('x')));
}

// A keystroke that changes the text, typed in Browse with the data source's automatic edit on or off.
struct Keystroke {
    const char *name;
    std::function<void(QWidget *)> press;
};

void PrintTo(const Keystroke &key, std::ostream *out)
{
    *out << key.name;
}

class DBEditKeystrokeTest : public DBEditTest, public ::testing::WithParamInterface<std::tuple<Keystroke, bool>> {};

TEST_P(DBEditKeystrokeTest, ChangingTheTextInBrowseFirstStartsAnEditOrIsDropped)
{
    const auto &[key, autoEdit] = GetParam();
    QGuiApplication::clipboard()->setText(QStringLiteral("77"));
    DataSource2->AutoEdit = autoEdit;
    TDBEdit *model = editor(Table2Model);
    showForm();
    enter(model);
    key.press(model);
    if (autoEdit) {
        EXPECT_EQ(Table2->State(), dsEdit);
        EXPECT_NE(model->text(), QStringLiteral("A-1"));
        EXPECT_TRUE(model->Modified());
    } else {
        EXPECT_EQ(Table2->State(), dsBrowse);
        EXPECT_EQ(model->text(), QStringLiteral("A-1"));
        EXPECT_FALSE(model->Modified());
    }
    EXPECT_EQ(Table2Model->AsString(), QStringLiteral("A-1")) << "nothing is handed over while typing";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DBEditKeystrokeTest,
    ::testing::Combine(
        ::testing::Values(Keystroke{"Letter", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Z); }},
                          Keystroke{"Cyrillic", [](QWidget *w) { FormFixture::type(w, QStringLiteral("ж")); }},
                          Keystroke{"Backspace", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Backspace); }},
                          Keystroke{"Delete",
                                    [](QWidget *w) {
                                        QTest::keyClick(w, Qt::Key_Home);
                                        QTest::keyClick(w, Qt::Key_Delete);
                                    }},
                          Keystroke{"CtrlV", [](QWidget *w) { QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier); }},
                          Keystroke{"ShiftInsert",
                                    [](QWidget *w) { QTest::keyClick(w, Qt::Key_Insert, Qt::ShiftModifier); }},
                          Keystroke{"CtrlX",
                                    [](QWidget *w) {
                                        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
                                        QTest::keyClick(w, Qt::Key_X, Qt::ControlModifier);
                                    }}),
        ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "AutoEdit" : "NoAutoEdit");
    });

TEST_F(DBEditTest, PastingFromTheContextMenuFirstStartsAnEditOrIsDropped)
{
    TDBEdit *model = editor(Table2Model);
    showForm();
    QGuiApplication::clipboard()->setText(QStringLiteral("77"));
    for (const bool autoEdit : {false, true}) {
        DataSource2->AutoEdit = autoEdit;
        enter(model);
        // The menu runs its own loop; choose "Paste" in it once it is up.
        QTimer::singleShot(0, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction *action : menu->actions())
                if (action->text().startsWith(QCoreApplication::translate("QLineEdit", "&Paste")))  // or "&Вставить"
                    action->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), model->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(model, &event);
        EXPECT_EQ(model->text(), autoEdit ? QStringLiteral("A-177") : QStringLiteral("A-1"));
        EXPECT_EQ(Table2->State(), autoEdit ? dsEdit : dsBrowse);
        EXPECT_EQ(model->Modified(), autoEdit);
    }
}

TEST_F(DBEditTest, HandsOverOnlyChangedTextOnLeavingAndOnPost)
{
    int stores = 0;
    Table2Model->OnChange = [&](TField *) { ++stores; };
    TDBEdit *model = editor(Table2Model);
    showForm();

    Table2->Edit();
    enter(model);
    leave();
    Table2->Post();
    EXPECT_EQ(stores, 0) << "an unchanged text is never handed over";

    enter(model);
    type(model, QStringLiteral("Z"));
    leave();
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(Table2Model->AsString(), QStringLiteral("A-1Z"));
    EXPECT_FALSE(model->Modified());
    Table2->Post();
    EXPECT_EQ(stores, 1) << "the text was handed over once, on leaving";

    enter(model);
    type(model, QStringLiteral("Y"));
    Table2->Post();
    EXPECT_EQ(stores, 2) << "posting hands over the pending text";
    EXPECT_EQ(stockRows->ordered(QStringLiteral("NAIM")).at(0).at(1).toString(), QStringLiteral("A-1ZY"));
    EXPECT_EQ(model->text(), QStringLiteral("A-1ZY"));
}

TEST_F(DBEditTest, AnotherWindowComingUpIsNotLeavingTheEditor)
{
    TDBEdit *model = editor(Table2Model);
    showForm();
    enter(model);
    type(model, QStringLiteral("Z"));
    TForm box;
    box.show();
    box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    EXPECT_EQ(Table2Model->AsString(), QStringLiteral("A-1"));
    EXPECT_TRUE(model->Modified());
    box.close();
}

TEST_F(DBEditTest, ValueKeptOutWithoutAnErrorShowsTheStoredValueAgain)
{
    TDBEdit *kolvo = editor(Table2Kolvo);
    // As in the window, the refusal sends the focus back to the quantity editor.
    focusQuantityEditor = [kolvo] { kolvo->SetFocus(); };
    auto *button = new TButton(form);
    button->setGeometry(300, 100, 75, 25);
    int clicks = 0;
    button->OnClick = [&](QObject *) { ++clicks; };
    showForm();
    Table2->Edit();
    enter(kolvo);
    type(kolvo, QStringLiteral("99999"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(dialogs.texts(FakeDialogs::Message), QStringList{"Слишком большое значение"});
    EXPECT_EQ(Table2Kolvo->AsInteger(), 12);
    EXPECT_EQ(kolvo->text(), QStringLiteral("12"));
    EXPECT_FALSE(kolvo->Modified());
    EXPECT_TRUE(kolvo->hasFocus());
    EXPECT_EQ(clicks, 0);
}

struct Refusal {
    const char *name;
    const char *field;
    QString typed;
    QStringList errors, messages;
};

void PrintTo(const Refusal &refusal, std::ostream *out)
{
    *out << refusal.name;
}

class DBEditRefusalTest : public DBEditTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DBEditRefusalTest, RefusedTextKeepsTheFocusSelectedAndFailsThePost)
{
    const Refusal &r = GetParam();
    TField *field = Table2->FieldByName(r.field);
    const QString stored = field->AsString();
    TDBEdit *edit = editor(field);
    auto *button = new TButton(form);
    button->setGeometry(300, 100, 75, 25);
    button->show();
    int clicks = 0;
    button->OnClick = [&](QObject *) { ++clicks; };
    showForm();
    Table2->Edit();
    enter(edit);
    edit->selectAll();
    type(edit, r.typed);

    leave();
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->text(), r.typed);
    EXPECT_EQ(edit->selectedText(), r.typed);
    EXPECT_EQ(field->AsString(), stored);
    EXPECT_EQ(dialogs.texts(FakeDialogs::Error), r.errors);
    EXPECT_EQ(dialogs.texts(FakeDialogs::Message), r.messages);

    dialogs.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0) << "a click that could not take the focus does not act";
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(dialogs.texts(FakeDialogs::Error), r.errors);

    EXPECT_ANY_THROW(Table2->Post());
    EXPECT_EQ(Table2->State(), dsEdit);
    EXPECT_EQ(edit->selectedText(), r.typed);

    // The refusal holds for the click that met it only: once the text is taken, the next click acts.
    type(edit, QStringLiteral("5"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(field->AsInteger(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DBEditRefusalTest,
    ::testing::Values(Refusal{"ConversionError", "Kolvo", "+-", {"'+-' is not a valid integer value."}, {}},
                      Refusal{"RangeError", "Kolvo", "-40000",
                              {"-40000 is not a valid value for field 'Количество'. The allowed range is -32768 to "
                               "32767."},
                              {}},
                      Refusal{"SilentRefusal", "Zena", "-1", {}, {"Цена должна быть положительна"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DBEditTest, EscapePutsTheFieldValueBackAndSelectsItWithoutCancelling)
{
    TDBEdit *model = editor(Table2Model);
    showForm();
    enter(model);
    type(model, QStringLiteral("ZZ"));
    QTest::keyClick(model, Qt::Key_Escape);
    EXPECT_EQ(model->text(), QStringLiteral("A-1"));
    EXPECT_EQ(model->selectedText(), QStringLiteral("A-1"));
    EXPECT_FALSE(model->Modified());
    EXPECT_EQ(Table2->State(), dsEdit);
}

TEST_F(DBEditTest, RefusesWithABeepTheCharactersItsFieldDoesNotTake)
{
    struct Case { const char *locale; TField *field; QString typed, shown; int beeps; };
    const Case cases[] = {
        // The price takes its locale's decimal separator only.
        {"C", Table2Zena, "1a2.5xE", "12.5E", 2},
        {"C", Table2Zena, "1,5", "15", 1},
        {"ru_RU", Table2Zena, "1a2,5xE", "12,5E", 2},
        {"ru_RU", Table2Zena, "1.5", "15", 1},
        {"", Table2Kolvo, "1-2ф+", "1-2+", 1},
        {"", Table2Model, "Ab 1?ж", "Ab 1?ж", 0},
    };
    showForm();
    Table2->Insert();
    for (const Case &c : cases) {
        if (!inThisLocale(c.locale))
            continue;
        TDBEdit *edit = editor(c.field);
        dialogs.clear();
        enter(edit);
        type(edit, c.typed);
        EXPECT_EQ(edit->text(), c.shown) << c.field->FieldName.toStdString();
        EXPECT_EQ(dialogs.beeps, c.beeps) << c.field->FieldName.toStdString();
    }
}

// Without a window manager nothing gives the focus back to the window when a box over it closes: the window stays
// inactive, the focus moves inside it without focus events, and leaving the editor must still hand its text over.
TEST_F(DBEditTest, LeavingHandsTheTextOverAlsoWhileItsWindowIsInactive)
{
    TDBEdit *kolvo = editor(Table2Kolvo);
    TDBEdit *zena = editor(Table2Zena);
    showForm();
    struct Case { TDBEdit *edit; QString typed; QStringList messages; bool refused; };
    const Case cases[] = {
        {kolvo, "7", {}, false},
        {kolvo, "40000", {"Слишком большое значение"}, false},
        {zena, "-1", {"Цена должна быть положительна"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        enter(c.edit);
        c.edit->selectAll();
        type(c.edit, c.typed);
        QWidget box;  // a box comes and goes; no one activates the window again
        box.show();
        box.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
        box.hide();
        QCoreApplication::processEvents();
        ASSERT_FALSE(form->isActiveWindow());
        dialogs.clear();
        other->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(dialogs.texts(FakeDialogs::Message), c.messages);
        EXPECT_EQ(c.edit->Modified(), c.refused) << "the text went to the field, which took it or kept it out";
        if (c.refused) {
            EXPECT_EQ(form->focusWidget(), c.edit) << "a refused text keeps the focus in the editor";
            EXPECT_EQ(c.edit->selectedText(), c.typed);
        }
        showForm();
    }
    EXPECT_EQ(Table2Kolvo->AsInteger(), 7);
    EXPECT_EQ(kolvo->text(), "7");
    EXPECT_EQ(Table2Zena->AsFloat(), 2.5);
}

TEST_F(DBEditTest, KeyPressHandlerRunsFirstAndADiscardedKeyGoesNowhere)
{
    TDBEdit *kolvo = editor(Table2Kolvo);
    QList<int> seen;
    kolvo->OnKeyPress = [&](QObject *sender, QChar &key) {
        EXPECT_EQ(sender, kolvo);
        seen << key.unicode();
        if (key != QChar(8) && (key < QLatin1Char('0') || key > QLatin1Char('9')))
            key = QChar(0);
    };
    QGuiApplication::clipboard()->setText(QStringLiteral("77"));
    showForm();
    Table2->Insert();
    enter(kolvo);
    type(kolvo, QStringLiteral("12"));
    QTest::keyClick(kolvo, Qt::Key_Backspace);
    type(kolvo, QStringLiteral("3"));
    EXPECT_EQ(kolvo->text(), QStringLiteral("13"));

    seen.clear();
    type(kolvo, QStringLiteral("-a ж"));
    QTest::keyClick(kolvo, Qt::Key_Return);
    QTest::keyClick(kolvo, Qt::Key_Escape);
    QTest::keyClick(kolvo, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(kolvo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(seen, (QList<int>{'-', 'a', ' ', 0x0436, 13, 27, 22, 3}));
    EXPECT_EQ(kolvo->text(), QStringLiteral("13")) << "Escape and Ctrl+V never reached the editor";
    EXPECT_EQ(dialogs.beeps, 0) << "discarded keys never reached the field's character check";
    EXPECT_TRUE(kolvo->Modified());

    QTest::keyClick(kolvo, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(kolvo->text(), QStringLiteral("1377")) << "pasting is not typing";
}

// A control attached to the data source before the editors, that would take any focus asked of it.
class GreedyLink : public TDataLink {
public:
    QStringList asked;

protected:
    bool FocusControl(TField *field) override
    {
        asked << field->FieldName;
        return true;
    }
};

TEST_F(DBEditTest, MissingValueFocusGoesToTheEnabledEditorBeforeAnEarlierControl)
{
    GreedyLink grid;
    grid.setDataSource(DataSource2);
    TDBEdit *model = editor(Table2Model);
    showForm();
    leave();
    Table2->Insert();
    Table2Naim->setAsString(QStringLiteral("Стол"));
    Table2Kolvo->setAsInteger(1);
    Table2Zena->setAsFloat(1);

    EXPECT_THROW(Table2->Post(), EDatabaseError);
    EXPECT_TRUE(model->hasFocus());
    EXPECT_TRUE(grid.asked.isEmpty());

    leave();
    model->setEnabled(false);
    EXPECT_THROW(Table2->Post(), EDatabaseError);
    EXPECT_FALSE(model->hasFocus());
    EXPECT_EQ(grid.asked, QStringList{"Model"});
    EXPECT_EQ(Table2->State(), dsInsert);
}

TEST_F(DBEditTest, DisabledEditorTakesNeitherFocusNorInput)
{
    TDBEdit *model = editor(Table2Model);
    showForm();
    leave();
    model->setEnabled(false);
    model->SetFocus();
    EXPECT_FALSE(model->hasFocus());
    type(model, QStringLiteral("Z"));
    EXPECT_EQ(model->text(), QStringLiteral("A-1"));
    EXPECT_EQ(Table2->State(), dsBrowse);
}

} // namespace
