#include "engine/ExactText.h"

#include <QStringDecoder>

namespace velmo::engine {

namespace {

constexpr char32_t kByteOrderMark = 0xFEFF;

bool startsWithByteOrderMark(const char *bytes, qsizetype size)
{
    return size >= 3 && uchar(bytes[0]) == 0xEF && uchar(bytes[1]) == 0xBB && uchar(bytes[2]) == 0xBF;
}

} // namespace

QString utf8Text(const char *bytes, qsizetype size)
{
    // Three bytes looked at on every read, the decoder made only for the rare text that needs it.
    if (!startsWithByteOrderMark(bytes, size))
        return QString::fromUtf8(bytes, size);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes, size));
}

QString ucs4Text(const char32_t *points, qsizetype size)
{
    // fromUcs4 would drop the first of the marks in front; they are put back as many as there were.
    qsizetype marks = 0;
    while (marks < size && points[marks] == kByteOrderMark)
        ++marks;
    if (marks == 0)
        return QString::fromUcs4(points, size);
    return QString(marks, QChar(kByteOrderMark)) + QString::fromUcs4(points + marks, size - marks);
}

} // namespace velmo::engine
