// What the dialog functions ask of the service: captions, the buttons that answer Enter and Escape, and how the
// fake answers.
#include "controls/Dialogs.h"
#include "controls/PlatformTranslation.h"
#include "support/FakeDialogs.h"
#include "support/TextPrinter.h"

#include <QApplication>
#include <QLocale>
#include <QPushButton>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>
#include <functional>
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

bool russian()
{
    return QLocale().language() == QLocale::Russian;
}

TEST(DialogsTest, QuestionsAnswerEnterAndEscapeWithTheExpectedButtons)
{
    struct Case {
        TMsgDlgType type;
        TMsgDlgButtons buttons;
        TMsgDlgBtn defaultGiven;
        QString caption, russianCaption;
        TMsgDlgBtn enter, escape;
    };
    const Case cases[] = {
        {mtConfirmation, mbYes | mbNo, mbNone, "Confirmation", "Подтверждение", mbYes, mbNo},
        {mtConfirmation, mbOK | mbCancel, mbNone, "Confirmation", "Подтверждение", mbOK, mbCancel},
        {mtWarning, mbYes | mbNo | mbCancel, mbNo, "Warning", "Предупреждение", mbNo, mbCancel},
        {mtError, mbOK, mbNone, "Error", "Ошибка", mbOK, mbOK},
    };
    for (const Case &c : cases) {
        FakeDialogs dialogs;
        const TModalResult answer = MessageDlg(QStringLiteral("Вы действительно хотите удалить запись?"), c.type,
                                               c.buttons, 0, c.defaultGiven);
        ASSERT_EQ(dialogs.calls.size(), 1u);
        const auto &call = dialogs.calls[0];
        EXPECT_EQ(call.kind, FakeDialogs::Question);
        EXPECT_EQ(call.caption, russian() ? c.russianCaption : c.caption);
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

// Runs `act` on the message box once it is up (the box runs its own loop on this thread).
void whenBoxIsUp(std::function<void(QMessageBox *)> act)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(box);
        }
    });
    timer->start(0);
}

TEST(QtDialogsTest, QuestionAnswersEnterWithTheDefaultAndEscapeWithCancelOrNo)
{
    struct Case { TMsgDlgButtons buttons; Qt::Key key; TModalResult answer; };
    const Case cases[] = {
        {mbYes | mbNo, Qt::Key_Return, mrYes},
        {mbYes | mbNo, Qt::Key_Escape, mrNo},
        {mbOK | mbCancel, Qt::Key_Return, mrOK},
        {mbOK | mbCancel, Qt::Key_Escape, mrCancel},
    };
    ASSERT_EQ(setDialogs(nullptr), nullptr) << "the Qt boxes are in use";
    for (const Case &c : cases) {
        QString caption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        whenBoxIsUp([&](QMessageBox *box) {
            caption = box->windowTitle();
            icon = box->icon();
            QTest::keyClick(box, c.key);
        });
        EXPECT_EQ(MessageDlg(QStringLiteral("Вы действительно хотите удалить запись?"), mtConfirmation, c.buttons),
                  c.answer);
        EXPECT_EQ(caption, russian() ? QStringLiteral("Подтверждение") : QStringLiteral("Confirmation"));
        EXPECT_EQ(icon, QMessageBox::Question);
    }
}

TEST(QtDialogsTest, SimpleMessageHasNoIconAndOneOkButtonAndTheErrorBoxTheErrorIcon)
{
    struct Look { QString caption, text; QMessageBox::Icon icon = QMessageBox::NoIcon; qsizetype buttons = 0; };
    auto look = [](std::function<void()> show) {
        Look seen;
        whenBoxIsUp([&seen](QMessageBox *box) {
            seen = {box->windowTitle(), box->text(), box->icon(), box->buttons().size()};
            QTest::keyClick(box, Qt::Key_Return);
        });
        show();
        return seen;
    };
    const Look message = look([] { ShowMessage(QStringLiteral("Слишком большое значение")); });
    EXPECT_EQ(message.caption, QStringLiteral("controls_tests"));
    EXPECT_EQ(message.text, QStringLiteral("Слишком большое значение"));
    EXPECT_EQ(message.icon, QMessageBox::NoIcon);
    EXPECT_EQ(message.buttons, 1);
    const Look error = look([] { ShowError(QStringLiteral("Application Error"), QStringLiteral("<b>x</b>")); });
    EXPECT_EQ(error.caption, QStringLiteral("Application Error"));
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.buttons, 1);
}

// The platform's part of a box speaks the clerk's language: the caption of its type and its standard buttons are
// Russian under a Russian locale and English under C; the program's own texts and the start-up box's caption stay
// exactly as given in every locale. Every box is wide enough for a window manager to show its caption whole.
TEST(QtDialogsTest, CaptionsAndButtonsSpeakTheLocalesLanguageAndFitTheirBox)
{
    struct Case {
        std::function<void()> show;
        QString english, russian;          // the caption
        QStringList englishButtons, russianButtons;
    };
    const Case cases[] = {
        {[] { MessageDlg(QStringLiteral("Вы действительно хотите удалить запись?"), mtConfirmation, mbYes | mbNo); },
         "Confirmation", "Подтверждение", {"&Yes", "&No"}, {"&Да", "&Нет"}},
        {[] { MessageDlg(QStringLiteral("Delete record?"), mtConfirmation, mbOK | mbCancel); },
         "Confirmation", "Подтверждение", {"OK", "Cancel"}, {"OK", "Отмена"}},
        {[] { MessageDlg(QStringLiteral("?"), mtError, mbOK); }, "Error", "Ошибка", {"OK"}, {"OK"}},
        {[] { MessageDlg(QStringLiteral("?"), mtInformation, mbOK); }, "Information", "Информация", {"OK"}, {"OK"}},
        {[] { MessageDlg(QStringLiteral("?"), mtWarning, mbOK); }, "Warning", "Предупреждение", {"OK"}, {"OK"}},
        {[] { ShowError(QStringLiteral("Application Error"), QStringLiteral("?")); },
         "Application Error", "Application Error", {"OK"}, {"OK"}},
        {[] { ShowMessage(QStringLiteral("Вы выбрали Стол")); }, "controls_tests", "controls_tests", {"OK"}, {"OK"}},
    };
    ASSERT_EQ(setDialogs(nullptr), nullptr) << "the Qt boxes are in use";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.english.toStdString());
        QString caption;
        QStringList buttons;
        int width = 0;
        whenBoxIsUp([&](QMessageBox *box) {
            caption = box->windowTitle();
            for (QAbstractButton *b : box->buttons())
                buttons << b->text();
            width = box->frameGeometry().width();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        c.show();
        EXPECT_EQ(caption, russian() ? c.russian : c.english);
        EXPECT_EQ(buttons, russian() ? c.russianButtons : c.englishButtons);
        EXPECT_GE(width, FramedCaptionWidth(caption)) << "the caption would be cut";
        EXPECT_GT(FramedCaptionWidth(caption), QFontMetrics(QApplication::font()).horizontalAdvance(caption))
            << "beside the caption sit the frame's buttons";
    }
}

// The clerk's environment as a shell sets it, for one case: the five variables that decide the boxes' language are
// set as given (the others unset) and the boxes' translation installed anew; all as they were afterwards.
class MessagesEnvironment {
public:
    explicit MessagesEnvironment(const QStringList &assignments)
    {
        for (const char *name : kNames) {
            m_saved.emplace_back(name, qgetenv(name));
            m_wasSet.push_back(qEnvironmentVariableIsSet(name));
            qunsetenv(name);
        }
        for (const QString &assignment : assignments) {
            const QStringList parts = assignment.split(QLatin1Char('='));
            qputenv(parts[0].toLatin1().constData(), parts[1].toLatin1());
        }
        installPlatformTranslation(*QCoreApplication::instance());
    }
    ~MessagesEnvironment()
    {
        for (size_t i = 0; i < m_saved.size(); ++i) {
            if (m_wasSet[i])
                qputenv(m_saved[i].first, m_saved[i].second);
            else
                qunsetenv(m_saved[i].first);
        }
        installPlatformTranslation(*QCoreApplication::instance());
    }
    MessagesEnvironment(const MessagesEnvironment &) = delete;
    MessagesEnvironment &operator=(const MessagesEnvironment &) = delete;

private:
    static constexpr const char *kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "LC_CTYPE"};
    std::vector<std::pair<const char *, QByteArray>> m_saved;
    std::vector<bool> m_wasSet;
};

// LANGUAGE is a list of wishes that only a translated messages locale lets speak: under C or POSIX, whatever the
// codeset, messages stay untranslated, as gettext keeps them for every other program on the desktop.
TEST(MessageLanguagesTest, FollowGettextsRule)
{
    struct Case {
        QStringList environment;
        QStringList languages;
    };
    const Case cases[] = {
        {{}, {}},
        {{"LC_ALL=C"}, {}},
        {{"LC_ALL=POSIX", "LANGUAGE=ru"}, {}},
        {{"LC_ALL=C.UTF-8", "LANGUAGE=ru"}, {}},
        {{"LANG=ru_RU.UTF-8", "LC_MESSAGES=C", "LANGUAGE=ru"}, {}},
        {{"LANG=C.UTF-8", "LC_MESSAGES=ru_RU.UTF-8"}, {"ru_RU"}},
        {{"LC_ALL=", "LANG=ru_RU.UTF-8"}, {"ru_RU"}},
        {{"LC_ALL=ru_RU.UTF-8", "LANG=C"}, {"ru_RU"}},
        {{"LANG=en_US.UTF-8", "LANGUAGE=ru:de::C"}, {"ru", "de", "en_US"}},
        {{"LANG=de_DE.UTF-8@euro", "LANGUAGE=ru_RU.UTF-8"}, {"ru_RU", "de_DE"}},
        {{"LC_CTYPE=ru_RU.UTF-8", "LANGUAGE=ru"}, {}},
    };
    for (const Case &c : cases) {
        QProcessEnvironment environment;
        for (const QString &assignment : c.environment) {
            const QStringList parts = assignment.split(QLatin1Char('='));
            environment.insert(parts[0], parts[1]);
        }
        EXPECT_EQ(MessageLanguages(environment), c.languages) << c.environment.join(' ').toStdString();
    }
}

// The real boxes, with Qt's real translation, under the environments a clerk's session has: the caption and the
// buttons speak one language, Russian only where the messages locale is Russian or lets LANGUAGE ask for it.
TEST(QtDialogsTest, TheBoxesSpeakTheMessagesLocalesLanguageButtonsAndCaptionAlike)
{
    struct Case {
        QStringList environment;
        bool russian;
    };
    const Case cases[] = {
        {{"LC_ALL=C"}, false},
        {{"LC_ALL=C.UTF-8", "LANGUAGE=ru"}, false},
        {{"LANG=C.UTF-8", "LC_MESSAGES=C", "LANGUAGE=ru"}, false},
        {{"LC_ALL=ru_RU.UTF-8"}, true},
        {{"LANG=ru_RU.UTF-8", "LANGUAGE=en"}, false},
        {{"LANG=en_US.UTF-8", "LANGUAGE=ru"}, true},
    };
    ASSERT_EQ(setDialogs(nullptr), nullptr) << "the Qt boxes are in use";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.environment.join(' ').toStdString());
        const MessagesEnvironment environment(c.environment);
        QString caption;
        QStringList buttons;
        whenBoxIsUp([&](QMessageBox *box) {
            caption = box->windowTitle();
            for (QAbstractButton *b : box->buttons())
                buttons << b->text();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        MessageDlg(QStringLiteral("Вы действительно хотите удалить запись?"), mtConfirmation, mbYes | mbNo);
        EXPECT_EQ(caption, c.russian ? QStringLiteral("Подтверждение") : QStringLiteral("Confirmation"));
        const QStringList russianButtons{"&Да", "&Нет"}, englishButtons{"&Yes", "&No"};
        EXPECT_EQ(buttons, c.russian ? russianButtons : englishButtons);
    }
}

} // namespace
