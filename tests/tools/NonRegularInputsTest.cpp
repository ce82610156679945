// A FIFO where velmo-admin expects a table file: in the alias folder (check) or in the folder of a legacy stock
// (import). Each run must end at once with the path and what it is, exit 1, and the alias's tables untouched; a run
// still going after a few seconds hangs on the pipe and fails the case.
#include "AdminRun.h"
#include "tests/support/ParadoxFixture.h"
#include "tests/support/TempAlias.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>

using velmo::test::TempAlias;

namespace {

class NonRegularInputs : public AdminTest {
protected:
    // velmo-admin ARGS on the alias file of `db`, given 5 s.
    AdminResult run(const QStringList &args, const TempAlias &db) const
    {
        QProcess p;
        p.setProcessEnvironment(environment(db.aliasFile()));
        p.start(QStringLiteral(VELMO_ADMIN_PATH), args);
        AdminResult r;
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished();
            r.err = QStringLiteral("still running after 5 s: ") + args.join(QLatin1Char(' '));
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
};

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

}  // namespace

TEST_F(NonRegularInputs, AFifoAsTheStockTableFailsCheckAtOnce)
{
    TempAlias db(TempAlias::Tables::Empty);
    ASSERT_TRUE(QFile::remove(db.path(QStringLiteral("NALICH.DB"))));
    ASSERT_TRUE(makeFifo(db.path(QStringLiteral("NALICH.DB"))));
    const AdminResult r = run({QStringLiteral("check"), QStringLiteral("VELMO")}, db);
    EXPECT_EQ(r.exitCode, 1) << r;
    const QString table = db.path(QStringLiteral("NALICH.DB"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("'%1' is not a table file: it is a FIFO").arg(table))) << r;
}

TEST_F(NonRegularInputs, AFifoInTheLegacyFolderFailsImportAtOnceAndImportsNothing)
{
    for (const char *pipe : {"naim.db", "NALICH.DB"}) {
        SCOPED_TRACE(pipe);
        TempAlias db(TempAlias::Tables::Empty);
        const QString legacy = makeFolder(QStringLiteral("legacy-%1").arg(QLatin1String(pipe)));
        const QDir dir(legacy);
        for (const char *table : {"naim.db", "NALICH.DB"}) {
            const QString path = dir.filePath(QLatin1String(table));
            if (qstrcmp(table, pipe) == 0)
                ASSERT_TRUE(makeFifo(path));
            else if (qstrcmp(table, "naim.db") == 0)
                velmo::test::writeParadoxTable(path, velmo::test::legacyProductFields(),
                                               {{QStringLiteral("Стол"), 1}});
            else
                velmo::test::writeParadoxTable(path, velmo::test::legacyStockFields(),
                                               {{QStringLiteral("Стол"), QStringLiteral("Ольха"), 5, 4200.5}});
        }
        const QByteArray naim = velmo::test::fileBytes(db.path(QStringLiteral("NAIM.db")));
        const QByteArray nalich = velmo::test::fileBytes(db.path(QStringLiteral("NALICH.DB")));

        const AdminResult r = run({QStringLiteral("import"), QStringLiteral("VELMO"), legacy}, db);
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_TRUE(r.err.contains(
            QStringLiteral("'%1' is not a Paradox table: it is a FIFO").arg(dir.filePath(QLatin1String(pipe)))))
            << r;
        EXPECT_EQ(velmo::test::fileBytes(db.path(QStringLiteral("NAIM.db"))), naim);
        EXPECT_EQ(velmo::test::fileBytes(db.path(QStringLiteral("NALICH.DB"))), nalich);
    }
}
