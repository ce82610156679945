#include "engine/sqlite/RussianOrder.h"

#include "engine/ExactText.h"
#include "engine/sqlite/Statement.h"
#include "engine/sqlite/StoredText.h"

#include <QHash>

namespace velmo::engine::sqlite::russian {

namespace {

struct Weight {
    char32_t c;
    int primary;    // rank of the letter, equal for the letters ICU tells apart only by accent or case
    int secondary;  // 0, or 1 for the accented form (Ё of Е, Ї of І, Ґ of Г, Ў of У)
    int tertiary;   // 0 small or uncased, 1 capital (or the no-break space against the space)
};

// Taken from ICU 72's "ru" collation, letter by letter at each strength (scripts/russian-order-weights.cpp), and
// frozen here: this table is the order.
// "…" and "№" are left out: ICU reads them as "..." and "No", which one weight per character cannot say.
constexpr Weight kWeights[] = {
    {0x0020, 0, 0, 0}, {0x00A0, 0, 0, 1}, {0x005F, 1, 0, 0}, {0x002D, 2, 0, 0}, {0x2013, 3, 0, 0}, {0x2014, 4, 0, 0},
    {0x002C, 5, 0, 0}, {0x003B, 6, 0, 0}, {0x003A, 7, 0, 0}, {0x0021, 8, 0, 0}, {0x003F, 9, 0, 0}, {0x002E, 10, 0, 0},
    {0x0027, 11, 0, 0}, {0x2018, 12, 0, 0}, {0x2019, 13, 0, 0}, {0x0022, 14, 0, 0}, {0x201C, 15, 0, 0}, {0x201D, 16, 0, 0},
    {0x201E, 17, 0, 0}, {0x00AB, 18, 0, 0}, {0x00BB, 19, 0, 0}, {0x0028, 20, 0, 0}, {0x0029, 21, 0, 0}, {0x005B, 22, 0, 0},
    {0x005D, 23, 0, 0}, {0x007B, 24, 0, 0}, {0x007D, 25, 0, 0}, {0x0040, 26, 0, 0}, {0x002A, 27, 0, 0}, {0x002F, 28, 0, 0},
    {0x005C, 29, 0, 0}, {0x0026, 30, 0, 0}, {0x0023, 31, 0, 0}, {0x0025, 32, 0, 0}, {0x0060, 33, 0, 0}, {0x005E, 34, 0, 0},
    {0x00B0, 35, 0, 0}, {0x002B, 36, 0, 0}, {0x00D7, 37, 0, 0}, {0x003C, 38, 0, 0}, {0x003D, 39, 0, 0}, {0x003E, 40, 0, 0},
    {0x007C, 41, 0, 0}, {0x007E, 42, 0, 0}, {0x0024, 43, 0, 0}, {0x20BD, 44, 0, 0}, {0x0030, 45, 0, 0}, {0x0031, 46, 0, 0},
    {0x0032, 47, 0, 0}, {0x0033, 48, 0, 0}, {0x0034, 49, 0, 0}, {0x0035, 50, 0, 0}, {0x0036, 51, 0, 0}, {0x0037, 52, 0, 0},
    {0x0038, 53, 0, 0}, {0x0039, 54, 0, 0}, {0x0430, 55, 0, 0}, {0x0410, 55, 0, 1}, {0x0431, 56, 0, 0}, {0x0411, 56, 0, 1},
    {0x0432, 57, 0, 0}, {0x0412, 57, 0, 1}, {0x0433, 58, 0, 0}, {0x0413, 58, 0, 1}, {0x0491, 58, 1, 0}, {0x0490, 58, 1, 1},
    {0x0434, 59, 0, 0}, {0x0414, 59, 0, 1}, {0x0435, 60, 0, 0}, {0x0415, 60, 0, 1}, {0x0451, 60, 1, 0}, {0x0401, 60, 1, 1},
    {0x0454, 61, 0, 0}, {0x0404, 61, 0, 1}, {0x0436, 62, 0, 0}, {0x0416, 62, 0, 1}, {0x0437, 63, 0, 0}, {0x0417, 63, 0, 1},
    {0x0438, 64, 0, 0}, {0x0418, 64, 0, 1}, {0x0456, 65, 0, 0}, {0x0406, 65, 0, 1}, {0x0457, 65, 1, 0}, {0x0407, 65, 1, 1},
    {0x0439, 66, 0, 0}, {0x0419, 66, 0, 1}, {0x043A, 67, 0, 0}, {0x041A, 67, 0, 1}, {0x043B, 68, 0, 0}, {0x041B, 68, 0, 1},
    {0x043C, 69, 0, 0}, {0x041C, 69, 0, 1}, {0x043D, 70, 0, 0}, {0x041D, 70, 0, 1}, {0x043E, 71, 0, 0}, {0x041E, 71, 0, 1},
    {0x043F, 72, 0, 0}, {0x041F, 72, 0, 1}, {0x0440, 73, 0, 0}, {0x0420, 73, 0, 1}, {0x0441, 74, 0, 0}, {0x0421, 74, 0, 1},
    {0x0442, 75, 0, 0}, {0x0422, 75, 0, 1}, {0x0443, 76, 0, 0}, {0x0423, 76, 0, 1}, {0x045E, 76, 1, 0}, {0x040E, 76, 1, 1},
    {0x0444, 77, 0, 0}, {0x0424, 77, 0, 1}, {0x0445, 78, 0, 0}, {0x0425, 78, 0, 1}, {0x0446, 79, 0, 0}, {0x0426, 79, 0, 1},
    {0x0447, 80, 0, 0}, {0x0427, 80, 0, 1}, {0x0448, 81, 0, 0}, {0x0428, 81, 0, 1}, {0x0449, 82, 0, 0}, {0x0429, 82, 0, 1},
    {0x044A, 83, 0, 0}, {0x042A, 83, 0, 1}, {0x044B, 84, 0, 0}, {0x042B, 84, 0, 1}, {0x044C, 85, 0, 0}, {0x042C, 85, 0, 1},
    {0x044D, 86, 0, 0}, {0x042D, 86, 0, 1}, {0x044E, 87, 0, 0}, {0x042E, 87, 0, 1}, {0x044F, 88, 0, 0}, {0x042F, 88, 0, 1},
    {0x0061, 89, 0, 0}, {0x0041, 89, 0, 1}, {0x0062, 90, 0, 0}, {0x0042, 90, 0, 1}, {0x0063, 91, 0, 0}, {0x0043, 91, 0, 1},
    {0x0064, 92, 0, 0}, {0x0044, 92, 0, 1}, {0x0065, 93, 0, 0}, {0x0045, 93, 0, 1}, {0x0066, 94, 0, 0}, {0x0046, 94, 0, 1},
    {0x0067, 95, 0, 0}, {0x0047, 95, 0, 1}, {0x0068, 96, 0, 0}, {0x0048, 96, 0, 1}, {0x0069, 97, 0, 0}, {0x0049, 97, 0, 1},
    {0x006A, 98, 0, 0}, {0x004A, 98, 0, 1}, {0x006B, 99, 0, 0}, {0x004B, 99, 0, 1}, {0x006C, 100, 0, 0}, {0x004C, 100, 0, 1},
    {0x006D, 101, 0, 0}, {0x004D, 101, 0, 1}, {0x006E, 102, 0, 0}, {0x004E, 102, 0, 1}, {0x006F, 103, 0, 0}, {0x004F, 103, 0, 1},
    {0x0070, 104, 0, 0}, {0x0050, 104, 0, 1}, {0x0071, 105, 0, 0}, {0x0051, 105, 0, 1}, {0x0072, 106, 0, 0}, {0x0052, 106, 0, 1},
    {0x0073, 107, 0, 0}, {0x0053, 107, 0, 1}, {0x0074, 108, 0, 0}, {0x0054, 108, 0, 1}, {0x0075, 109, 0, 0}, {0x0055, 109, 0, 1},
    {0x0076, 110, 0, 0}, {0x0056, 110, 0, 1}, {0x0077, 111, 0, 0}, {0x0057, 111, 0, 1}, {0x0078, 112, 0, 0}, {0x0058, 112, 0, 1},
    {0x0079, 113, 0, 0}, {0x0059, 113, 0, 1}, {0x007A, 114, 0, 0}, {0x005A, 114, 0, 1},
};

// The weight digits: control characters no name holds (tab, line feed and carriage return left out), below the
// marks, and all below any character of a name, so known letters sort before unknown ones.
constexpr char kDigits[] = "\x02\x03\x04\x05\x06\x07\x08\x0B\x0C\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B";
constexpr int kBase = int(sizeof kDigits) - 1;
constexpr char32_t kLevelSeparator = 0x01;
constexpr char32_t kSecondaryMark = 0x1C;  // + secondary - 1
constexpr char32_t kTertiaryMark = 0x1E;   // + tertiary - 1

// What one character becomes in the full level: its marks, then its two weight digits. A mark stands before its
// letter, so where two keys first differ in a mark the other key has that letter's weight there, never an unknown
// character or its end, and the mark (above every digit) puts the marked letter after.
std::u32string codeOf(const Weight &w)
{
    std::u32string code;
    if (w.secondary > 0)
        code += char32_t(kSecondaryMark + char32_t(w.secondary - 1));
    if (w.tertiary > 0)
        code += char32_t(kTertiaryMark + char32_t(w.tertiary - 1));
    code += char32_t(uchar(kDigits[w.primary / kBase]));
    code += char32_t(uchar(kDigits[w.primary % kBase]));
    return code;
}

const QHash<char32_t, std::u32string> &codes()
{
    static const QHash<char32_t, std::u32string> table = [] {
        QHash<char32_t, std::u32string> t;
        for (const Weight &w : kWeights)
            t.insert(w.c, codeOf(w));
        return t;
    }();
    return table;
}

QString sqlChars(const std::u32string &s)
{
    QStringList points;
    for (const char32_t c : s)
        points << QString::number(uint(c));
    return QStringLiteral("char(%1)").arg(points.join(QLatin1Char(',')));
}

QString sqlLiteral(char32_t c)
{
    QString s = QString::fromUcs4(&c, 1);
    s.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

constexpr int kPerStage = 20;  // nested replace() calls in one column: SQLite's parser stack takes about 25

QString removed(const QString &expr, char32_t first, int count)
{
    QString e = expr;
    for (int i = 0; i < count; ++i)
        e = QStringLiteral("replace(%1, char(%2), '')").arg(e).arg(uint(first) + uint(i));
    return e;
}

} // namespace

QString keyColumn(const QString &column)
{
    return QStringLiteral("velmo_ru%1_%2").arg(kKeyVersion).arg(column);
}

bool looksLikeKeyColumn(const QString &name)
{
    return name.startsWith(QLatin1String("velmo_ru"), Qt::CaseInsensitive);
}

QStringList columnDefinitions(const QString &column)
{
    QStringList defs;
    QString source = quoted(column);
    const qsizetype n = qsizetype(std::size(kWeights));
    int stage = 0;
    for (qsizetype from = 0; from < n; from += kPerStage) {
        QString e = source;
        for (qsizetype i = from; i < std::min(n, from + kPerStage); ++i)
            e = QStringLiteral("replace(%1, %2, %3)").arg(e, sqlLiteral(kWeights[i].c), sqlChars(codeOf(kWeights[i])));
        const QString name = quoted(QStringLiteral("%1_%2").arg(keyColumn(column)).arg(++stage));
        defs << QStringLiteral("%1 TEXT GENERATED ALWAYS AS (%2) VIRTUAL").arg(name, e);
        source = name;
    }
    const QString full = source;
    const QString withAccents = removed(full, kTertiaryMark, 2);
    const QString letters = removed(withAccents, kSecondaryMark, 2);
    defs << QStringLiteral("%1 TEXT GENERATED ALWAYS AS (%2 || char(1) || %3 || char(1) || %4) VIRTUAL")
                .arg(quoted(keyColumn(column)), letters, withAccents, full);
    return defs;
}

namespace {

// Each known character's UTF-8 bytes and the UTF-8 bytes of its code in the full level.
const QHash<QByteArray, QByteArray> &byteCodes()
{
    static const QHash<QByteArray, QByteArray> table = [] {
        QHash<QByteArray, QByteArray> t;
        for (const Weight &w : kWeights) {
            const std::u32string code = codeOf(w);
            t.insert(QString::fromUcs4(&w.c, 1).toUtf8(), QString::fromUcs4(code.data(), qsizetype(code.size())).toUtf8());
        }
        return t;
    }();
    return table;
}

// The key of text stored as `bytes` that need not be UTF-8, as SQLite's replace() makes it: byte by byte. A known
// character's bytes never overlap another's, and no code holds a byte of any character, so one pass left to right
// finds exactly the places the file's chain of replace() calls finds; a byte that is no known character stays.
Value keyOfBytes(const QByteArray &bytes)
{
    const auto &table = byteCodes();
    QByteArray full;
    full.reserve(bytes.size() * 2);
    for (qsizetype i = 0; i < bytes.size();) {
        bool known = false;
        for (qsizetype n = 1; n <= 4 && i + n <= bytes.size() && !known; ++n) {
            const auto it = table.constFind(QByteArray::fromRawData(bytes.constData() + i, n));
            if (it != table.constEnd()) {
                full += *it;
                i += n;
                known = true;
            }
        }
        if (!known)
            full += bytes[i++];
    }
    QByteArray withAccents, letters;
    for (const char b : full) {
        const auto c = char32_t(uchar(b));
        if (c == kTertiaryMark || c == kTertiaryMark + 1)
            continue;
        withAccents += b;
        if (c != kSecondaryMark && c != kSecondaryMark + 1)
            letters += b;
    }
    const char separator = char(kLevelSeparator);
    return storedText(letters + separator + withAccents + separator + full);
}

} // namespace

Value key(const Value &value)
{
    if (!value.isValid() || value.isNull())
        return Value();
    // SQLite's replace() reads a blob as the text of its bytes, as it does text that is not UTF-8.
    if (isStoredText(value) || value.typeId() == QMetaType::QByteArray)
        return keyOfBytes(isStoredText(value) ? textBytes(value) : value.toByteArray());
    std::u32string full;
    for (const char32_t c : value.toString().toUcs4()) {
        const auto it = codes().constFind(c);
        if (it == codes().constEnd())
            full += c;
        else
            full += *it;
    }
    std::u32string withAccents, letters;
    for (const char32_t c : full) {
        if (c == kTertiaryMark || c == kTertiaryMark + 1)
            continue;
        withAccents += c;
        if (c != kSecondaryMark && c != kSecondaryMark + 1)
            letters += c;
    }
    const std::u32string k = letters + kLevelSeparator + withAccents + kLevelSeparator + full;
    return ucs4Text(k.data(), qsizetype(k.size()));
}

} // namespace velmo::engine::sqlite::russian
