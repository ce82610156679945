// Every search in the product table ends a pending change of it first: the warehouse number of the stock line
// being edited, a Lookup, and a Locate (the product selector's search) all see the product table as it will be
// stored, and what the clerk typed into the product list is stored (or an untouched new product dropped), never
// left pending under a search that read past it. The window's own tables and fields over real table files.
#include "stock/StockData.h"
#include "support/TempAlias.h"
#include "support/TextPrinter.h"

#include <gtest/gtest.h>

using velmo::test::TempAlias;

namespace {

struct Stock {
    Stock()
    {
        data = createStockData(&owner);
        data.Table1->setName(QStringLiteral("Table1"));
        data.Table2->setName(QStringLiteral("Table2"));
        openStockData(data);
    }
    TField *productField(const char *name) const { return data.Table1->FieldByName(QString::fromLatin1(name)); }
    qint64 products() const { return alias.querySql(QStringLiteral("NAIM.db"), QStringLiteral("SELECT count(*) FROM NAIM")).toLongLong(); }
    QVariant skladInFile(const QString &naim) const
    {
        return alias.querySql(QStringLiteral("NAIM.db"),
                              QStringLiteral("SELECT NSklad FROM NAIM WHERE Naim = '%1'").arg(naim));
    }

    TempAlias alias{TempAlias::Tables::Demo};
    QObject owner;
    StockData data;
};

} // namespace

TEST(LookupFaults, ASearchInTheProductTableEndsItsPendingChangeFirst)
{
    // What the clerk left pending in the product list; the product the search then asks for, and its warehouse
    // number as the search must see it.
    struct Pending {
        const char *what;
        std::function<void(Stock &)> leave;
        const char *naim;
        int sklad;
        int productsAdded;  // rows the end of the change adds to the file
    };
    const Pending pendings[] = {
        {"a changed warehouse number",
         [](Stock &s) {
             ASSERT_TRUE(s.data.Table1->Locate(QStringLiteral("Naim"), QStringLiteral("Шкаф")));
             s.data.Table1->Edit();
             s.productField("NSklad")->setAsInteger(9);
         },
         "Шкаф", 9, 0},
        {"a new product, filled in",
         [](Stock &s) {
             s.data.Table1->Insert();
             s.productField("Naim")->setAsString(QStringLiteral("Кресло"));
             s.productField("NSklad")->setAsInteger(4);
         },
         "Кресло", 4, 1},
        {"a new product, untouched", [](Stock &s) { s.data.Table1->Insert(); }, "Шкаф", 2, 0},
    };
    struct Search {
        const char *what;
        std::function<QVariant(Stock &, const QString &)> run;  // the warehouse number it found
    };
    const Search searches[] = {
        {"the product of the stock line being added",
         [](Stock &s, const QString &naim) {
             s.data.Table2->Insert();
             s.data.Table2Naim->setAsString(naim);
             return s.data.Table2NSklad->Value();
         }},
        {"Lookup",
         [](Stock &s, const QString &naim) {
             return s.data.Table1->Lookup(QStringLiteral("Naim"), naim, QStringLiteral("NSklad"));
         }},
        {"Locate",
         [](Stock &s, const QString &naim) {
             EXPECT_TRUE(s.data.Table1->Locate(QStringLiteral("Naim"), naim));
             return s.productField("NSklad")->Value();
         }},
    };
    for (const Pending &p : pendings) {
        for (const Search &search : searches) {
            SCOPED_TRACE(std::string(p.what) + ", then " + search.what);
            Stock s;
            const qint64 before = s.products();
            p.leave(s);
            ASSERT_NE(s.data.Table1->State(), dsBrowse);
            // Only showing the stock lines (their warehouse numbers looked up) leaves the product pending.
            for (qint64 row = 0; row < s.data.Table2->rowCount(); ++row)
                s.data.Table2->fieldTextAt(row, s.data.Table2NSklad);
            ASSERT_NE(s.data.Table1->State(), dsBrowse);

            const QString naim = QString::fromUtf8(p.naim);
            EXPECT_EQ(search.run(s, naim).toInt(), p.sklad);
            EXPECT_EQ(s.data.Table1->State(), dsBrowse);
            EXPECT_EQ(s.products(), before + p.productsAdded);
            EXPECT_EQ(s.skladInFile(naim).toInt(), p.sklad);
        }
    }
}
