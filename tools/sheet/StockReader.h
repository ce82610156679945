// The stock lines of a database, as the stock window lists them, read straight from the engine: both tables are
// opened first exactly as the window's start-up opens them (createStockData, openStockData), so a stock the window
// would refuse fails here with the same message; then everything is read in one consistent snapshot of both tables
// (engine/TableGroupSnapshot.h), one read transaction whatever clerks save meanwhile. The product table, small
// beside the stock, is read once into memory (name → warehouse number, the first product of a name in the product
// list's order, as the window's lookup finds it), so no line costs a lookup and no index on the product names is
// needed. The stock lines stream in the order of their index Naim, a page at a time: memory stays flat from a
// thousand lines to millions. Values are read as the window's fields read them (StockValues.h).
#pragma once

#include "engine/TableGroupSnapshot.h"
#include "stock/StockData.h"
#include "tools/sheet/SheetLine.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

namespace velmo::admin::sheet {

class StockReader {
public:
    // Throws EngineError, CommandFailed, or the dataset layer's Exception.
    explicit StockReader(const QString &aliasName);
    ~StockReader();

    qint64 count() const;
    // The sheet's six column titles: the stock fields' display names, and the warehouse number titled as the
    // product list titles it ("Номер склада"), since the stock list's own "NSklad" means nothing on paper.
    QStringList columnTitles() const;
    // Calls `visit` for every line in the stock list's order. A value the window cannot total stops the walk with
    // CommandFailed naming the line; what `visit` throws ends the walk and comes out of here.
    void read(const std::function<void(const SheetLine &line)> &visit);

private:
    struct Columns {
        int naim = -1, model = -1, kolvo = -1, zena = -1;
    };
    void readProducts();

    QObject m_owner;
    StockData m_data;
    std::unique_ptr<engine::TableGroupSnapshot> m_snapshot;
    Columns m_stock;
    QHash<QString, engine::Value> m_warehouses;  // product name -> its NSklad as stored
};

} // namespace velmo::admin::sheet
