// A line deleted with "Удалить" after another program removed lines above it, before the window's next look at the
// table (as while the question "Вы действительно хотите удалить запись?" is open, when the window does not re-read):
// the line asked about goes, and the clerk then stands on the line that followed it.
#include "WindowFixture.h"

#include <QApplication>

namespace {

class StaleDelete : public WindowFixture {
protected:
    void SetUp() override
    {
        alias.execSql("NALICH.DB", QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                                                  "INSERT INTO NALICH SELECT printf('Товар%04d', i), printf('М-%04d', i), i, 1 FROM n"));
        openWindow();
    }
};

} // namespace

TEST_F(StaleDelete, TheLineAfterTheDeletedOneBecomesCurrent)
{
    form->Table2->setRecNo(10);
    ASSERT_EQ(form->DBEdit1->text(), "М-0010");
    // Another program takes five lines above the current one; no tick has run since.
    alias.execSqlElsewhere("NALICH.DB", QStringLiteral("DELETE FROM NALICH WHERE Model BETWEEN 'М-0002' AND 'М-0006'"));

    dialogs.answers.push_back(mrYes);
    click(form->DeleteButton);
    ASSERT_EQ(dialogs.texts(velmo::test::FakeDialogs::Question),
              QStringList({"Вы действительно хотите удалить запись?"}));
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT count(*) FROM NALICH WHERE Model = 'М-0010'").toInt(), 0);
    EXPECT_EQ(linesInFile(), 24);
    EXPECT_EQ(form->DBEdit1->text(), "М-0011") << "the clerk skipped lines М-0011 to М-0015";
    form->Table2->pollNow();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->DBEdit1->text(), "М-0011");
    EXPECT_EQ(form->Table2->RecNo(), 5);
}
