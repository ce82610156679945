// SqliteTable's batches: the write lock is taken once, every write of the batch runs inside that one transaction,
// and COMMIT makes them durable together. Positions are not kept up during a batch (finding each written row's
// place would cost more than writing it); the view is re-read when the batch ends.
#include "engine/sqlite/SqliteTable.h"

#include "engine/sqlite/SqliteDriver.h"
#include "engine/sqlite/SqliteJournal.h"

#include <sqlite3.h>

namespace velmo::engine::sqlite {

void SqliteTable::beginBatch()
{
    if (m_batch)
        throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' is in a batch already").arg(m_path));
    checkWritable();
    prepareForWrite(m_db.get(), m_path);
    exec(m_db.get(), QStringLiteral("BEGIN IMMEDIATE"), m_path, Access::Write);
    m_batch = true;
    // Under the lock: another program may have made or dropped the journal since the table opened.
    m_journal.schemaVersion = -1;
    m_journal.kept = fileHasJournal(m_db.get(), QStringLiteral("main"), m_path);
    if (m_journal.kept) {
        try {
            nameWriter(m_db.get(), QStringLiteral("main"), m_path);
        } catch (...) {
            rollbackBatch();
            throw;
        }
    }
    invalidate();
}

void SqliteTable::alterInOneTransaction(const QStringList &statements)
{
    beginBatch();
    try {
        for (const QString &statement : statements)
            exec(m_db.get(), statement, m_path, Access::Write);
        commitBatch();
    } catch (...) {
        rollbackBatch();
        throw;
    }
}

void SqliteTable::commitBatch()
{
    if (!m_batch)
        throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' has no batch to commit").arg(m_path));
    try {
        requireBatchTransaction();
        if (m_journal.kept)
            clearWriter(m_db.get(), QStringLiteral("main"), m_path);
        exec(m_db.get(), QStringLiteral("COMMIT"), m_path, Access::Write);
    } catch (...) {
        rollbackBatch();
        throw;
    }
    m_batch = false;
    invalidate();
}

void SqliteTable::rollbackBatch() noexcept
{
    if (!m_batch)
        return;
    if (!sqlite3_get_autocommit(m_db.get()))
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    m_batch = false;
    invalidate();
}

void SqliteTable::removeAll()
{
    if (!m_batch) {
        beginBatch();
        try {
            removeAll();
            commitBatch();
        } catch (...) {
            rollbackBatch();
            throw;
        }
        return;
    }
    requireBatchTransaction();
    m_statements.get(QStringLiteral("DELETE FROM %1").arg(m_from))->run(Access::Write);
    invalidate();
}

qint64 SqliteTable::insertInBatch(const QString &sql, const std::vector<Value> &binds)
{
    requireBatchTransaction();
    auto s = m_statements.get(sql);
    for (size_t i = 0; i < binds.size(); ++i)
        s->bind(int(i) + 1, binds[i]);
    s->run(Access::Write);
    m_cursor.clear();
    m_cursor.forgetCount();
    return -1;
}

// Some failures (a full disk, an I/O error) make SQLite roll the whole transaction back on its own. Every later
// write would then be a transaction of its own and the batch would no longer be all or nothing: refuse instead.
void SqliteTable::requireBatchTransaction() const
{
    if (sqlite3_get_autocommit(m_db.get()))
        throw EngineError(ErrorKind::Other,
                          QStringLiteral("The writes to '%1' were rolled back after an error; nothing of them was kept")
                              .arg(m_path));
}

} // namespace velmo::engine::sqlite
