#include "FormFixture.h"

#include "controls/Dialogs.h"
#include "dataset/Exceptions.h"

#include <QApplication>
#include <QLocale>
#include <QTest>

using velmo::test::TMemoryDataSet;

namespace {

template <class F>
F *makeField(TDataSet *table, const QString &name, const QString &label, TFieldKind kind = fkData)
{
    auto *field = new F(table);
    field->setName(table->Name() + name);
    field->FieldName = name;
    field->DisplayLabel = label;
    field->FieldKind = kind;
    field->Required = kind == fkData;
    field->setDataSet(table);
    return field;
}

} // namespace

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
    Table2Naim = makeField<TStringField>(Table2, "Naim", "Наименование");
    Table2Model = makeField<TStringField>(Table2, "Model", "Модель");
    Table2Model->Size = 50;
    Table2Kolvo = makeField<TSmallintField>(Table2, "Kolvo", "Количество");
    Table2Zena = makeField<TCurrencyField>(Table2, "Zena", "Цена");
    Table2NSklad = makeField<TIntegerField>(Table2, "NSklad", QString(), fkLookup);
    Table2NSklad->KeyFields = QStringLiteral("Naim");
    Table2NSklad->LookupDataSet = Table1;
    Table2NSklad->LookupKeyFields = QStringLiteral("Naim");
    Table2NSklad->LookupResultField = QStringLiteral("NSklad");

    // The quantity carries its unit while browsing and refuses, without an error, more than a short holds.
    Table2Kolvo->OnGetText = [this](TField *field, QString &text, bool) {
        text = field->IsNull() ? QString() : QString::number(field->AsInteger());
        if (Table2->State() == dsBrowse)
            text += QStringLiteral(" шт");
    };
    Table2Kolvo->OnSetText = [](TField *field, const QString &text) {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
        if (value > 32767) {
            ShowMessage(QStringLiteral("Слишком большое значение"));
            return;
        }
        field->setAsInteger(int(value));
    };
    Table2Zena->OnValidate = [](TField *field) {
        if (field->AsFloat() < 0) {
            ShowMessage(QStringLiteral("Цена должна быть положительна"));
            Abort();
        }
    };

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
