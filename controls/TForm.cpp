#include "controls/TForm.h"

#include "controls/Fonts.h"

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
    move(left, top);
    resize(width, height);
}
