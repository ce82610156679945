// One read transaction around a few statements of a connection in autocommit, so that they all see the same
// commit of the file: a count read together with the data version it belongs to, or the journal's head with it.
// Inside a transaction that is already open (a write, a batch) it adds nothing: that transaction is the snapshot.
// In WAL the snapshot holds no lock another clerk waits for; it ends at the end of the scope.
#pragma once

#include "engine/sqlite/Statement.h"

#include <sqlite3.h>

namespace velmo::engine::sqlite {

class ReadSnapshot {
public:
    ReadSnapshot(sqlite3 *db, const QString &path) : m_db(db)
    {
        if (sqlite3_get_autocommit(m_db)) {
            exec(m_db, QStringLiteral("BEGIN"), path);
            m_own = true;
        }
    }
    ~ReadSnapshot()
    {
        // Nothing was written in it: ending it either way keeps everything as it was.
        if (m_own && !sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;

private:
    sqlite3 *m_db;
    bool m_own = false;
};

} // namespace velmo::engine::sqlite
