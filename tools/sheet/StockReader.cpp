#include "tools/sheet/StockReader.h"

#include "dataset/Exceptions.h"
#include "stock/StockRules.h"
#include "tools/AdminErrors.h"

#include <cmath>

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
    ++m_lineNumber;
    line.naim = m_data.Table2Naim->AsString();
    line.model = m_data.Table2Model->AsString();
    const TField *reading = m_data.Table2Kolvo;
    try {
        // As the window's total reads it: a whole number past 32 bits has no total there, and none here either.
        line.kolvo = valueOf<int>(reading, &TField::AsInteger);
        reading = m_data.Table2Zena;
        line.zena = valueOf<double>(reading, &TField::AsFloat);
        if (line.zena && !std::isfinite(*line.zena))
            throw EConvertError(QStringLiteral("'%1' is not a valid floating point value")
                                    .arg(QString::number(*line.zena)));
        reading = m_data.Table2Summa;
        line.summa = reading->AsFloat();
        reading = m_data.Table2NSklad;
        line.sklad = valueOf<qint64>(reading, &TField::AsLargeInt);
    } catch (const EConvertError &e) {
        // A value another program stored that no sheet can hold as a number: say which line, so it can be put right
        // in the window (which shows it as stored), rather than print a figure that is not there.
        throw CommandFailed(QStringLiteral("Stock line %1 (%2 '%3', %4 '%5'), %6: %7")
                                .arg(m_lineNumber)
                                .arg(m_data.Table2Naim->DisplayName(), line.naim, m_data.Table2Model->DisplayName(),
                                     line.model, reading->DisplayName(), e.Message));
    }
    return true;
}

} // namespace velmo::admin::sheet
