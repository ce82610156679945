// Values and column descriptions shared by every driver. A value is a QVariant; an invalid (null) QVariant is an
// empty field. Integers travel as qint64, floating point and money as double, text as QString.
#pragma once

#include <QString>
#include <QVariant>
#include <vector>

namespace velmo::engine {

using Value = QVariant;
using Row = std::vector<Value>;   // one value per column, in column order
using RowId = qint64;             // a row's identity inside its table; stable until the row is deleted

enum class ColumnKind { Unknown, String, SmallInt, Integer, LargeInt, Float, Currency, Boolean, Date, Time, DateTime, Blob };

// A number given for a numeric column in the form the column keeps: qint64 for the integer kinds (a double only
// when it is whole and in range), double for Float and Currency. What is no such number, and every value of another
// kind, comes back unchanged, for the driver's own rules or the database to judge.
Value numberForColumn(ColumnKind kind, const Value &value);

// Whether a value is a number, and of which form (an integer type or a floating one), whatever its QVariant type.
enum class NumberForm { None, Integer, Floating };
NumberForm numberForm(const Value &value);

// Whether `value` is text a driver keeps in a form of its own: text another tool stored as bytes that are no valid
// UTF-8, which a QString cannot hold. Read as a string (QVariant::toString) it is the text shown, replacement
// characters and all; handed back to its driver it is the text as stored. The layers above treat it as text and pass
// it on as it is.
bool isTextAsStored(const Value &value);

// The name a kind has in messages ("SmallInt", "String", "Currency", ...).
QString columnKindName(ColumnKind kind);

struct ColumnInfo {
    QString name;
    ColumnKind kind = ColumnKind::Unknown;
    int size = 0;          // characters, for String columns; 0 otherwise
    bool notNull = false;
    QString declaredType;  // as the file declares it, for messages and tools
};

} // namespace velmo::engine
