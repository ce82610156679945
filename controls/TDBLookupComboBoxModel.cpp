#include "controls/TDBLookupComboBoxModel.h"

#include "dataset/TDataSet.h"

#include <algorithm>
#include <climits>

void TDBLookupComboBoxModel::refresh(TDataSet *dataSet, TField *listField)
{
    beginResetModel();
    m_dataSet = dataSet;
    m_field = listField;
    m_rows = (m_dataSet && m_dataSet->Active() && m_field) ? int(std::min<qint64>(m_dataSet->rowCount(), INT_MAX)) : 0;
    endResetModel();
}

int TDBLookupComboBoxModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant TDBLookupComboBoxModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || !m_dataSet || !m_dataSet->Active() || !m_field)
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    try {
        return m_dataSet->fieldTextAt(index.row(), m_field, true);
    } catch (...) {
        // A line that cannot be read shows empty; choosing it reports the error.
        return {};
    }
}
