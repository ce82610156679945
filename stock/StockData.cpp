/*
 * Builds the product table and the stock table with a data source for each, and gives the stock
 * table its fields. createStockData() names and wires the components but leaves the tables closed;
 * openStockData() opens them afterwards. The stock table depends on the product table, because its
 * NSklad field is looked up there by Naim. Everything is created with the caller's `owner`, and
 * nothing is deleted here.
 */
#include "stock/StockData.h"

namespace {

template <typename T>
T *named(T *component, const char *name)
{
    component->setName(QString::fromLatin1(name));
    return component;
}

template <typename F>
F *stockField(QObject *owner, TDataSet *table, const char *fieldName, const QString &label, TFieldKind kind,
              bool required)
{
    F *field = new F(owner);
    // The table must already have its name: "Table2" and "Naim" give "Table2Naim".
    field->setName(table->Name() + QString::fromLatin1(fieldName));
    field->FieldName = QString::fromLatin1(fieldName);
    field->DisplayLabel = label;
    field->FieldKind = kind;
    field->Required = required;
    // Attached last, so the table receives a field whose name and kind are already set; Size and
    // the lookup properties follow in createStockFields().
    field->setDataSet(table);
    return field;
}

// Table1's and Table2's names, for createStockData() and stockTablesToOpen() alike.
const OpenAhead::Request kProductTable{QStringLiteral("VELMO"), QStringLiteral("NAIM.db"), QString()};
const OpenAhead::Request kStockTable{QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"), QStringLiteral("Naim")};

void setTable(TTable *table, const OpenAhead::Request &names)
{
    table->DatabaseName = names.DatabaseName;
    table->TableName = names.TableName;
    table->IndexName = names.IndexName;
}

} // namespace

std::vector<OpenAhead::Request> stockTablesToOpen()
{
    return {kProductTable, kStockTable};
}

StockFields createStockFields(QObject *owner, TDataSet *table, TDataSet *products)
{
    StockFields f;
    f.Naim = stockField<TStringField>(owner, table, "Naim", QStringLiteral("Наименование"), fkData, true);
    f.Naim->Size = 20;
    f.Model = stockField<TStringField>(owner, table, "Model", QStringLiteral("Модель"), fkData, true);
    f.Model->Size = 50;
    f.Kolvo = stockField<TSmallintField>(owner, table, "Kolvo", QStringLiteral("Количество"), fkData, true);
    f.Zena = stockField<TCurrencyField>(owner, table, "Zena", QStringLiteral("Цена"), fkData, true);
    f.Summa = stockField<TCurrencyField>(owner, table, "Summa", QStringLiteral("Сумма"), fkCalculated, false);
    f.NSklad = stockField<TIntegerField>(owner, table, "NSklad", QString(), fkLookup, false);
    // For each stock row, its Naim is matched against Naim in `products`, and that product's
    // NSklad becomes the value.
    f.NSklad->KeyFields = QStringLiteral("Naim");
    f.NSklad->LookupDataSet = products;
    f.NSklad->LookupKeyFields = QStringLiteral("Naim");
    f.NSklad->LookupResultField = QStringLiteral("NSklad");
    return f;
}

StockData createStockData(QObject *owner)
{
    StockData s;
    s.Table1 = named(new TTable(owner), "Table1");
    setTable(s.Table1, kProductTable);

    s.DataSource1 = named(new TDataSource(owner), "DataSource1");
    s.DataSource1->setDataSet(s.Table1);

    s.Table2 = named(new TTable(owner), "Table2");
    setTable(s.Table2, kStockTable);

    // Both tables exist and are named by now: field names are built from Table2's, and Table1
    // serves as the lookup source.
    const StockFields fields = createStockFields(owner, s.Table2, s.Table1);
    s.Table2Naim = fields.Naim;
    s.Table2Model = fields.Model;
    s.Table2Kolvo = fields.Kolvo;
    s.Table2Zena = fields.Zena;
    s.Table2Summa = fields.Summa;
    s.Table2NSklad = fields.NSklad;

    s.DataSource2 = named(new TDataSource(owner), "DataSource2");
    s.DataSource2->setDataSet(s.Table2);
    return s;
}

void openStockData(const StockData &data)
{
    // Products first, since Table2's lookup field reads from Table1.
    data.Table1->Open();
    data.Table2->Open();
}

double stockLineTotal(const TField &kolvo, const TField &zena)
{
    return stockLineTotal(kolvo.AsInteger(), zena.AsFloat());
}

// The quantity becomes a double before multiplying, so 3 at 19.5 gives 58.5; the result is not
// rounded to a currency unit.
double stockLineTotal(qint64 kolvo, double zena)
{
    return double(kolvo) * zena;
}
