// What the dialog functions ask of the service: captions, the buttons that answer Enter and Escape, and how the
// fake answers.
#include "controls/Dialogs.h"
#include "support/FakeDialogs.h"
#include "TextPrinter.h"

#include <gtest/gtest.h>

using velmo::test::FakeDialogs;

namespace {

TEST(DialogsTest, SimpleMessageIsCaptionedWithTheApplicationTitle)
{
    FakeDialogs dialogs;
    ShowMessage(QStringLiteral("Вы выбрали Стол"));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, FakeDialogs::Message);
    EXPECT_EQ(dialogs.calls[0].caption, QStringLiteral("controls_tests"));
    EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("Вы выбрали Стол"));
}

TEST(DialogsTest, QuestionsAnswerEnterAndEscapeWithTheExpectedButtons)
{
    struct Case {
        TMsgDlgType type;
        TMsgDlgButtons buttons;
        TMsgDlgBtn defaultGiven;
        QString caption;
        TMsgDlgBtn enter, escape;
    };
    const Case cases[] = {
        {mtConfirmation, mbYes | mbNo, mbNone, "Confirmation", mbYes, mbNo},
        {mtConfirmation, mbOK | mbCancel, mbNone, "Confirmation", mbOK, mbCancel},
        {mtWarning, mbYes | mbNo | mbCancel, mbNo, "Warning", mbNo, mbCancel},
        {mtError, mbOK, mbNone, "Error", mbOK, mbOK},
    };
    for (const Case &c : cases) {
        FakeDialogs dialogs;
        const TModalResult answer = MessageDlg(QStringLiteral("Вы действительно хотите удалить запись?"), c.type,
                                               c.buttons, 0, c.defaultGiven);
        ASSERT_EQ(dialogs.calls.size(), 1u);
        const auto &call = dialogs.calls[0];
        EXPECT_EQ(call.kind, FakeDialogs::Question);
        EXPECT_EQ(call.caption, c.caption);
        EXPECT_EQ(call.text, QStringLiteral("Вы действительно хотите удалить запись?"));
        EXPECT_EQ(call.type, c.type);
        EXPECT_EQ(call.buttons, c.buttons);
        EXPECT_EQ(call.defaultButton, c.enter) << c.caption.toStdString();
        EXPECT_EQ(call.escapeButton, c.escape) << c.caption.toStdString();
        EXPECT_EQ(answer, ModalResultOf(c.escape)) << "an unanswered question is closed as Escape would";
    }
}

TEST(DialogsTest, FakeAnswersFromItsQueueThenWithItsDefault)
{
    FakeDialogs dialogs;
    dialogs.answers = {mrYes, mrNo};
    dialogs.defaultAnswer = mrYes;
    std::vector<TModalResult> got;
    for (int i = 0; i < 3; ++i)
        got.push_back(MessageDlg(QStringLiteral("?"), mtConfirmation, mbYes | mbNo));
    EXPECT_EQ(got, (std::vector<TModalResult>{mrYes, mrNo, mrYes}));
    Beep();
    Beep();
    EXPECT_EQ(dialogs.beeps, 2);
}

TEST(DialogsTest, FakeInstallsItselfForItsLifetime)
{
    FakeDialogs outer;
    {
        FakeDialogs inner;
        ShowMessage(QStringLiteral("inner"));
    }
    ShowMessage(QStringLiteral("outer"));
    EXPECT_EQ(outer.texts(FakeDialogs::Message), QStringList{"outer"});
}

} // namespace
