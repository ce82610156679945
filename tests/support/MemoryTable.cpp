#include "support/MemoryTable.h"

#include "engine/EngineError.h"

#include <algorithm>

namespace velmo::test {

using engine::ColumnInfo;
using engine::ColumnKind;
using engine::EngineError;
using engine::ErrorKind;
using engine::Row;
using engine::RowId;
using engine::Value;

namespace {

// Empty values first, then numbers numerically and text by code point, as a binary-collated index would.
int compareValues(const Value &a, const Value &b)
{
    if (a.isNull() || b.isNull())
        return int(!a.isNull()) - int(!b.isNull());
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
        return a.toString().compare(b.toString());
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool sameValue(const Value &a, const Value &b)
{
    return a.isNull() == b.isNull() && (a.isNull() || compareValues(a, b) == 0);
}

} // namespace

int MemoryStore::column(const QString &name) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

RowId MemoryStore::add(Row row)
{
    row.resize(columns.size());
    const RowId id = nextId++;
    rows.emplace(id, std::move(row));
    ++version;
    return id;
}

std::vector<Row> MemoryStore::ordered(const QString &index) const
{
    MemoryTable view(std::make_shared<MemoryStore>(*this));
    view.setOrder(index);
    std::vector<Row> out;
    for (qint64 i = 0; i < view.count(); ++i)
        out.push_back(view.rowAt(i));
    return out;
}

ColumnInfo stringColumn(const QString &name, int size, bool notNull)
{
    return {name, ColumnKind::String, size, notNull, QStringLiteral("VARCHAR(%1)").arg(size)};
}

ColumnInfo column(const QString &name, ColumnKind kind, bool notNull)
{
    return {name, kind, 0, notNull, engine::columnKindName(kind).toUpper()};
}

MemoryTable::MemoryTable(std::shared_ptr<MemoryStore> store) : m_store(std::move(store))
{
    refresh();
}

QStringList MemoryTable::indexNames() const
{
    QStringList names;
    for (const auto &[name, col] : m_store->indexes)
        names << name;
    return names;
}

void MemoryTable::setOrder(const QString &indexName)
{
    if (indexName.isEmpty()) {
        m_orderColumn = -1;
    } else {
        const auto it = m_store->indexes.find(indexName.toUpper());
        if (it == m_store->indexes.end())
            throw EngineError(ErrorKind::IndexMissing,
                              QStringLiteral("Index '%1' not found in table '%2'").arg(indexName, location()));
        m_orderColumn = it->second;
    }
    refresh();
}

void MemoryTable::refresh()
{
    m_seenVersion = m_store->version;
    m_order.clear();
    m_order.reserve(m_store->rows.size());
    for (const auto &entry : m_store->rows)
        m_order.push_back(entry.first);
    if (m_orderColumn >= 0) {
        const auto &rows = m_store->rows;
        const int c = m_orderColumn;
        std::stable_sort(m_order.begin(), m_order.end(), [&](RowId a, RowId b) {
            return compareValues(rows.at(a)[size_t(c)], rows.at(b)[size_t(c)]) < 0;
        });
    }
}

Row MemoryTable::rowAt(qint64 pos)
{
    ++m_store->rowReads;
    return m_store->rows.at(m_order.at(size_t(pos)));
}

qint64 MemoryTable::find(int column, const Value &value)
{
    for (size_t i = 0; i < m_order.size(); ++i)
        if (sameValue(m_store->rows.at(m_order[i])[size_t(column)], value))
            return qint64(i);
    return -1;
}

std::optional<Row> MemoryTable::lookup(int column, const Value &value)
{
    const qint64 pos = find(column, value);
    if (pos < 0)
        return std::nullopt;
    return m_store->rows.at(m_order[size_t(pos)]);
}

void MemoryTable::checkWritable() const
{
    if (m_store->failWrites)
        throw EngineError(ErrorKind::DiskFull, QStringLiteral("Disk full while writing '%1'").arg(location()));
}

void MemoryTable::checkUnchanged(RowId id, const Row &expected, engine::StaleWrite write)
{
    const auto it = m_store->rows.find(id);
    if (it == m_store->rows.end() || expected.size() != it->second.size()
        || !std::equal(expected.begin(), expected.end(), it->second.begin(), sameValue))
        refresh();  // as the engine does: the refusal re-reads the view
    if (it == m_store->rows.end())
        throw engine::staleRowError(write, true);
    for (size_t i = 0; i < expected.size() && i < it->second.size(); ++i)
        if (!sameValue(expected[i], it->second[i]))
            throw engine::staleRowError(write, false);
}

qint64 MemoryTable::positionOf(RowId id) const
{
    const auto it = std::find(m_order.begin(), m_order.end(), id);
    return it == m_order.end() ? -1 : qint64(it - m_order.begin());
}

qint64 MemoryTable::insert(const Row &values)
{
    checkWritable();
    for (size_t i = 0; i < m_store->columns.size(); ++i)
        if (m_store->columns[i].notNull && (i >= values.size() || values[i].isNull()))
            throw EngineError(ErrorKind::ConstraintFailed,
                              QStringLiteral("Column '%1' of '%2' may not be empty")
                                  .arg(m_store->columns[i].name, location()));
    const RowId id = m_store->add(values);
    refresh();
    return positionOf(id);
}

qint64 MemoryTable::update(RowId id, const Row &expected, const Row &values)
{
    checkWritable();
    checkUnchanged(id, expected, engine::StaleWrite::Edit);
    Row row = values;
    row.resize(m_store->columns.size());
    m_store->rows[id] = row;
    ++m_store->version;
    refresh();
    return positionOf(id);
}

void MemoryTable::remove(RowId id, const Row &expected)
{
    checkWritable();
    checkUnchanged(id, expected, engine::StaleWrite::Delete);
    m_store->rows.erase(id);
    ++m_store->version;
    refresh();
}

TMemoryDataSet::TMemoryDataSet(std::shared_ptr<MemoryStore> store, QObject *owner)
    : TDataSet(owner), m_store(std::move(store))
{
}

std::unique_ptr<engine::Table> TMemoryDataSet::OpenCursor()
{
    auto table = std::make_unique<MemoryTable>(m_store);
    table->setOrder(IndexName);
    return table;
}

std::shared_ptr<MemoryStore> productStore(const std::vector<std::pair<QString, int>> &products)
{
    auto store = std::make_shared<MemoryStore>();
    store->name = QStringLiteral("NAIM");
    store->columns = {stringColumn(QStringLiteral("Naim"), 20, true), column(QStringLiteral("NSklad"), ColumnKind::Integer)};
    for (const auto &[naim, nsklad] : products)
        store->add({naim, nsklad});
    return store;
}

std::shared_ptr<MemoryStore> stockStore(const std::vector<StockLine> &lines)
{
    auto store = std::make_shared<MemoryStore>();
    store->name = QStringLiteral("NALICH");
    store->columns = {stringColumn(QStringLiteral("Naim"), 20, true), stringColumn(QStringLiteral("Model"), 50, true),
                      column(QStringLiteral("Kolvo"), ColumnKind::SmallInt, true),
                      column(QStringLiteral("Zena"), ColumnKind::Currency, true)};
    store->indexes[QStringLiteral("NAIM")] = 0;
    for (const auto &line : lines)
        store->add({line.naim, line.model, line.kolvo, line.zena});
    return store;
}

} // namespace velmo::test
