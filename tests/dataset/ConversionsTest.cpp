// The platform's text-to-number rules: the quantity rule relies on them to tell a typed number from pasted junk.
#include "dataset/Conversions.h"
#include "dataset/Exceptions.h"

#include <gtest/gtest.h>

namespace {

struct IntCase {
    const char *text;
    std::optional<std::int64_t> as64;
    std::optional<std::int32_t> as32;
};

const IntCase kIntCases[] = {
    {"13", 13, 13},
    {"  42", 42, 42},            // leading blanks are skipped
    {"\t7", 7, 7},                // ... any character up to code 32
    {"+5", 5, 5},
    {"-5", -5, -5},
    {"0", 0, 0},
    {"$FF", 255, 255},
    {"0x1f", 31, 31},
    {"0X1F", 31, 31},
    {"-$10", -16, -16},
    {"$FFFFFFFF", 4294967295LL, -1},  // hex fills the width as two's complement
    {"$FFFFFFFFFFFFFFFF", -1, std::nullopt},
    {"2147483647", 2147483647LL, 2147483647},
    {"2147483648", 2147483648LL, std::nullopt},
    {"-2147483648", -2147483648LL, -2147483647 - 1},
    {"-2147483649", -2147483649LL, std::nullopt},
    {"9223372036854775807", 9223372036854775807LL, std::nullopt},
    {"9223372036854775808", std::nullopt, std::nullopt},
    {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), std::nullopt},
    {"", std::nullopt, std::nullopt},
    {"   ", std::nullopt, std::nullopt},
    {"12 ", std::nullopt, std::nullopt},  // trailing blanks are not skipped
    {"1 2", std::nullopt, std::nullopt},
    {"+", std::nullopt, std::nullopt},
    {"--1", std::nullopt, std::nullopt},
    {"$", std::nullopt, std::nullopt},
    {"0x", std::nullopt, std::nullopt},
    {"$G1", std::nullopt, std::nullopt},
    {"1e3", std::nullopt, std::nullopt},
    {"12,5", std::nullopt, std::nullopt},
    {"١٢", std::nullopt, std::nullopt},   // other scripts' digits are not digits here
};

TEST(IntegerConversion, FollowsThePlatformRules)
{
    for (const IntCase &c : kIntCases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TryStrToInt64(text), c.as64);
        EXPECT_EQ(TryStrToInt(text), c.as32);
    }
}

TEST(IntegerConversion, RefusalNamesTheTextAsGiven)
{
    for (const char *text : {"", "12 ", "abc", "99999999999999999999"}) {
        try {
            StrToInt64(QString::fromUtf8(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message, QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(text)));
        }
    }
    EXPECT_THROW(StrToInt(QStringLiteral("2147483648")), EConvertError);
}

TEST(FloatConversion, RefusesTextsThatAreNoFiniteNumber)
{
    // QLocale reads these as NaN or an infinity; a pasted price must be refused like any other junk.
    for (const char *text : {"nan", "NaN", "nAn", "inf", "INF", "+inf", "-Inf", " inf ", "infinity", "-Infinity",
                             "1e999", "-1e999", "abc", "", "1.5e"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TryStrToFloat(QString::fromUtf8(text)), std::nullopt);
        try {
            StrToFloat(QString::fromUtf8(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message, QStringLiteral("'%1' is not a valid floating point value").arg(QString::fromUtf8(text)));
        }
    }
    EXPECT_EQ(TryStrToFloat(QStringLiteral(" 2.5 ")), 2.5);
    EXPECT_EQ(TryStrToFloat(QStringLiteral("-1e3")), -1000.0);
    EXPECT_EQ(TryStrToFloat(QStringLiteral("1.7976931348623157e308")), 1.7976931348623157e308);
}

TEST(FullStopRule, AddsAStopOnlyAfterCharactersSortingAfterIt)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Field 'Модель' must have a value", "Field 'Модель' must have a value."},
        {"Table2: Cannot perform this operation on an empty dataset",
         "Table2: Cannot perform this operation on an empty dataset."},
        {"'' is not a valid integer value", "'' is not a valid integer value."},
        {"Done.", "Done."},
        {"What?", "What?."},  // '?' sorts after '.' as well
        {"(x)", "(x)"},        // ')' sorts before '.'
        {"", ""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(WithFullStop(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(MessageNumbers, ShowAsThePlatformsG)
{
    EXPECT_EQ(FormatG(-32769), "-32769");
    EXPECT_EQ(FormatG(32767), "32767");
    EXPECT_EQ(FormatG(-2147483648.0), "-2147483648");
    EXPECT_EQ(FormatG(2.5), "2.5");
}

} // namespace
