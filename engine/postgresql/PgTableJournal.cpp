// PgTable's journal: made, read and pruned on the table's own connection, each write one transaction.
#include "engine/postgresql/PgJournal.h"
#include "engine/postgresql/PgTable.h"

namespace velmo::engine::postgresql {

namespace {

// The schema `table` is in: its journal goes beside it.
QString schemaOf(PgConnection &db, const QString &table)
{
    return db.exec(QStringLiteral("SELECT n.nspname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                  "WHERE c.oid = to_regclass(quote_ident($1))"),
                   {table})
        .text(0, 0);
}

} // namespace

// One journal serves every table of the database, so the place in the stock does not matter here.
void PgTable::enableJournal(int, int)
{
    if (m_journal)
        return;
    if (m_batch)
        throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' is in a batch").arg(m_location));
    m_db->begin();
    try {
        // The table's lock first: no row of it changes unjournalled between the check and the trigger.
        m_db->exec(QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(m_schema.quoted));
        if (!tableHasJournal(*m_db, m_schema.table))
            for (const QString &statement : journalSql(m_schema.table, schemaOf(*m_db, m_schema.table)))
                m_db->exec(statement);
        m_db->commit();
    } catch (...) {
        m_db->rollback();
        throw;
    }
    m_journal = true;
}

void PgTable::checkJournalWritable()
{
    const PgResult r = m_db->exec(
        QStringLiteral("SELECT has_table_privilege(c.oid, 'TRIGGER') AND has_schema_privilege(c.relnamespace, 'CREATE') "
                       "FROM pg_class c WHERE c.oid = to_regclass(quote_ident($1))"),
        {m_schema.table});
    if (r.rows() == 1 && r.text(0, 0) != QLatin1String("t"))
        throw EngineError(ErrorKind::ReadOnly,
                          QStringLiteral("The role may not give table '%1' its journal: that needs the TRIGGER right on "
                                         "the table and CREATE on its schema")
                              .arg(m_location));
}

bool PgTable::journalBroken()
{
    return tableJournalBroken(*m_db, m_schema.table);
}

std::unique_ptr<JournalReader> PgTable::readJournal(const JournalRange &range)
{
    if (!m_journal)
        throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' keeps no journal").arg(m_location));
    return readTableJournal(*m_db, m_schema.table, journalColumnNames(m_schema.columns), range);
}

qint64 PgTable::pruneJournal(const QDateTime &before)
{
    if (!m_journal)
        throw EngineError(ErrorKind::Other, QStringLiteral("Table '%1' keeps no journal").arg(m_location));
    return pruneTableJournal(*m_db, m_schema.table, before);
}

} // namespace velmo::engine::postgresql
