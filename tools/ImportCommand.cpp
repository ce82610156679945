#include "tools/ImportCommand.h"

#include "engine/AliasFile.h"
#include "engine/Driver.h"
#include "engine/EngineError.h"
#include "engine/paradox/ParadoxTable.h"
#include "tools/AdminErrors.h"
#include "tools/CommandLine.h"
#include "tools/ImportConversion.h"
#include "tools/ImportProgress.h"

#include <QDir>
#include <QFileInfo>

using velmo::engine::Row;
using velmo::engine::TableGroupBatch;
using velmo::engine::paradox::ParadoxTable;

namespace velmo::admin {

namespace {

const QString kUsage = QStringLiteral("import NAME FOLDER [--replace] [--keep-going] [--codepage N]");

// One legacy table on its way into the alias's table of the same name, the batch's table `table`.
struct TableImport {
    TableImport(QString file, QString kind, int index) : fileName(std::move(file)), what(std::move(kind)), table(index) {}
    QString fileName;  // as the alias's table is named: NAIM.db, NALICH.DB
    QString what;      // "products", "stock lines", for the summary
    int table;
    std::optional<ParadoxTable> source;
    std::vector<int> columnOf;  // per source field: the target column, or -1
    QStringList notes;          // fields left behind, columns left empty
    qint64 read = 0;
    qint64 written = 0;
    qint64 leftOut = 0;
};

QString sourceFile(const QString &folder, const QString &name)
{
    QStringList matches;
    for (const QString &file : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (file.compare(name, Qt::CaseInsensitive) == 0)
            matches << file;
    if (matches.isEmpty())
        throw CommandFailed(QStringLiteral("There is no %1 in '%2'").arg(name, folder));
    if (matches.size() > 1)
        throw CommandFailed(QStringLiteral("'%1' holds %2, which differ only in case; keep one of them")
                                .arg(folder, matches.join(QStringLiteral(" and "))));
    return QDir(folder).filePath(matches.front());
}

// Which source field feeds which column, by name in any case. A column the alias's table needs a value in and the
// file has no field for would refuse every row: refuse the import instead, before anything is written.
void mapFields(TableImport &t, const TableGroupBatch &batch)
{
    const auto &fields = t.source->info().fields;
    const auto &columns = batch.columns(t.table);
    t.columnOf.assign(fields.size(), -1);
    std::vector<bool> fed(columns.size(), false);
    for (size_t i = 0; i < fields.size(); ++i) {
        const int column = batch.columnIndex(t.table, fields[i].name);
        if (column < 0) {
            t.notes << QStringLiteral("field %1 is not in the alias's table and was not imported").arg(fields[i].name);
            continue;
        }
        if (fed[size_t(column)])
            continue;  // two fields differing only in case: the first one counts
        const QString mismatch = kindMismatch(fields[i], columns[size_t(column)]);
        if (!mismatch.isEmpty())
            throw CommandFailed(QStringLiteral("%1 cannot be imported: %2").arg(t.source->name(), mismatch));
        t.columnOf[i] = column;
        fed[size_t(column)] = true;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
        if (fed[c])
            continue;
        if (columns[c].notNull)
            throw CommandFailed(QStringLiteral("%1 cannot be imported: it has no field %2, which the alias's table "
                                               "needs a value in").arg(t.source->name(), columns[c].name));
        t.notes << QStringLiteral("column %1 has no field in the file and was left empty").arg(columns[c].name);
    }
}

// Under the batch's write locks, so nobody can add a row between the look and the write.
void clearTarget(const TableImport &t, TableGroupBatch &batch, bool replace)
{
    const qint64 rows = batch.count(t.table);
    if (rows == 0)
        return;
    if (!replace)
        throw CommandFailed(QStringLiteral("The alias's table '%1' holds %2 rows; import into empty tables, or give "
                                           "--replace to replace them").arg(batch.location(t.table)).arg(rows));
    batch.removeAll(t.table);
}

// Each problem goes out as it is found, so a file full of them costs no memory. On a terminal the bar is wiped
// first; it comes back at its next step.
void reportProblem(QTextStream &out, bool terminal, qint64 row, const QString &field, const QString &text)
{
    if (terminal)
        out << '\r' << QString(100, QLatin1Char(' ')) << '\r';
    out << "  row " << row << ", field " << field << ": " << text << '\n';
}

// Once a row has been left out without --keep-going nothing will be written (`writing` goes false), so the rest is
// only read and checked: the report then lists every problem of both files at once.
void copyRows(TableImport &t, TableGroupBatch &batch, QTextStream &out, bool terminal, bool keepGoing, bool &writing)
{
    const auto &info = t.source->info();
    out << t.source->name() << " (" << info.versionName << ", " << info.textEncoding << "):\n";
    for (const QString &note : t.notes)
        out << "  " << note << '\n';
    const auto &fields = info.fields;
    const auto &columns = batch.columns(t.table);
    ImportProgress progress(out, terminal, QFileInfo(t.source->name()).fileName(), info.recordCount);
    Row row(columns.size());
    t.source->records([&](qint64 number, const Row &values) {
        ++t.read;
        bool fits = true;
        std::fill(row.begin(), row.end(), engine::Value());
        for (size_t i = 0; i < fields.size(); ++i) {
            const int column = t.columnOf[i];
            if (column < 0)
                continue;
            Converted c = convertValue(fields[i], values[i], columns[size_t(column)]);
            if (c.problem.isEmpty())
                c.problem = batch.misfit(t.table, column, c.value);
            if (!c.problem.isEmpty()) {
                reportProblem(out, terminal, number, fields[i].name, c.problem);
                fits = false;
                continue;
            }
            row[size_t(column)] = std::move(c.value);
        }
        if (!fits) {
            ++t.leftOut;
            writing = keepGoing;
        }
        if (fits && writing) {
            try {
                batch.insert(t.table, row, number);
            } catch (const engine::RowRefused &) {
                throw;  // named at the top, with its own table and number
            } catch (const engine::EngineError &e) {
                throw CommandFailed(QStringLiteral("Row %1 of %2 could not be written (%3); nothing was imported")
                                        .arg(number).arg(t.source->name(), e.message()));
            }
            ++t.written;
        }
        progress.advance(number);
    });
    out << "  " << t.read << " rows read, " << t.written << " written\n";
    out.flush();
}

// Without --keep-going an import is the whole file or nothing: a row left out, or a table that would come over
// without any of its rows, stops it.
void requireWhole(const TableImport &products, const TableImport &stock)
{
    const qint64 leftOut = products.leftOut + stock.leftOut;
    if (stock.read > 0 && stock.leftOut == stock.read)
        throw CommandFailed(QStringLiteral("None of the %1 stock lines fits the alias's table (the reasons are listed "
                                           "above); nothing was imported. Give --keep-going to import the products "
                                           "all the same").arg(stock.read));
    if (leftOut > 0)
        throw CommandFailed(QStringLiteral("%1 %2 the alias's tables (listed above); nothing was imported. Give "
                                           "--keep-going to import the others without them")
                                .arg(leftOut)
                                .arg(leftOut == 1 ? QStringLiteral("row does not fit") : QStringLiteral("rows do not fit")));
}

void commit(TableGroupBatch &batch)
{
    try {
        batch.commit();
    } catch (const engine::RowRefused &) {
        throw;
    } catch (const engine::EngineError &e) {
        if (batch.outcomeUnknown())
            throw;
        throw CommandFailed(QStringLiteral("The import could not be committed (%1); nothing was imported").arg(e.message()));
    }
}

} // namespace

void runImport(const CommandLine &line, QTextStream &out)
{
    line.expectWords(3, kUsage);
    line.allowOnly({QStringLiteral("replace"), QStringLiteral("keep-going"), QStringLiteral("codepage")}, kUsage);
    const QString aliasName = line.words()[1];
    const QString folder = line.words()[2];
    const bool replace = line.hasFlag(QStringLiteral("replace"));
    const bool keepGoing = line.hasFlag(QStringLiteral("keep-going"));
    const std::optional<int> codePage = line.positiveNumberOption(QStringLiteral("codepage"), kUsage);
    if (!QFileInfo(folder).isDir())
        throw CommandFailed(QStringLiteral("Folder '%1' does not exist").arg(folder));

    TableImport products{QStringLiteral("NAIM.db"), QStringLiteral("products"), 0};
    TableImport stock{QStringLiteral("NALICH.DB"), QStringLiteral("stock lines"), 1};
    // Both files are read and checked whole before the alias is even looked at: a damaged one touches nothing.
    for (TableImport *t : {&products, &stock})
        t->source.emplace(ParadoxTable::openFile(sourceFile(folder, t->fileName), codePage));

    // Both tables in one batch: a kill at any moment leaves the old stock or the new one, whole.
    const engine::AliasDef alias = engine::AliasFile::load(engine::AliasFile::locate()).resolve(aliasName);
    const std::unique_ptr<TableGroupBatch> batch =
        engine::driverFor(alias.driver, alias.name).beginGroupBatch(alias, {products.fileName, stock.fileName});
    for (TableImport *t : {&products, &stock})
        mapFields(*t, *batch);
    clearTarget(products, *batch, replace);
    clearTarget(stock, *batch, replace);
    const bool terminal = stdoutIsTerminal();
    bool writing = true;
    try {
        copyRows(products, *batch, out, terminal, keepGoing, writing);
        copyRows(stock, *batch, out, terminal, keepGoing, writing);
        if (!keepGoing)
            requireWhole(products, stock);
        commit(*batch);
    } catch (const engine::RowRefused &e) {
        // Rows are written in groups: the one refused may be a product while the stock lines are being read.
        const TableImport &refused = e.table() == products.table ? products : stock;
        throw CommandFailed(QStringLiteral("Row %1 of %2 could not be written (%3); nothing was imported")
                                .arg(e.rowNumber())
                                .arg(refused.source->name(), e.message()));
    }

    const qint64 left = products.leftOut + stock.leftOut;
    out << "Imported into " << aliasName << ": " << products.written << ' ' << products.what << ", " << stock.written
        << ' ' << stock.what;
    if (left > 0)
        out << "; " << left << (left == 1 ? " row" : " rows") << " left out, listed above";
    out << ".\n";
}

} // namespace velmo::admin
