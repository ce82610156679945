#include "engine/sqlite/SqliteTable.h"

#include "engine/ExactText.h"
#include "engine/SameValue.h"
#include "engine/StaleRow.h"
#include "engine/WriteSql.h"
#include "engine/sqlite/SqliteDriver.h"
#include "engine/sqlite/ReadSnapshot.h"
#include "engine/sqlite/SqliteJournal.h"
#include "engine/sqlite/StoredText.h"
#include "engine/sqlite/Unchanged.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <string>

namespace velmo::engine::sqlite {

namespace {

// One write: the write lock is taken before anything is read, because in WAL a transaction that reads first and
// then writes gets SQLITE_BUSY at once when another connection wrote meanwhile, whatever the busy timeout.
// In a file with a journal, the transaction names its entries as the user's before its COMMIT. Whether the file has
// one is asked again, under the lock, whenever its schema changed: another program may have made or dropped it.
class WriteTransaction {
public:
    WriteTransaction(sqlite3 *db, const QString &path, StatementCache &statements, SqliteTable::JournalState &journal,
                     JournalFollower &follower)
        : m_db(db), m_path(path), m_statements(statements), m_follower(follower)
    {
        // Inside a batch the batch's transaction is the one: it commits or rolls back as a whole.
        m_joined = !sqlite3_get_autocommit(m_db);
        if (!m_joined) {
            prepareForWrite(m_db, m_path);
            exec(m_db, QStringLiteral("BEGIN IMMEDIATE"), m_path, Access::Write);
            try {
                qint64 version = 0;
                {
                    auto s = m_statements.get(QStringLiteral("PRAGMA schema_version"));
                    version = s->step() ? s->int64(0) : 0;
                }
                if (version != journal.schemaVersion) {
                    journal.kept = fileHasJournal(m_db, QStringLiteral("main"), m_path);
                    journal.schemaVersion = version;
                }
                if ((m_signs = journal.kept))
                    m_mark = journalMark(m_statements);
            } catch (...) {
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }
    }
    ~WriteTransaction()
    {
        // A failed statement may have rolled back already (SQLITE_FULL does); only end what is still open.
        if (!m_joined && !m_committed && !sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        if (!m_joined) {
            if (m_signs)
                signWrites(m_statements, m_mark);
            // Our own entries are ours: the table has followed them already, so the next look starts past them.
            m_follower.mark();
            exec(m_db, QStringLiteral("COMMIT"), m_path, Access::Write);
        }
        m_committed = true;
    }

private:
    sqlite3 *m_db;
    const QString &m_path;
    StatementCache &m_statements;
    JournalFollower &m_follower;
    bool m_signs = false;  // the file keeps a journal: its entries are named
    qint64 m_mark = 0;     // the journal's highest number when the transaction began
    bool m_committed = false;
    bool m_joined = false;
};

} // namespace

SqliteTable::SqliteTable(Connection db, QString path, TableSchema schema)
    : m_db(std::move(db)), m_path(std::move(path)), m_schema(std::move(schema)), m_from(quoted(m_schema.table)),
      m_statements(m_db.get(), m_path), m_keyset(std::make_unique<KeysetSql>(m_schema, m_schema.defaultOrder)),
      m_cursor(*this), m_positions(m_statements, m_schema), m_follower(m_db.get(), m_statements, m_schema, m_path)
{
    m_positions.setOrder(*m_keyset);
    m_viewVersion = m_positions.dataVersion();
    m_follower.mark();
}

SqliteTable::~SqliteTable()
{
    // Statements first: the connection closes cleanly only when none is left.
    m_statements.clear();
}

QStringList SqliteTable::indexNames() const
{
    QStringList names;
    for (const IndexInfo &i : m_schema.indexes)
        if (!i.name.startsWith(QLatin1String("sqlite_autoindex_"), Qt::CaseInsensitive))
            names << i.name;
    return names;
}

void SqliteTable::setOrder(const QString &indexName)
{
    Order order = indexOrder(m_schema, indexName, m_path);
    m_keyset = std::make_unique<KeysetSql>(m_schema, std::move(order));
    m_positions.setOrder(*m_keyset);
    m_cursor.clear();
}

void SqliteTable::setCheckpointSpacing(qint64 rows)
{
    m_positions.setSpacing(rows);
}

void SqliteTable::setSmallTableLimit(qint64 rows)
{
    m_smallLimit = rows;
    m_cursor.forgetCount();
    m_cursor.clear();
    m_positions.forget();
}

// SQLite keeps no row count: counting walks a whole index (about 30 ms a million rows). The span of the row ids
// takes two seeks and is the count itself for a table that was only ever added to; it decides whether the table is
// small enough to count at once. A big table's count is estimated from it and the share of it taken until idle
// work has counted it.
qint64 SqliteTable::count()
{
    if (!m_cursor.hasCount()) {
        // The count, its data version and the journal's head from one snapshot: the count is exact at that version,
        // and another connection's later commits are followed from there.
        ReadSnapshot snapshot(m_db.get(), m_path);
        m_countVersion = m_positions.dataVersion();
        // The span is taken by SQLite, whose integers turn to reals rather than overflow when the row ids reach
        // both ends of 64 bits; such a span reads back as the largest integer, far beyond anything countable.
        auto span = m_statements.get(
            QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2) - (SELECT min(%1) FROM %2) + 1")
                .arg(m_schema.rowid, m_from));
        span->step();
        const qint64 first = span->isNull(0) ? 0 : span->int64(0);
        const qint64 estimate = span->isNull(0) ? 0 : span->int64(1);
        // A span far beyond anything countable (row ids chosen by hand) says nothing: count.
        m_big = estimate > m_smallLimit && estimate < (qint64(1) << 30);
        if (m_big) {
            m_cursor.setCount(rowsInSpan(first, estimate), false);
        } else {
            auto s = m_statements.get(QStringLiteral("SELECT count(*) FROM %1").arg(m_from));
            s->step();
            m_cursor.setCount(s->int64(0), true);
        }
        m_follower.mark();
    }
    return m_cursor.count();
}

namespace {

// SplitMix64: a well-mixed 64-bit value for each input, the same on every machine and in every run.
quint64 mixed(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

// Deleted lines leave gaps in the row ids, and the span then says far more rows than there are: a position asked
// from it lands past the end. A few dozen short windows of row ids say what share of the span is taken: 512 row ids
// looked at in a million, one seek of the table's own b-tree each. The table opens on this before its first screen
// shows: the seeks are what tells runs of deleted lines apart, so there are as many windows as ever; wider windows
// would only sharpen the share within runs, which the margin below covers many times over.
//
// Any fixed spacing of the windows (even steps, the golden ratio's) has strides of deletions that line up with it,
// and then every window falls in a gap or every one misses them. So the span is cut in as many equal stretches as
// there are windows, and each window lies at its own pseudo-random place within its stretch: no stride of the gaps
// follows those places. The places come from the table's name and its span alone, so one file always estimates the
// same, wherever it is kept. What this cannot promise is the share itself: with most lines deleted in long runs, the
// windows may still find more gaps than the span holds, and the count then errs low.
qint64 SqliteTable::rowsInSpan(qint64 first, qint64 span)
{
    constexpr int kWindows = 64;
    const qint64 width = std::clamp<qint64>(span / (kWindows * 8), 1, 8);
    auto s = m_statements.get(
        QStringLiteral("SELECT count(*) FROM %2 WHERE %1 >= ? AND %1 < ?").arg(m_schema.rowid, m_from));
    quint64 seed = 0xCBF29CE484222325ull;  // FNV-1a of the name, then the span's ends
    for (const char c : m_from.toLower().toUtf8())
        seed = (seed ^ quint8(c)) * 0x100000001B3ull;
    seed = mixed(mixed(seed ^ quint64(first)) ^ quint64(span));
    qint64 taken = 0;
    for (int i = 0; i < kWindows; ++i) {
        const qint64 begin = span / kWindows * i + std::min<qint64>(i, span % kWindows);
        const qint64 end = span / kWindows * (i + 1) + std::min<qint64>(i + 1, span % kWindows);
        const qint64 room = std::max<qint64>(end - begin - width, 0);
        const qint64 from = first + std::min(begin + qint64(mixed(seed + quint64(i)) % quint64(room + 1)), span - width);
        s->reset();
        s->bindInt(1, from);
        s->bindInt(2, from + width);
        s->step();
        taken += s->int64(0);
    }
    // Erring high: a count past the end is corrected as the clerk runs into the end, one short of it would leave
    // the last rows out of reach until idle work has counted. Hence a quarter more and two windows' worth.
    const double share = double(taken + 2 * width) / double(kWindows * width);
    const qint64 rows = qint64(double(span) * share * 1.25 + 0.5);
    return std::clamp<qint64>(rows, std::min<qint64>(span, 2), span);  // the first and the last row are there
}

bool SqliteTable::countIsExact()
{
    count();
    return m_cursor.countExact();
}

// After another clerk's commit the count waits for the refresh it calls for (the view keeps its count until then)
// and for the stock to be quiet a moment: while clerks keep saving, every commit would start it over, and the
// estimates place rows well enough meanwhile.
bool SqliteTable::hasIdleWork()
{
    constexpr qint64 kQuietMs = 1500;
    if (!m_big || m_batch || changedElsewhere())
        return false;
    if (m_othersWrote.isValid() && m_othersWrote.elapsed() < kQuietMs)
        return false;
    return !m_positions.sampled() || !m_cursor.countExact() || m_cursor.frame() != Frame::Exact;
}

// Nothing here walks the order: a sample of its keys (a few hundred seeks, a slice of its own), then the exact count
// a few strides along the order at a time (OrderPositions::countSome(), as many as the budget allows), and with the
// last one the true place of the rows shown, one short count from the nearest row a stride landed on. No slice holds
// the thread much longer than the budget: a stride takes about OrderPositions::kPieceMs.
void SqliteTable::doIdleWork(int budgetMs)
{
    if (!m_big || m_batch)
        return;
    QElapsedTimer elapsed;
    elapsed.start();
    count();
    if (!m_positions.sampled()) {
        m_positions.takeSample();
        return;
    }
    if (!m_cursor.countExact() || m_cursor.frame() != Frame::Exact)
        resolveEstimates(elapsed, budgetMs);
}

void SqliteTable::setCountPieces(qint64 rows, int perSlice)
{
    m_positions.setPieceRows(rows);
    m_countPieces = std::max(perSlice, 1);
}

// The count's last piece and the place of the first row held come from one read transaction, so the two agree; each
// slice checks in its own that the pieces before were counted at the same state of the file, and the count starts
// over otherwise. A count read before another connection's commit waits for the refresh that commit calls for.
void SqliteTable::resolveEstimates(const QElapsedTimer &elapsed, int budgetMs)
{
    // The journal's head is taken in the same snapshot, so another connection's later commits are followed from
    // the version the count is exact at.
    ReadSnapshot snapshot(m_db.get(), m_path);
    const qint64 version = m_positions.dataVersion();
    const bool counting = !m_cursor.countExact();
    if (counting || m_countVersion == version) {
        qint64 total = m_cursor.count();
        if (counting) {
            // Our own writes leave the data version as it is: the connection's change count tells of them.
            const OrderPositions::Stamp stamp{version, qint64(sqlite3_total_changes64(m_db.get()))};
            const std::optional<qint64> counted = m_positions.countSome(stamp, elapsed, budgetMs, m_countPieces);
            if (!counted)
                return;
            total = *counted;
        }
        m_positions.dropIfStale();
        m_cursor.resolve(total, [&](const PageRow &row) -> std::optional<qint64> {
            const auto key = keyById(row.id);
            return key ? std::optional<qint64>(m_positions.countedPositionOf(*key, total, total)) : std::nullopt;
        });
        m_countVersion = version;
        if (counting)
            m_follower.mark();
    }
}

Row SqliteTable::rowAt(qint64 pos)
{
    return entryAt(pos).values;
}

Row SqliteTable::storedRowAt(qint64 pos)
{
    const PageRow &entry = entryAt(pos);
    Row row = entry.values;
    for (const auto &[column, value] : entry.stored)
        row[column] = value;
    return row;
}

RowId SqliteTable::rowIdAt(qint64 pos)
{
    return entryAt(pos).id;
}

const PageRow &SqliteTable::entryAt(qint64 pos)
{
    const qint64 n = count();
    checkPosition(pos, n);
    if (const PageRow *row = m_cursor.cached(pos))
        return *row;

    m_positions.dropIfStale();
    // A long skip costs a good part of a scan of the order (skipping to the middle of a million rows takes about
    // 30 ms, the scan about 200 ms). One such jump is cheaper skipped; a second shows the clerk moving about far
    // from the ends, so scan once and let every later jump skip little. A big table scans only in idle time.
    if (!m_big && !m_positions.ready()
        && m_cursor.plan(pos, m_positions.known()).skip > std::max(4 * m_positions.spacing(), n / 32)
        && ++m_farJumps >= 2) {
        ReadSnapshot snapshot(m_db.get(), m_path);
        m_positions.build();
    }
    return m_cursor.rowAt(pos, m_positions.known());
}

std::vector<PageRow> SqliteTable::fetchRun(const PageCache::Plan &plan)
{
    return fetch(plan);
}

void SqliteTable::viewBroken()
{
    invalidate();
    throw viewChangedError(m_path);
}

// The key of the row `skip` rows beyond the anchor (or the table's end). The query reads only the order's index, so
// skipping a million rows to land in the middle walks index entries, never the table's rows.
std::optional<PageRow> SqliteTable::keyBeyond(const std::optional<PageRow> &anchor, bool forward, qint64 skip)
{
    KeysetSql::Predicate where;
    if (anchor)
        where = m_keyset->beyond(*anchor, forward);
    auto s = m_statements.get(QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4 LIMIT 1 OFFSET ?")
                                  .arg(m_keyset->keyList(), m_from,
                                       where.sql.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.sql,
                                       m_keyset->orderBy(!forward)));
    int param = 1;
    for (const Value &v : where.binds)
        s->bind(param++, v);
    s->bindInt(param, skip);
    if (!s->step())
        return std::nullopt;
    return readKey(*s);
}

std::vector<PageRow> SqliteTable::fetch(PageCache::Plan plan)
{
    if (plan.skip > 0) {
        // A long skip from an exact place of the current snapshot lands on an exact place: the next position asked
        // near it is a short count. Read first: a commit landing in between makes the place look stale, never fresh.
        const bool remember = m_big && plan.skip >= m_positions.spacing();
        const qint64 version = remember ? m_positions.dataVersion() : 0;
        bool exactStart = false;
        switch (plan.from) {
        case PageCache::Plan::From::Known: exactStart = true; break;
        case PageCache::Plan::From::Page: exactStart = m_cursor.frame() == Frame::Exact && m_viewVersion == version; break;
        case PageCache::Plan::From::TableEnd:
            exactStart = plan.forward || (m_cursor.countExact() && m_countVersion == version);
            break;
        }
        plan.anchor = keyBeyond(plan.anchor, plan.forward, plan.skip - 1);
        if (!plan.anchor)
            return {};
        if (remember && exactStart)
            m_positions.placed(plan.forward ? plan.start - 1 : plan.end, *plan.anchor, version);
        plan.skip = 0;
    }
    KeysetSql::Predicate where;
    if (plan.anchor)
        where = m_keyset->beyond(*plan.anchor, plan.forward);
    const QString sql = QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4 LIMIT ? OFFSET ?")
                            .arg(m_keyset->selectList(), m_from,
                                 where.sql.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.sql,
                                 m_keyset->orderBy(!plan.forward));
    auto s = m_statements.get(sql);
    int param = 1;
    for (const Value &v : where.binds)
        s->bind(param++, v);
    s->bindInt(param++, plan.end - plan.start);
    s->bindInt(param++, plan.skip);
    std::vector<PageRow> rows;
    rows.reserve(size_t(plan.end - plan.start));
    while (s->step())
        rows.push_back(readRow(*s));
    if (!plan.forward)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

PageRow SqliteTable::readRow(const Statement &s) const
{
    PageRow row;
    row.id = s.int64(0);
    row.values.reserve(m_schema.columns.size());
    for (size_t i = 0; i < m_schema.columns.size(); ++i) {
        // Text another tool stored as bytes that are not UTF-8 is shown with replacement characters; the row is
        // also a key to page from, so it keeps those bytes too.
        Value stored;
        row.values.push_back(s.value(int(i) + 1, m_schema.columns[i].kind, &stored));
        if (stored.isValid())
            row.stored.emplace_back(i, std::move(stored));
    }
    return row;
}

std::optional<PageRow> SqliteTable::rowById(RowId id)
{
    auto s = m_statements.get(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                  .arg(m_keyset->selectList(), m_from, m_schema.rowid));
    s->bindInt(1, id);
    if (!s->step())
        return std::nullopt;
    return readRow(*s);
}

// The row id and the order's key values of the row `id`, as stored: what positions are computed from.
std::optional<PageRow> SqliteTable::keyById(RowId id)
{
    auto s = m_statements.get(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                  .arg(m_keyset->keyList(), m_from, m_schema.rowid));
    s->bindInt(1, id);
    if (!s->step())
        return std::nullopt;
    return readKey(*s);
}

// The row `id` as shown and its key as stored, from one read: what a write keeps and computes positions from.
std::optional<SqliteTable::Written> SqliteTable::writtenById(RowId id)
{
    auto s = m_statements.get(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                  .arg(m_keyset->selectList(), m_from, m_schema.rowid));
    s->bindInt(1, id);
    if (!s->step())
        return std::nullopt;
    Written w{readRow(*s), {}};
    w.key.id = w.row.id;
    w.key.values.resize(m_schema.columns.size());
    for (const OrderTerm &t : m_keyset->order())
        w.key.values[size_t(t.column)] = s->value(t.column + 1);
    return w;
}

// A row of keyList(): the row id and the order's key values, as stored, not as shown, since a key is only ever
// bound back into comparisons. The other columns stay empty.
PageRow SqliteTable::readKey(const Statement &s) const
{
    PageRow key;
    key.id = s.int64(0);
    key.values.resize(m_schema.columns.size());
    int column = 1;
    for (const OrderTerm &t : m_keyset->order())
        key.values[size_t(t.column)] = s.value(column++);
    return key;
}

std::optional<qint64> SqliteTable::positionOfKey(const PageRow &key, bool mayScan, bool exact)
{
    if (const auto pos = m_cursor.cachedPositionOf(key.id))
        return pos;
    std::optional<qint64> total;
    std::optional<qint64> pos;
    {
        // Should this build the checkpoints or count for the row, it does so in one snapshot with the version
        // the answer is exact at.
        ReadSnapshot snapshot(m_db.get(), m_path);
        if (m_cursor.hasCount() && m_cursor.countExact() && m_countVersion == m_positions.dataVersion())
            total = m_cursor.count();
        pos = m_positions.positionOf(key, total, mayScan && !m_big);
        if (!pos && m_big && mayScan && exact && countIsExact()) {
            // Counted for this row alone, from the nearest place known: never the whole order. Before idle work
            // has counted the table, every place is an estimate, this one too.
            pos = m_positions.countedPositionOf(key, total, count());
        }
    }
    if (pos) {
        m_cursor.adoptExact();
        // Held as a page of its own, the row is where its neighbours are read from: a known place inside the page
        // asked for next is no place to seek from, and the nearer end may hang off an estimated count.
        if (m_big && mayScan && !m_cursor.cached(*pos))
            if (auto row = rowById(key.id))
                m_cursor.keep(*pos, std::move(*row));
        return pos;
    }
    if (!m_big)
        return std::nullopt;  // only asked not to scan: the caller asks again outside its transaction
    if (!mayScan)
        return std::nullopt;
    return placeByEstimate(key);
}

// A big table not yet sampled cannot say where a row far in stands without a scan. It is placed where it most
// likely stands and shown there: the rows around it are fetched from it, and idle work corrects the place later.
qint64 SqliteTable::placeByEstimate(const PageRow &key)
{
    const qint64 pos = m_positions.estimate(key, count());
    auto row = rowById(key.id);
    if (!row)
        return -1;
    m_cursor.placeByEstimate(pos, std::move(*row));
    return pos;
}

class SqliteTable::ViewGuard {
public:
    explicit ViewGuard(SqliteTable &table) : m_table(table) {}
    ~ViewGuard()
    {
        if (!m_kept)
            m_table.invalidate();
    }
    void keep() { m_kept = true; }

private:
    SqliteTable &m_table;
    bool m_kept = false;
};

// After our own write of `delta` rows in a transaction that saw `version`: the count stays known when nobody
// else wrote since it was read.
void SqliteTable::countWritten(qint64 version, qint64 delta)
{
    if (m_cursor.hasCount() && m_countVersion == version)
        m_cursor.addToCount(delta);
    else
        m_cursor.forgetCount();
}

std::optional<PageRow> SqliteTable::firstMatch(int column, const Value &value)
{
    checkColumn(column);
    const ColumnInfo &c = m_schema.columns[size_t(column)];
    // "IS" so that searching for an empty value finds the NULLs; SQLite uses an index on the column for it.
    auto s = m_statements.get(QStringLiteral("SELECT %1 FROM %2 WHERE %3 IS ? ORDER BY %4 LIMIT 1")
                                  .arg(m_keyset->selectList(), m_from, quoted(c.name), m_keyset->orderBy(false)));
    s->bind(1, storageValue(c.kind, value));
    if (!s->step())
        return std::nullopt;
    return readRow(*s);
}

qint64 SqliteTable::find(int column, const Value &value)
{
    const auto row = firstMatch(column, value);
    if (!row)
        return -1;
    const auto key = keyById(row->id);
    return key ? *positionOfKey(*key) : -1;
}

std::optional<Row> SqliteTable::lookup(int column, const Value &value)
{
    auto row = firstMatch(column, value);
    if (!row)
        return std::nullopt;
    return std::move(row->values);
}

namespace {

// The spellings of a letter that compare equal to it without regard to case (itself first). Letters whose case
// folding joins more than these (the Kelvin sign with k, the long s with s) are the ones it misses.
std::u32string caseVariants(char32_t c)
{
    const char32_t folded = QChar::toCaseFolded(c);
    std::u32string variants{c};
    for (const char32_t v : {QChar::toLower(c), QChar::toUpper(c), QChar::toTitleCase(c), folded})
        if (QChar::toCaseFolded(v) == folded && variants.find(v) == std::u32string::npos)
            variants.push_back(v);
    return variants;
}

// The least text above every text that starts with `start`, in SQLite's BINARY order (code point order): its last
// code point one up. None when that code point is the last there is.
std::optional<QString> pastPrefix(std::u32string start)
{
    char32_t &last = start.back();
    if (last >= 0x10FFFF)
        return std::nullopt;
    last = last == 0xD7FF ? 0xE000 : last + 1;  // over the surrogates, which are no characters
    return ucs4Text(start.data(), qsizetype(start.size()));
}

// More spellings of a prefix than this found in one table would be a table of every case mixture of it.
constexpr size_t kMaxSpellings = 64;

} // namespace

// The first row, in the current order, whose `column` starts with `start` spelt exactly so: a range seek on an index
// of the column. Only the row id and the order's keys when `keyOnly`, else the first row found at all (in no order).
std::optional<PageRow> SqliteTable::firstStartingWith(int column, const std::u32string &start, bool keyOnly)
{
    const QString name = quoted(m_schema.columns[size_t(column)].name);
    const QString from = ucs4Text(start.data(), qsizetype(start.size()));
    const std::optional<QString> past = pastPrefix(start);
    // BINARY spelt out: a column of another collation would order its range otherwise.
    QString where = QStringLiteral("%1 >= ?1 COLLATE BINARY").arg(name);
    if (past)
        where += QStringLiteral(" AND %1 < ?2 COLLATE BINARY").arg(name);
    auto s = m_statements.get(keyOnly ? QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4 LIMIT 1")
                                            .arg(m_keyset->keyList(), m_from, where, m_keyset->orderBy(false))
                                      : QStringLiteral("SELECT %1 FROM %2 WHERE %3 LIMIT 1")
                                            .arg(m_schema.rowid, m_from, where));
    s->bind(1, from);
    if (past)
        s->bind(2, *past);
    if (!s->step())
        return std::nullopt;
    if (keyOnly)
        return readKey(*s);
    PageRow found;
    found.id = s->int64(0);
    return found;
}

// Whether an index sorts by `column` first, in BINARY order: then a range of texts is one seek. Without one each
// seek would read the whole table, and the walk over the positions, which stops at the first match, does better.
bool SqliteTable::rangeIndexOn(int column) const
{
    auto sortsBy = [column](const Order &order) {
        return !order.empty() && order.front().column == column && order.front().keyColumn.isEmpty()
            && order.front().keyCollation.compare(QLatin1String("BINARY"), Qt::CaseInsensitive) == 0;
    };
    return sortsBy(m_schema.defaultOrder)
        || std::any_of(m_schema.indexes.begin(), m_schema.indexes.end(),
                       [&](const IndexInfo &i) { return i.unusable.isEmpty() && sortsBy(i.order); });
}

// Ignoring case is no range of an index, but each spelling of the prefix is. The spellings stored are found letter
// by letter, each step keeping those that still begin some value, so there are about as many seeks as letters; the
// first row in the order is then the first among each spelling's first.
qint64 SqliteTable::findPrefix(int column, const QString &prefix)
{
    checkColumn(column);
    if (m_schema.columns[size_t(column)].kind != ColumnKind::String || !rangeIndexOn(column))
        return Table::findPrefix(column, prefix);
    if (prefix.isEmpty())
        return count() > 0 ? 0 : -1;
    std::vector<std::u32string> spellings{std::u32string()};
    for (const char32_t c : prefix.toUcs4()) {
        std::vector<std::u32string> longer;
        for (const std::u32string &start : spellings) {
            for (const char32_t v : caseVariants(c)) {
                std::u32string candidate = start + v;
                if (firstStartingWith(column, candidate, false))
                    longer.push_back(std::move(candidate));
            }
        }
        if (longer.empty())
            return -1;
        if (longer.size() > kMaxSpellings)
            return Table::findPrefix(column, prefix);
        spellings = std::move(longer);
    }
    std::optional<qint64> first;
    for (const std::u32string &spelling : spellings) {
        const auto key = firstStartingWith(column, spelling, true);
        if (!key)
            continue;
        const auto pos = positionOfKey(*key);
        if (pos && *pos >= 0 && (!first || *pos < *first))
            first = *pos;
    }
    return first.value_or(-1);
}

qint64 SqliteTable::positionOf(RowId id)
{
    const auto key = keyById(id);
    return key ? *positionOfKey(*key, true, true) : -1;
}

void SqliteTable::checkWritable() const
{
    if (sqlite3_db_readonly(m_db.get(), "main") == 1)
        throw EngineError(ErrorKind::ReadOnly, QStringLiteral("'%1' is read-only").arg(m_path));
}

// "rowid = ? AND <"A" still holds what was read> AND ...", parameters numbered from `firstParam`; each column
// compared as its kind reads it (Unchanged.h).
QString SqliteTable::whereUnchanged(int firstParam) const
{
    return WriteSql(u'?').whereUnchanged(m_schema.rowid, firstParam, m_schema.columns.size(),
                                         [&](size_t i, int param) { return unchangedTerm(m_schema.columns[i], param); });
}

// Binds the row as read to the unchanged-check's parameters, the first column's at `firstParam`.
void SqliteTable::bindUnchanged(Statement &s, int firstParam, RowId id, const Row &expected)
{
    const Row stored = expectedAsStored(id, expected);
    s.bindInt(firstParam, id);
    for (size_t i = 0; i < m_schema.columns.size(); ++i)
        s.bind(firstParam + 1 + int(i), readForm(m_schema.columns[i].kind, stored[i]));
}

// The row as read, with text that was shown with replacement characters put back as the bytes the file held: the
// shown text is not what the file holds, so checked as it is, every edit of a row another tool gave such a name
// would be refused as changed by another user. The bytes are the ones the row was read with, when the pages still
// hold it as the clerk saw it; else the file's own, when they still show as the clerk saw them.
Row SqliteTable::expectedAsStored(RowId id, const Row &expected)
{
    const auto lossy = [](const Value &v) {
        return v.typeId() == QMetaType::QString && v.toString().contains(QChar::ReplacementCharacter);
    };
    if (std::none_of(expected.begin(), expected.end(), lossy))
        return expected;
    const PageRow *held = nullptr;
    if (const auto pos = m_cursor.cachedPositionOf(id))
        if (held = m_cursor.cached(*pos); held && held->id != id)
            held = nullptr;
    std::optional<std::optional<PageRow>> inFile;
    Row stored = expected;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (!lossy(stored[i]))
            continue;
        if (held && held->values[i] == expected[i]) {
            stored[i] = held->storedValue(i);
            continue;
        }
        if (!inFile)
            inFile = rowById(id);
        if (*inFile && (*inFile)->values[i] == expected[i])
            stored[i] = (*inFile)->storedValue(i);
    }
    return stored;
}

// Whether `value` would store what the row was read with in `column`: as handed in, or once converted for the
// column (the text "5" for the integer 5).
bool SqliteTable::unchangedValue(int column, const Value &value, const Value &read) const
{
    const ColumnKind kind = m_schema.columns[size_t(column)].kind;
    return sameValue(value, read) || sameValue(storageValue(kind, value), readForm(kind, read));
}

qint64 SqliteTable::insert(const Row &values)
{
    checkRow(values, "A new row");
    checkWritable();
    // Empty values are left out, so the file's own defaults apply to them.
    QStringList names;
    std::vector<Value> binds;
    for (size_t i = 0; i < values.size(); ++i) {
        const Value v = storageValue(m_schema.columns[i].kind, values[i]);
        if (v.isNull())
            continue;
        names << quoted(m_schema.columns[i].name);
        binds.push_back(v);
    }
    const QString sql = WriteSql(u'?').insert(m_from, names);

    WriteTransaction tx(m_db.get(), m_path, m_statements, m_journal, m_follower);
    if (m_batch)
        return insertInBatch(sql, binds);
    const qint64 version = m_positions.dataVersion();
    {
        auto s = m_statements.get(sql);
        for (size_t i = 0; i < binds.size(); ++i)
            s->bind(int(i) + 1, binds[i]);
        s->run(Access::Write);
    }
    std::optional<Written> written = writtenById(sqlite3_last_insert_rowid(m_db.get()));
    const std::optional<PageRow> key = written ? std::optional<PageRow>(written->key) : std::nullopt;
    // From here the view follows the write; should the commit fail after all, it is re-read instead.
    ViewGuard guard(*this);
    m_cursor.clear();
    countWritten(version, 1);
    std::optional<qint64> pos;
    if (key) {
        m_positions.inserted(*key, version);
        pos = positionOfKey(*key, false);
    }
    tx.commit();
    guard.keep();
    return keepWrittenRow(finalPosition(key, pos), std::move(written));
}

qint64 SqliteTable::update(RowId id, const Row &expected, const Row &values)
{
    checkRow(expected, "The row as read");
    checkRow(values, "The changed row");
    checkWritable();
    const int n = int(m_schema.columns.size());
    // Only the columns given a new value are written: the others keep the storage class and value they hold.
    QStringList sets;
    std::vector<int> changed;
    for (int i = 0; i < n; ++i) {
        if (unchangedValue(i, values[size_t(i)], expected[size_t(i)]))
            continue;
        changed.push_back(i);
        sets << quoted(m_schema.columns[size_t(i)].name);
    }
    const int firstCheck = int(changed.size()) + 1;
    if (changed.empty()) {
        // Nothing to write: the row is still checked, so a change by someone else is reported all the same.
        {
            auto s = m_statements.get(QStringLiteral("SELECT 1 FROM %1 WHERE %2").arg(m_from, whereUnchanged(firstCheck)));
            bindUnchanged(*s, firstCheck, id, expected);
            if (!s->step())
                refuseStale(id, StaleWrite::Edit);
        }
        return positionOf(id);
    }
    const QString sql =
        QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(m_from, WriteSql(u'?').setList(sets), whereUnchanged(firstCheck));
    std::optional<PageRow> oldKey, newKey;
    WriteTransaction tx(m_db.get(), m_path, m_statements, m_journal, m_follower);
    const qint64 version = m_positions.dataVersion();
    oldKey = keyById(id);
    {
        auto s = m_statements.get(sql);
        for (size_t k = 0; k < changed.size(); ++k) {
            const int i = changed[k];
            s->bind(int(k) + 1, storageValue(m_schema.columns[size_t(i)].kind, values[size_t(i)]));
        }
        bindUnchanged(*s, firstCheck, id, expected);
        s->run(Access::Write);
        if (sqlite3_changes(m_db.get()) == 0)
            refuseStale(id, StaleWrite::Edit);
    }
    std::optional<Written> written = writtenById(id);
    if (written)
        newKey = written->key;
    ViewGuard guard(*this);
    m_cursor.clear();
    countWritten(version, 0);
    std::optional<qint64> pos;
    if (!oldKey || !newKey) {
        // The row id itself changed (an INTEGER PRIMARY KEY column was edited): the row is another row now.
        m_positions.forget();
        newKey.reset();
    } else {
        // A row that moved is one delete and one insert, as far as the positions after it can tell.
        if (oldKey->values != newKey->values) {
            m_positions.removed(*oldKey, version);
            m_positions.inserted(*newKey, version);
        }
        pos = positionOfKey(*newKey, false);
    }
    tx.commit();
    guard.keep();
    return keepWrittenRow(finalPosition(newKey, pos), std::move(written));
}

// Whoever wrote a row shows it next: keep it, as read back inside the write, as a page of its own, so showing it
// costs no page fetch. The rows around it are fetched when they are asked for, seeking from it.
qint64 SqliteTable::keepWrittenRow(qint64 pos, std::optional<Written> written)
{
    if (pos >= 0 && written)
        m_cursor.keep(pos, std::move(written->row));
    return pos;
}

// A written row's position is taken inside the write's transaction, where nobody else can move the row, when the
// checkpoints (or a short count from an end) answer there; else after the commit, so that the one scan that builds
// the checkpoints never holds other clerks' writes back.
qint64 SqliteTable::finalPosition(const std::optional<PageRow> &key, std::optional<qint64> inTransaction)
{
    if (inTransaction)
        return *inTransaction;
    if (!key)
        return -1;
    // A big table answered all it could without a long count inside the transaction. Until idle work has counted
    // it, the post costs what the bare INSERT costs: the row is placed by estimate. Counted, the clerk sees the
    // row's true number, counted for it alone from the nearest known place.
    if (m_big && !countIsExact())
        return placeByEstimate(*key);
    return *positionOfKey(*key, true, true);
}

void SqliteTable::remove(RowId id, const Row &expected)
{
    checkRow(expected, "The row as read");
    checkWritable();
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_from, whereUnchanged(1));
    std::optional<PageRow> key;
    qint64 version = 0;
    {
        WriteTransaction tx(m_db.get(), m_path, m_statements, m_journal, m_follower);
        version = m_positions.dataVersion();
        key = keyById(id);
        auto s = m_statements.get(sql);
        bindUnchanged(*s, 1, id, expected);
        s->run(Access::Write);
        if (sqlite3_changes(m_db.get()) == 0)
            refuseStale(id, StaleWrite::Delete);
        tx.commit();
    }
    m_cursor.clear();
    countWritten(version, -1);
    if (key)
        m_positions.removed(*key, version);
}

// The checkpoints stay when nobody else wrote: they are exact then, and rebuilding them would cost a scan. After
// another connection's commits they stay too, moved by what the journal says, where it can say.
void SqliteTable::refresh()
{
    // Read first: a commit landing in between makes the view look stale, never current.
    const qint64 version = m_positions.dataVersion();
    const bool others = version != m_viewVersion;
    m_viewVersion = version;
    m_cursor.clear();
    if (others && followOthers())
        return;
    if (others)
        m_othersWrote.start();
    // A count idle work took after the last commit is current still: counting it again would cost a walk.
    if (!m_cursor.hasCount() || !m_cursor.countExact() || m_countVersion != version)
        m_cursor.forgetCount();
    m_positions.dropIfStale();
}

// Other connections' changes since the journal was last looked at, applied to the count and the checkpoints held
// at the version they start from, as our own writes are: +1 an insert, -1 a delete, an update that moves the row
// in the order both. Whatever is held at another version is let go as before. False when the journal cannot tell.
bool SqliteTable::followOthers()
{
    const std::optional<JournalFollower::Changes> followed = m_follower.follow();
    if (!followed)
        return false;
    const qint64 from = followed->fromVersion;
    const bool counted = m_cursor.hasCount() && m_countVersion == from;
    if (m_positions.version() != from)
        m_positions.dropIfStale();
    // Only the order's key columns: what the checkpoints compare.
    const auto keyOf = [this](const PageRow &row) {
        PageRow key;
        key.id = row.id;
        key.values.resize(m_schema.columns.size());
        for (const OrderTerm &t : m_keyset->order())
            key.values[size_t(t.column)] = row.values[size_t(t.column)];
        return key;
    };
    qint64 delta = 0;
    for (const JournalFollower::Change &c : followed->changes) {
        switch (c.kind) {
        case ChangeKind::Insert:
            ++delta;
            m_positions.inserted(keyOf(c.after), from);
            break;
        case ChangeKind::Delete:
            --delta;
            m_positions.removed(keyOf(c.before), from);
            break;
        case ChangeKind::Update: {
            const PageRow before = keyOf(c.before);
            const PageRow after = keyOf(c.after);
            if (before.values != after.values) {
                m_positions.removed(before, from);
                m_positions.inserted(after, from);
            }
            break;
        }
        }
    }
    m_positions.caughtUp(followed->toVersion);
    if (counted) {
        m_cursor.addToCount(delta);
        m_countVersion = followed->toVersion;
    } else {
        m_cursor.forgetCount();
    }
    return true;
}

// Nothing matched: the row was changed or deleted by someone else since it was read. The view is dropped, so
// the row is read anew (the other clerk's version, or its absence) and a second try can succeed.
void SqliteTable::refuseStale(RowId id, StaleWrite write)
{
    const bool exists = rowById(id).has_value();
    m_viewVersion = m_positions.dataVersion();
    m_cursor.clear();
    m_cursor.forgetCount();
    throw staleRowError(write, !exists);
}

// PRAGMA data_version moves with every commit of another connection and never with ours: one cheap statement.
bool SqliteTable::changedElsewhere()
{
    return m_positions.dataVersion() != m_viewVersion;
}

void SqliteTable::invalidate()
{
    m_viewVersion = m_positions.dataVersion();
    m_cursor.clear();
    m_cursor.forgetCount();
    m_positions.forget();
}

} // namespace velmo::engine::sqlite
