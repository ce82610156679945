// What the engine opens to read must be a regular file: a FIFO, a socket or a device in a table's place (or in its
// WAL's or journal's) is refused at once, naming the path and what is there, before anything opens it. Each open runs
// on a thread of its own under a deadline, so a hang fails the case instead of holding up the suite.
#include "engine/Driver.h"
#include "engine/FileKind.h"
#include "engine/paradox/ParadoxTable.h"
#include "support/TempAlias.h"
#include "tests/engine/EngineTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace velmo::engine;
using velmo::test::TempAlias;

namespace {

// The EngineError `open` throws, or nothing. An open still running after a few seconds hangs: the process ends
// there with a failure, since a thread blocked in open(2) cannot be called back.
std::optional<EngineError> errorWithinDeadline(std::function<void()> open)
{
    auto task = std::make_shared<std::packaged_task<std::optional<EngineError>()>>([open] {
        try {
            open();
        } catch (const EngineError &e) {
            return std::optional<EngineError>(e);
        }
        return std::optional<EngineError>();
    });
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: the open still waits after 5 s: it blocked on something that is no file\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    return result.get();
}

// A Unix socket bound at `path`, for as long as the object lives.
class BoundSocket {
public:
    explicit BoundSocket(const QString &path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        if (m_fd < 0 || size_t(native.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~BoundSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool bound() const { return m_bound; }

private:
    int m_fd;
    bool m_bound = false;
};

} // namespace

TEST(NonRegularFiles, InATablesPlaceAreRefusedAtOnceAsWhatTheyAre)
{
    struct Case {
        const char *what;
        const char *name;  // made in the alias folder, beside empty stock tables
        std::function<bool(const QString &path)> make;
        const char *says;  // @ stands for the path made
    };
    const auto fifo = [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; };
    const auto linkTo = [](const char *target) {
        return [target](const QString &path) { return QFile::link(QLatin1String(target), path); };
    };
    const Case cases[] = {
        {"a FIFO", "NALICH.DB", fifo, "'@' is not a table file: it is a FIFO"},
        {"a link to a FIFO", "NALICH.DB",
         [&](const QString &path) {
             const QString pipe = path + QStringLiteral(".pipe");
             return fifo(pipe) && QFile::link(pipe, path);
         },
         "'@' is not a table file: it is a FIFO"},
        {"a FIFO in another case of the name", "nalich.db", fifo, "'@' is not a table file: it is a FIFO"},
        {"a device", "NALICH.DB", linkTo("/dev/zero"), "'@' is not a table file: it is a character device"},
        {"a folder", "NALICH.DB", [](const QString &path) { return QDir().mkdir(path); },
         "'@' is not a table file: it is a folder"},
        {"a FIFO as the WAL", "NALICH.DB-wal", fifo, "its side file '@' is a FIFO, not a file"},
        {"a FIFO as the journal", "NALICH.DB-journal", fifo, "its side file '@' is a FIFO, not a file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempAlias alias(TempAlias::Tables::Empty);
        const QString path = alias.path(QLatin1String(c.name));
        if (!QString::fromLatin1(c.name).contains(QLatin1Char('-'))) {
            ASSERT_TRUE(QFile::remove(alias.path(QStringLiteral("NALICH.DB"))));
        }
        ASSERT_TRUE(c.make(path));
        const auto e = errorWithinDeadline([] { openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB")); });
        ASSERT_TRUE(e) << "opened";
        EXPECT_EQ(e->kind(), ErrorKind::NotATable) << e->message().toStdString();
        EXPECT_TRUE(e->message().contains(QString::fromLatin1(c.says).replace(QLatin1Char('@'), path)))
            << e->message().toStdString();
    }
}

// SQLite opens the WAL and journal of a linked table file beside the file the link leads to: a pipe there is
// refused too, though nothing odd sits beside the link.
TEST(NonRegularFiles, BesideTheFileALinkedTableLeadsToAreRefusedToo)
{
    for (const char *suffix : {"-wal", "-journal"}) {
        SCOPED_TRACE(suffix);
        TempAlias alias(TempAlias::Tables::Empty);
        QTemporaryDir elsewhere;
        const QString real = QFileInfo(elsewhere.path()).canonicalFilePath() + QStringLiteral("/NALICH.DB");
        ASSERT_TRUE(QFile::rename(alias.path(QStringLiteral("NALICH.DB")), real));
        ASSERT_TRUE(QFile::link(real, alias.path(QStringLiteral("NALICH.DB"))));
        const QString side = real + QLatin1String(suffix);
        ASSERT_EQ(::mkfifo(QFile::encodeName(side).constData(), 0600), 0);
        const auto e = errorWithinDeadline([] { openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB")); });
        ASSERT_TRUE(e) << "opened";
        EXPECT_EQ(e->kind(), ErrorKind::NotATable) << e->message().toStdString();
        EXPECT_TRUE(e->message().contains(QStringLiteral("its side file '%1' is a FIFO, not a file").arg(side)))
            << e->message().toStdString();
    }
}

TEST(NonRegularFiles, InAParadoxTablesPlaceAreRefusedAtOnceAsWhatTheyAre)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("NALICH.DB"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString socket = dir.filePath(QStringLiteral("NAIM.DB"));
    const BoundSocket bound(socket);
    ASSERT_TRUE(bound.bound());
    const struct {
        QString path;
        const char *kind;
    } cases[] = {{fifo, "a FIFO"}, {socket, "a socket"}, {QStringLiteral("/dev/zero"), "a character device"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto e = errorWithinDeadline([&] { paradox::ParadoxTable::openFile(c.path); });
        ASSERT_TRUE(e) << "opened";
        EXPECT_EQ(e->kind(), ErrorKind::NotATable);
        EXPECT_EQ(e->message(),
                  QStringLiteral("'%1' is not a Paradox table: it is %2").arg(c.path, QLatin1String(c.kind)));
    }
}

// libpq opens its service and password files with a blocking open: a FIFO or a folder in their place is refused
// by the engine before libpq is asked to connect, naming the file and what is there, wherever libpq would look.
TEST(NonRegularFiles, AsLibpqsServiceOrPasswordFileAreRefusedBeforeConnecting)
{
    struct Case {
        const char *name;
        const char *variable;  // the variable that points at `file` (HOME: the file is in the home folder)
        const char *file;      // the name in the temporary folder
        bool folder;           // a folder in place of the file, else a FIFO
        const char *kind;
    };
    const Case cases[] = {
        {"ServiceFileVariable", "PGSERVICEFILE", "services", false, "a FIFO"},
        {"PasswordFileVariable", "PGPASSFILE", "passwords", false, "a FIFO"},
        {"PasswordFileAFolder", "PGPASSFILE", "passwords", true, "a folder"},
        {"HomeServiceFile", "HOME", ".pg_service.conf", false, "a FIFO"},
        {"HomePasswordFile", "HOME", ".pgpass", false, "a FIFO"},
        {"SystemServiceFile", "PGSYSCONFDIR", "pg_service.conf", false, "a FIFO"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QString::fromLatin1(c.file));
        if (c.folder)
            ASSERT_TRUE(QDir().mkdir(file));
        else
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        const bool inFolder = std::strcmp(c.variable, "HOME") == 0 || std::strcmp(c.variable, "PGSYSCONFDIR") == 0;
        const velmo::test::EnvVar home("HOME", dir.path());
        const velmo::test::EnvVar services("PGSERVICEFILE", std::nullopt);
        const velmo::test::EnvVar passwords("PGPASSFILE", std::nullopt);
        const velmo::test::EnvVar system("PGSYSCONFDIR", std::nullopt);
        const velmo::test::EnvVar pointed(c.variable, inFolder ? dir.path() : file);
        TempAlias alias;
        alias.writeAliasFile("[VELMO]\ndriver = postgresql\nservice = velmo_fifo\n");
        const auto e = errorWithinDeadline([] { openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db")); });
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->message().contains(file)) << e->message().toStdString();
        EXPECT_TRUE(e->message().contains(QLatin1String(c.kind))) << e->message().toStdString();
    }
}
