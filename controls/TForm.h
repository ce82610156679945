// A top-level window as the stored description sets it up: a caption, a place and size (Left, Top, Width, Height)
// and the window font its controls inherit. Fonts the description sets, on the window or its controls, in a family
// the window has another stand in for are given that family by name (see Fonts.h): the same faces, found cheaper.
//
// Width and Height are the outer size, frame included, as the description gives them. Where a window manager draws
// a frame, the client area is what remains inside it: once the frame's size is known (the manager tells it after it
// has framed the window, and again if it frames it anew), the client area is set to the outer size less the frame.
// Without a window manager there is no frame, so the client area gets the whole outer size. Controls are placed in
// the client area and keep their places. A size the user gives the window later by dragging its border stays.
#pragma once

#include <QSize>
#include <QWidget>

class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget *parent = nullptr);

    QString Caption() const { return windowTitle(); }
    void setCaption(const QString &caption) { setWindowTitle(caption); }

    void setBounds(int left, int top, int width, int height);
    int Left() const { return frameGeometry().left(); }
    int Top() const { return frameGeometry().top(); }
    int Width() const { return frameGeometry().width(); }
    int Height() const { return frameGeometry().height(); }

protected:
    bool event(QEvent *event) override;

private:
    void fitFrame();

    QSize m_outer;  // the outer size the description asks for
    QSize m_frame;  // what the frame took of it when the client area was last fitted
};
