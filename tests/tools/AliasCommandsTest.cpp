// `alias set|list|remove`: what one command writes, the next one (and so the program) reads back.
#include "AdminRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

const QString kSet = QStringLiteral("set");

QStringList aliasArgs(std::initializer_list<QString> rest)
{
    QStringList args{QStringLiteral("alias")};
    args.append(QStringList(rest));
    return args;
}

} // namespace

TEST_F(AdminTest, AliasSetListRemoveRoundTrip)
{
    const QString first = makeFolder(QStringLiteral("first"));
    const QString second = makeFolder(QStringLiteral("second"));

    AdminResult r = admin(aliasArgs({QStringLiteral("list")}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, QString()) << "no alias file yet is an empty list";

    r = admin(aliasArgs({kSet, QStringLiteral("VELMO"), QStringLiteral("--driver"), QStringLiteral("sqlite"),
                         QStringLiteral("--path"), first}));
    ASSERT_EQ(r.exitCode, 0) << r;
    r = admin(aliasArgs({kSet, QStringLiteral("SHARED"), QStringLiteral("--driver=postgresql"),
                         QStringLiteral("--service=velmo_stock")}));
    ASSERT_EQ(r.exitCode, 0) << r;
    r = admin(aliasArgs({QStringLiteral("list")}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, QStringLiteral("VELMO\tsqlite\t%1\nSHARED\tpostgresql\tvelmo_stock\n").arg(first));

    // Setting an existing alias again repoints it instead of adding a second one.
    r = admin(aliasArgs({kSet, QStringLiteral("VELMO"), QStringLiteral("--driver"), QStringLiteral("sqlite"),
                         QStringLiteral("--path"), second}));
    ASSERT_EQ(r.exitCode, 0) << r;
    r = admin(aliasArgs({QStringLiteral("remove"), QStringLiteral("SHARED")}));
    ASSERT_EQ(r.exitCode, 0) << r;
    r = admin(aliasArgs({QStringLiteral("list")}));
    EXPECT_EQ(r.out, QStringLiteral("VELMO\tsqlite\t%1\n").arg(second)) << r;

    r = admin(aliasArgs({QStringLiteral("remove"), QStringLiteral("SHARED")}));
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("SHARED"))) << r;
    EXPECT_TRUE(QFileInfo(first).isDir() && QFileInfo(second).isDir()) << "removing an alias keeps its folder";
}

TEST_F(AdminTest, AliasSetStoresAnAbsoluteFolder)
{
    // The program runs from anywhere; a folder relative to where the tool ran would point elsewhere.
    makeFolder(QStringLiteral("data"));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root()));
    const AdminResult set = admin(aliasArgs({kSet, QStringLiteral("VELMO"), QStringLiteral("--driver"),
                                             QStringLiteral("sqlite"), QStringLiteral("--path"), QStringLiteral("data/")}));
    QDir::setCurrent(previous);
    ASSERT_EQ(set.exitCode, 0) << set;
    const AdminResult list = admin(aliasArgs({QStringLiteral("list")}));
    EXPECT_EQ(list.out, QStringLiteral("VELMO\tsqlite\t%1\n").arg(QDir(root()).filePath(QStringLiteral("data"))))
        << list;
}

TEST_F(AdminTest, AliasSetRefusesAFolderThatIsNotThere)
{
    const QString missing = QDir(root()).filePath(QStringLiteral("no-such-folder"));
    const AdminResult r = admin(aliasArgs({kSet, QStringLiteral("VELMO"), QStringLiteral("--driver"),
                                           QStringLiteral("sqlite"), QStringLiteral("--path"), missing}));
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(missing)) << r;
    EXPECT_FALSE(QFileInfo::exists(aliasFile())) << "a refused alias is not written";
}

TEST_F(AdminTest, ANamedPipeAsTheAliasFileIsRefusedAtOnce)
{
    // Reading one would wait for a writer that never comes; the program would hang before any window shows.
    ASSERT_EQ(::mkfifo(QFile::encodeName(aliasFile()).constData(), 0600), 0);
    const QStringList commands[] = {aliasArgs({QStringLiteral("list")}), {QStringLiteral("check"), QStringLiteral("VELMO")}};
    for (const QStringList &args : commands) {
        const AdminResult r = admin(args);
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("Cannot read alias file %1: it is a FIFO").arg(aliasFile())))
            << r;
    }
}

TEST_F(AdminTest, ARelativeFolderInTheAliasFileIsRefused)
{
    // `alias set` stores folders made absolute; one written by hand relative to nothing in particular is refused
    // by every table command, as by the program, rather than resolved against wherever it was started.
    const QString data = makeFolder(QStringLiteral("data"));
    QFile file(aliasFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[VELMO]\ndriver = sqlite\npath = data\n");
    file.close();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root()));
    const AdminResult create = admin({QStringLiteral("create"), QStringLiteral("VELMO")});
    const AdminResult check = admin({QStringLiteral("check"), QStringLiteral("VELMO")});
    QDir::setCurrent(previous);
    for (const AdminResult &r : {create, check}) {
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("Alias 'VELMO' names the relative folder 'data'; its folder must be an "
                                                  "absolute path")))
            << r;
    }
    EXPECT_TRUE(QDir(data).isEmpty()) << "nothing was created in the folder the relative path happened to name";
}
