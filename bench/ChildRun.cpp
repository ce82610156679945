/*
 * Hands one Job to a fresh process of the same executable and brings its Metrics back. In the
 * parent, runInChild writes the job as positional arguments, waits for the process to end and
 * searches its output for the line that starts with "RESULT ". In the child, childMain picks the
 * peer's function by name and prints that line. The two sides agree only on argument order and on
 * that prefix, so a change to either must be made on both.
 */
#include "bench/ChildRun.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <cstdio>
#include <exception>
#include <memory>

namespace velmo::bench {

QStringList childArguments(const Job &job)
{
    return {QStringLiteral("--child"), job.peer, job.scenario, QString::number(job.lines), job.folder, job.alias,
            QString::number(job.posts)};
}

// The flag and its six values need seven places: with --child at index 1 the list must hold at
// least 8 entries. The check comes before the first assignment, so job is unchanged when this
// returns false.
bool parseChildArguments(const QStringList &arguments, Job &job)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--child"));
    if (at < 0 || arguments.size() < at + 7)
        return false;
    job.peer = arguments[at + 1];
    job.scenario = arguments[at + 2];
    job.lines = arguments[at + 3].toLongLong();
    job.folder = arguments[at + 4];
    job.alias = arguments[at + 5];
    job.posts = arguments[at + 6].toInt();
    return true;
}

Metrics runInChild(const Job &job, const QString &aliasFile)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMO_ALIASES"), aliasFile);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), childArguments(job));
    Metrics failed;
    // -1 waits without a time limit, since a run may take longer than QProcess's default of 30
    // seconds.
    if (!child.waitForStarted(-1) || !child.waitForFinished(-1)) {
        failed["error"] = child.errorString();
        return failed;
    }
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("RESULT "))
            return QJsonDocument::fromJson(line.mid(7)).object();
    }
    // Trimming first keeps a trailing newline from making the last piece empty.
    const QByteArray why = child.readAllStandardError().trimmed();
    failed["error"] = why.isEmpty() ? QStringLiteral("child exited with %1").arg(child.exitCode())
                                    : QString::fromLocal8Bit(why.split('\n').last());
    return failed;
}

namespace {

Metrics runHere(const Job &job)
{
    if (job.peer == QLatin1String("table"))
        return runOurTable(job);
    if (job.peer == QLatin1String("dataset"))
        return runOurDataSet(job);
    if (job.peer == QLatin1String("grid"))
        return runOurGrid(job);
    if (job.peer == QLatin1String("qtmodel"))
        return runQtModel(job);
    if (job.peer == QLatin1String("raw"))
        return runRawSqlite(job);
    // childMain catches this and prints it on stderr, from where runInChild takes it as "error".
    throw std::runtime_error("unknown peer " + job.peer.toStdString());
}

} // namespace

int childMain(int argc, char **argv, const Job &job)
{
    // The application object is made before anything is measured, so its cost is in no peer's time; its memory
    // shows in rss_start_mb.
    std::unique_ptr<QCoreApplication> app;
    if (needsWidgets(job))
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    try {
        const Metrics metrics = runHere(job);
        // Compact JSON has no line breaks, which matters because the parent splits the output at
        // each newline.
        std::printf("RESULT %s\n", QJsonDocument(metrics).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s %s: %s\n", qPrintable(job.peer), qPrintable(job.scenario), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s %s: unknown exception\n", qPrintable(job.peer), qPrintable(job.scenario));
    }
    return 1;
}

} // namespace velmo::bench
