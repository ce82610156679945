// The dialog service: every message box, question and beep of the program goes through one replaceable object, so
// tests can record what would have been shown and answer questions without a modal loop.
//
// The free functions are what the window and the controls call. They fix the policy (which caption, which button
// answers Enter and which Escape) and hand a complete request to the installed service; a service only presents.
//   ShowMessage(text)      modal, no icon, one OK button, captioned with the application title
//   MessageDlg(...)        text, dialog type, buttons; returns the button chosen (mrYes, mrNo, mrOK, mrCancel, ...)
//   ShowError(title, text) the error icon and one OK button
//   Beep()                 the refusal of a keystroke
#pragma once

#include <QFlags>
#include <QString>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn {
    mbNone = 0,
    mbYes = 0x1,
    mbNo = 0x2,
    mbOK = 0x4,
    mbCancel = 0x8,
    mbAbort = 0x10,
    mbRetry = 0x20,
    mbIgnore = 0x40,
};
Q_DECLARE_FLAGS(TMsgDlgButtons, TMsgDlgBtn)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgDlgButtons)

enum TModalResult { mrNone = 0, mrOK = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

// The answer a button gives.
TModalResult ModalResultOf(TMsgDlgBtn button);

// A question as the service gets it: everything decided, nothing left to the presenter but the look.
struct TMessageDlgRequest {
    QString caption;
    QString text;
    TMsgDlgType type = mtInformation;
    TMsgDlgButtons buttons;
    TMsgDlgBtn defaultButton = mbNone;  // answered by Enter
    TMsgDlgBtn escapeButton = mbNone;   // answered by Escape and by closing the box
    int helpCtx = 0;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void showMessage(const QString &caption, const QString &text) = 0;
    virtual TModalResult messageDlg(const TMessageDlgRequest &request) = 0;
    virtual void showError(const QString &caption, const QString &text) = 0;
    virtual void beep() = 0;
};

// The service in use: the one installed last, else the Qt message boxes. Returns the service it replaces;
// nullptr puts the Qt message boxes back.
Dialogs *setDialogs(Dialogs *dialogs);
Dialogs &dialogs();

void ShowMessage(const QString &text);
// Enter answers the first of Yes, OK, Retry, Ignore, Abort, No, Cancel offered (or `defaultButton` when given);
// Escape answers Cancel, else No, else OK, else the default. The caption names the dialog type in the clerk's
// language: "Подтверждение", "Ошибка", "Информация", "Предупреждение" under a Russian locale, else "Confirmation",
// "Error", "Information", "Warning"; mtCustom: the application title. The text is shown exactly as given.
TModalResult MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx = 0,
                        TMsgDlgBtn defaultButton = mbNone);
void ShowError(const QString &title, const QString &text);
void Beep();

// The caption of the simple message box and of the error box: the application's title.
QString ApplicationTitle();

// How wide a top-level window must be for a window manager to show `caption` whole in its title bar, with the
// frame's icon and buttons beside it. Every Qt box is at least this wide.
int FramedCaptionWidth(const QString &caption);
