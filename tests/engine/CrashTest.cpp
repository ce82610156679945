// Crash safety: a writer posting, editing and deleting lines and checkpointing (engine_crash_writer) is killed with
// SIGKILL at random moments, hundreds of times, inside its transactions and checkpoints as well as between them.
// After every kill the file holds every change the writer had been told was done, the one change in flight either
// whole or not at all, no half-written line, passes SQLite's integrity check, and opens again as the program opens it;
// and the file's journal (made with the table) tells exactly the same lines: no change without its entry, nor the
// reverse.
#include "engine/Driver.h"
#include "support/TempAlias.h"
#include "support/TestSeed.h"
#include "tests/engine/EngineTestUtil.h"

#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace velmo::engine;
using velmo::test::TempAlias;

namespace {

struct Line {
    QString model;
    qint64 kolvo = 0;
    bool operator==(const Line &) const = default;
};
using Lines = std::map<RowId, Line>;

// The change the writer had begun and not yet reported done when it was killed.
struct InFlight {
    char op = 0;  // 'I', 'U', 'D', 'C', or 0 for none
    RowId id = 0;
    Line line;
};

// Every line of the file, each checked to be whole: Model "PREFIX-N-KOLVO", Zena KOLVO + 0.25, a product name.
Lines readLines(Table &table)
{
    Lines lines;
    const int model = table.columnIndex(QStringLiteral("Model"));
    const int kolvo = table.columnIndex(QStringLiteral("Kolvo"));
    const int zena = table.columnIndex(QStringLiteral("Zena"));
    const int naim = table.columnIndex(QStringLiteral("Naim"));
    for (qint64 pos = 0; pos < table.count(); ++pos) {
        const Row row = table.rowAt(pos);
        const Line line{row[size_t(model)].toString(), row[size_t(kolvo)].toLongLong()};
        EXPECT_TRUE(line.model.endsWith(QStringLiteral("-%1").arg(line.kolvo))) << line.model << " " << line.kolvo;
        EXPECT_DOUBLE_EQ(row[size_t(zena)].toDouble(), double(line.kolvo) + 0.25) << line.model;
        EXPECT_FALSE(row[size_t(naim)].toString().isEmpty()) << line.model;
        lines[table.rowIdAt(pos)] = line;
    }
    return lines;
}

// The lines as the table's journal tells them: each row's newest entry, unless that is its delete. Equal to the
// table's own lines exactly when no change landed without its entry, and no entry without its change.
Lines replayJournal(Table &table)
{
    Lines lines;
    std::set<RowId> seen;
    auto journal = table.readJournal({});
    while (auto e = journal->next()) {
        if (!seen.insert(e->row).second)
            continue;  // an older entry of a row whose newest was read already
        if (e->kind == ChangeKind::Delete)
            continue;
        const auto field = [&](const char *name) { return e->after.at(size_t(e->fields.indexOf(QLatin1String(name)))); };
        lines[e->row] = {field("Model").toString(), field("Kolvo").toLongLong()};
    }
    return lines;
}

// Applies the writer's report to `lines`: the changes it said were done; returns the one it had begun.
InFlight applyReport(const QByteArray &report, Lines &lines)
{
    InFlight pending;
    for (const QByteArray &text : report.split('\n')) {
        const QList<QByteArray> w = text.split(' ');
        if (w[0] == "B") {
            pending = {w[1][0], 0, {}};
            if (pending.op == 'I')
                pending.line = {QString::fromUtf8(w[2]), w[3].toLongLong()};
            if (pending.op == 'U')
                pending = {'U', w[2].toLongLong(), {QString::fromUtf8(w[3]), w[4].toLongLong()}};
            if (pending.op == 'D')
                pending.id = w[2].toLongLong();
        } else if (w[0] == "A") {
            if (pending.op == 'I')
                lines[w[1].toLongLong()] = pending.line;
            else if (pending.op == 'U')
                lines[pending.id] = pending.line;
            else if (pending.op == 'D')
                lines.erase(pending.id);
            pending = {};
        }
    }
    return pending;
}

} // namespace

TEST(CrashSafety, EveryReturnedChangeSurvivesAKillAtAnyMomentAndNothingIsHalfWritten)
{
    TempAlias alias(TempAlias::Tables::Empty);
    VELMO_TEST_SEED_TRACE(seed);
    std::mt19937 random(seed);
    constexpr int kKills = 200;
    constexpr qint64 kTimeLimitMs = 50000;

    Lines expected;
    int inFlightDone = 0, inFlightUndone = 0, inCheckpoint = 0, changes = 0, kills = 0;
    double stretch = 1.0;
    QElapsedTimer clock;
    clock.start();
    for (; kills < kKills && clock.elapsed() < kTimeLimitMs; ++kills) {
        QProcess writer;
        writer.start(QStringLiteral(VELMO_CRASH_WRITER),
                     {QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"), QString::number(random())});
        ASSERT_TRUE(writer.waitForStarted(10000));
        QByteArray report;
        while (!report.contains("ready\n") && writer.waitForReadyRead(10000))
            report += writer.readAllStandardOutput();
        ASSERT_TRUE(report.contains("ready\n")) << writer.readAllStandardError().toStdString();
        // Mostly within a change or two of starting, now and then after a good many. On a slow or loaded machine
        // (two cores, the sanitizers) a change takes longer: the waits stretch until the kills keep landing inside
        // changes rather than before the first one.
        const int upToUs = int((random() % 4 == 0 ? 40000 : 4000) * stretch);
        ::usleep(useconds_t(std::uniform_int_distribution<int>(0, upToUs)(random)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        report += writer.readAllStandardOutput();
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << writer.readAllStandardError().toStdString();

        const InFlight pending = applyReport(report.mid(report.indexOf("ready\n") + 6), expected);
        changes += int(report.count("\nA"));
        if (changes <= kills + 1)
            stretch = std::min(stretch * 1.25, 16.0);
        auto table = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
        table->setOrder(QStringLiteral("Naim"));
        const Lines actual = readLines(*table);
        ASSERT_TRUE(table->hasJournal());
        ASSERT_TRUE(replayJournal(*table) == actual) << "after kill " << kills << ", the journal and the table differ";
        table.reset();

        Lines done = expected;
        switch (pending.op) {
        case 'I':
            for (const auto &[id, line] : actual)
                if (!expected.count(id) && line == pending.line)
                    done[id] = line;
            break;
        case 'U':
            done[pending.id] = pending.line;
            break;
        case 'D':
            done.erase(pending.id);
            break;
        default:
            break;
        }
        const bool kept = actual == done && done != expected;
        ASSERT_TRUE(actual == expected || actual == done) << "after kill " << kills << ", in flight: " << pending.op << " "
                                              << pending.id << " " << pending.line.model;
        if (pending.op == 'I' || pending.op == 'U' || pending.op == 'D')
            ++(kept ? inFlightDone : inFlightUndone);
        inCheckpoint += pending.op == 'C';
        ASSERT_EQ(alias.querySql(QStringLiteral("NALICH.DB"), QStringLiteral("PRAGMA integrity_check")).toString(),
                  QStringLiteral("ok"))
            << "after kill " << kills;
        expected = actual;
    }
    // The time limit keeps a loaded machine (two cores, the sanitizers, other builds) inside the run's budget, so how
    // many kills fit is the machine's business. What the test needs is coverage: enough kills landing inside changes,
    // some after their commit and some before it, to have tried every step of a change many times over.
    EXPECT_GE(kills, kKills / 5) << "the time limit came first";
    EXPECT_GT(changes, kills);
    EXPECT_GE(inFlightDone + inFlightUndone, kills / 4);
    EXPECT_GE(inFlightDone, 3) << "no kill landed after a change's commit";
    EXPECT_GE(inFlightUndone, 3) << "no kill landed before a change's commit";
    RecordProperty("kills", kills);
    RecordProperty("changes", changes);
    RecordProperty("inFlightDone", inFlightDone);
    RecordProperty("inFlightUndone", inFlightUndone);
    RecordProperty("inCheckpoint", inCheckpoint);
    std::printf("%d kills, %d changes returned, %d killed inside a change (%d of them kept), %d inside a checkpoint, "
                "%lld ms\n",
                kills, changes, inFlightDone + inFlightUndone, inFlightDone, inCheckpoint, clock.elapsed());
}
