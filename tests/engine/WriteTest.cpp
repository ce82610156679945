// Writes: where a new row lands, conflicts with another clerk, the file's own refusals, read-only files, and that a
// returned write survives the writer being killed.
#include "engine/Driver.h"
#include "support/TempAlias.h"
#include "tests/engine/EngineTestUtil.h"

#include <QFile>
#include <QProcess>

using namespace velmo::engine;
using velmo::test::TempAlias;
using velmo::test::engineErrorOf;
using velmo::test::WithoutFileOverride;

namespace {

Row stockRow(const QString &naim, const QString &model, qint64 kolvo, double zena)
{
    return Row{naim, model, kolvo, zena};
}

QString stockContents(const TempAlias &alias)
{
    return alias.querySql(QStringLiteral("NALICH.DB"),
                          QStringLiteral("SELECT group_concat(rowid || ':' || Naim || '/' || Model || '/' || Kolvo || '/' || Zena, ';') "
                                         "FROM (SELECT * , rowid FROM NALICH ORDER BY rowid)"))
        .toString();
}

} // namespace

class Writes : public ::testing::Test {
protected:
    void SetUp() override
    {
        stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        stock->setOrder(QStringLiteral("Naim"));
    }
    TempAlias alias{TempAlias::Tables::Demo};
    std::unique_ptr<Table> stock;
};

TEST_F(Writes, InsertReturnsTheNewRowsPositionInTheIndexOrder)
{
    const qint64 before = stock->count();
    const qint64 pos = stock->insert(stockRow(QStringLiteral("Комод"), QStringLiteral("Лира"), 2, 9900.0));
    EXPECT_EQ(stock->count(), before + 1);
    EXPECT_EQ(stock->rowAt(pos)[1].toString(), QStringLiteral("Лира"));
    EXPECT_LT(stock->rowAt(pos - 1)[0].toString(), QStringLiteral("Комод"));
    EXPECT_GT(stock->rowAt(pos + 1)[0].toString(), QStringLiteral("Комод"));
    // Committed: a connection of its own sees it at once.
    EXPECT_EQ(alias.querySql(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT Zena FROM NALICH WHERE Model = 'Лира'")).toDouble(),
              9900.0);

    const qint64 edited = stock->update(stock->rowIdAt(pos), stock->rowAt(pos),
                                        stockRow(QStringLiteral("Шкаф"), QStringLiteral("Лира"), 2, 9900.0));
    EXPECT_EQ(stock->rowAt(edited)[0].toString(), QStringLiteral("Шкаф"));
    EXPECT_EQ(stock->count(), before + 1);
}

TEST_F(Writes, AnotherClerksChangeOrDeleteIsReportedAndNothingIsWritten)
{
    struct Case {
        const char *other;  // what the other clerk did to the row, meanwhile
        bool remove;        // whether we then delete (else edit) it
        ErrorKind kind;
        const char *message;
    };
    const Case cases[] = {
        {"UPDATE NALICH SET Kolvo = Kolvo + 1 WHERE rowid = %1", false, ErrorKind::RecordChanged,
         "Couldn't perform the edit because another user changed the record."},
        {"UPDATE NALICH SET Model = Model || '!' WHERE rowid = %1", true, ErrorKind::RecordChanged,
         "Couldn't perform the delete because another user changed the record."},
        {"DELETE FROM NALICH WHERE rowid = %1", false, ErrorKind::RecordDeleted,
         "Couldn't perform the edit because another user deleted the record."},
        {"DELETE FROM NALICH WHERE rowid = %1", true, ErrorKind::RecordDeleted,
         "Couldn't perform the delete because another user deleted the record."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.other);
        stock->refresh();
        const RowId id = stock->rowIdAt(2);
        const Row read = stock->rowAt(2);
        alias.execSql(QStringLiteral("NALICH.DB"), QString::fromUtf8(c.other).arg(id));
        const QString afterOther = stockContents(alias);

        const auto e = engineErrorOf([&] {
            if (c.remove)
                stock->remove(id, read);
            else
                stock->update(id, read, stockRow(QStringLiteral("Стол"), QStringLiteral("Мой"), 1, 1.0));
        });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), c.kind);
        EXPECT_EQ(e->message(), QString::fromUtf8(c.message));
        EXPECT_EQ(stockContents(alias), afterOther);
        // The refusal re-read the view: the row reads as the other clerk left it, and a retry from that succeeds.
        if (c.kind == ErrorKind::RecordDeleted) {
            EXPECT_NE(stock->rowIdAt(2), id);
            EXPECT_EQ(stock->positionOf(id), -1);
        } else {
            ASSERT_EQ(stock->rowIdAt(2), id);
            EXPECT_TRUE(stock->rowAt(2) != read);
            EXPECT_NO_THROW(stock->update(id, stock->rowAt(2), stockRow(QStringLiteral("Стол"), QStringLiteral("Мой"), 1, 1.0)));
        }
    }
    // And the file is not left locked by the rolled-back attempts.
    EXPECT_NO_THROW(stock->remove(stock->rowIdAt(0), stock->rowAt(0)));
}

TEST_F(Writes, TheFilesNotNullRefusesAnEmptyValue)
{
    const QString before = stockContents(alias);
    const auto e = engineErrorOf([&] { stock->insert(Row{QStringLiteral("Стол"), Value(), qint64(1), 5.0}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::ConstraintFailed);
    EXPECT_EQ(e->message(), QStringLiteral("'%1' refused the change: column 'Model' may not be empty")
                                .arg(alias.path(QStringLiteral("NALICH.DB"))));
    EXPECT_EQ(stockContents(alias), before);
}

TEST_F(Writes, ReadOnlyFileRefusesEveryWrite)
{
    const QString path = alias.path(QStringLiteral("NALICH.DB"));
    stock.reset();
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QString before = stockContents(alias);
    {
        WithoutFileOverride asClerk;
        auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        const Row row = table->rowAt(0);
        const RowId id = table->rowIdAt(0);
        const std::function<void()> writes[] = {
            [&] { table->insert(stockRow(QStringLiteral("Стол"), QStringLiteral("X"), 1, 1.0)); },
            [&] { table->update(id, row, stockRow(QStringLiteral("Стол"), QStringLiteral("X"), 1, 1.0)); },
            [&] { table->remove(id, row); },
        };
        for (const auto &write : writes) {
            const auto e = engineErrorOf(write);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->kind(), ErrorKind::ReadOnly);
            EXPECT_EQ(e->message(), QStringLiteral("'%1' is read-only").arg(path));
        }
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(stockContents(alias), before);
}

TEST_F(Writes, AReturnedInsertSurvivesTheWriterBeingKilled)
{
    stock.reset();
    QProcess child;
    child.start(QStringLiteral(VELMO_POST_HELPER),
                {QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"), QStringLiteral("Тумба"),
                 QStringLiteral("Убитая-1"), QStringLiteral("7"), QStringLiteral("777.77")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    while (!out.contains("posted") && child.waitForReadyRead(20000))
        out += child.readAllStandardOutput();
    ASSERT_TRUE(out.contains("posted")) << child.readAllStandardError().toStdString();
    child.kill();  // SIGKILL: no destructor, no close, no checkpoint
    ASSERT_TRUE(child.waitForFinished());

    auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    table->setOrder(QStringLiteral("Naim"));
    const qint64 pos = table->find(1, QStringLiteral("Убитая-1"));
    ASSERT_GE(pos, 0);
    EXPECT_EQ(table->rowAt(pos)[2].toLongLong(), 7);
    EXPECT_DOUBLE_EQ(table->rowAt(pos)[3].toDouble(), 777.77);
    EXPECT_EQ(alias.querySql(QStringLiteral("NALICH.DB"), QStringLiteral("PRAGMA integrity_check")).toString(),
              QStringLiteral("ok"));
}

TEST(WritesOpen, TheFirstWriteSwitchesAFileToWalNotItsOpening)
{
    TempAlias alias;
    alias.execSql(QStringLiteral("NAIM.db"), QStringLiteral("CREATE TABLE NAIM (Naim VARCHAR(20), NSklad INTEGER)"));
    ASSERT_EQ(alias.querySql(QStringLiteral("NAIM.db"), QStringLiteral("PRAGMA journal_mode")).toString(),
              QStringLiteral("delete"));
    auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"));
    EXPECT_EQ(table->count(), 0);
    EXPECT_EQ(alias.querySql(QStringLiteral("NAIM.db"), QStringLiteral("PRAGMA journal_mode")).toString(),
              QStringLiteral("delete"));
    EXPECT_EQ(table->insert(Row{QStringLiteral("Стол"), Value()}), 0);
    EXPECT_EQ(alias.querySql(QStringLiteral("NAIM.db"), QStringLiteral("PRAGMA journal_mode")).toString(),
              QStringLiteral("wal"));
}
