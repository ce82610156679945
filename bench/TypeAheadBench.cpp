// velmo_typeahead_bench: the product selector's type-ahead over a long product list, as the window wires it (the
// selector on the stock line's Naim, listing NAIM.db in its own order). Each typed character is timed from the key
// event to the name stored; the product typed is the last one in the list's order, so a search that walks the list
// walks all of it.
//
//   build/bench/velmo_typeahead_bench [--products 100000] [--runs 5]
//
// Started by hand, never by the tests; prints the figures as a line of JSON.
#include "tests/support/TempAlias.h"

#include "controls/TDBLookupComboBox.h"
#include "dataset/TDataSet.h"
#include "dataset/TDataSource.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long long argument(const QStringList &args, const QString &name, long long fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toLongLong() : fallback;
}

// Names of five kinds with a number each, scattered over the list's order (7919 is prime to any power of ten, so
// every number comes once). The last row's name is "Стол 000000".
void fillProducts(velmo::test::TempAlias &alias, long long products)
{
    alias.execSql(QStringLiteral("NAIM.db"),
                  QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                 "INSERT INTO NAIM (Naim, NSklad) SELECT printf('%s %06d', CASE i % 5 WHEN 0 THEN "
                                 "'Стол' WHEN 1 THEN 'Стул' WHEN 2 THEN 'Шкаф' WHEN 3 THEN 'Диван' ELSE 'Кресло' "
                                 "END, (i * 7919) % %1), i % 9 + 1 FROM n")
                      .arg(products));
}

void typeKey(QWidget *box, QChar ch)
{
    QKeyEvent press(QEvent::KeyPress, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
    QApplication::sendEvent(box, &press);
    QKeyEvent release(QEvent::KeyRelease, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
    QApplication::sendEvent(box, &release);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const long long products = argument(args, QStringLiteral("--products"), 100000);
    const int runs = int(argument(args, QStringLiteral("--runs"), 5));

    velmo::test::TempAlias alias(velmo::test::TempAlias::Tables::Empty);
    fillProducts(alias, products);

    TTable products1;
    products1.setName(QStringLiteral("Table1"));
    products1.DatabaseName = alias.aliasName();
    products1.TableName = QStringLiteral("NAIM.db");
    TTable stock;
    stock.setName(QStringLiteral("Table2"));
    stock.DatabaseName = alias.aliasName();
    stock.TableName = QStringLiteral("NALICH.DB");
    stock.IndexName = QStringLiteral("Naim");
    TDataSource listSource, stockSource;
    listSource.setDataSet(&products1);
    stockSource.setDataSet(&stock);
    TDBLookupComboBox box;
    box.setDataSource(&stockSource);
    box.setDataField(QStringLiteral("Naim"));
    box.setListSource(&listSource);
    box.setKeyField(QStringLiteral("Naim"));
    box.setListField(QStringLiteral("Naim"));
    const auto opening = Clock::now();
    products1.Open();
    stock.Open();
    const double openMs = msSince(opening);
    box.show();

    const QString typed = QStringLiteral("стол 000000");
    std::vector<double> perKey, perName;
    QString stored;
    for (int run = 0; run < runs; ++run) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &escape);  // each run starts a new search
        const auto name = Clock::now();
        for (const QChar ch : typed) {
            const auto key = Clock::now();
            typeKey(&box, ch);
            perKey.push_back(msSince(key));
        }
        perName.push_back(msSince(name));
        stored = stock.FieldByName(QStringLiteral("Naim"))->AsString();
    }
    QJsonObject out;
    out[QStringLiteral("products")] = double(products);
    out[QStringLiteral("ms_open")] = openMs;
    out[QStringLiteral("ms_key_median")] = median(perKey);
    out[QStringLiteral("ms_key_max")] = *std::max_element(perKey.begin(), perKey.end());
    out[QStringLiteral("ms_name_median")] = median(perName);
    out[QStringLiteral("keys_per_name")] = double(typed.size());
    out[QStringLiteral("stored")] = stored;
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    stock.Close();
    products1.Close();
    return stored == QStringLiteral("Стол 000000") ? 0 : 1;
}
