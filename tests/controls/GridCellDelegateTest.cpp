// The grid's cell painting against Qt's own: every kind of cell the grid shows (texts of both alphabets, amounts
// with their spaces and currency sign, right and left alignment, empty, exactly filling the cell, too long and
// elided, two lines), plain, selected, current with the focus, disabled, in an inactive window, in a style that
// draws a focus frame and one that does not. The pixels must be the same, whichever way a cell is painted.
#include "controls/Fonts.h"
#include "controls/GridCellDelegate.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTableView>
#include <gtest/gtest.h>
#include <memory>

namespace {

QImage paintCell(const QStyledItemDelegate &delegate, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    QImage image(option.rect.size() + QSize(4, 4), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    return image;
}

TEST(GridCellDelegate, PaintsEveryCellAsQtsOwnPaintingDoes)
{
    QTableView view;
    view.setFont(platformFont(QStringLiteral("MS Sans Serif"), -11));
    QStandardItemModel model(1, 1);
    view.setModel(&model);
    const QFontMetrics metrics(view.font());
    const int width = 90;
    const int margin = 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1);
    const QString filling = [&] {
        QString text;
        while (metrics.horizontalAdvance(text + QLatin1Char('W')) <= width - margin)
            text += QLatin1Char('W');
        return text;
    }();

    struct Text { QString text; Qt::Alignment alignment; };
    const Text texts[] = {
        {QStringLiteral("Диван"), Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("Соня-160 Yx"), Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("18\u00a0990,00\u00a0₽"), Qt::AlignRight | Qt::AlignVCenter},
        {QStringLiteral("12 шт"), Qt::AlignRight | Qt::AlignVCenter},
        {QString(), Qt::AlignLeft | Qt::AlignVCenter},
        {filling, Qt::AlignLeft | Qt::AlignVCenter},
        {filling + QStringLiteral("WWW"), Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("Наименование товара, очень длинное"), Qt::AlignRight | Qt::AlignVCenter},
        {QStringLiteral("две\nстроки"), Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("Й ё Ц"), Qt::AlignHCenter | Qt::AlignTop},
    };
    struct State { const char *name; QStyle::State state; };
    const State states[] = {
        {"plain", QStyle::State_Enabled | QStyle::State_Active},
        {"selected", QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Selected},
        {"current with the focus",
         QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Selected | QStyle::State_HasFocus},
        {"focus, not selected", QStyle::State_Enabled | QStyle::State_Active | QStyle::State_HasFocus},
        {"disabled", QStyle::State_Selected},
        {"inactive window", QStyle::State_Enabled | QStyle::State_Selected},
    };

    const GridCellDelegate ours;
    const QStyledItemDelegate qts;
    // Fusion, the program's style, draws no focus frame in a cell; the Windows style draws one over the text.
    for (const char *styleName : {"Fusion", "Windows"}) {
    std::unique_ptr<QStyle> style(QStyleFactory::create(QString::fromLatin1(styleName)));
    ASSERT_TRUE(style) << styleName;
    view.setStyle(style.get());
    for (const Text &t : texts) {
        model.setData(model.index(0, 0), t.text, Qt::DisplayRole);
        model.setData(model.index(0, 0), int(t.alignment), Qt::TextAlignmentRole);
        for (const State &s : states) {
            QStyleOptionViewItem option;
            option.initFrom(&view);
            option.widget = &view;
            option.font = view.font();
            option.fontMetrics = metrics;
            option.rect = QRect(2, 2, width, metrics.height() + 4);
            option.state = s.state;
            option.showDecorationSelected = true;
            const QModelIndex index = model.index(0, 0);
            EXPECT_TRUE(paintCell(ours, option, index) == paintCell(qts, option, index))
                << styleName << ": \"" << t.text.toStdString() << "\", " << s.name;
        }
    }
    view.setStyle(nullptr);
    }
}

} // namespace
