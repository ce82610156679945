#include "controls/TDBLookupComboBox.h"

#include "controls/TApplication.h"
#include "controls/TDBLookupComboBoxModel.h"
#include "dataset/TDataSet.h"

#include <QKeyEvent>
#include <QListView>
#include <QProxyStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

namespace {

// The drop-down list opens under the box, as a list, not as a menu over it: the menu form sizes itself to its
// widest line, which would read every line of the list dataset.
class DropDownStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

class TDBLookupComboBox::ListLink : public TDataLink {
public:
    explicit ListLink(TDBLookupComboBox *box) : m_box(box) {}

protected:
    void ActiveChanged() override { m_box->listActiveChanged(); }
    void DataSetChanged() override { m_box->listDataChanged(); }
    void DataSetScrolled() override {}  // the list moving on its own changes nothing shown
    void RowsChanged() override { m_box->listDataChanged(); }

private:
    TDBLookupComboBox *m_box;
};

TDBLookupComboBox::TDBLookupComboBox(QWidget *parent)
    : QComboBox(parent), m_listLink(std::make_unique<ListLink>(this)), m_model(new TDBLookupComboBoxModel(this))
{
    setModel(m_model);
    auto *style = new DropDownStyle;
    style->setParent(this);
    setStyle(style);
    // Sizes never come from the list's contents: that would read every line.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);

    m_dataLink.OnDataChange = [this] { showDataField(); };
    m_dataLink.OnActiveChange = [this] { m_keyShown = false; };
    m_dataLink.OnFocusControl = [this] {
        if (!isEnabled())
            return false;
        SetFocus();
        return true;
    };
    connect(this, &QComboBox::activated, this, [this](int row) {
        try {
            choose(row);
        } catch (...) {
            HandleCurrentException();
        }
    });
}

TDBLookupComboBox::~TDBLookupComboBox()
{
    m_listLink->setDataSource(nullptr);
    m_dataLink.setDataSource(nullptr);
}

TDataSource *TDBLookupComboBox::ListSource() const
{
    return m_listLink->DataSource();
}

void TDBLookupComboBox::setListSource(TDataSource *source)
{
    m_listLink->setDataSource(source);  // tells ActiveChanged
}

void TDBLookupComboBox::setKeyField(const QString &fieldName)
{
    m_keyFieldName = fieldName;
    listActiveChanged();
}

void TDBLookupComboBox::setListField(const QString &fieldName)
{
    m_listFieldName = fieldName;
    listActiveChanged();
}

bool TDBLookupComboBox::ListVisible() const
{
    // QComboBox makes its list only when asked for it, and the first screen never opens it.
    return m_listMade && view()->isVisible();
}

void TDBLookupComboBox::SetFocus()
{
    setFocus(Qt::OtherFocusReason);
}

TDataSet *TDBLookupComboBox::listDataSet() const
{
    return m_listLink->Active() ? m_listLink->DataSet() : nullptr;
}

void TDBLookupComboBox::resolveListFields()
{
    TDataSet *list = listDataSet();
    m_keyField = list && !m_keyFieldName.isEmpty() ? list->FindField(m_keyFieldName) : nullptr;
    m_listField = list ? (m_listFieldName.isEmpty() ? m_keyField : list->FindField(m_listFieldName)) : nullptr;
}

// ----- showing -----

void TDBLookupComboBox::listActiveChanged()
{
    resolveListFields();
    m_modelStale = true;
    if (ListVisible())
        hidePopup();
    // The list opened (or closed): what the record holds must be found in it again.
    m_keyShown = false;
    showDataField();
}

void TDBLookupComboBox::listDataChanged()
{
    m_modelStale = true;
    if (ListVisible()) {
        m_model->refresh(listDataSet(), m_listField);
        m_modelStale = false;
    }
}

void TDBLookupComboBox::showDataField()
{
    TField *field = m_dataLink.Field();
    TDataSet *ds = m_dataLink.Active() ? m_dataLink.DataSet() : nullptr;
    const bool hasRecord = field && ds && (!ds->IsEmpty() || ds->State() == dsInsert);
    const QVariant key = hasRecord ? field->Value() : QVariant();
    m_search.clear();
    if (m_keyShown && key == m_shownKey)
        return;
    showKey(key);
}

void TDBLookupComboBox::showKey(const QVariant &key)
{
    m_shownKey = key;
    m_keyShown = true;
    QString text;
    TDataSet *list = listDataSet();
    if (list && m_keyField && m_listField && key.isValid() && !key.isNull()) {
        try {
            if (list->Locate(m_keyField->FieldName, key))
                text = m_listField->DisplayText();
        } catch (...) {
            // The list could not be searched (its pending change was refused): show nothing and say why.
            m_keyShown = false;
            HandleCurrentException();
        }
    }
    if (text != m_text) {
        m_text = text;
        update();
    }
}

void TDBLookupComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = m_text;
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void TDBLookupComboBox::showPopup()
{
    TDataSet *list = listDataSet();
    if (!list || !m_listField)
        return;
    if (!m_listMade) {
        m_listMade = true;
        if (auto *view = qobject_cast<QListView *>(this->view()))
            view->setUniformItemSizes(true);
    }
    if (m_modelStale) {
        m_model->refresh(list, m_listField);
        m_modelStale = false;
    }
    // The line of the record shown is the one the list opens on.
    qint64 row = -1;
    if (m_keyShown && !m_text.isEmpty() && m_keyField && m_keyField->Value() == m_shownKey)
        row = list->currentRow();
    {
        const QSignalBlocker quiet(this);
        setCurrentIndex(row < m_model->rowCount() ? int(row) : -1);
    }
    QComboBox::showPopup();
}

// ----- choosing -----

void TDBLookupComboBox::choose(qint64 row)
{
    TDataSet *list = listDataSet();
    TField *field = m_dataLink.Field();
    if (!list || !field || !m_keyField || row < 0 || row >= list->rowCount())
        return;
    if (!m_dataLink.Edit())
        return;
    // The list's cursor goes to the chosen record, which then is the one shown.
    list->moveToRow(row);
    const QVariant key = m_keyField->Value();
    field->setValue(key);
}

void TDBLookupComboBox::chooseNeighbour(int step)
{
    TDataSet *list = listDataSet();
    if (!list || !m_keyField || list->rowCount() == 0)
        return;
    qint64 row = 0;
    if (m_keyShown && !m_text.isEmpty()) {
        // Where the record shown stands, even if the list was moved since.
        if (!(m_keyField->Value() == m_shownKey) && !list->Locate(m_keyField->FieldName, m_shownKey))
            return;
        row = std::clamp<qint64>(list->currentRow() + step, 0, list->rowCount() - 1);
    }
    choose(row);
}

void TDBLookupComboBox::typeAhead(const QString &typed)
{
    TDataSet *list = listDataSet();
    if (!list || !m_listField)
        return;
    const QString wanted = m_search + typed;
    const qint64 row = firstRowStartingWith(list, wanted);
    if (row < 0)
        return;
    choose(row);
    m_search = wanted;  // after the choice, whose showing starts a new search
}

// The list's first line, in its order, whose text starts with `wanted` (case-insensitive); -1 when none. A plain text
// field of a list at rest is searched by the engine's index, so a long list types ahead at once; a text made by the
// program (OnGetText, a calculated or looked-up field) or a pending record in the list is only found line by line.
qint64 TDBLookupComboBox::firstRowStartingWith(TDataSet *list, const QString &wanted)
{
    if (list->State() == dsBrowse && m_listField->FieldKind == fkData && !m_listField->OnGetText
        && m_listField->DataType() == ftString)
        return list->rowStartingWith(m_listField, wanted);
    const qint64 rows = list->rowCount();
    for (qint64 row = 0; row < rows; ++row)
        if (list->fieldTextAt(row, m_listField, true).startsWith(wanted, Qt::CaseInsensitive))
            return row;
    return -1;
}

void TDBLookupComboBox::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    const int key = event->key();
    // Opening the list is the base class's.
    if (key == Qt::Key_F4 || ((key == Qt::Key_Down || key == Qt::Key_Up) && mods == Qt::AltModifier)) {
        QComboBox::keyPressEvent(event);
        return;
    }
    event->accept();
    try {
        switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (mods == Qt::NoModifier)
                chooseNeighbour(key == Qt::Key_Down ? 1 : -1);
            return;
        case Qt::Key_Escape:
            m_search.clear();
            return;
        case Qt::Key_Backspace:
            m_search.chop(1);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->ignore();
            return;
        default:
            break;
        }
        const QString text = event->text();
        if (text.size() == 1 && text.at(0).isPrint() && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            typeAhead(text);
        else
            event->ignore();
    } catch (...) {
        HandleCurrentException();
    }
}

void TDBLookupComboBox::wheelEvent(QWheelEvent *event)
{
    // Turning the wheel over the selector must not choose products.
    event->ignore();
}
