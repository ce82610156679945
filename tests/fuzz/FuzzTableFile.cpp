// The SQLite driver opening any bytes as the stock table NALICH.DB: it opens them or refuses them with an
// EngineError, never crashes, hangs or throws anything else, and a file it refuses is left byte for byte as it
// was. A file it opens is read a little (its order by the index Naim, the first and the last rows, a lookup),
// as the window does; failures there must be EngineErrors too, and reading must not change the file either: only
// a write may.
#include "FuzzCheck.h"
#include "engine/Driver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using velmo::engine::EngineError;
using velmo::fuzz::check;

namespace {

QTemporaryDir *folder = nullptr;

void readSome(velmo::engine::Table &table)
{
    for (const QString &index : table.indexNames())
        if (index.compare(QLatin1String("Naim"), Qt::CaseInsensitive) == 0)
            table.setOrder(index);
    const qint64 n = table.count();
    check(n >= 0, "a negative row count");
    for (qint64 pos : {qint64(0), qint64(1), n / 2, n - 1}) {
        if (pos < 0 || pos >= n)
            continue;
        const velmo::engine::Row row = table.rowAt(pos);  // a copy: the reference lasts until the next call
        check(row.size() == table.columns().size(), "a row without one value per column");
        const velmo::engine::RowId id = table.rowIdAt(pos);
        if (!row.empty())
            (void)table.find(0, row.front());
        (void)table.positionOf(id);
    }
    if (!table.columns().empty())
        (void)table.lookup(0, velmo::engine::Value(QStringLiteral("Стол")));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    folder = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QString path = folder->filePath(QStringLiteral("NALICH.DB"));
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile f(path);
        check(f.open(QIODevice::WriteOnly), "cannot write the input file");
        f.write(bytes);
    }

    velmo::engine::AliasDef alias;
    alias.name = QStringLiteral("FUZZ");
    alias.driver = QStringLiteral("sqlite");
    alias.path = folder->path();
    std::unique_ptr<velmo::engine::Table> table;
    try {
        table = velmo::engine::driverFor(alias.driver, alias.name).openTable(alias, QStringLiteral("NALICH"));
    } catch (const EngineError &) {
        QFile f(path);
        check(f.open(QIODevice::ReadOnly) && f.readAll() == bytes, "a refused table file was changed");
        return 0;
    }
    try {
        readSome(*table);
    } catch (const EngineError &) {
    }
    table.reset();
    QFile f(path);
    check(f.open(QIODevice::ReadOnly) && f.readAll() == bytes, "a table file that was only read was changed");
    return 0;
}
