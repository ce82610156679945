#include "dataset/OpenAhead.h"

#include "engine/AliasFile.h"
#include "engine/Driver.h"
#include "engine/Table.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

using velmo::engine::Table;

struct OpenAhead::Shared {
    // What became of one request: a table to take, the error its open failed with, or neither (it is left to the
    // TTable: the table was opened but could not be read).
    struct Result {
        std::unique_ptr<Table> table;
        std::exception_ptr error;
        bool taken = false;
    };

    std::vector<Request> requests;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result> results;  // one for each request the worker is through with, in order
    bool stopped = false;
    // Set as the OpenAhead ends: no TTable can take a table from then on, so the worker gives up a wait for a table
    // another program holds and opens nothing more. Atomic, as the busy wait looks at it without the mutex.
    std::atomic<bool> abandoned{false};
    std::thread worker;

    void work();
    void publish(Result result);
};

namespace {

std::mutex g_currentMutex;
std::shared_ptr<OpenAhead::Shared> g_current;  // the one OpenAhead of the process, while it lives

// What the first screen reads of a table just opened: its count and its first row. A table that fails here is
// closed again, and the TTable opens it itself and meets the fault where it always did.
bool readFirstScreen(Table &table)
{
    try {
        if (table.count() > 0) {
            table.rowIdAt(0);
            table.rowAt(0);
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void OpenAhead::Shared::publish(Result result)
{
    const std::lock_guard lock(mutex);
    results.push_back(std::move(result));
    changed.notify_all();
}

void OpenAhead::Shared::work()
{
    const velmo::engine::BusyWaitCancel giveUpWhenAbandoned(abandoned);
    try {
        // The alias file read once for all the requests; one that cannot be read is the TTables' to report.
        std::optional<velmo::engine::AliasFile> aliases;
        try {
            aliases.emplace(velmo::engine::AliasFile::load(velmo::engine::AliasFile::locate()));
        } catch (...) {
        }
        for (const Request &request : requests) {
            if (abandoned.load() || !aliases)
                break;
            Result result;
            velmo::engine::AliasDef alias;
            velmo::engine::Driver *driver = nullptr;
            try {
                alias = aliases->resolve(request.DatabaseName);
                driver = &velmo::engine::driverFor(alias.driver, alias.name);
            } catch (...) {
                break;  // the TTable says what is wrong with the alias, as it always has
            }
            if (!driver->tablesMoveBetweenThreads())
                break;
            try {
                auto table = driver->openTable(alias, request.TableName);
                table->setOrder(request.IndexName);
                if (readFirstScreen(*table))
                    result.table = std::move(table);
            } catch (...) {
                result.error = std::current_exception();
            }
            const bool opened = result.table != nullptr;
            publish(std::move(result));
            if (!opened)
                break;
        }
    } catch (...) {
        // Out of memory at worst: whatever is not published yet is left to the TTables.
    }
    const std::lock_guard lock(mutex);
    stopped = true;
    changed.notify_all();
}

OpenAhead::OpenAhead(std::vector<Request> requests) : m_shared(std::make_shared<Shared>())
{
    m_shared->requests = std::move(requests);
    try {
        m_shared->worker = std::thread([shared = m_shared.get()] { shared->work(); });
    } catch (const std::system_error &) {
        m_shared->stopped = true;  // no thread to be had: every table opens as it always did
    }
    const std::lock_guard lock(g_currentMutex);
    g_current = m_shared;
}

OpenAhead::~OpenAhead()
{
    {
        const std::lock_guard lock(g_currentMutex);
        if (g_current == m_shared)
            g_current.reset();
    }
    m_shared->abandoned.store(true);
    if (m_shared->worker.joinable())
        m_shared->worker.join();
}

std::unique_ptr<Table> OpenAhead::take(const QString &databaseName, const QString &tableName, const QString &indexName)
{
    std::shared_ptr<Shared> shared;
    {
        const std::lock_guard lock(g_currentMutex);
        shared = g_current;
    }
    if (!shared)
        return nullptr;
    std::unique_lock lock(shared->mutex);
    for (size_t i = 0; i < shared->requests.size(); ++i) {
        const Request &request = shared->requests[i];
        if (request.DatabaseName != databaseName || request.TableName != tableName || request.IndexName != indexName)
            continue;
        shared->changed.wait(lock, [&] { return shared->results.size() > i || shared->stopped; });
        if (shared->results.size() <= i)
            return nullptr;
        Shared::Result &result = shared->results[i];
        if (result.taken)
            continue;
        result.taken = true;
        if (result.error)
            std::rethrow_exception(std::exchange(result.error, nullptr));
        return std::move(result.table);
    }
    return nullptr;
}
