// The tests' own PostgreSQL server (tests/support/PgCluster.h): reachable only through its socket, run by an
// unprivileged user, one database per test.
#include "support/PgCluster.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <unistd.h>

using velmo::test::PgCluster;
using velmo::test::PgDatabase;

TEST(PgCluster, ListensOnTheSocketOnlyAndRunsUnprivileged)
{
    if (!PgCluster::shared())
        GTEST_SKIP() << qPrintable(PgCluster::skipReason());
    PgDatabase db;
    EXPECT_EQ(db.query(QStringLiteral("SHOW listen_addresses")).toString(), QString());
    EXPECT_EQ(db.query(QStringLiteral("SELECT current_database()")).toString(), db.database());
    EXPECT_NE(QFileInfo(db.cluster().dir() + QStringLiteral("/data")).ownerId(), 0u);
    // The password is a canary other tests look for: it must not be guessable or empty.
    EXPECT_TRUE(db.cluster().password().startsWith(QStringLiteral("canary-")));
    EXPECT_GT(db.cluster().password().size(), 20);
}
