#include "controls/TDBGridModel.h"

#include "dataset/TDataSet.h"
#include "dataset/TField.h"

#include <algorithm>
#include <climits>

void TDBGridModel::resetLayout(TDataSet *dataSet, const std::vector<TColumn> &columns, int capacity)
{
    beginResetModel();
    m_dataSet = dataSet;
    m_columns.clear();
    if (m_dataSet && m_dataSet->Active()) {
        if (columns.empty()) {
            for (TField *f : m_dataSet->Fields())
                if (f->Visible)
                    m_columns.push_back({f, f->DisplayName()});
        } else {
            // A stored column whose field the dataset lacks stays, empty, so the grid keeps its stored shape.
            for (const TColumn &c : columns) {
                TField *f = m_dataSet->FindField(c.FieldName);
                m_columns.push_back({f, !c.Title.isEmpty() ? c.Title : (f ? f->DisplayName() : c.FieldName)});
            }
        }
    } else {
        for (const TColumn &c : columns)
            m_columns.push_back({nullptr, c.Title.isEmpty() ? c.FieldName : c.Title});
    }
    m_first = 0;
    m_rows = int(std::min<qint64>(liveRowCount(), std::max(1, capacity)));
    m_failureReported = false;
    forgetShown();
    endResetModel();
}

bool TDBGridModel::sameLayout(const TDataSet *dataSet, const std::vector<TColumn> &columns) const
{
    if ((dataSet && dataSet->Active()) || (m_dataSet && m_dataSet->Active()) || m_rows != 0
        || columns.size() != m_columns.size())
        return false;
    for (size_t i = 0; i < columns.size(); ++i) {
        const TColumn &c = columns[i];
        if (m_columns[i].field || m_columns[i].title != (c.Title.isEmpty() ? c.FieldName : c.Title))
            return false;
    }
    return true;
}

qint64 TDBGridModel::liveRowCount() const
{
    if (!m_dataSet || !m_dataSet->Active())
        return 0;
    return std::min<qint64>(m_dataSet->rowCount(), INT_MAX);
}

bool TDBGridModel::cover(qint64 top, int shown, int capacity, qint64 hintRow)
{
    m_failureReported = false;
    const qint64 total = liveRowCount();
    const int now = int(std::min<qint64>(total, std::max(1, capacity)));
    top = std::clamp<qint64>(top, 0, std::max<qint64>(0, total - 1));
    shown = int(std::clamp<qint64>(shown, 1, std::max<qint64>(1, std::min<qint64>(now, total - top))));
    // The window stays put while the rows asked for lie inside it; else it is centred on them, so that scrolling
    // on by a line or a page mostly just moves the view within it.
    qint64 first = m_first;
    if (top < first || top + shown > first + now || first + now > total)
        first = top - (now - shown) / 2;
    first = std::clamp<qint64>(first, 0, std::max<qint64>(0, total - now));
    m_first = first;

    // Which rows came or went hardly matters (every cell is read afresh); telling the view the difference keeps
    // its column widths and current cell, where a reset would lose them.
    bool rowsMoved = true;
    if (now > m_rows) {
        const int at = int(std::clamp<qint64>(hintRow - m_first, 0, m_rows));
        beginInsertRows({}, at, at + (now - m_rows) - 1);
        m_rows = now;
        forgetShown();
        endInsertRows();
    } else if (now < m_rows) {
        const int at = int(std::clamp<qint64>(hintRow - m_first, 0, now));
        beginRemoveRows({}, at, at + (m_rows - now) - 1);
        m_rows = now;
        forgetShown();
        endRemoveRows();
    } else {
        rowsMoved = false;
    }
    if (m_rows == 0 || m_columns.empty())
        return rowsMoved;
    if (rowsMoved) {
        emit dataChanged(index(0, 0), index(m_rows - 1, int(m_columns.size()) - 1), {Qt::DisplayRole});
        emit headerDataChanged(Qt::Vertical, 0, m_rows - 1);
    }
    // The view shows the window's rows by their place in it, and stands on the top row asked for; of those on
    // screen, only a cell whose text is not the one it was handed is painted again. The rest of the window is
    // read when it is scrolled into view.
    if (!rowsMoved)
        repaintChanged(int(top - m_first), shown);
    const qint64 current = m_dataSet && m_dataSet->Active() ? m_dataSet->currentRow() : -1;
    const int row = modelRow(current);
    const QString glyph = row >= 0 ? indicatorAt(current) : QString();
    if (row == m_indicatorRow && glyph == m_indicator)
        return rowsMoved;
    if (!rowsMoved) {
        for (const int section : {m_indicatorRow, row})
            if (section >= 0 && section < m_rows)
                emit headerDataChanged(Qt::Vertical, section, section);
    }
    m_indicatorRow = row;
    m_indicator = glyph;
    return true;
}

void TDBGridModel::forgetShown()
{
    m_shown.assign(size_t(m_rows) * m_columns.size(), Shown{});
    m_indicatorRow = -1;
    m_indicator.clear();
}

// Model rows fromRow.. on screen: each cell handed out before that now reads otherwise (or failed to read, and is
// tried again) is repainted, and remembered as the text it will be painted with.
bool TDBGridModel::repaintChanged(int fromRow, int rows)
{
    const int columns = int(m_columns.size());
    const int last = std::min(m_rows, fromRow + rows);
    bool any = false;
    for (int r = std::max(0, fromRow); r < last; ++r) {
        int firstChanged = columns, lastChanged = -1;
        for (int c = 0; c < columns; ++c) {
            Shown &shown = m_shown[size_t(r) * size_t(columns) + size_t(c)];
            if (shown.kind == Shown::Unseen || !m_columns[size_t(c)].field)
                continue;
            bool changed = shown.kind == Shown::Failed;
            if (!changed) {
                try {
                    QVariant text = m_dataSet->fieldTextAt(dataSetRow(r), m_columns[size_t(c)].field, true);
                    changed = text != shown.text;
                    if (changed)
                        shown.text = std::move(text);
                } catch (...) {
                    changed = true;  // the repaint reads it again and tells of the failure
                    shown.kind = Shown::Failed;
                }
            }
            if (changed) {
                firstChanged = std::min(firstChanged, c);
                lastChanged = c;
            }
        }
        if (lastChanged >= 0) {
            any = true;
            emit dataChanged(index(r, firstChanged), index(r, lastChanged), {Qt::DisplayRole});
        }
    }
    return any;
}

int TDBGridModel::modelRow(qint64 row) const
{
    return row >= m_first && row < m_first + m_rows ? int(row - m_first) : -1;
}

TField *TDBGridModel::fieldAt(int column) const
{
    return column >= 0 && size_t(column) < m_columns.size() ? m_columns[size_t(column)].field : nullptr;
}

int TDBGridModel::columnOf(const TField *field) const
{
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (field && m_columns[i].field == field)
            return int(i);
    return -1;
}

int TDBGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TDBGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TDBGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || !m_dataSet || !m_dataSet->Active())
        return {};
    TField *field = fieldAt(index.column());
    if (!field)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        try {
            QVariant text = m_dataSet->fieldTextAt(dataSetRow(index.row()), field, role == Qt::DisplayRole);
            if (role == Qt::DisplayRole)
                m_shown[size_t(index.row()) * m_columns.size() + size_t(index.column())] = {Shown::Text, text};
            return text;
        } catch (...) {
            if (role == Qt::DisplayRole)
                m_shown[size_t(index.row()) * m_columns.size() + size_t(index.column())] = {Shown::Failed, {}};
            if (!m_failureReported && onFetchFailed) {
                m_failureReported = true;
                onFetchFailed(std::current_exception());
            }
            return {};
        }
    case Qt::TextAlignmentRole:
        switch (field->DataType()) {
        case ftSmallint: case ftInteger: case ftLargeint: case ftFloat: case ftCurrency:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    default:
        return {};
    }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && size_t(section) < m_columns.size() ? QVariant(m_columns[size_t(section)].title) : QVariant();
    return indicatorAt(dataSetRow(section));
}

// The row indicator: where the current record is and whether it is being changed or added.
QString TDBGridModel::indicatorAt(qint64 row) const
{
    if (!m_dataSet || !m_dataSet->Active() || row != m_dataSet->currentRow())
        return QString();
    switch (m_dataSet->State()) {
    case dsEdit: return QStringLiteral("I");
    case dsInsert: return QStringLiteral("*");
    default: return QStringLiteral("▶");
    }
}
