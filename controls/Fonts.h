// Fonts as the window's stored description names them, mapped to fonts that exist here.
//
// The description speaks the old platform's terms: a family ("MS Sans Serif") and a height in pixels, negative for
// the character height without leading (−11 is 8 points at 96 pixels per inch). Families that do not exist on this
// system become a sans family with Cyrillic glyphs, so the Russian captions render, at the same pixel height and
// about the old width (the window's headings fit the label sizes stored for them).
#pragma once

#include <QFont>
#include <QString>

// A font as the description gives it. It keeps the description's family (Qt is told once which installed family
// stands in for it), so it shares its faces with the fonts the stored window sets on its controls.
QFont platformFont(const QString &family, int height, bool bold = false);
// The family the description's family is shown with.
QString platformFamily(const QString &family);
