// Posts one stock line through the engine, says "posted" once the call has returned, then waits to be killed.
// The durability test kills it with SIGKILL at that moment: a committed write must survive with nothing flushed
// or closed behind it.
//
// usage: engine_post_helper ALIAS TABLE NAIM MODEL KOLVO ZENA
#include "engine/Driver.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: engine_post_helper ALIAS TABLE NAIM MODEL KOLVO ZENA\n");
        return 2;
    }
    try {
        auto table = velmo::engine::openTable(args[1], args[2]);
        velmo::engine::Row row(table->columns().size());
        row[size_t(table->columnIndex(QStringLiteral("Naim")))] = args[3];
        row[size_t(table->columnIndex(QStringLiteral("Model")))] = args[4];
        row[size_t(table->columnIndex(QStringLiteral("Kolvo")))] = args[5].toLongLong();
        row[size_t(table->columnIndex(QStringLiteral("Zena")))] = args[6].toDouble();
        table->insert(row);
        std::printf("posted\n");
        std::fflush(stdout);
        for (;;)
            QThread::sleep(1);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
