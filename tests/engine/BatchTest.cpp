// Batches: many writes as one transaction. Another connection sees none of them before the commit and all of them
// after; a rollback, or a table closed with its batch still open, leaves the file as it was.
#include "engine/Driver.h"
#include "engine/EngineError.h"
#include "support/MemoryTable.h"
#include "support/TempAlias.h"

#include <gtest/gtest.h>

using velmo::engine::Row;
using velmo::test::TempAlias;

namespace {

Row line(const QString &naim, int kolvo)
{
    return {naim, QStringLiteral("Модель"), qint64(kolvo), 10.5};
}

int rowsSeenByAnother(const TempAlias &db)
{
    return db.querySql(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM NALICH")).toInt();
}

} // namespace

TEST(BatchTest, OthersSeeTheRowsOnlyWhenTheBatchCommits)
{
    TempAlias db(TempAlias::Tables::Demo);
    const int demo = rowsSeenByAnother(db);
    auto table = velmo::engine::openTable(db.aliasName(), QStringLiteral("NALICH.DB"));

    table->beginBatch();
    EXPECT_EQ(table->count(), demo);
    table->removeAll();
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(table->insert(line(QStringLiteral("Стол"), i)), -1);
    EXPECT_EQ(rowsSeenByAnother(db), demo);
    table->commitBatch();
    EXPECT_EQ(rowsSeenByAnother(db), 500);
    EXPECT_EQ(table->count(), 500);  // the view is re-read after the batch
}

TEST(BatchTest, ARollbackOrAClosedTableLeavesTheFileAsItWas)
{
    TempAlias db(TempAlias::Tables::Demo);
    const int demo = rowsSeenByAnother(db);
    {
        auto table = velmo::engine::openTable(db.aliasName(), QStringLiteral("NALICH.DB"));
        table->beginBatch();
        table->removeAll();
        table->insert(line(QStringLiteral("Стул"), 1));
        table->rollbackBatch();
        EXPECT_EQ(table->count(), demo);

        table->beginBatch();
        table->removeAll();
    }  // closed with the batch open
    EXPECT_EQ(rowsSeenByAnother(db), demo);

    // Out of a batch each write is its own transaction again.
    auto table = velmo::engine::openTable(db.aliasName(), QStringLiteral("NALICH.DB"));
    EXPECT_GE(table->insert(line(QStringLiteral("Шкаф"), 2)), 0);
    EXPECT_EQ(rowsSeenByAnother(db), demo + 1);
}

TEST(BatchTest, ATableThatCannotPromiseAllOrNothingRefuses)
{
    velmo::test::MemoryTable table(std::make_shared<velmo::test::MemoryStore>());
    EXPECT_THROW(table.beginBatch(), velmo::engine::EngineError);
    EXPECT_THROW(table.removeAll(), velmo::engine::EngineError);
}
