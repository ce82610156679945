// Column kinds from declared types, and the stock tables as createStockTables()/addDemoRows() make them.
#include "engine/Driver.h"
#include "engine/SqliteSchema.h"
#include "stock/StockTables.h"
#include "engine/sqlite/DeclaredType.h"
#include "support/TempAlias.h"
#include "tests/engine/EngineTestUtil.h"

#include <QDir>

using namespace velmo::engine;
using velmo::test::TempAlias;
using velmo::test::engineErrorOf;

TEST(DeclaredTypes, GiveKindAndSize)
{
    struct Case {
        const char *declared;
        ColumnKind kind;
        int size;
    };
    const Case cases[] = {
        {"VARCHAR(20)", ColumnKind::String, 20},   {"varchar ( 50 )", ColumnKind::String, 50},
        {"CHAR(5)", ColumnKind::String, 5},        {"CHARACTER VARYING(8)", ColumnKind::String, 8},
        {"TEXT", ColumnKind::String, 0},           {"SMALLINT", ColumnKind::SmallInt, 0},
        {"INTEGER", ColumnKind::Integer, 0},       {"int", ColumnKind::Integer, 0},
        {"BIGINT", ColumnKind::LargeInt, 0},       {"MONEY", ColumnKind::Currency, 0},
        {"CURRENCY", ColumnKind::Currency, 0},     {"REAL", ColumnKind::Float, 0},
        {"DOUBLE", ColumnKind::Float, 0},          {"DOUBLE PRECISION", ColumnKind::Float, 0},
        {"FLOAT", ColumnKind::Float, 0},           {"NUMERIC(10,2)", ColumnKind::Float, 0},
        {"BOOLEAN", ColumnKind::Boolean, 0},       {"", ColumnKind::Unknown, 0},
        {"POINT", ColumnKind::Unknown, 0},         {"VARCHAR(", ColumnKind::Unknown, 0},
        {" unsigned\t big  INT ", ColumnKind::LargeInt, 0}, {"char\n(\n7 )", ColumnKind::String, 7},
        {"NUMERIC( 10 , 2 )", ColumnKind::Float, 0},       {"INT2", ColumnKind::SmallInt, 0},
        {"VARCHAR(20) x", ColumnKind::Unknown, 0},         {"VARCHAR(20,)", ColumnKind::Unknown, 0},
        {"VARCHAR(20))", ColumnKind::Unknown, 0},          {"VARCHAR()", ColumnKind::Unknown, 0},
        {"2INT", ColumnKind::Unknown, 0},                  {"(20)", ColumnKind::Unknown, 0},
        {"VAR CHAR(20)", ColumnKind::Unknown, 0},          {"TEXT(-1)", ColumnKind::Unknown, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.declared);
        const auto k = sqlite::kindOfDeclaredType(QString::fromUtf8(c.declared));
        EXPECT_EQ(columnKindName(k.kind), columnKindName(c.kind));
        EXPECT_EQ(k.size, c.size);
    }
}

TEST(StockTables, HaveTheDeclaredColumnsInWalMode)
{
    TempAlias alias(TempAlias::Tables::Empty);
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    struct Expected {
        const char *name;
        ColumnKind kind;
        int size;
        bool notNull;
    };
    const Expected expected[] = {
        {"Naim", ColumnKind::String, 20, true},
        {"Model", ColumnKind::String, 50, true},
        {"Kolvo", ColumnKind::SmallInt, 0, true},
        {"Zena", ColumnKind::Currency, 0, true},
    };
    ASSERT_EQ(stock->columns().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const ColumnInfo &c = stock->columns()[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(c.name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(columnKindName(c.kind), columnKindName(expected[i].kind));
        EXPECT_EQ(c.size, expected[i].size);
        EXPECT_EQ(c.notNull, expected[i].notNull);
    }
    auto products = openTable(QStringLiteral("VELMO"), QStringLiteral("NAIM.db"));
    ASSERT_EQ(products->columns().size(), 2u);
    EXPECT_EQ(products->columns()[1].kind, ColumnKind::Integer);
    EXPECT_FALSE(products->columns()[1].notNull);
    for (const char *file : {"NAIM.db", "NALICH.DB"})
        EXPECT_EQ(alias.querySql(QString::fromUtf8(file), QStringLiteral("PRAGMA journal_mode")).toString(),
                  QStringLiteral("wal"));
}

TEST(StockTables, CreateRefusesExistingFilesAndMissingFolders)
{
    TempAlias alias;
    alias.execSql(QStringLiteral("nalich.db"), QStringLiteral("CREATE TABLE NALICH (Naim TEXT); INSERT INTO NALICH VALUES ('mine')"));
    auto e = engineErrorOf([&] { sqlite::createTableFiles(alias.folder(), stockTableDefs()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), QStringLiteral("Table file '%1' exists already").arg(alias.path(QStringLiteral("nalich.db"))));
    EXPECT_FALSE(QFileInfo::exists(alias.path(QStringLiteral("NAIM.db"))));
    EXPECT_EQ(alias.querySql(QStringLiteral("nalich.db"), QStringLiteral("SELECT Naim FROM NALICH")).toString(),
              QStringLiteral("mine"));

    const QString gone = alias.path(QStringLiteral("gone"));
    e = engineErrorOf([&] { sqlite::createTableFiles(gone, stockTableDefs()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::FolderMissing);
    EXPECT_FALSE(QFileInfo::exists(gone));
}

TEST(StockTables, DemoStockComesBackInNaimOrderNotAsEntered)
{
    TempAlias alias(TempAlias::Tables::Demo);
    auto stock = openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"));
    const int naim = stock->columnIndex(QStringLiteral("naim"));
    QStringList asEntered;
    for (qint64 i = 0; i < stock->count(); ++i)
        asEntered << stock->rowAt(i)[size_t(naim)].toString();

    stock->setOrder(QStringLiteral("Naim"));
    QStringList byIndex;
    for (qint64 i = 0; i < stock->count(); ++i)
        byIndex << stock->rowAt(i)[size_t(naim)].toString();

    QStringList sorted = asEntered;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_GE(asEntered.size(), 6);
    EXPECT_EQ(byIndex, sorted);
    EXPECT_NE(asEntered, sorted);

    const int zena = stock->columnIndex(QStringLiteral("Zena"));
    EXPECT_EQ(stock->rowAt(0)[size_t(zena)].typeId(), QMetaType::Double);  // money stays a double, even 18990.00
}

TEST(StockTables, CreateCompletesWhatACreateStoppedBetweenItsTwoTablesLeft)
{
    // A create killed between moving its two tables into place leaves one of them, empty, exactly as it makes it.
    TempAlias alias;
    {
        TempAlias other;
        sqlite::createTableFiles(other.folder(), stockTableDefs());
        ASSERT_TRUE(QFile::rename(other.path(QStringLiteral("NAIM.db")), alias.path(QStringLiteral("NAIM.db"))));
    }
    EXPECT_EQ(sqlite::createTableFiles(alias.folder(), stockTableDefs()), QStringList{QStringLiteral("NALICH.DB")});
    EXPECT_NO_THROW(openTable(QStringLiteral("VELMO"), QStringLiteral("NALICH.DB"))->setOrder(QStringLiteral("Naim")));
    EXPECT_EQ(QDir(alias.folder()).entryList({QStringLiteral("*.db")}, QDir::Files | QDir::Hidden | QDir::Dirs),
              QStringList({QStringLiteral("NAIM.db"), QStringLiteral("NALICH.DB")}));

    // A table of that name holding a row is somebody's data, whatever its schema: never completed beside.
    ASSERT_TRUE(QFile::remove(alias.path(QStringLiteral("NALICH.DB"))));
    alias.execSql(QStringLiteral("NAIM.db"), QStringLiteral("INSERT INTO NAIM VALUES ('Стол', 1)"));
    const auto e = engineErrorOf([&] { sqlite::createTableFiles(alias.folder(), stockTableDefs()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), QStringLiteral("Table file '%1' exists already").arg(alias.path(QStringLiteral("NAIM.db"))));
    EXPECT_FALSE(QFileInfo::exists(alias.path(QStringLiteral("NALICH.DB"))));
}
