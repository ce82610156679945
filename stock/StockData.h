// The window's data components: the product table, the stock table with its persistent fields, and their data
// sources, created in stored order and owned by `owner`. The window unit and the admin tool's check both build the
// tables here, so the tool checks a folder exactly as the program opens it.
#pragma once

#include "dataset/OpenAhead.h"
#include "dataset/TDataSource.h"
#include "dataset/TField.h"

// The stock table's six persistent fields, in field order.
struct StockFields {
    TStringField *Naim = nullptr;
    TStringField *Model = nullptr;
    TSmallintField *Kolvo = nullptr;
    TCurrencyField *Zena = nullptr;
    TCurrencyField *Summa = nullptr;
    TIntegerField *NSklad = nullptr;  // looked up by Naim in `products`
};

// Creates the six fields on `table` (named after the table: Table2Naim, ...), the lookup reading `products`; no
// event is bound. Any dataset will do, so tests can put the window's own fields on a table of their own.
StockFields createStockFields(QObject *owner, TDataSet *table, TDataSet *products);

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

    StockFields fields() const { return {Table2Naim, Table2Model, Table2Kolvo, Table2Zena, Table2Summa, Table2NSklad}; }
};

// Creates Table1, DataSource1, Table2 with its six fields, DataSource2, in that order; nothing is opened and no
// event is bound.
StockData createStockData(QObject *owner);

// The database, table and index of Table1, then Table2, as createStockData() names them: what start-up opens ahead
// while the window is being built.
std::vector<OpenAhead::Request> stockTablesToOpen();

// Opens Table1, then Table2 (the window's "loaded" step). Throws what the first failing open throws.
void openStockData(const StockData &data);

// A stock line's total (Summa): the quantity read as an integer times the price read as floating point, an empty
// one reading as 0, so the total is then 0. Formed in floating point; no rounding of our own. The window's
// OnCalcFields and the stock sheet both take the total from here, so paper and screen never disagree.
double stockLineTotal(const TField &kolvo, const TField &zena);
// The same of the values read: the quantity (empty: 0) and the price (empty: 0).
double stockLineTotal(qint64 kolvo, double zena);
