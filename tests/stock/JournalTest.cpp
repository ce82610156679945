// The window's own saves in the stock's journal: a line added, changed and deleted through the window is recorded
// as three changes of the clerk's, with the line before and after, by the same triggers that record other programs.
#include "WindowFixture.h"

#include "engine/Driver.h"

#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace velmo::engine;
using velmo::test::FakeDialogs;

// Drives the form through add, change and delete, then reads the journal back through the engine
// and compares it change by change.
TEST_F(StockWindow, TheWindowsSavesAreJournalledAsTheClerksOwn)
{
    click(form->InsertButton);
    chooseProduct("Стул");
    form->DBEdit1->setFocus();
    type(form->DBEdit1, "Венский");
    QTest::keyClick(form->DBEdit1, Qt::Key_Tab);
    type(form->DBEdit2, "12");
    QTest::keyClick(form->DBEdit2, Qt::Key_Tab);
    type(form->DBEdit3, "1350");
    click(form->PostButton);
    click(form->EditButton);
    form->DBEdit2->setFocus();
    // With the old 12 selected, the typed 2 replaces it instead of joining it.
    form->DBEdit2->selectAll();
    type(form->DBEdit2, "2");
    click(form->PostButton);
    // Queued before the click, because the delete question is asked while the click is being
    // handled.
    dialogs.answers = {mrYes};
    click(form->DeleteButton);
    ASSERT_TRUE(dialogs.texts(FakeDialogs::Error).isEmpty()) << dialogs.texts(FakeDialogs::Error).join("|").toStdString();
    // The line deleted is the one just added, so the count comes out three.
    ASSERT_EQ(linesInFile(), 3);

    auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    auto journal = table->readJournal({});
    const QString clerk = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    struct Expected {
        ChangeKind kind;
        qint64 kolvoBefore, kolvoAfter;  // -1: no such side
    };
    // Newest change first: the delete saw 2, the update took 12 to 2, and the insert, read last,
    // has only an after side.
    const Expected expected[] = {{ChangeKind::Delete, 2, -1}, {ChangeKind::Update, 12, 2}, {ChangeKind::Insert, -1, 12}};
    RowId row = 0;
    for (const Expected &e : expected) {
        const auto change = journal->next();
        ASSERT_TRUE(change);
        EXPECT_EQ(change->kind, e.kind);
        EXPECT_EQ(change->user, clerk);
        const qsizetype kolvo = change->fields.indexOf(QStringLiteral("Kolvo"));
        const qsizetype model = change->fields.indexOf(QStringLiteral("Model"));
        // indexOf gives -1 for a missing field, which must stop the test before the cast to
        // size_t.
        ASSERT_GE(kolvo, 0);
        // For the delete, before must hold 2 and after must be empty; the update has both sides
        // checked.
        for (const auto &[side, value] : {std::pair{&change->before, e.kolvoBefore}, std::pair{&change->after, e.kolvoAfter}}) {
            ASSERT_EQ(side->empty(), value < 0);
            if (value >= 0) {
                EXPECT_EQ(side->at(size_t(kolvo)), QVariant(value));
                EXPECT_EQ(side->at(size_t(model)).toString(), QStringLiteral("Венский"));
            }
        }
        // Zero means no change has been read yet, so the comparison starts with the second.
        if (row != 0) {
            EXPECT_EQ(change->row, row) << "one line throughout";
        }
        row = change->row;
    }
}
