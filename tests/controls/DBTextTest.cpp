// The data label: the display text of its field for the current record, also for a looked-up field whose key
// changes while the record is edited.
#include "FormFixture.h"

#include "controls/TDBText.h"

namespace {

class DBTextTest : public FormFixture {
protected:
    TDBText *label(const QString &fieldName)
    {
        auto *text = new TDBText(form);
        text->setDataSource(DataSource2);
        text->setDataField(fieldName);
        return text;
    }
};

TEST_F(DBTextTest, FollowsTheCurrentRecordItsChangesAndTheState)
{
    TDBText *nsklad = label(QStringLiteral("NSklad"));
    TDBText *kolvo = label(QStringLiteral("Kolvo"));
    EXPECT_EQ(nsklad->text(), QStringLiteral("1"));
    EXPECT_EQ(kolvo->text(), QStringLiteral("12 шт"));
    Table2->Next();
    EXPECT_EQ(nsklad->text(), QStringLiteral("2"));
    Table2->Edit();
    EXPECT_EQ(kolvo->text(), QStringLiteral("3"));
    Table2Naim->setAsString(QStringLiteral("Стол"));
    EXPECT_EQ(nsklad->text(), QStringLiteral("1")) << "the looked-up value follows its key";
    Table2->Cancel();
    EXPECT_EQ(nsklad->text(), QStringLiteral("2"));
    Table2->Insert();
    EXPECT_EQ(nsklad->text(), QString());
    Table2->Cancel();
    Table2->Close();
    EXPECT_EQ(nsklad->text(), QString());
    EXPECT_EQ(kolvo->text(), QString());
}

TEST_F(DBTextTest, EmptyTableShowsNothing)
{
    while (!Table2->IsEmpty())
        Table2->Delete();
    TDBText *kolvo = label(QStringLiteral("Kolvo"));
    EXPECT_EQ(kolvo->text(), QString());
}

} // namespace
