// What another clerk's program does to a table while ours has it open, where a slip in the engine would pass every
// test of one clerk alone: a change of letter case in a column that compares without case, rows added or taken away
// just before our own write, and rows deleted under the rows we show. The other clerk is SQLite's own shell in a
// process of its own, on the same real file.
#include "engine/Driver.h"
#include "support/TempAlias.h"
#include "tests/engine/EngineTestUtil.h"

using namespace velmo::engine;
using velmo::test::TempAlias;
using velmo::test::engineErrorOf;

namespace {

const QString kFile = QStringLiteral("NALICH.DB");

// The file's rows as anyone would read them now, from a connection of the test's own.
QString contents(const TempAlias &alias)
{
    return alias.querySql(kFile, QStringLiteral("SELECT group_concat(Naim || '/' || Model || '/' || Kolvo, ';') "
                                                "FROM (SELECT * FROM NALICH ORDER BY rowid)"))
        .toString();
}

// The models in the order of the index Naim, as a plain ORDER BY over the whole file gives them.
QStringList modelsInOrder(const TempAlias &alias)
{
    return alias.querySql(kFile, QStringLiteral("SELECT group_concat(Model, ';') "
                                                "FROM (SELECT Model FROM NALICH ORDER BY Naim, rowid)"))
        .toString()
        .split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QStringList modelsShown(Table &table)
{
    QStringList out;
    for (qint64 pos = 0; pos < table.count(); ++pos)
        out << table.rowAt(pos)[1].toString();
    return out;
}

class ConcurrencyFaults : public ::testing::Test {
protected:
    // The table of the case before is closed first: opening checks the file's header with a plain open and close
    // of it, which would drop the locks the other connection of this process holds on it.
    void open()
    {
        table.reset();
        table = openTable(QStringLiteral("VELMO"), kFile);
        table->setOrder(QStringLiteral("Naim"));
    }
    void otherClerk(const QString &sql) { alias.execSqlElsewhere(kFile, sql); }
    // `rows` lines of one product, their models М-0001, М-0002, ... in the order of the index.
    void fill(int rows)
    {
        alias.execSql(kFile, QStringLiteral("DELETE FROM NALICH; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                            "SELECT i + 1 FROM n WHERE i < %1) INSERT INTO NALICH "
                                            "SELECT 'Стол', printf('М-%04d', i), i, 100 FROM n").arg(rows));
    }

    TempAlias alias{TempAlias::Tables::Empty};
    std::unique_ptr<Table> table;
};

} // namespace

// A stock file whose names compare without case (as a hand-made or imported one may declare them; SQLite's NOCASE
// folds Latin letters only): another clerk who only changed "Nova" to "NOVA" still changed the row, and our edit or
// delete of what we read must be refused, not written over theirs.
TEST_F(ConcurrencyFaults, ACaseOnlyChangeByAnotherClerkIsAChange)
{
    alias.execSql(kFile, QStringLiteral("DROP TABLE NALICH;"
                                        "CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL COLLATE NOCASE, "
                                        "Model VARCHAR(50) NOT NULL COLLATE NOCASE, Kolvo SMALLINT NOT NULL, "
                                        "Zena MONEY NOT NULL);"
                                        "CREATE INDEX Naim ON NALICH (Naim)"));
    struct Case {
        const char *other;
        bool remove;  // whether we then delete (else edit) the row
    };
    const Case cases[] = {
        {"UPDATE NALICH SET Naim = 'IKEA Stol' WHERE Naim = 'Ikea Stol'", false},
        {"UPDATE NALICH SET Naim = 'IKEA Stol' WHERE Naim = 'Ikea Stol'", true},
        {"UPDATE NALICH SET Model = 'NOVA' WHERE Model = 'Nova'", false},
        {"UPDATE NALICH SET Model = 'NOVA' WHERE Model = 'Nova'", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.other);
        alias.execSql(kFile, QStringLiteral("DELETE FROM NALICH; INSERT INTO NALICH VALUES ('Ikea Stol', 'Nova', 5, 4200.5)"));
        open();
        const RowId id = table->rowIdAt(0);
        const Row read = table->rowAt(0);
        otherClerk(QString::fromUtf8(c.other));
        const QString theirs = contents(alias);

        const auto e = engineErrorOf([&] {
            if (c.remove)
                table->remove(id, read);
            else
                table->update(id, read, Row{QStringLiteral("Ikea Stol"), QStringLiteral("Nova"), qint64(6), 4200.5});
        });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), ErrorKind::RecordChanged);
        EXPECT_EQ(e->message(), c.remove ? QStringLiteral("Couldn't perform the delete because another user changed the record.")
                                         : QStringLiteral("Couldn't perform the edit because another user changed the record."));
        EXPECT_EQ(contents(alias), theirs);
        // The refusal re-read the row: it reads in their letters now.
        EXPECT_TRUE(table->rowAt(0) != read);
    }
}

// Our count of rows was read before another clerk added or took away rows; our own write right after must count
// theirs too, so that every row of the file is reachable and none is shown twice.
TEST_F(ConcurrencyFaults, OurWriteAfterAnotherClerksCountsTheirRowsToo)
{
    struct Case {
        const char *what;
        const char *other;
        enum { Insert, Update, Remove } ours;
    };
    const Case cases[] = {
        {"they add two, we add one", "INSERT INTO NALICH VALUES ('Буфет', 'Б-1', 1, 1), ('Шкаф', 'Ш-9', 1, 1)",
         Case::Insert},
        {"they add two, we change one", "INSERT INTO NALICH VALUES ('Буфет', 'Б-1', 1, 1), ('Шкаф', 'Ш-9', 1, 1)",
         Case::Update},
        {"they add two, we delete one", "INSERT INTO NALICH VALUES ('Буфет', 'Б-1', 1, 1), ('Шкаф', 'Ш-9', 1, 1)",
         Case::Remove},
        {"they delete two, we add one", "DELETE FROM NALICH WHERE Model IN ('М-0002', 'М-0004')", Case::Insert},
        {"they delete two, we delete one", "DELETE FROM NALICH WHERE Model IN ('М-0002', 'М-0004')", Case::Remove},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fill(6);
        open();
        ASSERT_EQ(table->count(), 6);
        const RowId firstId = table->rowIdAt(0);
        const Row first = table->rowAt(0);
        otherClerk(QString::fromUtf8(c.other));

        switch (c.ours) {
        case Case::Insert:
            table->insert(Row{QStringLiteral("Комод"), QStringLiteral("К-1"), qint64(1), 1.0});
            break;
        case Case::Update: {
            Row changed = first;
            changed[2] = qint64(99);
            table->update(firstId, first, changed);
            break;
        }
        case Case::Remove:
            table->remove(firstId, first);
            break;
        }
        const QStringList expected = modelsInOrder(alias);
        EXPECT_EQ(table->count(), expected.size());
        EXPECT_EQ(modelsShown(*table), expected);
    }
}

// Rows we show (our count and a page of rows were read before) are deleted by another clerk. Reading where they
// were, from whichever side the engine seeks, must not hand out a row that is not there: it says so, re-reads, and
// the view is the file's again.
TEST_F(ConcurrencyFaults, RowsDeletedByAnotherClerkWhileShownAreNeverReadAsIfThere)
{
    struct Case {
        const char *what;
        qint64 seen;      // the row read before: its page is held
        int keep;         // the other clerk deletes every row after this many
        qint64 asked;     // the row asked for afterwards
    };
    const Case cases[] = {
        {"just after the first page, seeking on from it", 0, 280, 300},
        {"far after the first page, seeking back from the end", 0, 300, 600},
        {"after a page in the middle, seeking on from it", 500, 400, 700},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fill(1000);
        open();
        ASSERT_EQ(table->count(), 1000);
        const auto model = [](qint64 pos) { return QStringLiteral("М-%1").arg(pos + 1, 4, 10, QLatin1Char('0')); };
        ASSERT_EQ(table->rowAt(c.seen)[1].toString(), model(c.seen));
        otherClerk(QStringLiteral("DELETE FROM NALICH WHERE Model > '%1'").arg(model(c.keep - 1)));

        const auto e = engineErrorOf([&] { (void)table->rowAt(c.asked); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->message(), QStringLiteral("Table '%1' was changed by another user while it was shown; "
                                               "it has been re-read")
                                    .arg(alias.path(kFile)));
        EXPECT_EQ(table->count(), c.keep);
        EXPECT_EQ(table->rowAt(c.keep - 1)[1].toString(), model(c.keep - 1));
        EXPECT_EQ(modelsShown(*table), modelsInOrder(alias));
    }
}
