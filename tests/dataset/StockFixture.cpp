#include "StockFixture.h"

using velmo::test::TMemoryDataSet;

template <class F>
static F *makeField(TDataSet *table, const QString &name, const QString &label, TFieldKind kind = fkData)
{
    auto *field = new F(table);
    field->setName(table->Name() + name);
    field->FieldName = name;
    field->DisplayLabel = label;
    field->FieldKind = kind;
    field->Required = kind == fkData;
    field->setDataSet(table);
    return field;
}

StockFixture::StockFixture(std::shared_ptr<velmo::test::MemoryStore> products,
                           std::shared_ptr<velmo::test::MemoryStore> stock)
    : productRows(std::move(products)), stockRows(std::move(stock))
{
    Table1 = new TMemoryDataSet(productRows, &owner);
    Table1->setName(QStringLiteral("Table1"));
    Table2 = new TMemoryDataSet(stockRows, &owner);
    Table2->setName(QStringLiteral("Table2"));
    Table2->IndexName = QStringLiteral("Naim");
    Table2Naim = makeField<TStringField>(Table2, "Naim", "Наименование");
    Table2Model = makeField<TStringField>(Table2, "Model", "Модель");
    Table2Model->Size = 50;
    Table2Kolvo = makeField<TSmallintField>(Table2, "Kolvo", "Количество");
    Table2Zena = makeField<TCurrencyField>(Table2, "Zena", "Цена");
    Table2Summa = makeField<TCurrencyField>(Table2, "Summa", "Сумма", fkCalculated);
    Table2NSklad = makeField<TIntegerField>(Table2, "NSklad", QString(), fkLookup);
    Table2NSklad->KeyFields = QStringLiteral("Naim");
    Table2NSklad->LookupDataSet = Table1;
    Table2NSklad->LookupKeyFields = QStringLiteral("Naim");
    Table2NSklad->LookupResultField = QStringLiteral("NSklad");
    Table2->OnCalcFields = [this](TDataSet *) {
        Table2Summa->setAsFloat(Table2Kolvo->AsInteger() * Table2Zena->AsFloat());
    };
    DataSource2 = new TDataSource(&owner);
    DataSource2->setDataSet(Table2);
}

void StockFixture::logEvents()
{
    auto hook = [this](const char *name) { return [this, name](TDataSet *) { log << QString::fromLatin1(name); }; };
    Table2->BeforeInsert = hook("BeforeInsert");
    Table2->OnNewRecord = hook("OnNewRecord");
    Table2->AfterInsert = hook("AfterInsert");
    Table2->BeforeEdit = hook("BeforeEdit");
    Table2->AfterEdit = hook("AfterEdit");
    Table2->BeforePost = hook("BeforePost");
    Table2->AfterPost = hook("AfterPost");
    Table2->BeforeCancel = hook("BeforeCancel");
    Table2->AfterCancel = hook("AfterCancel");
    Table2->BeforeDelete = hook("BeforeDelete");
    Table2->AfterDelete = hook("AfterDelete");
    Table2->AfterScroll = hook("AfterScroll");
    Table2->OnCalcFields = [this](TDataSet *) {
        log << QStringLiteral("OnCalcFields");
        Table2Summa->setAsFloat(Table2Kolvo->AsInteger() * Table2Zena->AsFloat());
    };
    for (TField *f : Table2->Fields()) {
        f->OnValidate = [this](TField *s) { log << "OnValidate " + s->FieldName + "=" + s->AsString(); };
        f->OnChange = [this](TField *s) { log << "OnChange " + s->FieldName; };
    }
}

void StockFixture::open()
{
    Table1->Open();
    Table2->Open();
}
