// Two clerks on one stock, on either driver: the window's tables over real table files or a real server, and
// another process (or connection) committing to the same tables. A save refused for the other clerk's change can be resolved (Cancel shows their version, and the line can
// be changed and deleted again), and the other clerk's saves show by themselves, on the same record.
#include "dataset/Exceptions.h"
#include "stock/StockData.h"
#include "support/CoreApplication.h"
#include "support/DriverDb.h"
#include "support/ErrorText.h"
#include "support/TextPrinter.h"

#include <QTest>
#include <gtest/gtest.h>

using velmo::test::DriverDb;
using velmo::test::DriverKind;

using velmo::test::errorOf;

namespace {

// The demo stock in Naim order: Диван/Уют, Кровать/Соня-160, Стол/Ольха, Стол/Бук-120, Стул/Венский,
// Тумба/ТВ-120, Шкаф/Комфорт-2, Шкаф/Купе-3.
class SharedStock : public ::testing::TestWithParam<DriverKind> {
protected:
    void SetUp() override
    {
        const QString missing = velmo::test::driverMissing(GetParam());
        if (!missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        db = std::make_unique<DriverDb>(GetParam());
        db->createStock(true);
        velmo::test::ensureCoreApplication();  // live view and idle work run on the event loop's timers
        data = createStockData(&owner);
        data.Table1->setName(QStringLiteral("Table1"));
        data.Table2->setName(QStringLiteral("Table2"));
        openStockData(data);
    }

    void standOn(const QString &model)
    {
        data.Table2->First();
        while (!data.Table2->Eof() && data.Table2Model->AsString() != model)
            data.Table2->Next();
        ASSERT_EQ(data.Table2Model->AsString(), model);
    }
    // The demo lines again, from SQL: a second open of the file through the engine in this process would not do
    // (its header check, a plain open and close of the file, would drop this process's locks on it).
    void restock()
    {
        db->exec(QStringLiteral("NALICH.DB"),
                 QStringLiteral("DELETE FROM {T}; INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES "
                                     "('Шкаф', 'Комфорт-2', 3, 12500), ('Стол', 'Ольха', 5, 4200.5), "
                                     "('Диван', 'Уют', 2, 18990), ('Стул', 'Венский', 12, 1350), "
                                     "('Кровать', 'Соня-160', 1, 21400), ('Тумба', 'ТВ-120', 4, 3150.75), "
                                     "('Стол', 'Бук-120', 2, 6800), ('Шкаф', 'Купе-3', 1, 27300)"));
        data.Table2->Refresh();
    }
    void otherClerk(const QString &sql) { db->execElsewhere(QStringLiteral("NALICH.DB"), sql); }
    QVariant inFile(const QString &sql) { return db->query(QStringLiteral("NALICH.DB"), sql); }
    QString contents() const
    {
        return db->column(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT \"Model\" || \"Kolvo\" FROM {T} ORDER BY {id}"))
            .join(QLatin1Char(','));
    }
    // Lets the event loop run until `done` holds, for at most three seconds.
    static bool within(const std::function<bool()> &done) { return QTest::qWaitFor(done, 3000); }

    std::unique_ptr<DriverDb> db;
    QObject owner;
    StockData data;
};

const QString kChanged = QStringLiteral("Couldn't perform the edit because another user changed the record.");
const QString kDeleted = QStringLiteral("Couldn't perform the edit because another user deleted the record.");
const QString kDeleteChanged = QStringLiteral("Couldn't perform the delete because another user changed the record.");
const QString kDeleteDeleted = QStringLiteral("Couldn't perform the delete because another user deleted the record.");

} // namespace

TEST_P(SharedStock, ASaveRefusedForAnotherClerksChangeCanBeResolved)
{
    struct Case {
        const char *other;  // what the other clerk saves while we look at Венский
        bool weDelete;      // else we edit the model and post
        QString message;
        const char *thenShown;  // our current record's model after Cancel (or after the refused delete)
        int thenKolvo;
    };
    const Case cases[] = {
        {"UPDATE {T} SET \"Kolvo\" = 99 WHERE \"Model\" = 'Венский'", false, kChanged, "Венский", 99},
        {"DELETE FROM {T} WHERE \"Model\" = 'Венский'", false, kDeleted, "ТВ-120", 4},
        {"UPDATE {T} SET \"Kolvo\" = 99 WHERE \"Model\" = 'Венский'", true, kDeleteChanged, "Венский", 99},
        {"DELETE FROM {T} WHERE \"Model\" = 'Венский'", true, kDeleteDeleted, "ТВ-120", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.other) + (c.weDelete ? " / delete" : " / edit"));
        restock();
        standOn(QStringLiteral("Венский"));
        TTable *t = data.Table2;
        if (c.weDelete) {
            otherClerk(QString::fromUtf8(c.other));
            const QString before = contents();
            EXPECT_EQ(errorOf([&] { t->Delete(); }), c.message);
            EXPECT_EQ(t->State(), dsBrowse);
            EXPECT_EQ(contents(), before);
        } else {
            t->Edit();
            data.Table2Model->setAsString(QStringLiteral("Мой"));
            otherClerk(QString::fromUtf8(c.other));
            EXPECT_EQ(errorOf([&] { t->Post(); }), c.message);
            EXPECT_EQ(t->State(), dsEdit);
            EXPECT_EQ(data.Table2Model->AsString(), QStringLiteral("Мой"));
            EXPECT_EQ(inFile(QStringLiteral("SELECT count(*) FROM {T} WHERE \"Model\" = 'Мой'")).toLongLong(), 0);
            t->Cancel();
        }
        EXPECT_EQ(data.Table2Model->AsString(), QString::fromUtf8(c.thenShown));
        EXPECT_EQ(data.Table2Kolvo->AsInteger(), c.thenKolvo);
        EXPECT_EQ(t->RecordCount(), inFile(QStringLiteral("SELECT count(*) FROM {T}")).toInt());

        // The line as it is now can be changed, and deleted, again.
        const QString model = data.Table2Model->AsString();
        t->Edit();
        data.Table2Model->setAsString(QStringLiteral("Исправлен"));
        ASSERT_NO_THROW(t->Post());
        EXPECT_EQ(inFile(QStringLiteral("SELECT \"Kolvo\" FROM {T} WHERE \"Model\" = 'Исправлен'")).toInt(), c.thenKolvo);
        otherClerk(QStringLiteral("UPDATE {T} SET \"Zena\" = 1 WHERE \"Model\" = 'Исправлен'"));
        EXPECT_EQ(errorOf([&] { t->Delete(); }), kDeleteChanged);
        ASSERT_NO_THROW(t->Delete());
        EXPECT_EQ(inFile(QStringLiteral("SELECT count(*) FROM {T} WHERE \"Model\" IN ('Исправлен', '%1')").arg(model))
                      .toInt(),
                  0);
    }
}

TEST_P(SharedStock, AnotherClerksSavesShowOnTheirOwnAndTheCurrentLineStays)
{
    struct Case {
        const char *current;  // the model we stand on
        const char *other;    // what the other clerk saves
        const char *shown;    // the model current afterwards
        int recNo;            // and its number
        int count;
    };
    const Case cases[] = {
        {"Венский", "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('Бюро', 'Новое', 1, 10)", "Венский", 6, 9},           // above
        {"Венский", "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('Ящик', 'Новое', 1, 10)", "Венский", 5, 9},           // below
        {"Венский", "UPDATE {T} SET \"Model\" = 'Венский-2' WHERE \"Model\" = 'Венский'", "Венский-2", 5, 8},
        {"Венский", "UPDATE {T} SET \"Naim\" = 'Ящик' WHERE \"Model\" = 'Венский'", "Венский", 8, 8},     // moves
        {"Венский", "DELETE FROM {T} WHERE \"Model\" = 'Венский'", "ТВ-120", 5, 7},                    // current
        {"Венский", "DELETE FROM {T} WHERE \"Model\" = 'Уют'", "Венский", 4, 7},                       // above
        {"Купе-3", "DELETE FROM {T} WHERE \"Model\" = 'Купе-3'", "Комфорт-2", 7, 7},                   // the last
        {"Купе-3", "DELETE FROM {T} WHERE \"Model\" = 'Уют'", "Купе-3", 7, 7},
        {"Уют", "DELETE FROM {T} WHERE \"Model\" = 'Уют'", "Соня-160", 1, 7},                          // the first
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.other);
        restock();
        standOn(QString::fromUtf8(c.current));
        otherClerk(QString::fromUtf8(c.other));
        EXPECT_TRUE(within([&] {
            return data.Table2->RecordCount() == c.count && data.Table2->RecNo() == c.recNo
                && data.Table2Model->AsString() == QString::fromUtf8(c.shown);
        }));
        EXPECT_EQ(data.Table2Model->AsString(), QString::fromUtf8(c.shown));
        EXPECT_EQ(data.Table2->RecNo(), c.recNo);
        EXPECT_EQ(data.Table2->RecordCount(), c.count);
    }
}

TEST_P(SharedStock, APendingRecordIsNotDisturbedAndTheViewCatchesUpAtPost)
{
    standOn(QStringLiteral("Венский"));
    data.Table2->Edit();
    data.Table2Kolvo->setAsInteger(7);
    otherClerk(QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('Бюро', 'Новое', 1, 10)"));
    db->execElsewhere(QStringLiteral("NAIM.db"), QStringLiteral("UPDATE {T} SET \"NSklad\" = 9 WHERE \"Naim\" = 'Стул'"));
    QTest::qWait(1200);
    EXPECT_EQ(data.Table2->State(), dsEdit);
    EXPECT_EQ(data.Table2Kolvo->AsInteger(), 7);
    EXPECT_EQ(data.Table2Model->AsString(), QStringLiteral("Венский"));
    data.Table2->Post();
    EXPECT_EQ(data.Table2->RecordCount(), 9);
    EXPECT_EQ(data.Table2Model->AsString(), QStringLiteral("Венский"));
    EXPECT_EQ(data.Table2->RecNo(), 6);
    // The product table's own save shows in the warehouse number looked up from it.
    EXPECT_TRUE(within([&] { return data.Table2NSklad->AsInteger() == 9; }));
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, SharedStock, ::testing::Values(DriverKind::Sqlite, DriverKind::Postgresql),
                         [](const auto &info) { return velmo::test::driverCaseName(info.param); });
