// The text-to-number conversions, against a reference written from their rules in another way (wide arithmetic
// instead of digit-by-digit limits), and the float conversion's round trip through its own text.
#include "FuzzCheck.h"
#include "dataset/Conversions.h"
#include "dataset/Exceptions.h"

#include <cmath>
#include <optional>

using velmo::fuzz::check;

namespace {

using Wide = __int128;

struct Parsed {
    bool hex = false;
    bool negative = false;
    Wide magnitude = 0;  // saturates just above 2^64: enough to know it is out of every range
};

// The integer syntax: leading characters up to code 32, one optional sign, decimal digits or "$"/"0x"/"0X" and
// hexadecimal digits, nothing after. nullopt when the text is not of that form.
std::optional<Parsed> reference(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].unicode() <= 32)
        ++i;
    Parsed p;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        p.negative = text[i++] == u'-';
    if (text.mid(i, 1) == u"$") {
        p.hex = true;
        i += 1;
    } else if (text.mid(i, 2).compare(u"0x", Qt::CaseInsensitive) == 0) {
        p.hex = true;
        i += 2;
    }
    if (i == text.size())
        return std::nullopt;
    const Wide cap = Wide(1) << 65;
    for (; i < text.size(); ++i) {
        const int digit = QStringLiteral("0123456789abcdef").indexOf(text[i].toLower());
        if (text[i].unicode() > 127 || digit < 0 || (!p.hex && digit > 9))
            return std::nullopt;
        p.magnitude = std::min(cap, p.magnitude * (p.hex ? 16 : 10) + digit);
    }
    return p;
}

// The value a parsed text has as a `bits`-wide integer, or nullopt when it does not fit.
std::optional<std::int64_t> valueOf(const Parsed &p, int bits)
{
    const Wide span = Wide(1) << bits;
    if (p.hex) {
        if (p.magnitude >= span)
            return std::nullopt;
        Wide v = p.negative ? -p.magnitude : p.magnitude;  // the bit pattern, wrapped to the width
        v = ((v % span) + span) % span;
        if (v >= span / 2)
            v -= span;
        return std::int64_t(v);
    }
    const Wide v = p.negative ? -p.magnitude : p.magnitude;
    if (v < -span / 2 || v >= span / 2)
        return std::nullopt;
    return std::int64_t(v);
}

void integers(const QString &text)
{
    const std::optional<Parsed> parsed = reference(text);
    const auto as64 = TryStrToInt64(text);
    const auto as32 = TryStrToInt(text);
    check(as64 == (parsed ? valueOf(*parsed, 64) : std::nullopt), "64-bit conversion differs from the rules", text);
    check(as32 == (parsed ? valueOf(*parsed, 32) : std::nullopt), "32-bit conversion differs from the rules", text);
    if (as64)
        check(TryStrToInt64(QString::number(*as64)) == as64, "an integer does not read back", text);
    try {
        StrToInt64(text);
        check(as64.has_value(), "StrToInt64 took what TryStrToInt64 refused", text);
    } catch (const EConvertError &e) {
        check(!as64 && e.Message == QStringLiteral("'%1' is not a valid integer value").arg(text),
              "wrong integer refusal", e.Message);
    }
}

void floats(const QString &text)
{
    const auto v = TryStrToFloat(text);
    if (!v) {
        try {
            StrToFloat(text);
            velmo::fuzz::fail("StrToFloat took what TryStrToFloat refused", text);
        } catch (const EConvertError &e) {
            check(e.Message == QStringLiteral("'%1' is not a valid floating point value").arg(text),
                  "wrong float refusal", e.Message);
        }
        return;
    }
    check(std::isfinite(*v), "a float text read as NaN or infinity", text);
    check(!text.trimmed().isEmpty(), "a blank text read as a number", text);
    // What the editor shows of a value must give back the same value when it is handed back.
    const QString shown = FloatToStr(*v);
    check(TryStrToFloat(shown) == v, "a float does not read back from its own text", text + " -> " + shown);
    (void)CurrencyToStr(*v);
    (void)FormatG(*v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QString text = velmo::fuzz::text(data, size);
    integers(text);
    floats(text);
    return 0;
}
