#include "controls/TDBEdit.h"

#include "controls/Dialogs.h"
#include "controls/FocusRefusal.h"
#include "controls/TApplication.h"
#include "dataset/TDataSet.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QWindow>
#include <algorithm>
#include <memory>

namespace {

// The character a keystroke types, as the old platform's key-press event saw it: control characters for Backspace,
// Enter, Escape and Ctrl+letter; nothing for keys that type nothing (arrows, Delete, function keys, Tab).
QChar keyCharOf(const QKeyEvent *event)
{
    const int key = event->key();
    switch (key) {
    case Qt::Key_Backspace: return QChar(8);
    case Qt::Key_Return:
    case Qt::Key_Enter: return QChar(13);
    case Qt::Key_Escape: return QChar(27);
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return {};
    default: break;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return QChar(key - Qt::Key_A + 1);
        return {};
    }
    if (mods & (Qt::AltModifier | Qt::MetaModifier))
        return {};
    const QString text = event->text();
    if (text.isEmpty() || text.at(0).unicode() < 32 || text.at(0).unicode() == 127)
        return {};
    return text.at(0);
}

// Characters that change the text: printable ones, Backspace, and Ctrl+V, Ctrl+X, Ctrl+Y, Ctrl+Z.
bool changesText(QChar ch)
{
    const ushort c = ch.unicode();
    return c >= 32 || c == 8 || c == 22 || c == 24 || c == 25 || c == 26;
}

// Keystrokes without a character that change the text.
bool changesText(QKeyEvent *event)
{
    return event->key() == Qt::Key_Delete || event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)
        || event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)
        || event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteStartOfWord)
        || event->matches(QKeySequence::DeleteEndOfLine) || event->matches(QKeySequence::DeleteCompleteLine);
}

} // namespace

TDBEdit::TDBEdit(QWidget *parent) : QLineEdit(parent)
{
    m_link.OnDataChange = [this] { showField(); };
    m_link.OnActiveChange = [this] { showField(); };
    // The field's text may depend on the state (the quantity loses its suffix while editing).
    m_link.OnEditingChange = [this] { load(); };
    m_link.OnUpdateData = [this] {
        try {
            handOver();
        } catch (...) {
            selectAll();
            throw;
        }
    };
    m_link.OnFocusControl = [this] {
        if (!isEnabled())
            return false;
        SetFocus();
        return true;
    };
    connect(this, &QLineEdit::textEdited, this, [this] { m_link.setModified(true); });
}

void TDBEdit::SetFocus()
{
    setFocus(Qt::OtherFocusReason);
}

void TDBEdit::load()
{
    if (m_link.Modified())
        return;
    // The user's cursor and selection survive a new state: typing over a selected "12 шт" replaces the bare "12".
    const int cursor = cursorPosition();
    const int start = selectionStart(), length = selectionLength();
    const QString before = text();
    showField();
    if (text() == before)
        return;
    const int size = int(text().size());
    if (start >= 0 && start < size)
        setSelection(start, std::min(length, size - start));
    else
        setCursorPosition(std::min(cursor, size));
}

void TDBEdit::showField()
{
    TField *field = m_link.Field();
    TDataSet *dataSet = m_link.DataSet();
    // Setting the limit, even to the same value, puts the cursor at the end: only when it changes.
    const int limit = field && field->DataType() == ftString && field->Size > 0 ? field->Size : 32767;
    if (limit != maxLength())
        setMaxLength(limit);
    const bool hasRecord = field && dataSet && dataSet->Active()
        && (!dataSet->IsEmpty() || dataSet->State() == dsInsert);
    const QString shown = hasRecord ? field->Text() : QString();
    if (shown != text())
        setText(shown);
}

bool TDBEdit::beginChange()
{
    TField *field = m_link.Field();
    if (!field || field->ReadOnly || field->FieldKind != fkData)
        return false;
    try {
        return m_link.Edit();
    } catch (...) {
        HandleCurrentException();
        return false;
    }
}

void TDBEdit::handOver()
{
    TField *field = m_link.Field();
    if (!field)
        return;
    field->setText(text());
    m_link.setModified(false);
    showField();
}

void TDBEdit::keyPressEvent(QKeyEvent *event)
{
    const QChar typed = keyCharOf(event);
    if (!typed.isNull()) {
        QChar key = typed;
        if (OnKeyPress) {
            try {
                OnKeyPress(this, key);
            } catch (...) {
                event->accept();
                HandleCurrentException();
                return;
            }
        }
        if (key.isNull()) {
            event->accept();
            return;
        }
        if (key.unicode() == 27) {
            m_link.Reset();
            selectAll();
            event->accept();
            return;
        }
        TField *field = m_link.Field();
        if (key.unicode() >= 32 && field && !field->IsValidChar(key)) {
            Beep();
            event->accept();
            return;
        }
        if (changesText(key) && !beginChange()) {
            event->accept();
            return;
        }
        if (key != typed && key.unicode() >= 32) {
            // The handler typed another character in place of this one.
            insert(QString(key));
            m_link.setModified(true);
            event->accept();
            return;
        }
    } else if (changesText(event) && !beginChange()) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TDBEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty() && !beginChange()) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void TDBEdit::dropEvent(QDropEvent *event)
{
    if (!beginChange()) {
        event->ignore();
        return;
    }
    const QString before = text();
    QLineEdit::dropEvent(event);
    if (text() != before)
        m_link.setModified(true);
}

void TDBEdit::contextMenuEvent(QContextMenuEvent *event)
{
    // The standard menu, with the entries that change the text first asking the data source to edit.
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    // Qt names the entries by their (translated) texts only; match those, and the object names newer Qt gives.
    struct Entry { const char *objectName, *text; void (QLineEdit::*operation)(); };
    static const Entry entries[] = {
        {"edit-undo", "&Undo", &QLineEdit::undo},  {"edit-redo", "&Redo", &QLineEdit::redo},
        {"edit-cut", "Cu&t", &QLineEdit::cut},     {"edit-paste", "&Paste", &QLineEdit::paste},
        {"edit-delete", "Delete", &QLineEdit::del},
    };
    for (QAction *action : menu->actions()) {
        const QString label = action->text().section(QLatin1Char('\t'), 0, 0);
        void (QLineEdit::*operation)() = nullptr;
        for (const Entry &entry : entries)
            if (action->objectName() == QLatin1String(entry.objectName)
                || label == QCoreApplication::translate("QLineEdit", entry.text))
                operation = entry.operation;
        if (!operation)
            continue;
        disconnect(action, &QAction::triggered, nullptr, nullptr);
        connect(action, &QAction::triggered, this, [this, operation] {
            if (!beginChange())
                return;
            const QString before = text();
            (this->*operation)();
            if (text() != before)
                m_link.setModified(true);
        });
    }
    menu->exec(event->globalPos());
}

void TDBEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // An inactive window moves its focus without focus events (a box closed with no window manager to give the
    // focus back leaves the window so): the window's focus object tells us instead.
    QWindow *handle = window()->windowHandle();
    if (handle && handle != m_watchedWindow) {
        if (m_watchedWindow)
            disconnect(m_watchedWindow, &QWindow::focusObjectChanged, this, nullptr);
        m_watchedWindow = handle;
        connect(handle, &QWindow::focusObjectChanged, this, [this](QObject *now) {
            auto *widget = qobject_cast<QWidget *>(now);
            if (widget && widget != this && widget->window() == window() && !window()->isActiveWindow())
                leave();
        });
    }
}

void TDBEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Another window coming up (a message box, a menu) is not leaving the editor.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    leave();
}

void TDBEdit::leave()
{
    if (!m_link.Modified())
        return;
    try {
        handOver();
    } catch (...) {
        FocusRefusal::refuse();
        SetFocus();
        selectAll();
        HandleCurrentException();
        return;
    }
    // A rule that kept the value out without an error may have sent the focus back here.
    if (QApplication::focusWidget() == this)
        FocusRefusal::refuse();
}
