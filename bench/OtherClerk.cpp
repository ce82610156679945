#include "bench/OtherClerk.h"

namespace velmo::bench {

OtherClerk::OtherClerk(const QString &nalichPath) : m_db(sqlite::openFile(nalichPath))
{
    sqlite3_busy_timeout(m_db.get(), 5000);
    m_insert = sqlite::prepare(m_db.get(), "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES (?1, ?2, 1, 1)");
}

void OtherClerk::commitOneLine()
{
    // Names spread over the order, as several clerks' lines would be.
    const int n = ++m_serial;
    sqlite::bindText(m_insert.get(), 1, QStringLiteral("Другой %1").arg((n * 7919) % 997));
    sqlite::bindText(m_insert.get(), 2, QStringLiteral("Чужая-%1").arg(n));
    if (sqlite3_step(m_insert.get()) != SQLITE_DONE)
        sqlite::fail(m_db.get(), "the other clerk's insert");
    sqlite3_reset(m_insert.get());
}

} // namespace velmo::bench
