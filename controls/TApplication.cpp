#include "controls/TApplication.h"

#include "controls/Dialogs.h"
#include "controls/FocusRefusal.h"
#include "controls/PlatformTranslation.h"
#include "dataset/Exceptions.h"
#include "dataset/TDataSet.h"

#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QWidget>

TApplication *Application = nullptr;

namespace {

// The executable's file name, also before the application object exists.
QString moduleFileName()
{
    const QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                      : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(path).fileName();
}

void showStdError(const std::exception &error)
{
    if (dynamic_cast<const EAbort *>(&error))
        return;
    if (const auto *ours = dynamic_cast<const Exception *>(&error)) {
        ShowError(ApplicationTitle(), WithFullStop(ours->Message));
        return;
    }
    ShowError(ApplicationTitle(), WithFullStop(QString::fromUtf8(error.what())));
}

// A table another program holds keeps a call waiting for seconds inside an event handler: show the wait cursor
// until control is back in the event loop, that is, until the call has returned.
void showBusyCursor()
{
    // Another thread's wait (a table opened ahead at start-up) shows nothing, and leaves `shown` to this one.
    static bool shown = false;
    if (!qApp || QThread::currentThread() != qApp->thread() || shown)
        return;
    shown = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QGuiApplication::sync();
    QTimer::singleShot(0, qApp, [] {
        QApplication::restoreOverrideCursor();
        shown = false;
    });
}

// A write done although the link to the server broke on the way: the clerk is told in the error box, as of every
// other trouble with the database, once the operation has finished.
void showNotice(const QString &text)
{
    ShowError(ApplicationTitle(), WithFullStop(text));
}

} // namespace

QString ApplicationTitle()
{
    if (Application)
        return Application->Title();
    return QFileInfo(moduleFileName()).completeBaseName();
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    m_title = QFileInfo(moduleFileName()).completeBaseName();
    Application = this;
    installPlatformTranslation(*this);
    SetBusyWaitHook(&showBusyCursor);
    SetNoticeHook(&showNotice);
}

TApplication::~TApplication()
{
    // The windows go first, while the application they live in still exists; the last created goes first.
    for (auto it = m_forms.rbegin(); it != m_forms.rend(); ++it)
        delete it->data();
    m_forms.clear();
    if (Application == this)
        Application = nullptr;
    SetBusyWaitHook(nullptr);
    SetNoticeHook(nullptr);
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    const FocusRefusal::UserAction action;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        HandleException(error);
    } catch (...) {
        ShowError(Title(), QStringLiteral("Unknown exception."));
    }
    return true;
}

void TApplication::HandleException(const std::exception &error)
{
    showStdError(error);
}

void TApplication::adoptForm(QWidget *form)
{
    m_forms.emplace_back(form);
    if (!m_mainForm)
        m_mainForm = form;
}

int TApplication::Run()
{
    if (!m_mainForm)
        return 0;
    m_mainForm->show();
    return exec();
}

void HandleCurrentException()
{
    try {
        throw;
    } catch (const std::exception &error) {
        if (Application)
            Application->HandleException(error);
        else
            showStdError(error);
    } catch (...) {
        ShowError(ApplicationTitle(), QStringLiteral("Unknown exception."));
    }
}

QString StartupErrorText(const Exception &error)
{
    const void *address = error.ExceptAddr() ? error.ExceptAddr() : static_cast<const void *>(&error);
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4")
        .arg(error.ClassName(), moduleFileName(),
             QStringLiteral("%1").arg(quintptr(address), 16, 16, QLatin1Char('0')).toUpper(), error.Message);
}

void ShowStartupError(const Exception &error)
{
    ShowError(QStringLiteral("Application Error"), StartupErrorText(error));
}
