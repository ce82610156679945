// The selector's list: one line per record of the list dataset, in its order, showing the list field. Like the
// grid's model it reads only the lines the popup paints (TDataSet::fieldTextAt) and never moves the list's cursor.
// It is brought up to date by refresh(), which the selector calls when its list opens (and while it is open, when
// the list dataset changes), so a closed selector costs nothing however its list changes.
#pragma once

#include "dataset/TDataSet.h"

#include <QAbstractListModel>
#include <QPointer>

class TDBLookupComboBoxModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TDBLookupComboBoxModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    void refresh(TDataSet *dataSet, TField *listField);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QPointer<TDataSet> m_dataSet;  // a dataset freed before the view shows nothing
    TField *m_field = nullptr;
    int m_rows = 0;
};
