// The batch over both stock tables, on both drivers: what it writes lands in both tables at its commit and not
// before, a batch ended without commit leaves both as they were, and a text is stored whole or refused, never cut
// at a NUL.
#include "engine/Driver.h"
#include "engine/EngineError.h"
#include "support/DriverDb.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;
using velmo::engine::EngineError;
using velmo::engine::Row;
using velmo::engine::RowRefused;
using velmo::engine::TableGroupBatch;
using velmo::engine::Value;
using velmo::test::DriverDb;
using velmo::test::DriverKind;

namespace {

class GroupBatch : public velmo::test::EachDriver {
protected:
    GroupBatch() : EachDriver(true) {}
    std::unique_ptr<TableGroupBatch> begin() const
    {
        const AliasDef alias = AliasFile::load(AliasFile::locate()).resolve(db->aliasName());
        return velmo::engine::driverFor(alias.driver, alias.name)
            .beginGroupBatch(alias, {QStringLiteral("NAIM.db"), QStringLiteral("NALICH.DB")});
    }
    int rows(const char *table) const
    {
        return db->query(QLatin1String(table), QStringLiteral("SELECT count(*) FROM {T}")).toInt();
    }
};

} // namespace

TEST_P(GroupBatch, BothTablesChangeAtTheCommitOrNotAtAll)
{
    const int products = rows("NAIM.db");
    const int lines = rows("NALICH.DB");
    ASSERT_GT(products, 0);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "ended without commit");
        auto batch = begin();
        EXPECT_EQ(batch->count(0), products);
        EXPECT_EQ(batch->count(1), lines);
        batch->removeAll(0);
        batch->removeAll(1);
        batch->insert(0, Row{QStringLiteral("Комод"), qint64(3)}, 1);
        batch->insert(1, Row{QStringLiteral("Комод"), QStringLiteral("Низкий"), qint64(2), 4500.25}, 1);
        EXPECT_EQ(batch->count(1), 1);
        EXPECT_EQ(rows("NALICH.DB"), lines);  // another program sees nothing of it yet
        if (commit)
            batch->commit();
        batch.reset();
        EXPECT_EQ(rows("NAIM.db"), commit ? 1 : products);
        EXPECT_EQ(rows("NALICH.DB"), commit ? 1 : lines);
    }
    EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT \"Zena\" FROM {T}")).toDouble(), 4500.25);
}

// A load's rows may travel in groups: whatever the group sizes, every row lands with its own values, in the order
// given, counts see the rows not yet sent, and rows of the two tables interleaved keep to their tables.
TEST_P(GroupBatch, RowsLandWholeAndInOrderWhateverTheGroups)
{
    auto batch = begin();
    batch->removeAll(0);
    batch->removeAll(1);
    qint64 sum = 0;
    for (int i = 1; i <= 300; ++i) {
        batch->insert(0, Row{QStringLiteral("Товар %1").arg(i, 3, 10, QLatin1Char('0')), qint64(i % 7 ? i : 0)}, i);
        sum += i % 7 ? i : 0;
        if (i % 100 == 0)
            batch->insert(1, Row{QStringLiteral("Товар %1").arg(i), QStringLiteral("М"), qint64(i / 100), 0.5 * i}, i);
        if (i == 130) {
            EXPECT_EQ(batch->count(0), 130);
        }
    }
    batch->commit();
    batch.reset();
    EXPECT_EQ(rows("NAIM.db"), 300);
    EXPECT_EQ(rows("NALICH.DB"), 3);
    EXPECT_EQ(db->query(QStringLiteral("NAIM.db"), QStringLiteral("SELECT sum(\"NSklad\") FROM {T}")).toLongLong(), sum);
    EXPECT_EQ(db->query(QStringLiteral("NAIM.db"), QStringLiteral("SELECT max(\"Naim\") FROM {T}")).toString(),
              QStringLiteral("Товар 300"));
    EXPECT_EQ(db->query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT sum(\"Zena\") FROM {T}")).toDouble(), 300.0);
}

// A row the table's own rules refuse (rules another tool gave it) is named by its own number and table, whether the
// refusal shows at a later row, at the first row of the other table or at the commit, and nothing is kept: a UNIQUE
// index; a trigger's RAISE(ROLLBACK), which ends the whole transaction; RAISE(FAIL) and UNIQUE ... ON CONFLICT FAIL,
// which keep the rows the statement wrote before the refused one. (On PostgreSQL the server's COPY refuses a load as
// a whole, at the row being written.)
class GroupBatchOnFiles : public GroupBatch {};

TEST_P(GroupBatchOnFiles, ARefusedRowIsNamedByItsOwnNumberWhateverRefusedItAndWhereverItShows)
{
    struct Case {
        const char *rules;  // statements, a line each, run on NAIM.db made afresh
        const char *reason;
    };
    const Case cases[] = {
        {"CREATE UNIQUE INDEX unique_naim ON {T} (\"Naim\")", "UNIQUE"},
        {"CREATE TRIGGER refuse BEFORE INSERT ON {T} WHEN EXISTS (SELECT 1 FROM {T} WHERE \"Naim\" = NEW.\"Naim\") "
         "BEGIN SELECT RAISE(ROLLBACK, 'name taken'); END",
         "name taken"},
        {"CREATE TRIGGER refuse BEFORE INSERT ON {T} WHEN EXISTS (SELECT 1 FROM {T} WHERE \"Naim\" = NEW.\"Naim\") "
         "BEGIN SELECT RAISE(FAIL, 'name taken'); END",
         "name taken"},
        {"DROP TABLE {T}\nCREATE TABLE {T} (\"Naim\" VARCHAR(20) NOT NULL UNIQUE ON CONFLICT FAIL, \"NSklad\" INTEGER)\n"
         "CREATE INDEX \"NaimLookup\" ON {T} (\"Naim\")",
         "UNIQUE"},
    };
    const int lines = rows("NALICH.DB");
    const QString original = db->query(QStringLiteral("NAIM.db"),
                                       QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'NAIM'")).toString();
    for (const Case &c : cases) {
        for (const int rowsBefore : {10, 70, 150}) {
            SCOPED_TRACE(QStringLiteral("%1, after %2 rows").arg(QLatin1String(c.rules)).arg(rowsBefore).toStdString());
            db->exec(QStringLiteral("NAIM.db"), QStringLiteral("DROP TABLE {T}"));
            db->exec(QStringLiteral("NAIM.db"), original);
            for (const QString &sql : QString::fromUtf8(c.rules).split(QLatin1Char('\n')))
                db->exec(QStringLiteral("NAIM.db"), sql);
            auto batch = begin();
            std::optional<RowRefused> refused;
            try {
                for (int i = 1; i <= rowsBefore; ++i)
                    batch->insert(0, Row{QStringLiteral("Товар %1").arg(i), qint64(1)}, i);
                batch->insert(0, Row{QStringLiteral("Товар 5"), qint64(1)}, 1000 + rowsBefore);
                for (int i = 1; i <= 3; ++i)
                    batch->insert(0, Row{QStringLiteral("Стул %1").arg(i), qint64(1)}, 2000 + i);
                batch->insert(1, Row{QStringLiteral("Товар 1"), QStringLiteral("М"), qint64(1), 1.0}, 1);
                batch->commit();
            } catch (const RowRefused &e) {
                refused = e;
            }
            ASSERT_TRUE(refused.has_value());
            EXPECT_EQ(refused->table(), 0);
            EXPECT_EQ(refused->rowNumber(), 1000 + rowsBefore);
            EXPECT_TRUE(refused->message().contains(QLatin1String(c.reason))) << refused->message().toStdString();
            batch.reset();
            EXPECT_EQ(rows("NAIM.db"), 0);
            EXPECT_EQ(rows("NALICH.DB"), lines);
        }
    }
}

// A NUL in a text: PostgreSQL cannot store one, so misfit() says so and a bound text holding one is an error, not
// a text cut short; SQLite keeps it whole.
TEST_P(GroupBatch, ATextWithANulIsKeptWholeOrRefused)
{
    const QString name = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    auto batch = begin();
    const bool pg = GetParam() == DriverKind::Postgresql;
    EXPECT_EQ(batch->misfit(0, 0, name).contains(QStringLiteral("NUL")), pg);
    EXPECT_TRUE(batch->misfit(0, 0, QString(21, QLatin1Char('x'))).contains(QStringLiteral("the column takes 20")));
    EXPECT_TRUE(batch->misfit(1, 2, qint64(32768)).contains(QStringLiteral("out of range for SmallInt")));
    EXPECT_TRUE(batch->misfit(1, 3, std::numeric_limits<double>::quiet_NaN()).contains(QStringLiteral("not a finite")));
    EXPECT_EQ(batch->misfit(1, 2, qint64(-32768)), QString());
    batch.reset();

    auto table = velmo::engine::openTable(db->aliasName(), QStringLiteral("NAIM.db"));
    const qint64 before = table->count();
    if (pg) {
        EXPECT_THROW(table->insert(Row{name, qint64(1)}), EngineError);
        table->refresh();
        EXPECT_EQ(table->count(), before);
        EXPECT_EQ(table->find(0, QStringLiteral("ab")), -1);
    } else {
        table->insert(Row{name, qint64(1)});
        const qint64 at = table->find(0, name);
        ASSERT_GE(at, 0);
        EXPECT_EQ(table->rowAt(at)[0].toString(), name);
    }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, GroupBatchOnFiles, ::testing::Values(DriverKind::Sqlite),
                         [](const auto &info) { return velmo::test::driverCaseName(info.param); });
INSTANTIATE_TEST_SUITE_P(BothDrivers, GroupBatch, ::testing::Values(DriverKind::Sqlite, DriverKind::Postgresql),
                         [](const auto &info) { return velmo::test::driverCaseName(info.param); });
