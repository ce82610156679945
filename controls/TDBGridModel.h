// The grid's table model: a window onto a dataset that asks it only for the cells the view paints.
//
// Contract: rowCount() is the dataset's rowCount() (its rows plus a pending new record); data() is
// TDataSet::fieldTextAt() for that one cell, so nothing is iterated or cached here and a million-row table costs
// what a screenful costs. The model never moves the dataset's cursor. It learns of changes only through
// resetLayout() (the set of columns changed: dataset opened, closed, fields changed) and syncRows() (rows or
// their contents changed), which the grid calls from its data link.
#pragma once

#include "dataset/TDataSet.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <vector>

// A stored grid column: the field it shows and its title (empty: the field's display name).
struct TColumn {
    QString FieldName;
    QString Title;
};

class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDBGridModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

    // Rebuilds the columns from `columns`, or, when it is empty, one per visible field in field order.
    void resetLayout(TDataSet *dataSet, const std::vector<TColumn> &columns);
    // Brings the row count up to date (inserting or removing rows around `hintRow`) and repaints every cell.
    void syncRows(qint64 hintRow);

    TField *fieldAt(int column) const;
    int columnOf(const TField *field) const;  // -1 when no column shows it
    TDataSet *dataSet() const { return m_dataSet; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Called when reading a cell failed (the engine refused a read); once until the next sync, so a broken row
    // does not raise an error on every repaint. The view paints the cell empty.
    std::function<void(std::exception_ptr)> onFetchFailed;

private:
    struct Column {
        TField *field;
        QString title;
    };
    int liveRowCount() const;

    QPointer<TDataSet> m_dataSet;  // a dataset freed before the view shows nothing
    std::vector<Column> m_columns;
    int m_rows = 0;  // the count the view was last told
    mutable bool m_failureReported = false;
};
