// The dataset's states, events and refusals, on the stock table as the window defines it.
#include "StockFixture.h"

#include "dataset/Exceptions.h"
#include "engine/EngineError.h"
#include "support/ErrorText.h"

#include <QPointer>
#include <gtest/gtest.h>

using velmo::test::productStore;
using velmo::test::stockStore;

using velmo::test::errorOf;

namespace {

std::shared_ptr<velmo::test::MemoryStore> twoProducts()
{
    return productStore({{"Стул", 1}, {"Стол", 2}});
}

std::shared_ptr<velmo::test::MemoryStore> threeLines()
{
    // Entered out of name order: the index puts Диван, Стол, Шкаф.
    return stockStore({{"Шкаф", "Комфорт", 3, 12500.0}, {"Стол", "Ольха", 5, 4200.5}, {"Диван", "Лира", 1, 30000.0}});
}

TEST(DataSetOpen, RefusesFieldsTheFileDoesNotHaveOrHasOfAnotherKind)
{
    using velmo::engine::ColumnKind;
    using velmo::test::column;
    using velmo::test::stringColumn;
    struct Case {
        const char *what;
        std::function<void(velmo::test::MemoryStore &products, velmo::test::MemoryStore &stock)> damage;
        QString message;
    };
    const Case cases[] = {
        {"Kolvo is a character field",
         [](auto &, auto &stock) { stock.columns[2] = stringColumn("Kolvo", 10); },
         "Table2: Type mismatch for field 'Количество', expecting: SmallInt actual: String"},
        {"Zena is an integer field",
         [](auto &, auto &stock) { stock.columns[3] = column("Zena", ColumnKind::Integer); },
         "Table2: Type mismatch for field 'Цена', expecting: Currency actual: Integer"},
        {"no Model field",
         [](auto &, auto &stock) { stock.columns[1].name = "Modell"; },
         "Table2: Field 'Модель' not found"},
        {"no NSklad in the products",
         [](auto &products, auto &) { products.columns.pop_back(); },
         "Table1: Field 'NSklad' not found"},
        {"no Naim in the products",
         [](auto &products, auto &) { products.columns[0].name = "Name"; },
         "Table1: Field 'Naim' not found"},
        {"no index Naim",
         [](auto &, auto &stock) { stock.indexes.clear(); },
         "Index 'Naim' not found in table 'memory:NALICH'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StockFixture f;
        c.damage(*f.productRows, *f.stockRows);
        EXPECT_EQ(errorOf<EDatabaseError>([&] { f.open(); }), c.message);
        EXPECT_EQ(f.Table2->State(), dsInactive);
    }
}

TEST(DataSetOpen, ShortStringFieldsAndLongerColumnsMatch)
{
    // Only the kind is compared: a file's Model may be wider or narrower than the field's 50 characters.
    auto stock = stockStore();
    stock->columns[1] = velmo::test::stringColumn("Model", 80, true);
    StockFixture f(productStore(), stock);
    EXPECT_NO_THROW(f.open());
}

TEST(DataSetEvents, InsertSetPostRunInThePlatformsOrder)
{
    StockFixture f(twoProducts(), threeLines());
    RecordingLink link(f.log);
    link.setDataSource(f.DataSource2);
    f.logEvents();
    f.open();
    f.log.clear();

    f.Table2->Insert();
    EXPECT_EQ(f.log, QStringList({"BeforeInsert", "link:editing", "OnNewRecord", "link:datasetchange", "AfterInsert"}));
    EXPECT_TRUE(f.Table2Summa->IsNull()) << "the total stays empty until the first change";
    EXPECT_TRUE(f.Table2NSklad->IsNull());

    f.log.clear();
    f.Table2Naim->setAsString("Стол");
    EXPECT_EQ(f.log, QStringList({"OnValidate Naim=Стол", "OnCalcFields", "OnChange Naim", "link:fieldchange Naim"}));
    EXPECT_EQ(f.Table2NSklad->AsInteger(), 2);
    EXPECT_EQ(f.Table2Summa->AsFloat(), 0.0);

    f.Table2Model->setAsString("Дуб");
    f.Table2Kolvo->setAsInteger(3);
    f.Table2Zena->setAsFloat(2.5);
    EXPECT_EQ(f.Table2Summa->AsFloat(), 7.5);

    f.log.clear();
    f.Table2->Post();
    EXPECT_EQ(f.log.first(), "link:updatedata");
    EXPECT_EQ(f.log[1], "BeforePost");
    EXPECT_EQ(f.log.last(), "AfterPost");
    EXPECT_EQ(f.Table2->State(), dsBrowse);
    EXPECT_EQ(f.Table2Naim->AsString(), "Стол") << "the posted record stays current";
    EXPECT_EQ(f.Table2->RecNo(), 3) << "and sits in name order: Диван, Стол, the new Стол, Шкаф";
    EXPECT_EQ(f.stockRows->rows.size(), 4u);
}

TEST(DataSetEvents, EditComputesAndCancelRestores)
{
    StockFixture f(twoProducts(), threeLines());
    f.logEvents();
    f.open();
    f.log.clear();
    f.Table2->Edit();
    EXPECT_EQ(f.log, QStringList({"BeforeEdit", "OnCalcFields", "AfterEdit"}));
    f.Table2Kolvo->setAsInteger(7);
    EXPECT_EQ(f.Table2Summa->AsFloat(), 7 * 30000.0);
    f.Table2->Cancel();
    EXPECT_EQ(f.Table2->State(), dsBrowse);
    EXPECT_EQ(f.Table2Kolvo->AsInteger(), 1);
    EXPECT_EQ(f.Table2Summa->AsFloat(), 30000.0);
}

TEST(DataSetPost, TestsRequiredFieldsInFieldOrderAndAsksForTheFocus)
{
    struct Case {
        const char *filled;  // which of Naim, Model, Kolvo, Zena get a value
        QString missing;
        QString focusField;
    };
    const Case cases[] = {
        {"", "Наименование", "Naim"},
        {"NKZ", "Модель", "Model"},
        {"NM", "Количество", "Kolvo"},
        {"NMK", "Цена", "Zena"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filled);
        StockFixture f(twoProducts(), threeLines());
        RecordingLink grid(f.log, "grid"), editor(f.log, "editor");
        grid.setDataSource(f.DataSource2);
        editor.setDataSource(f.DataSource2);
        grid.takesFocus = editor.takesFocus = true;
        f.open();
        f.Table2->Insert();
        const QString filled = QString::fromLatin1(c.filled);
        if (filled.contains('N')) f.Table2Naim->setAsString("Стул");
        if (filled.contains('M')) f.Table2Model->setAsString("Бук");
        if (filled.contains('K')) f.Table2Kolvo->setAsInteger(2);
        if (filled.contains('Z')) f.Table2Zena->setAsFloat(10);
        f.log.clear();
        EXPECT_EQ(errorOf<EDatabaseError>([&] { f.Table2->Post(); }),
                  QStringLiteral("Field '%1' must have a value").arg(c.missing));
        // Asked in reverse attach order: the editor attached last takes it, the grid is never asked.
        EXPECT_TRUE(f.log.contains("editor:focus " + c.focusField));
        EXPECT_FALSE(f.log.contains("grid:focus " + c.focusField));
        EXPECT_EQ(f.Table2->State(), dsInsert) << "a refused post keeps the record";
        EXPECT_EQ(f.Table2Naim->AsString(), filled.contains('N') ? "Стул" : "");
        EXPECT_EQ(f.stockRows->rows.size(), 3u);
    }
}

TEST(DataSetFields, SmallintRangeCheckRefusesAndKeepsTheOldValue)
{
    StockFixture f(twoProducts(), threeLines());
    f.open();
    f.Table2->Edit();
    for (int v : {32768, -32769, 40000, -2147483647 - 1}) {
        EXPECT_EQ(errorOf<EDatabaseError>([&] { f.Table2Kolvo->setAsInteger(v); }),
                  QStringLiteral("%1 is not a valid value for field 'Количество'. The allowed range is -32768 to 32767")
                      .arg(v));
        EXPECT_EQ(f.Table2Kolvo->AsInteger(), 1);
    }
    for (int v : {32767, -32768, 0}) {
        f.Table2Kolvo->setAsInteger(v);
        EXPECT_EQ(f.Table2Kolvo->AsInteger(), v);
    }
}

TEST(DataSetFields, EmptyValuesReadAsEmptyTextOrZero)
{
    StockFixture f(twoProducts(), threeLines());
    f.open();
    f.Table2->Insert();
    EXPECT_EQ(f.Table2Naim->AsString(), "");
    EXPECT_EQ(f.Table2Kolvo->AsInteger(), 0);
    EXPECT_EQ(f.Table2Zena->AsFloat(), 0.0);
    EXPECT_EQ(f.Table2Kolvo->Text(), "");
    f.Table2Naim->setAsString("Очень длинное название товара");
    EXPECT_EQ(f.Table2Naim->AsString(), "Очень длинное назван") << "cut to the field's 20 characters";
}

TEST(DataSetFields, ValidateSeesTheProposedValueAndARefusalKeepsTheOld)
{
    StockFixture f(twoProducts(), threeLines());
    f.open();
    double seen = -1;
    f.Table2Zena->OnValidate = [&](TField *s) {
        seen = s->AsFloat();
        if (seen < 0)
            Abort();
    };
    f.Table2->Edit();
    EXPECT_THROW(f.Table2Zena->setAsFloat(-0.01), EAbort);
    EXPECT_EQ(seen, -0.01);
    EXPECT_EQ(f.Table2Zena->AsFloat(), 30000.0);
    f.Table2Zena->setAsFloat(0);
    EXPECT_EQ(f.Table2Zena->AsFloat(), 0.0);
}

TEST(DataSetEmpty, EditInsertsAndDeleteRefuses)
{
    StockFixture f(twoProducts(), stockStore());
    f.open();
    EXPECT_TRUE(f.Table2->IsEmpty());
    EXPECT_EQ(errorOf<EDatabaseError>([&] { f.Table2->Delete(); }),
              "Table2: Cannot perform this operation on an empty dataset");
    EXPECT_EQ(f.Table2->State(), dsBrowse);
    f.Table2->Edit();
    EXPECT_EQ(f.Table2->State(), dsInsert);
    EXPECT_EQ(f.Table2->rowCount(), 1);
}

TEST(DataSetMoving, PostsAChangedRecordAndCancelsAnUnchangedOne)
{
    StockFixture f(twoProducts(), threeLines());
    f.open();
    // Unchanged edit: moving cancels.
    f.Table2->Edit();
    f.Table2->Next();
    EXPECT_EQ(f.Table2->State(), dsBrowse);
    EXPECT_EQ(f.Table2Naim->AsString(), "Стол");
    // Changed edit: moving posts it.
    f.Table2->Edit();
    f.Table2Model->setAsString("Сосна");
    f.Table2->Next();
    EXPECT_EQ(f.Table2->State(), dsBrowse);
    EXPECT_EQ(f.Table2Naim->AsString(), "Шкаф");
    EXPECT_EQ(f.stockRows->ordered("Naim")[1][1].toString(), "Сосна");
    // An unchanged new record vanishes when the grid moves off it.
    f.Table2->First();
    f.Table2->Insert();
    f.Table2->moveToRow(2);
    EXPECT_EQ(f.Table2->State(), dsBrowse);
    EXPECT_EQ(f.Table2->RecordCount(), 3);
    EXPECT_EQ(f.Table2Naim->AsString(), "Стол") << "row 2 as shown was Стол (the new row sat at 0)";
}

TEST(DataSetDelete, RemovesTheCurrentRecordAndStaysInBrowse)
{
    StockFixture f(twoProducts(), threeLines());
    f.open();
    f.Table2->Last();
    f.Table2->Delete();
    EXPECT_EQ(f.Table2->RecordCount(), 2);
    EXPECT_EQ(f.Table2Naim->AsString(), "Стол") << "the last record gone, the new last one is current";
    EXPECT_EQ(f.Table2->State(), dsBrowse);
}

TEST(DataSetLookup, WarehouseNumberFollowsTheProductsAndIsEmptyWithoutAMatch)
{
    StockFixture f(twoProducts(), threeLines());
    f.open();
    f.Table2->First();  // Диван: no such product
    EXPECT_TRUE(f.Table2NSklad->IsNull());
    EXPECT_EQ(f.Table2NSklad->AsString(), "");
    EXPECT_EQ(f.Table2NSklad->DisplayText(), "");
    f.Table2->Next();   // Стол
    EXPECT_EQ(f.Table2NSklad->AsInteger(), 2);
    EXPECT_EQ(f.Table2->fieldTextAt(0, f.Table2NSklad), "");
    EXPECT_EQ(f.Table2->fieldTextAt(1, f.Table2NSklad), "2");

    // A product posted in the product table shows in the stock lines at once.
    f.Table1->Append();
    f.Table1->FieldByName("Naim")->setAsString("Диван");
    f.Table1->FieldByName("NSklad")->setAsInteger(7);
    f.Table1->Post();
    EXPECT_EQ(f.Table2->fieldTextAt(0, f.Table2NSklad), "7");
}

TEST(DataSetWrites, AnotherUsersChangeRefusesThePostAndKeepsTheEdit)
{
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "changed");
        StockFixture f(twoProducts(), threeLines());
        f.open();
        f.Table2->Edit();
        f.Table2Model->setAsString("Моя правка");
        // Someone else changes (or deletes) Диван meanwhile.
        auto it = f.stockRows->rows.begin();
        while (it->second[0].toString() != "Диван")
            ++it;
        if (deleted)
            f.stockRows->rows.erase(it);
        else
            it->second[1] = QStringLiteral("Чужая правка");
        EXPECT_EQ(errorOf<EDBEngineError>([&] { f.Table2->Post(); }),
                  deleted ? "Couldn't perform the edit because another user deleted the record."
                          : "Couldn't perform the edit because another user changed the record.");
        EXPECT_EQ(f.Table2->State(), dsEdit);
        EXPECT_EQ(f.Table2Model->AsString(), "Моя правка");
    }
}

TEST(DataSetWrites, AFailedWriteKeepsTheNewRecord)
{
    StockFixture f(twoProducts(), threeLines());
    f.open();
    f.Table2->Insert();
    f.Table2Naim->setAsString("Стул");
    f.Table2Model->setAsString("Бук");
    f.Table2Kolvo->setAsInteger(1);
    f.Table2Zena->setAsFloat(1);
    f.stockRows->failWrites = true;
    EXPECT_THROW(f.Table2->Post(), EDBEngineError);
    EXPECT_EQ(f.Table2->State(), dsInsert);
    EXPECT_EQ(f.Table2Model->AsString(), "Бук");
    f.stockRows->failWrites = false;
    f.Table2->Post();
    EXPECT_EQ(f.stockRows->rows.size(), 4u);
}

TEST(DataSetFields, PastedNanOrInfinityIsRefusedAsNoNumberAndKeepsTheOldPrice)
{
    StockFixture f(twoProducts(), threeLines());
    f.open();
    int validated = 0;
    f.Table2Zena->OnValidate = [&](TField *) { ++validated; };
    f.Table2->Edit();
    for (const char *text : {"nan", "-NaN", "inf", "-Infinity", "1e400"}) {
        EXPECT_EQ(errorOf<EConvertError>([&] { f.Table2Zena->setText(QString::fromUtf8(text)); }),
                  QStringLiteral("'%1' is not a valid floating point value").arg(QString::fromUtf8(text)));
        EXPECT_EQ(f.Table2Zena->AsFloat(), 30000.0) << text;
    }
    EXPECT_EQ(validated, 0) << "the price rule never sees a text that is no number";
}

TEST(DataSetFields, StringCutNeverSplitsASurrogatePair)
{
    StockFixture f(twoProducts(), threeLines());
    f.open();
    f.Table2->Edit();
    const QString face = QString::fromUtf8("😀");  // two UTF-16 units
    const QString a48 = QString(48, QLatin1Char('a')), a49 = QString(49, QLatin1Char('a'));
    const std::pair<QString, QString> cases[] = {
        {a49 + face, a49},                          // the cut at 50 falls inside the pair: the whole pair goes
        {a48 + face, a48 + face},                   // exactly 50 units: kept whole
        {a48 + face + face, a48 + face},            // the cut falls between two pairs
        {a49 + face.front(), a49},                  // an editor's own limit already cut the pair in half
        {a49 + QStringLiteral("bc"), a49 + QLatin1Char('b')},
    };
    for (const auto &[in, out] : cases) {
        f.Table2Model->setAsString(in);
        EXPECT_EQ(f.Table2Model->AsString(), out) << in.size();
    }
}

TEST(DataSetClose, DestroyingAnOpenTableFreesItsDefaultFieldsAndLetsGoOfTheOthers)
{
    // The window destroys its tables open; the product table's fields were made from its file at open.
    StockFixture f(twoProducts(), threeLines());
    f.open();
    ASSERT_FALSE(f.Table1->Fields().empty());
    QPointer<TField> defaultField = f.Table1->Fields().front();
    auto *products = new TDataSource(&f.owner);
    products->setDataSet(f.Table1);
    delete f.Table1;
    EXPECT_TRUE(defaultField.isNull());
    EXPECT_EQ(f.Table2NSklad->LookupDataSet, nullptr);
    EXPECT_EQ(products->DataSet(), nullptr);
    delete f.Table2;
    EXPECT_EQ(f.Table2Naim->DataSet(), nullptr);
}

TEST(DataSetClose, DiscardsAPendingInsertWithoutPosting)
{
    StockFixture f(twoProducts(), threeLines());
    f.open();
    f.Table2->Insert();
    f.Table2Naim->setAsString("Стул");
    f.Table2Model->setAsString("Бук");
    f.Table2Kolvo->setAsInteger(1);
    f.Table2Zena->setAsFloat(1);
    f.Table2->Close();
    EXPECT_EQ(f.stockRows->rows.size(), 3u);
    EXPECT_EQ(f.Table2->State(), dsInactive);
}

} // namespace

TEST(DataSetSearch, RowStartingWithCountsRowsAsShownAndMovesNothing)
{
    StockFixture f(twoProducts(), threeLines());
    f.open();
    EXPECT_EQ(f.Table2->rowStartingWith(f.Table2Naim, QStringLiteral("ш")), 2);  // Диван, Стол, Шкаф
    EXPECT_EQ(f.Table2->rowStartingWith(f.Table2Naim, QStringLiteral("СТ")), 1);
    EXPECT_EQ(f.Table2->rowStartingWith(f.Table2Naim, QStringLiteral("я")), -1);
    EXPECT_EQ(f.Table2->RecNo(), 1);

    // The pending new record shows at the first row: the rows after it count one more; it is not searched itself.
    f.Table2->Insert();
    f.Table2Naim->setAsString("Шар");
    EXPECT_EQ(f.Table2->rowStartingWith(f.Table2Naim, QStringLiteral("ш")), 3);
    EXPECT_EQ(f.Table2->rowStartingWith(f.Table2Naim, QStringLiteral("шар")), -1);
    EXPECT_EQ(f.Table2->State(), dsInsert);

    EXPECT_THROW(f.Table2->rowStartingWith(f.Table2Summa, QStringLiteral("1")), EDatabaseError);
    f.Table2->Close();
    EXPECT_THROW(f.Table2->rowStartingWith(f.Table2Naim, QStringLiteral("ш")), EDatabaseError);
}
