// The window over a shared stock whose server goes away and comes back (a proxy that refuses every connection
// stands for it): while it is away both lists keep showing the lines last read, nothing shows a box on its own,
// and each command that needs the server shows one box with the reason; once it is back everything works without
// a restart. A save whose answer was lost ends with the line saved once and one box saying so.
#include "WindowFixture.h"

#include "support/DriverDb.h"
#include "support/PgProxy.h"

#include <QTest>

using velmo::test::DriverDb;
using velmo::test::DriverKind;
using velmo::test::FakeDialogs;

namespace {

class ServerAway : public WindowFixture {
protected:
    void SetUp() override
    {
        const QString missing = velmo::test::driverMissing(DriverKind::Postgresql);
        if (!missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        db = std::make_unique<DriverDb>(DriverKind::Postgresql);
        db->createStock(true);
        proxy = std::make_unique<velmo::test::PgProxy>(*db->pg());
        proxy->servicePointingHere(*db->pg());
        openWindow();
    }
    void TearDown() override { closeWindow(); }

    // The models the stock list shows, and the products the product list shows, as painted.
    QStringList shown() const
    {
        QStringList out;
        for (int r = 0; r < form->DBGrid2->model()->rowCount(); ++r)
            out << cell(form->DBGrid2, r, 1) + QLatin1Char('/') + cell(form->DBGrid2, r, 5);
        for (int r = 0; r < form->DBGrid1->model()->rowCount(); ++r)
            out << cell(form->DBGrid1, r, 0);
        return out;
    }
    QStringList boxes() const
    {
        QStringList out;
        for (const FakeDialogs::Call &c : dialogs.calls)
            if (c.kind != FakeDialogs::Question)
                out << c.text;
        return out;
    }
    // The window's own life for a while: its live view's ticks, repaints.
    static void idle(int ms) { QTest::qWait(ms); }
    int lines(const QString &where) const
    {
        return db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T} WHERE ") + where).toInt();
    }
    void addLine(const QString &model)
    {
        click(form->InsertButton);
        chooseProduct(QStringLiteral("Стол"));
        type(form->DBEdit1, model);
        type(form->DBEdit2, QStringLiteral("2"));
        form->DBEdit3->setFocus();
        type(form->DBEdit3, QStringLiteral("99"));
    }

    std::unique_ptr<DriverDb> db;
    std::unique_ptr<velmo::test::PgProxy> proxy;
};

} // namespace

TEST_F(ServerAway, OneBoxPerCommandTheListsKeepTheirLinesAndAllWorksWhenItIsBack)
{
    idle(100);
    const QStringList before = shown();
    ASSERT_GT(before.size(), 8);
    ASSERT_FALSE(before.contains(QStringLiteral("/")));

    proxy->refuse(true);
    proxy->cutAll();
    idle(1000);  // the live view notices, tries to re-read, and says nothing
    EXPECT_EQ(boxes(), QStringList());
    EXPECT_EQ(shown(), before);

    struct Step {
        const char *what;
        std::function<void()> command;
    };
    const Step steps[] = {
        {"save a new line", [&] { addLine(QStringLiteral("Новая")); dialogs.clear(); click(form->PostButton); }},
        {"cancel it", [&] { click(form->CancelButton); }},
        {"change a line", [&] { click(form->EditButton); type(form->DBEdit1, QStringLiteral("-2")); click(form->PostButton); }},
        {"cancel the change", [&] { click(form->CancelButton); }},
        {"delete a line", [&] { dialogs.answers.push_back(mrYes); click(form->DeleteButton); }},
    };
    const int expectedBoxes[] = {1, 0, 1, 0, 1};
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].what);
        dialogs.clear();
        steps[i].command();
        idle(450);
        const QStringList got = boxes();
        EXPECT_EQ(got.size(), expectedBoxes[i]) << qPrintable(got.join(QStringLiteral("\n")));
        for (const QString &text : got)
            EXPECT_TRUE(text.contains(QStringLiteral("(service 'velmo_test')"))) << qPrintable(text);
        if (form->Table2->State() == dsBrowse) {
            EXPECT_EQ(shown(), before);
        }
    }
    EXPECT_EQ(lines(QStringLiteral("true")), 8);

    // Back: the lists read again on their own, and the clerk's next save goes through, with no box.
    proxy->refuse(false);
    dialogs.clear();
    addLine(QStringLiteral("После"));
    dialogs.clear();
    click(form->PostButton);
    EXPECT_EQ(boxes(), QStringList());
    EXPECT_EQ(form->Table2->State(), dsBrowse);
    EXPECT_EQ(lines(QStringLiteral("\"Model\" = 'После'")), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown().contains(QStringLiteral("После/1")); }, 3000))
        << qPrintable(shown().join(','));
}

TEST_F(ServerAway, ASaveWhoseAnswerWasLostIsSavedOnceAndSaidSo)
{
    for (const bool awayAtFirst : {false, true}) {
        SCOPED_TRACE(awayAtFirst ? "server away at first" : "server there");
        const QString model = awayAtFirst ? QStringLiteral("Потом") : QStringLiteral("Сразу");
        addLine(model);
        dialogs.clear();
        proxy->refuse(awayAtFirst);
        proxy->dropAfter(QStringLiteral("INSERT INTO"));
        click(form->PostButton);
        idle(300);
        if (awayAtFirst) {
            ASSERT_EQ(boxes().size(), 1);
            EXPECT_TRUE(boxes()[0].contains(QStringLiteral("cannot be learned until it answers"))) << qPrintable(boxes()[0]);
            EXPECT_EQ(form->Table2->State(), dsInsert);
            EXPECT_TRUE(form->DBEdit1->isEnabled());
            proxy->refuse(false);
            dialogs.clear();
            click(form->PostButton);  // the clerk's natural second Запомнить
        }
        ASSERT_EQ(boxes().size(), 1) << qPrintable(boxes().join('\n'));
        EXPECT_TRUE(boxes()[0].contains(QStringLiteral("the record is saved"))) << qPrintable(boxes()[0]);
        EXPECT_EQ(form->Table2->State(), dsBrowse);
        EXPECT_FALSE(form->DBEdit1->isEnabled());
        EXPECT_EQ(form->DBText1->text(), QStringLiteral("1"));
        EXPECT_EQ(lines(QStringLiteral("\"Model\" = '%1'").arg(model)), 1);
        EXPECT_EQ(cell(form->DBGrid2, form->DBGrid2->currentIndex().row(), 1), model);
    }
}

// The clerk changes a line, the answer is lost while the server is away, and he gives up (Отменить). Once it is
// back the window asks by itself: one box says the change was kept, the list shows it, and his next change of that
// line starts from it and goes through; nothing is ever said to be another user's.
TEST_F(ServerAway, AChangeInDoubtTheClerkCancelledIsToldKeptAndTheNextChangeGoesThrough)
{
    idle(100);
    const QString model = form->Table2Model->AsString();
    const int kolvo = titles(form->DBGrid2).indexOf(form->Table2Kolvo->DisplayName());
    ASSERT_GE(kolvo, 0);
    const auto setQuantity = [&](const QString &text) {
        form->DBEdit2->setFocus();
        QTest::keyClick(form->DBEdit2, Qt::Key_End);
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(form->DBEdit2, Qt::Key_Backspace);
        type(form->DBEdit2, text);
    };
    // The number the list shows for the current line (it shows "11 шт").
    const auto shownQuantity = [&] {
        return cell(form->DBGrid2, form->DBGrid2->currentIndex().row(), kolvo).section(QLatin1Char(' '), 0, 0);
    };
    const auto held = [&](int quantity) {
        return lines(QStringLiteral("\"Model\" = '%1' AND \"Kolvo\" = %2").arg(model).arg(quantity));
    };
    const int linesBefore = lines(QStringLiteral("true"));

    proxy->refuse(true);
    proxy->dropAfter(QStringLiteral("UPDATE"));
    click(form->EditButton);
    setQuantity(QStringLiteral("11"));
    dialogs.clear();
    click(form->PostButton);
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_TRUE(boxes()[0].contains(QStringLiteral("cannot be learned until it answers"))) << qPrintable(boxes()[0]);
    EXPECT_EQ(held(11), 1);  // the server kept it; the window cannot know yet
    dialogs.clear();
    click(form->CancelButton);
    idle(100);
    EXPECT_EQ(boxes(), QStringList());

    proxy->refuse(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes().isEmpty(); }, 3000));
    idle(450);
    ASSERT_EQ(boxes().size(), 1) << qPrintable(boxes().join('\n'));
    EXPECT_TRUE(boxes()[0].contains(QStringLiteral("the server had kept it: the record is saved"))) << qPrintable(boxes()[0]);
    EXPECT_EQ(form->Table2Model->AsString(), model);
    EXPECT_EQ(shownQuantity(), QStringLiteral("11"));

    dialogs.clear();
    click(form->EditButton);
    EXPECT_EQ(form->DBEdit2->text(), QStringLiteral("11"));
    setQuantity(QStringLiteral("12"));
    click(form->PostButton);
    idle(100);
    EXPECT_EQ(boxes(), QStringList());
    EXPECT_EQ(form->Table2->State(), dsBrowse);
    EXPECT_EQ(held(12), 1);
    EXPECT_EQ(shownQuantity(), QStringLiteral("12"));
    EXPECT_EQ(lines(QStringLiteral("true")), linesBefore);
}
