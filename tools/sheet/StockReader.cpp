#include "tools/sheet/StockReader.h"

#include "dataset/Exceptions.h"
#include "engine/Driver.h"
#include "tools/AdminErrors.h"
#include "tools/sheet/StockValues.h"

namespace velmo::admin::sheet {

namespace {

constexpr int kProducts = 0;
constexpr int kStock = 1;

int columnOf(const engine::TableGroupSnapshot &snapshot, int table, const QString &name)
{
    const int c = snapshot.columnIndex(table, name);
    if (c < 0)
        throw CommandFailed(QStringLiteral("Table '%1' has no column %2").arg(snapshot.location(table), name));
    return c;
}

} // namespace

StockReader::StockReader(const QString &aliasName) : m_data(createStockData(&m_owner))
{
    m_data.Table1->DatabaseName = aliasName;
    m_data.Table2->DatabaseName = aliasName;
    // The window's own start-up, for its checks and its messages; the rows come from the snapshot below.
    // Closed before the snapshot is made: the tables' connections and pages are gone before the reading starts.
    openStockData(m_data);
    m_data.Table2->Close();
    m_data.Table1->Close();
    const engine::AliasDef alias = engine::AliasFile::load(engine::AliasFile::locate()).resolve(aliasName);
    m_snapshot = engine::driverFor(alias.driver, alias.name)
                     .readGroupSnapshot(alias, {m_data.Table1->TableName, m_data.Table2->TableName});
    m_stock.naim = columnOf(*m_snapshot, kStock, m_data.Table2Naim->FieldName);
    m_stock.model = columnOf(*m_snapshot, kStock, m_data.Table2Model->FieldName);
    m_stock.kolvo = columnOf(*m_snapshot, kStock, m_data.Table2Kolvo->FieldName);
    m_stock.zena = columnOf(*m_snapshot, kStock, m_data.Table2Zena->FieldName);
    readProducts();
}

StockReader::~StockReader() = default;

void StockReader::readProducts()
{
    const TIntegerField *lookup = m_data.Table2NSklad;
    const int key = columnOf(*m_snapshot, kProducts, lookup->LookupKeyFields);
    const int result = columnOf(*m_snapshot, kProducts, lookup->LookupResultField);
    m_snapshot->rowsInOrder(kProducts, m_data.Table1->IndexName, [&](const engine::Row &row,
                                                                       const std::vector<QString> &misfits) {
        const engine::Value &name = row[size_t(key)];
        // A name that is not UTF-8 reads as replacement characters, as another product's might: no line the sheet
        // accepts can name it (read() stops at such a line), so it warehouses none.
        if (!name.isValid() || name.isNull() || !misfits[size_t(key)].isEmpty())
            return;
        const QString text = name.toString();
        if (!m_warehouses.contains(text))  // the first of a name is the one the window finds
            m_warehouses.insert(text, row[size_t(result)]);
    });
}

qint64 StockReader::count() const
{
    return m_snapshot->count(kStock);
}

QStringList StockReader::columnTitles() const
{
    return {m_data.Table2Naim->DisplayName(),  m_data.Table2Model->DisplayName(), m_data.Table2Kolvo->DisplayName(),
            m_data.Table2Zena->DisplayName(),  m_data.Table2Summa->DisplayName(), QStringLiteral("Номер склада")};
}

void StockReader::read(const std::function<void(const SheetLine &line)> &visit)
{
    SheetLine line;
    qint64 number = 0;  // of the line being read, from 1, for messages
    const Columns c = m_stock;
    m_snapshot->rowsInOrder(kStock, m_data.Table2->IndexName, [&](const engine::Row &row,
                                                                    const std::vector<QString> &misfits) {
        ++number;
        const engine::Value &naim = row[size_t(c.naim)];
        line.naim = naim.toString();
        line.model = row[size_t(c.model)].toString();
        // A text another program stored in bytes that are not UTF-8 would be printed as replacement characters,
        // and grouped with whatever else reads the same: the sheet stops at the line, as copy does.
        for (const auto &[column, field] : {std::pair{c.naim, static_cast<const TField *>(m_data.Table2Naim)},
                                            std::pair{c.model, static_cast<const TField *>(m_data.Table2Model)}})
            if (!misfits[size_t(column)].isEmpty())
                throw CommandFailed(QStringLiteral("Stock line %1 (%2 '%3', %4 '%5'), %6: %7")
                                        .arg(number)
                                        .arg(m_data.Table2Naim->DisplayName(), line.naim,
                                             m_data.Table2Model->DisplayName(), line.model, field->DisplayName(),
                                             misfits[size_t(column)]));
        const TField *reading = m_data.Table2Kolvo;
        try {
            // As the window's total reads it: a whole number past 32 bits has no total there, and none here either.
            line.kolvo = quantityOf(row[size_t(c.kolvo)]);
            reading = m_data.Table2Zena;
            line.zena = priceOf(row[size_t(c.zena)]);
            line.summa = stockLineTotal(line.kolvo.value_or(0), line.zena.value_or(0));
            reading = m_data.Table2NSklad;
            line.sklad.reset();
            if (naim.isValid() && !naim.isNull()) {
                const auto product = m_warehouses.constFind(line.naim);
                if (product != m_warehouses.constEnd())
                    line.sklad = wholeNumberOf(*product);
            }
        } catch (const EConvertError &e) {
            // A value another program stored that no sheet can hold as a number: say which line, so it can be put
            // right in the window (which shows it as stored), rather than print a figure that is not there.
            throw CommandFailed(QStringLiteral("Stock line %1 (%2 '%3', %4 '%5'), %6: %7")
                                    .arg(number)
                                    .arg(m_data.Table2Naim->DisplayName(), line.naim,
                                         m_data.Table2Model->DisplayName(), line.model, reading->DisplayName(),
                                         e.Message));
        }
        visit(line);
    });
}

} // namespace velmo::admin::sheet
