// A clerk who never stops: posts, edits and deletes stock lines through the engine's table, and now and then
// checkpoints the WAL into the table file, in a loop, until it is killed. Before each change it tells the parent
// what it is about to do, and after the call has returned that it is done:
//
//   B I MODEL KOLVO        insert a line            A ROWID   done
//   B U ROWID MODEL KOLVO  edit the line ROWID      A         done
//   B D ROWID              delete the line ROWID    A         done
//   B C                    checkpoint               A         done
//
// Every line is self-checking: Model is "PREFIX-N-KOLVO", Zena is KOLVO + 0.25, Naim one of a few products, so a
// half-written line shows. The crash test kills it with SIGKILL at random moments and checks the file.
//
// usage: engine_crash_writer ALIAS TABLE SEED
#include "engine/Driver.h"

#include <sqlite3.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <random>

namespace {

// Unbuffered: what was said before the kill is what the parent reads.
void say(const QByteArray &line)
{
    const QByteArray text = line + '\n';
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.constData() + done, size_t(text.size() - done));
        if (n <= 0)
            std::_Exit(3);
        done += n;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: engine_crash_writer ALIAS TABLE SEED\n");
        return 2;
    }
    try {
        using namespace velmo::engine;
        auto table = openTable(args[1], args[2]);
        const QString path = table->location();
        sqlite3 *checkpointer = nullptr;
        if (sqlite3_open_v2(path.toUtf8().constData(), &checkpointer, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the file for checkpoints");
        sqlite3_busy_timeout(checkpointer, 5000);

        const QByteArray prefix = "s" + args[3].toUtf8();
        std::mt19937 random(args[3].toUInt());
        const char *products[] = {"Стол", "Стул", "Шкаф", "Диван"};
        const int naim = table->columnIndex(QStringLiteral("Naim"));
        const int model = table->columnIndex(QStringLiteral("Model"));
        const int kolvo = table->columnIndex(QStringLiteral("Kolvo"));
        const int zena = table->columnIndex(QStringLiteral("Zena"));
        const auto line = [&](const QByteArray &m, int k) {
            Row row(table->columns().size());
            row[size_t(naim)] = QString::fromUtf8(products[random() % std::size(products)]);
            row[size_t(model)] = QString::fromUtf8(m);
            row[size_t(kolvo)] = qint64(k);
            row[size_t(zena)] = k + 0.25;
            return row;
        };
        say("ready");
        for (int n = 0;; ++n) {
            table->refresh();
            const qint64 count = table->count();
            const int k = int(random() % 1000);
            const QByteArray m = prefix + "-" + QByteArray::number(n) + "-" + QByteArray::number(k);
            const unsigned what = random() % 10;
            if (what == 0) {
                say("B C");
                if (sqlite3_exec(checkpointer, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK)
                    throw std::runtime_error(sqlite3_errmsg(checkpointer));
                say("A");
            } else if (count < 5 || what < 5) {
                say("B I " + m + " " + QByteArray::number(k));
                const qint64 pos = table->insert(line(m, k));
                say("A " + QByteArray::number(table->rowIdAt(pos)));
            } else {
                const qint64 pos = qint64(random() % quint64(count));
                const RowId id = table->rowIdAt(pos);
                const Row read = table->rowAt(pos);
                if (what < 8) {
                    say("B U " + QByteArray::number(id) + " " + m + " " + QByteArray::number(k));
                    table->update(id, read, line(m, k));
                } else {
                    say("B D " + QByteArray::number(id));
                    table->remove(id, read);
                }
                say("A");
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
