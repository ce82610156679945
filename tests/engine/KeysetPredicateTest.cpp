// The keyset predicate every driver pages by must pick exactly the rows that ORDER BY puts after (or before) a key,
// or rows go missing or show twice at a page's edge. Checked on a real SQL engine without a server: SQLite runs
// both dialects' output, the PostgreSQL one with its "$n" parameters, NULLS FIRST / LAST and collation clause
// (SQLite takes all three), over a table of NULLs, repeated keys and Russian names, for every row as the key.
#include "engine/cursor/KeysetPredicate.h"
#include "engine/postgresql/PgKeysetSql.h"
#include "engine/sqlite/KeysetSql.h"
#include "engine/sqlite/RussianOrder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCollator>
#include <memory>

using namespace velmo::engine;

namespace {

struct Db {
    sqlite3 *db = nullptr;
    Db() { sqlite3_open(":memory:", &db); }
    ~Db() { sqlite3_close(db); }
};

int russianCompare(void *, int la, const void *a, int lb, const void *b)
{
    static const QCollator russian{QLocale(QLocale::Russian, QLocale::Russia)};
    return russian.compare(QString::fromUtf8(static_cast<const char *>(a), la),
                           QString::fromUtf8(static_cast<const char *>(b), lb));
}

void bind(sqlite3_stmt *s, int i, const Value &v)
{
    if (!v.isValid() || v.isNull())
        sqlite3_bind_null(s, i);
    else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        sqlite3_bind_int64(s, i, v.toLongLong());
    else {
        const QByteArray t = v.toString().toUtf8();
        sqlite3_bind_text(s, i, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    }
}

Value column(sqlite3_stmt *s, int i)
{
    switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL: return Value();
    case SQLITE_INTEGER: return Value(qint64(sqlite3_column_int64(s, i)));
    default: return Value(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i))));
    }
}

// The rows (id first, then a, b, name, k) a query gives, binding `binds` as "?" in turn or as "$first", "$first+1"...
std::vector<std::vector<Value>> rows(sqlite3 *db, const QString &sql, const std::vector<Value> &binds, int first = 0)
{
    sqlite3_stmt *s = nullptr;
    const QByteArray text = sql.toUtf8();
    EXPECT_EQ(sqlite3_prepare_v2(db, text.constData(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << "\n" << text.constData();
    if (!s)
        return {};
    for (size_t i = 0; i < binds.size(); ++i) {
        const int index = first ? sqlite3_bind_parameter_index(s, QByteArray("$" + QByteArray::number(first + int(i))).constData())
                                : int(i) + 1;
        EXPECT_GT(index, 0) << text.constData();
        bind(s, index, binds[i]);
    }
    EXPECT_EQ(sqlite3_bind_parameter_count(s), first ? sqlite3_bind_parameter_count(s) : int(binds.size()));
    std::vector<std::vector<Value>> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
        std::vector<Value> r;
        for (int i = 0; i < sqlite3_column_count(s); ++i)
            r.push_back(column(s, i));
        out.push_back(std::move(r));
    }
    sqlite3_finalize(s);
    return out;
}

std::vector<qint64> ids(const std::vector<std::vector<Value>> &rows)
{
    std::vector<qint64> out;
    for (const auto &r : rows)
        out.push_back(r[0].toLongLong());
    return out;
}

// A few rows where every term ties with another row, NULLs on both keys, and names whose Russian order is neither
// code point order nor case-folded order.
void fill(sqlite3 *db)
{
    sqlite3_create_collation_v2(db, "ru-x-icu", SQLITE_UTF8, nullptr, russianCompare, nullptr);
    sqlite3_exec(db, "CREATE TABLE t (a INTEGER, b INTEGER, name TEXT, k TEXT)", nullptr, nullptr, nullptr);
    const struct {
        Value a, b;
        const char *name;
    } data[] = {
        {qint64(1), qint64(2), "ёлка"}, {Value(), qint64(1), "Ель"},   {qint64(1), Value(), "ель"},
        {qint64(2), qint64(1), "Арбуз"}, {qint64(1), qint64(2), "Ёж"}, {Value(), Value(), "apple"},
        {qint64(2), Value(), "Елена"},  {qint64(0), qint64(5), "подъезд"}, {qint64(1), qint64(1), "подьезд"},
        {Value(), qint64(1), "Жук"},    {qint64(2), qint64(1), "е"},   {qint64(0), qint64(5), "Ё"},
    };
    for (const auto &d : data) {
        const QString name = QString::fromUtf8(d.name);
        rows(db, QStringLiteral("INSERT INTO t VALUES (?, ?, ?, ?)"), {d.a, d.b, name, sqlite::russian::key(name)});
    }
}

struct Term {
    const char *column;  // a, b, name (Russian collation) or k (name's Russian key, sorted BINARY)
    bool descending;
    bool nullsFirst;  // PostgreSQL only; SQLite's NULLs sort below every value
};

struct Case {
    const char *name;
    std::vector<Term> terms;
};

const Case kCases[] = {
    {"row id alone", {}},
    {"one key, NULLs low", {{"a", false, true}}},
    {"one key, NULLs last", {{"a", false, false}}},
    {"descending, NULLs first", {{"a", true, true}}},
    {"descending, NULLs last", {{"a", true, false}}},
    {"two keys, mixed", {{"a", false, false}, {"b", true, true}}},
    {"two keys, descending then ascending", {{"b", true, false}, {"a", false, true}}},
    {"Russian name", {{"name", false, false}}},
    {"Russian key, then a key with NULLs", {{"k", true, false}, {"a", false, true}}},
};

struct Dialect {
    const char *name;
    bool postgresql;
};

void PrintTo(const Dialect &d, std::ostream *os) { *os << d.name; }

class KeysetPredicateTest : public ::testing::TestWithParam<Dialect> {};

// For every order and every row as the key, both ways: the rows the predicate picks, in the order, are exactly the
// rows the full ORDER BY puts beyond the key; and the reversed ORDER BY is the exact reverse.
TEST_P(KeysetPredicateTest, PicksExactlyTheRowsBeyondEveryKey)
{
    const bool pg = GetParam().postgresql;
    Db db;
    fill(db.db);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<KeysetTerm> terms;
        for (const Term &t : c.terms) {
            KeysetTerm k;
            k.expression = QString::fromLatin1(t.column);
            if (k.expression == QLatin1String("name"))
                k.collation = QStringLiteral("\"ru-x-icu\"");
            k.descending = t.descending;
            k.nullsFirst = pg ? t.nullsFirst : !t.descending;
            k.notNull = false;
            terms.push_back(k);
        }
        KeysetTerm id;
        id.expression = QStringLiteral("rowid");
        id.nullsFirst = !pg;
        terms.push_back(id);
        const KeysetPredicate keyset(pg ? postgresql::PgKeysetSql::dialect() : sqlite::KeysetSql::dialect(), terms);

        const auto all = rows(db.db, QStringLiteral("SELECT rowid, a, b, name, k FROM t ORDER BY ") + keyset.orderBy(false), {});
        ASSERT_EQ(all.size(), 12u);
        std::vector<qint64> order = ids(all);
        std::vector<qint64> reversed = ids(rows(db.db, QStringLiteral("SELECT rowid FROM t ORDER BY ") + keyset.orderBy(true), {}));
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(reversed, order);

        for (size_t pos = 0; pos < all.size(); ++pos) {
            std::vector<Value> key;
            for (const KeysetTerm &t : terms) {
                const int col = t.expression == QLatin1String("a") ? 1 : t.expression == QLatin1String("b") ? 2
                    : t.expression == QLatin1String("name")        ? 3 : t.expression == QLatin1String("k") ? 4 : 0;
                key.push_back(all[pos][size_t(col)]);
            }
            for (const bool after : {true, false}) {
                const int first = pg ? 3 : 0;  // numbered parameters after two of the statement's own
                const KeysetPredicate::Predicate p = keyset.beyond(key, after, first ? first : 1);
                const auto got = ids(rows(db.db, QStringLiteral("SELECT rowid FROM t WHERE %1 ORDER BY %2").arg(p.sql, keyset.orderBy(false)),
                                          p.binds, first));
                const std::vector<qint64> want = after ? std::vector<qint64>(order.begin() + qsizetype(pos) + 1, order.end())
                                                       : std::vector<qint64>(order.begin(), order.begin() + qsizetype(pos));
                EXPECT_EQ(got, want) << (after ? "after " : "before ") << pos << ": " << qPrintable(p.sql);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, KeysetPredicateTest, ::testing::Values(Dialect{"SQLite", false}, Dialect{"PostgreSQL", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The drivers name their keys as their SQL does: PostgreSQL with the index's collation in ORDER BY as in the
// predicate (else the server sorts by the column's own and pages against another order), and NULLs spelled.
TEST(KeysetPredicateText, PostgresqlOrderNamesTheIndexCollationAndNulls)
{
    postgresql::PgTableSchema schema;
    schema.columns = {ColumnInfo{}};
    schema.columns[0].name = QStringLiteral("Naim");
    schema.columnSql = {QStringLiteral("\"Naim\"")};
    postgresql::PgTerm naim{0, true, false, false, QStringLiteral("pg_catalog.\"ru-x-icu\""), true};
    const postgresql::PgKeysetSql keyset(schema, {naim, postgresql::PgTerm{}});
    EXPECT_EQ(keyset.orderBy(false), QStringLiteral("\"Naim\" COLLATE pg_catalog.\"ru-x-icu\" DESC NULLS LAST, velmo_id NULLS LAST"));
    EXPECT_EQ(keyset.orderBy(true), QStringLiteral("\"Naim\" COLLATE pg_catalog.\"ru-x-icu\" NULLS FIRST, velmo_id DESC NULLS FIRST"));
    const auto p = keyset.beyond(PageRow{7, {Value(QStringLiteral("Ель"))}}, true, 4);
    EXPECT_TRUE(p.sql.contains(QStringLiteral("\"Naim\" COLLATE pg_catalog.\"ru-x-icu\" < $4"))) << qPrintable(p.sql);
    EXPECT_FALSE(p.sql.contains(QStringLiteral("?")));
}

} // namespace
