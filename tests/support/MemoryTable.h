// An engine table held in memory, for tests of the layers above the engine. It keeps the engine's contract (a
// snapshot view in index order, optimistic writes refusing a row changed or deleted "by another user") without a
// file, and counts the rows it is asked for, so tests can prove a control fetches only what it shows.
//
// The rows live in a MemoryStore that tests keep a handle on: they can look at what was written, or change a row
// behind the dataset's back as another process would.
#pragma once

#include "dataset/TDataSet.h"
#include "engine/StaleRow.h"
#include "engine/Table.h"

#include <map>
#include <memory>

namespace velmo::test {

struct MemoryStore {
    QString name = QStringLiteral("MEMORY");
    std::vector<engine::ColumnInfo> columns;
    std::map<engine::RowId, engine::Row> rows;  // by identity; ids grow with each insert
    std::map<QString, int> indexes;             // index name (upper case) → the column it orders by
    engine::RowId nextId = 1;
    qint64 rowReads = 0;                        // rowAt() calls, for "fetches only what it shows"
    bool failWrites = false;                    // every write throws EngineError(DiskFull)
    qint64 version = 0;                         // moves with every write; a test changing rows moves it too

    int column(const QString &name) const;
    engine::RowId add(engine::Row row);         // a row written "by someone else", outside any dataset
    // The rows in an index's order (or by identity when `index` is empty), as tests expect to see them.
    std::vector<engine::Row> ordered(const QString &index = {}) const;
};

// Shorthands for the columns tests build stores from.
engine::ColumnInfo stringColumn(const QString &name, int size, bool notNull = false);
engine::ColumnInfo column(const QString &name, engine::ColumnKind kind, bool notNull = false);

class MemoryTable : public engine::Table {
public:
    explicit MemoryTable(std::shared_ptr<MemoryStore> store);

    QString name() const override { return m_store->name; }
    QString location() const override { return QStringLiteral("memory:") + m_store->name; }
    engine::Capabilities capabilities() const override { return {false, false}; }
    const std::vector<engine::ColumnInfo> &columns() const override { return m_store->columns; }
    QStringList indexNames() const override;
    void setOrder(const QString &indexName) override;
    qint64 count() override { return qint64(m_order.size()); }
    engine::Row rowAt(qint64 pos) override;
    engine::RowId rowIdAt(qint64 pos) override { return m_order.at(size_t(pos)); }
    qint64 find(int column, const engine::Value &value) override;
    std::optional<engine::Row> lookup(int column, const engine::Value &value) override;
    qint64 insert(const engine::Row &values) override;
    qint64 update(engine::RowId id, const engine::Row &expected, const engine::Row &values) override;
    void remove(engine::RowId id, const engine::Row &expected) override;
    void refresh() override;
    bool changedElsewhere() override { return m_store->version != m_seenVersion; }

private:
    void checkWritable() const;
    void checkUnchanged(engine::RowId id, const engine::Row &expected, engine::StaleWrite write);
    qint64 positionOf(engine::RowId id) const;

    std::shared_ptr<MemoryStore> m_store;
    int m_orderColumn = -1;
    std::vector<engine::RowId> m_order;
    qint64 m_seenVersion = 0;
};

// A dataset over a memory store; each Open() gets a fresh view of the same rows.
class TMemoryDataSet : public TDataSet {
    Q_OBJECT
public:
    TMemoryDataSet(std::shared_ptr<MemoryStore> store, QObject *owner = nullptr);
    QString IndexName;
    MemoryStore &store() { return *m_store; }

protected:
    std::unique_ptr<engine::Table> OpenCursor() override;

private:
    std::shared_ptr<MemoryStore> m_store;
};

// The two stock tables as the window expects them: products (Naim String(20), NSklad Integer) and stock lines
// (Naim String(20), Model String(50), Kolvo SmallInt, Zena Currency; index "Naim").
std::shared_ptr<MemoryStore> productStore(const std::vector<std::pair<QString, int>> &products = {});
struct StockLine { QString naim, model; int kolvo; double zena; };
std::shared_ptr<MemoryStore> stockStore(const std::vector<StockLine> &lines = {});

} // namespace velmo::test
