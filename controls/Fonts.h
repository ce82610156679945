// Fonts as the window's stored description names them, mapped to fonts that exist here.
//
// The description speaks the old platform's terms: a family ("MS Sans Serif") and a height in pixels, negative for
// the character height without leading (−11 is 8 points at 96 pixels per inch). Families that do not exist on this
// system become a sans family with Cyrillic glyphs, so the Russian captions render, at the same pixel height and
// about the old width (the window's headings fit the label sizes stored for them).
//
// A window's fonts are shown by the installed family's own name. Qt would find the same faces for the old name
// too (through the substitution the window registers), but only after asking fontconfig, for every such font and
// script, which families could stand in for one that is missing: work that comes to more than the faces cost.
#pragma once

#include <QFont>
#include <QString>

class QWidget;

// A font as the description gives it, in the family that shows the description's one.
QFont platformFont(const QString &family, int height, bool bold = false);
// The family the description's family is shown with.
QString platformFamily(const QString &family);
// When `widget`'s own font (one set on it, not inherited) names a description's family that another one stands
// in for, it is given that family by name, keeping its size, weight and the rest. True when it was changed.
bool adoptPlatformFamily(QWidget *widget);
// adoptPlatformFamily for `root`'s controls, all the way down.
void adoptPlatformFamilies(QWidget *root);
