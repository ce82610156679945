#include "support/PgProxy.h"

#include "support/PgCluster.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace velmo::test {

namespace {

constexpr quint32 kSslRequest = 80877103;
constexpr quint32 kGssRequest = 80877104;

quint32 be32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

sockaddr_un unixAddress(const QString &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    if (size_t(p.size()) >= sizeof a.sun_path)
        throw std::runtime_error("socket path too long: " + p.toStdString());
    std::memcpy(a.sun_path, p.constData(), size_t(p.size()));
    return a;
}

bool sendAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// The SQL a message runs: a Query's ('Q') text, an unnamed Parse's ('P': an empty name, then the text), or for a
// statement prepared under a name, its Bind's ('B': a portal name, then the statement's name), the moment it runs.
// A named Parse only prepares: its text is kept in `prepared` for the Binds that follow.
QByteArray statementOf(char type, const QByteArray &body, QHash<QByteArray, QByteArray> &prepared)
{
    if (type == 'Q')
        return QByteArray(body.constData());
    const qsizetype nameEnd = body.indexOf('\0');
    if (nameEnd < 0)
        return {};
    if (type == 'P') {
        const QByteArray name(body.constData(), nameEnd);
        const QByteArray sql(body.constData() + nameEnd + 1);
        if (name.isEmpty())
            return sql;
        prepared.insert(name, sql);
        return {};
    }
    if (type == 'B')
        return prepared.value(QByteArray(body.constData() + nameEnd + 1));
    return {};
}

} // namespace

struct PgProxy::Link {
    int client = -1;
    int server = -1;
    QByteArray fromClient, fromServer;
    QHash<QByteArray, QByteArray> prepared;  // the statements the client prepared under a name
    bool started = false;   // the client's untyped start-up packet has gone
    bool swallow = false;   // a dropAfter statement went: keep its answer from the client, cut at ReadyForQuery
    bool dead = false;
};

PgProxy::PgProxy(QString serverSocket) : m_serverSocket(std::move(serverSocket))
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder for the proxy");
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = unixAddress(m_dir.filePath(QStringLiteral(".s.PGSQL.%1").arg(kPort)));
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 64) != 0)
        throw std::runtime_error(std::string("the proxy cannot listen: ") + std::strerror(errno));
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no pipe for the proxy");
    m_thread = std::thread([this] { run(); });
}

PgProxy::PgProxy(const PgDatabase &db)
    : PgProxy(db.cluster().socketDir() + QStringLiteral("/.s.PGSQL.5432"))
{
}

PgProxy::~PgProxy()
{
    m_stop = true;
    (void)!::write(m_wake[1], "x", 1);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    if (!m_serviceFile.isEmpty()) {
        QFile f(m_serviceFile);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(m_savedService);
    }
}

void PgProxy::dropBefore(const QString &sqlText)
{
    const std::lock_guard lock(m_mutex);
    m_mode = Mode::Before;
    m_match = sqlText.toUtf8();
}

void PgProxy::dropAfter(const QString &sqlText)
{
    const std::lock_guard lock(m_mutex);
    m_mode = Mode::After;
    m_match = sqlText.toUtf8();
}

bool PgProxy::armed() const
{
    const std::lock_guard lock(m_mutex);
    return m_mode != Mode::None;
}

void PgProxy::refuse(bool on)
{
    m_refuse = on;
}

void PgProxy::cutAll()
{
    m_cutAll = true;
    (void)!::write(m_wake[1], "x", 1);
    // Returns once the links are cut, so what the caller does next meets a broken link.
    while (m_cutAll.load() && !m_stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PgProxy::servicePointingHere(const PgDatabase &db)
{
    m_serviceFile = db.serviceFile();
    QFile f(m_serviceFile);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the service file");
    m_savedService = f.readAll();
    f.close();
    QString text = QString::fromUtf8(m_savedService);
    text.replace(QRegularExpression(QStringLiteral("(?m)^host=.*$")), QStringLiteral("host=") + socketDir());
    text.replace(QRegularExpression(QStringLiteral("(?m)^port=.*$")), QStringLiteral("port=%1").arg(kPort));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0)
        throw std::runtime_error("cannot write the service file");
}

void PgProxy::cutNow(Link &link)
{
    if (link.dead)
        return;
    link.dead = true;
    ::shutdown(link.client, SHUT_RDWR);
    ::shutdown(link.server, SHUT_RDWR);
    ::close(link.client);
    ::close(link.server);
}

void PgProxy::run()
{
    std::list<Link> links;
    char chunk[65536];
    while (!m_stop.load()) {
        if (m_cutAll.load()) {
            for (Link &l : links)
                cutNow(l);
            links.clear();
            m_cutAll = false;
        }
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (const Link &l : links) {
            fds.push_back({l.client, POLLIN, 0});
            fds.push_back({l.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN)
            while (::read(m_wake[0], chunk, sizeof chunk) > 0) {
            }
        if (fds[0].revents & POLLIN) {
            const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                const int s = m_refuse.load() ? -1 : ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_un a = unixAddress(m_serverSocket);
                if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
                    if (s >= 0)
                        ::close(s);
                    ::close(c);
                } else {
                    links.push_back(Link{c, s, {}, {}, {}, false, false, false});
                }
            }
        }
        size_t i = 2;
        for (Link &l : links) {
            if (i + 1 >= fds.size())
                break;  // accepted just now: polled from the next round on
            const short clientEvents = fds[i++].revents;
            const short serverEvents = fds[i++].revents;
            if (l.dead)
                continue;
            if (clientEvents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(l.client, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0) {
                    l.fromClient.append(chunk, n);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    cutNow(l);
                    continue;
                }
            }
            if (serverEvents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(l.server, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0) {
                    l.fromServer.append(chunk, n);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    cutNow(l);
                    continue;
                }
            }
            // Client to server, whole messages only, so a statement can be stopped before any of it goes.
            while (!l.dead) {
                if (!l.started) {
                    if (l.fromClient.size() < 8)
                        break;
                    const quint32 len = be32(l.fromClient.constData());
                    if (quint32(l.fromClient.size()) < len)
                        break;
                    const quint32 code = be32(l.fromClient.constData() + 4);
                    if (len == 8 && (code == kSslRequest || code == kGssRequest)) {
                        l.fromClient.remove(0, 8);
                        if (!sendAll(l.client, "N", 1))
                            cutNow(l);
                        continue;
                    }
                    if (!sendAll(l.server, l.fromClient.constData(), len))
                        cutNow(l);
                    l.fromClient.remove(0, len);
                    l.started = true;
                    continue;
                }
                if (l.fromClient.size() < 5)
                    break;
                const qsizetype total = 1 + qsizetype(be32(l.fromClient.constData() + 1));
                if (l.fromClient.size() < total)
                    break;
                const char type = l.fromClient.at(0);
                const QByteArray sql = statementOf(type, l.fromClient.mid(5, total - 5), l.prepared);
                if (!sql.isEmpty()) {
                    const std::lock_guard lock(m_mutex);
                    m_statements << QString::fromUtf8(sql);
                    if (m_mode != Mode::None && sql.contains(m_match)) {
                        if (m_mode == Mode::Before) {
                            m_mode = Mode::None;
                            ++m_drops;
                            cutNow(l);
                            break;
                        }
                        m_mode = Mode::None;
                        l.swallow = true;
                    }
                }
                if (!sendAll(l.server, l.fromClient.constData(), total))
                    cutNow(l);
                l.fromClient.remove(0, total);
            }
            // Server to client, whole messages: after a dropAfter statement nothing more, and the cut at its end.
            while (!l.dead) {
                if (l.fromServer.size() < 5)
                    break;
                const qsizetype total = 1 + qsizetype(be32(l.fromServer.constData() + 1));
                if (l.fromServer.size() < total)
                    break;
                const char type = l.fromServer.at(0);
                if (l.swallow) {
                    l.fromServer.remove(0, total);
                    if (type == 'Z') {
                        ++m_drops;
                        cutNow(l);
                    }
                    continue;
                }
                if (!sendAll(l.client, l.fromServer.constData(), total))
                    cutNow(l);
                l.fromServer.remove(0, total);
            }
        }
        links.remove_if([](const Link &l) { return l.dead; });
    }
    for (Link &l : links)
        cutNow(l);
}

} // namespace velmo::test

QStringList velmo::test::PgProxy::takeStatements()
{
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_statements, QStringList());
}
