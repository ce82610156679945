#include "WindowFixture.h"

#include "controls/TApplication.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QLocale>
#include <QTest>

WindowFixture::WindowFixture() = default;

WindowFixture::~WindowFixture()
{
    closeWindow();
}

void WindowFixture::fill(std::initializer_list<Product> products, std::initializer_list<Line> lines)
{
    for (const Product &p : products)
        alias.execSql("NAIM.db", QStringLiteral("INSERT INTO NAIM (Naim, NSklad) VALUES ('%1', %2)")
                                     .arg(QString::fromUtf8(p.naim)).arg(p.nsklad));
    for (const Line &l : lines)
        alias.execSql("NALICH.DB", QStringLiteral("INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES ('%1', '%2', %3, %4)")
                                       .arg(QString::fromUtf8(l.naim), QString::fromUtf8(l.model))
                                       .arg(l.kolvo)
                                       .arg(QString::number(l.zena, 'g', 17)));
}

void WindowFixture::openWindow()
{
    Application->CreateForm(Form1);
    form = Form1;
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
}

void WindowFixture::closeWindow()
{
    delete form;
    form = nullptr;
    Form1 = nullptr;
}

void WindowFixture::type(QWidget *widget, const QString &text)
{
    for (const QChar ch : text) {
        if (ch.unicode() < 128)
            QTest::keyClick(widget, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(ch.toUpper().unicode()), QString(ch), Qt::NoModifier);
    }
}

void WindowFixture::click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

void WindowFixture::chooseProduct(const QString &name)
{
    TDBLookupComboBox *combo = form->DBLookupComboBox1;
    combo->showPopup();
    QAbstractItemView *list = combo->view();
    const QModelIndexList found = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                                      Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    list->setCurrentIndex(found.first());
    QTest::keyClick(list, Qt::Key_Return);
}

QStringList WindowFixture::titles(QAbstractItemView *grid)
{
    QStringList out;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        out << grid->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return out;
}

QString WindowFixture::cell(QAbstractItemView *grid, int row, int column)
{
    return grid->model()->index(row, column).data(Qt::DisplayRole).toString();
}

qint64 WindowFixture::linesInFile() const
{
    return alias.querySql("NALICH.DB", "SELECT count(*) FROM NALICH").toLongLong();
}

bool WindowFixture::inThisLocale(const char *locale)
{
    return !*locale || QLocale::system().name() == QLatin1String(locale);
}

void StockWindow::SetUp()
{
    fill({{"Стол", 1}, {"Стул", 2}, {"Шкаф", 3}},
         {{"Шкаф", "Комфорт", 3, 12500}, {"Стол", "Ольха", 5, 4200.5}, {"Диван", "Уют", 2, 18990}});
    openWindow();
}
