#include "tools/sheet/CsvSheet.h"

#include "tools/AdminErrors.h"

#include <QIODevice>
#include <charconv>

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

void CsvSheet::appendText(const QString &text)
{
    static const QString formulaStart = QStringLiteral("=+-@\t\r");
    const QByteArray utf8 = text.toUtf8();
    const bool formula = !text.isEmpty() && formulaStart.contains(text.front());
    bool needsQuotes = false;
    for (const char c : utf8)
        needsQuotes = needsQuotes || c == '"' || c == ',' || c == '\r' || c == '\n';
    if (!needsQuotes) {
        if (formula)
            m_buffer += '\'';
        m_buffer += utf8;
        return;
    }
    m_buffer += '"';
    if (formula)
        m_buffer += '\'';
    for (const char c : utf8) {
        if (c == '"')
            m_buffer += '"';
        m_buffer += c;
    }
    m_buffer += '"';
}

void CsvSheet::appendNumber(const std::optional<qint64> &value)
{
    if (!value)
        return;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *value).ptr;
    m_buffer.append(digits, end - digits);
}

void CsvSheet::endRecord()
{
    m_buffer += "\r\n";
    if (m_buffer.size() >= kFlushBytes)
        flush();
}

void CsvSheet::writeLine(const SheetLine &line)
{
    appendText(line.naim);
    m_buffer += ',';
    appendText(line.model);
    m_buffer += ',';
    appendNumber(line.kolvo);
    m_buffer += ',';
    if (line.zena)
        m_buffer += money(*line.zena).toLatin1();
    m_buffer += ',';
    m_buffer += money(line.summa).toLatin1();
    m_buffer += ',';
    appendNumber(line.sklad);
    endRecord();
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
