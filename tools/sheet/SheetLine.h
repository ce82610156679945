// The stock sheet's content: one stock line as the stock list shows it, and the totals per warehouse gathered
// while the lines stream past. Knows nothing of tables or of the formats the sheet is written in.
//
// Totals: one group per warehouse number, and one for the lines whose product has no warehouse (no product of
// that name, or a product with an empty number), so those lines are counted but never credited to a warehouse.
// Quantities add up exactly (an empty quantity counts 0); money is summed with compensation, so a million lines
// do not drift by more than the last digit of a double. Memory grows with the number of warehouses, never with
// the number of lines.
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace velmo::admin::sheet {

struct SheetLine {
    QString naim;
    QString model;
    std::optional<qint64> kolvo;  // empty when the line has no quantity
    std::optional<double> zena;   // empty when the line has no price
    double summa = 0;             // the window's line total
    std::optional<qint64> sklad;  // the product's warehouse number; empty when it has none
};

// A money sum that keeps the low-order bits a plain running sum of doubles throws away (Neumaier's summation).
class MoneySum {
public:
    void add(double value);
    double value() const { return m_sum + m_compensation; }

private:
    double m_sum = 0;
    double m_compensation = 0;
};

struct SheetTotal {
    std::optional<qint64> sklad;  // empty: the lines without a warehouse (in groups), or the grand total
    qint64 lines = 0;
    qint64 quantity = 0;
    double money = 0;
};

class SheetTotals {
public:
    void add(const SheetLine &line);
    // One total per warehouse in ascending number, then the group without a warehouse when it has lines.
    std::vector<SheetTotal> groups() const;
    SheetTotal grand() const;

private:
    struct Group {
        qint64 lines = 0;
        qint64 quantity = 0;
        MoneySum money;
    };
    static SheetTotal total(std::optional<qint64> sklad, const Group &group);
    std::map<qint64, Group> m_warehouses;
    Group m_noWarehouse;
    Group m_all;
};

// Where a sheet goes; the lines come in the stock list's order, then the totals once, which end the document.
class SheetWriter {
public:
    virtual ~SheetWriter() = default;
    virtual void writeLine(const SheetLine &line) = 0;
    virtual void writeTotals(const SheetTotals &totals) = 0;
};

} // namespace velmo::admin::sheet
