#include "engine/TableGroupBatch.h"

#include <QDate>
#include <cmath>
#include <limits>

namespace velmo::engine {

namespace {

QString shown(double v)
{
    return QString::number(v, 'g', 17);
}

struct Range {
    qint64 low;
    qint64 high;
};

Range rangeOf(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::SmallInt: return {-32768, 32767};
    case ColumnKind::Integer: return {std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
    default: return {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
    }
}

bool isDouble(const Value &v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

bool isInteger(const Value &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::Long:
        return true;
    default:
        return false;
    }
}

} // namespace

int TableGroupBatch::columnIndex(int table, const QString &name) const
{
    const auto &cols = columns(table);
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QString TableGroupBatch::misfit(int table, int column, const Value &value) const
{
    const ColumnInfo &c = columns(table)[size_t(column)];
    if (!value.isValid() || value.isNull())
        return c.notNull ? QStringLiteral("is empty, but the column needs a value") : QString();
    switch (c.kind) {
    case ColumnKind::String: {
        const QString text = value.toString();
        if (!textHoldsNul() && text.contains(QChar(0)))
            return QStringLiteral("'%1' holds a NUL character, which this database cannot store in a text")
                .arg(QString(text).replace(QChar(0), QStringLiteral("\\0")));
        // Sizes count characters, as the databases do, not UTF-16 units.
        const qsizetype length = text.toUcs4().size();
        if (c.size > 0 && length > c.size)
            return QStringLiteral("'%1' is %2 characters long; the column takes %3").arg(text).arg(length).arg(c.size);
        return {};
    }
    case ColumnKind::SmallInt:
    case ColumnKind::Integer:
    case ColumnKind::LargeInt: {
        const Value v = numberForColumn(c.kind, value);
        if (!isInteger(v)) {
            if (isDouble(v) && std::isfinite(v.toDouble()))
                return QStringLiteral("%1 is not a whole number in %2's range").arg(shown(v.toDouble()),
                                                                                   columnKindName(c.kind));
            return QStringLiteral("'%1' is not a whole number").arg(value.toString());
        }
        const qint64 n = v.toLongLong();
        const Range r = rangeOf(c.kind);
        if (n < r.low || n > r.high)
            return QStringLiteral("%1 is out of range for %2 (%3 to %4)")
                .arg(n).arg(columnKindName(c.kind)).arg(r.low).arg(r.high);
        return {};
    }
    case ColumnKind::Float:
    case ColumnKind::Currency: {
        const Value v = numberForColumn(c.kind, value);
        if (!isDouble(v))
            return QStringLiteral("'%1' is not a number").arg(value.toString());
        if (!std::isfinite(v.toDouble()))
            return QStringLiteral("%1 is not a finite number").arg(shown(v.toDouble()));
        return {};
    }
    case ColumnKind::Date:
        if (value.typeId() == QMetaType::QDate && !value.toDate().isValid())
            return QStringLiteral("is not a valid date");
        return {};
    default:
        return {};
    }
}

} // namespace velmo::engine
