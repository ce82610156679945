// The two stock tables as the window defines them, over memory stores: Table1 with default fields, Table2 with the
// window's six persistent fields (four data fields, the line total, the warehouse-number lookup) and rules, made and
// bound by the window's own unit (stock/StockData, stock/StockRules; the rules' messages go to `messages`). Events
// of both tables, their fields and a data link are written to `log` in the order they happen.
#pragma once

#include "dataset/TDataSource.h"
#include "dataset/TField.h"
#include "stock/StockRules.h"
#include "support/MemoryTable.h"

#include <QStringList>
#include <memory>

class RecordingLink : public TDataLink {
public:
    explicit RecordingLink(QStringList &log, QString name = QStringLiteral("link")) : m_log(log), m_name(std::move(name)) {}
    bool takesFocus = false;

protected:
    void ActiveChanged() override { m_log << m_name + ":active"; }
    void DataSetChanged() override { m_log << m_name + ":datasetchange"; }
    void DataSetScrolled() override { m_log << m_name + ":scroll"; }
    void RecordChanged(TField *field) override { m_log << m_name + ":fieldchange " + (field ? field->FieldName : QString()); }
    void EditingChanged() override { m_log << m_name + ":editing"; }
    void UpdateData() override { m_log << m_name + ":updatedata"; }
    bool FocusControl(TField *field) override
    {
        m_log << m_name + ":focus " + field->FieldName;
        return takesFocus;
    }

private:
    QStringList &m_log;
    QString m_name;
};

struct StockFixture {
    explicit StockFixture(std::shared_ptr<velmo::test::MemoryStore> products = velmo::test::productStore(),
                          std::shared_ptr<velmo::test::MemoryStore> stock = velmo::test::stockStore());

    void logEvents();  // starts writing the dataset and field events to `log`
    void open();       // Table1, then Table2

    QObject owner;
    std::shared_ptr<velmo::test::MemoryStore> productRows, stockRows;
    velmo::test::TMemoryDataSet *Table1, *Table2;
    TDataSource *DataSource2;
    TStringField *Table2Naim, *Table2Model;
    TSmallintField *Table2Kolvo;
    TCurrencyField *Table2Zena, *Table2Summa;
    TIntegerField *Table2NSklad;
    StockRules rules;
    QStringList log;
    QStringList messages;  // what the rules showed
};
