#include "tools/sheet/PdfSheet.h"

#include "dataset/Conversions.h"
#include "tools/AdminErrors.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <algorithm>

namespace velmo::admin::sheet {

namespace {

constexpr int kResolution = 720;       // device units per inch: ten per point
constexpr double kBodyPoints = 8;
constexpr double kTitlePoints = 13;
constexpr double kPadding = 3;          // points between a cell's text and its column's edges
const QColor kStripe(0xf0, 0xf0, 0xf0);

QFont sheetFont(double points, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    font.setBold(bold);
    // Kerning and hinting differ from one machine to the next; the sheet should not.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QString oneLine(QString text)
{
    for (QChar &ch : text)
        if (ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QLatin1Char('\t'))
            ch = QLatin1Char(' ');
    return text;
}

QString quantity(const std::optional<qint64> &value)
{
    return value ? QLocale::system().toString(*value) : QString();
}

} // namespace

PdfSheet::PdfSheet(QIODevice &device, const Heading &heading) : m_heading(heading), m_writer(&device)
{
    m_writer.setTitle(heading.title);
    m_writer.setCreator(QStringLiteral("velmo-admin"));
    m_writer.setResolution(kResolution);
    m_writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 12, 15, 12),
                                       QPageLayout::Millimeter));
    if (!m_painter.begin(&m_writer))
        throw CommandFailed(QStringLiteral("Cannot start the PDF sheet"));
    m_unitsPerPoint = kResolution / 72.0;
    m_font = sheetFont(kBodyPoints, false);
    m_bold = sheetFont(kBodyPoints, true);
    m_titleFont = sheetFont(kTitlePoints, true);
    m_bodyMetrics.emplace(m_font, &m_writer);
    m_boldMetrics.emplace(m_bold, &m_writer);
    m_width = m_writer.width();
    m_height = m_writer.height();
    m_rowHeight = pt(12);
    m_bodyBottom = m_height - pt(20);
    layColumns();
    startPage();
}

PdfSheet::~PdfSheet()
{
    if (m_painter.isActive())
        m_painter.end();
}

// Numbers get the room their titles and typical values need; the names get what their size of 20 characters
// needs, and the model the rest.
void PdfSheet::layColumns()
{
    const QFontMetricsF &body = *m_bodyMetrics;
    const QFontMetricsF &bold = *m_boldMetrics;
    const auto room = [&](int column, const QString &sample) {
        return std::max(bold.horizontalAdvance(m_heading.columns.value(column)), body.horizontalAdvance(sample)) +
               2 * pt(kPadding);
    };
    std::array<double, ColumnCount> widths{};
    widths[Naim] = room(Naim, QStringLiteral("Шкаф-купе угловой 20"));
    widths[Kolvo] = room(Kolvo, QLocale::system().toString(qint64(99999999)));
    widths[Zena] = room(Zena, CurrencyToStr(9999999.99));
    widths[Summa] = room(Summa, CurrencyToStr(99999999999.99));
    widths[Sklad] = room(Sklad, QStringLiteral("9999"));
    double used = 0;
    for (int c = 0; c < ColumnCount; ++c)
        used += c == Model ? 0 : widths[c];
    widths[Model] = std::max(m_width - used, pt(60));
    double x = 0;
    for (int c = 0; c < ColumnCount; ++c) {
        m_columnX[c] = x;
        x += widths[c];
    }
    m_columnX[ColumnCount] = x;
}

void PdfSheet::startPage()
{
    if (m_page > 0)
        m_writer.newPage();
    ++m_page;
    m_rowOnPage = 0;

    m_painter.setPen(Qt::black);
    m_painter.setFont(m_titleFont);
    m_painter.drawText(QRectF(0, 0, m_width, pt(18)), Qt::AlignLeft | Qt::AlignVCenter, m_heading.title);
    m_painter.setFont(m_font);
    m_painter.drawText(QRectF(0, 0, m_width, pt(18)), Qt::AlignRight | Qt::AlignVCenter,
                       QLocale::system().toString(m_heading.date, QLocale::ShortFormat));
    m_painter.drawText(QRectF(0, pt(18), m_width, pt(13)), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("База данных %1").arg(m_heading.database));
    m_painter.drawText(QRectF(0, m_height - pt(12), m_width, pt(12)), Qt::AlignHCenter | Qt::AlignBottom,
                       QStringLiteral("Страница %1").arg(m_page));

    m_y = pt(38);
    Row titles;
    for (int c = 0; c < ColumnCount; ++c)
        titles[c] = {m_heading.columns.value(c), c >= Kolvo && c != Sklad ? Qt::AlignRight : Qt::AlignLeft, false};
    titles[Sklad].align = Qt::AlignRight;
    drawRow(titles, true, false);
    m_painter.setPen(QPen(Qt::black, pt(0.8)));
    m_painter.drawLine(QPointF(0, m_y), QPointF(m_width, m_y));
    m_y += pt(2);
    m_rowOnPage = 0;
}

void PdfSheet::ensureRoom(double height)
{
    if (m_y + height > m_bodyBottom)
        startPage();
}

// Text is placed at its baseline after measuring it once: the measure is needed for right alignment and for the
// fit anyway, and drawText into a rectangle would lay the text out a second time (a million lines make that
// count).
void PdfSheet::drawCell(const QRectF &rect, const Cell &cell, bool bold)
{
    if (cell.text.isEmpty())
        return;
    const QFontMetricsF &metrics = bold ? *m_boldMetrics : *m_bodyMetrics;
    const double room = rect.width() - 2 * pt(kPadding);
    QString text = cell.text;
    double advance = metrics.horizontalAdvance(text);
    const double baseline = rect.top() + (rect.height() + metrics.ascent() - metrics.descent()) / 2;
    const auto place = [&](double width) {
        return cell.align & Qt::AlignRight ? rect.right() - pt(kPadding) - width : rect.left() + pt(kPadding);
    };
    if (advance <= room) {
        m_painter.drawText(QPointF(place(advance), baseline), text);
    } else if (cell.fitNumber) {
        QFont smaller = bold ? m_bold : m_font;
        smaller.setPointSizeF(smaller.pointSizeF() * room / advance * 0.98);
        const QFontMetricsF smallerMetrics(smaller, &m_writer);
        m_painter.setFont(smaller);
        m_painter.drawText(QPointF(place(smallerMetrics.horizontalAdvance(text)), baseline), text);
        m_painter.setFont(bold ? m_bold : m_font);
    } else {
        text = metrics.elidedText(text, Qt::ElideRight, room);
        m_painter.drawText(QPointF(place(metrics.horizontalAdvance(text)), baseline), text);
    }
}

void PdfSheet::drawRow(const Row &row, bool bold, bool spanLabel)
{
    ensureRoom(m_rowHeight);
    if (m_rowOnPage % 2 == 1)
        m_painter.fillRect(QRectF(0, m_y, m_width, m_rowHeight), kStripe);
    const QFont &font = bold ? m_bold : m_font;
    m_painter.setPen(Qt::black);
    m_painter.setFont(font);
    for (int c = 0; c < ColumnCount; ++c) {
        if (spanLabel && c == Model)
            continue;
        const double right = spanLabel && c == Naim ? m_columnX[Model + 1] : m_columnX[c + 1];
        drawCell(QRectF(m_columnX[c], m_y, right - m_columnX[c], m_rowHeight), row[c], bold);
    }
    m_y += m_rowHeight;
    ++m_rowOnPage;
}

void PdfSheet::writeLine(const SheetLine &line)
{
    Row row;
    row[Naim] = {oneLine(line.naim)};
    row[Model] = {oneLine(line.model)};
    row[Kolvo] = {quantity(line.kolvo), Qt::AlignRight, true};
    row[Zena] = {line.zena ? CurrencyToStr(*line.zena) : QString(), Qt::AlignRight, true};
    row[Summa] = {CurrencyToStr(line.summa), Qt::AlignRight, true};
    row[Sklad] = {line.sklad ? QString::number(*line.sklad) : QString(), Qt::AlignRight, true};
    drawRow(row, false, false);
}

void PdfSheet::drawTotal(const QString &label, const SheetTotal &total, bool bold)
{
    Row row;
    row[Naim] = {label};
    row[Kolvo] = {QLocale::system().toString(total.quantity), Qt::AlignRight, true};
    row[Summa] = {CurrencyToStr(total.money), Qt::AlignRight, true};
    row[Sklad] = {total.sklad ? QString::number(*total.sklad) : QString(), Qt::AlignRight, true};
    drawRow(row, bold, true);
}

void PdfSheet::writeTotals(const SheetTotals &totals)
{
    const std::vector<SheetTotal> groups = totals.groups();
    // The heading stays with the first total under it, and the grand total's rule with the grand total.
    m_y += m_rowHeight / 2;
    ensureRoom(m_rowHeight * (groups.empty() ? 2 : 3));
    Row heading;
    heading[Naim] = {QStringLiteral("Итоги по складам")};
    m_rowOnPage = 0;
    drawRow(heading, true, true);
    for (const SheetTotal &t : groups)
        drawTotal(t.sklad ? QStringLiteral("Итого по складу") : QStringLiteral("Итого без склада"), t, false);
    ensureRoom(m_rowHeight + pt(2));
    m_painter.setPen(QPen(Qt::black, pt(0.8)));
    m_painter.drawLine(QPointF(0, m_y + pt(1)), QPointF(m_width, m_y + pt(1)));
    m_y += pt(2);
    m_rowOnPage = 0;
    drawTotal(QStringLiteral("Итого"), totals.grand(), true);
    if (!m_painter.end())
        throw CommandFailed(QStringLiteral("Cannot finish the PDF sheet"));
}

} // namespace velmo::admin::sheet
