// A stock line's stored values read as the window's fields read them (dataset/TField.h's AsInteger, AsFloat,
// AsLargeInt), for a reader that takes the rows straight from the engine: the same figures, and the same refusals
// with the same texts (EConvertError "'2.5' is not a valid integer value"), so paper and screen never disagree.
// A value another program stored in its own form is read as the field reads it: a whole REAL 5.0 is the quantity
// 5, a text '4200.10' the price 4200.1 (in the system locale's notation, as the field reads text).
#pragma once

#include "engine/Value.h"

#include <optional>

namespace velmo::admin::sheet {

// An empty value is empty; otherwise the value as a 32-bit whole number (AsInteger), or EConvertError.
std::optional<qint64> quantityOf(const engine::Value &value);
// As a 64-bit whole number (AsLargeInt), or EConvertError.
std::optional<qint64> wholeNumberOf(const engine::Value &value);
// As floating point (AsFloat); a price that is not finite has no total, and is refused as the field refuses
// "inf" typed in.
std::optional<double> priceOf(const engine::Value &value);

} // namespace velmo::admin::sheet
