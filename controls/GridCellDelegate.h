// Paints the grid's cells: a cell's line of text is laid out once.
//
// Qt's own item painting lays a cell's text out three times over (to measure it, to see whether it must be elided,
// to draw it), and a grid repaints every cell on screen whenever its rows change. This delegate lays a plain
// one-line text out once and, when it fits its cell, draws that layout where the style would have drawn its own,
// with the style's background, colours and focus frame; the pixels are the same. Anything else (a text too long
// for its cell and so elided, several lines, a check box or an icon, a cell being edited) is left to Qt's own
// painting. Sizes (sizeHint) and editors are Qt's.
#pragma once

#include <QStyledItemDelegate>

class GridCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
