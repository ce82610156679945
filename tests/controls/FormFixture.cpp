#include "FormFixture.h"

#include "controls/Dialogs.h"
#include "stock/StockData.h"

#include <QApplication>
#include <QLocale>
#include <QTest>

using velmo::test::TMemoryDataSet;

FormFixture::FormFixture()
    : productRows(velmo::test::productStore({{QStringLiteral("Стол"), 1}, {QStringLiteral("Стул"), 2}})),
      stockRows(velmo::test::stockStore({{QStringLiteral("Стол"), QStringLiteral("A-1"), 12, 2.5},
                                         {QStringLiteral("Стул"), QStringLiteral("B-2"), 3, 10}}))
{
    form = new TForm;
    form->setBounds(0, 0, 400, 200);
    other = new QLineEdit(form);
    other->setGeometry(300, 150, 80, 21);

    Table1 = new TMemoryDataSet(productRows, form);
    Table1->setName(QStringLiteral("Table1"));
    Table2 = new TMemoryDataSet(stockRows, form);
    Table2->setName(QStringLiteral("Table2"));
    Table2->IndexName = QStringLiteral("Naim");
    const StockFields fields = createStockFields(form, Table2, Table1);
    Table2Naim = fields.Naim;
    Table2Model = fields.Model;
    Table2Kolvo = fields.Kolvo;
    Table2Zena = fields.Zena;
    Table2Summa = fields.Summa;
    Table2NSklad = fields.NSklad;
    // The window's own rules, bound by the window's own binding; its quantity editor is whichever editor a test
    // names in focusQuantityEditor, its product selector shows Naim.
    bindStockRules(rules, *Table2, fields,
                   {ShowMessage,
                    [this] {
                        if (focusQuantityEditor)
                            focusQuantityEditor();
                    },
                    [this] { return Table2Naim; }});

    DataSource2 = new TDataSource(form);
    DataSource2->setDataSet(Table2);
    Table1->Open();
    Table2->Open();
}

FormFixture::~FormFixture()
{
    delete form;
}

void FormFixture::showForm()
{
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
}

void FormFixture::leave()
{
    other->setFocus(Qt::MouseFocusReason);
}

bool FormFixture::inThisLocale(const char *locale)
{
    return !*locale || QLocale::system().name() == QLatin1String(locale);
}

void FormFixture::type(QWidget *widget, const QString &text)
{
    for (const QChar ch : text) {
        if (ch.unicode() < 128)
            QTest::keyClick(widget, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(ch.toUpper().unicode()), QString(ch), Qt::NoModifier);
    }
}
