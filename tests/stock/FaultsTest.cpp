// Real faults while the clerk saves a line in the real window: the disk full, the folder read-only, the stock file
// held by another program past the busy timeout. Each shows a clear error box and leaves the line in Insert or Edit
// with everything typed, and the same Post succeeds once the fault is gone. And another clerk's program saving the
// same line first: the save is refused, theirs is kept.
#include "WindowFixture.h"

#include "controls/TApplication.h"
#include "tests/engine/WithoutFileOverride.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using velmo::test::FakeDialogs;

namespace {

// Whether another connection could take the write lock of `path` right now.
bool writeLockFree(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const bool free = sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    return free;
}

class Faults : public WindowFixture {
protected:
    void SetUp() override
    {
        fill({{"Стол", 1}, {"Стул", 2}}, {{"Стул", "Венский", 12, 1350}, {"Стол", "Ольха", 5, 4200.5}});
    }
    void TearDown() override
    {
        closeWindow();
        if (m_mounted)
            ::umount2(QFile::encodeName(alias.folder()).constData(), MNT_DETACH);
    }

    // The alias folder becomes a tmpfs of `bytes`, holding the same files; false (the test skips) when mounting
    // is not allowed here.
    bool onSmallDisk(qint64 bytes)
    {
        QTemporaryDir aside;
        const QDir folder(alias.folder());
        const QStringList files = folder.entryList(QDir::Files);
        for (const QString &f : files)
            QFile::copy(folder.filePath(f), aside.filePath(f));
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(alias.folder()).constData(), "tmpfs", 0, options.constData()) != 0)
            return false;
        m_mounted = true;
        for (const QString &f : files)
            EXPECT_TRUE(QFile::copy(aside.filePath(f), folder.filePath(f))) << f.toStdString();
        return true;
    }

    static QString quantity(TDataSetState state) { return state == dsInsert ? "8" : "7"; }
    static QString price() { return QStringLiteral("99") + QLocale().decimalPoint() + QStringLiteral("5"); }
    static QString kolvoIs(TDataSetState state) { return "SELECT count(*) FROM NALICH WHERE Kolvo = " + quantity(state); }

    // What the clerk types: a new line (Insert) or a changed quantity and price (Edit).
    void startLine(TDataSetState state)
    {
        click(state == dsInsert ? form->InsertButton : form->EditButton);
        ASSERT_EQ(form->Table2->State(), state);
        if (state == dsInsert) {
            chooseProduct("Стол");
            form->DBEdit1->setFocus();
            type(form->DBEdit1, "Бук-120");
        }
        form->DBEdit2->setFocus();
        form->DBEdit2->selectAll();
        type(form->DBEdit2, quantity(state));
        form->DBEdit3->setFocus();
        form->DBEdit3->selectAll();
        type(form->DBEdit3, price());
    }
    // Saves, expecting the box `error` (a part of its text) and the line kept as typed, nothing written.
    void postFails(TDataSetState state, const QString &error)
    {
        const qint64 lines = linesInFile();
        dialogs.clear();
        click(form->PostButton);
        const QStringList errors = dialogs.texts(FakeDialogs::Error);
        ASSERT_EQ(errors.size(), 1) << errors.join("|").toStdString();
        EXPECT_TRUE(errors.front().contains(error)) << errors.front().toStdString();
        EXPECT_EQ(form->Table2->State(), state) << "the line is still being edited";
        EXPECT_TRUE(form->DBEdit1->isEnabled());
        EXPECT_EQ(form->Table2Naim->AsString(), "Стол");
        EXPECT_EQ(form->Table2Model->AsString(), state == dsInsert ? "Бук-120" : "Ольха");
        EXPECT_EQ(form->Table2Kolvo->AsString(), quantity(state));
        EXPECT_EQ(form->DBEdit3->text(), price());
        EXPECT_EQ(linesInFile(), lines);
        EXPECT_EQ(alias.querySql("NALICH.DB", kolvoIs(state)).toInt(), 0);
    }
    // The same Post, once the fault is gone.
    void postSucceeds(TDataSetState state)
    {
        const qint64 lines = linesInFile();
        dialogs.clear();
        click(form->PostButton);
        EXPECT_TRUE(dialogs.texts(FakeDialogs::Error).isEmpty()) << dialogs.texts(FakeDialogs::Error).join("|").toStdString();
        EXPECT_EQ(form->Table2->State(), dsBrowse);
        EXPECT_EQ(linesInFile(), lines + (state == dsInsert ? 1 : 0));
        EXPECT_EQ(alias.querySql("NALICH.DB", kolvoIs(state)).toInt(), 1);
        EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT Zena FROM NALICH WHERE Kolvo = " + quantity(state)).toDouble(), 99.5);
        EXPECT_EQ(alias.querySql("NALICH.DB", "PRAGMA integrity_check").toString(), "ok");
    }

    bool m_mounted = false;
};

TEST_F(Faults, DiskFull)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a full disk is a small tmpfs, and mounting one needs root";
    if (!onSmallDisk(1 << 20))
        GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << std::strerror(errno);
    openWindow();
    for (TDataSetState state : {dsEdit, dsInsert}) {
        SCOPED_TRACE(state == dsInsert ? "insert" : "edit");
        startLine(state);
        // Whatever space is left goes to a filler file, as another program filling the disk would.
        const QString filler = alias.path("filler");
        {
            QFile f(filler);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (f.write(block) == block.size() && f.flush()) {
            }
        }
        postFails(state, QStringLiteral("Disk full while writing '%1'").arg(alias.path("NALICH.DB")));
        ASSERT_TRUE(QFile::remove(filler));
        postSucceeds(state);
    }
}

TEST_F(Faults, FolderMadeReadOnly)
{
    // A table file another program made, in the rollback journal mode: saving creates a file beside it, which a
    // read-only folder refuses. (A WAL table being shown has its side files already and saves on regardless.)
    const QByteArray folder = QFile::encodeName(alias.folder());
    for (TDataSetState state : {dsEdit, dsInsert}) {
        SCOPED_TRACE(state == dsInsert ? "insert" : "edit");
        closeWindow();
        alias.execSql("NALICH.DB", "PRAGMA journal_mode=DELETE");
        openWindow();
        startLine(state);
        ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
        {
            velmo::test::WithoutFileOverride asClerk;
            postFails(state, QStringLiteral("'%1' is read-only").arg(alias.path("NALICH.DB")));
        }
        ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
        postSucceeds(state);
    }
}

TEST_F(Faults, FileLockedByAnotherProgramPastTheBusyTimeout)
{
    openWindow();
    startLine(dsInsert);
    // Another program holds the stock file in a transaction of its own, and keeps it past the busy timeout.
    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral("BEGIN EXCLUSIVE"), alias.path("NALICH.DB")});
    ASSERT_TRUE(holder.waitForStarted(10000)) << "sqlite3 " << holder.errorString().toStdString();
    for (int i = 0; i < 500 && writeLockFree(alias.path("NALICH.DB")); ++i)
        QTest::qWait(10);
    ASSERT_FALSE(writeLockFree(alias.path("NALICH.DB")));

    postFails(dsInsert, QStringLiteral("'%1' is locked by another user").arg(alias.path("NALICH.DB")));
    // The seconds of waiting showed the wait cursor, which goes once the window is back in its event loop.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    holder.write("COMMIT;\n");
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    postSucceeds(dsInsert);
}

TEST_F(Faults, AnotherClerksSaveInBetweenIsRefusedNeverOverwritten)
{
    openWindow();
    const struct {
        const char *other;  // what the other clerk's program saved first
        const char *error;
    } cases[] = {
        {"UPDATE NALICH SET Kolvo = 6 WHERE Model = 'Ольха'", "Couldn't perform the edit because another user changed the record."},
        {"DELETE FROM NALICH WHERE Model = 'Ольха'", "Couldn't perform the edit because another user deleted the record."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.other);
        form->Table2->Refresh();
        startLine(dsEdit);
        QProcess clerk;
        clerk.start(QStringLiteral("sqlite3"), {alias.path("NALICH.DB"), QString::fromUtf8(c.other)});
        ASSERT_TRUE(clerk.waitForFinished(10000)) << clerk.errorString().toStdString();
        ASSERT_EQ(clerk.exitCode(), 0) << clerk.readAllStandardError().toStdString();
        const QString theirs = alias.querySql("NALICH.DB", "SELECT group_concat(Model || Kolvo) FROM NALICH").toString();

        postFails(dsEdit, QString::fromUtf8(c.error));
        EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT group_concat(Model || Kolvo) FROM NALICH").toString(), theirs);
        click(form->CancelButton);
    }
}

} // namespace
