#include "AdminRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

// QProcess needs an application object for its notifiers; the GoogleTest main does not make one.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "tools_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

} // namespace

std::ostream &operator<<(std::ostream &os, const AdminResult &r)
{
    return os << "exit " << r.exitCode << "\n--- stdout:\n"
              << r.out.toStdString() << "--- stderr:\n"
              << r.err.toStdString();
}

AdminTest::AdminTest()
{
    ensureApplication();
    EXPECT_TRUE(m_root.isValid());
}

QProcessEnvironment AdminTest::environment(const QString &aliases) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMO_ALIASES"), aliases.isEmpty() ? aliasFile() : aliases);
    env.insert(QStringLiteral("HOME"), root());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

AdminResult AdminTest::admin(const QStringList &args, const QString &aliases) const
{
    QProcess process;
    process.setProcessEnvironment(environment(aliases));
    process.start(QStringLiteral(VELMO_ADMIN_PATH), args);
    AdminResult r;
    if (!process.waitForStarted(10000)) {
        r.err = QStringLiteral("could not start %1: %2").arg(QStringLiteral(VELMO_ADMIN_PATH), process.errorString());
        return r;
    }
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        r.err = QStringLiteral("velmo-admin did not finish: ") + args.join(QLatin1Char(' '));
        return r;
    }
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

QString AdminTest::makeFolder(const QString &name) const
{
    const QString path = m_root.filePath(name);
    EXPECT_TRUE(QDir().mkpath(path)) << path.toStdString();
    return path;
}
