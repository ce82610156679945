#include "engine/sqlite/StoredText.h"

#include <QStringDecoder>

namespace velmo::engine::sqlite {

bool isUtf8(const char *bytes, qsizetype size)
{
    // The decoder QString::fromUtf8 uses, so "valid" means exactly "reads back without replacement characters".
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(bytes, size));
    return !decoder.hasError();
}

Value storedText(const QByteArray &bytes)
{
    if (isUtf8(bytes.constData(), bytes.size()))
        return Value(QString::fromUtf8(bytes));
    return QVariant::fromValue(StoredText{bytes});
}

bool isStoredText(const Value &value)
{
    return value.metaType() == QMetaType::fromType<StoredText>();
}

QByteArray textBytes(const Value &value)
{
    if (isStoredText(value))
        return value.value<StoredText>().bytes;
    return value.toString().toUtf8();
}

} // namespace velmo::engine::sqlite
