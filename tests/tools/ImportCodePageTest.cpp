// `velmo-admin import --codepage N`: legacy files whose headers name a code page Velmo cannot decode are refused
// with its number and import nothing; naming the page reads them, and wins over a header that names the wrong one.
#include "AdminRun.h"
#include "tests/support/ParadoxFixture.h"
#include "tests/support/TempAlias.h"

#include <QDir>

using velmo::test::TempAlias;

namespace {

constexpr int kCodePageAt = 0x6A;  // where a Paradox 4 and later header names its code page

void nameCodePage(const QString &path, int codePage)
{
    QByteArray bytes = velmo::test::fileBytes(path);
    bytes[kCodePageAt] = char(codePage & 0xFF);
    bytes[kCodePageAt + 1] = char(codePage >> 8);
    velmo::test::writeFileBytes(path, bytes);
}

// The legacy stock in Windows-1251, its headers then naming `products` and `stock` as their code pages.
void writeLegacyStock(const QString &folder, int products, int stock)
{
    const QDir dir(folder);
    velmo::test::writeParadoxTable(dir.filePath(QStringLiteral("NAIM.DB")), velmo::test::legacyProductFields(),
                                   {{QStringLiteral("Ёлка искусственная"), 4}});
    velmo::test::writeParadoxTable(dir.filePath(QStringLiteral("NALICH.DB")), velmo::test::legacyStockFields(),
                                   {{QStringLiteral("Ёлка искусственная"), QStringLiteral("Пушистая"), 2, 990.0}});
    nameCodePage(dir.filePath(QStringLiteral("NAIM.DB")), products);
    nameCodePage(dir.filePath(QStringLiteral("NALICH.DB")), stock);
}

class ImportCodePage : public AdminTest {};

}  // namespace

TEST_F(ImportCodePage, AnUnknownPageIsRefusedWithItsNumberAndTheOptionReadsIt)
{
    TempAlias db(TempAlias::Tables::Empty);
    const QString legacy = makeFolder(QStringLiteral("legacy"));
    writeLegacyStock(legacy, 932, 866);  // the stock lines' header lies: its text is Windows-1251 too

    AdminResult r = admin({QStringLiteral("import"), QStringLiteral("VELMO"), legacy}, db.aliasFile());
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("'%1' names code page 932, which Velmo cannot read; give --codepage N to "
                                              "read it as code page N")
                                   .arg(QDir(legacy).filePath(QStringLiteral("NAIM.DB")))))
        << r;
    EXPECT_EQ(db.querySql(QStringLiteral("NAIM.db"), QStringLiteral("SELECT count(*) FROM NAIM")).toInt(), 0);

    r = admin({QStringLiteral("import"), QStringLiteral("VELMO"), legacy, QStringLiteral("--codepage"),
               QStringLiteral("1251")},
              db.aliasFile());
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(db.querySql(QStringLiteral("NAIM.db"), QStringLiteral("SELECT Naim FROM NAIM")).toString(),
              QStringLiteral("Ёлка искусственная"));
    EXPECT_EQ(
        db.querySql(QStringLiteral("NALICH.DB"), QStringLiteral("SELECT Naim || '/' || Model FROM NALICH")).toString(),
        QStringLiteral("Ёлка искусственная/Пушистая"));
}

TEST_F(ImportCodePage, AnOptionThatIsNoPageItCanReadTouchesNothing)
{
    TempAlias db(TempAlias::Tables::Empty);
    const QString legacy = makeFolder(QStringLiteral("legacy"));
    writeLegacyStock(legacy, 1251, 1251);
    const struct {
        const char *value;
        int exitCode;
        const char *says;
    } cases[] = {{"cyrillic", 2, "option '--codepage' needs a whole number above 0, not 'cyrillic'"},
                 {"-5", 2, "option '--codepage' needs a whole number above 0, not '-5'"},
                 {"932", 1, "as code page 932: Velmo reads the code pages 437, "}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const AdminResult r = admin({QStringLiteral("import"), QStringLiteral("VELMO"), legacy,
                                     QStringLiteral("--codepage=%1").arg(QLatin1String(c.value))},
                                    db.aliasFile());
        EXPECT_EQ(r.exitCode, c.exitCode) << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r;
        EXPECT_EQ(db.querySql(QStringLiteral("NAIM.db"), QStringLiteral("SELECT count(*) FROM NAIM")).toInt(), 0);
    }
}
