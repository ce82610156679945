// What a notification of our triggers says about a commit to a table, and whether a count already holds it.
//
// The triggers `create` makes (PgSchema.h's notifyTriggerSql()) notify once per statement with the payload
// "KIND ROWS XID N": KIND i (insert), d (delete), u (update) or t (truncate), ROWS the rows the statement inserted
// or deleted, XID the writing transaction, N the statement's number in it (the server folds notifications of one
// transaction whose payloads are equal, so each needs one of its own). A table counted once can so follow other
// clerks' inserts and deletes without counting again: a notice changes the count by its rows unless the snapshot
// the count was read in already saw its transaction. A notice that says nothing of its rows (a truncate, or the
// bare notice of a stock made before the triggers told) leaves the count unknown.
#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace velmo::engine::postgresql {

struct PgNotice {
    bool countKnown = false;  // delta is what the statement did to the count
    qint64 delta = 0;
    quint64 xid = 0;
};

// Reads a payload; one of another form is a change of unknown size.
PgNotice readNotice(const QString &payload);

// A snapshot as pg_current_snapshot() writes it ("xmin:xmax:xip,..."): which transactions a query in it saw.
class PgSnapshot {
public:
    static std::optional<PgSnapshot> parse(const QString &text);
    // Whether a committed transaction `xid` is in what the snapshot saw.
    bool saw(quint64 xid) const;

private:
    quint64 m_xmin = 0;
    quint64 m_xmax = 0;
    std::vector<quint64> m_running;
};

} // namespace velmo::engine::postgresql
