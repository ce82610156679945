// The Paradox reader against tables pxlib wrote: every kind it knows with its extremes and blanks, text in the code
// page the header names, records over many blocks in file order.
#include "engine/EngineError.h"
#include "engine/paradox/ParadoxTable.h"
#include "tests/support/ParadoxFixture.h"

#include <QDate>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using velmo::engine::Row;
using velmo::engine::paradox::FieldType;
using velmo::engine::paradox::ParadoxTable;
using velmo::test::PxField;
using velmo::test::PxRow;

namespace {

std::vector<Row> allRecords(ParadoxTable &table)
{
    std::vector<Row> rows;
    qint64 expected = 0;
    table.records([&](qint64 number, const Row &values) {
        EXPECT_EQ(number, ++expected);
        rows.push_back(values);
    });
    return rows;
}

class ParadoxTableTest : public ::testing::Test {
protected:
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

private:
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(ParadoxTableTest, ReadsEveryKindWithItsExtremesAndBlanks)
{
    const std::vector<PxField> fields{
        {QStringLiteral("Naim"), PxField::Alpha, 20}, {QStringLiteral("Kolvo"), PxField::Short},
        {QStringLiteral("NSklad"), PxField::Long},    {QStringLiteral("Kod"), PxField::AutoIncrement},
        {QStringLiteral("Zena"), PxField::Money},     {QStringLiteral("Ves"), PxField::Number},
        {QStringLiteral("Est"), PxField::Logical},    {QStringLiteral("Data"), PxField::Date}};
    // 730120 is 1 January 2000 in Paradox's count of days.
    velmo::test::writeParadoxTable(
        path("ALL.DB"), fields,
        {{QStringLiteral("Ёлка ёжик"), 32767, 2147483647, 1, 0.0, -2.5, true, 730120},
         {QStringLiteral("Стол обеденный дубов"), -32767, -2147483647, 2, -150.25, 1e300, false, 1},
         {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()}});

    ParadoxTable table = ParadoxTable::openFile(path("ALL.DB"));
    const auto &info = table.info();
    EXPECT_EQ(info.versionName, QStringLiteral("Paradox 7"));
    EXPECT_EQ(info.codePage, 1251);
    EXPECT_EQ(info.recordCount, 3);
    ASSERT_EQ(info.fields.size(), fields.size());
    EXPECT_EQ(info.fields[0].name, QStringLiteral("Naim"));
    EXPECT_EQ(info.fields[0].type, FieldType::Alpha);
    EXPECT_EQ(info.fields[0].size, 20);
    EXPECT_EQ(info.fields[3].type, FieldType::AutoIncrement);
    EXPECT_EQ(info.fields[7].type, FieldType::Date);

    const std::vector<Row> rows = allRecords(table);
    ASSERT_EQ(rows.size(), 3u);
    const Row first{
        QStringLiteral("Ёлка ёжик"), qint64(32767), qint64(2147483647), qint64(1), 0.0, -2.5, true, QDate(2000, 1, 1)};
    const Row second{QStringLiteral("Стол обеденный дубов"),
                     qint64(-32767),
                     qint64(-2147483647),
                     qint64(2),
                     -150.25,
                     1e300,
                     false,
                     QDate(1, 1, 1)};
    EXPECT_EQ(rows[0], first);
    EXPECT_EQ(rows[1], second);
    for (const auto &v : rows[2])
        EXPECT_FALSE(v.isValid()) << v.toString().toStdString();
}

TEST_F(ParadoxTableTest, ReadsAKeyedTableOverManyBlocksInFileOrder)
{
    std::vector<PxRow> rows;
    for (int i = 0; i < 5000; ++i)
        rows.push_back({QStringLiteral("Товар %1").arg(i), i - 2500});
    velmo::test::writeParadoxTable(
        path("MANY.DB"), {{QStringLiteral("Naim"), PxField::Alpha, 20}, {QStringLiteral("Kolvo"), PxField::Short}},
        rows, 1251, 1);  // keyed on Naim, as the legacy tables are
    const QByteArray bytes = velmo::test::fileBytes(path("MANY.DB"));
    ParadoxTable table = ParadoxTable::fromBytes(bytes, QStringLiteral("MANY.DB"));
    EXPECT_TRUE(table.info().keyed);
    ASSERT_GT(5000 * table.info().recordSize, table.info().blockSize * 10);  // many blocks, not one
    const std::vector<Row> read = allRecords(table);
    ASSERT_EQ(read.size(), rows.size());
    for (size_t i = 0; i < read.size(); i += 499) {
        EXPECT_EQ(read[i][0], rows[i][0]);
        EXPECT_EQ(read[i][1].toInt(), rows[i][1].toInt());
    }
}

// Text is decoded from the code page the header names.
TEST_F(ParadoxTableTest, DecodesTextInTheCodePageTheHeaderNames)
{
    const struct {
        int written;  // the code page the text is encoded in and the header names
        const char *encoding;
    } cases[] = {{1251, "windows-1251"}, {866, "IBM866"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        velmo::test::writeParadoxTable(path("CP.DB"), {{QStringLiteral("Naim"), PxField::Alpha, 20}},
                                       {{QStringLiteral("Ёлка и ёжик")}}, c.written);
        ParadoxTable table = ParadoxTable::openFile(path("CP.DB"));
        EXPECT_EQ(table.info().textEncoding, QLatin1String(c.encoding));
        EXPECT_EQ(allRecords(table).at(0).at(0), QStringLiteral("Ёлка и ёжик"));
    }
}

TEST_F(ParadoxTableTest, RefusesWhatIsNoTable)
{
    const struct {
        const char *what;
        QByteArray bytes;
        const char *says;
    } cases[] = {
        {"empty", QByteArray(), "damaged at offset 0: the file is 0 bytes long"},
        {"text", QByteArray(300, 'x'), "is damaged at offset"},
        {"index",
         [] {
             QByteArray b(0x800, '\0');
             b[4] = 1;  // a primary index file
             return b;
         }(),
         "is a Paradox index file, not a table"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ParadoxTable::fromBytes(c.bytes, QStringLiteral("X.DB"));
            ADD_FAILURE() << "opened";
        } catch (const velmo::engine::EngineError &e) {
            EXPECT_EQ(e.kind(), velmo::engine::ErrorKind::NotATable);
            EXPECT_TRUE(e.message().contains(QLatin1String(c.says))) << e.message().toStdString();
        }
    }
}

namespace {

constexpr int kCodePageAt = 0x6A;  // where a Paradox 4 and later header names its code page

// A one-field table of Windows-1251 text whose header then names `codePage`.
QString tableNamingCodePage(const QString &path, int codePage)
{
    velmo::test::writeParadoxTable(path, {{QStringLiteral("Naim"), PxField::Alpha, 20}},
                                   {{QStringLiteral("Ёлка и ёжик")}}, 1251);
    QByteArray bytes = velmo::test::fileBytes(path);
    bytes[kCodePageAt] = char(codePage & 0xFF);
    bytes[kCodePageAt + 1] = char(codePage >> 8);
    velmo::test::writeFileBytes(path, bytes);
    return path;
}

}  // namespace

// A code page the reader cannot decode is not guessed at: the table is refused with the page's number, unless the
// caller names the page to read it as. The caller's page also wins over a header that names the wrong one.
TEST_F(ParadoxTableTest, ACodePageTheReaderCannotDecodeIsRefusedUnlessOneIsGiven)
{
    for (const int page : {932, 0, 65001}) {
        SCOPED_TRACE(page);
        const QString file = tableNamingCodePage(path("CP.DB"), page);
        try {
            ParadoxTable::openFile(file);
            ADD_FAILURE() << "opened";
        } catch (const velmo::engine::EngineError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Paradox table '%1' names code page %2, which Velmo cannot read; give "
                                                  "--codepage N to read it as code page N")
                                       .arg(file)
                                       .arg(page));
        }
        ParadoxTable table = ParadoxTable::openFile(file, 1251);
        EXPECT_EQ(table.info().codePage, page);
        EXPECT_EQ(table.info().textEncoding, QLatin1String("windows-1251"));
        EXPECT_EQ(allRecords(table).at(0).at(0), QStringLiteral("Ёлка и ёжик"));
    }

    // A header that says 866 over Windows-1251 text: read as it says, the letters come out as others.
    const QString lying = tableNamingCodePage(path("LIE.DB"), 866);
    ParadoxTable asTheHeaderSays = ParadoxTable::openFile(lying);
    EXPECT_NE(allRecords(asTheHeaderSays).at(0).at(0), QStringLiteral("Ёлка и ёжик"));
    ParadoxTable asGiven = ParadoxTable::openFile(lying, 1251);
    EXPECT_EQ(allRecords(asGiven).at(0).at(0), QStringLiteral("Ёлка и ёжик"));

    // A page the caller names must be one the reader can decode.
    try {
        ParadoxTable::openFile(lying, 932);
        ADD_FAILURE() << "opened";
    } catch (const velmo::engine::EngineError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot read '%1' as code page 932: Velmo reads the code "
                                                          "pages 437, ").arg(lying)))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("1251"))) << e.message().toStdString();
    }
}

namespace {

quint16 le16At(const QByteArray &b, qint64 at)
{
    return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8));
}

void putLe16(QByteArray &b, qint64 at, int value)
{
    b[at] = char(value & 0xFF);
    b[at + 1] = char((value >> 8) & 0xFF);
}

// Where a pxlib table keeps its chain: the header's size, block count and first block, and where a block starts.
struct Layout {
    explicit Layout(const QByteArray &file, int blockBytes)
        : headerSize(le16At(file, 0x02)), blocks(le16At(file, 0x0C)), first(le16At(file, 0x0E)), blockSize(blockBytes)
    {
    }
    qint64 offsetOf(int block) const { return headerSize + qint64(block - 1) * blockSize; }
    int headerSize, blocks, first, blockSize;
};

}  // namespace

// Each check of the chain of blocks, on a copy of a table pxlib wrote with one thing damaged: the error names the
// offset of the bytes that are wrong (or, for a file cut short, where it ends).
TEST_F(ParadoxTableTest, ADamagedChainOfBlocksNamesTheOffsetOfTheDamage)
{
    std::vector<PxRow> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back({QStringLiteral("Товар %1").arg(i), QStringLiteral("М-%1").arg(i), i, i * 1.5});
    velmo::test::writeParadoxTable(path("GOOD.DB"), velmo::test::legacyStockFields(), rows);
    const QByteArray good = velmo::test::fileBytes(path("GOOD.DB"));
    ParadoxTable intact = ParadoxTable::fromBytes(good, QStringLiteral("GOOD.DB"));
    const int recordSize = intact.info().recordSize;
    const Layout layout(good, intact.info().blockSize);
    ASSERT_GT(layout.blocks, 2) << "a chain of several blocks";
    const qint64 first = layout.offsetOf(layout.first);

    const struct {
        const char *what;
        std::function<qint64(QByteArray &)> damage;  // returns the offset the error must name
        const char *says;
    } cases[] = {
        {"a block number past the file",
         [&](QByteArray &b) {
             putLe16(b, first, layout.blocks + 1);  // the first block's next block
             return first;
         },
         "is outside the file's"},
        {"a first block past the file",
         [&](QByteArray &b) {
             putLe16(b, 0x0E, layout.blocks + 7);
             return qint64(0x0E);
         },
         "is outside the file's"},
        {"a record count past the block's size",
         [&](QByteArray &b) {
             const int perBlock = (layout.blockSize - 6) / recordSize;
             putLe16(b, first + 4, perBlock * recordSize);  // bytes after the first record: one record too many
             return first + 4;
         },
         "claims"},
        {"blocks that hold fewer records than the header claims",
         [&](QByteArray &b) {
             putLe16(b, first + 4, qint16(le16At(b, first + 4)) - recordSize);  // the first block one record short
             return qint64(0x06);  // the header's record count
         },
         "the blocks hold 299 records, the header claims 300"},
        {"a chain that loops back",
         [&](QByteArray &b) {
             int last = layout.first;
             while (const int next = le16At(b, layout.offsetOf(last)))
                 last = next;
             putLe16(b, layout.offsetOf(last), layout.first);
             return layout.offsetOf(last);
         },
         "the chain of blocks loops back to block"},
        {"a file cut inside a block",
         [&](QByteArray &b) {
             b.truncate(layout.offsetOf(layout.blocks) + 6 + recordSize / 2);
             return qint64(b.size());
         },
         "the file is cut short"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = good;
        const qint64 offset = c.damage(bytes);
        velmo::test::writeFileBytes(path("BAD.DB"), bytes);
        try {
            ParadoxTable::openFile(path("BAD.DB"));
            ADD_FAILURE() << "opened";
        } catch (const velmo::engine::EngineError &e) {
            EXPECT_EQ(e.kind(), velmo::engine::ErrorKind::NotATable);
            EXPECT_TRUE(e.message().startsWith(
                QStringLiteral("Paradox table '%1' is damaged at offset %2: ").arg(path("BAD.DB")).arg(offset)))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QLatin1String(c.says))) << e.message().toStdString();
        }
    }

    // Cut inside a block after it was opened: the records are read up to the cut, never past it.
    velmo::test::writeFileBytes(path("CUT.DB"), good);
    ParadoxTable table = ParadoxTable::openFile(path("CUT.DB"));
    velmo::test::writeFileBytes(path("CUT.DB"), good.left(first + 6 + recordSize / 2));
    try {
        table.records([](qint64, const Row &) {});
        ADD_FAILURE() << "read whole";
    } catch (const velmo::engine::EngineError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Paradox table '%1' is damaged at offset %2: the file was cut short while "
                                              "it was read")
                                   .arg(path("CUT.DB"))
                                   .arg(first));
    }
}
