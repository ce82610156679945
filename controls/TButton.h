// A push button with a click handler. The caption never makes an accelerator ("&" is shown as written).
//
// OnClick runs on every click (mouse, Space, or Click()). An error it raises ends the handler and is shown by the
// application's handler; the button stays usable. A mouse press does nothing when the editor that had the focus
// refused to give it up (its text was refused), as the click would act on a record the user has not finished.
#pragma once

#include <QPushButton>
#include <functional>

class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget *parent = nullptr);

    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);
    // Clicks the button from code, as a mouse click would.
    void Click();

    std::function<void(QObject *Sender)> OnClick;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void runOnClick();
    QString m_caption;
};
