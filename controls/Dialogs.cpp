#include "controls/Dialogs.h"

#include "controls/PlatformTranslation.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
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

// A box sizes itself to its text and buttons, and a window manager cuts a caption wider than that ("Подтв…ние").
// A row as wide as the caption needs, under the text, keeps the box at least that wide whatever its size policy.
void fitCaption(QMessageBox &box)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    grid->addItem(new QSpacerItem(FramedCaptionWidth(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// The boxes the user sees: Qt's message boxes over the active window, each run modally on the one thread.
class QtDialogs : public Dialogs {
public:
    void showMessage(const QString &caption, const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);
        fitCaption(box);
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
        fitCaption(box);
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
        fitCaption(box);
        box.exec();
    }

    void beep() override { QApplication::beep(); }
};

Dialogs *g_installed = nullptr;

// The caption a dialog type gives is the platform's, not the program's: it speaks the language the buttons beside it
// speak (controls/PlatformTranslation.h): Russian when that is Russian, English otherwise.
QString captionOf(TMsgDlgType type)
{
    const bool russian = BoxLanguage() == QLocale::Russian;
    switch (type) {
    case mtWarning: return russian ? QStringLiteral("Предупреждение") : QStringLiteral("Warning");
    case mtError: return russian ? QStringLiteral("Ошибка") : QStringLiteral("Error");
    case mtInformation: return russian ? QStringLiteral("Информация") : QStringLiteral("Information");
    case mtConfirmation: return russian ? QStringLiteral("Подтверждение") : QStringLiteral("Confirmation");
    case mtCustom: break;
    }
    return ApplicationTitle();
}

} // namespace

int FramedCaptionWidth(const QString &caption)
{
    // Window managers draw titles in a bold system font of their own: take the wider of Qt's two title fonts in
    // bold. Beside the title sit the window's icon and its buttons (minimise, maximise, close), each about a
    // title's height square with some room around it.
    int text = 0, height = 0;
    for (QFont font : {QFontDatabase::systemFont(QFontDatabase::TitleFont), QApplication::font("QMdiSubWindowTitleBar")}) {
        font.setBold(true);
        const QFontMetrics metrics(font);
        text = std::max(text, metrics.horizontalAdvance(caption));
        height = std::max(height, metrics.height());
    }
    constexpr int kFrameItems = 4;  // the icon and three buttons
    return text + kFrameItems * (height + 10) + 2 * height;
}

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
