// One libpq connection to the database a libpq service names, for the PostgreSQL driver. Everything the server is
// sent goes through exec() with bound parameters (text format); no value is ever spliced into SQL.
//
// Contract:
// - Connecting passes libpq the service name and nothing else it could log: host, port, database and user come
//   from libpq's service file, the password from libpq's password file. Messages name the service, never more.
// - A lost connection is an EngineError(Other) saying so. A write whose COMMIT was under way when the link broke
//   is never taken as done: write() throws PgLinkLost, and whoever sent it finds out from the server, once it is
//   reachable, whether it landed (PgInDoubt.h). The next exec() outside a transaction connects again and re-issues
//   the LISTENs, and generation() moves on, so whoever keeps a view knows it may have missed notifications.
// - One connection can serve several tables (a window's two tables share one server session): notifications are
//   kept per channel until the table listening on it takes them, so one table reading the socket never eats
//   another's. A wake registered for a channel is called from the event loop when another session's notification
//   on it has arrived (libpq's socket turned readable, watched by a QSocketNotifier), so a view need not poll.
// - Errors map to the engine's kinds by SQLSTATE: missing table TableMissing, constraint ConstraintFailed, disk
//   full DiskFull, read-only or no privilege ReadOnly, lock timeouts Locked.
// - A read (a SELECT sent by exec()) is prepared once per session (PQprepare) and then only bound and run: every
//   open window re-reads its screen after each commit another clerk makes, and parsing and planning the same few
//   statements again in every session is most of what those re-reads cost the server. Writes go unprepared, each
//   its one round trip. A reconnect starts the session's statements afresh.
#pragma once

#include "engine/EngineError.h"
#include "engine/Value.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

struct pg_conn;
struct pg_result;

namespace velmo::engine::postgresql {

class PgResult {
public:
    explicit PgResult(pg_result *r = nullptr) : m_r(r) {}
    PgResult(PgResult &&other) noexcept : m_r(other.m_r) { other.m_r = nullptr; }
    PgResult &operator=(PgResult &&other) noexcept;
    ~PgResult();

    int rows() const;
    int affected() const;  // rows an INSERT, UPDATE or DELETE touched
    QString command() const;  // the command tag ("COMMIT", or "ROLLBACK" for a COMMIT the server refused)
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    qint64 int64(int row, int column) const;
    // The value's bytes as the server sent them (text format), valid while the result lives: for readers that turn
    // many values into numbers without making a QString of each.
    const char *data(int row, int column) const;
    int length(int row, int column) const;

private:
    pg_result *m_r;
};

// What write() throws when the link broke after the statement was sent: it may or may not have committed.
// `backendPid` is the server process that had it: once that process has ended, the write has landed or never will.
class PgLinkLost : public EngineError {
public:
    PgLinkLost(const QString &message, int backendPid) : EngineError(ErrorKind::Other, message), m_pid(backendPid) {}
    int backendPid() const { return m_pid; }

private:
    int m_pid;
};

class PgConnection {
public:
    // Connects to `service`; `aliasName` is for messages. Throws EngineError naming the service.
    PgConnection(QString service, QString aliasName);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    QString service() const { return m_service; }
    QString aliasName() const { return m_aliasName; }

    // Runs one statement with `params` bound to $1, $2, ... (an invalid QVariant is NULL). Throws EngineError.
    PgResult exec(const QString &sql, const std::vector<Value> &params = {});

    // One write as a transaction of its own (autocommit), unless a transaction is open. Never sent twice: a link
    // that breaks once it is sent leaves its outcome unknown, and it throws PgLinkLost (outside a transaction).
    PgResult write(const QString &sql, const std::vector<Value> &params);

    // A transaction of this connection. commit() throws when the server did not confirm it.
    void begin();
    void commit();
    void rollback() noexcept;
    bool inTransaction() const { return m_inTransaction; }

    // A bulk load inside the open transaction: `sql` is a COPY ... FROM STDIN, its rows go in by putCopyData() in
    // COPY's text format, and endCopy() ends it, throwing as exec() does when the server refused any of them (the
    // transaction is then lost; the message names the load's line). abandonCopy() gives the load up instead, so the
    // transaction fails, and never throws.
    void beginCopy(const QString &sql);
    void putCopyData(const QByteArray &rows);
    void endCopy();
    void abandonCopy(const char *why) noexcept;
    // The other way: `sql` is a COPY ... TO STDOUT inside the open transaction; each row is handed to `row` as the
    // server sent it (COPY's text format, ending in a line feed), one at a time. What `row` throws stops the copy
    // (the server is asked to cancel it, and what it had sent is dropped) and comes out of here.
    void copyOut(const QString &sql, const std::function<void(const char *data, int size)> &row);
    bool copying() const { return m_copying; }

    // LISTEN on `channel` now and after every reconnect.
    void listen(const QString &channel);
    // Stops listening on `channel` and forgets its notifications and its wake. Never throws: a link that is down
    // has forgotten the LISTEN already.
    void unlisten(const QString &channel) noexcept;
    bool listens(const QString &channel) const { return m_channels.contains(channel); }
    // The payloads other sessions have notified on `channel` since the last call, in the order they came. Reads
    // what the server has sent without waiting; a broken connection gives what came before it broke (the next
    // exec() reconnects and moves generation()).
    QStringList takeNotifications(const QString &channel);
    // `wake` is called from the event loop when another session's notification on `channel` has arrived, or the
    // link was found broken. It is called from inside the connection's own handling of its socket, so it must only
    // schedule work (a queued call), never use the connection itself. An empty function removes it. Needs a
    // QCoreApplication on this thread; without one nothing is ever called and the caller polls.
    void setWake(const QString &channel, std::function<void()> wake);
    // Moves on every reconnect.
    quint64 generation() const { return m_generation; }
    // Whether the link is known to be down (the next exec() tries to connect again).
    bool broken() const;
    // Connects again now if the link is down, whenever the last try was. Throws EngineError when it cannot.
    void reconnect() { ensureConnected(true); }
    // Connects again if the link is down, at most once a second (as reads do). Throws EngineError when it cannot.
    void ensureReachable() { ensureConnected(false); }

    // The text of `value` as a parameter: numbers in C notation, a double as its shortest exact digits.
    static std::optional<QByteArray> paramText(const Value &value);

private:
    static constexpr qint64 kSlowConnectMs = 100;  // a failed connect this long holds reads back for a second

    void connect();
    void ensureConnected(bool write);
    PgResult run(const QString &sql, const std::vector<Value> &params, bool retry);
    pg_result *send(const QByteArray &sql, const std::vector<const char *> &params, bool prepare);
    // Reads prepared per session at most: beyond it a new text is simply sent whole.
    static constexpr int kMostPrepared = 256;
    void throwLost(pg_result *r, int backendPid);
    [[noreturn]] void throwError(pg_result *r, const QString &sql);
    [[noreturn]] void connectionLost(const QString &why);
    void collect();
    void readable();
    void armNotifier();
    void dropNotifier(bool later) noexcept;
    void followSocket() noexcept;
    void wakeWithNews(const QStringList &before);

    QString m_service;
    QString m_aliasName;
    pg_conn *m_conn = nullptr;
    bool m_inTransaction = false;
    bool m_copying = false;
    quint64 m_generation = 0;
    QElapsedTimer m_failedAt;  // the last connect that failed
    QString m_failure;         // and its message
    QStringList m_channels;
    QHash<QByteArray, QByteArray> m_prepared;  // this session's prepared reads: SQL text to statement name
    quint64 m_preparedNames = 0;  // names given in this process, so a name is never taken twice
    QHash<QString, QStringList> m_news;  // per channel, other sessions' payloads not taken yet
    QHash<QString, std::function<void()>> m_wakes;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QObject> m_context;  // what queued wakes run in: they die with the connection
};

} // namespace velmo::engine::postgresql
