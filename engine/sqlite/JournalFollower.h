// Follows other connections' commits to a table file through the file's own journal (SqliteJournal.h): what they
// changed, row by row, so that a table moves its count and positions by each change instead of reading its whole
// order again after every save of another clerk.
//
// Contract:
// - mark() notes where the journal stands: the highest number given, with the data version, the schema version and
//   this connection's own change count, all in the snapshot open on the connection (a read snapshot or a write
//   transaction of ours, just before its COMMIT). The caller's count and positions must belong to that same snapshot:
//   taken in it, or moved by our own writes, each of which marks again before it commits.
// - follow() reads, in one snapshot, the entries after the mark and returns each change in order (its kind, the row
//   as it was and as it is now), with the data versions it goes from and to, and marks anew. It answers nothing when
//   it cannot tell, and the caller then counts and places afresh: no mark yet; the file keeps no complete journal; its
//   schema changed (the journal dropped or remade, a trigger gone, the table altered); the table has a UNIQUE index
//   or constraint besides its row id (a REPLACE on it deletes lines unjournalled); a gap in the numbers (a prune
//   past the mark, entries deleted by hand); this connection changed rows without marking; an update journalled
//   with nothing changed; a value it cannot read; more changes than are worth following one by one.
// - Reading is a few seeks and one range read of the new entries by their number: never the whole journal or table.
// - A row id changed by hand (UPDATE ... SET rowid) is journalled as the line under the old row id deleted and one
//   under the new inserted, after the line the move replaced, if any: it is followed as those.
#pragma once

#include "engine/Journal.h"
#include "engine/cursor/PageCache.h"
#include "engine/sqlite/Statement.h"
#include "engine/sqlite/TableSchema.h"

#include <optional>
#include <vector>

struct sqlite3;

namespace velmo::engine::sqlite {

class JournalFollower {
public:
    struct Change {
        ChangeKind kind = ChangeKind::Insert;
        PageRow before;  // every column as stored; empty values for an insert
        PageRow after;   // empty values for a delete
    };
    struct Changes {
        qint64 fromVersion = 0;  // the data version at the mark these follow
        qint64 toVersion = 0;    // the data version they bring the table to
        std::vector<Change> changes;
    };

    // More changes than this since the last look are read faster by counting afresh.
    static constexpr qint64 kMaxChanges = 4096;

    JournalFollower(sqlite3 *db, StatementCache &statements, const TableSchema &schema, QString path);

    void mark();
    std::optional<Changes> follow(qint64 maxChanges = kMaxChanges);
    void forget() { m_mark.reset(); }

private:
    struct State {
        qint64 version = 0;
        qint64 schemaVersion = 0;
        qint64 ownChanges = 0;
        std::optional<qint64> head;  // none: the journal cannot be followed
    };
    State readState();
    bool readChange(Statement &s, Change &change) const;
    bool uniqueBesidesRowId();

    sqlite3 *m_db;
    StatementCache &m_statements;
    const TableSchema &m_schema;
    QString m_path;
    // What the journal's triggers number by, as last read (at m_shapeVersion): the next number is head + stride.
    qint64 m_shapeVersion = -1;
    std::optional<qint64> m_stride;
    qint64 m_base = 0;  // the number before the table's first
    std::optional<State> m_mark;
};

} // namespace velmo::engine::sqlite
