// A one-line editor for one field of its data source's current record.
//
// What it shows: the field's editing text (Text(), through the field's OnGetText), reloaded when the record moves or
// changes and when the dataset's state changes; empty when there is no record. For a string field MaxLength is the
// field's Size.
//
// Typed characters: OnKeyPress sees each one first (control characters too: Backspace 8, Enter 13, Escape 27,
// Ctrl+letter 1..26) and may change it or set it to QChar(0), which discards the keystroke altogether. Then the
// editor's own handling: Escape reloads the field's value and selects it (the record stays as it is); a printable
// character the field does not take (TField::IsValidChar) is refused with a beep.
//
// Changing the text (typing, deleting, pasting, cutting, dropping) first asks the data source to edit (AutoEdit);
// when the dataset cannot be put into Edit the change is dropped.
//
// Hand-over: the text goes to the field (TField::setText) when the editor loses the focus to another control of its
// window (also while that window is inactive, as it stays after a box when no window manager activates it again)
// and when the record is posted, each time only if the text was changed since it was last loaded. Then the
// editor shows the field's text again (a value the field's rule kept out shows the stored value). If the field
// refuses with an error, the text stays, selected: on leaving, the editor takes the focus back and the error goes
// to the application's handler; while posting, the error goes on and the post fails.
//
// Disabled, it takes neither focus nor input. Asked for the focus on its field (a required value missing), it takes
// it when enabled.
#pragma once

#include "controls/ControlDataLink.h"

#include <QLineEdit>
#include <QPointer>
#include <QWindow>
#include <functional>

class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget *parent = nullptr);

    TDataSource *DataSource() const { return m_link.DataSource(); }
    void setDataSource(TDataSource *source) { m_link.setDataSource(source); }
    QString DataField() const { return m_link.FieldName(); }
    void setDataField(const QString &fieldName) { m_link.setFieldName(fieldName); }
    TField *Field() const { return m_link.Field(); }

    // The text was changed since it was last loaded from the field.
    bool Modified() const { return m_link.Modified(); }
    void SetFocus();

    std::function<void(QObject *Sender, QChar &Key)> OnKeyPress;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void load();          // shows the field's text, keeping a pending change
    void showField();     // shows the field's text
    bool beginChange();   // true when the text may change now
    void handOver();      // text → field; throws what the field throws
    void leave();         // the focus went to another control of the window: hand over, or take the focus back
    ControlDataLink m_link;
    QPointer<QWindow> m_watchedWindow;
};
