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
#include "support/ErrorText.h"
#include "support/PgProxy.h"
#include "support/TextPrinter.h"

#include <QTest>
#include <gtest/gtest.h>

using velmo::test::DriverDb;
using velmo::test::DriverKind;
using velmo::test::PgProxy;

namespace {

// The error a call raised, empty when it raised none.
template <class F>
QString errorOf(F &&f)
{
    return velmo::test::errorOf(std::forward<F>(f), QString());
}

QStringList g_notices;
void recordNotice(const QString &text) { g_notices << text; }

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
            if (c.op != Op::Delete) {
                EXPECT_EQ(data.Table2Model->AsString(), model);  // still as typed
            }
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

// A save in doubt that the clerk walked away from (Cancel; for a delete, simply going on) is settled once the server
// answers: by the window's watch when he waits, or when he starts his next change (typing into a line looks the
// product up, so it waits for the server like everything else on the window's one connection). Either way he hears
// once what became of it, landed or not, never as another user's change; the list shows the truth, the next change
// goes through, and no line is stored twice.
TEST_F(InDoubt, ACancelledSaveInDoubtIsSettledToldAndNeverBlamedOnAnotherUser)
{
    struct Case {
        Op op;
        bool landed;
        bool nextStartedWhileAway;
    };
    std::vector<Case> cases;
    // The watch asks once the connection's pause after a failed connect has passed (about a second): one case per
    // kind of write waits for it; what a save that had not landed tells is seen at the next change.
    for (Op op : {Op::Insert, Op::Edit, Op::Delete}) {
        cases.push_back({op, true, false});
        for (bool landed : {false, true})
            cases.push_back({op, landed, true});
    }

    TTable *t = data.Table2;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(QStringLiteral("%1 landed=%2 next while away=%3")
                                    .arg(statementOf(c.op)).arg(c.landed).arg(c.nextStartedWhileAway)));
        const QString first = QStringLiteral("Ель-%1").arg(++n);
        db->exec(QStringLiteral("NALICH.DB"), QStringLiteral("DELETE FROM {T} WHERE \"Model\" = 'Венский'; "
                                                             "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                             "VALUES ('Стул', 'Венский', 12, 1350)"));
        t->Refresh();
        const int linesBefore = rows(QStringLiteral("true"));
        const auto typeLine = [&](const QString &model, int quantity) {
            data.Table2Naim->setAsString(QStringLiteral("Стол"));
            data.Table2Model->setAsString(model);
            data.Table2Kolvo->setAsInteger(quantity);
            data.Table2Zena->setAsFloat(99.99);
        };
        const auto insertLine = [&](const QString &model, int quantity) {
            t->Insert();
            typeLine(model, quantity);
        };
        if (c.op == Op::Insert) {
            insertLine(first, 1);
        } else {
            standOn(QStringLiteral("Венский"));
            if (c.op == Op::Edit) {
                t->Edit();
                data.Table2Kolvo->setAsInteger(11);
            }
        }
        proxy->refuse(true);
        c.landed ? proxy->dropAfter(QString::fromLatin1(statementOf(c.op)))
                 : proxy->dropBefore(QString::fromLatin1(statementOf(c.op)));
        const QString inDoubt = errorOf([&] { c.op == Op::Delete ? t->Delete() : t->Post(); });
        ASSERT_TRUE(inDoubt.contains(QStringLiteral("cannot be learned until it answers"))) << qPrintable(inDoubt);
        t->Cancel();
        g_notices.clear();

        // What the clerk must hear of the save in doubt, and what the list then shows.
        const QString told = c.landed ? (c.op == Op::Delete ? QStringLiteral("the server had kept it: the record is deleted")
                                                            : QStringLiteral("the server had kept it: the record is saved"))
                                      : QStringLiteral("nothing was changed");
        QString refused;
        if (!c.nextStartedWhileAway) {
            proxy->refuse(false);
            EXPECT_TRUE(QTest::qWaitFor([] { return !g_notices.isEmpty(); }, 3000));  // the watch asks by itself
            QTest::qWait(50);
        } else if (c.op == Op::Insert) {
            // Another line, begun while the server is away; what is typed into it looks the product up, which the
            // window's one connection asks the server for, so it is typed once the server is back.
            t->Insert();
            proxy->refuse(false);
            typeLine(first + QStringLiteral("-next"), 1);
            EXPECT_EQ(errorOf([&] { t->Post(); }), QString());
        } else {
            // The line as last read, chosen while the server is away. The edit starts once it is back, since
            // starting it looks the product up on the window's one connection: the save in doubt is settled first,
            // the clerk is told, and he edits the line as it now is (a landed delete leaves nothing to edit).
            standOn(QStringLiteral("Венский"));
            proxy->refuse(false);
            t->Edit();
            if (t->State() == dsEdit) {
                data.Table2Kolvo->setAsInteger(9);
                refused = errorOf([&] { t->Post(); });
                EXPECT_EQ(refused, QString());
            }
        }
        EXPECT_EQ(g_notices.size() + (refused.isEmpty() ? 0 : 1), 1) << qPrintable(g_notices.join('\n'));
        for (const QString &text : g_notices + QStringList{refused}) {
            EXPECT_FALSE(text.contains(QStringLiteral("another user"))) << qPrintable(text);
            if (!text.isEmpty()) {
                EXPECT_TRUE(text.contains(told)) << qPrintable(text);
            }
        }
        EXPECT_EQ(t->State(), dsBrowse);
        EXPECT_EQ(t->RecordCount(), rows(QStringLiteral("true")));
        if (c.op == Op::Insert) {
            EXPECT_EQ(t->Locate(QStringLiteral("Model"), first), c.landed);
        } else if (c.op == Op::Delete && c.landed) {
            EXPECT_FALSE(t->Locate(QStringLiteral("Model"), QStringLiteral("Венский")));
        } else {
            standOn(QStringLiteral("Венский"));
            // The edit after the server came back went through; else the line holds the save in doubt's 11, or what
            // it held before.
            const int held = c.nextStartedWhileAway ? 9 : c.op == Op::Edit && c.landed ? 11 : 12;
            EXPECT_EQ(data.Table2Kolvo->AsInteger(), held);
        }

        // The next change starts from the line as it now is and goes through, with nothing more to say.
        g_notices.clear();
        const QString next = errorOf([&] {
            if (c.op == Op::Insert && !c.landed) {
                insertLine(first, 5);  // not stored: the clerk types it again
                t->Post();
            } else if (c.op == Op::Insert) {
                standOn(first);
                t->Edit();
                data.Table2Kolvo->setAsInteger(5);
                t->Post();
            } else if (c.op == Op::Delete && !c.landed) {
                standOn(QStringLiteral("Венский"));
                t->Delete();
            } else if (c.op == Op::Edit) {
                standOn(QStringLiteral("Венский"));
                t->Edit();
                data.Table2Kolvo->setAsInteger(13);
                t->Post();
            }
        });
        EXPECT_EQ(next, QString());
        EXPECT_TRUE(g_notices.isEmpty()) << qPrintable(g_notices.join('\n'));
        if (c.op == Op::Insert) {
            EXPECT_EQ(rows(QStringLiteral("\"Model\" = '%1'").arg(first)), 1);
            EXPECT_EQ(rows(QStringLiteral("\"Model\" = '%1' AND \"Kolvo\" = 5").arg(first)), 1);
        }
        if (c.op == Op::Edit) {
            EXPECT_EQ(rows(QStringLiteral("\"Model\" = 'Венский' AND \"Kolvo\" = 13")), 1);
        }
        if (c.op == Op::Delete) {
            EXPECT_EQ(rows(QStringLiteral("\"Model\" = 'Венский'")), 0);
        }
        const int added = c.op == Op::Insert ? 1 + (c.nextStartedWhileAway ? 1 : 0) : c.op == Op::Delete ? -1 : 0;
        EXPECT_EQ(rows(QStringLiteral("true")), linesBefore + added);
        EXPECT_EQ(t->RecordCount(), rows(QStringLiteral("true")));
        EXPECT_FALSE(proxy->armed());
        db->exec(QStringLiteral("NALICH.DB"), QStringLiteral("DELETE FROM {T} WHERE \"Model\" LIKE 'Ель-%'"));
    }
}
