#include "controls/Fonts.h"

#include <QFontDatabase>
#include <QStringList>

QString platformFamily(const QString &family)
{
    const QStringList families = QFontDatabase::families();
    if (families.contains(family, Qt::CaseInsensitive))
        return family;
    // DejaVu Sans covers Cyrillic and ships with every Debian desktop. Its condensed cut (fonts-dejavu-extra) is
    // close enough in width to the old fonts that the stored captions fit their stored sizes; the plain cut runs
    // some 10% wider and clips the headings. The system's own sans family as a last resort.
    for (const QString &candidate : {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                                     QStringLiteral("Liberation Sans")})
        if (families.contains(candidate, Qt::CaseInsensitive))
            return candidate;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont platformFont(const QString &family, int height, bool bold)
{
    // The font keeps the description's family, with the platform's standing in for it, just as the fonts the
    // stored window sets on its controls do. Qt then finds one face for both: a font named by the platform family
    // would be another font to Qt, with faces and glyph caches of its own loaded beside the same ones.
    if (QFont::substitutes(family).isEmpty()) {
        const QString shown = platformFamily(family);
        if (shown.compare(family, Qt::CaseInsensitive) != 0)
            QFont::insertSubstitution(family, shown);
    }
    QFont font(family);
    // A positive height counts the internal leading too; a pixel size is as close as Qt lets us come.
    if (height != 0)
        font.setPixelSize(height < 0 ? -height : height);
    font.setBold(bold);
    return font;
}
