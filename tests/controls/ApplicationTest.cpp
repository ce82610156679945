// The application object's error handling: what the loop shows for an error raised in a handler, and the
// start-up failure box.
#include "controls/TApplication.h"
#include "dataset/Exceptions.h"
#include "support/FakeDialogs.h"
#include "support/TextPrinter.h"

#include <QEvent>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

using velmo::test::FakeDialogs;

namespace {

// An object whose event handler runs the given code, so a test can raise an error inside the event loop.
class Handler : public QObject {
public:
    std::function<void()> body;
    int finished = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        body();
        ++finished;
        return true;
    }
};

struct ErrorCase {
    const char *name;
    std::function<void()> raise;
    QString shown;  // the error box's text; empty: no box at all
};

void PrintTo(const ErrorCase &error, std::ostream *out)
{
    *out << error.name;
}

class NotifyTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(NotifyTest, EndsTheHandlerAndShowsTheErrorWithTheFullStopRule)
{
    FakeDialogs dialogs;
    Handler handler;
    handler.body = GetParam().raise;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&handler, &event);

    EXPECT_EQ(handler.finished, 0) << "the handler goes no further than the error";
    if (GetParam().shown.isEmpty()) {
        EXPECT_TRUE(dialogs.calls.empty());
    } else {
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].kind, FakeDialogs::Error);
        EXPECT_EQ(dialogs.calls[0].caption, QStringLiteral("controls_tests"));
        EXPECT_EQ(dialogs.calls[0].text, GetParam().shown);
    }

    // The loop goes on: the next event is handled in full.
    handler.body = [] {};
    QCoreApplication::sendEvent(&handler, &event);
    EXPECT_EQ(handler.finished, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, NotifyTest,
    ::testing::Values(
        ErrorCase{"FieldRequired", [] { throw EDatabaseError("Table2: Field 'Модель' must have a value"); },
                  "Table2: Field 'Модель' must have a value."},
        ErrorCase{"EndsInFullStop", [] { throw Exception("Цена должна быть положительна."); },
                  "Цена должна быть положительна."},
        ErrorCase{"ConversionError", [] { throw EConvertError("'' is not a valid integer value"); },
                  "'' is not a valid integer value."},
        ErrorCase{"EndsInQuote", [] { throw EDBEngineError("Table does not exist: 'NAIM'"); },
                  "Table does not exist: 'NAIM'"},
        ErrorCase{"EndsInQuestionMark", [] { throw Exception("Delete record?"); }, "Delete record?."},
        ErrorCase{"EndsInCyrillic", [] { throw EDBEngineError("Нет места на диске"); }, "Нет места на диске."},
        ErrorCase{"StdException", [] { throw std::runtime_error("disk full"); }, "disk full."},
        ErrorCase{"Silent", [] { Abort(); }, QString()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ApplicationTest, HandleCurrentExceptionShowsTheErrorInFlight)
{
    FakeDialogs dialogs;
    try {
        throw EDatabaseError("Table2: Cannot perform this operation on an empty dataset");
    } catch (...) {
        HandleCurrentException();
    }
    try {
        Abort();
    } catch (...) {
        HandleCurrentException();
    }
    EXPECT_EQ(dialogs.texts(FakeDialogs::Error),
              QStringList{"Table2: Cannot perform this operation on an empty dataset."});
}

// A window that stores itself in its reference first thing, as the window unit's does, and may fail to build.
struct ProbeForm : QWidget {
    static ProbeForm *instance;
    static bool fail;
    ProbeForm()
    {
        instance = this;
        if (fail)
            throw EDatabaseError("Table1: Cannot open table");
    }
};
ProbeForm *ProbeForm::instance = nullptr;
bool ProbeForm::fail = false;

TEST(ApplicationTest, CreateFormResetsTheReferenceWhenBuildingFails)
{
    ASSERT_NE(Application, nullptr);
    const auto windows = QApplication::topLevelWidgets().size();
    ProbeForm::fail = true;
    EXPECT_THROW(Application->CreateForm(ProbeForm::instance), EDatabaseError);
    EXPECT_EQ(ProbeForm::instance, nullptr);
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows) << "the partly built window is gone";

    ProbeForm::fail = false;
    Application->CreateForm(ProbeForm::instance);
    ASSERT_NE(ProbeForm::instance, nullptr);
    EXPECT_EQ(Application->MainForm(), ProbeForm::instance) << "the first window created is the main window";
}

TEST(ApplicationTest, StartupErrorNamesClassModuleAddressAndMessage)
{
    FakeDialogs dialogs;
    ShowStartupError(EDBEngineError("Unknown database: VELMO"));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, FakeDialogs::Error);
    EXPECT_EQ(dialogs.calls[0].caption, QStringLiteral("Application Error"));
    const QRegularExpression format(
        QStringLiteral("^Exception EDBEngineError in module controls_tests at [0-9A-F]{16}\\.\\nUnknown database: VELMO$"));
    EXPECT_TRUE(format.match(dialogs.calls[0].text).hasMatch()) << dialogs.calls[0].text.toStdString();
}

} // namespace
