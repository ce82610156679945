#include "engine/sqlite/DeclaredType.h"

namespace velmo::engine::sqlite {

namespace {

struct Name {
    const char *name;
    ColumnKind kind;
};

// Compared with the type's words, upper-cased and with blanks collapsed.
constexpr Name kNames[] = {
    {"VARCHAR", ColumnKind::String},        {"CHAR", ColumnKind::String},
    {"CHARACTER", ColumnKind::String},      {"CHARACTER VARYING", ColumnKind::String},
    {"VARYING CHARACTER", ColumnKind::String}, {"NCHAR", ColumnKind::String},
    {"NVARCHAR", ColumnKind::String},       {"NATIVE CHARACTER", ColumnKind::String},
    {"TEXT", ColumnKind::String},           {"CLOB", ColumnKind::String},
    {"SMALLINT", ColumnKind::SmallInt},     {"INT2", ColumnKind::SmallInt},
    {"TINYINT", ColumnKind::SmallInt},
    {"INTEGER", ColumnKind::Integer},       {"INT", ColumnKind::Integer},
    {"MEDIUMINT", ColumnKind::Integer},     {"INT4", ColumnKind::Integer},
    {"BIGINT", ColumnKind::LargeInt},       {"INT8", ColumnKind::LargeInt},
    {"UNSIGNED BIG INT", ColumnKind::LargeInt},
    {"MONEY", ColumnKind::Currency},        {"CURRENCY", ColumnKind::Currency},
    {"REAL", ColumnKind::Float},            {"DOUBLE", ColumnKind::Float},
    {"DOUBLE PRECISION", ColumnKind::Float}, {"FLOAT", ColumnKind::Float},
    {"NUMERIC", ColumnKind::Float},         {"DECIMAL", ColumnKind::Float},
    {"BOOLEAN", ColumnKind::Boolean},       {"BOOL", ColumnKind::Boolean},
    {"DATE", ColumnKind::Date},             {"TIME", ColumnKind::Time},
    {"DATETIME", ColumnKind::DateTime},     {"TIMESTAMP", ColumnKind::DateTime},
    {"BLOB", ColumnKind::Blob},
};

// The blanks and digits of a declared type are ASCII ones, as SQLite reads them.
bool isBlank(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool startsWord(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool inWord(char16_t c)
{
    return startsWord(c) || isDigit(c);
}

} // namespace

// The type's shape is words, then optionally (N) or (N, M), blanks allowed around each part; anything else is no
// type this program knows. Read by hand: the table opens before the first screen shows, and a pattern compiled for
// a handful of short names would cost more than the rest of reading the schema.
DeclaredKind kindOfDeclaredType(const QString &declared)
{
    const QStringView text(declared);
    const qsizetype n = text.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < n && isBlank(text[i].unicode()))
            ++i;
    };
    const auto readNumber = [&]() -> QStringView {
        const qsizetype from = i;
        while (i < n && isDigit(text[i].unicode()))
            ++i;
        return text.mid(from, i - from);
    };

    QString words;
    skipBlanks();
    while (i < n && startsWord(text[i].unicode())) {
        if (!words.isEmpty())
            words += QLatin1Char(' ');
        while (i < n && inWord(text[i].unicode()))
            words += QChar(text[i++].toUpper());
        skipBlanks();
    }
    if (words.isEmpty())
        return {};
    QStringView size;
    if (i < n && text[i] == u'(') {
        ++i;
        skipBlanks();
        size = readNumber();
        if (size.isEmpty())
            return {};
        skipBlanks();
        if (i < n && text[i] == u',') {
            ++i;
            skipBlanks();
            if (readNumber().isEmpty())
                return {};
            skipBlanks();
        }
        if (i >= n || text[i] != u')')
            return {};
        ++i;
        skipBlanks();
    }
    if (i != n)
        return {};
    for (const Name &name : kNames) {
        if (words == QLatin1String(name.name)) {
            DeclaredKind result{name.kind, 0};
            if (name.kind == ColumnKind::String && !size.isEmpty())
                result.size = size.toInt();
            return result;
        }
    }
    return {};
}

} // namespace velmo::engine::sqlite
