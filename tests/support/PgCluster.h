// A PostgreSQL server of the tests' own: a cluster made with initdb in a temporary folder, reached only through a
// Unix socket in that folder (listen_addresses is empty, so nothing listens on the network), run as an unprivileged
// user when the tests run as root (`nobody`, or a system user made for it when there is none), and stopped at the
// end. Clients log in as `velmo` with a random password that lives only in the cluster's libpq password file, so
// the tests reach it exactly as a clerk would: a libpq service and a password file.
//
// One cluster serves a whole test run: CTest starts it once (velmo_pg_cluster start DIR, a setup fixture) and stops
// it at the end whatever the tests did (the cleanup fixture); $VELMO_TEST_PG names the file that holds its folder. A
// test program run by hand without it starts a private cluster the first time one is asked for and stops it when
// the program exits; should the program crash, the server gets a signal when its parent dies.
//
// PgDatabase is what a test uses: an empty database of its own on the shared cluster, a libpq service naming it
// ($PGSERVICEFILE) and the password file ($PGPASSFILE) for as long as the object lives, and a side connection to
// play "another clerk" with raw SQL.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>
#include <optional>

namespace velmo::test {

class PgCluster {
public:
    // The folder holding the server's programs (initdb, postgres) of the newest version installed under
    // /usr/lib/postgresql, or $VELMO_PG_BINDIR; empty when there is none.
    static QString binDir();

    // Makes and starts a cluster in the empty folder `dir`; returns once it accepts connections (within a bounded
    // wait). `detached`: the server outlives this process (for the CTest fixture); else it dies with it. Throws
    // std::runtime_error with the server's log on failure, leaving nothing running. `maxConnections`: the
    // server's connection slots (a bench of many windows asks for a default server's 100).
    static void start(const QString &dir, bool detached, int maxConnections = 60);
    // Stops the cluster in `dir` (fast shutdown, then a kill after a bounded wait). Harmless when none runs.
    static void stop(const QString &dir);

    // The cluster this process uses: the one whose folder the file $VELMO_TEST_PG (else the build's pointer file)
    // names, else a private one started now. Null when the server's programs are not installed (skipReason() then
    // says so), unless $CI is set: then that throws too, so CI fails where a developer's machine would skip.
    static PgCluster *shared();
    static QString skipReason();

    QString dir() const { return m_dir; }
    QString socketDir() const;     // host= for libpq
    QString passwordFile() const;  // the libpq password file, mode 0600
    QString password() const;      // the canary password of role velmo, as read from the password file
    // A libpq connection string (without any password) to `database` on this cluster.
    QString conninfo(const QString &database) const;

    ~PgCluster();

private:
    explicit PgCluster(QString dir, bool owned) : m_dir(std::move(dir)), m_owned(owned) {}
    QString m_dir;
    bool m_owned;
    std::unique_ptr<QTemporaryDir> m_temp;
};

class PgDatabase {
public:
    // A new empty database on the shared cluster and a service `serviceName` naming it. Requires shared() to be
    // non-null (tests skip first).
    explicit PgDatabase(const QString &serviceName = QStringLiteral("velmo_test"));
    ~PgDatabase();
    PgDatabase(const PgDatabase &) = delete;
    PgDatabase &operator=(const PgDatabase &) = delete;

    QString service() const { return m_service; }
    QString database() const { return m_database; }
    QString serviceFile() const;
    PgCluster &cluster() const { return *m_cluster; }

    // Runs `sql` (one or more statements) on the database through a connection of its own, committed on return.
    // A failure is a test failure (std::runtime_error with the server's message).
    void exec(const QString &sql) const;
    // The first column of the first row of `sql` (with $1.. bound to `params`), or an invalid QVariant for no row.
    QVariant query(const QString &sql, const QStringList &params = {}) const;

    // Ends every other connection to the database (as a server restart or a cut cable would) and keeps new ones
    // out until allowConnections(): for testing what a lost connection does.
    void cutConnections() const;
    void allowConnections() const;

private:
    PgCluster *m_cluster;
    QString m_service;
    QString m_database;
    QTemporaryDir m_dir;
    std::optional<QByteArray> m_savedServiceFile, m_savedPassFile;
};

} // namespace velmo::test
