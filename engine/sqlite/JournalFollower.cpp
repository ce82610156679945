#include "engine/sqlite/JournalFollower.h"

#include "engine/EngineError.h"
#include "engine/sqlite/ReadSnapshot.h"
#include "engine/sqlite/SqliteJournal.h"

#include <sqlite3.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <utility>

namespace velmo::engine::sqlite {

JournalFollower::JournalFollower(sqlite3 *db, StatementCache &statements, const TableSchema &schema, QString path)
    : m_db(db), m_statements(statements), m_schema(schema), m_path(std::move(path))
{
}

namespace {

qint64 pragma(StatementCache &statements, const QString &sql)
{
    auto s = statements.get(sql);
    return s->step() ? s->int64(0) : 0;
}

} // namespace

// Whether the table has a UNIQUE index or constraint other than its row id (a PRIMARY KEY that is not the row id
// counts, as it is one too). REPLACE resolving a clash on it deletes the line that clashed, and no trigger sees
// that line: the only one set aside is the line under the new row's own row id. Such a table is never followed.
bool JournalFollower::uniqueBesidesRowId()
{
    auto s = m_statements.get(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pragma_index_list(?1) WHERE \"unique\")"));
    s->bind(1, m_schema.table);
    return !s->step() || s->int64(0) != 0;
}

// The numbering is read from the insert trigger Velmo made: its next number is the highest given so far, or the one
// before the table's first, plus the stride of the stock's places. Only a complete journal is followed: one without
// the parts for replaced and moved lines would miss the line a REPLACE deletes, and the count would drift by one.
JournalFollower::State JournalFollower::readState()
{
    State state;
    state.version = pragma(m_statements, QStringLiteral("PRAGMA data_version"));
    state.schemaVersion = pragma(m_statements, QStringLiteral("PRAGMA schema_version"));
    state.ownChanges = sqlite3_total_changes64(m_db);
    if (state.schemaVersion != m_shapeVersion) {
        m_shapeVersion = state.schemaVersion;
        m_stride.reset();
        if (fileJournalComplete(m_db, QStringLiteral("main"), m_path) && !uniqueBesidesRowId()) {
            auto s = m_statements.get(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = "
                                                     "'velmo_journal_insert' AND tbl_name = ?1 COLLATE NOCASE"));
            s->bind(1, m_schema.table);
            static const QRegularExpression numbering(QStringLiteral("UNION ALL SELECT (-?\\d+)\\)\\) \\+ (\\d+)"));
            const QRegularExpressionMatch m = s->step() ? numbering.match(s->text(0)) : QRegularExpressionMatch();
            if (m.hasMatch() && m.captured(2).toLongLong() > 0) {
                m_base = m.captured(1).toLongLong();
                m_stride = m.captured(2).toLongLong();
            }
        }
    }
    if (m_stride) {
        auto s = m_statements.get(QStringLiteral(
            "SELECT max(coalesce((SELECT max(number) FROM velmo_journal), ?1), "
            "coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'velmo_journal'), ?1))"));
        s->bindInt(1, m_base);
        if (s->step())
            state.head = s->int64(0);
    }
    return state;
}

void JournalFollower::mark()
{
    try {
        ReadSnapshot snapshot(m_db, m_path);
        const State state = readState();
        m_mark = state.head ? std::optional<State>(state) : std::nullopt;
    } catch (const EngineError &) {
        // A journal that cannot be read is one that cannot be followed: the table counts afresh, as without one.
        m_mark.reset();
    }
}

std::optional<JournalFollower::Changes> JournalFollower::follow(qint64 maxChanges)
{
    try {
        ReadSnapshot snapshot(m_db, m_path);
        const State now = readState();
        const std::optional<State> was = std::exchange(m_mark, now.head ? std::optional<State>(now) : std::nullopt);
        if (!was || !now.head || now.schemaVersion != was->schemaVersion || now.ownChanges != was->ownChanges)
            return std::nullopt;
        const qint64 stride = *m_stride;
        const qint64 span = *now.head - *was->head;
        if (span < 0 || span % stride != 0 || span / stride > maxChanges)
            return std::nullopt;
        Changes out{was->version, now.version, {}};
        out.changes.reserve(size_t(span / stride));
        auto s = m_statements.get(QStringLiteral("SELECT number, kind, row_id, old_values, new_values FROM velmo_journal "
                                                 "WHERE number > ?1 AND number <= ?2 ORDER BY number"));
        s->bindInt(1, *was->head);
        s->bindInt(2, *now.head);
        qint64 expected = *was->head + stride;
        while (s->step()) {
            Change change;
            if (s->int64(0) != expected || !readChange(*s, change))
                return std::nullopt;
            out.changes.push_back(std::move(change));
            expected += stride;
        }
        // Every number up to the head, none missing: nothing was pruned or deleted past the mark.
        if (expected != *now.head + stride)
            return std::nullopt;
        return out;
    } catch (const EngineError &) {
        m_mark.reset();
        return std::nullopt;
    }
}

// One entry of the range read as a change: every column of the table must be in its values, or the row's key
// cannot be told (a column added after the journal's triggers were made).
bool JournalFollower::readChange(Statement &s, Change &change) const
{
    const std::optional<ChangeKind> kind = changeKindFromName(s.text(1));
    if (!kind || s.isNull(2))
        return false;
    change.kind = *kind;
    change.before.id = change.after.id = s.int64(2);
    // A value another tool stored as bytes that are not UTF-8 would be read as U+FFFD, and its key sorts elsewhere
    // than the file sorts it: such a change is not told, and the table places its rows afresh.
    if (!s.textIsUtf8(3) || !s.textIsUtf8(4))
        return false;
    const QString oldJson = s.text(3);
    const QString newJson = s.text(4);
    // An update journalled with the same values before and after changed only the row id, and the old one is not
    // kept: the row's place among equal keys cannot be told.
    if (change.kind == ChangeKind::Update && oldJson == newJson)
        return false;
    const auto rowOf = [this](const QString &json, Row &row) {
        const QJsonObject values = QJsonDocument::fromJson(json.toUtf8()).object();
        row.reserve(m_schema.columns.size());
        for (const ColumnInfo &c : m_schema.columns) {
            const auto it = values.constFind(c.name);
            if (it == values.constEnd() || !it->isString())
                return false;
            row.push_back(journalValue(it->toString()));
        }
        return true;
    };
    if (change.kind != ChangeKind::Insert && !rowOf(oldJson, change.before.values))
        return false;
    if (change.kind != ChangeKind::Delete && !rowOf(newJson, change.after.values))
        return false;
    return true;
}

} // namespace velmo::engine::sqlite
