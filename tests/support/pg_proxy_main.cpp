// velmo_pg_proxy SERVER_SOCKET COMMANDS: the tests' cutting proxy (PgProxy.h) as a process, for the end-to-end
// rounds. Prints the folder of its socket (host= for libpq; port 6543) on its first line, then reads commands, one a
// line, from the FIFO or file COMMANDS until it ends or says "quit":
//   drop-before TEXT | drop-after TEXT | refuse on | refuse off | cut
// Each command done is acknowledged on standard output ("ok ..."), so a script knows it is in force.
#include "support/PgProxy.h"

#include <QFile>
#include <QTextStream>
#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmo_pg_proxy SERVER_SOCKET COMMANDS\n");
        return 2;
    }
    try {
        velmo::test::PgProxy proxy(QString::fromLocal8Bit(argv[1]));
        std::printf("%s\n", qPrintable(proxy.socketDir()));
        std::fflush(stdout);
        for (;;) {
            QFile commands(QString::fromLocal8Bit(argv[2]));
            if (!commands.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot open the commands");
            QTextStream in(&commands);
            QString line;
            while (in.readLineInto(&line)) {
                const QString verb = line.section(QLatin1Char(' '), 0, 0);
                const QString rest = line.section(QLatin1Char(' '), 1);
                if (verb == QLatin1String("quit"))
                    return 0;
                if (verb == QLatin1String("drop-before"))
                    proxy.dropBefore(rest);
                else if (verb == QLatin1String("drop-after"))
                    proxy.dropAfter(rest);
                else if (verb == QLatin1String("refuse"))
                    proxy.refuse(rest == QLatin1String("on"));
                else if (verb == QLatin1String("cut"))
                    proxy.cutAll();
                else
                    continue;
                std::printf("ok %s\n", qPrintable(line));
                std::fflush(stdout);
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmo_pg_proxy: %s\n", e.what());
        return 1;
    }
}
