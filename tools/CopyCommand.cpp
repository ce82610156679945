#include "tools/CopyCommand.h"

#include "engine/Driver.h"
#include "stock/StockTables.h"
#include "tools/AdminErrors.h"
#include "tools/CommandLine.h"
#include "tools/ImportProgress.h"

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;
using velmo::engine::EngineError;
using velmo::engine::ErrorKind;
using velmo::engine::Row;
using velmo::engine::Table;

namespace velmo::admin {

namespace {

const QString kUsage = QStringLiteral("copy FROM TO");

struct TableCopy {
    QString name;  // NAIM.db, NALICH.DB
    std::unique_ptr<Table> source;
    std::unique_ptr<Table> target;
    std::vector<int> sourceColumn;  // per target column: the source's column of the same name, or -1
    qint64 copied = 0;
    bool committed = false;
};

void mapColumns(TableCopy &t, const QString &from, const QString &to)
{
    for (const auto &c : t.target->columns()) {
        const int s = t.source->columnIndex(c.name);
        if (s < 0 && c.notNull)
            throw CommandFailed(QStringLiteral("%1 of alias '%2' has no column %3, which %1 of alias '%4' needs")
                                    .arg(t.name, from, c.name, to));
        t.sourceColumn.push_back(s);
    }
}

} // namespace

void runCopy(const CommandLine &line, QTextStream &out)
{
    line.expectWords(3, kUsage);
    line.allowOnly({}, kUsage);
    const QString from = line.words()[1];
    const QString to = line.words()[2];
    const AliasFile aliases = AliasFile::load(AliasFile::locate());
    const AliasDef source = aliases.resolve(from);
    const AliasDef target = aliases.resolve(to);
    if (from.compare(to, Qt::CaseInsensitive) == 0 ||
        (source.driver == target.driver && engine::aliasLocation(source) == engine::aliasLocation(target)))
        throw CommandFailed(QStringLiteral("'%1' and '%2' are the same database").arg(from, to));

    std::vector<TableCopy> tables;
    for (const auto &def : stockTableDefs())
        tables.push_back(TableCopy{def.name, {}, {}, {}, 0, false});
    engine::Driver &sourceDriver = engine::driverFor(source.driver, source.name);
    engine::Driver &targetDriver = engine::driverFor(target.driver, target.name);
    for (TableCopy &t : tables)
        t.source = sourceDriver.openTable(source, t.name);

    // A target without its tables gets them first; one that has some of them is the user's to sort out.
    try {
        for (TableCopy &t : tables)
            t.target = targetDriver.openTable(target, t.name);
    } catch (const EngineError &e) {
        if (e.kind() != ErrorKind::TableMissing)
            throw;
        for (TableCopy &t : tables)
            t.target.reset();
        createStockTables(target);
        out << "created NAIM.db and NALICH.DB in " << engine::aliasLocation(target) << '\n';
        for (TableCopy &t : tables)
            t.target = targetDriver.openTable(target, t.name);
    }
    for (TableCopy &t : tables) {
        if (!t.target->capabilities().batches)
            throw CommandFailed(QStringLiteral("%1 of alias '%2' cannot take many rows as one transaction").arg(t.name, to));
        mapColumns(t, from, to);
    }

    const bool terminal = stdoutIsTerminal();
    try {
        for (TableCopy &t : tables) {
            t.target->beginBatch();
            const qint64 already = t.target->count();
            if (already > 0)
                throw CommandFailed(QStringLiteral("%1 of alias '%2' holds %3 rows; copy writes only into empty tables")
                                        .arg(t.name, to)
                                        .arg(already));
        }
        for (TableCopy &t : tables) {
            const qint64 total = t.source->count();
            ImportProgress progress(out, terminal, t.name, total);
            for (qint64 pos = 0; pos < total; ++pos) {
                const Row &in = t.source->rowAt(pos);
                Row row(t.target->columns().size());
                for (size_t c = 0; c < row.size(); ++c)
                    if (t.sourceColumn[c] >= 0)
                        row[c] = in[size_t(t.sourceColumn[c])];
                t.target->insert(row);
                ++t.copied;
                progress.advance(t.copied);
            }
        }
        for (TableCopy &t : tables) {
            t.target->commitBatch();
            t.committed = true;
        }
    } catch (...) {
        for (TableCopy &t : tables) {
            if (!t.committed) {
                t.target->rollbackBatch();
                continue;
            }
            // Committed before another table failed to: it was empty, so emptying it again undoes the copy.
            try {
                t.target->removeAll();
            } catch (const EngineError &e) {
                out.flush();
                throw CommandFailed(QStringLiteral("the copy failed and %1 of alias '%2' keeps the rows it took; "
                                                   "empty it before copying again (%3)").arg(t.name, to, e.message()));
            }
        }
        throw;
    }
    out << "copied " << tables[0].copied << " products and " << tables[1].copied << " stock lines from " << from
        << " to " << to << '\n';
}

} // namespace velmo::admin
