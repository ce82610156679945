#include "stock/VelmoUnit.h"

#include "controls/Dialogs.h"
#include "controls/Fonts.h"

TForm1 *Form1 = nullptr;

TForm1::TForm1()
{
    // The unit's code reaches the window through Form1 while its components are being built.
    Form1 = this;
    setupUi(this);
    // uic takes only the stored size of a top-level form, as the client's; its stored place is Left 192, Top 114,
    // and the stored size is the outer one, frame included.
    setBounds(192, 114, width(), height());
    createDataComponents();
    bindEvents();
    resolveReferences();
    loaded();
}

void TForm1::createDataComponents()
{
    const StockData data = createStockData(this);
    Table1 = data.Table1;
    DataSource1 = data.DataSource1;
    Table2 = data.Table2;
    Table2Naim = data.Table2Naim;
    Table2Model = data.Table2Model;
    Table2Kolvo = data.Table2Kolvo;
    Table2Zena = data.Table2Zena;
    Table2Summa = data.Table2Summa;
    Table2NSklad = data.Table2NSklad;
    DataSource2 = data.DataSource2;
}

void TForm1::bindEvents()
{
    InsertButton->OnClick = [this](QObject *s) { InsertButtonClick(s); };
    EditButton->OnClick = [this](QObject *s) { EditButtonClick(s); };
    PostButton->OnClick = [this](QObject *s) { PostButtonClick(s); };
    CancelButton->OnClick = [this](QObject *s) { CancelButtonClick(s); };
    DeleteButton->OnClick = [this](QObject *s) { DeleteButtonClick(s); };
    DBEdit2->OnKeyPress = [this](QObject *s, QChar &key) { DBEdit2KeyPress(s, key); };
    bindStockRules(*this, *Table2, {Table2Naim, Table2Model, Table2Kolvo, Table2Zena, Table2Summa, Table2NSklad},
                   {ShowMessage, [this] { DBEdit2->SetFocus(); }, [this] { return DBLookupComboBox1->Field(); }});
}

void TForm1::resolveReferences()
{
    // Stored order: the attach order to DataSource2 follows from it.
    DBText1->setDataSource(DataSource2);
    DBText1->setDataField(QStringLiteral("NSklad"));
    DBGrid1->setTitleFont(platformFont(QStringLiteral("MS Sans Serif"), -11));
    DBGrid1->setColumns({{QStringLiteral("Naim"), QStringLiteral("Наименование")},
                         {QStringLiteral("NSklad"), QStringLiteral("Номер склада")}});
    DBGrid1->setDataSource(DataSource1);
    DBGrid2->setTitleFont(platformFont(QStringLiteral("MS Sans Serif"), -11));
    DBGrid2->setReadOnly(true);
    DBGrid2->setDataSource(DataSource2);
    DBEdit1->setDataSource(DataSource2);
    DBEdit1->setDataField(QStringLiteral("Model"));
    DBEdit2->setDataSource(DataSource2);
    DBEdit2->setDataField(QStringLiteral("Kolvo"));
    DBEdit3->setDataSource(DataSource2);
    DBEdit3->setDataField(QStringLiteral("Zena"));
    DBLookupComboBox1->setDataSource(DataSource2);
    DBLookupComboBox1->setDataField(QStringLiteral("Naim"));
    DBLookupComboBox1->setListSource(DataSource1);
    DBLookupComboBox1->setKeyField(QStringLiteral("Naim"));
    DBLookupComboBox1->setListField(QStringLiteral("Naim"));
}

void TForm1::loaded()
{
    // Both tables are stored active: each opens as it is loaded, the product table first, so the stock table's
    // lookup finds it open.
    Table1->Open();
    Table2->Open();
}

// ----- editing commands -----

void TForm1::InsertButtonClick(QObject *)
{
    if (Table2->State() == dsBrowse) {
        Table2->Insert();
        EnableEditors();
    }
}

void TForm1::EditButtonClick(QObject *)
{
    if (Table2->State() == dsBrowse) {
        Table2->Edit();
        EnableEditors();
    }
}

void TForm1::PostButtonClick(QObject *)
{
    if (Table2->State() == dsInsert || Table2->State() == dsEdit) {
        Table2->Post();
        DisableEditors();
    }
}

void TForm1::CancelButtonClick(QObject *)
{
    if (Table2->State() == dsEdit || Table2->State() == dsInsert) {
        Table2->Cancel();
        DisableEditors();
    }
}

void TForm1::DeleteButtonClick(QObject *)
{
    if (Table2->State() == dsBrowse) {
        DBGrid2->showCurrent();  // the line asked about is in sight
        if (MessageDlg(QStringLiteral("Вы действительно хотите удалить запись?"), mtConfirmation, mbYes | mbNo, 0)
            == mrYes)
            Table2->Delete();
    }
}

void TForm1::DBEdit2KeyPress(QObject *, QChar &Key)
{
    if (Key != QChar(8) && !(Key >= QLatin1Char('0') && Key <= QLatin1Char('9')))
        Key = QChar(0);
}

// ----- the editors -----

void EnableEditors()
{
    Form1->DBLookupComboBox1->setEnabled(true);
    Form1->DBEdit1->setEnabled(true);
    Form1->DBEdit2->setEnabled(true);
    Form1->DBEdit3->setEnabled(true);
}

void DisableEditors()
{
    Form1->DBLookupComboBox1->setEnabled(false);
    Form1->DBEdit1->setEnabled(false);
    Form1->DBEdit2->setEnabled(false);
    Form1->DBEdit3->setEnabled(false);
}
