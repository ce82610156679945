#include "StockFixture.h"

#include "stock/StockData.h"

using velmo::test::TMemoryDataSet;

StockFixture::StockFixture(std::shared_ptr<velmo::test::MemoryStore> products,
                           std::shared_ptr<velmo::test::MemoryStore> stock)
    : productRows(std::move(products)), stockRows(std::move(stock))
{
    Table1 = new TMemoryDataSet(productRows, &owner);
    Table1->setName(QStringLiteral("Table1"));
    Table2 = new TMemoryDataSet(stockRows, &owner);
    Table2->setName(QStringLiteral("Table2"));
    Table2->IndexName = QStringLiteral("Naim");
    const StockFields fields = createStockFields(&owner, Table2, Table1);
    Table2Naim = fields.Naim;
    Table2Model = fields.Model;
    Table2Kolvo = fields.Kolvo;
    Table2Zena = fields.Zena;
    Table2Summa = fields.Summa;
    Table2NSklad = fields.NSklad;
    bindStockRules(rules, *Table2, fields,
                   {[this](const QString &text) { messages << text; }, [] {}, [this] { return Table2Naim; }});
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
        calcStockLine(*Table2Summa, *Table2Kolvo, *Table2Zena);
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
