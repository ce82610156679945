// The application object: Qt's application with the old platform's contract for errors.
//
// Qt is not exception-safe through its event dispatch, so no exception may cross it. Every event goes through
// notify(), which ends the handler that threw and shows the error, and the loop goes on:
//   EAbort                 shows nothing (the rule that raised it has shown its own message)
//   Exception              ShowError(Title(), WithFullStop(Message))
//   std::exception         likewise, with what()
// Controls that call user handlers (a button's OnClick, an editor's hand-over on leaving it) catch right there and
// pass the error to HandleException(), so the error box comes while the control is in a known state.
// A dataset's notice (a save found done after its answer was lost, dataset/TDataSet.h) shows in the error box too.
// notify() also marks each event it dispatches as a user action for FocusRefusal (controls/FocusRefusal.h).
//
// Title() is the platform's default title, the executable's base name ("VelmoProject"); the program sets none.
// Qt's own texts (the boxes' standard buttons) speak the clerk's messages language (controls/PlatformTranslation.h).
#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <exception>
#include <vector>

class Exception;

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    ~TApplication() override;

    bool notify(QObject *receiver, QEvent *event) override;

    QString Title() const { return m_title; }

    // Shows an error as the loop would (EAbort: nothing).
    void HandleException(const std::exception &error);

    // Builds a window of class T into `reference`. T's constructor stores itself in `reference` first thing, so
    // the window's own code reaches it there while its components are being built; if construction throws,
    // `reference` is reset to nullptr and the error goes on. The first window created becomes the main window;
    // the application owns them all.
    template <class T>
    void CreateForm(T *&reference);
    QWidget *MainForm() const { return m_mainForm; }

    // Shows the main window and runs the loop until it is closed; the loop's exit code.
    int Run();

private:
    void adoptForm(QWidget *form);

    QString m_title;
    QPointer<QWidget> m_mainForm;
    std::vector<QPointer<QWidget>> m_forms;
};

// The one application object, or nullptr before it exists (and in tests that run on a plain QApplication).
extern TApplication *Application;

// For a catch block of a control: shows the error in flight through the application's handler (with a plain
// QApplication, through the dialog service all the same).
void HandleCurrentException();

// The start-up failure box: "Application Error", "Exception %s in module %s at %p.\n%s" with the error's class name,
// the executable's file name, the address where it was raised and its message.
void ShowStartupError(const Exception &error);
QString StartupErrorText(const Exception &error);

template <class T>
void TApplication::CreateForm(T *&reference)
{
    T *form = nullptr;
    try {
        form = new T();
    } catch (...) {
        reference = nullptr;
        throw;
    }
    reference = form;
    adoptForm(form);
}
