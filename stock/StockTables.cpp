#include "stock/StockTables.h"

#include "engine/Driver.h"
#include "engine/EngineError.h"

using namespace velmo::engine;

namespace {

ColumnInfo column(const char *name, ColumnKind kind, int size, bool notNull)
{
    return columnDef(QLatin1String(name), kind, size, notNull);
}

struct Product {
    const char *naim;
    int sklad;
};

struct StockLine {
    const char *naim;
    const char *model;
    int kolvo;
    double zena;
};

// Entered out of name order on purpose: the stock window must show them by the Naim index, not as entered.
const Product kProducts[] = {
    {"Стол", 1}, {"Стул", 1}, {"Шкаф", 2}, {"Диван", 2}, {"Кровать", 3}, {"Тумба", 3},
};

const StockLine kStock[] = {
    {"Шкаф", "Комфорт-2", 3, 12500.00},  {"Стол", "Ольха", 5, 4200.50},     {"Диван", "Уют", 2, 18990.00},
    {"Стул", "Венский", 12, 1350.00},    {"Кровать", "Соня-160", 1, 21400.00}, {"Тумба", "ТВ-120", 4, 3150.75},
    {"Стол", "Бук-120", 2, 6800.00},     {"Шкаф", "Купе-3", 1, 27300.00},
};

Row rowFor(const Table &table, const std::vector<std::pair<const char *, Value>> &values)
{
    Row row(table.columns().size());
    for (const auto &[name, value] : values) {
        const int c = table.columnIndex(QLatin1String(name));
        if (c < 0)
            throw EngineError(ErrorKind::Other,
                              QStringLiteral("Table '%1' has no column %2").arg(table.location(), QLatin1String(name)));
        row[size_t(c)] = value;
    }
    return row;
}

} // namespace

std::vector<TableDef> stockTableDefs()
{
    std::vector<TableDef> defs{
        // Every stock line looks its warehouse up by name, so the product table is indexed on it too (under another
        // name than the table's: SQLite's tables and indexes share one namespace, without regard to case).
        {QStringLiteral("NAIM.db"),
         {column("Naim", ColumnKind::String, 20, true), column("NSklad", ColumnKind::Integer, 0, false)},
         {{QStringLiteral("NaimLookup"), {QStringLiteral("Naim")}}}},
        {QStringLiteral("NALICH.DB"),
         {column("Naim", ColumnKind::String, 20, true), column("Model", ColumnKind::String, 50, true),
          column("Kolvo", ColumnKind::SmallInt, 0, true), column("Zena", ColumnKind::Currency, 0, true)},
         {{QStringLiteral("Naim"), {QStringLiteral("Naim")}, true}}},
    };
    // Both keep their history: who changed which line when, and what it was before.
    for (TableDef &d : defs)
        d.journal = true;
    return defs;
}

QStringList createStockTables(const AliasDef &alias)
{
    return driverFor(alias.driver, alias.name).createTables(alias, stockTableDefs());
}

void addDemoRows(const AliasDef &alias)
{
    Driver &driver = driverFor(alias.driver, alias.name);
    auto products = driver.openTable(alias, QStringLiteral("NAIM.db"));
    auto stock = driver.openTable(alias, QStringLiteral("NALICH.DB"));
    for (const Product &p : kProducts)
        products->insert(rowFor(*products, {{"Naim", QString::fromUtf8(p.naim)}, {"NSklad", qint64(p.sklad)}}));
    for (const StockLine &s : kStock)
        stock->insert(rowFor(*stock, {{"Naim", QString::fromUtf8(s.naim)},
                                      {"Model", QString::fromUtf8(s.model)},
                                      {"Kolvo", qint64(s.kolvo)},
                                      {"Zena", s.zena}}));
}

bool finishDemoRows(const AliasDef &alias)
{
    Driver &driver = driverFor(alias.driver, alias.name);
    auto stock = driver.openTable(alias, QStringLiteral("NALICH.DB"));
    if (stock->count() > 0)
        return false;
    auto products = driver.openTable(alias, QStringLiteral("NAIM.db"));
    const int naim = products->columnIndex(QStringLiteral("Naim"));
    bool added = false;
    for (const Product &p : kProducts) {
        const QString name = QString::fromUtf8(p.naim);
        if (naim >= 0 && products->find(naim, Value(name)) >= 0)
            continue;
        products->insert(rowFor(*products, {{"Naim", name}, {"NSklad", qint64(p.sklad)}}));
        added = true;
    }
    for (const StockLine &s : kStock) {
        stock->insert(rowFor(*stock, {{"Naim", QString::fromUtf8(s.naim)},
                                      {"Model", QString::fromUtf8(s.model)},
                                      {"Kolvo", qint64(s.kolvo)},
                                      {"Zena", s.zena}}));
        added = true;
    }
    return added;
}
