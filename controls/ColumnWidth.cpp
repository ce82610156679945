#include "controls/ColumnWidth.h"

#include "dataset/Conversions.h"
#include "dataset/TField.h"

#include <QFontMetrics>
#include <QString>
#include <algorithm>

namespace {

// Room around a cell's or a title's text.
constexpr int kCellPadding = 8;
// The largest amount a line's price or total is shown in full for: a quantity may be 32767, so totals run far past
// any price.
constexpr double kLargestAmount = 999999999.99;

int displayChars(const TField *field)
{
    if (field && field->DataType() == ftString)
        return std::clamp(field->Size, 4, 36);  // the model's 50 would push the warehouse number out of view
    return 10;
}

} // namespace

int defaultColumnWidth(const TField *field, const QString &title, const QFontMetrics &cells,
                       const QFontMetrics &titles)
{
    int width = std::max(titles.horizontalAdvance(title), cells.averageCharWidth() * displayChars(field));
    if (field && field->DataType() == ftCurrency)
        for (double amount : {kLargestAmount, -kLargestAmount})
            width = std::max(width, cells.horizontalAdvance(CurrencyToStr(amount)));
    return width + kCellPadding;
}
