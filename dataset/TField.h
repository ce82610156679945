// Fields: one column of a dataset's current record, with its kind, size, label, rules and events.
//
// A field reads and writes the record its dataset has active: the current record in Browse, the pending record in
// Edit/Insert, the record being computed in CalcFields, or a row a grid asks about (TDataSet::fieldTextAt). A field
// holds a value or is empty; read as text an empty field gives "", read as a number 0. A character field holding
// the empty text is empty: storing "" stores no value, and an empty text read from the file counts as none.
//
// Writing a value (setAsString/setAsInteger/setAsFloat/setValue/Clear) needs the dataset in Edit or Insert (or
// CalcFields, for calculated fields) and runs, in order: the class's own checks (the integer range check, the
// string cut to Size) → OnValidate, during which the field reads as the proposed value and an exception refuses
// it → the value is stored → the record is marked modified and, for a data field in Edit/Insert, the calculated
// fields are recomputed → OnChange → the data source tells its controls.
//
// Text: Text() (for editing) and DisplayText() (for showing) go through OnGetText when it is assigned; setText()
// goes through OnSetText when assigned (which then stores what it wants) or else the class's conversion.
#pragma once

#include "dataset/TComponent.h"

#include <QVariant>
#include <functional>
#include <limits>

class TDataSet;
class TField;

enum TFieldKind { fkData, fkCalculated, fkLookup };
enum TFieldType { ftUnknown, ftString, ftSmallint, ftInteger, ftLargeint, ftFloat, ftCurrency, ftBoolean };

// "String", "SmallInt", "Integer", "LargeInt", "Float", "Currency", "Boolean", "Unknown".
QString FieldTypeName(TFieldType type);

using TFieldNotifyEvent = std::function<void(TField *Sender)>;
using TFieldGetTextEvent = std::function<void(TField *Sender, QString &Text, bool DisplayText)>;
using TFieldSetTextEvent = std::function<void(TField *Sender, const QString &Text)>;

class TField : public TComponent {
    Q_OBJECT
public:
    ~TField() override;

    // --- definition (set before the dataset opens) ---
    QString FieldName;
    QString DisplayLabel;
    TFieldKind FieldKind = fkData;
    int Size = 0;
    bool Required = false;
    bool ReadOnly = false;
    bool Visible = true;
    // Lookup fields: the value is LookupResultField of the LookupDataSet record whose LookupKeyFields equals this
    // dataset's KeyFields.
    QString KeyFields;
    TDataSet *LookupDataSet = nullptr;
    QString LookupKeyFields;
    QString LookupResultField;

    TFieldNotifyEvent OnChange;
    TFieldNotifyEvent OnValidate;
    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;

    TFieldType DataType() const { return m_dataType; }
    QString DisplayName() const { return DisplayLabel.isEmpty() ? FieldName : DisplayLabel; }
    TDataSet *DataSet() const { return m_dataSet; }
    void setDataSet(TDataSet *dataSet);  // adds the field to the dataset's field list (at the end)
    int Index() const;                   // position in the dataset's field list

    // --- value of the active record ---
    bool IsNull() const;
    QVariant Value() const;          // an invalid QVariant when empty
    QString AsString() const;
    qint64 AsLargeInt() const;
    int AsInteger() const;
    double AsFloat() const;
    void setValue(const QVariant &value);
    void setAsString(const QString &value);
    void setAsInteger(int value);
    void setAsFloat(double value);
    void Clear();

    QString Text() const;            // editing text
    QString DisplayText() const;     // display text
    void setText(const QString &text);

    // Whether a typed character is one this field takes (the editors beep at the others).
    virtual bool IsValidChar(QChar ch) const;
    // Asks the controls showing this field to take the focus (a data source asks its links, last attached first).
    void FocusControl();

protected:
    TField(QObject *owner, TFieldType type);
    // The class's own text conversions; the defaults come from the value.
    virtual QString GetText(bool displayText) const;
    virtual void SetAsStringValue(const QString &value);
    // Checks and shapes a proposed value before OnValidate sees it (range check, cut to Size).
    virtual QVariant CheckValue(const QVariant &value) const { return value; }
    [[noreturn]] void RangeError(double value, double min, double max) const;

private:
    friend class TDataSet;
    TDataSet *m_dataSet = nullptr;
    TFieldType m_dataType;
    int m_bufferIndex = -1;  // slot in the dataset's record buffers
    int m_columnIndex = -1;  // column of the engine table, for data fields
};

class TStringField : public TField {
    Q_OBJECT
public:
    explicit TStringField(QObject *owner = nullptr) : TField(owner, ftString) { Size = 20; }

protected:
    QVariant CheckValue(const QVariant &value) const override;  // "" → empty; cut to Size UTF-16 units, never inside a pair
};

class TNumericField : public TField {
    Q_OBJECT
protected:
    using TField::TField;
};

class TIntegerField : public TNumericField {
    Q_OBJECT
public:
    explicit TIntegerField(QObject *owner = nullptr) : TIntegerField(owner, ftInteger, -2147483647LL - 1, 2147483647LL) {}
    bool IsValidChar(QChar ch) const override;  // digits and signs
    qint64 MinValue, MaxValue;

protected:
    TIntegerField(QObject *owner, TFieldType type, qint64 min, qint64 max);
    void SetAsStringValue(const QString &value) override;
    QVariant CheckValue(const QVariant &value) const override;  // "%g is not a valid value for field '%s'. ..."
};

class TSmallintField : public TIntegerField {
    Q_OBJECT
public:
    explicit TSmallintField(QObject *owner = nullptr) : TIntegerField(owner, ftSmallint, -32768, 32767) {}
};

class TLargeintField : public TIntegerField {
    Q_OBJECT
public:
    explicit TLargeintField(QObject *owner = nullptr)
        : TIntegerField(owner, ftLargeint, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()) {}
};

class TFloatField : public TNumericField {
    Q_OBJECT
public:
    explicit TFloatField(QObject *owner = nullptr) : TFloatField(owner, ftFloat) {}
    bool IsValidChar(QChar ch) const override;  // digits, "+", "-", "E", "e", the decimal separator

protected:
    TFloatField(QObject *owner, TFieldType type) : TNumericField(owner, type) {}
    QString GetText(bool displayText) const override;
    void SetAsStringValue(const QString &value) override;
};

class TCurrencyField : public TFloatField {
    Q_OBJECT
public:
    explicit TCurrencyField(QObject *owner = nullptr) : TFloatField(owner, ftCurrency) {}

protected:
    QString GetText(bool displayText) const override;  // display: the locale's currency format
};

class TBooleanField : public TField {
    Q_OBJECT
public:
    explicit TBooleanField(QObject *owner = nullptr) : TField(owner, ftBoolean) {}

protected:
    QString GetText(bool displayText) const override;
    void SetAsStringValue(const QString &value) override;
};
