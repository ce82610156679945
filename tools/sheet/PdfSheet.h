// The stock sheet as a printable PDF: A4 portrait, DejaVu Sans (it has Cyrillic), every page with the title, the
// database, the date, the column titles and its page number, then the lines in fixed-height rows, then the totals
// per warehouse and for the whole stock. Money is in the system's currency format and quantities in its number
// format (QLocale::system(), as the window shows them); a text too long for its column ends in "…", a number too
// wide for its column is set smaller, never cut. Line breaks inside a text are shown as spaces.
//
// Pages are written to the device as they are finished (QPdfWriter), so memory does not grow with the number of
// lines. Painting needs a QGuiApplication (fonts come from the platform); velmo-admin makes one on the offscreen
// platform for this command, so no display is needed. Built into the module velmo-admin-pdf.so (PdfModule.h).
#pragma once

#include "tools/sheet/PdfModule.h"
#include "tools/sheet/SheetLine.h"

#include <QDate>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>
#include <array>
#include <optional>

class QIODevice;

namespace velmo::admin::sheet {

class PdfSheet final : public SheetWriter {
public:
    using Heading = PdfHeading;

    // Starts the document with its first page. Throws CommandFailed when the device cannot take a PDF.
    PdfSheet(QIODevice &device, const Heading &heading);
    ~PdfSheet() override;
    void writeLine(const SheetLine &line) override;
    void writeTotals(const SheetTotals &totals) override;  // ends the document

private:
    enum Column { Naim, Model, Kolvo, Zena, Summa, Sklad, ColumnCount };
    struct Cell {
        QString text;
        Qt::Alignment align = Qt::AlignLeft;
        bool fitNumber = false;  // a number: set smaller rather than cut
    };
    using Row = std::array<Cell, ColumnCount>;

    double pt(double points) const { return points * m_unitsPerPoint; }
    void layColumns();
    void startPage();
    void ensureRoom(double height);
    void drawRow(const Row &row, bool bold, bool spanLabel);
    void drawCell(const QRectF &rect, const Cell &cell, bool bold);
    void drawTotal(const QString &label, const SheetTotal &total, bool bold);

    Heading m_heading;
    QPdfWriter m_writer;
    QPainter m_painter;
    double m_unitsPerPoint = 1;
    QFont m_font, m_bold, m_titleFont;
    std::optional<QFontMetricsF> m_bodyMetrics, m_boldMetrics;
    std::array<double, ColumnCount + 1> m_columnX{};  // left edges, then the right edge of the last
    double m_width = 0, m_height = 0;
    double m_rowHeight = 0, m_y = 0, m_bodyBottom = 0;
    int m_page = 0;
    qint64 m_rowOnPage = 0;
};

} // namespace velmo::admin::sheet
