// How wide a grid column starts, before the clerk drags its border: wide enough for its title and for the text its
// field shows, measured in the grid's own fonts.
//
// Text fields take their size in average characters (4 to 36, so that the stock list's six columns fit its width),
// numbers ten. Money takes, beyond that, the largest total shown whole, 999 999 999,99 of either sign, as the
// current locale's currency format shows it: in ru_RU that carries group separators and the currency sign, in C it
// is bare but still longer than ten characters.
#pragma once

class QFontMetrics;
class QString;
class TField;

int defaultColumnWidth(const TField *field, const QString &title, const QFontMetrics &cells,
                       const QFontMetrics &titles);
