#include "controls/TForm.h"

#include "controls/Fonts.h"

TForm::TForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    // The platform's default window font, "MS Sans Serif" 8 points; the description may set another.
    setFont(platformFont(QStringLiteral("MS Sans Serif"), -11));
}

void TForm::setBounds(int left, int top, int width, int height)
{
    move(left, top);
    resize(width, height);
}
