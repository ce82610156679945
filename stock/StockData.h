// The window's data components: the product table, the stock table with its persistent fields, and their data
// sources, created in stored order and owned by `owner`. The window unit and the admin tool's check both build the
// tables here, so the tool checks a folder exactly as the program opens it.
#pragma once

#include "dataset/TDataSource.h"
#include "dataset/TField.h"

struct StockData {
    TTable *Table1 = nullptr;
    TDataSource *DataSource1 = nullptr;
    TTable *Table2 = nullptr;
    TStringField *Table2Naim = nullptr;
    TStringField *Table2Model = nullptr;
    TSmallintField *Table2Kolvo = nullptr;
    TCurrencyField *Table2Zena = nullptr;
    TCurrencyField *Table2Summa = nullptr;
    TIntegerField *Table2NSklad = nullptr;
    TDataSource *DataSource2 = nullptr;
};

// Creates Table1, DataSource1, Table2 with its six fields, DataSource2, in that order; nothing is opened and no
// event is bound.
StockData createStockData(QObject *owner);

// Opens Table1, then Table2 (the window's "loaded" step). Throws what the first failing open throws.
void openStockData(const StockData &data);
