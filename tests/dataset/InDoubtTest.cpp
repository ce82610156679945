// Saves whose answer was lost, through the window's tables on a real PostgreSQL server behind a proxy that cuts the
// link at the moment a case names: before the statement reaches the server, or after the server committed it and
// before its answer came back; the server then answers again at once, or only after the clerk's first retry. Whatever
// happened, a line is never stored twice, a change never applied twice, and the clerk ends up seeing the truth:
// done (Browse, the line in the list, one notice that the connection was lost and the save went through) or not
// done (the record still pending as typed).
#include "dataset/Exceptions.h"
#include "stock/StockData.h"
#include "support/CoreApplication.h"
#include "support/DriverDb.h"
#include "support/PgProxy.h"
#include "support/TextPrinter.h"

#include <gtest/gtest.h>

using velmo::test::DriverDb;
using velmo::test::DriverKind;
using velmo::test::PgProxy;

namespace {

QStringList g_notices;
void recordNotice(const QString &text) { g_notices << text; }

template <class F>
QString errorOf(F &&f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message;
    }
    return QString();
}

class InDoubt : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = velmo::test::driverMissing(DriverKind::Postgresql);
        if (!missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        db = std::make_unique<DriverDb>(DriverKind::Postgresql);
        db->createStock(true);
        proxy = std::make_unique<PgProxy>(*db->pg());
        proxy->servicePointingHere(*db->pg());
        velmo::test::ensureCoreApplication();
        data = createStockData(&owner);
        data.Table2->setName(QStringLiteral("Table2"));
        openStockData(data);
        SetNoticeHook(&recordNotice);
        g_notices.clear();
    }
    void TearDown() override { SetNoticeHook(nullptr); }

    int rows(const QString &where) const
    {
        return db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T} WHERE ") + where).toInt();
    }
    void standOn(const QString &model)
    {
        ASSERT_TRUE(data.Table2->Locate(QStringLiteral("Model"), model));
    }

    std::unique_ptr<DriverDb> db;
    std::unique_ptr<PgProxy> proxy;
    QObject owner;
    StockData data;
};

enum class Op { Insert, Edit, Delete };
enum class Cut { BeforeTheServer, AfterTheCommit };

const char *statementOf(Op op)
{
    return op == Op::Insert ? "INSERT INTO" : op == Op::Edit ? "UPDATE" : "DELETE FROM";
}

} // namespace

TEST_F(InDoubt, ASaveWhoseAnswerWasLostIsDoneOnceAndShownAsItIs)
{
    struct Case {
        Op op;
        Cut cut;
        bool serverAwayAfterwards;  // the clerk's first retry still finds the server unreachable
    };
    std::vector<Case> cases;
    for (Op op : {Op::Insert, Op::Edit, Op::Delete})
        for (Cut cut : {Cut::BeforeTheServer, Cut::AfterTheCommit})
            for (bool away : {false, true})
                cases.push_back({op, cut, away});

    TTable *t = data.Table2;
    int n = 0;
    for (const Case &c : cases) {
        const QString model = QStringLiteral("Дуб-%1").arg(++n);
        SCOPED_TRACE(qPrintable(QStringLiteral("%1 %2 %3").arg(statementOf(c.op)).arg(int(c.cut)).arg(c.serverAwayAfterwards)));
        g_notices.clear();
        // What the database holds when the operation was done once: the line `model` with quantity 3 (insert, edit)
        // or Венский gone (delete).
        const auto doneOnce = [&] {
            if (c.op == Op::Delete)
                return rows(QStringLiteral("\"Model\" = 'Венский'")) == 0;
            return rows(QStringLiteral("\"Model\" = '%1'").arg(model)) == 1 &&
                   rows(QStringLiteral("\"Model\" = '%1' AND \"Kolvo\" = 3 AND abs(\"Zena\" - 12.30) < 1e-9").arg(model)) == 1;
        };
        db->exec(QStringLiteral("NALICH.DB"), QStringLiteral("DELETE FROM {T} WHERE \"Model\" LIKE 'Дуб-%'; "
                                                             "DELETE FROM {T} WHERE \"Model\" = 'Венский'; "
                                                             "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                             "VALUES ('Стул', 'Венский', 12, 1350)"));
        t->Refresh();
        const int linesBefore = rows(QStringLiteral("true"));
        const auto operate = [&] {
            if (c.op == Op::Delete)
                t->Delete();
            else
                t->Post();
        };
        if (c.op == Op::Insert) {
            t->Insert();
            data.Table2Naim->setAsString(QStringLiteral("Стол"));
            data.Table2Model->setAsString(model);
            data.Table2Kolvo->setAsInteger(c.serverAwayAfterwards ? 2 : 3);
            data.Table2Zena->setAsFloat(12.30);
        } else {
            standOn(QStringLiteral("Венский"));
            if (c.op == Op::Edit) {
                t->Edit();
                data.Table2Model->setAsString(model);
                data.Table2Kolvo->setAsInteger(c.serverAwayAfterwards ? 2 : 3);
                data.Table2Zena->setAsFloat(12.30);
            }
        }
        const TDataSetState pending = t->State();
        proxy->refuse(c.serverAwayAfterwards);
        if (c.cut == Cut::BeforeTheServer)
            proxy->dropBefore(QString::fromLatin1(statementOf(c.op)));
        else
            proxy->dropAfter(QString::fromLatin1(statementOf(c.op)));

        QString error = errorOf(operate);
        EXPECT_EQ(proxy->drops(), n);
        if (!c.serverAwayAfterwards && c.cut == Cut::AfterTheCommit) {
            // Found done at once: done, and said so once.
            EXPECT_EQ(error, QString());
            EXPECT_EQ(g_notices.size(), 1);
            EXPECT_TRUE(g_notices.value(0).contains(QStringLiteral("was lost after"))) << qPrintable(g_notices.value(0));
            EXPECT_TRUE(g_notices.value(0).contains(QStringLiteral("the server had kept it"))) << qPrintable(g_notices.value(0));
        } else {
            EXPECT_TRUE(error.contains(QStringLiteral("service 'velmo_test'"))) << qPrintable(error);
            EXPECT_TRUE(error.contains(c.serverAwayAfterwards ? QStringLiteral("cannot be learned until it answers")
                                                              : QStringLiteral("nothing was changed")))
                << qPrintable(error);
            EXPECT_EQ(t->State(), pending);
            EXPECT_TRUE(g_notices.isEmpty());
            if (c.op != Op::Delete)
                EXPECT_EQ(data.Table2Model->AsString(), model);  // still as typed
            if (c.serverAwayAfterwards) {
                // The clerk presses again while the server is still away: refused the same way, nothing sent.
                EXPECT_TRUE(errorOf(operate).contains(QStringLiteral("cannot be learned until it answers")));
                EXPECT_EQ(t->State(), pending);
                proxy->refuse(false);
                if (c.op != Op::Delete)
                    data.Table2Kolvo->setAsInteger(3);  // and corrects the quantity before the server is back
            }
            // The retry: done now, once (found done, or sent for the first time).
            const bool foundDone = c.cut == Cut::AfterTheCommit;
            EXPECT_EQ(errorOf(operate), QString());
            EXPECT_EQ(g_notices.size(), foundDone ? 1 : 0) << qPrintable(g_notices.join('\n'));
        }
        EXPECT_TRUE(doneOnce());
        EXPECT_EQ(rows(QStringLiteral("true")), linesBefore + (c.op == Op::Insert ? 1 : c.op == Op::Delete ? -1 : 0));
        // The window shows the truth: Browse, the line in the list (and current), the count as the server has it.
        EXPECT_EQ(t->State(), dsBrowse);
        EXPECT_EQ(t->RecordCount(), rows(QStringLiteral("true")));
        if (c.op != Op::Delete) {
            EXPECT_EQ(data.Table2Model->AsString(), model);
            EXPECT_EQ(data.Table2Kolvo->AsInteger(), 3);
        } else {
            EXPECT_FALSE(t->Locate(QStringLiteral("Model"), QStringLiteral("Венский")));
        }
        EXPECT_FALSE(proxy->armed());
    }
}

// A save in doubt whose record the clerk cancels is still looked for before the table's next write: the next line
// is stored once, and the one in doubt shows in the list exactly when it was stored.
TEST_F(InDoubt, ACancelledSaveInDoubtIsSettledBeforeTheNextWrite)
{
    TTable *t = data.Table2;
    for (const bool landed : {false, true}) {
        SCOPED_TRACE(landed ? "landed" : "not landed");
        const QString first = landed ? QStringLiteral("Ель-1") : QStringLiteral("Ель-0");
        t->Insert();
        data.Table2Naim->setAsString(QStringLiteral("Стол"));
        data.Table2Model->setAsString(first);
        data.Table2Kolvo->setAsInteger(1);
        data.Table2Zena->setAsFloat(99.99);
        proxy->refuse(true);
        landed ? proxy->dropAfter(QStringLiteral("INSERT INTO")) : proxy->dropBefore(QStringLiteral("INSERT INTO"));
        EXPECT_FALSE(errorOf([&] { t->Post(); }).isEmpty());
        t->Cancel();
        proxy->refuse(false);
        t->Insert();
        data.Table2Naim->setAsString(QStringLiteral("Стол"));
        data.Table2Model->setAsString(first + QStringLiteral("-next"));
        data.Table2Kolvo->setAsInteger(1);
        data.Table2Zena->setAsFloat(99.99);
        EXPECT_EQ(errorOf([&] { t->Post(); }), QString());
        EXPECT_EQ(rows(QStringLiteral("\"Model\" = '%1'").arg(first)), landed ? 1 : 0);
        EXPECT_EQ(rows(QStringLiteral("\"Model\" = '%1-next'").arg(first)), 1);
        EXPECT_EQ(t->Locate(QStringLiteral("Model"), first), landed);
        EXPECT_EQ(t->RecordCount(), rows(QStringLiteral("true")));
    }
}
