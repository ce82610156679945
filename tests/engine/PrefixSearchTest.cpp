// Type-ahead's search: the first row in the current order whose text starts with a prefix, letters in any case,
// answered by SQLite from range seeks. Each case is checked against the walk over the rows that any driver inherits.
#include "engine/Driver.h"
#include "engine/sqlite/SqliteTable.h"
#include "support/TempAlias.h"
#include "tests/engine/EngineTestUtil.h"

using namespace velmo::engine;
using velmo::test::TempAlias;

namespace {

class PrefixSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In rowid order. "стп" lies just past every name starting with "сто"; capitals sort before small letters.
        alias.execSql(QStringLiteral("NAIM.db"),
                      QStringLiteral("INSERT INTO NAIM (Naim, NSklad) VALUES ('стп', 1), ('Шкаф', 2), ('стул', 3), "
                                     "('СТОЛ', 12), ('Стол', 5), ('Диван', 6), ('Kiste', 7), ('kino', 8)"));
        products = openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"));
    }
    // The name found for `prefix`, checked against the walk; empty when none.
    QString found(const QString &prefix, int column = 0)
    {
        const qint64 pos = products->findPrefix(column, prefix);
        EXPECT_EQ(pos, products->Table::findPrefix(column, prefix)) << qPrintable(prefix);
        return pos < 0 ? QString() : products->rowAt(pos)[0].toString();
    }
    TempAlias alias{TempAlias::Tables::Empty};
    std::unique_ptr<Table> products;
};

TEST_F(PrefixSearch, FindsTheFirstRowInTheCurrentOrderInAnyCase)
{
    struct Case { const char *prefix, *inRowOrder, *inNameOrder; };
    const Case cases[] = {
        {"с", "стп", "СТОЛ"},
        {"ст", "стп", "СТОЛ"},
        {"сто", "СТОЛ", "СТОЛ"},   // the range stops short of "стп"
        {"СТОл", "СТОЛ", "СТОЛ"},
        {"сту", "стул", "стул"},
        {"k", "Kiste", "Kiste"},
        {"KIN", "kino", "kino"},
        {"д", "Диван", "Диван"},
        {"я", "", ""},
        {"стола", "", ""},         // longer than every name
        {"", "стп", "Kiste"},      // every name starts with nothing
    };
    for (const Case &c : cases)
        EXPECT_EQ(found(QString::fromUtf8(c.prefix)), QString::fromUtf8(c.inRowOrder)) << c.prefix;
    products->setOrder(QStringLiteral("NaimLookup"));
    for (const Case &c : cases)
        EXPECT_EQ(found(QString::fromUtf8(c.prefix)), QString::fromUtf8(c.inNameOrder)) << c.prefix << " by name";
}

TEST_F(PrefixSearch, ANumberColumnIsSearchedAsText)
{
    EXPECT_EQ(found(QStringLiteral("1"), 1), QStringLiteral("стп"));
    EXPECT_EQ(found(QStringLiteral("12"), 1), QStringLiteral("СТОЛ"));
    EXPECT_EQ(found(QStringLiteral("4"), 1), QString());
}

TEST_F(PrefixSearch, FindsAnotherClerksRowsOnceTheViewIsReRead)
{
    alias.execSql(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO NAIM (Naim, NSklad) VALUES ('Яблоня', 9)"));
    products->refresh();
    EXPECT_EQ(found(QStringLiteral("я")), QStringLiteral("Яблоня"));
    alias.execSql(QStringLiteral("NAIM.db"), QStringLiteral("DELETE FROM NAIM WHERE Naim = 'Яблоня'"));
    products->refresh();
    EXPECT_EQ(found(QStringLiteral("я")), QString());
}

TEST_F(PrefixSearch, AnIndexOnTheColumnAnswersWithoutReadingTheOrdersRows)
{
    auto *file = dynamic_cast<sqlite::SqliteTable *>(products.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(found(QStringLiteral("KIN")), QStringLiteral("kino"));  // the last row
    products->refresh();
    EXPECT_EQ(products->findPrefix(0, QStringLiteral("KIN")), 7);
    EXPECT_EQ(file->cachedPages(), 0u) << "no page of the order was read";
}

TEST_F(PrefixSearch, AColumnWithoutAnIndexIsStillSearched)
{
    alias.execSql(QStringLiteral("NALICH.DB"),
                  QStringLiteral("INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES ('Стол', 'Ольха', 1, 1.0), "
                                 "('Стул', 'ольха-2', 1, 1.0), ('Шкаф', 'Бук', 1, 1.0)"));
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    stock->setOrder(QStringLiteral("Naim"));
    EXPECT_EQ(stock->findPrefix(1, QStringLiteral("ОЛЬХА-")), 1);
    EXPECT_EQ(stock->findPrefix(1, QStringLiteral("бу")), 2);
    EXPECT_EQ(stock->findPrefix(1, QStringLiteral("бук-")), -1);
}

} // namespace
