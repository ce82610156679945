#include "engine/sqlite/DeclaredType.h"

#include <QRegularExpression>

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

} // namespace

DeclaredKind kindOfDeclaredType(const QString &declared)
{
    static const QRegularExpression shape(
        QStringLiteral(R"(^\s*([A-Za-z_][A-Za-z0-9_]*(?:\s+[A-Za-z_][A-Za-z0-9_]*)*)\s*(?:\(\s*(\d+)\s*(?:,\s*\d+\s*)?\))?\s*$)"));
    const QRegularExpressionMatch m = shape.match(declared);
    if (!m.hasMatch())
        return {};
    const QString words = m.captured(1).simplified().toUpper();
    for (const Name &n : kNames) {
        if (words == QLatin1String(n.name)) {
            DeclaredKind result{n.kind, 0};
            if (n.kind == ColumnKind::String && m.hasCaptured(2))
                result.size = m.captured(2).toInt();
            return result;
        }
    }
    return {};
}

} // namespace velmo::engine::sqlite
