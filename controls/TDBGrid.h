// The data-aware grid: shows the rows of a data source's dataset and edits them in place.
//
// The grid has no cursor of its own: its current row is always the dataset's current record. Clicks and the
// navigation keys move the dataset (TDataSet::moveToRow, which posts a changed pending record and cancels an
// unchanged one); whatever moves the dataset moves the grid's current row, and brings it into view, and so does a
// change that starts (Edit, Insert) and the question before a delete. Rows another program adds or removes before
// a current record scrolled out of sight leave the screen's lines in place. A click on a row's indicator makes its
// row current, as a click on one of its cells does. Cells are read through TDataSet::fieldTextAt, only for the rows
// on screen, so a table of any size opens at once.
//
// Rows scroll by dataset position. The model is a short window onto the rows around the screen (see TDBGridModel),
// so neither the view nor its row headers grow with the table; the view scrolls within that window the way any
// QTableView does, by its own vertical bar, which the grid keeps out of sight and sets to the window's row of the
// top row (at the table's end too the top row stays on the top edge, the strip below the last row empty). The bar
// the clerk sees and drags is the grid's own (verticalScrollBar(), in the view's scroll bar place): it runs over the
// dataset's rows (its value is the row at the top, its page the rows that fit), and the wheel turns it. Scrolling
// with it moves only the view; the current record keeps its place, and shows selected whenever it is in sight. For
// a table that fits the window the model's rows are the dataset's rows.
//
// Keys (focus in the grid or in its cell editor):
//   Up, Down, PgUp, PgDn          previous / next record, a page of records;
//   Ctrl+Home, Ctrl+End           first / last record;
//   Left, Right, Home, End, Tab   another column (Tab leaves the grid past the last column);
//   Escape                        undoes the text typed into the cell, else cancels the pending change;
// and, unless ReadOnly:
//   a typed character, F2, Enter  edits the current cell (the data source's automatic edit starts Edit);
//   Enter in the cell editor      hands the text to the field (a refusal is reported; the cell stays in editing);
//   Insert                        inserts a record; Down on the last row appends one;
//   Ctrl+Delete                   deletes the current record after the question "Delete record?".
// Leaving the grid while a new record is pending unchanged cancels it.
//
// Errors of the dataset inside these handlers are reported through the application's error handler and never
// cross Qt's event dispatch.
#pragma once

#include "controls/TDBGridModel.h"

#include <QFont>
#include <QScrollBar>
#include <QTableView>
#include <memory>
#include <vector>

class QLineEdit;
class TDataSource;
class TField;

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent = nullptr);
    ~TDBGrid() override;

    TDataSource *DataSource() const;
    void setDataSource(TDataSource *source);

    // Stored columns; when there are none the grid shows one column per visible field, titled with its
    // display name.
    const std::vector<TColumn> &Columns() const { return m_columns; }
    void setColumns(std::vector<TColumn> columns);

    QFont TitleFont() const;
    void setTitleFont(const QFont &font);

    bool ReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);

    // Where the grid stands, for the window and for tests.
    int SelectedIndex() const;          // the current column; -1 when there is none
    TField *SelectedField() const;      // the field of the current column
    bool EditorMode() const;            // the current cell is being edited
    QLineEdit *InplaceEditor() const { return m_editor; }  // null until a cell is first edited
    // The window onto the dataset that model() is: its model rows and their dataset rows.
    const TDBGridModel *gridModel() const { return m_model; }
    // The vertical bar the clerk sees: over the dataset's rows. It stands in for QAbstractScrollArea's own, which
    // (reached through a base class) scrolls the view within the model's window and is never shown.
    QScrollBar *verticalScrollBar() const { return m_bar; }
    // Scrolls the current record into view wherever the clerk scrolled the list: for a question about it, which
    // the window asks without the dataset moving.
    void showCurrent();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;  // the viewport's: more rows fit, or fewer
    void wheelEvent(QWheelEvent *event) override;
    // Brings the index's column into view. Rows are never scrolled here: the current record (syncCurrent) and the
    // clerk's bar place them, so a current cell that Qt scrolls to leaves the rows where they are.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    // The current cell moves only with the dataset: the view never picks one of its own (not even on focus).
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    class Link;
    friend class Link;

    // from the data link
    void layoutChanged();
    void rowsChanged();
    void recordChanged(TField *field);
    void currentShifted(qint64 by);
    void updateData();
    bool focusField(TField *field);

    void applyLayout();
    void syncCurrent(qint64 hintRow = -1);
    void showFrom(qint64 top, qint64 hintRow = -1);
    void placeRows();
    QScrollBar *viewBar() const { return QAbstractScrollArea::verticalScrollBar(); }
    void selectCurrent();
    void setColumn(int column);
    TDataSet *dataSet() const;
    bool isEditing() const;  // the dataset is in Edit or Insert
    bool handleNavigation(QKeyEvent *event);
    void moveToRow(qint64 row);
    void pressRow(int modelRow, int column);
    void moveBy(qint64 distance);
    int rowHeight() const;
    int pageRows() const;   // rows wholly on screen
    int shownRows() const;  // rows on screen, the last one perhaps in part
    int windowRows() const;
    qint64 maxTop() const;
    void insertRecord(bool append);
    void deleteRecord();
    void escape();

    // the cell editor
    void ensureEditor();
    bool editorHasFocus() const;
    void openEditor(const QString *typed);
    void closeEditor();
    bool commitEditor();
    void placeEditor();
    void loadEditor();
    bool editorKey(QKeyEvent *event);  // true when the grid took the key from the editor
    void leftGrid();

    std::unique_ptr<Link> m_link;
    TDBGridModel *m_model;
    std::vector<TColumn> m_columns;
    bool m_readOnly = false;
    int m_column = 0;               // the current column, also while there is no row
    bool m_wasEditing = false;      // the dataset was in Edit or Insert at the last change
    QLineEdit *m_editor = nullptr;
    TField *m_editorField = nullptr;
    qint64 m_editorRow = -1;
    bool m_editorModified = false;  // the user changed the cell's text since it was loaded from the field
    qint64 m_shownRow = -2;         // the current row the grid last scrolled to
    qint64 m_top = 0;               // the dataset row at the top of the screen
    QScrollBar *m_bar;              // over the dataset's rows; the clerk's
    bool m_windowing = false;       // the model's window is changing: a resize meanwhile is taken up once it is done
};
