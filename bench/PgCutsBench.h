// velmo_pg_bench --cuts MS [--away MS2]: the clerks of PgClerksBench.cpp with the link to the server cut every MS milliseconds by
// a proxy (tests/support/PgProxy.h) between them and the server. Each clerk edits random hot lines (quantity + 1,
// the price set to 12.30 or 99.99 in turn) and adds a line of its own every tenth post, through the engine, and goes
// on after every failure as a clerk would: a refusal for another clerk's change reads the line again; a save in
// doubt is asked about (settleDoubt) until the server answers, then counted as found done or sent again; any other
// failure (no connection, "nothing was changed") is tried again. Reports lost updates and double applies of the
// edits (the quantities added against the saves reported), lines added twice or lost, prices not held as sent, and
// how the saves in doubt were resolved.
#pragma once

#include <QString>

namespace velmo::test {
class PgDatabase;
}

// One clerk process; prints its counts on one line.
int cutsClerk(int posts, int hot, quint32 seed);
// The run: `clerks` processes while the parent cuts every link every `cutMs`, and then refuses every connection for
// `awayMs` (0: the server answers again at once).
int cutsRun(const QString &self, int clerks, int posts, int hot, int cutMs, int awayMs, velmo::test::PgDatabase &db);
