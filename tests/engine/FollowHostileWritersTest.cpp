// Other tools' commits that a table following the file's journal must still count right: writes that delete a
// line without any delete trigger firing (SQLite's REPLACE resolution of an UPDATE, or of a UNIQUE index of the
// user's own), and updates that give a line a new row id among equal keys. After each, the table's count and every
// row's position must be what a fresh open and sqlite3's own ORDER BY say.
#include "engine/Driver.h"
#include "engine/sqlite/SqliteTable.h"
#include "support/TempAlias.h"
#include "tests/engine/EngineTestUtil.h"

#include <memory>

using namespace velmo::engine;
using velmo::test::TempAlias;

namespace {

const QString kFile = QStringLiteral("NALICH.DB");

// Many equal keys, so ties go by row id.
const QString kFill = QStringLiteral(
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
    "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) SELECT CASE i % 3 WHEN 0 THEN 'Ёлка' WHEN 1 THEN 'ель' "
    "ELSE 'Стол' END, printf('М-%04d', i), i % 50, 100 FROM n");

class FollowHostileWriters : public ::testing::TestWithParam<bool> {
public:
    void SetUp() override
    {
        alias = std::make_unique<TempAlias>(TempAlias::Tables::Empty);
        alias->execSql(kFile, kFill.arg(300));
        open();
    }

    // One connection of this process at a time: opening checks the file with a plain open and close.
    void open()
    {
        table.reset();
        table = openTable(QStringLiteral("VELMO"), kFile);
        sqlite = dynamic_cast<sqlite::SqliteTable *>(table.get());
        ASSERT_TRUE(sqlite);
        sqlite->setCheckpointSpacing(8);
        if (GetParam())
            sqlite->setSmallTableLimit(10);
        table->setOrder(QStringLiteral("Naim"));
        settle();
    }

    void settle()
    {
        table->count();
        for (int slice = 0; slice < 1000 && table->hasIdleWork(); ++slice)
            table->doIdleWork(50);
        const auto ids = inOrder();
        for (size_t i = 0; i < ids.size(); i += 7)
            table->positionOf(ids[i]);
    }

    std::vector<RowId> inOrder() const
    {
        const QString ids = alias->querySql(kFile, QStringLiteral("SELECT group_concat(rowid) FROM (SELECT rowid FROM "
                                                                  "NALICH ORDER BY \"velmo_ru1_Naim\", rowid)"))
                                .toString();
        std::vector<RowId> out;
        for (const QString &id : ids.split(QLatin1Char(','), Qt::SkipEmptyParts))
            out.push_back(id.toLongLong());
        return out;
    }

    void expectExact()
    {
        const std::vector<RowId> ids = inOrder();
        auto fresh = openTable(QStringLiteral("VELMO"), kFile);
        fresh->setOrder(QStringLiteral("Naim"));
        EXPECT_EQ(fresh->count(), qint64(ids.size())) << "a fresh open";
        ASSERT_EQ(table->count(), qint64(ids.size())) << "the table open while another tool wrote";
        velmo::test::expectEveryRowInPlace(*table, ids);
    }

    void shellThenRefresh(const char *sql)
    {
        alias->execSqlElsewhere(kFile, QString::fromUtf8(sql));
        ASSERT_TRUE(table->changedElsewhere());
        table->refresh();
        settle();
    }

    std::unique_ptr<TempAlias> alias;
    std::unique_ptr<Table> table;
    sqlite::SqliteTable *sqlite = nullptr;
};

} // namespace

TEST_P(FollowHostileWriters, Baseline)
{
    expectExact();
}

// UPDATE OR REPLACE onto a row id in use deletes the line there; SQLite fires no delete trigger for it.
TEST_P(FollowHostileWriters, UpdateOrReplaceOntoARowInUse)
{
    ASSERT_NO_FATAL_FAILURE(shellThenRefresh("UPDATE OR REPLACE NALICH SET rowid = 5, Kolvo = 49 WHERE rowid = 6"));
    // The last line the table has is a line of the stock's.
    const std::vector<RowId> ids = inOrder();
    EXPECT_EQ(table->rowIdAt(table->count() - 1), ids.back());
    expectExact();
}

// INSERT OR REPLACE that conflicts on a UNIQUE index the user added (not on the row id) deletes the line there.
TEST_P(FollowHostileWriters, InsertOrReplaceOnAUniqueIndexOfTheUsers)
{
    alias->execSql(kFile, QStringLiteral("CREATE UNIQUE INDEX user_model ON NALICH (Model)"));
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(expectExact());
    ASSERT_TRUE(table->countIsExact());
    // No trigger sees the line such a REPLACE deletes: the table counts and places afresh rather than follow.
    alias->execSqlElsewhere(kFile, QStringLiteral("INSERT OR REPLACE INTO NALICH (Naim, Model, Kolvo, Zena) VALUES "
                                                  "('Абажур', 'М-0005', 1, 1)"));
    ASSERT_TRUE(table->changedElsewhere());
    table->refresh();
    const bool big = GetParam();
    EXPECT_FALSE(big ? sqlite->knownPlaces() > 0 : sqlite->hasCheckpoints()) << "positions kept";
    // A big stock that reads afresh stands on estimates until idle work after a quiet moment: never on a count it
    // calls exact.
    if (big) {
        EXPECT_FALSE(table->countIsExact());
        return;
    }
    settle();
    expectExact();
}

// A line given a new row id (and a new quantity, so the journal has an update to say) among lines of the same name
// moves within their ties.
TEST_P(FollowHostileWriters, UpdateOfRowIdAmongEqualKeys)
{
    ASSERT_NO_FATAL_FAILURE(shellThenRefresh("UPDATE NALICH SET rowid = 100000, Kolvo = Kolvo + 1 WHERE rowid = 4"));
    expectExact();
}

// The same with the name changed too.
TEST_P(FollowHostileWriters, UpdateOfRowIdAndName)
{
    ASSERT_NO_FATAL_FAILURE(shellThenRefresh("UPDATE NALICH SET rowid = 100001, Naim = 'ель' WHERE rowid = 3"));
    expectExact();
}

INSTANTIATE_TEST_SUITE_P(Stocks, FollowHostileWriters, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "Big" : "Small"); });

// Our own insert, with another tool's insert committed just before and not yet seen.
TEST_P(FollowHostileWriters, OwnInsertOverAnUnseenOne)
{
    alias->execSqlElsewhere(kFile, QStringLiteral("INSERT INTO NALICH VALUES ('Ёлка', 'other', 1, 1)"));
    table->insert(Row{QStringLiteral("ель"), QStringLiteral("ours"), qint64(3), 10.5});
    table->refresh();
    settle();
    expectExact();
}
