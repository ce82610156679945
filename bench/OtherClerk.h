// A second clerk on the same stock, for the post scenario: its own connection to NALICH.DB, committing one line
// whenever asked, so a peer's next post is the first after another connection's commit (the case that once cost a
// rescan of the order).
#pragma once

#include "bench/SqliteHandles.h"

namespace velmo::bench {

class OtherClerk {
public:
    explicit OtherClerk(const QString &nalichPath);
    void commitOneLine();

private:
    sqlite::Db m_db;
    sqlite::Stmt m_insert;
    int m_serial = 0;
};

} // namespace velmo::bench
