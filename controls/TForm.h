// A top-level window as the stored description sets it up: a caption, a place and size (Left, Top, Width, Height,
// the outer frame; without a window manager there is no frame, so the client area gets the whole of it) and the
// window font its controls inherit.
#pragma once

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
};
