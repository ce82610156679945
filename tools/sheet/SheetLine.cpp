#include "tools/sheet/SheetLine.h"

#include <cmath>

namespace velmo::admin::sheet {

void MoneySum::add(double value)
{
    const double sum = m_sum + value;
    if (!std::isfinite(sum)) {  // an infinite price: nothing left to compensate, and inf - inf would be NaN
        m_sum = sum;
        m_compensation = 0;
        return;
    }
    if (std::fabs(m_sum) >= std::fabs(value))
        m_compensation += (m_sum - sum) + value;
    else
        m_compensation += (value - sum) + m_sum;
    m_sum = sum;
}

void SheetTotals::add(const SheetLine &line)
{
    Group &group = line.sklad ? m_warehouses[*line.sklad] : m_noWarehouse;
    for (Group *g : {&group, &m_all}) {
        ++g->lines;
        g->quantity += line.kolvo.value_or(0);
        g->money.add(line.summa);
    }
}

SheetTotal SheetTotals::total(std::optional<qint64> sklad, const Group &group)
{
    return {sklad, group.lines, group.quantity, group.money.value()};
}

std::vector<SheetTotal> SheetTotals::groups() const
{
    std::vector<SheetTotal> result;
    for (const auto &[sklad, group] : m_warehouses)
        result.push_back(total(sklad, group));
    if (m_noWarehouse.lines > 0)
        result.push_back(total(std::nullopt, m_noWarehouse));
    return result;
}

SheetTotal SheetTotals::grand() const
{
    return total(std::nullopt, m_all);
}

} // namespace velmo::admin::sheet
