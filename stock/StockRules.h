// The stock table's field rules, apart from the window that binds them: the line total, the quantity's text both
// ways, the price check and the product notice. Each takes the fields it reads and writes, and the window's parts it
// touches (the message box, the quantity editor, the product selector) as callbacks. StockRules holds them as the
// window's five handlers, and bindStockRules binds a table's events to those handlers as the window binds its own:
// the window's handlers are a StockRules, and any table carrying the six stock fields (a test's) is wired by the
// very same code.
//
// A rule raises what the dataset raises (conversion and range errors) and, after its own message, the silent
// EAbort where it refuses a value; a refusal that must not stop the edit returns normally.
#pragma once

#include "dataset/TDataSet.h"
#include "dataset/TField.h"
#include "stock/StockData.h"

#include <functional>

// Shows a message and returns once it is closed (the window passes ShowMessage).
using StockMessage = std::function<void(const QString &text)>;

// OnCalcFields: `summa` ← stockLineTotal of `kolvo` and `zena`.
void calcStockLine(TField &summa, const TField &kolvo, const TField &zena);

// OnGetText of the quantity: its own stored text (empty when empty; a quantity another program stored as text shows
// as it is, not as an error), followed by " шт" while the stock table (`tableState`, the whole table's, not the
// row's) is in Browse. The same text serves display and editing.
QString stockQuantityText(const TField &kolvo, TDataSetState tableState);

// OnSetText of the quantity: `text` read as a 64-bit integer (a conversion error when it is none); at most 32767
// it is read again as a 32-bit integer and stored, so the field's range check refuses what lies below -32768;
// above, "Слишком большое значение" is shown, then `focusQuantityEditor` runs, and nothing is stored or raised.
void setStockQuantityText(TField &kolvo, const QString &text, const StockMessage &showMessage,
                          const std::function<void()> &focusQuantityEditor);

// OnValidate of the price: a proposed price below 0 shows "Цена должна быть положительна" and raises EAbort, so
// it is not stored; 0 and above pass.
void validateStockPrice(const TField &zena, const StockMessage &showMessage);

// What the rules reach of the window around the stock table.
struct StockWindowParts {
    StockMessage showMessage;                         // the window's ShowMessage
    std::function<void()> focusQuantityEditor;        // after a quantity was kept out
    std::function<const TField *()> productSelector;  // the field the product selector shows (Table2Naim)
};

// The stock table's handlers, by the window's names, each one rule above on the fields bindStockRules gave it. The
// window is one (TForm1 inherits its handlers from here); a test's table carrying the six fields has one of its own.
class StockRules {
public:
    // OnChange of Naim: "Вы выбрали " and the product selector's field, read as a string.
    void Table2NaimChange(TField *Sender);
    void Table2ZenaValidate(TField *Sender);
    void Table2KolvoSetText(TField *Sender, const QString &Text);
    void Table2KolvoGetText(TField *Sender, QString &Text, bool DisplayText);
    void Table2CalcFields(TDataSet *DataSet);

private:
    friend void bindStockRules(StockRules &rules, TDataSet &table, const StockFields &fields, StockWindowParts parts);
    TDataSet *m_table = nullptr;
    StockFields m_fields;
    StockWindowParts m_parts;
};

// Gives `rules` the stock `table`, its six `fields` and the window's `parts`, and binds the table's and the fields'
// events to its handlers, as the window's stored description binds them (OnCalcFields, Naim's OnChange, Kolvo's
// OnGetText and OnSetText, Zena's OnValidate). `rules` must outlive the binding.
void bindStockRules(StockRules &rules, TDataSet &table, const StockFields &fields, StockWindowParts parts);
