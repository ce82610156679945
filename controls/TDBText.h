// A read-only label showing one field of its data source's current record: the field's display text, empty when
// there is no record or the dataset is closed. It follows record moves, changes and state changes.
#pragma once

#include "controls/ControlDataLink.h"

#include <QLabel>

class TDBText : public QLabel {
    Q_OBJECT
public:
    explicit TDBText(QWidget *parent = nullptr);

    TDataSource *DataSource() const { return m_link.DataSource(); }
    void setDataSource(TDataSource *source) { m_link.setDataSource(source); }
    QString DataField() const { return m_link.FieldName(); }
    void setDataField(const QString &fieldName) { m_link.setFieldName(fieldName); }
    TField *Field() const { return m_link.Field(); }

private:
    void showField();
    ControlDataLink m_link;
};
