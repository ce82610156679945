// Text <-> number conversions with the platform's rules.
//
// Integers: leading blanks (spaces, tabs and other characters up to code 32) are skipped, then one optional sign
// ("+" or "-"), then either decimal digits, or hexadecimal digits after "$", "0x" or "0X". Anything else (the empty
// text, trailing blanks, a lone sign, a digit out of place) and any value outside the target width raises
// EConvertError "'%s' is not a valid integer value" with the text as given. Hexadecimal digits may fill the whole
// unsigned width and are then taken as two's complement ("$FFFFFFFF" is -1 as a 32-bit value), as the platform did.
//
// Floating point follows the system locale (QLocale::system()): its decimal separator, an optional exponent.
// Bad text raises EConvertError "'%s' is not a valid floating point value"; so do "nan", "inf" and a value too
// large for a double: only finite numbers are numbers here.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

std::optional<std::int64_t> TryStrToInt64(const QString &text);
std::optional<std::int32_t> TryStrToInt(const QString &text);
std::int64_t StrToInt64(const QString &text);
std::int32_t StrToInt(const QString &text);

std::optional<double> TryStrToFloat(const QString &text);
double StrToFloat(const QString &text);

// The shortest text that reads back as the same double, with the locale's decimal separator ("2,5" in ru_RU).
QString FloatToStr(double value);
// The value as the platform's "%g" shows it in messages: up to 15 significant digits, no exponent for the ranges
// we report ("-32769", "32767", "2.5").
QString FormatG(double value);
// Money in the system locale's currency format, always with the locale's currency decimals ("7,50 ₽").
QString CurrencyToStr(double value);
