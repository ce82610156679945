#include "stock/StockData.h"

namespace {

template <typename T>
T *named(T *component, const char *name)
{
    component->setName(QString::fromLatin1(name));
    return component;
}

template <typename F>
F *stockField(QObject *owner, TTable *table, const char *name, const char *fieldName, const QString &label,
              TFieldKind kind, bool required)
{
    F *field = named(new F(owner), name);
    field->FieldName = QString::fromLatin1(fieldName);
    field->DisplayLabel = label;
    field->FieldKind = kind;
    field->Required = required;
    field->setDataSet(table);
    return field;
}

} // namespace

StockData createStockData(QObject *owner)
{
    StockData s;
    s.Table1 = named(new TTable(owner), "Table1");
    s.Table1->DatabaseName = QStringLiteral("VELMO");
    s.Table1->TableName = QStringLiteral("NAIM.db");

    s.DataSource1 = named(new TDataSource(owner), "DataSource1");
    s.DataSource1->setDataSet(s.Table1);

    s.Table2 = named(new TTable(owner), "Table2");
    s.Table2->DatabaseName = QStringLiteral("VELMO");
    s.Table2->TableName = QStringLiteral("NALICH.DB");
    s.Table2->IndexName = QStringLiteral("Naim");

    s.Table2Naim = stockField<TStringField>(owner, s.Table2, "Table2Naim", "Naim", QStringLiteral("Наименование"), fkData, true);
    s.Table2Naim->Size = 20;
    s.Table2Model = stockField<TStringField>(owner, s.Table2, "Table2Model", "Model", QStringLiteral("Модель"), fkData, true);
    s.Table2Model->Size = 50;
    s.Table2Kolvo = stockField<TSmallintField>(owner, s.Table2, "Table2Kolvo", "Kolvo", QStringLiteral("Количество"), fkData, true);
    s.Table2Zena = stockField<TCurrencyField>(owner, s.Table2, "Table2Zena", "Zena", QStringLiteral("Цена"), fkData, true);
    s.Table2Summa = stockField<TCurrencyField>(owner, s.Table2, "Table2Summa", "Summa", QStringLiteral("Сумма"), fkCalculated, false);
    s.Table2NSklad = stockField<TIntegerField>(owner, s.Table2, "Table2NSklad", "NSklad", QString(), fkLookup, false);
    s.Table2NSklad->KeyFields = QStringLiteral("Naim");
    s.Table2NSklad->LookupDataSet = s.Table1;
    s.Table2NSklad->LookupKeyFields = QStringLiteral("Naim");
    s.Table2NSklad->LookupResultField = QStringLiteral("NSklad");

    s.DataSource2 = named(new TDataSource(owner), "DataSource2");
    s.DataSource2->setDataSet(s.Table2);
    return s;
}

void openStockData(const StockData &data)
{
    data.Table1->Open();
    data.Table2->Open();
}
