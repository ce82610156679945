#include "controls/TButton.h"

#include "controls/FocusRefusal.h"
#include "controls/TApplication.h"

#include <QMouseEvent>

TButton::TButton(QWidget *parent) : QPushButton(parent)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, &TButton::runOnClick);
}

void TButton::setCaption(const QString &caption)
{
    m_caption = caption;
    QString shown = caption;
    setText(shown.replace(QLatin1Char('&'), QStringLiteral("&&")));
}

void TButton::Click()
{
    click();
}

void TButton::mousePressEvent(QMouseEvent *event)
{
    // Qt gives the focus to a clicked button before the press reaches it; an editor that refused to let it go has
    // taken it back by now.
    if (FocusRefusal::refused()) {
        event->accept();
        return;
    }
    QPushButton::mousePressEvent(event);
}

void TButton::runOnClick()
{
    if (!OnClick)
        return;
    try {
        OnClick(this);
    } catch (...) {
        HandleCurrentException();
    }
}
