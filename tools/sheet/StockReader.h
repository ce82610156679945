// The stock lines of a database, read one at a time as the stock window reads them: the window's own tables and
// fields (createStockData), opened in the window's order under the alias the user names, the stock table in the
// order of its Naim index, the line total from the window's definition (stockLineTotal) and the warehouse number
// from the lookup field NSklad. Only the lines the engine has paged in are in memory, whatever the table's size.
// Opening fails exactly as the window's start-up would, with the same messages.
#pragma once

#include "stock/StockData.h"
#include "tools/sheet/SheetLine.h"

#include <QObject>
#include <QStringList>

namespace velmo::admin::sheet {

class StockReader {
public:
    // Throws EngineError or the dataset layer's Exception.
    explicit StockReader(const QString &aliasName);

    qint64 count() const;
    // The sheet's six column titles: the stock fields' display names, and the warehouse number titled as the
    // product list titles it ("Номер склада"), since the stock list's own "NSklad" means nothing on paper.
    QStringList columnTitles() const;
    // The next line, in the stock list's order; false after the last.
    bool next(SheetLine &line);

private:
    QObject m_owner;
    StockData m_data;
    bool m_started = false;
    qint64 m_lineNumber = 0;  // of the line last read, from 1, for messages
};

} // namespace velmo::admin::sheet
