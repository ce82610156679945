// The stock sheet as CSV for spreadsheets and scripts (RFC 4180): UTF-8 without a byte-order mark, CRLF line
// ends, one header line of the six column titles, then one record per stock line, then the totals as records of
// the same six columns: "Итого по складу" with the warehouse number in the last column, "Итого без склада" for
// the lines whose product has no warehouse, "Итого" for the whole stock (quantity and money; price empty).
// A field is quoted when it holds a quote, a comma, a CR or an LF, with its quotes doubled. Numbers are for
// machines, not for the locale: integers bare, money with a decimal point and two decimals, no group separators.
// A text cell that a spreadsheet would run as a formula (one beginning with =, +, -, @, a tab or a CR: a product
// named "=HYPERLINK(...)") is written with a leading apostrophe, so that it stays text; number cells are written
// as numbers, a negative one with its minus.
#pragma once

#include "tools/sheet/SheetLine.h"

#include <QByteArray>
#include <QStringList>

class QIODevice;

namespace velmo::admin::sheet {

class CsvSheet final : public SheetWriter {
public:
    // Writes the header line at once. `columns` are the six column titles.
    CsvSheet(QIODevice &device, const QStringList &columns);
    void writeLine(const SheetLine &line) override;
    void writeTotals(const SheetTotals &totals) override;

    // One field as RFC 4180 wants it, and money in the sheet's machine form ("4200.50"); for tests.
    static QString quoted(const QString &field);
    static QString money(double value);
    // A text cell as it is written: with a leading apostrophe when it would start a formula.
    static QString textCell(const QString &text);

private:
    void writeRecord(const QStringList &fields);
    // A text cell (textCell(), then quoted()) appended as UTF-8, and a cell of a whole number: the lines' own path,
    // which makes no QString of its cells.
    void appendText(const QString &text);
    void appendNumber(const std::optional<qint64> &value);
    void endRecord();
    void flush();

    QIODevice &m_device;
    QByteArray m_buffer;
};

} // namespace velmo::admin::sheet
