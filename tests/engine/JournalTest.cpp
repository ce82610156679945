// A table file's journal made or dropped by another program while a table has the file open: the table's saves go
// on either way, journalled as its user's once there is a journal again.
#include "engine/Driver.h"
#include "support/TempAlias.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using namespace velmo::engine;
using velmo::test::TempAlias;

namespace {

// Fills the cells by column name, so it works whatever order the table keeps its columns in. The
// row is as wide as the table, and cells not named here stay default-constructed.
Row stockLine(const Table &table, const char *model)
{
    Row row(table.columns().size());
    row[size_t(table.columnIndex(QStringLiteral("Naim")))] = QStringLiteral("Стол");
    row[size_t(table.columnIndex(QStringLiteral("Model")))] = QString::fromUtf8(model);
    row[size_t(table.columnIndex(QStringLiteral("Kolvo")))] = qint64(5);
    row[size_t(table.columnIndex(QStringLiteral("Zena")))] = 4200.5;
    return row;
}

} // namespace

TEST(Journal, MadeOrDroppedByAnotherProgramWhileATableIsOpen)
{
    TempAlias alias(TempAlias::Tables::Empty);
    auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    ASSERT_TRUE(table->hasJournal());
    table->insert(stockLine(*table, "Ольха"));

    // The open table object is not told of this. Triggers and journal tables go in one batch, so
    // no trigger is left writing to a dropped table.
    alias.execSqlElsewhere(QStringLiteral("NALICH.DB"),
                           QStringLiteral("DROP TRIGGER velmo_journal_insert; DROP TRIGGER velmo_journal_update; "
                                          "DROP TRIGGER velmo_journal_delete; DROP TRIGGER velmo_journal_move; "
                                          "DROP TABLE velmo_journal; "
                                          "DROP TABLE velmo_journal_writer"));
    // This save is the first to meet the missing journal and must still store its row, since the
    // returned position is used for the update below.
    const qint64 pos = table->insert(stockLine(*table, "Бук"));
    EXPECT_FALSE(table->hasJournal());
    Row changed = table->rowAt(pos);
    changed[size_t(table->columnIndex(QStringLiteral("Kolvo")))] = qint64(6);
    // The update takes the row as it now stands as well as the changed one; only Kolvo differs, 5
    // against 6.
    table->update(table->rowIdAt(pos), table->rowAt(pos), changed);

    // A second table object makes the journal, so the first one has to notice it by itself on its
    // next insert.
    openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"))->enableJournal(2, 2);
    table->insert(stockLine(*table, "Дуб"));
    auto journal = table->readJournal({});
    const auto entry = journal->next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->kind, ChangeKind::Insert);
    EXPECT_EQ(entry->user, QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
    // The entry carries its own field list, so the cell is looked up through that and not through
    // the table's columns.
    EXPECT_EQ(entry->after.at(size_t(entry->fields.indexOf(QStringLiteral("Model")))).toString(), QStringLiteral("Дуб"));
    EXPECT_FALSE(journal->next()) << "the journal made anew holds only what came after it";
    // Three inserts, with and without a journal, give three rows; the update adds none.
    EXPECT_EQ(table->count(), 3);
}
