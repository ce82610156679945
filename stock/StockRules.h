// The stock table's field rules, apart from the window that binds them: the line total, the quantity's text both
// ways and the price check. Each takes the fields it reads and writes, and the window's parts it touches (the
// message box, the quantity editor) as callbacks, so the window's handlers are one-line calls into these and any
// table carrying the six stock fields can have the very same rules bound.
//
// A rule raises what the dataset raises (conversion and range errors) and, after its own message, the silent
// EAbort where it refuses a value; a refusal that must not stop the edit returns normally.
#pragma once

#include "dataset/TDataSet.h"
#include "dataset/TField.h"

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
