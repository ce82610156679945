// A stand-in for a bad network between a clerk and the tests' PostgreSQL server: a thread that listens on a Unix
// socket in a folder of its own (host=folder port=port() for libpq) and forwards the protocol both ways to the
// cluster, reading it message by message so it can cut the link at exactly the moment a test names:
//   dropBefore(text)  the next statement whose SQL contains `text` never reaches the server; the link is cut there
//   dropAfter(text)   the next statement whose SQL contains `text` runs to its end on the server (its answer, the
//                     server's ReadyForQuery, has come: an autocommitted write has committed), and the link is cut
//                     before the client reads a byte of that answer
//   refuse(true)      the server is "down" for whoever connects next: every new connection is closed at once,
//                     before the server sees it (the links open stay until cut)
//   cutAll()          every open link is cut now (a cable pulled)
// A link is cut on both sides: the client reads end of file, the server sees its client go (and rolls back what
// was open). Statements are matched in the simple protocol's Query and the extended protocol's Parse, or for a
// statement prepared under a name, in each Bind that runs it.
//
// takeStatements() gives the SQL that went through, for tests of what a table sends.
// servicePointingHere() rewrites a PgDatabase's service file so the service reaches the server through the proxy.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace velmo::test {

class PgDatabase;

class PgProxy {
public:
    // Forwards to the server listening on the Unix socket `serverSocket` (a path).
    explicit PgProxy(QString serverSocket);
    // Forwards to `db`'s cluster.
    explicit PgProxy(const PgDatabase &db);
    ~PgProxy();
    PgProxy(const PgProxy &) = delete;
    PgProxy &operator=(const PgProxy &) = delete;

    QString socketDir() const { return m_dir.path(); }
    int port() const { return kPort; }

    void dropBefore(const QString &sqlText);
    void dropAfter(const QString &sqlText);
    void refuse(bool on);
    void cutAll();

    // Links cut by a dropBefore/dropAfter so far.
    int drops() const { return m_drops.load(); }
    // Whether a dropBefore/dropAfter is still waiting for its statement.
    bool armed() const;
    // The SQL of every statement clients sent through since the last call, in the order it went.
    QStringList takeStatements();

    // Points `db`'s service at this proxy (and back at the server when destroyed).
    void servicePointingHere(const PgDatabase &db);

private:
    static constexpr int kPort = 6543;  // only names the socket file
    struct Link;
    void run();
    void cutNow(Link &link);

    QTemporaryDir m_dir;
    QString m_serverSocket;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_refuse{false};
    std::atomic<bool> m_cutAll{false};
    std::atomic<int> m_drops{0};
    mutable std::mutex m_mutex;
    enum class Mode { None, Before, After } m_mode = Mode::None;
    QByteArray m_match;
    QStringList m_statements;
    QString m_serviceFile;
    QByteArray m_savedService;
    std::thread m_thread;
};

} // namespace velmo::test
