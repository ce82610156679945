#include "controls/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <map>

namespace {

const std::pair<TMsgDlgBtn, QMessageBox::StandardButton> kButtons[] = {
    {mbYes, QMessageBox::Yes},     {mbNo, QMessageBox::No},         {mbOK, QMessageBox::Ok},
    {mbCancel, QMessageBox::Cancel}, {mbAbort, QMessageBox::Abort}, {mbRetry, QMessageBox::Retry},
    {mbIgnore, QMessageBox::Ignore},
};

QMessageBox::Icon iconOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

// The boxes the user sees: Qt's message boxes over the active window, each run modally on the one thread.
class QtDialogs : public Dialogs {
public:
    void showMessage(const QString &caption, const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }

    TModalResult messageDlg(const TMessageDlgRequest &request) override
    {
        QMessageBox box(iconOf(request.type), request.caption, request.text, QMessageBox::NoButton,
                        QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);
        std::map<QAbstractButton *, TMsgDlgBtn> answers;
        for (const auto &[ours, qt] : kButtons) {
            if (!request.buttons.testFlag(ours))
                continue;
            QPushButton *button = box.addButton(qt);
            answers[button] = ours;
            if (ours == request.defaultButton)
                box.setDefaultButton(button);
            if (ours == request.escapeButton)
                box.setEscapeButton(button);
        }
        box.exec();
        const auto it = answers.find(box.clickedButton());
        return ModalResultOf(it != answers.end() ? it->second : request.escapeButton);
    }

    void showError(const QString &caption, const QString &text) override
    {
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);
        // An error's text is worth passing on to whoever looks after the stock: let the clerk select and copy it.
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        box.exec();
    }

    void beep() override { QApplication::beep(); }
};

Dialogs *g_installed = nullptr;

QString captionOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirmation");
    case mtCustom: break;
    }
    return ApplicationTitle();
}

} // namespace

TModalResult ModalResultOf(TMsgDlgBtn button)
{
    switch (button) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOK;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
    case mbNone: break;
    }
    return mrNone;
}

Dialogs *setDialogs(Dialogs *dialogs)
{
    Dialogs *previous = g_installed;
    g_installed = dialogs;
    return previous;
}

Dialogs &dialogs()
{
    static QtDialogs qtDialogs;
    return g_installed ? *g_installed : qtDialogs;
}

void ShowMessage(const QString &text)
{
    dialogs().showMessage(ApplicationTitle(), text);
}

TModalResult MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx,
                        TMsgDlgBtn defaultButton)
{
    TMessageDlgRequest request;
    request.caption = captionOf(type);
    request.text = text;
    request.type = type;
    request.buttons = buttons;
    request.helpCtx = helpCtx;
    auto firstOf = [&](std::initializer_list<TMsgDlgBtn> order) {
        for (TMsgDlgBtn b : order)
            if (buttons.testFlag(b))
                return b;
        return mbNone;
    };
    request.defaultButton = buttons.testFlag(defaultButton) && defaultButton != mbNone
        ? defaultButton
        : firstOf({mbYes, mbOK, mbRetry, mbIgnore, mbAbort, mbNo, mbCancel});
    request.escapeButton = firstOf({mbCancel, mbNo, mbOK});
    if (request.escapeButton == mbNone)
        request.escapeButton = request.defaultButton;
    return dialogs().messageDlg(request);
}

void ShowError(const QString &title, const QString &text)
{
    dialogs().showError(title, text);
}

void Beep()
{
    dialogs().beep();
}
