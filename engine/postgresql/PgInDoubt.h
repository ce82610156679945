// A write of one row whose answer was lost: the link to the server broke after the statement was sent, so it may
// or may not have committed. Sending it again blindly could store a line twice (an insert) or apply a change over
// a later one, so it is looked for first, once the server can be reached, by the row's identity:
//   an insert landed when the row under the identity it was sent with (chosen before sending, PgIdentities) holds
//   the values sent; another tool's row there means the server refused ours;
//   an update landed when the row under its identity holds the values sent, and did not when it holds the values
//   read; when it holds others, another clerk has changed it since, and which came first cannot be told;
//   a delete landed when no row holds its identity.
// The texts say to the clerk what became of it, in the words of the connection's other messages.
#pragma once

#include "engine/Value.h"
#include "engine/postgresql/PgConnection.h"
#include "engine/postgresql/PgSchema.h"

#include <deque>

namespace velmo::engine::postgresql {

// Row identities taken from the table's sequence ahead of their inserts, a block at a time, so an insert knows its
// row's identity before it is sent and still costs one round trip. An identity handed out is used once or given
// back (its insert did not land); the ones never used are gaps, as a rolled-back insert leaves.
class PgIdentities {
public:
    explicit PgIdentities(QString sequence) : m_sequence(std::move(sequence)) {}
    bool available() const { return !m_sequence.isEmpty(); }
    RowId take(PgConnection &db);
    void giveBack(RowId id) { m_free.push_front(id); }

private:
    static constexpr int kBlock = 16;
    QString m_sequence;
    std::deque<RowId> m_free;
};

struct PgWriteInDoubt {
    enum class Kind { Insert, Update, Remove };
    Kind kind = Kind::Insert;
    RowId id = 0;
    std::vector<Value> values;  // the row as bound when sent, one per column (Insert, Update)
    std::vector<Value> expected;  // an update's row as read
    int backendPid = 0;         // the server process that had it
};

// Asks the server whether `w` landed (one query by identity; connects again first, whenever it last failed). The
// server process that had the write may still be running it (it learns that its client went only when it answers):
// the answer waits, a few seconds at most, for that process to end, and throws when it has not.
// Landed inserts and updates come back as the row (velmo_id, then the columns as `selectList` reads them).
// Throws EngineError when the server cannot be reached.
struct PgLanding {
    bool landed = false;
    bool overtaken = false;  // an update's row holds neither: another clerk changed it since
    PgResult row;  // one row when an insert or update landed
    bool identityTaken = false;  // an insert that did not land: another row holds its identity
};
PgLanding lookForWrite(PgConnection &db, const PgTableSchema &schema, const QString &selectList, const PgWriteInDoubt &w);

// The clerk's texts: the outcome cannot be learned yet; it landed; it did not. `why` is the lost link's message.
QString inDoubtText(const PgConnection &db, PgWriteInDoubt::Kind kind, const QString &why);
QString landedText(const PgConnection &db, PgWriteInDoubt::Kind kind);
QString notLandedText(const PgConnection &db, PgWriteInDoubt::Kind kind);
QString overtakenText(const PgConnection &db);

} // namespace velmo::engine::postgresql
