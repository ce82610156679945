// velmo_pg_cluster start|stop POINTER_FILE: the CTest fixture that gives a whole test run one PostgreSQL cluster.
// `start` makes the cluster in a new temporary folder (the server's user must reach it, which a build folder under
// a private home would not allow) and writes that folder's path into POINTER_FILE; `stop` stops it, removes the
// folder and the pointer. A cluster left over by an aborted run is stopped first. A start that fails says why and
// still exits 0 (see main()).
#include "support/PgCluster.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <exception>

using velmo::test::PgCluster;

namespace {

QString readPointer(const QString &pointer)
{
    QFile f(pointer);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

void stopAndRemove(const QString &pointer)
{
    const QString dir = readPointer(pointer);
    if (!dir.isEmpty() && dir.startsWith(QDir::tempPath() + QStringLiteral("/velmo-pg-"))) {
        PgCluster::stop(dir);
        QDir(dir).removeRecursively();
    }
    QFile::remove(pointer);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 || (qstrcmp(argv[1], "start") != 0 && qstrcmp(argv[1], "stop") != 0)) {
        std::fprintf(stderr, "usage: velmo_pg_cluster start|stop POINTER_FILE\n");
        return 2;
    }
    const QString pointer = QFile::decodeName(argv[2]);
    try {
        stopAndRemove(pointer);
        if (qstrcmp(argv[1], "stop") == 0)
            return 0;
        if (PgCluster::binDir().isEmpty()) {
            // The cases that need a server say so when they skip.
            std::printf("%s\n", qPrintable(PgCluster::skipReason()));
            return 0;
        }
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velmo-pg-XXXXXX"));
        if (!dir.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        dir.setAutoRemove(false);
        try {
            PgCluster::start(dir.path(), true);
        } catch (...) {
            QDir(dir.path()).removeRecursively();
            throw;
        }
        QFile f(pointer);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(QFile::encodeName(dir.path())) < 0) {
            PgCluster::stop(dir.path());
            QDir(dir.path()).removeRecursively();
            throw std::runtime_error("cannot write the pointer file");
        }
        std::printf("PostgreSQL test cluster running in %s\n", qPrintable(dir.path()));
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmo_pg_cluster: %s\n", e.what());
        // Every test waits for this fixture, and most of them need no server: let them run. The server's own
        // cases then start a private cluster and fail with the reason, which is where it belongs.
        return qstrcmp(argv[1], "start") == 0 ? 0 : 1;
    }
}
