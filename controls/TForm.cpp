#include "controls/TForm.h"

#include "controls/Fonts.h"

#include <QEvent>

TForm::TForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    // Stored descriptions name the old platform's family for their own fonts too; have Qt show it with one that
    // exists here.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), platformFamily(QStringLiteral("MS Sans Serif")));
    // The platform's default window font, "MS Sans Serif" 8 points; the description may set another.
    setFont(platformFont(QStringLiteral("MS Sans Serif"), -11));
}

void TForm::setBounds(int left, int top, int width, int height)
{
    m_outer = QSize(width, height);
    m_frame = QSize();
    move(left, top);
    resize(width, height);
    fitFrame();
}

bool TForm::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::FontChange:
        // The window's own font, before the controls made after it inherit it and measure with it.
        adoptPlatformFamily(this);
        break;
    case QEvent::Polish:
        // The controls' own fonts, set while the window was built, before anything is painted with them.
        adoptPlatformFamilies(this);
        break;
    default:
        break;
    }
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate:
        fitFrame();
        break;
    default:
        break;
    }
    return handled;
}

// The frame is known only once the window manager has framed the shown window; each time it is found to differ
// from the one last fitted to, the client area takes the outer size less the frame. The same frame again changes
// nothing, so a size the user drags to stays.
void TForm::fitFrame()
{
    // A maximised or full-screen window is the manager's size, not the description's.
    if (!m_outer.isValid() || !isWindow() || !isVisible() || windowState() != Qt::WindowNoState)
        return;
    const QSize frame = frameGeometry().size() - size();
    if (frame == m_frame)
        return;
    m_frame = frame;
    resize(m_outer - frame);
}
