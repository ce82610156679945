// `alias set|list|remove`: what one command writes, the next one (and so the program) reads back.
#include "AdminRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <memory>
#include <sys/stat.h>
#include <vector>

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

namespace {

// A file written by hand, with what an editor leaves: comments in two styles, keys spelt its own way, a note after
// the last section, and an edit by set or remove with the exact text it must leave.
struct HandEdit {
    const char *name;
    const char *before;
    QStringList args;  // after "alias"; "DIR" stands for the test's folder
    const char *after;  // "DIR" likewise
};

void PrintTo(const HandEdit &c, std::ostream *os)
{
    *os << c.name;
}

const char kHandFile[] = "# my shops \xe2\x80\x94 \xd0\xbc\xd0\xbe\xd0\xb8 \xd1\x81\xd0\xba\xd0\xbb\xd0\xb0\xd0\xb4\xd1\x8b\n"
                         "; keep this\n"
                         "[SHOP]\n"
                         "Driver=sqlite\n"
                         "Path=/srv/shop\n"
                         "\n"
                         "[OLD]\n"
                         "driver   =   sqlite\n"
                         "path = /srv/old\n"
                         "; the old one stays till spring\n";

class AliasFileHandEdits : public AdminTest, public ::testing::WithParamInterface<HandEdit> {};

} // namespace

TEST_P(AliasFileHandEdits, OnlyTheAliasOwnSectionChanges)
{
    const QString dir = makeFolder(QStringLiteral("d"));
    QFile file(aliasFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().before);
    file.close();
    QStringList args{QStringLiteral("alias")};
    for (const QString &a : GetParam().args)
        args << QString(a).replace(QLatin1String("DIR"), dir);
    const AdminResult r = admin(args);
    ASSERT_EQ(r.exitCode, 0) << r;
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QString::fromUtf8(GetParam().after).replace(QLatin1String("DIR"), dir));
}

INSTANTIATE_TEST_SUITE_P(
    AdminTest, AliasFileHandEdits,
    ::testing::Values(
        HandEdit{"SetNewAppends", kHandFile,
                 {kSet, QStringLiteral("VELMO"), QStringLiteral("--driver=sqlite"), QStringLiteral("--path=DIR")},
                 "# my shops \xe2\x80\x94 \xd0\xbc\xd0\xbe\xd0\xb8 \xd1\x81\xd0\xba\xd0\xbb\xd0\xb0\xd0\xb4\xd1\x8b\n"
                 "; keep this\n[SHOP]\nDriver=sqlite\nPath=/srv/shop\n\n[OLD]\ndriver   =   sqlite\npath = /srv/old\n"
                 "; the old one stays till spring\n\n[VELMO]\ndriver = sqlite\npath = DIR\n"},
        HandEdit{"SetExistingReplacesItsLinesOnly", kHandFile,
                 {kSet, QStringLiteral("old"), QStringLiteral("--driver=sqlite"), QStringLiteral("--path=DIR")},
                 "# my shops \xe2\x80\x94 \xd0\xbc\xd0\xbe\xd0\xb8 \xd1\x81\xd0\xba\xd0\xbb\xd0\xb0\xd0\xb4\xd1\x8b\n"
                 "; keep this\n[SHOP]\nDriver=sqlite\nPath=/srv/shop\n\n[old]\ndriver = sqlite\npath = DIR\n"
                 "; the old one stays till spring\n"},
        HandEdit{"RemoveTakesItsLinesOnly", kHandFile, {QStringLiteral("remove"), QStringLiteral("SHOP")},
                 "# my shops \xe2\x80\x94 \xd0\xbc\xd0\xbe\xd0\xb8 \xd1\x81\xd0\xba\xd0\xbb\xd0\xb0\xd0\xb4\xd1\x8b\n"
                 "; keep this\n\n[OLD]\ndriver   =   sqlite\npath = /srv/old\n; the old one stays till spring\n"},
        // A file of Windows line ends and no line end at the very end gets the new section in its own style.
        HandEdit{"SetNewInACrlfFile", "[SHOP]\r\nDriver=sqlite\r\nPath=/srv/shop",
                 {kSet, QStringLiteral("VELMO"), QStringLiteral("--driver=sqlite"), QStringLiteral("--path=DIR")},
                 "[SHOP]\r\nDriver=sqlite\r\nPath=/srv/shop\r\n\r\n[VELMO]\r\ndriver = sqlite\r\npath = DIR\r\n"}),
    [](const ::testing::TestParamInfo<HandEdit> &info) { return std::string(info.param.name); });

// Many writers at once, as a script setting up a shop does: each takes its turn, so no alias is lost.
TEST_F(AdminTest, ConcurrentAliasSetsLoseNone)
{
    const QString dir = makeFolder(QStringLiteral("d"));
    constexpr int kWriters = 24;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < kWriters; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment());
        p->start(QStringLiteral(VELMO_ADMIN_PATH),
                 {QStringLiteral("alias"), kSet, QStringLiteral("A%1").arg(i), QStringLiteral("--driver=sqlite"),
                  QStringLiteral("--path=") + dir});
        writers.push_back(std::move(p));
    }
    for (auto &p : writers) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    const AdminResult r = admin({QStringLiteral("alias"), QStringLiteral("list")});
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out.count(QLatin1Char('\n')), kWriters) << r;
}
