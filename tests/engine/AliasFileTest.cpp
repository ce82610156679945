// The alias file: where it is found, what a malformed one says, and what an undefined alias says.
#include "engine/AliasFile.h"
#include "engine/Driver.h"
#include "tests/engine/EngineTestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

using namespace velmo::engine;
using velmo::test::EnvVar;
using velmo::test::engineErrorOf;

namespace {

void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

TEST(AliasFileLocate, FollowsOverrideThenUserThenSystemFile)
{
    QTemporaryDir tmp;
    const QString home = tmp.filePath(QStringLiteral("home"));
    const QString xdg = tmp.filePath(QStringLiteral("xdg"));
    const QString system = tmp.filePath(QStringLiteral("etc/velmo/aliases.ini"));
    const QString xdgFile = xdg + QStringLiteral("/velmo/aliases.ini");
    const QString homeFile = home + QStringLiteral("/.config/velmo/aliases.ini");
    const QString override = tmp.filePath(QStringLiteral("missing/override.ini"));

    struct Case {
        const char *what;
        std::optional<QString> velmoAliases;
        std::optional<QString> xdgConfigHome;
        QStringList existing;
        QString expected;
    };
    const Case cases[] = {
        {"override wins even when its file is missing", override, xdg, {xdgFile, system}, override},
        {"an empty override counts as unset", QString(), xdg, {xdgFile}, xdgFile},
        {"the user's file under XDG_CONFIG_HOME", std::nullopt, xdg, {xdgFile, system}, xdgFile},
        {"~/.config without XDG_CONFIG_HOME", std::nullopt, std::nullopt, {homeFile, system}, homeFile},
        {"the system file when the user has none", std::nullopt, xdg, {system}, system},
        {"the system file is named when nothing exists", std::nullopt, xdg, {}, system},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path());
        for (const QString &f : c.existing)
            writeFile(f, "; aliases\n");
        EnvVar h("HOME", home);
        EnvVar v("VELMO_ALIASES", c.velmoAliases);
        EnvVar x("XDG_CONFIG_HOME", c.xdgConfigHome);
        EXPECT_EQ(AliasFile::locate(system), c.expected);
    }
}

TEST(AliasFile, MalformedFileNamesFileAndLine)
{
    struct Case {
        const char *text;
        int line;
    };
    const Case cases[] = {
        {"[VELMO\ndriver = sqlite\n", 1},
        {"; a comment\ndriver = sqlite\n[VELMO]\n", 2},
        {"[VELMO]\ndriver = sqlite\njust words\n", 3},
        {"[VELMO]\ncolour = blue\n", 2},
        {"[VELMO]\npath = /a\n\n[velmo]\npath = /b\n", 4},
        {"[VELMO]\ndriver = sqlite\nDriver = sqlite\n", 3},
        {"[]\n", 1},
    };
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("aliases.ini"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(path, c.text);
        const auto e = engineErrorOf([&] { AliasFile::load(path); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), ErrorKind::AliasFileInvalid);
        EXPECT_TRUE(e->message().startsWith(QStringLiteral("Malformed alias file %1, line %2: ").arg(path).arg(c.line)))
            << e->message();
    }
}

TEST(AliasFile, ResolvesCaseInsensitivelyAndNamesTheFileWhenUndefined)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("aliases.ini"));
    writeFile(path, "\xEF\xBB\xBF; clerk's aliases\r\n[Velmo]\r\ndriver = sqlite\r\npath = /srv/stock dir\r\n");
    const AliasFile file = AliasFile::load(path);
    const AliasDef def = file.resolve(QStringLiteral("VELMO"));
    EXPECT_EQ(def.driver, QStringLiteral("sqlite"));
    EXPECT_EQ(def.path, QStringLiteral("/srv/stock dir"));

    auto e = engineErrorOf([&] { file.resolve(QStringLiteral("OTHER")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::AliasNotDefined);
    EXPECT_EQ(e->message(), QStringLiteral("Alias 'OTHER' is not defined (alias file: %1)").arg(path));

    const QString missing = tmp.filePath(QStringLiteral("none.ini"));
    e = engineErrorOf([&] { AliasFile::load(missing).resolve(QStringLiteral("VELMO")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::AliasNotDefined);
    EXPECT_EQ(e->message(), QStringLiteral("Alias 'VELMO' is not defined (no alias file at %1)").arg(missing));
}

TEST(AliasFile, SaveWritesWhatLoadReadsAndRefusesLineBreaks)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("new/folder/aliases.ini"));
    AliasFile file;
    file.set({QStringLiteral("VELMO"), QStringLiteral("sqlite"), QStringLiteral("/data/склад"), QString()});
    file.set({QStringLiteral("SHARED"), QStringLiteral("postgresql"), QString(), QStringLiteral("stock")});
    file.set({QStringLiteral("velmo"), QStringLiteral("sqlite"), QStringLiteral("/data/new"), QString()});
    file.save(path);

    const AliasFile back = AliasFile::load(path);
    ASSERT_EQ(back.aliases().size(), 2u);
    EXPECT_EQ(back.resolve(QStringLiteral("VELMO")).path, QStringLiteral("/data/new"));
    EXPECT_EQ(back.resolve(QStringLiteral("shared")).service, QStringLiteral("stock"));
    // Nothing but the file itself is left behind by the atomic write.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("aliases.ini")});

    EXPECT_THROW(file.set({QStringLiteral("BAD"), QStringLiteral("sqlite"), QStringLiteral("/a\n[X]"), QString()}),
                 EngineError);
}

TEST(AliasFile, OpenTableReportsUnknownDriverAndWhatIsWrongWithTheFolder)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("aliases.ini"));
    EnvVar v("VELMO_ALIASES", path);
    const QString gone = tmp.filePath(QStringLiteral("gone"));
    const QString file = tmp.filePath(QStringLiteral("a-file"));
    writeFile(file, "not a folder");
    const QString loop = tmp.filePath(QStringLiteral("loop"));
    ASSERT_TRUE(QFile::link(loop, loop));

    struct Case {
        QByteArray text;
        ErrorKind kind;
        QString message;
    };
    const Case cases[] = {
        {"[VELMO]\ndriver = paradox\npath = /tmp\n", ErrorKind::Other,
         QStringLiteral("Unknown driver 'paradox' for alias 'VELMO'")},
        {"[VELMO]\ndriver = sqlite\npath = " + gone.toUtf8() + "\n", ErrorKind::FolderMissing,
         QStringLiteral("Folder '%1' of alias 'VELMO' does not exist").arg(gone)},
        {"[VELMO]\ndriver = sqlite\npath = " + file.toUtf8() + "\n", ErrorKind::FolderMissing,
         QStringLiteral("'%1', the folder of alias 'VELMO', is not a folder but a file").arg(file)},
        {"[VELMO]\ndriver = sqlite\npath = " + file.toUtf8() + "/data\n", ErrorKind::FolderMissing,
         QStringLiteral("Folder '%1/data' of alias 'VELMO' cannot be reached: a part of its path is a file").arg(file)},
        {"[VELMO]\ndriver = sqlite\npath = " + loop.toUtf8() + "\n", ErrorKind::Other,
         QStringLiteral("Folder '%1' of alias 'VELMO' cannot be reached: it is a loop of symbolic links").arg(loop)},
        // Resolved against wherever the program was started, it would name another folder each time.
        {"[VELMO]\ndriver = sqlite\npath = data\n", ErrorKind::AliasFileInvalid,
         QStringLiteral("Alias 'VELMO' names the relative folder 'data'; its folder must be an absolute path")},
        {"[OTHER]\ndriver = sqlite\npath = /tmp\n", ErrorKind::AliasNotDefined,
         QStringLiteral("Alias 'VELMO' is not defined (alias file: %1)").arg(path)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        writeFile(path, c.text);
        const auto e = engineErrorOf([] { openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db")); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), c.kind);
        EXPECT_EQ(e->message(), c.message);
    }
}

TEST(AliasFile, WhatIsNoRegularFileIsReportedAsWhatItIs)
{
    QTemporaryDir tmp;
    const QString loop = tmp.filePath(QStringLiteral("loop.ini"));
    ASSERT_TRUE(QFile::link(loop, loop));
    const QString fifo = tmp.filePath(QStringLiteral("fifo.ini"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = tmp.filePath(QStringLiteral("folder.ini"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        QString path;
        QString why;
    } cases[] = {
        {loop, QStringLiteral("it is a loop of symbolic links")},
        // Opening a named pipe would wait for a writer that never comes, before any window shows.
        {fifo, QStringLiteral("it is a FIFO")},
        {folder, QStringLiteral("it is a folder")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto e = engineErrorOf([&] { AliasFile::load(c.path); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), ErrorKind::AliasFileInvalid);
        EXPECT_EQ(e->message(), QStringLiteral("Cannot read alias file %1: %2").arg(c.path, c.why));
    }
    // The user's file is the one read even when it is a broken link, rather than the system's in its place.
    const QString home = tmp.filePath(QStringLiteral("xdg"));
    QDir().mkpath(home + QStringLiteral("/velmo"));
    ASSERT_TRUE(QFile::link(loop, home + QStringLiteral("/velmo/aliases.ini")));
    EnvVar noOverride("VELMO_ALIASES", std::nullopt);
    EnvVar xdg("XDG_CONFIG_HOME", home);
    EXPECT_EQ(AliasFile::locate(tmp.filePath(QStringLiteral("system.ini"))), home + QStringLiteral("/velmo/aliases.ini"));
}

TEST(AliasFile, AFileOfManyAliasesIsReadInTimeGrowingWithItsLength)
{
    // When each new name was compared with every earlier one, 40,000 aliases took 12 s and these 200,000 five
    // minutes (this test's time-out); read at once now. The name given twice, at the far end, is still found.
    constexpr int kAliases = 200000;
    QByteArray text;
    text.reserve(kAliases * 40);
    for (int i = 0; i < kAliases; ++i)
        text += "[A" + QByteArray::number(i) + "]\ndriver = sqlite\npath = /srv/" + QByteArray::number(i) + "\n";
    text += "[a0]\n";
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("aliases.ini"));
    writeFile(path, text);
    const auto e = engineErrorOf([&] { AliasFile::load(path); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), QStringLiteral("Malformed alias file %1, line %2: alias 'a0' is defined twice")
                                .arg(path)
                                .arg(3 * kAliases + 1));
}
