// velmo_bare_form: the peer of the stock window in the window benches, the form a Qt programmer writes first: one
// QTableView over a QSqlTableModel of the stock table, sorted by name, on Qt's own SQLite or PostgreSQL driver, in a
// window of the stock window's size with the grid where the stock window has its stock grid. Nothing of ours.
// Ctrl+End goes where QTableView takes it: on PostgreSQL, whose driver knows the result's size (having read it
// all), the last line; on SQLite only the last row fetched so far, not the stock's last line. The form never looks
// at the table again, so it has no live view to time.
//   velmo_bare_form --sqlite NALICH.DB --grid X,Y,W,H [--window X,Y,W,H]
//   velmo_bare_form --psql SERVICE --grid X,Y,W,H [--window X,Y,W,H]
#include <QApplication>
#include <QHeaderView>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlTableModel>
#include <QTableView>
#include <QWidget>
#include <cstdio>

namespace {

QRect rectArg(const QStringList &args, const char *name, QRect fallback)
{
    const qsizetype i = args.indexOf(QLatin1String(name));
    if (i < 0 || i + 1 >= args.size())
        return fallback;
    const QStringList v = args[i + 1].split(QLatin1Char(','));
    return v.size() == 4 ? QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()) : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool sqlite = args.value(1) == QLatin1String("--sqlite");
    if (args.size() < 3 || (!sqlite && args.value(1) != QLatin1String("--psql"))) {
        std::fprintf(stderr, "usage: velmo_bare_form --sqlite FILE | --psql SERVICE --grid X,Y,W,H [--window X,Y,W,H]\n");
        return 2;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"));
    if (sqlite)
        db.setDatabaseName(args[2]);
    else
        db.setConnectOptions(QStringLiteral("service=%1").arg(args[2]));
    if (!db.open()) {
        std::fprintf(stderr, "velmo_bare_form: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    QWidget form;
    form.setGeometry(rectArg(args, "--window", QRect(192, 114, 696, 480)));
    QSqlTableModel model(nullptr, db);
    model.setTable(sqlite ? QStringLiteral("NALICH") : QStringLiteral("nalich"));
    model.setSort(model.fieldIndex(QStringLiteral("Naim")), Qt::AscendingOrder);
    model.setEditStrategy(QSqlTableModel::OnManualSubmit);
    if (!model.select()) {
        std::fprintf(stderr, "velmo_bare_form: %s\n", qPrintable(model.lastError().text()));
        return 1;
    }
    QTableView view(&form);
    view.setGeometry(rectArg(args, "--grid", QRect(8, 243, 657, 120)));
    view.verticalHeader()->hide();
    view.setModel(&model);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    form.show();
    return app.exec();
}
