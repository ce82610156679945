// The exact count of a big table's order, a piece at a time (OrderPositions.h). SQLite counts a whole b-tree in one
// step it cannot pause (about 110 ms at ten million lines), and a window counting in its idle time would not answer
// the clerk meanwhile. A piece is a stride along the order's index from where the last one landed: SQLite skips the
// entries of an OFFSET without looking into them, about 13 ns each at ten million lines, close to what the whole
// count costs an entry. Counting ranges of the index instead compares every entry with the range's end, five times
// that; ranges of row ids walk the table's own rows, six times.
#include "engine/sqlite/OrderPositions.h"

#include <algorithm>

namespace velmo::engine::sqlite {

namespace {

// A piece of fewer rows costs more in statements than in rows; one of more would not fit an idle slice at all.
constexpr qint64 kMinPieceRows = 1 << 14;
constexpr qint64 kMaxPieceRows = 1 << 22;

} // namespace

std::optional<qint64> OrderPositions::countSome(const Stamp &stamp, const QElapsedTimer &elapsed, int budgetMs,
                                                int maxPieces)
{
    // Pieces counted at another state of the table add up to no state's count.
    if (m_tally && !(m_tally->stamp == stamp))
        m_tally.reset();
    if (!m_tally)
        m_tally.emplace(stamp);
    Tally &tally = *m_tally;
    qint64 counted = 0;
    bool done = false;
    // A piece more only when it should end within the budget too.
    for (int pieces = 0;
         !done && pieces < std::max(maxPieces, 1) && (pieces == 0 || elapsed.elapsed() + kPieceMs <= budgetMs);
         ++pieces) {
        const qint64 rows = m_pieceRows > 0 ? m_pieceRows : tally.pieceRows;
        QElapsedTimer piece;
        piece.start();
        Stride s = stride(tally.at, rows);
        if (s.lost) {
            // The index answered two ways in one snapshot: start over rather than sum what disagrees.
            m_tally.reset();
            return std::nullopt;
        }
        counted += s.rows;
        tally.rows += s.rows;
        done = !s.landing;
        if (s.landing) {
            tally.points.push_back(KnownRow{tally.rows - 1, *s.landing});
            // Every other one goes when they are many: the points stay spread over the whole order.
            if (tally.points.size() >= 2 * kMaxPoints) {
                std::vector<KnownRow> kept;
                for (size_t i = 0; i < tally.points.size(); i += 2)
                    kept.push_back(std::move(tally.points[i]));
                tally.points = std::move(kept);
            }
            tally.at = std::move(s.landing);
        }
        // The next piece as long as kPieceMs takes at the pace of this one.
        const qint64 ns = std::max<qint64>(piece.nsecsElapsed(), 1);
        tally.pieceRows = std::clamp<qint64>(qint64(double(rows) * double(kPieceMs * 1000000) / double(ns)),
                                             kMinPieceRows, kMaxPieceRows);
    }
    m_mostCountedAtOnce = std::max(m_mostCountedAtOnce, counted);
    if (!done)
        return std::nullopt;
    const Tally finished = std::move(tally);
    m_tally.reset();
    learnCounted(stamp.dataVersion, finished.points);
    return finished.rows;
}

// `rows` rows along the order after `from` (from its first row when none), run by run (KeysetSql::runsAfter()):
// each run is sought in the order's index and walked from its start, so a stride costs its own rows and a seek or
// two a run, whatever the order's directions and wherever its NULLs are. One predicate for all the rows after
// `from` would do in one statement, but for a descending key or a NULL one SQLite cannot seek by it and walks the
// index from its start to `from` in every stride: the whole count would cost the square of the table.
OrderPositions::Stride OrderPositions::stride(const std::optional<PageRow> &from, qint64 rows)
{
    const std::vector<KeysetSql::Run> runs =
        from ? m_keyset->runsAfter(*from) : std::vector<KeysetSql::Run>{KeysetSql::Run{}};
    const auto land = [&](const KeysetSql::Predicate &where, qint64 offset) -> std::optional<PageRow> {
        const QString filter = where.sql.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.sql;
        auto s = m_statements.get(QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4 LIMIT 1 OFFSET ?")
                                      .arg(m_keyset->keyList(), m_from, filter, m_keyset->orderBy(false)));
        int param = 1;
        for (const Value &v : where.binds)
            s->bind(param++, v);
        s->bindInt(param, offset);
        if (!s->step())
            return std::nullopt;
        return readKey(*s, 0);
    };
    qint64 left = rows;
    for (const KeysetSql::Run &run : runs) {
        // The rows of one first key mostly end before the stride does: counted, they are passed in one walk, and
        // only one longer than the stride is walked again to land in it. A greater first key mostly goes on past
        // the stride: landed in first, counted only when the order ends within it.
        qint64 passed = run.withinFirstKey ? countUpTo(run.where, left) : -1;
        if (passed < 0 || passed == left) {
            if (std::optional<PageRow> landing = land(run.where, left - 1))
                return Stride{std::move(landing), rows};
            if (passed == left)
                return Stride{std::nullopt, 0, true};  // counted a moment ago in this snapshot: a damaged index
            passed = countUpTo(run.where, left);
            if (passed >= left)
                return Stride{std::nullopt, 0, true};  // no row at an offset it counts past
        }
        left -= passed;
    }
    // The end of the order: what was left is shorter than the stride.
    return Stride{std::nullopt, rows - left};
}

PageRow OrderPositions::readKey(const Statement &s, int firstColumn) const
{
    PageRow key;
    key.id = s.int64(firstColumn);
    key.values.resize(m_schema.columns.size());
    int column = firstColumn + 1;
    for (const OrderTerm &t : m_keyset->order())
        key.values[size_t(t.column)] = s.value(column++);
    return key;
}

// The rows the pieces landed on are exact places at the state counted: spread over the whole order, they put every
// later count of a place within a piece's length.
void OrderPositions::learnCounted(qint64 version, const std::vector<KnownRow> &points)
{
    if (m_ready)
        return;
    if (hasPoints() && m_version != version)
        forget();
    if (m_known.empty())
        m_version = version;
    for (const KnownRow &p : points) {
        const size_t at = firstAfter(p.row);
        if (at > 0 && m_known[at - 1].row.id == p.row.id)
            continue;
        learn(at, p.pos, p.row);
    }
}

} // namespace velmo::engine::sqlite
