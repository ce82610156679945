// The stock window unit: the one main window TForm1, the unit-level reference Form1 and the two procedures that
// switch the record editors.
//
// Building a TForm1 follows the stored description: the visual components from VelmoUnit.ui in stored order, then
// the data components (Table1, DataSource1, Table2 with its six fields, DataSource2), then the references between
// them in stored order, so DBText1, DBGrid2, DBEdit1, DBEdit2, DBEdit3 and DBLookupComboBox1 attach to DataSource2
// in that order (focus requests reach them in reverse). Loading ends by opening Table1, then Table2; if either
// fails, the constructor throws and the partly built window is destroyed with everything it made.
//
// Every method is an event handler bound by the description. The commands act only in the state they expect and
// do nothing otherwise; each runs the dataset operation first and touches the editors only after it returned, so
// a refused save keeps the editors enabled and the record pending.
#pragma once

#include "controls/TForm.h"
#include "stock/StockData.h"
#include "stock/StockRules.h"
#include "ui_VelmoUnit.h"

class TForm1 : public TForm, public Ui::TForm1, public StockRules {
    Q_OBJECT
public:
    TForm1();

    // The data components (the widgets are members through Ui::TForm1).
    TTable *Table1;
    TDataSource *DataSource1;
    TTable *Table2;
    TDataSource *DataSource2;
    TStringField *Table2Naim;
    TStringField *Table2Model;
    TSmallintField *Table2Kolvo;
    TCurrencyField *Table2Zena;
    TCurrencyField *Table2Summa;
    TIntegerField *Table2NSklad;

    // The editing commands and the quantity editor's key filter.
    void InsertButtonClick(QObject *Sender);
    void EditButtonClick(QObject *Sender);
    void PostButtonClick(QObject *Sender);
    void CancelButtonClick(QObject *Sender);
    void DeleteButtonClick(QObject *Sender);
    void DBEdit2KeyPress(QObject *Sender, QChar &Key);
    // The stock table's field rules, Table2NaimChange, Table2ZenaValidate, Table2KolvoSetText, Table2KolvoGetText
    // and Table2CalcFields, are StockRules' (stock/StockRules.h), bound by its bindStockRules.

private:
    void createDataComponents();
    void bindEvents();
    void resolveReferences();
    void loaded();
};

// The one main window; nullptr until it is being created, and again if creating it failed.
extern TForm1 *Form1;

// Enable / disable the four record editors (product selector, model, quantity, price), through Form1.
void EnableEditors();
void DisableEditors();
