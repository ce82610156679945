#include "engine/sqlite/StoredText.h"

#include "engine/ExactText.h"

#include <QStringDecoder>

namespace velmo::engine::sqlite {

namespace {

// A StoredText read as a string is the text a clerk is shown; every layer above reads values as strings so, and
// asks whether a value is such text by whether it reads so (isTextAsStored). Registered with the type, before any
// value of it is made.
const bool kReadsAsShown = QMetaType::registerConverter<StoredText, QString>(
    [](const StoredText &text) { return QString::fromUtf8(text.bytes); });

} // namespace

bool isUtf8(const char *bytes, qsizetype size)
{
    // The decoder utf8Text uses, so "valid" means exactly "reads back without replacement characters".
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(QByteArrayView(bytes, size));
    return !decoder.hasError();
}

QString readText(const char *bytes, qsizetype size, bool *lossless)
{
    QString text = utf8Text(bytes, size);
    // Whatever is not UTF-8 reads as U+FFFD, so text without one said its bytes exactly; one with it may also be
    // a U+FFFD the file holds as such.
    *lossless = !text.contains(QChar::ReplacementCharacter) || isUtf8(bytes, size);
    return text;
}

Value storedText(const QByteArray &bytes)
{
    bool lossless = true;
    QString text = readText(bytes.constData(), bytes.size(), &lossless);
    if (lossless)
        return Value(std::move(text));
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
