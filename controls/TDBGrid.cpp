#include "controls/TDBGrid.h"

#include "controls/ColumnWidth.h"
#include "controls/Dialogs.h"
#include "controls/FocusRefusal.h"
#include "controls/GridCellDelegate.h"
#include "controls/TApplication.h"
#include "dataset/TDataSource.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOption>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// The fewest rows the model's window holds: tables up to this size are shown whole.
constexpr int kWindowRows = 100;

bool editableField(const TField *field)
{
    return field && field->FieldKind == fkData && !field->ReadOnly;
}

Qt::KeyboardModifiers plainModifiers(const QKeyEvent *event)
{
    return event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
}

// The row indicator. Its width is the grid's to fix (applyLayout, from the font); Qt's table view still asks it for
// a size hint at every layout of the view, only to clamp the answer to that width, and the header works one out by
// measuring up to two hundred of its sections again after any change of them (a repaint of the indicators is one).
// With the width fixed, the hint is the width it has and one row's height, measured from nothing.
class RowIndicator : public QHeaderView {
public:
    explicit RowIndicator(QWidget *parent) : QHeaderView(Qt::Vertical, parent) {}

    QSize sizeHint() const override
    {
        if (minimumWidth() != maximumWidth())
            return QHeaderView::sizeHint();
        return {maximumWidth(), defaultSectionSize()};
    }
};

// The titles. Qt sizes a header's sections by their text in bold, whatever font they are drawn in, so that a
// highlighted section fits; these titles are never highlighted, and measuring them in a bold face nothing else
// draws costs the window a face to load before its first paint. Only the row's height is taken from the answer
// (the grid gives every column its width), and it is the height of the font the titles are drawn in.
class TitleRow : public QHeaderView {
public:
    explicit TitleRow(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        ensurePolished();
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.section = logicalIndex;
        option.fontMetrics = fontMetrics();
        option.text = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
        return style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this);
    }
};

} // namespace

class TDBGrid::Link : public TDataLink {
public:
    explicit Link(TDBGrid *grid) : m_grid(grid) {}

protected:
    void ActiveChanged() override { m_grid->layoutChanged(); }
    void DataSetChanged() override { m_grid->rowsChanged(); }
    void CurrentShifted(qint64 by) override { m_grid->currentShifted(by); }
    void DataSetScrolled() override { m_grid->rowsChanged(); }
    void EditingChanged() override { m_grid->rowsChanged(); }
    void RowsChanged() override { m_grid->rowsChanged(); }
    void RecordChanged(TField *field) override { m_grid->recordChanged(field); }
    void UpdateData() override { m_grid->updateData(); }
    bool FocusControl(TField *field) override { return m_grid->focusField(field); }

private:
    TDBGrid *m_grid;
};

TDBGrid::TDBGrid(QWidget *parent)
    : QTableView(parent), m_link(std::make_unique<Link>(this)), m_model(new TDBGridModel(this)),
      m_bar(new QScrollBar(Qt::Vertical, this))
{
    setHorizontalHeader(new TitleRow(this));
    setVerticalHeader(new RowIndicator(this));
    setModel(m_model);
    setItemDelegate(new GridCellDelegate(this));  // the cells of every repaint, each text laid out once
    // The clerk's bar takes the place of the view's own, which stays hidden there and scrolls the view within the
    // model's window; the grid shows the place while the dataset has more rows than fit.
    addScrollBarWidget(m_bar, Qt::AlignTop);
    viewBar()->hide();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);  // the view's bar counts rows, whatever the style likes
    connect(m_bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (value != m_top)
            showFrom(value);  // the clerk moved the bar: the thumb, its arrows, the track, the wheel
    });
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionsClickable(false);
    verticalHeader()->setHighlightSections(false);
    verticalHeader()->viewport()->installEventFilter(this);  // a click on a row's indicator picks its row

    m_model->onFetchFailed = [this](std::exception_ptr error) {
        // Not from inside a paint: the error box comes once the view is done.
        QTimer::singleShot(0, this, [error] {
            try {
                std::rethrow_exception(error);
            } catch (...) {
                HandleCurrentException();
            }
        });
    };

    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] { placeEditor(); });

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        auto inside = [this](QWidget *w) { return w && (w == this || isAncestorOf(w)); };
        // Only a move to another control of the same window leaves the grid; a message box or a menu does not.
        if (inside(old) && now && !inside(now) && now->window() == window())
            leftGrid();
    });
    applyLayout();
}

TDBGrid::~TDBGrid()
{
    m_link->setDataSource(nullptr);
}

// ----- properties -----

TDataSource *TDBGrid::DataSource() const
{
    return m_link->DataSource();
}

void TDBGrid::setDataSource(TDataSource *source)
{
    m_link->setDataSource(source);  // tells ActiveChanged, which lays the grid out
}

void TDBGrid::setColumns(std::vector<TColumn> columns)
{
    m_columns = std::move(columns);
    layoutChanged();
}

QFont TDBGrid::TitleFont() const
{
    return horizontalHeader()->font();
}

void TDBGrid::setTitleFont(const QFont &font)
{
    horizontalHeader()->setFont(font);
    applyLayout();
}

void TDBGrid::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    if (m_readOnly)
        closeEditor();
}

int TDBGrid::SelectedIndex() const
{
    return m_model->columnCount() > 0 ? m_column : -1;
}

TField *TDBGrid::SelectedField() const
{
    return m_model->fieldAt(SelectedIndex());
}

bool TDBGrid::EditorMode() const
{
    return m_editorField != nullptr;
}

TDataSet *TDBGrid::dataSet() const
{
    return m_link->Active() ? m_link->DataSet() : nullptr;
}

bool TDBGrid::isEditing() const
{
    return m_link->Editing();
}

// ----- following the dataset -----

void TDBGrid::layoutChanged()
{
    // A closed dataset shows no rows: given to a grid that shows none either, under the same titles, it changes
    // nothing on screen (a grid attached before its table opens), and the grid is laid out once it opens.
    if (m_model->sameLayout(m_link->DataSet(), m_columns)) {
        m_model->adoptDataSet(m_link->DataSet());
        return;
    }
    closeEditor();
    m_top = 0;
    {
        const QScopedValueRollback windowing(m_windowing, true);
        m_model->resetLayout(m_link->DataSet(), m_columns, windowRows());
    }
    m_column = std::clamp(m_column, 0, std::max(0, m_model->columnCount() - 1));
    m_shownRow = -2;
    m_wasEditing = isEditing();
    applyLayout();
    syncCurrent();
}

void TDBGrid::applyLayout()
{
    const QFontMetrics fm(font());
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fm.height() + 4);
    verticalHeader()->setFixedWidth(fm.height() + 2);
    const QFontMetrics title(horizontalHeader()->font());
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const QString text = m_model->headerData(c, Qt::Horizontal).toString();
        setColumnWidth(c, defaultColumnWidth(m_model->fieldAt(c), text, fm, title));
    }
}

void TDBGrid::rowsChanged()
{
    TDataSet *ds = dataSet();
    const qint64 row = ds ? ds->currentRow() : -1;
    const bool editing = isEditing();
    // The cell editor belongs to one row of one pending change: it goes when either ends.
    if (EditorMode() && (row != m_editorRow || (m_wasEditing && !editing)))
        closeEditor();
    // A change that starts is the clerk's work on the current record: it comes into view wherever he scrolled.
    if (editing && !m_wasEditing)
        m_shownRow = -2;
    m_wasEditing = editing;
    syncCurrent(row);
    placeEditor();
}

void TDBGrid::recordChanged(TField *field)
{
    rowsChanged();
    if (EditorMode() && !m_editorModified && (field == nullptr || field == m_editorField))
        loadEditor();
}

void TDBGrid::updateData()
{
    // The record is about to be stored (or left): the cell's text goes first; a refusal stops the post.
    if (!EditorMode() || !m_editorModified)
        return;
    m_editorField->setText(m_editor->text());
    m_editorModified = false;
    loadEditor();
}

bool TDBGrid::focusField(TField *field)
{
    const int column = m_model->columnOf(field);
    if (column < 0 || !isEnabled())
        return false;
    setColumn(column);
    setFocus(Qt::OtherFocusReason);
    return true;
}

// The current record stayed while rows came or went before it. Scrolled away from it, the clerk goes on seeing
// the lines he scrolled to: the screen's rows move with the record's (exactly so for rows above the screen).
void TDBGrid::currentShifted(qint64 by)
{
    if (m_shownRow < 0 || (m_shownRow >= m_top && m_shownRow < m_top + pageRows()))
        return;  // in view, the record stays in view as it would after any change of the rows
    m_shownRow += by;
    m_top = std::max<qint64>(0, m_top + by);
    m_model->shiftWindow(by);  // the window's rows go with them, so the view stays on the lines it painted
}

// Brings the current record into view wherever the clerk scrolled the list.
void TDBGrid::showCurrent()
{
    m_shownRow = -2;
    syncCurrent();
}

// Brings a current record that moved into view (a repaint or a change of its contents leaves the view where the
// user scrolled it) and re-reads the rows on screen. `hintRow` is where rows came or went, if they did.
void TDBGrid::syncCurrent(qint64 hintRow)
{
    TDataSet *ds = dataSet();
    const qint64 row = ds ? ds->currentRow() : -1;
    qint64 top = m_top;
    if (row >= 0 && row != m_shownRow) {
        const int page = pageRows();
        if (row < top)
            top = row;
        else if (row >= top + page)
            top = row - page + 1;
    }
    m_shownRow = row;
    showFrom(top, hintRow);
}

// Shows the dataset from row `top` down: slides the model's window over those rows, then the view within it.
void TDBGrid::showFrom(qint64 top, qint64 hintRow)
{
    m_top = std::clamp<qint64>(top, 0, maxTop());
    // Qt may resize the view while the model announces a new set of columns: the change under way goes on to
    // place the rows for the size the view then has.
    if (m_windowing)
        return;
    bool indicatorsChanged;
    {
        const QScopedValueRollback windowing(m_windowing, true);
        indicatorsChanged = m_model->cover(m_top, shownRows(), windowRows(), hintRow);
    }
    placeRows();
    selectCurrent();
    if (indicatorsChanged)
        verticalHeader()->viewport()->update();
}

// The view's own bar stands on the window's row of the top row, so the view shows the rows from there as any table
// view does; the clerk's bar shows where the screen stands in the dataset.
void TDBGrid::placeRows()
{
    // The view's bar learns the window's new rows from the layout Qt has put off; before that it cannot stand on
    // one of them.
    executeDelayedItemsLayout();
    const int row = std::max(0, m_model->modelRow(m_top));
    viewBar()->setValue(row);
    // With its bar at the end the view would put the last row on the bottom edge, cutting the top one; the grid
    // keeps the top row on the top edge there too, and the strip below the last row empty.
    if (verticalHeader()->offset() != verticalHeader()->sectionPosition(row)) {
        verticalHeader()->setOffset(verticalHeader()->sectionPosition(row));
        viewport()->update();
    }
    {
        // The grid telling its bar where the screen stands is not the clerk scrolling.
        const QSignalBlocker quiet(m_bar);
        m_bar->setRange(0, int(maxTop()));
        m_bar->setPageStep(pageRows());
        m_bar->setSingleStep(1);
        m_bar->setValue(int(m_top));
    }
    const Qt::ScrollBarPolicy shown = m_bar->maximum() > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != shown)
        setVerticalScrollBarPolicy(shown);
    placeEditor();
}

// The current record's cell is the view's current cell while the record is inside the window.
void TDBGrid::selectCurrent()
{
    TDataSet *ds = dataSet();
    const int row = ds && ds->currentRow() >= 0 ? m_model->modelRow(ds->currentRow()) : -1;
    if (row >= 0 && m_model->columnCount() > 0) {
        const QModelIndex index = m_model->index(row, m_column);
        if (currentIndex() != index)
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    } else if (selectionModel()->currentIndex().isValid()) {
        selectionModel()->clear();
    }
}

void TDBGrid::setColumn(int column)
{
    if (m_model->columnCount() == 0)
        return;
    column = std::clamp(column, 0, m_model->columnCount() - 1);
    if (column != m_column)
        closeEditor();
    m_column = column;
    syncCurrent();
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}

// ----- moving the dataset -----

void TDBGrid::moveToRow(qint64 row)
{
    TDataSet *ds = dataSet();
    if (!ds || ds->rowCount() == 0)
        return;
    ds->moveToRow(std::clamp<qint64>(row, 0, ds->rowCount() - 1));
}

void TDBGrid::moveBy(qint64 distance)
{
    if (TDataSet *ds = dataSet())
        moveToRow(ds->currentRow() + distance);
}

int TDBGrid::rowHeight() const
{
    return std::max(1, verticalHeader()->defaultSectionSize());
}

int TDBGrid::pageRows() const
{
    return std::max(1, viewport()->height() / rowHeight());
}

int TDBGrid::shownRows() const
{
    return std::max(1, (viewport()->height() + rowHeight() - 1) / rowHeight());
}

int TDBGrid::windowRows() const
{
    // Room for a screenful either way, so scrolling by lines or pages mostly moves the view within the window.
    return std::max(kWindowRows, 2 * shownRows() + 2);
}

qint64 TDBGrid::maxTop() const
{
    TDataSet *ds = dataSet();
    const qint64 rows = ds ? std::min<qint64>(ds->rowCount(), INT_MAX) : 0;
    return std::max<qint64>(0, rows - pageRows());
}

void TDBGrid::insertRecord(bool append)
{
    TDataSet *ds = dataSet();
    if (!ds || m_readOnly || !commitEditor())
        return;
    closeEditor();
    if (append)
        ds->Append();
    else
        ds->Insert();
}

void TDBGrid::deleteRecord()
{
    TDataSet *ds = dataSet();
    if (!ds || m_readOnly || !commitEditor())
        return;
    closeEditor();
    if (ds->IsEmpty())
        return;
    showCurrent();  // the record asked about is the one in view
    if (MessageDlg(QStringLiteral("Delete record?"), mtConfirmation, mbOK | mbCancel) != mrOK)
        return;
    ds->Delete();
}

void TDBGrid::escape()
{
    if (EditorMode() && m_editorModified) {
        m_editorModified = false;
        loadEditor();
        return;
    }
    closeEditor();
    if (TDataSet *ds = dataSet(); ds && isEditing())
        ds->Cancel();
}

// Navigation keys, wherever the focus is in the grid. True when the key was one of them.
bool TDBGrid::handleNavigation(QKeyEvent *event)
{
    TDataSet *ds = dataSet();
    const Qt::KeyboardModifiers mods = plainModifiers(event);
    const bool ctrl = mods == Qt::ControlModifier;
    if (mods != Qt::NoModifier && !ctrl)
        return false;
    switch (event->key()) {
    case Qt::Key_Up:
        moveBy(-1);
        return true;
    case Qt::Key_Down:
        if (ds && ds->currentRow() >= ds->rowCount() - 1) {
            // Past the last row a new record is appended, unless the one being added there is still blank.
            if (!m_readOnly && !(ds->State() == dsInsert && !ds->Modified()))
                insertRecord(true);
        } else {
            moveBy(1);
        }
        return true;
    case Qt::Key_PageUp:
        moveBy(-pageRows());
        return true;
    case Qt::Key_PageDown:
        moveBy(pageRows());
        return true;
    case Qt::Key_Home:
        if (ctrl)
            moveToRow(0);
        else
            setColumn(0);
        return true;
    case Qt::Key_End:
        if (ctrl)
            moveToRow(ds ? ds->rowCount() - 1 : 0);
        else
            setColumn(m_model->columnCount() - 1);
        return true;
    case Qt::Key_Left:
        setColumn(m_column - 1);
        return true;
    case Qt::Key_Right:
        setColumn(m_column + 1);
        return true;
    default:
        return false;
    }
}

// ----- events -----

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    // The base class is never asked: its keyboard search would read the whole table.
    event->accept();
    try {
        if (handleNavigation(event))
            return;
        const Qt::KeyboardModifiers mods = plainModifiers(event);
        switch (event->key()) {
        case Qt::Key_Escape:
            escape();
            return;
        case Qt::Key_Insert:
            if (mods == Qt::NoModifier)
                insertRecord(false);
            return;
        case Qt::Key_Delete:
            if (mods == Qt::ControlModifier)
                deleteRecord();
            return;
        case Qt::Key_F2:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            openEditor(nullptr);
            return;
        default:
            break;
        }
        const QString text = event->text();
        if (!m_readOnly && text.size() == 1 && text.at(0).isPrint()
            && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            if (EditorMode()) {
                m_editor->setFocus(Qt::OtherFocusReason);
                QCoreApplication::sendEvent(m_editor, event);
            } else {
                openEditor(&text);
            }
            return;
        }
        event->ignore();
    } catch (...) {
        HandleCurrentException();
    }
}

void TDBGrid::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // An editor elsewhere that refused to let the focus go keeps the record where it is.
    if (FocusRefusal::refused())
        return;
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    pressRow(index.isValid() ? index.row() : -1, index.column());
}

// A left click on model row `modelRow` (-1: past the rows) in `column`, or on its indicator (column -1): the grid
// takes the focus, and the row becomes current; a click on the current cell of the focused grid edits it.
void TDBGrid::pressRow(int modelRow, int column)
{
    const bool hadFocus = hasFocus() || editorHasFocus();
    if (!hadFocus)
        setFocus(Qt::MouseFocusReason);
    if (modelRow < 0 || FocusRefusal::refused())
        return;
    try {
        TDataSet *ds = dataSet();
        if (!ds)
            return;
        const qint64 row = m_model->dataSetRow(modelRow);
        if (row == ds->currentRow() && (column < 0 || column == m_column)) {
            if (column >= 0 && hadFocus && !EditorMode())
                openEditor(nullptr);
            return;
        }
        if (!commitEditor())
            return;
        closeEditor();
        if (column >= 0)
            setColumn(column);
        moveToRow(row);
    } catch (...) {
        HandleCurrentException();
    }
}

void TDBGrid::mouseMoveEvent(QMouseEvent *event)
{
    // No drag selection: the grid's selection is the current record's cell.
    if (event->buttons() != Qt::NoButton) {
        event->accept();
        return;
    }
    QTableView::mouseMoveEvent(event);
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

QModelIndex TDBGrid::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    // The current cell moves only with the dataset.
    return currentIndex();
}

bool TDBGrid::focusNextPrevChild(bool next)
{
    const bool inGrid = hasFocus() || editorHasFocus();
    if (inGrid) {
        try {
            if (!commitEditor())
                return true;
            const int target = m_column + (next ? 1 : -1);
            if (target >= 0 && target < m_model->columnCount() && currentIndex().isValid()) {
                setColumn(target);
                return true;
            }
            closeEditor();
        } catch (...) {
            HandleCurrentException();
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

bool TDBGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && event->type() == QEvent::KeyPress)
        return editorKey(static_cast<QKeyEvent *>(event));
    if (watched == verticalHeader()->viewport()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && !FocusRefusal::refused())
            pressRow(verticalHeader()->logicalIndexAt(mouse->position().toPoint().y()), -1);
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

void TDBGrid::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        applyLayout();  // rows are as high as the font
        showFrom(m_top);
    } else if (event->type() == QEvent::StyleChange) {
        showFrom(m_top);  // the view has laid its rows out afresh, by its own bar
    }
}

void TDBGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    showFrom(m_top);
}

void TDBGrid::wheelEvent(QWheelEvent *event)
{
    // Turned up or down, the wheel moves the clerk's bar; the view's own would only scroll within the window.
    const QPoint delta = event->angleDelta();
    if (std::abs(delta.x()) > std::abs(delta.y()))
        QTableView::wheelEvent(event);
    else
        QCoreApplication::sendEvent(m_bar, event);
}

void TDBGrid::scrollTo(const QModelIndex &index, ScrollHint)
{
    if (!index.isValid() || index.model() != m_model)
        return;
    // Columns scroll by pixel: the horizontal bar's value is the header's offset.
    QScrollBar *bar = horizontalScrollBar();
    const int x = columnViewportPosition(index.column());
    const int width = columnWidth(index.column());
    const int room = viewport()->width();
    if (x < 0 || width > room)
        bar->setValue(bar->value() + x);
    else if (x + width > room)
        bar->setValue(bar->value() + x + width - room);
}

void TDBGrid::leftGrid()
{
    try {
        if (!commitEditor()) {
            FocusRefusal::refuse();
            return;
        }
        closeEditor();
        TDataSet *ds = dataSet();
        if (ds && ds->State() == dsInsert && !ds->Modified())
            ds->Cancel();
    } catch (...) {
        HandleCurrentException();
    }
}

// ----- the cell editor -----

void TDBGrid::openEditor(const QString *typed)
{
    TDataSet *ds = dataSet();
    TField *field = SelectedField();
    if (!ds || m_readOnly || EditorMode() || !editableField(field))
        return;
    if (typed) {
        if (!field->IsValidChar(typed->at(0))) {
            Beep();
            return;
        }
        // Typing starts the change (on an empty table the automatic edit adds a record to type into).
        if (!m_link->Edit())
            return;
    }
    const qint64 row = ds->currentRow();
    if (row < 0)
        return;
    ensureEditor();
    m_editorField = field;
    m_editorRow = row;
    loadEditor();
    if (typed) {
        m_editor->setText(*typed);
        m_editorModified = true;
    }
    placeEditor();
    m_editor->show();
    m_editor->setFocus(Qt::OtherFocusReason);
}

// The cell editor is made the first time a cell is edited: a QLineEdit lays out text and loads a font engine,
// work the first screen does not need, and a read-only grid never edits at all.
void TDBGrid::ensureEditor()
{
    if (m_editor)
        return;
    m_editor = new QLineEdit(viewport());
    m_editor->hide();
    m_editor->setFrame(false);
    m_editor->setContextMenuPolicy(Qt::NoContextMenu);
    m_editor->installEventFilter(this);
    connect(m_editor, &QLineEdit::textEdited, this, [this] { m_editorModified = true; });
}

bool TDBGrid::editorHasFocus() const
{
    return m_editor && m_editor->hasFocus();
}

void TDBGrid::loadEditor()
{
    if (!EditorMode())
        return;
    m_editor->setMaxLength(m_editorField->DataType() == ftString && m_editorField->Size > 0 ? m_editorField->Size
                                                                                           : 32767);
    m_editor->setText(m_editorField->Text());
    m_editor->selectAll();
}

void TDBGrid::closeEditor()
{
    if (!EditorMode())
        return;
    const bool hadFocus = m_editor->hasFocus();
    m_editorField = nullptr;
    m_editorRow = -1;
    m_editorModified = false;
    // The grid takes the focus before the editor goes, so Qt does not pass it on to another control.
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    m_editor->hide();
}

bool TDBGrid::commitEditor()
{
    if (!EditorMode() || !m_editorModified)
        return true;
    try {
        m_editorField->setText(m_editor->text());
    } catch (...) {
        // The cell keeps its text, selected, for the user to correct.
        m_editor->setFocus(Qt::OtherFocusReason);
        m_editor->selectAll();
        HandleCurrentException();
        return false;
    }
    m_editorModified = false;
    loadEditor();
    return true;
}

void TDBGrid::placeEditor()
{
    if (!EditorMode())
        return;
    const int row = m_model->modelRow(m_editorRow);
    if (row >= 0) {
        m_editor->setGeometry(visualRect(m_model->index(row, m_column)));
    } else {
        // Scrolled far away, the row has left the window: the editor waits out of sight, keeping its text.
        const QRect rect = visualRect(m_model->index(0, m_column));
        m_editor->setGeometry(rect.x(), m_editorRow < m_top ? -2 * rowHeight() : viewport()->height() + rowHeight(),
                              rect.width(), rowHeight());
    }
}

bool TDBGrid::editorKey(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = plainModifiers(event);
    const int key = event->key();
    try {
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (commitEditor())
                closeEditor();
            return true;
        case Qt::Key_Escape:
            escape();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (mods != Qt::NoModifier)
                break;
            if (commitEditor()) {
                closeEditor();
                handleNavigation(event);
            }
            return true;
        case Qt::Key_Home:
        case Qt::Key_End:
            if (mods != Qt::ControlModifier)
                break;  // within the text
            if (commitEditor()) {
                closeEditor();
                handleNavigation(event);
            }
            return true;
        case Qt::Key_Insert:
            if (mods != Qt::NoModifier)
                break;
            insertRecord(false);
            return true;
        case Qt::Key_Delete:
            if (mods == Qt::ControlModifier) {
                deleteRecord();
                return true;
            }
            break;
        default:
            break;
        }
        // A keystroke that changes the text first puts the dataset into Edit; a character the field does not
        // take is refused with a beep.
        const QString text = event->text();
        const bool typesChar = text.size() == 1 && text.at(0).isPrint()
            && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        const bool changes = typesChar || key == Qt::Key_Backspace || key == Qt::Key_Delete
            || event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)
            || event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo);
        if (typesChar && !m_editorField->IsValidChar(text.at(0))) {
            Beep();
            return true;
        }
        if (changes && !isEditing() && !m_link->Edit())
            return true;
        return false;
    } catch (...) {
        HandleCurrentException();
        return true;
    }
}
