#include "tools/sheet/CsvSheet.h"

#include "tools/AdminErrors.h"

#include <QIODevice>

namespace velmo::admin::sheet {

namespace {

constexpr qsizetype kFlushBytes = 1 << 16;

QString optionalNumber(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QString();
}

} // namespace

CsvSheet::CsvSheet(QIODevice &device, const QStringList &columns) : m_device(device)
{
    QStringList titles;
    for (const QString &title : columns)
        titles << textCell(title);
    writeRecord(titles);
}

QString CsvSheet::quoted(const QString &field)
{
    static const QString special = QStringLiteral("\",\r\n");
    for (QChar ch : field) {
        if (special.contains(ch)) {
            QString text = field;
            text.replace(QLatin1Char('"'), QLatin1String("\"\""));
            return QLatin1Char('"') + text + QLatin1Char('"');
        }
    }
    return field;
}

QString CsvSheet::textCell(const QString &text)
{
    // What spreadsheets take for the start of a formula; some skip a tab or a CR before one. Number cells never come
    // here: a negative price stays a number.
    static const QString formulaStart = QStringLiteral("=+-@\t\r");
    return !text.isEmpty() && formulaStart.contains(text.front()) ? QLatin1Char('\'') + text : text;
}

QString CsvSheet::money(double value)
{
    // The C locale's form, whatever the system's: a decimal point and no group separators. -0 prints as 0.
    return QString::number(value == 0 ? 0.0 : value, 'f', 2);
}

void CsvSheet::writeRecord(const QStringList &fields)
{
    QString record;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            record += QLatin1Char(',');
        record += quoted(fields[i]);
    }
    record += QLatin1String("\r\n");
    m_buffer += record.toUtf8();
    if (m_buffer.size() >= kFlushBytes)
        flush();
}

void CsvSheet::flush()
{
    if (m_device.write(m_buffer) != m_buffer.size())
        throw CommandFailed(QStringLiteral("Cannot write the CSV sheet: %1").arg(m_device.errorString()));
    m_buffer.clear();
}

void CsvSheet::writeLine(const SheetLine &line)
{
    writeRecord({textCell(line.naim), textCell(line.model), optionalNumber(line.kolvo), line.zena ? money(*line.zena) : QString(),
                 money(line.summa), optionalNumber(line.sklad)});
}

void CsvSheet::writeTotals(const SheetTotals &totals)
{
    for (const SheetTotal &t : totals.groups()) {
        const QString label = t.sklad ? QStringLiteral("Итого по складу") : QStringLiteral("Итого без склада");
        writeRecord({label, QString(), QString::number(t.quantity), QString(), money(t.money), optionalNumber(t.sklad)});
    }
    const SheetTotal all = totals.grand();
    writeRecord({QStringLiteral("Итого"), QString(), QString::number(all.quantity), QString(), money(all.money),
                 QString()});
    flush();
}

} // namespace velmo::admin::sheet
