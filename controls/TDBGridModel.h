// The grid's table model: a short window of consecutive dataset rows that asks the dataset only for the cells the
// view paints.
//
// Contract: model row r is dataset row firstRow() + r. The window holds at most `capacity` rows (the grid keeps it
// at a hundred or more, and above a screenful); a dataset with no more rows than that is shown whole, so there model
// rows are dataset rows. A bigger one is shown through a window that cover() slides over it, so the view and its
// headers cost the same for a million rows as for a hundred. data() is TDataSet::fieldTextAt() for that one cell:
// nothing is iterated or cached here beyond the texts last handed out, which say what the view shows. The model
// never moves the dataset's cursor. It learns of changes only through resetLayout() (the set of columns changed:
// dataset opened, closed, fields changed) and cover() (rows, their contents or the part of the dataset on screen
// may have changed), which the grid calls. cover() tells the view only of the cells and row indicators whose text
// is no longer the one handed out: the table correcting where its rows stand, with the same rows on screen, or
// another clerk's save elsewhere in the table repaints nothing.
#pragma once

#include "dataset/TDataSet.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>
#include <algorithm>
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

    // Rebuilds the columns from `columns`, or, when it is empty, one per visible field in field order; the window
    // starts at the first row.
    void resetLayout(TDataSet *dataSet, const std::vector<TColumn> &columns, int capacity);
    // True when resetLayout(dataSet, columns, ...) would show what the model shows now: no rows before and after
    // (no dataset, or one that is closed) and the same titles. The model then only takes the dataset in
    // (adoptDataSet), which it reads from once that is open and has been laid out again.
    bool sameLayout(const TDataSet *dataSet, const std::vector<TColumn> &columns) const;
    void adoptDataSet(TDataSet *dataSet) { m_dataSet = dataSet; }
    // Slides the window (at most `capacity` rows) so that dataset rows top..top+shown-1 lie inside it, brings its
    // row count up to date (inserting or removing rows around dataset row `hintRow`: then every cell is repainted)
    // and repaints, of those rows, the cells and indicators whose text changed. True when row indicators changed.
    bool cover(qint64 top, int shown, int capacity, qint64 hintRow);

    // Rows came or went before the window: it goes on over the rows it showed, now `by` rows further on, until the
    // next cover() brings it into the dataset's bounds.
    void shiftWindow(qint64 by) { m_first = std::max<qint64>(0, m_first + by); }

    qint64 firstRow() const { return m_first; }
    // The model row showing dataset row `row`; -1 when it lies outside the window.
    int modelRow(qint64 row) const;
    qint64 dataSetRow(int modelRow) const { return m_first + modelRow; }

    TField *fieldAt(int column) const;
    int columnOf(const TField *field) const;  // -1 when no column shows it
    TDataSet *dataSet() const { return m_dataSet; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Called when reading a cell failed (the engine refused a read); once until the next cover(), so a broken row
    // does not raise an error on every repaint. The view paints the cell empty.
    std::function<void(std::exception_ptr)> onFetchFailed;

private:
    struct Column {
        TField *field;
        QString title;
    };
    qint64 liveRowCount() const;
    QString indicatorAt(qint64 dataSetRow) const;
    void forgetShown();
    bool repaintChanged(int fromRow, int rows);


    QPointer<TDataSet> m_dataSet;  // a dataset freed before the view shows nothing
    std::vector<Column> m_columns;
    qint64 m_first = 0;  // the dataset row of model row 0
    int m_rows = 0;      // the count the view was last told
    mutable bool m_failureReported = false;
    // The text each cell of the window was last handed out for display, row by row (none: never asked for, so never
    // painted since the rows last came or went), and the row indicator the model last announced: what the view
    // shows without asking again.
    struct Shown {
        enum { Unseen, Text, Failed } kind = Unseen;
        QVariant text;
    };
    mutable std::vector<Shown> m_shown;
    int m_indicatorRow = -1;
    QString m_indicator;
};
