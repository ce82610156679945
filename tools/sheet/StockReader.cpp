#include "tools/sheet/StockReader.h"

#include "stock/StockRules.h"

namespace velmo::admin::sheet {

namespace {

template <typename T>
std::optional<T> valueOf(const TField *field, T (TField::*read)() const)
{
    if (field->IsNull())
        return std::nullopt;
    return (field->*read)();
}

} // namespace

StockReader::StockReader(const QString &aliasName) : m_data(createStockData(&m_owner))
{
    m_data.Table1->DatabaseName = aliasName;
    m_data.Table2->DatabaseName = aliasName;
    TCurrencyField *summa = m_data.Table2Summa;
    const TField *kolvo = m_data.Table2Kolvo;
    const TField *zena = m_data.Table2Zena;
    m_data.Table2->OnCalcFields = [=](TDataSet *) { calcStockLine(*summa, *kolvo, *zena); };
    openStockData(m_data);
}

qint64 StockReader::count() const
{
    return m_data.Table2->RecordCount();
}

QStringList StockReader::columnTitles() const
{
    return {m_data.Table2Naim->DisplayName(),  m_data.Table2Model->DisplayName(), m_data.Table2Kolvo->DisplayName(),
            m_data.Table2Zena->DisplayName(),  m_data.Table2Summa->DisplayName(), QStringLiteral("Номер склада")};
}

bool StockReader::next(SheetLine &line)
{
    TTable *table = m_data.Table2;
    if (m_started) {
        table->Next();
    } else {
        table->First();
        m_started = true;
    }
    if (table->Eof())
        return false;
    line.naim = m_data.Table2Naim->AsString();
    line.model = m_data.Table2Model->AsString();
    line.kolvo = valueOf<qint64>(m_data.Table2Kolvo, &TField::AsLargeInt);
    line.zena = valueOf<double>(m_data.Table2Zena, &TField::AsFloat);
    line.summa = m_data.Table2Summa->AsFloat();
    line.sklad = valueOf<qint64>(m_data.Table2NSklad, &TField::AsLargeInt);
    return true;
}

} // namespace velmo::admin::sheet
