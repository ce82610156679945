#include "controls/Fonts.h"

#include <QFontDatabase>
#include <QStringList>
#include <QWidget>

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
    // No style hint: the font is then the very font a window's own font becomes in adoptPlatformFamily, and both
    // share one set of faces.
    QFont font(platformFamily(family));
    // A positive height counts the internal leading too; a pixel size is as close as Qt lets us come.
    if (height != 0)
        font.setPixelSize(height < 0 ? -height : height);
    font.setBold(bold);
    return font;
}

bool adoptPlatformFamily(QWidget *widget)
{
    if (!widget->testAttribute(Qt::WA_SetFont))
        return false;
    QFont font = widget->font();
    if (!(font.resolveMask() & (QFont::FamilyResolved | QFont::FamiliesResolved)))
        return false;
    // Only a family shown through the stand-in the window registered for it, so the font keeps its face; by the
    // name the font database spells it (Qt keeps substitutions in lower case, and to its caches another spelling
    // is another font).
    const QString family = font.families().value(0);
    const QStringList standIns = QFont::substitutes(family);
    if (standIns.isEmpty())
        return false;
    const QString shown = platformFamily(family);
    if (shown.compare(family, Qt::CaseInsensitive) == 0 || standIns.first().compare(shown, Qt::CaseInsensitive) != 0)
        return false;
    font.setFamilies({shown});
    widget->setFont(font);
    return true;
}

void adoptPlatformFamilies(QWidget *root)
{
    for (QWidget *control : root->findChildren<QWidget *>())
        adoptPlatformFamily(control);
}
