// SqliteTable's journal: made, read and pruned on the table's own connection, each write one transaction.
#include "engine/sqlite/SqliteTable.h"

#include "engine/sqlite/SqliteDriver.h"
#include "engine/sqlite/SqliteJournal.h"

#include <sqlite3.h>

namespace velmo::engine::sqlite {

namespace {

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class JournalWrite {
public:
    JournalWrite(sqlite3 *db, const QString &path) : m_db(db), m_path(path)
    {
        prepareForWrite(m_db, m_path);
        exec(m_db, QStringLiteral("BEGIN IMMEDIATE"), m_path, Access::Write);
    }
    ~JournalWrite()
    {
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() { exec(m_db, QStringLiteral("COMMIT"), m_path, Access::Write); }

private:
    sqlite3 *m_db;
    const QString &m_path;
};

} // namespace

bool SqliteTable::hasJournal()
{
    m_journal.kept = fileHasJournal(m_db.get(), QStringLiteral("main"), m_path);
    return m_journal.kept;
}

bool SqliteTable::journalBroken()
{
    return fileJournalBroken(m_db.get(), QStringLiteral("main"), m_path);
}

namespace {

// Every part this Velmo makes, each as this Velmo makes it.
bool journalCurrent(sqlite3 *db, const QString &path)
{
    return fileJournalComplete(db, QStringLiteral("main"), path) &&
           fileJournalKeepsWholeText(db, QStringLiteral("main"), path);
}

} // namespace

bool SqliteTable::journalOutdated()
{
    return hasJournal() && !journalCurrent(m_db.get(), m_path);
}

void SqliteTable::enableJournal(int place, int places)
{
    if (journalCurrent(m_db.get(), m_path)) {
        m_journal.kept = true;
        return;
    }
    if (m_batch)
        throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' is in a batch").arg(m_path));
    checkWritable();
    {
        JournalWrite tx(m_db.get(), m_path);
        // Another program may have made it meanwhile; under the write lock the answer holds.
        if (!journalCurrent(m_db.get(), m_path)) {
            for (const QString &statement :
                 journalStatements(m_schema.table, m_schema.rowid, journalColumnNames(m_schema.columns), place, places, true))
                exec(m_db.get(), statement, m_path, Access::Write);
        }
        tx.commit();
    }
    m_statements.clear();  // the triggers change what the table's statements do
    m_journal = {true, -1};
}

std::unique_ptr<JournalReader> SqliteTable::readJournal(const JournalRange &range)
{
    if (!hasJournal())
        throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' keeps no journal").arg(m_path));
    return readFileJournal(m_db.get(), m_path, journalColumnNames(m_schema.columns), range);
}

qint64 SqliteTable::pruneJournal(const QDateTime &before)
{
    if (!hasJournal())
        throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' keeps no journal").arg(m_path));
    checkWritable();
    JournalWrite tx(m_db.get(), m_path);
    const qint64 removed = pruneFileJournal(m_db.get(), m_path, before);
    tx.commit();
    return removed;
}

} // namespace velmo::engine::sqlite
