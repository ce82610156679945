#include "tools/ImportCommand.h"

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
using velmo::engine::Table;
using velmo::engine::paradox::ParadoxTable;

namespace velmo::admin {

namespace {

const QString kUsage = QStringLiteral("import NAME FOLDER [--replace] [--codepage N]");

struct Problem {
    qint64 row;
    QString field;
    QString text;
};

// One legacy table on its way into the alias's table of the same name.
struct TableImport {
    TableImport(QString file, QString kind) : fileName(std::move(file)), what(std::move(kind)) {}
    QString fileName;  // as the alias's table is named: NAIM.db, NALICH.DB
    QString what;      // "products", "stock lines", for the summary
    std::optional<ParadoxTable> source;
    std::unique_ptr<Table> target;
    std::vector<int> columnOf;  // per source field: the target column, or -1
    QStringList notes;          // fields left behind, columns left empty
    std::vector<Row> before;    // the target's rows, kept while --replace may have to put them back
    qint64 read = 0;
    qint64 written = 0;
    std::vector<Problem> problems;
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
void mapFields(TableImport &t)
{
    const auto &fields = t.source->info().fields;
    const auto &columns = t.target->columns();
    t.columnOf.assign(fields.size(), -1);
    std::vector<bool> fed(columns.size(), false);
    for (size_t i = 0; i < fields.size(); ++i) {
        const int column = t.target->columnIndex(fields[i].name);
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

// Under the batch's write lock, so nobody can add a row between the look and the write.
void clearTarget(TableImport &t, bool replace, bool keepRows)
{
    const qint64 rows = t.target->count();
    if (rows == 0)
        return;
    if (!replace)
        throw CommandFailed(QStringLiteral("The alias's table '%1' holds %2 rows; import into empty tables, or give "
                                           "--replace to replace them").arg(t.target->location()).arg(rows));
    if (keepRows) {
        t.before.reserve(size_t(rows));
        for (qint64 pos = 0; pos < rows; ++pos)
            t.before.push_back(t.target->rowAt(pos));
    }
    t.target->removeAll();
}

void copyRows(TableImport &t, QTextStream &out, bool terminal)
{
    const auto &fields = t.source->info().fields;
    const auto &columns = t.target->columns();
    ImportProgress progress(out, terminal, QFileInfo(t.source->name()).fileName(), t.source->info().recordCount);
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
            if (!c.problem.isEmpty()) {
                t.problems.push_back(Problem{number, fields[i].name, c.problem});
                fits = false;
                continue;
            }
            row[size_t(column)] = std::move(c.value);
        }
        if (fits) {
            try {
                t.target->insert(row);
            } catch (const engine::EngineError &e) {
                throw CommandFailed(QStringLiteral("Row %1 of %2 could not be written (%3); nothing was imported")
                                        .arg(number).arg(t.source->name(), e.message()));
            }
            ++t.written;
        }
        progress.advance(number);
    });
}

// Ends every batch still open when the import stops half way.
struct BatchGuard {
    std::vector<TableImport *> open;
    ~BatchGuard()
    {
        for (TableImport *t : open)
            t->target->rollbackBatch();
    }
};

void putBack(TableImport &t)
{
    t.target->beginBatch();
    try {
        t.target->removeAll();
        for (const Row &row : t.before)
            t.target->insert(row);
        t.target->commitBatch();
    } catch (...) {
        t.target->rollbackBatch();
        throw;
    }
}

// The products are committed first: they are the smaller table, so should the stock lines' commit fail, putting
// the products back as they were is cheap.
void commitAll(TableImport &products, TableImport &stock, BatchGuard &guard)
{
    products.target->commitBatch();
    guard.open = {&stock};
    try {
        stock.target->commitBatch();
    } catch (const std::exception &e) {
        guard.open.clear();
        const QString why = QString::fromUtf8(e.what());
        try {
            putBack(products);
        } catch (const std::exception &again) {
            throw CommandFailed(QStringLiteral("The stock lines could not be written (%1), and the products already "
                                               "imported into '%2' could not be taken back out (%3)")
                                    .arg(why, products.target->location(), QString::fromUtf8(again.what())));
        }
        throw CommandFailed(QStringLiteral("The stock lines could not be written (%1); nothing was imported").arg(why));
    }
    guard.open.clear();
}

void report(QTextStream &out, const TableImport &t)
{
    const auto &info = t.source->info();
    out << t.source->name() << " (" << info.versionName << ", " << info.textEncoding << "): " << t.read
        << " rows read, " << t.written << " written\n";
    for (const QString &note : t.notes)
        out << "  " << note << '\n';
    for (const Problem &p : t.problems)
        out << "  row " << p.row << ", field " << p.field << ": " << p.text << '\n';
}

} // namespace

void runImport(const CommandLine &line, QTextStream &out)
{
    line.expectWords(3, kUsage);
    line.allowOnly({QStringLiteral("replace"), QStringLiteral("codepage")}, kUsage);
    const QString alias = line.words()[1];
    const QString folder = line.words()[2];
    const bool replace = line.hasFlag(QStringLiteral("replace"));
    const std::optional<int> codePage = line.positiveNumberOption(QStringLiteral("codepage"), kUsage);
    if (!QFileInfo(folder).isDir())
        throw CommandFailed(QStringLiteral("Folder '%1' does not exist").arg(folder));

    TableImport products{QStringLiteral("NAIM.db"), QStringLiteral("products")};
    TableImport stock{QStringLiteral("NALICH.DB"), QStringLiteral("stock lines")};
    // Both files are read and checked whole before the alias is even looked at: a damaged one touches nothing.
    for (TableImport *t : {&products, &stock})
        t->source.emplace(ParadoxTable::openFile(sourceFile(folder, t->fileName), codePage));
    for (TableImport *t : {&products, &stock}) {
        t->target = engine::openTable(alias, t->fileName);
        mapFields(*t);
    }

    const bool terminal = stdoutIsTerminal();
    {
        BatchGuard guard;
        for (TableImport *t : {&products, &stock}) {
            t->target->beginBatch();
            guard.open.push_back(t);
        }
        clearTarget(products, replace, true);
        clearTarget(stock, replace, false);
        copyRows(products, out, terminal);
        copyRows(stock, out, terminal);
        commitAll(products, stock, guard);
    }

    report(out, products);
    report(out, stock);
    const qint64 left = products.read - products.written + stock.read - stock.written;
    out << "Imported into " << alias << ": " << products.written << ' ' << products.what << ", " << stock.written << ' '
        << stock.what;
    if (left > 0)
        out << "; " << left << (left == 1 ? " row" : " rows") << " left out, listed above";
    out << ".\n";
}

} // namespace velmo::admin
