#include "support/PgCluster.h"

#include <libpq-fe.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QVersionNumber>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmo::test {

namespace {

constexpr int kPort = 5432;  // only names the socket file; nothing listens on a network port
constexpr int kStartWaitMs = 30000;
constexpr int kStopWaitMs = 15000;

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeFile(const QString &path, const QByteArray &text, QFile::Permissions perms)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        fail(QStringLiteral("cannot write %1").arg(path));
    f.close();
    f.setPermissions(perms);
}

struct Account {
    uid_t uid;
    gid_t gid;
};

// Who runs the server: ourselves, or when we are root (initdb refuses root) an unprivileged user.
std::optional<Account> serverAccount()
{
    if (geteuid() != 0)
        return std::nullopt;
    passwd *pw = getpwnam("nobody");
    if (!pw) {
        // A bare container may lack even nobody: make a system user for the purpose.
        const char *name = "velmo-test-pg";
        if (!getpwnam(name)) {
            const int rc = std::system("useradd --system --no-create-home --shell /usr/sbin/nologin velmo-test-pg");
            if (rc != 0)
                fail(QStringLiteral("running as root, and neither user nobody nor a user of our own (useradd) exists"));
        }
        pw = getpwnam(name);
        if (!pw)
            fail(QStringLiteral("useradd made no user velmo-test-pg"));
    }
    return Account{pw->pw_uid, pw->pw_gid};
}

void giveTo(const std::optional<Account> &account, const QString &path)
{
    if (account && chown(QFile::encodeName(path).constData(), account->uid, account->gid) != 0)
        fail(QStringLiteral("cannot hand %1 to the server's user").arg(path));
}

// Forks and execs `argv` as `account`, output to `logPath`. The child runs in `cwd` (a home of root's would be
// unreadable to the server's user). `detached`: a session of its own, outliving us; else it gets SIGQUIT (the
// server's immediate shutdown) when we die.
pid_t spawn(const std::vector<QByteArray> &argv, const std::optional<Account> &account, const QString &logPath,
            const QString &cwd, bool detached)
{
    std::vector<char *> args;
    for (const QByteArray &a : argv)
        args.push_back(const_cast<char *>(a.constData()));
    args.push_back(nullptr);
    const QByteArray log = QFile::encodeName(logPath);
    const QByteArray dir = QFile::encodeName(cwd);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        fail(QStringLiteral("fork failed"));
    if (pid > 0)
        return pid;
    // The child: only async-signal-safe calls from here.
    const int fd = open(log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, 0);
        close(null);
    }
    if (detached)
        setsid();
    if (account) {
        if (setgroups(0, nullptr) != 0 || setgid(account->gid) != 0 || setuid(account->uid) != 0)
            _exit(126);
    }
    if (!detached) {
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
        if (getppid() != parent)
            _exit(125);
    }
    if (chdir(dir.constData()) != 0)
        _exit(124);
    execv(args[0], args.data());
    _exit(127);
}

int waitExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

QString randomHex(int bytes)
{
    QByteArray b(bytes, Qt::Uninitialized);
    for (char &c : b)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(b.toHex());
}

QString socketDirOf(const QString &dir) { return dir + QStringLiteral("/sock"); }
QString passFileOf(const QString &dir) { return dir + QStringLiteral("/pgpass"); }
QString logOf(const QString &dir) { return dir + QStringLiteral("/server.log"); }

QString conninfoOf(const QString &dir, const QString &database)
{
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=velmo connect_timeout=5")
        .arg(socketDirOf(dir)).arg(kPort).arg(database);
}

// A connection as the tests' superuser, password from the cluster's password file (never on a command line).
PGconn *connectTo(const QString &dir, const QString &database)
{
    const QByteArray info = (conninfoOf(dir, database) + QStringLiteral(" passfile=%1").arg(passFileOf(dir))).toUtf8();
    PGconn *c = PQconnectdb(info.constData());
    if (PQstatus(c) != CONNECTION_OK) {
        const QString why = QString::fromUtf8(PQerrorMessage(c));
        PQfinish(c);
        fail(QStringLiteral("cannot connect to the test server: %1").arg(why));
    }
    return c;
}

struct Conn {
    PGconn *c;
    ~Conn() { PQfinish(c); }
};

void execOn(PGconn *c, const QString &sql)
{
    PGresult *r = PQexec(c, sql.toUtf8().constData());
    const ExecStatusType st = PQresultStatus(r);
    const QString why = QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        fail(QStringLiteral("SQL failed: %1\n%2").arg(sql, why));
}

pid_t serverPid(const QString &dir)
{
    const QString text = readFile(dir + QStringLiteral("/data/postmaster.pid"));
    return pid_t(text.section(QLatin1Char('\n'), 0, 0).trimmed().toLongLong());
}

std::atomic<int> g_databases{0};

} // namespace

QString PgCluster::binDir()
{
    const QString given = qEnvironmentVariable("VELMO_PG_BINDIR");
    if (!given.isEmpty())
        return QFileInfo(given + QStringLiteral("/initdb")).isExecutable() ? given : QString();
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QString best;
    QVersionNumber bestVersion;
    for (const QString &v : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = root.filePath(v + QStringLiteral("/bin"));
        const QVersionNumber version = QVersionNumber::fromString(v);
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable() &&
            QFileInfo(bin + QStringLiteral("/postgres")).isExecutable() && version > bestVersion) {
            best = bin;
            bestVersion = version;
        }
    }
    return best;
}

void PgCluster::start(const QString &dir, bool detached, int maxConnections)
{
    const QString bin = binDir();
    if (bin.isEmpty())
        fail(QStringLiteral("PostgreSQL's server programs are not installed (/usr/lib/postgresql/*/bin)"));
    const auto account = serverAccount();
    // The folder is ours; the server's user may pass through it to its data and socket folders, nothing more.
    chmod(QFile::encodeName(dir).constData(), account ? 0711 : 0700);
    const QString data = dir + QStringLiteral("/data");
    const QString sock = socketDirOf(dir);
    const QString work = dir + QStringLiteral("/work");
    for (const QString &d : {data, sock, work}) {
        if (!QDir().mkpath(d))
            fail(QStringLiteral("cannot make %1").arg(d));
        QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        giveTo(account, d);
    }

    const QString password = QStringLiteral("canary-") + randomHex(12);
    const QString pwFile = work + QStringLiteral("/pw");
    writeFile(pwFile, password.toUtf8() + '\n', QFile::ReadOwner | QFile::WriteOwner);
    giveTo(account, pwFile);
    writeFile(passFileOf(dir), QStringLiteral("*:*:*:velmo:%1\n").arg(password).toUtf8(),
              QFile::ReadOwner | QFile::WriteOwner);

    const QString log = logOf(dir);
    writeFile(log, {}, QFile::ReadOwner | QFile::WriteOwner);
    giveTo(account, log);
    {
        const pid_t pid = spawn({QFile::encodeName(bin + QStringLiteral("/initdb")), "-D", QFile::encodeName(data),
                                 "-U", "velmo", "--pwfile", QFile::encodeName(pwFile), "--auth=scram-sha-256",
                                 "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                                account, log, work, false);
        const int rc = waitExit(pid);
        QFile::remove(pwFile);
        if (rc != 0)
            fail(QStringLiteral("initdb failed (%1):\n%2").arg(rc).arg(readFile(log)));
    }
    // A test server: durability is the server's promise, not what the tests are about, so no fsync.
    const pid_t pid = spawn({QFile::encodeName(bin + QStringLiteral("/postgres")), "-D", QFile::encodeName(data),
                             "-k", QFile::encodeName(sock), "-p", QByteArray::number(kPort), "-c",
                             "listen_addresses=", "-c", "fsync=off", "-c", "full_page_writes=off", "-c",
                             "max_connections=" + QByteArray::number(maxConnections), "-c", "shared_buffers=16MB"},
                            account, log, work, detached);
    const QByteArray info = conninfoOf(dir, QStringLiteral("postgres")).toUtf8();
    QElapsedTimer timer;
    timer.start();
    while (PQping(info.constData()) != PQPING_OK) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            fail(QStringLiteral("the test server did not start:\n%1").arg(readFile(log)));
        if (timer.elapsed() > kStartWaitMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            fail(QStringLiteral("the test server did not answer within %1 s:\n%2").arg(kStartWaitMs / 1000).arg(readFile(log)));
        }
        QThread::msleep(20);
    }
}

void PgCluster::stop(const QString &dir)
{
    const pid_t pid = serverPid(dir);
    if (pid <= 0)
        return;
    if (kill(pid, SIGINT) != 0)
        return;
    QElapsedTimer timer;
    timer.start();
    // Our own child must be reaped; a detached server is gone when kill() no longer finds it.
    while (timer.elapsed() < kStopWaitMs) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid || kill(pid, 0) != 0)
            return;
        QThread::msleep(20);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

PgCluster *PgCluster::shared()
{
    static std::unique_ptr<PgCluster> cluster = []() -> std::unique_ptr<PgCluster> {
        QString pointer = qEnvironmentVariable("VELMO_TEST_PG");
#ifdef VELMO_TEST_PG_POINTER
        if (pointer.isEmpty())
            pointer = QStringLiteral(VELMO_TEST_PG_POINTER);
#endif
        const QString given = pointer.isEmpty() ? QString() : readFile(pointer).trimmed();
        if (!given.isEmpty() && QFileInfo::exists(given + QStringLiteral("/data/postmaster.pid")))
            return std::unique_ptr<PgCluster>(new PgCluster(given, false));
        if (binDir().isEmpty()) {
            // A CI machine is made to run every case: there a missing server is the build's fault, and a skip,
            // which CTest counts as a pass, would hide that the shared stock went untested.
            if (!qEnvironmentVariableIsEmpty("CI"))
                fail(skipReason() + QStringLiteral(" ($CI is set, so the cases that need a server fail rather than "
                                                   "skip)"));
            return nullptr;
        }
        auto temp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velmo-pg-XXXXXX"));
        if (!temp->isValid())
            fail(QStringLiteral("cannot make a temporary folder"));
        start(temp->path(), false);
        std::unique_ptr<PgCluster> c(new PgCluster(temp->path(), true));
        c->m_temp = std::move(temp);
        return c;
    }();
    return cluster.get();
}

QString PgCluster::skipReason()
{
    return QStringLiteral("PostgreSQL's server programs are not installed (no /usr/lib/postgresql/*/bin/initdb); "
                          "install Debian's postgresql to run these cases");
}

PgCluster::~PgCluster()
{
    if (m_owned)
        stop(m_dir);
}

QString PgCluster::socketDir() const { return socketDirOf(m_dir); }
QString PgCluster::passwordFile() const { return passFileOf(m_dir); }

QString PgCluster::password() const
{
    return readFile(passwordFile()).trimmed().section(QLatin1Char(':'), 4);
}

QString PgCluster::conninfo(const QString &database) const { return conninfoOf(m_dir, database); }

PgDatabase::PgDatabase(const QString &serviceName)
    : m_cluster(PgCluster::shared()), m_service(serviceName)
{
    if (!m_cluster)
        fail(PgCluster::skipReason());
    m_database = QStringLiteral("t%1_%2").arg(getpid()).arg(++g_databases);
    {
        Conn admin{connectTo(m_cluster->dir(), QStringLiteral("postgres"))};
        execOn(admin.c, QStringLiteral("CREATE DATABASE %1").arg(m_database));
    }
    writeFile(serviceFile(),
              QStringLiteral("[%1]\nhost=%2\nport=%3\ndbname=%4\nuser=velmo\nconnect_timeout=5\n")
                  .arg(m_service, m_cluster->socketDir())
                  .arg(kPort)
                  .arg(m_database)
                  .toUtf8(),
              QFile::ReadOwner | QFile::WriteOwner);
    if (qEnvironmentVariableIsSet("PGSERVICEFILE"))
        m_savedServiceFile = qgetenv("PGSERVICEFILE");
    if (qEnvironmentVariableIsSet("PGPASSFILE"))
        m_savedPassFile = qgetenv("PGPASSFILE");
    qputenv("PGSERVICEFILE", QFile::encodeName(serviceFile()));
    qputenv("PGPASSFILE", QFile::encodeName(m_cluster->passwordFile()));
}

PgDatabase::~PgDatabase()
{
    m_savedServiceFile ? (void)qputenv("PGSERVICEFILE", *m_savedServiceFile) : (void)qunsetenv("PGSERVICEFILE");
    m_savedPassFile ? (void)qputenv("PGPASSFILE", *m_savedPassFile) : (void)qunsetenv("PGPASSFILE");
    try {
        Conn admin{connectTo(m_cluster->dir(), QStringLiteral("postgres"))};
        execOn(admin.c, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_database));
    } catch (const std::exception &) {
        // The cluster goes at the end of the run anyway.
    }
}

QString PgDatabase::serviceFile() const { return m_dir.filePath(QStringLiteral("pg_service.conf")); }

void PgDatabase::exec(const QString &sql) const
{
    Conn c{connectTo(m_cluster->dir(), m_database)};
    execOn(c.c, sql);
}

QVariant PgDatabase::query(const QString &sql, const QStringList &params) const
{
    Conn c{connectTo(m_cluster->dir(), m_database)};
    std::vector<QByteArray> values;
    std::vector<const char *> ptrs;
    for (const QString &p : params)
        values.push_back(p.toUtf8());
    for (const QByteArray &v : values)
        ptrs.push_back(v.constData());
    PGresult *r = PQexecParams(c.c, sql.toUtf8().constData(), int(ptrs.size()), nullptr, ptrs.data(), nullptr,
                               nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        const QString why = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
        fail(QStringLiteral("SQL failed: %1\n%2").arg(sql, why));
    }
    QVariant v;
    if (PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
        v = QString::fromUtf8(PQgetvalue(r, 0, 0));
    PQclear(r);
    return v;
}

void PgDatabase::cutConnections() const
{
    Conn admin{connectTo(m_cluster->dir(), QStringLiteral("postgres"))};
    execOn(admin.c, QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(m_database));
    execOn(admin.c, QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1' "
                                   "AND pid <> pg_backend_pid()").arg(m_database));
}

void PgDatabase::allowConnections() const
{
    Conn admin{connectTo(m_cluster->dir(), QStringLiteral("postgres"))};
    execOn(admin.c, QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(m_database));
}

} // namespace velmo::test
