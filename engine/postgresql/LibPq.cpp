/*
 * Loads libpq at run time and hands out one table of pointers to its functions. A first caller of
 * libPq() opens the library under a lock, resolves each listed name into a local table, and
 * publishes a pointer to the finished copy only if none is missing; later callers take that
 * pointer without locking. libPqForRelease() reads the same pointer but never loads, falling back
 * to a table of do-nothing functions.
 */
#define VELMO_LIBPQ_LOADER  // the table's own names, not the calls through it
#include "engine/postgresql/LibPq.h"

#include "engine/EngineError.h"

#include <QStringList>
#include <atomic>
#include <dlfcn.h>
#include <mutex>

namespace velmo::engine::postgresql {

namespace {

// libpq's soname on every distribution that ships version 5 (all of them since PostgreSQL 8.0).
constexpr char kLibrary[] = "libpq.so.5";

std::mutex g_loading;
// Null until a complete table exists; it then points at a static in libPq() and is never reset.
std::atomic<const LibPq *> g_loaded{nullptr};

// Records a missing name instead of throwing, so the error can list them all at once.
template <typename F>
void resolve(void *library, const char *name, F &function, QStringList &missing)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    if (!function)
        missing << QString::fromLatin1(name);
}

LibPq resolveAll(void *library, QStringList &missing)
{
    LibPq t;
// One name serves as both symbol and field. A field added to LibPq but not listed below would stay
// null without being reported.
#define VELMO_RESOLVE(name) resolve(library, #name, t.name, missing)
    VELMO_RESOLVE(PQbackendPID);
    VELMO_RESOLVE(PQcancel);
    VELMO_RESOLVE(PQcmdStatus);
    VELMO_RESOLVE(PQcmdTuples);
    VELMO_RESOLVE(PQconnectdbParams);
    VELMO_RESOLVE(PQconsumeInput);
    VELMO_RESOLVE(PQerrorMessage);
    VELMO_RESOLVE(PQescapeIdentifier);
    VELMO_RESOLVE(PQexec);
    VELMO_RESOLVE(PQexecParams);
    VELMO_RESOLVE(PQexecPrepared);
    VELMO_RESOLVE(PQgetCancel);
    VELMO_RESOLVE(PQgetCopyData);
    VELMO_RESOLVE(PQgetResult);
    VELMO_RESOLVE(PQgetisnull);
    VELMO_RESOLVE(PQgetlength);
    VELMO_RESOLVE(PQgetvalue);
    VELMO_RESOLVE(PQnotifies);
    VELMO_RESOLVE(PQntuples);
    VELMO_RESOLVE(PQprepare);
    VELMO_RESOLVE(PQputCopyData);
    VELMO_RESOLVE(PQputCopyEnd);
    VELMO_RESOLVE(PQresultErrorField);
    VELMO_RESOLVE(PQresultStatus);
    VELMO_RESOLVE(PQsocket);
    VELMO_RESOLVE(PQstatus);
    VELMO_RESOLVE(PQclear);
    VELMO_RESOLVE(PQfinish);
    VELMO_RESOLVE(PQfreemem);
    VELMO_RESOLVE(PQfreeCancel);
#undef VELMO_RESOLVE
    return t;
}

void releaseNothing(void *) {}
void releaseNoResult(PGresult *) {}
void releaseNoConnection(PGconn *) {}
void releaseNoCancel(PGcancel *) {}

} // namespace

const LibPq &libPq()
{
    if (const LibPq *loaded = g_loaded.load(std::memory_order_acquire))
        return *loaded;
    const std::lock_guard lock(g_loading);
    // Another thread may have finished loading while this one waited; the mutex already orders the
    // read, so relaxed is enough.
    if (const LibPq *loaded = g_loaded.load(std::memory_order_relaxed))
        return *loaded;
    void *library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw EngineError(ErrorKind::Other, QStringLiteral("PostgreSQL's client library %1 cannot be loaded (%2); "
                                                           "on Debian it is in the package libpq5")
                                                .arg(QLatin1String(kLibrary), QString::fromLocal8Bit(dlerror())));
    QStringList missing;
    const LibPq table = resolveAll(library, missing);
    if (!missing.isEmpty()) {
        // Only a failed load closes the library: after success the table's pointers need it to
        // stay mapped.
        dlclose(library);
        throw EngineError(ErrorKind::Other, QStringLiteral("PostgreSQL's client library %1 lacks %2; it is older than "
                                                           "Velmo needs")
                                                .arg(QLatin1String(kLibrary), missing.join(QStringLiteral(", "))));
    }
    static LibPq loaded;  // written once, under the lock, before it is published
    loaded = table;
    // Pairs with the acquire loads: a thread that sees the pointer also sees the filled table.
    g_loaded.store(&loaded, std::memory_order_release);
    return loaded;
}

const LibPq &libPqForRelease() noexcept
{
    if (const LibPq *loaded = g_loaded.load(std::memory_order_acquire))
        return *loaded;
    // Never stored in g_loaded, so libPq() can still load the real library afterwards.
    static const LibPq nothingToRelease = [] {
        LibPq t;
        t.PQclear = &releaseNoResult;
        t.PQfinish = &releaseNoConnection;
        t.PQfreemem = &releaseNothing;
        t.PQfreeCancel = &releaseNoCancel;
        return t;
    }();
    return nothingToRelease;
}

} // namespace velmo::engine::postgresql
