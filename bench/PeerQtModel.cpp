// The bare Qt way to show a table: QSqlTableModel on the QSQLITE driver, sorted by Naim, in a QTableView. It
// fetches 256 rows at a time and keeps every row it has fetched, which is what the other peers are measured against.
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "bench/StockFiles.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlTableModel>
#include <QTableView>
#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velmo::bench {

namespace {

const QString kConnection = QStringLiteral("bench");

long long touchRow(const QSqlTableModel &model, int row)
{
    long long sum = 0;
    for (int column = 0; column < model.columnCount(); ++column)
        sum += model.data(model.index(row, column)).toString().size();
    return sum;
}

// The connection lives in Qt's registry; the model must be gone before the connection is removed.
struct Connection {
    explicit Connection(const Job &job)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(StockCache::nalichFile(job.folder));
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
    }
    ~Connection() { QSqlDatabase::removeDatabase(kConnection); }
};

std::unique_ptr<QSqlTableModel> selectFirstRows()
{
    auto model = std::make_unique<QSqlTableModel>(nullptr, QSqlDatabase::database(kConnection));
    model->setTable(QStringLiteral("NALICH"));
    model->setSort(model->fieldIndex(QStringLiteral("Naim")), Qt::AscendingOrder);
    if (!model->select())
        throw std::runtime_error(model->lastError().text().toStdString());
    const int shown = std::min(kFirstRows, model->rowCount());
    for (int row = 0; row < shown; ++row)
        consume(touchRow(*model, row));
    return model;
}

void fetchUpTo(QSqlTableModel &model, int row)
{
    while (model.rowCount() <= row && model.canFetchMore())
        model.fetchMore();
}

Metrics first(const Job &job)
{
    Metrics m;
    putMemory(m, "rss_start_mb");
    // The driver's plugin is loaded once per process; it is timed apart so "ms" compares data paths.
    auto start = Clock::now();
    { QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plugin")); }
    QSqlDatabase::removeDatabase(QStringLiteral("plugin"));
    m["ms_plugin"] = msSince(start);
    start = Clock::now();
    {
        Connection connection(job);
        auto model = selectFirstRows();
        m["ms"] = msSince(start);
        QTableView view;
        view.setModel(model.get());
        view.resize(800, 600);
        view.show();
        consume(view.grab().width());
        m["ms_paint"] = msSince(start);
        m["rows_fetched"] = model->rowCount();
    }
    putPeak(m);
    return m;
}

Metrics last(const Job &job)
{
    Metrics m;
    putMemory(m, "rss_start_mb");
    const auto start = Clock::now();
    {
        Connection connection(job);
        auto model = selectFirstRows();
        const auto jump = Clock::now();
        while (model->canFetchMore())
            model->fetchMore();
        const int lastRow = model->rowCount() - 1;
        consume(touchRow(*model, lastRow));
        m["ms"] = msSince(jump);
        m["ms_total"] = msSince(start);
        m["last_naim"] = model->data(model->index(lastRow, model->fieldIndex(QStringLiteral("Naim")))).toString();
        putPeak(m);
    }
    return m;
}

Metrics scroll(const Job &job)
{
    Metrics m;
    putMemory(m, "rss_start_mb");
    {
        Connection connection(job);
        auto model = selectFirstRows();
        putMemory(m, "rss_before_mb");
        auto start = Clock::now();
        int row = 0;
        for (;; row += kWalkStep) {
            fetchUpTo(*model, row);
            if (row >= model->rowCount())
                break;
            consume(touchRow(*model, row));
            markHalfway(m, row, job.lines);
        }
        const int count = model->rowCount();
        consume(touchRow(*model, count - 1));
        markHalfway(m, count, count);  // a walk of one step has no middle
        m["ms"] = msSince(start);
        putMemory(m, "rss_after_mb");
        std::vector<double> pages;
        for (long long at : pagePositions(count)) {
            start = Clock::now();
            for (int r = int(at); r < std::min(count, int(at) + kFirstRows); ++r)
                consume(touchRow(*model, r));
            pages.push_back(msSince(start));
        }
        m["ms_page"] = median(pages);
        putMemory(m, "rss_end_mb");
    }
    putPeak(m);
    return m;
}

} // namespace

Metrics runQtModel(const Job &job)
{
    return runScenario(job, {{"first", first}, {"last", last}, {"scroll", scroll}});
}

} // namespace velmo::bench
