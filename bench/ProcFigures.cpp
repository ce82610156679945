#include "bench/ProcFigures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <unistd.h>

namespace velmo::bench {

namespace {

QByteArray readProc(pid_t pid, const char *name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The fields of /proc/PID/stat after the command name, which is in parentheses and may itself hold spaces.
QList<QByteArray> statFields(pid_t pid)
{
    const QByteArray stat = readProc(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 2).split(' ');
}

double statusMb(const QByteArray &status, const char *key)
{
    const qsizetype at = status.indexOf(key);
    if (at < 0)
        return 0;
    const qsizetype end = status.indexOf('\n', at);
    const QByteArray value = status.mid(at + qsizetype(qstrlen(key)), end - at - qsizetype(qstrlen(key))).trimmed();
    return value.split(' ').value(0).toDouble() / 1024.0;  // the kernel writes kB
}

} // namespace

double procCpuSeconds(pid_t pid)
{
    // Counted from the field after the name: state is [0], utime [11], stime [12].
    const QList<QByteArray> f = statFields(pid);
    if (f.size() < 13)
        return 0;
    return double(f[11].toLongLong() + f[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

ProcFigures procFigures(pid_t pid)
{
    ProcFigures p;
    const QByteArray status = readProc(pid, "status");
    if (status.isEmpty() || !status.contains("VmRSS:"))
        return p;
    p.alive = true;
    p.rssMb = statusMb(status, "VmRSS:");
    p.peakRssMb = statusMb(status, "VmHWM:");
    p.cpuSeconds = procCpuSeconds(pid);
    return p;
}

std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> found;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number)
            continue;
        const QList<QByteArray> f = statFields(pid);
        if (f.size() > 1 && f[1].toInt() == parent)
            found.push_back(pid);
    }
    return found;
}

} // namespace velmo::bench
