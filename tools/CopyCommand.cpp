#include "tools/CopyCommand.h"

#include "engine/Driver.h"
#include "stock/StockTables.h"
#include "tools/AdminErrors.h"
#include "tools/CommandLine.h"
#include "tools/ImportProgress.h"

#include <algorithm>

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;
using velmo::engine::EngineError;
using velmo::engine::ErrorKind;
using velmo::engine::Row;
using velmo::engine::TableGroupBatch;
using velmo::engine::TableGroupSnapshot;

namespace velmo::admin {

namespace {

const QString kUsage = QStringLiteral("copy FROM TO");

struct TableCopy {
    QString name;  // NAIM.db, NALICH.DB
    int table;     // its place in the source's snapshot and in the target's batch
    std::vector<int> sourceColumn;  // per target column: the source's column of the same name, or -1
    qint64 copied = 0;
};

void mapColumns(TableCopy &t, const TableGroupSnapshot &source, const TableGroupBatch &batch, const QString &from,
                const QString &to)
{
    for (const auto &c : batch.columns(t.table)) {
        const int s = source.columnIndex(t.table, c.name);
        if (s < 0 && c.notNull)
            throw CommandFailed(QStringLiteral("%1 of alias '%2' has no column %3, which %1 of alias '%4' needs")
                                    .arg(t.name, from, c.name, to));
        t.sourceColumn.push_back(s);
    }
}

// The target's batch; a target without its tables gets them first, one that has some of them is the user's to
// sort out.
std::unique_ptr<TableGroupBatch> targetBatch(const AliasDef &target, const QStringList &names, QTextStream &out)
{
    engine::Driver &driver = engine::driverFor(target.driver, target.name);
    try {
        return driver.beginGroupBatch(target, names);
    } catch (const EngineError &e) {
        if (e.kind() != ErrorKind::TableMissing)
            throw;
    }
    createStockTables(target);
    out << "created NAIM.db and NALICH.DB in " << engine::aliasLocation(target) << '\n';
    return driver.beginGroupBatch(target, names);
}

// Every value whole or the copy stops: a text cut at a NUL or at the column's size could make two names one, and a
// value the source holds beyond what we can read whole (a numeric's 22nd digit, a text that is not UTF-8) would
// arrive as another.
void copyRows(TableCopy &t, TableGroupSnapshot &source, TableGroupBatch &batch, const QString &from, const QString &to,
              QTextStream &out, bool terminal)
{
    const auto &columns = batch.columns(t.table);
    ImportProgress progress(out, terminal, t.name, source.count(t.table));
    Row row(columns.size());
    const auto refuse = [&](qint64 number, size_t c, const QString &why) {
        return CommandFailed(QStringLiteral("Row %1 of %2 of alias '%3', field %4, cannot be copied to alias '%5' "
                                            "whole: %6; nothing was copied")
                                 .arg(number).arg(t.name, from, columns[c].name, to, why));
    };
    source.rows(t.table, [&](qint64 number, const Row &in, const std::vector<QString> &misfits) {
        for (size_t c = 0; c < row.size(); ++c) {
            const int s = t.sourceColumn[c];
            if (s >= 0 && !misfits[size_t(s)].isEmpty())
                throw refuse(number, c, misfits[size_t(s)]);
            row[c] = s >= 0 ? in[size_t(s)] : engine::Value();
            const QString misfit = batch.misfit(t.table, int(c), row[c]);
            if (!misfit.isEmpty())
                throw refuse(number, c, misfit);
        }
        try {
            batch.insert(t.table, row, number);
        } catch (const engine::RowRefused &) {
            throw;  // named at the top, with its own table and number
        } catch (const EngineError &e) {
            throw CommandFailed(QStringLiteral("Row %1 of %2 of alias '%3' could not be written to alias '%4' (%5); "
                                               "nothing was copied").arg(number).arg(t.name, from, to, e.message()));
        }
        ++t.copied;
        progress.advance(t.copied);
    });
}

// A refused row still pending goes on as itself, to be named; any other failure of the commit is the commit's.
void commit(TableGroupBatch &batch)
{
    try {
        batch.commit();
    } catch (const engine::RowRefused &) {
        throw;
    } catch (const EngineError &e) {
        if (batch.outcomeUnknown())
            throw;
        throw CommandFailed(QStringLiteral("The copy could not be committed (%1); nothing was copied").arg(e.message()));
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
    QStringList names;
    for (const auto &def : stockTableDefs()) {
        tables.push_back(TableCopy{def.name, int(names.size()), {}, 0});
        names << def.name;
    }
    // Both tables as they stood at one moment: clerks saving meanwhile never make the copy a stock that never was.
    const std::unique_ptr<TableGroupSnapshot> snapshot =
        engine::driverFor(source.driver, source.name).readGroupSnapshot(source, names);

    // Both tables in one batch, locked from here to its one commit: a kill at any moment leaves them empty, or
    // holding the whole copy.
    const std::unique_ptr<TableGroupBatch> batch = targetBatch(target, names, out);
    for (TableCopy &t : tables) {
        mapColumns(t, *snapshot, *batch, from, to);
        const qint64 already = batch->count(t.table);
        if (already > 0)
            throw CommandFailed(QStringLiteral("%1 of alias '%2' holds %3 rows; copy writes only into empty tables")
                                    .arg(t.name, to)
                                    .arg(already));
    }
    const bool terminal = stdoutIsTerminal();
    try {
        for (TableCopy &t : tables)
            copyRows(t, *snapshot, *batch, from, to, out, terminal);
        commit(*batch);
    } catch (const engine::RowRefused &e) {
        // Rows are written in groups: the one refused may be of an earlier table than the one being copied.
        const auto refused =
            std::find_if(tables.begin(), tables.end(), [&](const TableCopy &t) { return t.table == e.table(); });
        throw CommandFailed(QStringLiteral("Row %1 of %2 of alias '%3' could not be written to alias '%4' (%5); "
                                           "nothing was copied")
                                .arg(e.rowNumber())
                                .arg(refused != tables.end() ? refused->name : batch->location(e.table()), from, to,
                                     e.message()));
    }
    out << "copied " << tables[0].copied << " products and " << tables[1].copied << " stock lines from " << from
        << " to " << to << '\n';
}

} // namespace velmo::admin
