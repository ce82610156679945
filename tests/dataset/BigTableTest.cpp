// A stock too big to count at open: the dataset stands on records by estimated positions, the table corrects them in
// idle time, and whatever the dataset does in between is done to the record it shows.
#include "stock/StockData.h"
#include "support/CoreApplication.h"
#include "support/TempAlias.h"
#include "support/TextPrinter.h"

#include <QTest>
#include <gtest/gtest.h>

using velmo::test::TempAlias;

namespace {

// 210,000 row ids, every fifth line deleted: the span of the ids, the count the table starts from, is 42,000 too high.
class BigStock : public ::testing::Test {
protected:
    void SetUp() override
    {
        velmo::test::ensureCoreApplication();  // live view and idle work run on the event loop's timers
        alias.execSql(QStringLiteral("NALICH.DB"),
                      QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 210000) "
                                     "INSERT INTO NALICH SELECT printf('Т%06d', (i * 7919) % 210011), printf('М%06d', i), "
                                     "1, 1 FROM n; DELETE FROM NALICH WHERE rowid % 5 = 0"));
        data = createStockData(&owner);
        data.Table2->setName(QStringLiteral("Table2"));
        openStockData(data);
    }
    QVariant inFile(const QString &sql) { return alias.querySql(QStringLiteral("NALICH.DB"), sql); }
    // The number a line has in Naim order, from the file.
    int recNoInFile(const QString &model)
    {
        return inFile(QStringLiteral("SELECT count(*) + 1 FROM NALICH WHERE (Naim, rowid) < "
                                     "(SELECT Naim, rowid FROM NALICH WHERE Model = '%1')").arg(model)).toInt();
    }

    TempAlias alias{TempAlias::Tables::Empty};
    QObject owner;
    StockData data;
};

} // namespace

TEST_F(BigStock, EstimatedPlacesAreCorrectedAndTheRecordShownIsTheOneWorkedOn)
{
    TTable *t = data.Table2;
    EXPECT_EQ(t->RecordCount(), 209999);  // the estimate, until counted
    t->Last();
    const QString last = inFile(QStringLiteral("SELECT Model FROM NALICH ORDER BY Naim DESC, rowid DESC LIMIT 1")).toString();
    EXPECT_EQ(data.Table2Model->AsString(), last);

    // Idle time counts the table: the count and the last line's number become exact, on the same line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->RecordCount() == 168000 && t->RecNo() == 168000; }, 10000))
        << t->RecordCount() << " / " << t->RecNo();
    EXPECT_EQ(data.Table2Model->AsString(), last);

    // A line far in, found by its key, is the line edited; its number is exact once idle work is done.
    const QString far = QStringLiteral("М123456");
    ASSERT_TRUE(t->Locate(QStringLiteral("Model"), far));
    t->Edit();
    data.Table2Kolvo->setAsInteger(77);
    t->Post();
    EXPECT_EQ(inFile(QStringLiteral("SELECT group_concat(Model) FROM NALICH WHERE Kolvo = 77")).toString(), far);
    EXPECT_EQ(t->RecNo(), recNoInFile(far));
    EXPECT_EQ(data.Table2Model->AsString(), far);

    // A post far in, right after another connection's commit: placed by estimate, shown, then corrected.
    alias.execSql(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO NALICH VALUES ('А', 'Чужая', 1, 1)"));
    t->Insert();
    data.Table2Naim->setAsString(QStringLiteral("Т150000"));
    data.Table2Model->setAsString(QStringLiteral("Моя"));
    data.Table2Kolvo->setAsInteger(1);
    data.Table2Zena->setAsFloat(1);
    t->Post();
    EXPECT_EQ(data.Table2Model->AsString(), QStringLiteral("Моя"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->RecNo() == recNoInFile(QStringLiteral("Моя")); }, 10000))
        << t->RecNo() << " / " << recNoInFile(QStringLiteral("Моя"));
    EXPECT_EQ(t->RecordCount(), 168002);
    EXPECT_EQ(data.Table2Model->AsString(), QStringLiteral("Моя"));
    t->Delete();
    EXPECT_EQ(inFile(QStringLiteral("SELECT count(*) FROM NALICH WHERE Model = 'Моя'")).toInt(), 0);
    EXPECT_EQ(inFile(QStringLiteral("SELECT count(*) FROM NALICH")).toInt(), 168001);
}
