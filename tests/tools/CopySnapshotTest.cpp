// velmo-admin copy reads its source as it stood at one moment and whole: while another clerk's process keeps adding
// and removing lines on it, the copy is one state the source had; ids far apart (a restarted identity, gaps) copy
// like any others; a value the source holds beyond what we read exactly stops the copy, naming table, row and field.
// Both ways between a real SQLite folder and a real server, the other clerk being sqlite3's shell or psql.
#include "tests/tools/AdminRun.h"

#include "support/DriverDb.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <set>

using velmo::test::DriverDb;
using velmo::test::DriverKind;

namespace {

struct Direction {
    DriverKind from;
    DriverKind to;
};

std::string directionName(const ::testing::TestParamInfo<Direction> &info)
{
    return velmo::test::driverCaseName(info.param.from) + "_to_" + velmo::test::driverCaseName(info.param.to);
}

class CopySnapshot : public AdminTest, public ::testing::WithParamInterface<Direction> {
protected:
    void SetUp() override
    {
        const QString missing = velmo::test::driverMissing(DriverKind::Postgresql);
        if (!missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        // Each database points the engine's alias file at its own while it is the newest: the source's tables first.
        source = std::make_unique<DriverDb>(GetParam().from, QStringLiteral("SRC"));
        source->createStock(false);
        target = std::make_unique<DriverDb>(GetParam().to, QStringLiteral("DST"));
        for (DriverDb *db : {source.get(), target.get()}) {
            const bool pg = db->kind() == DriverKind::Postgresql;
            const AdminResult r = admin({QStringLiteral("alias"), QStringLiteral("set"), db->aliasName(),
                                         QStringLiteral("--driver"), pg ? QStringLiteral("postgresql") : QStringLiteral("sqlite"),
                                         pg ? QStringLiteral("--service") : QStringLiteral("--path"),
                                         pg ? db->pg()->service() : db->alias().folder()});
            ASSERT_EQ(r.exitCode, 0) << r;
        }
    }
    bool sourceIsPg() const { return source->kind() == DriverKind::Postgresql; }
    AdminResult copy() const { return admin({QStringLiteral("copy"), QStringLiteral("SRC"), QStringLiteral("DST")}); }
    qint64 targetRows(const QString &table) const
    {
        return target->query(table, QStringLiteral("SELECT count(*) FROM {T}")).toLongLong();
    }

    std::unique_ptr<DriverDb> source, target;
};

// The other clerk's work: changes one after another, each committed on its own. Every step adds a line and removes
// the oldest; every tenth also adds a product and removes the oldest, so both tables move.
struct Change {
    bool insert;
    bool product;  // NAIM.db, else NALICH.DB
    int number;
};

constexpr int kLines = 3000;
constexpr int kProducts = 20;

std::vector<Change> clerkChanges(int steps)
{
    std::vector<Change> changes;
    for (int s = 0; s < steps; ++s) {
        changes.push_back({true, false, kLines + s});
        changes.push_back({false, false, s});
        if (s % 10 == 0) {
            changes.push_back({true, true, kProducts + s / 10});
            changes.push_back({false, true, s / 10});
        }
    }
    return changes;
}

// The numbers in the names the copy holds ("L17" -> 17).
std::set<int> numbers(const QStringList &names)
{
    std::set<int> out;
    for (const QString &n : names)
        out.insert(n.mid(1).toInt());
    return out;
}

TEST_P(CopySnapshot, IsOneStateTheSourceHadWhileAClerkWorks)
{
    const bool pg = sourceIsPg();
    const QString lines = pg ? QStringLiteral("nalich") : QStringLiteral("NALICH");
    const QString products = pg ? QStringLiteral("naim") : QStringLiteral("p.NAIM");
    source->exec(QStringLiteral("NALICH.DB"),
                 QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                "SELECT 'P', 'L' || i, 1, 1.5 FROM n").arg(kLines - 1));
    source->exec(QStringLiteral("NAIM.db"),
                 QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                "INSERT INTO {T} (\"Naim\", \"NSklad\") SELECT 'P' || i, 1 FROM n").arg(kProducts - 1));

    const std::vector<Change> changes = clerkChanges(40000);
    QFile script(root() + QStringLiteral("/clerk.sql"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    if (!pg)  // the clerk's program keeps the files in WAL, as the window does
        script.write("ATTACH 'NAIM.db' AS p;\nPRAGMA main.journal_mode=WAL;\nPRAGMA p.journal_mode=WAL;\n"
                     "PRAGMA main.synchronous=OFF;\nPRAGMA p.synchronous=OFF;\n");
    for (const Change &c : changes) {
        const QString table = c.product ? products : lines;
        const QString name = QStringLiteral("%1%2").arg(QLatin1Char(c.product ? 'P' : 'L')).arg(c.number);
        const QString sql = !c.insert ? QStringLiteral("DELETE FROM %1 WHERE \"%2\" = '%3';\n")
                                            .arg(table, QLatin1String(c.product ? "Naim" : "Model"), name)
                          : c.product ? QStringLiteral("INSERT INTO %1 (\"Naim\", \"NSklad\") VALUES ('%2', 1);\n")
                                            .arg(table, name)
                                      : QStringLiteral("INSERT INTO %1 (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                       "VALUES ('P', '%2', 1, 1.5);\n").arg(table, name);
        script.write(sql.toUtf8());
    }
    script.close();

    QProcess clerk;
    clerk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    clerk.setStandardOutputFile(QProcess::nullDevice());
    clerk.setStandardInputFile(script.fileName());
    if (pg)
        clerk.start(QStringLiteral("psql"), {QStringLiteral("service=%1").arg(source->pg()->service()),
                                             QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")});
    else {
        clerk.setWorkingDirectory(source->alias().folder());
        clerk.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), QStringLiteral("-cmd"),
                                                QStringLiteral(".timeout 5000"), QStringLiteral("NALICH.DB")});
    }
    ASSERT_TRUE(clerk.waitForStarted(10000));
    const auto stopClerk = qScopeGuard([&] {
        clerk.kill();
        clerk.waitForFinished(10000);
    });
    // Under way before the copy starts: the oldest line is gone.
    for (int i = 0; i < 1000 && source->query(QStringLiteral("NALICH.DB"),
                                              QStringLiteral("SELECT count(*) FROM {T} WHERE \"Model\" = 'L0'")).toInt() > 0;
         ++i)
        QThread::msleep(10);

    const AdminResult r = copy();
    ASSERT_EQ(r.exitCode, 0) << r;
    ASSERT_EQ(clerk.state(), QProcess::Running) << "the clerk ended before the copy did; nothing was shown";

    const std::set<int> copiedLines = numbers(target->column(QStringLiteral("NALICH.DB"),
                                                             QStringLiteral("SELECT \"Model\" FROM {T}")));
    const std::set<int> copiedProducts = numbers(target->column(QStringLiteral("NAIM.db"),
                                                                QStringLiteral("SELECT \"Naim\" FROM {T}")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("copied %1 products and %2 stock lines")
                                   .arg(copiedProducts.size()).arg(copiedLines.size()))) << r;
    std::set<int> stateLines, stateProducts;
    for (int i = 0; i < kLines; ++i)
        stateLines.insert(i);
    for (int i = 0; i < kProducts; ++i)
        stateProducts.insert(i);
    size_t done = 0;
    for (; done <= changes.size(); ++done) {
        if (stateLines == copiedLines && stateProducts == copiedProducts)
            break;
        if (done == changes.size())
            break;
        const Change &c = changes[done];
        std::set<int> &s = c.product ? stateProducts : stateLines;
        c.insert ? void(s.insert(c.number)) : void(s.erase(c.number));
    }
    ASSERT_FALSE(copiedLines.empty());
    EXPECT_TRUE(stateLines == copiedLines && stateProducts == copiedProducts)
        << "the copy holds " << copiedLines.size() << " lines (" << *copiedLines.begin() << ".." << *copiedLines.rbegin()
        << ") and " << copiedProducts.size() << " products: no state the source ever had";
    EXPECT_GT(done, 0u) << "the copy was taken before the clerk changed anything";
}

// Row ids far apart: a server's identity restarted at 300000, a SQLite row id set by another program. Every row
// arrives, once, in id order.
TEST_P(CopySnapshot, CopiesRowsWhateverTheirIdsSpan)
{
    source->exec(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"NSklad\") VALUES ('Стол', 1)"));
    const QString line = QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES ('Стол', '%1', 1, 2.5)");
    source->exec(QStringLiteral("NALICH.DB"), line.arg(QStringLiteral("first")));
    if (sourceIsPg())
        source->exec(QStringLiteral("NALICH.DB"), QStringLiteral("ALTER TABLE {T} ALTER COLUMN velmo_id RESTART WITH 300000"));
    else
        source->exec(QStringLiteral("NALICH.DB"),
                     QStringLiteral("INSERT INTO {T} (rowid, \"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                    "VALUES (300000, 'Стол', 'far', 1, 2.5)"));
    source->exec(QStringLiteral("NALICH.DB"), line.arg(QStringLiteral("last")));

    const AdminResult r = copy();
    ASSERT_EQ(r.exitCode, 0) << r;
    const int lines = sourceIsPg() ? 2 : 3;
    EXPECT_TRUE(r.out.contains(QStringLiteral("copied 1 products and %1 stock lines").arg(lines))) << r;
    EXPECT_EQ(target->column(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT \"Model\" FROM {T} ORDER BY {id}")),
              sourceIsPg() ? QStringList({QStringLiteral("first"), QStringLiteral("last")})
                           : QStringList({QStringLiteral("first"), QStringLiteral("far"), QStringLiteral("last")}));
}

// What the source holds beyond what we read exactly stops the copy before anything is written; what psql and
// sqlite3 write in their normal forms copies as the same numbers.
TEST_P(CopySnapshot, ValuesArriveWholeOrTheCopyStops)
{
    struct Case {
        DriverKind from;
        const char *table;
        QString row;  // the second row of `table`, as SQL values
        const char *field;
        const char *why;
    };
    const QString naim = QStringLiteral("INSERT INTO {T} (\"Naim\", \"NSklad\") VALUES (%1)");
    const QString line = QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES (%1)");
    const Case cases[] = {
        {DriverKind::Postgresql, "NALICH.DB", line.arg(QStringLiteral("'Стол', 'm', 1, 4200.123456789012345678")), "Zena",
         "4200.123456789012345678 has more digits than a floating-point number keeps"},
        {DriverKind::Postgresql, "NALICH.DB", line.arg(QStringLiteral("'Стол', 'm', 1, 9007199254740993")), "Zena",
         "9007199254740993 has more digits than a floating-point number keeps"},
        {DriverKind::Postgresql, "NALICH.DB", line.arg(QStringLiteral("'Стол', 'm', 1, 1e400")), "Zena",
         "is beyond the range of a floating-point number"},
        {DriverKind::Sqlite, "NALICH.DB", line.arg(QStringLiteral("'Стол', cast(x'ff41' AS text), 1, 1")), "Model",
         "the text is not valid UTF-8"},
        {DriverKind::Sqlite, "NAIM.db", naim.arg(QStringLiteral("cast(x'd0a1c0' AS text), 1")), "Naim",
         "the text is not valid UTF-8"},
        {DriverKind::Sqlite, "NALICH.DB", line.arg(QStringLiteral("'Стол', 'm', 1, 9007199254740993")), "Zena",
         "the integer 9007199254740993 is beyond what a floating-point number keeps exactly"},
    };
    for (const Case &c : cases) {
        if (c.from != source->kind())
            continue;
        SCOPED_TRACE(c.why);
        for (const char *table : {"NAIM.db", "NALICH.DB"})
            source->exec(QLatin1String(table), QStringLiteral("DELETE FROM {T}"));
        source->exec(QStringLiteral("NAIM.db"), naim.arg(QStringLiteral("'Стол', 1")));
        source->exec(QStringLiteral("NALICH.DB"), line.arg(QStringLiteral("'Стол', 'Венский', 1, 10.5")));
        source->exec(QLatin1String(c.table), c.row);

        const AdminResult r = copy();
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("Row 2 of %1 of alias 'SRC', field %2, cannot be copied to alias "
                                                  "'DST' whole")
                                       .arg(QLatin1String(c.table), QLatin1String(c.field)))) << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.why))) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("nothing was copied"))) << r;
        EXPECT_EQ(targetRows(QStringLiteral("NAIM.db")), 0);
        EXPECT_EQ(targetRows(QStringLiteral("NALICH.DB")), 0);
    }

    for (const char *table : {"NAIM.db", "NALICH.DB"})
        source->exec(QLatin1String(table), QStringLiteral("DELETE FROM {T}"));
    source->exec(QStringLiteral("NAIM.db"), naim.arg(QStringLiteral("'Стол', NULL")));
    // Whole numbers past 2^53 that a double holds exactly (2^53 + 2, 2^60) are whole too, though their shortest
    // text has fewer digits.
    for (const char *zena : {"4200.10", "12.3", "1e-3", "0.1", "9007199254740994", "1152921504606846976"})
        source->exec(QStringLiteral("NALICH.DB"), line.arg(QStringLiteral("'Стол', 'm', 1, %1").arg(QLatin1String(zena))));
    const AdminResult r = copy();
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(target->column(QStringLiteral("NALICH.DB"),
                             QStringLiteral("SELECT CAST(\"Zena\" * 1000 AS INTEGER) FROM {T} ORDER BY {id} LIMIT 4")),
              QStringList({QStringLiteral("4200100"), QStringLiteral("12300"), QStringLiteral("1"), QStringLiteral("100")}));
    EXPECT_EQ(target->column(QStringLiteral("NALICH.DB"),
                             QStringLiteral("SELECT CAST(\"Zena\" AS BIGINT) FROM {T} ORDER BY {id} LIMIT 2 OFFSET 4")),
              QStringList({QStringLiteral("9007199254740994"), QStringLiteral("1152921504606846976")}));
    EXPECT_EQ(target->query(QStringLiteral("NAIM.db"), QStringLiteral("SELECT count(*) FROM {T} WHERE \"NSklad\" IS NULL"))
                  .toInt(), 1);
}

// A name another tool stored behind a UTF-8 byte order mark (EF BB BF, valid UTF-8): it arrives with its mark, or
// the copy stops naming it; never one byte order mark shorter under "copied".
TEST_P(CopySnapshot, ANameBehindAByteOrderMarkArrivesWholeOrTheCopyStops)
{
    if (source->kind() != DriverKind::Sqlite)
        GTEST_SKIP();
    source->exec(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"NSklad\") VALUES (cast(x'efbbbfd0a1d182d0bed0bb' AS text), 1)"));
    source->exec(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") VALUES "
                                                             "(cast(x'efbbbfd0a1d182d0bed0bb' AS text), 'bom', 1, 1)"));
    const AdminResult r = copy();
    if (r.exitCode != 0) {
        EXPECT_EQ(targetRows(QStringLiteral("NALICH.DB")), 0) << r;
        return;
    }
    const QString hex = target->kind() == DriverKind::Postgresql
                            ? QStringLiteral("SELECT upper(encode(convert_to(\"Naim\", 'UTF8'), 'hex')) FROM {T}")
                            : QStringLiteral("SELECT hex(\"Naim\") FROM {T}");
    EXPECT_EQ(target->column(QStringLiteral("NAIM.db"), hex), QStringList{QStringLiteral("EFBBBFD0A1D182D0BED0BB")}) << r;
    EXPECT_EQ(target->column(QStringLiteral("NALICH.DB"), hex), QStringList{QStringLiteral("EFBBBFD0A1D182D0BED0BB")}) << r;
}

// From one SQLite folder to another the names arrive as the bytes the sqlite3 shell stored: behind a byte order
// mark (one, or two), with a NUL inside, and both.
using CopyBetweenFiles = AdminTest;

TEST_F(CopyBetweenFiles, NamesBehindAMarkOrWithANulArriveAsTheirBytes)
{
    // Each database points the engine's alias file at its own while it is the newest: the source's tables first.
    DriverDb source(DriverKind::Sqlite, QStringLiteral("SRC"));
    source.createStock(false);
    const QStringList names = {QStringLiteral("EFBBBF41"), QStringLiteral("EFBBBFEFBBBFD0A1"), QStringLiteral("410042"),
                               QStringLiteral("EFBBBF0041")};
    for (const QString &hex : names) {
        source.exec(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"NSklad\") VALUES "
                                                             "(CAST(x'%1' AS TEXT), 1)").arg(hex));
        source.exec(QStringLiteral("NALICH.DB"), QStringLiteral("INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                                                               "VALUES (CAST(x'%1' AS TEXT), 'm', 1, 1)").arg(hex));
    }
    DriverDb target(DriverKind::Sqlite, QStringLiteral("DST"));
    for (DriverDb *db : {&source, &target})
        ASSERT_EQ(admin({QStringLiteral("alias"), QStringLiteral("set"), db->aliasName(), QStringLiteral("--driver"),
                         QStringLiteral("sqlite"), QStringLiteral("--path"), db->alias().folder()}).exitCode, 0);
    const AdminResult r = admin({QStringLiteral("copy"), QStringLiteral("SRC"), QStringLiteral("DST")});
    ASSERT_EQ(r.exitCode, 0) << r;
    for (const char *table : {"NAIM.db", "NALICH.DB"})
        EXPECT_EQ(target.column(QLatin1String(table), QStringLiteral("SELECT hex(\"Naim\") || typeof(\"Naim\") FROM {T} ORDER BY {id}")),
                  QStringList({names[0] + "text", names[1] + "text", names[2] + "text", names[3] + "text"}))
            << table;
}

// A source file damaged in the middle of its stock lines stops the copy while it is being read: the message is the
// engine's own about the source, not a commit of the target that failed.
TEST_F(CopyBetweenFiles, ASourceDamagedMidwayIsNotReportedAsAFailedCommit)
{
    DriverDb source(DriverKind::Sqlite, QStringLiteral("SRC"));
    source.createStock(false);
    source.exec(QStringLiteral("NALICH.DB"),
                QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 5000) "
                               "INSERT INTO {T} (\"Naim\", \"Model\", \"Kolvo\", \"Zena\") "
                               "SELECT 'Товар ' || i, 'М' || i, i, i * 0.5 FROM c"));
    const qint64 page = source.query(QStringLiteral("NALICH.DB"),
                                     QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'NALICH' AND "
                                                    "pagetype = 'leaf' LIMIT 1 OFFSET 20")).toLongLong();
    const qint64 pageSize = source.query(QStringLiteral("NALICH.DB"), QStringLiteral("PRAGMA page_size")).toLongLong();
    ASSERT_GT(page, 1);
    DriverDb target(DriverKind::Sqlite, QStringLiteral("DST"));
    for (DriverDb *db : {&source, &target})
        ASSERT_EQ(admin({QStringLiteral("alias"), QStringLiteral("set"), db->aliasName(), QStringLiteral("--driver"),
                         QStringLiteral("sqlite"), QStringLiteral("--path"), db->alias().folder()}).exitCode, 0);
    {
        QFile f(source.alias().folder() + QStringLiteral("/NALICH.DB"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek((page - 1) * pageSize));
        f.write(QByteArray("\x0d\x00\x00\x00\xff", 5) + QByteArray(int(pageSize) - 5, '\xee'));
    }
    const AdminResult r = admin({QStringLiteral("copy"), QStringLiteral("SRC"), QStringLiteral("DST")});
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("is not a table file or is damaged"))) << r;
    EXPECT_FALSE(r.err.contains(QStringLiteral("could not be committed"))) << r;
    EXPECT_EQ(target.query(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT count(*) FROM {T}")).toLongLong(), 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, CopySnapshot,
                         ::testing::Values(Direction{DriverKind::Postgresql, DriverKind::Sqlite},
                                           Direction{DriverKind::Sqlite, DriverKind::Postgresql}),
                         directionName);

} // namespace
