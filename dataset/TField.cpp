#include "dataset/TField.h"

#include "dataset/Conversions.h"
#include "dataset/Exceptions.h"
#include "dataset/TDataSet.h"
#include "engine/Value.h"

#include <QLocale>
#include <cmath>
#include <limits>
#include <optional>

QString FieldTypeName(TFieldType type)
{
    switch (type) {
    case ftString: return QStringLiteral("String");
    case ftSmallint: return QStringLiteral("SmallInt");
    case ftInteger: return QStringLiteral("Integer");
    case ftLargeint: return QStringLiteral("LargeInt");
    case ftFloat: return QStringLiteral("Float");
    case ftCurrency: return QStringLiteral("Currency");
    case ftBoolean: return QStringLiteral("Boolean");
    case ftUnknown: break;
    }
    return QStringLiteral("Unknown");
}

TField::TField(QObject *owner, TFieldType type) : TComponent(owner), m_dataType(type) {}

TField::~TField()
{
    if (m_dataSet)
        m_dataSet->removeField(this);
}

void TField::setDataSet(TDataSet *dataSet)
{
    if (m_dataSet == dataSet)
        return;
    if (m_dataSet)
        m_dataSet->removeField(this);
    if (dataSet)
        dataSet->addField(this);
}

int TField::Index() const
{
    if (!m_dataSet)
        return -1;
    const auto &fields = m_dataSet->Fields();
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == this)
            return int(i);
    return -1;
}

bool TField::IsNull() const
{
    const QVariant v = Value();
    if (!v.isValid() || v.isNull())
        return true;
    // Another tool may have stored '' in a character column: to us that is the same missing text as NULL.
    return m_dataType == ftString && v.typeId() == QMetaType::QString && v.toString().isEmpty();
}

QVariant TField::Value() const
{
    return m_dataSet ? m_dataSet->fieldValue(this) : QVariant();
}

QString TField::AsString() const
{
    if (IsNull())
        return QString();
    return GetText(false);
}

namespace {

// Text, in either form: a QString, or text the engine keeps as its bytes (engine/Value.h), read as the text shown.
bool isText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString || velmo::engine::isTextAsStored(v);
}

// A stored number read as an integer that it is not: the text conversions' own refusal, with the number's text.
[[noreturn]] void notAWholeNumber(const QString &text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

} // namespace

qint64 TField::AsLargeInt() const
{
    const QVariant v = Value();
    if (!v.isValid() || v.isNull())
        return 0;
    if (isText(v))
        return StrToInt64(v.toString());
    if (v.typeId() == QMetaType::QByteArray)
        notAWholeNumber(QString::fromUtf8(v.toByteArray()));  // bytes another tool stored are no number either
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        // Another tool may have stored 2.5 or 1e20 where a whole number belongs. Rounding it (QVariant's way) would
        // put a wrong figure into every total, and a value past 64 bits has no integer at all: it reads as the
        // text it is, refused like any other text that is no integer.
        const double d = v.toDouble();
        constexpr double kPast64Bits = 9223372036854775808.0;  // 2^63
        if (!(d >= -kPast64Bits && d < kPast64Bits) || d != std::trunc(d))
            notAWholeNumber(QString::number(d, 'g', QLocale::FloatingPointShortest));
        return qint64(d);
    }
    return v.toLongLong();
}

int TField::AsInteger() const
{
    const qint64 v = AsLargeInt();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        notAWholeNumber(QString::number(v));
    return int(v);
}

double TField::AsFloat() const
{
    const QVariant v = Value();
    if (!v.isValid() || v.isNull())
        return 0.0;
    if (isText(v))
        return StrToFloat(v.toString());
    return v.toDouble();
}

void TField::setValue(const QVariant &value)
{
    if (!m_dataSet)
        throw EDatabaseError(QStringLiteral("Field '%1' has no dataset").arg(DisplayName()));
    m_dataSet->setFieldValue(this, value);
}

void TField::setAsString(const QString &value)
{
    SetAsStringValue(value);
}

void TField::setAsInteger(int value)
{
    setValue(QVariant(qint64(value)));
}

void TField::setAsFloat(double value)
{
    setValue(QVariant(value));
}

void TField::Clear()
{
    setValue(QVariant());
}

QString TField::Text() const
{
    if (OnGetText) {
        QString text;
        OnGetText(const_cast<TField *>(this), text, false);
        return text;
    }
    return GetText(false);
}

QString TField::DisplayText() const
{
    if (OnGetText) {
        QString text;
        OnGetText(const_cast<TField *>(this), text, true);
        return text;
    }
    return GetText(true);
}

void TField::setText(const QString &text)
{
    if (OnSetText)
        OnSetText(this, text);
    else
        SetAsStringValue(text);
}

bool TField::IsValidChar(QChar ch) const
{
    (void)ch;
    return true;
}

void TField::FocusControl()
{
    if (m_dataSet)
        m_dataSet->dataEvent(DataEvents::FocusControl{this});
}

QString TField::GetText(bool displayText) const
{
    (void)displayText;
    const QVariant v = Value();
    if (!v.isValid() || v.isNull())
        return QString();
    return v.toString();
}

void TField::SetAsStringValue(const QString &value)
{
    setValue(value);
}

void TField::RangeError(double value, double min, double max) const
{
    throw EDatabaseError(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                             .arg(FormatG(value), DisplayName(), FormatG(min), FormatG(max)));
}

// --- strings ---

QVariant TStringField::CheckValue(const QVariant &value) const
{
    // An empty text is no value, as an empty number is: a model typed and erased again is missing, and a required
    // field refuses it at the post, whichever way it was cleared (an editor, setText, setAsString, a paste of nothing).
    if (!value.isValid() || value.isNull() || value.toString().isEmpty())
        return QVariant();
    // A name as another tool stored it (its bytes no UTF-8), handed over from a record that holds it: kept as those
    // bytes, uncut, or the line would name another product than the one chosen.
    if (velmo::engine::isTextAsStored(value))
        return value;
    QString text = value.toString();
    if (Size > 0 && text.size() > Size)
        text.truncate(Size);
    // Never keep half of a surrogate pair: stored, it would come back as "?". The editors' own length limit
    // cuts the same way, so the half may arrive here already at the end of a text that needs no cut.
    if (Size > 0 && text.size() == Size && text.back().isHighSurrogate())
        text.chop(1);
    return text;
}

// --- integers ---

TIntegerField::TIntegerField(QObject *owner, TFieldType type, qint64 min, qint64 max)
    : TNumericField(owner, type), MinValue(min), MaxValue(max)
{
}

bool TIntegerField::IsValidChar(QChar ch) const
{
    return ch.isDigit() || ch == QLatin1Char('+') || ch == QLatin1Char('-');
}

void TIntegerField::SetAsStringValue(const QString &value)
{
    if (value.isEmpty()) {
        Clear();
        return;
    }
    setValue(QVariant(qint64(StrToInt64(value))));
}

QVariant TIntegerField::CheckValue(const QVariant &value) const
{
    if (!value.isValid() || value.isNull())
        return QVariant();
    bool ok = false;
    const qint64 v = value.toLongLong(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(value.toString()));
    if (v < MinValue || v > MaxValue)
        RangeError(double(v), double(MinValue), double(MaxValue));
    return QVariant(v);
}

// --- floating point and money ---

bool TFloatField::IsValidChar(QChar ch) const
{
    return ch.isDigit() || ch == QLatin1Char('+') || ch == QLatin1Char('-') || ch == QLatin1Char('E')
        || ch == QLatin1Char('e') || ch == QLocale::system().decimalPoint();
}

// A stored text that reads as no number (another program wrote it) is shown as it is, never as a made-up 0.
static std::optional<QString> unreadableText(const QVariant &value)
{
    if (!isText(value) || TryStrToFloat(value.toString()))
        return std::nullopt;
    return value.toString();
}

QString TFloatField::GetText(bool displayText) const
{
    (void)displayText;
    const QVariant v = Value();
    if (!v.isValid() || v.isNull())
        return QString();
    if (const auto text = unreadableText(v))
        return *text;
    return FloatToStr(AsFloat());
}

void TFloatField::SetAsStringValue(const QString &value)
{
    if (value.trimmed().isEmpty()) {
        Clear();
        return;
    }
    setValue(QVariant(StrToFloat(value)));
}

QString TCurrencyField::GetText(bool displayText) const
{
    const QVariant v = Value();
    if (!v.isValid() || v.isNull())
        return QString();
    if (const auto text = unreadableText(v))
        return *text;
    return displayText ? CurrencyToStr(AsFloat()) : FloatToStr(AsFloat());
}

// --- booleans ---

QString TBooleanField::GetText(bool displayText) const
{
    (void)displayText;
    const QVariant v = Value();
    if (!v.isValid() || v.isNull())
        return QString();
    return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
}

void TBooleanField::SetAsStringValue(const QString &value)
{
    const QString t = value.trimmed().toLower();
    if (t.isEmpty())
        Clear();
    else if (t == u"true" || t == u"t" || t == u"1")
        setValue(true);
    else if (t == u"false" || t == u"f" || t == u"0")
        setValue(false);
    else
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(value));
}
