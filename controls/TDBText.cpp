#include "controls/TDBText.h"

#include "dataset/TDataSet.h"

TDBText::TDBText(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_link.OnDataChange = [this] { showField(); };
    m_link.OnEditingChange = [this] { showField(); };
}

void TDBText::showField()
{
    TField *field = m_link.Field();
    TDataSet *dataSet = m_link.DataSet();
    const bool hasRecord = field && dataSet && dataSet->Active()
        && (!dataSet->IsEmpty() || dataSet->State() == dsInsert);
    setText(hasRecord ? field->DisplayText() : QString());
}
