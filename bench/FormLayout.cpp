/*
 * Walks the form's XML once, front to back, and keeps two rectangles: the outermost widget's
 * geometry and that of the widget named DBGrid2. Nesting depth identifies the first and the name
 * the second. readRect consumes the inside of a geometry property, after which the main loop goes
 * on from its end.
 */
#include "bench/FormLayout.h"

#include <QFile>
#include <QXmlStreamReader>
#include <stdexcept>

namespace velmo::bench {

namespace {

// Reads the <rect> of the geometry property at the reader's place (just inside <property name="geometry">).
Rect readRect(QXmlStreamReader &xml)
{
    Rect r;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("rect")) {
            while (xml.readNextStartElement()) {
                // readElementText stops on the element's end tag, which has the same name, so the
                // name can still be tested afterwards.
                const int v = xml.readElementText().toInt();
                if (xml.name() == QLatin1String("x"))
                    r.x = v;
                else if (xml.name() == QLatin1String("y"))
                    r.y = v;
                else if (xml.name() == QLatin1String("width"))
                    r.width = v;
                else if (xml.name() == QLatin1String("height"))
                    r.height = v;
            }
        } else {
            // Without the skip, the next readNextStartElement would go into this element instead
            // of on to its sibling.
            xml.skipCurrentElement();
        }
    }
    return r;
}

} // namespace

FormLayout readFormLayout(const QString &uiFile)
{
    QFile f(uiFile);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the form description " + uiFile.toStdString());
    QXmlStreamReader xml(&f);
    FormLayout layout;
    QString widget;  // the innermost widget whose properties are being read
    int depth = 0;
    bool haveForm = false, haveGrid = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("widget")) {
            widget = xml.attributes().value(QLatin1String("name")).toString();
            ++depth;
        } else if (xml.isEndElement() && xml.name() == QLatin1String("widget")) {
            --depth;
        } else if (xml.isStartElement() && xml.name() == QLatin1String("property")
                   && xml.attributes().value(QLatin1String("name")) == QLatin1String("geometry")) {
            const Rect r = readRect(xml);
            // Depth is 1 only directly inside the outermost widget; geometries further in count
            // only if their widget is DBGrid2.
            if (depth == 1 && !haveForm) {
                layout.form = r;
                haveForm = true;
            } else if (widget == QLatin1String("DBGrid2")) {
                layout.grid = r;
                haveGrid = true;
            }
        }
    }
    // Malformed XML also ends the loop, so hasError is asked here. The minimum size keeps the
    // areas derived from the grid positive: at 60 by 40, lines() is still 20 wide and 10 high.
    if (xml.hasError() || !haveForm || !haveGrid || layout.grid.width < 60 || layout.grid.height < 40)
        throw std::runtime_error("the form description " + uiFile.toStdString() + " names no usable stock grid DBGrid2");
    return layout;
}

} // namespace velmo::bench
