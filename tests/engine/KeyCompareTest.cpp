// The engine's own key comparison must agree with SQLite's on every pair of stored values, or a position taken from
// the checkpoints lands beside the row. Each pair is checked both ways against SQLite comparing the same bound
// values under the same collation.
#include "engine/sqlite/KeyCompare.h"
#include "engine/sqlite/StoredText.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>

using velmo::engine::Value;
using velmo::engine::sqlite::KeyCompare;

namespace {

void bindValue(sqlite3_stmt *s, int i, const Value &v)
{
    // Only an invalid Value is NULL. Value(QString()) is valid, so it reaches the last branch and
    // is bound as empty text, which SQLite sorts above numbers.
    if (!v.isValid())
        sqlite3_bind_null(s, i);
    else if (v.typeId() == QMetaType::LongLong)
        sqlite3_bind_int64(s, i, v.toLongLong());
    else if (v.typeId() == QMetaType::Double)
        sqlite3_bind_double(s, i, v.toDouble());
    else if (v.typeId() == QMetaType::QByteArray) {
        const QByteArray b = v.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because b is gone before the statement is
        // stepped. The explicit length keeps zero bytes inside the blob.
        sqlite3_bind_blob(s, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    } else {
        const QByteArray t = velmo::engine::sqlite::textBytes(v);
        sqlite3_bind_text(s, i, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    }
}

int sqliteCompare(sqlite3 *db, const char *collation, const Value &a, const Value &b)
{
    // The NULL cases come before < and >, which give NULL for a NULL operand and would fall
    // through to 0. IS makes two NULLs equal. Under NOCASE 'a' and 'A' fail IS, then both < and >,
    // and end at ELSE 0. A collation name cannot be a bound parameter, so it is spliced into the
    // text.
    const QByteArray sql = QByteArray("SELECT CASE WHEN ?1 IS ?2 THEN 0 WHEN ?1 IS NULL THEN -1 WHEN ?2 IS NULL THEN 1 "
                                      "WHEN ?1 < ?2 COLLATE ") + collation + " THEN -1 WHEN ?1 > ?2 COLLATE " + collation
        + " THEN 1 ELSE 0 END";
    sqlite3_stmt *s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr), SQLITE_OK);
    bindValue(s, 1, a);
    bindValue(s, 2, b);
    EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
    const int c = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return c;
}

} // namespace

TEST(KeyCompare, AgreesWithSqliteOnEveryPair)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // The list mixes NULL, numbers, text and blobs, so order between kinds is tested too.
    // 9007199254740993 is 2^53 + 1: turned into a double it would round to the 2^53 beside it and
    // wrongly compare equal. U+1F600 sorts above U+FFFD by UTF-8 bytes but below it by UTF-16
    // units. NOCASE folds ASCII letters only, so the two spellings of "анкер" differ under both
    // collations.
    const std::vector<Value> values{
        Value(), Value(qint64(0)), Value(qint64(-5)), Value(qint64(1)), Value(1.0), Value(0.5), Value(-1e300),
        Value(qint64(9007199254740993LL)), Value(9007199254740992.0), Value(QString()), Value(QStringLiteral("a")),
        Value(QStringLiteral("A")), Value(QStringLiteral("ab")), Value(QStringLiteral("b")), Value(QStringLiteral("a ")),
        Value(QStringLiteral("10")), Value(QStringLiteral("Анкер")), Value(QStringLiteral("анкер")),
        Value(QStringLiteral("Ёж")), Value(QStringLiteral("\U0001F600")), Value(QStringLiteral("\uFFFD")),
        Value(QByteArray("a")), Value(QByteArray("\x00\x01", 2)), Value(QByteArray()),
        // Text another tool stored as bytes that are not UTF-8: all of it would read as U+FFFD.
        velmo::engine::sqlite::storedText("\xff"), velmo::engine::sqlite::storedText("\xd0"),
        velmo::engine::sqlite::storedText("\xd0\xb5\xff"), velmo::engine::sqlite::storedText("\xc5\xeb\xfc"),
        velmo::engine::sqlite::storedText("A\xff"), velmo::engine::sqlite::storedText("a\xff"),
        velmo::engine::sqlite::storedText("\xed\xa0\xbd")};
    for (const char *collation : {"BINARY", "NOCASE"}) {
        SCOPED_TRACE(collation);
        ASSERT_TRUE(KeyCompare::supports(QString::fromLatin1(collation)));
        const KeyCompare compare{QString::fromLatin1(collation)};
        // Both loops run over the whole list, so each value also meets itself and each pair comes
        // up in both orders: 31 values give 961 comparisons per collation.
        for (const Value &a : values)
            for (const Value &b : values)
                ASSERT_EQ(compare(a, b), sqliteCompare(db, collation, a, b))
                    << a.toString().toStdString() << " against " << b.toString().toStdString();
    }
    // RTRIM is a built-in SQLite collation that ignores trailing spaces, so "a " equals "a" there;
    // KeyCompare must decline it.
    EXPECT_FALSE(KeyCompare::supports(QStringLiteral("RTRIM")));
    sqlite3_close(db);
}
