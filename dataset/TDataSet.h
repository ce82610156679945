// A dataset: a cursor over the rows of a table, with a current record, a state, and fields.
//
// Where the cursor stands: always on a record, never between two, while the dataset is open and not empty; on an
// empty dataset both Bof() and Eof() hold and there is no current record. Bof() holds after First() and after a
// Prior() that could not move; Eof() after Last() and after a Next() that could not move. Every other operation that
// places the cursor (Post, Cancel, Delete, Refresh, the live view's re-reads, setRecNo, Locate, a grid's moveToRow)
// leaves both false when it stands on a record and both true when none is left, wherever the record lands, so
// `while (!Eof()) Next();` after any of them visits the records from there on. Rows are numbered 1..RecordCount()
// (RecNo) in the table's order.
//
// States and what they allow:
//   dsInactive  closed; only Open() (or setActive(true)).
//   dsBrowse    reading and moving; Insert/Append/Edit start a change, Delete removes the current record.
//   dsEdit      the current record is being changed in a pending buffer; Post stores it, Cancel drops it.
//   dsInsert    a new record is pending at the current position (it shows in grids there); Post or Cancel.
//   dsCalcFields  only while OnCalcFields runs; only calculated fields may be set.
// Moving to another record or searching the table (Locate, or Lookup from another dataset) while in Edit or Insert
// first ends the change: posted if the record was modified, else cancelled (CheckBrowseMode). Closing (and so
// destruction) discards a pending change without posting or asking. A refused operation leaves the state as it was.
//
// On a table too big to count when it opens, RecordCount() and RecNo() are estimates until the table has been
// counted in idle time (engine/Table.h); the record the cursor stands on is always the one shown.
//
// Other clerks' saves: an open dataset asks its table a few times a second whether another connection committed
// (dataset/LiveViewPoller.h), and then re-reads it, staying on the current record (by its identity, while that still
// holds the record read: engine/Table.h's sameRecord) or, when that is gone or a new line took its identity, on the
// record now at its place. Never while a record is pending: the re-read waits for Post or Cancel. A post or delete
// refused because another clerk changed or deleted the row re-reads too (for a pending edit: at Cancel), so the clerk
// then sees and works on the row as it is.
//
// Events, in order:
//   Insert/Append: BeforeInsert, (new empty record; calculated fields stay empty), OnNewRecord, AfterInsert.
//   Edit:          BeforeEdit, (state Edit; OnCalcFields for the record), AfterEdit. On an empty dataset Edit inserts.
//   Post:          (controls hand over their pending text: UpdateRecord), BeforePost, (each Required data field is
//                  tested in field order; the first empty one gets FocusControl and raises "Field '%s' must have a
//                  value"), (the engine stores the record in one committed transaction), AfterPost.
//   Cancel:        BeforeCancel, (pending changes dropped), AfterCancel.
//   Delete:        on an empty dataset "%s: Cannot perform this operation on an empty dataset";
//                  BeforeDelete, (the engine removes the row; the record that followed it, found by its identity,
//                  becomes current, else the one now at its place), AfterDelete.
// A post or delete whose answer was lost (engine/Table.h) fails while the table cannot tell whether it landed; the
// record stays as it was (pending, or shown). Its retry first asks what became of it: landed, it is done (a post
// then stores only what was typed since), with the table's notice through the notice hook; else it is sent.
// One the clerk walked away from (Cancel) is asked about as soon as the server answers (the watch, in Browse), and at
// the latest when the next change starts: the clerk is told what became of it, landed or not, through the notice
// hook, the list is re-read to show it, and the next change starts from the row as it now is.
//   Each record read: OnCalcFields in state dsCalcFields, once per record as it is first shown.
// Errors from the engine are EDBEngineError with the engine's text.
#pragma once

#include "dataset/TComponent.h"
#include "dataset/TField.h"

#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace velmo::engine {
class Table;
}

class TDataSource;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };

// What a data source tells its links. Each kind of event is a type of its own and carries what its links need.
namespace DataEvents {
struct FieldChange { TField *field; };      // a field of the current record changed
// Rows changed or the dataset was opened/re-read. `shift`: the current record is the one it was, and rows came or
// went before it, moving its row by this many (0: it may be another record, or it kept its row).
struct DataSetChange { qint64 shift = 0; };
struct DataSetScroll {};                    // the current record moved
struct UpdateRecord {};                     // post is about to store: controls hand over their pending text
struct StateChange { TDataSetState old; };  // the state changed; `old` is the one it left
struct FocusControl { TField *field; };     // a field asks for the focus
struct RowsChange {};                       // rows other than the pending record changed; repaint them, keep the pending record
} // namespace DataEvents

using TDataEvent = std::variant<DataEvents::FieldChange, DataEvents::DataSetChange, DataEvents::DataSetScroll,
                                DataEvents::UpdateRecord, DataEvents::StateChange, DataEvents::FocusControl,
                                DataEvents::RowsChange>;

using TDataSetNotifyEvent = std::function<void(TDataSet *DataSet)>;

// What a dataset tells the clerk about a write that was done although something went wrong on the way (a save whose
// answer was lost, found saved once the server answered): the controls install the box that shows it, after the
// operation has finished. Without a hook it goes nowhere.
using TNoticeHook = void (*)(const QString &text);
void SetNoticeHook(TNoticeHook hook);

// What runs once a call has waited a noticeable while for a table another program holds (it may wait seconds, inside
// an event handler): the controls install the wait cursor. Called on the thread that waits; it must not call back
// into a dataset. One hook per process; nullptr removes it.
using TBusyWaitHook = void (*)();
void SetBusyWaitHook(TBusyWaitHook hook);

class TDataSet : public TComponent {
    Q_OBJECT
public:
    explicit TDataSet(QObject *owner = nullptr);
    ~TDataSet() override;

    // --- events ---
    TDataSetNotifyEvent OnCalcFields, OnNewRecord;
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit, BeforePost, AfterPost;
    TDataSetNotifyEvent BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, AfterScroll;

    // --- opening ---
    TDataSetState State() const { return m_state; }
    bool Active() const { return m_state != dsInactive; }
    void setActive(bool active);
    void Open();
    void Close();

    // --- fields, in field order ---
    const std::vector<TField *> &Fields() const { return m_fields; }
    TField *FindField(const QString &fieldName) const;
    TField *FieldByName(const QString &fieldName) const;  // "%s: Field '%s' not found"

    // --- moving ---
    void First();
    void Last();
    void Next();
    void Prior();
    qint64 MoveBy(qint64 distance);  // returns how far it moved
    bool Bof() const { return m_bof; }
    bool Eof() const { return m_eof; }
    bool IsEmpty() const;
    qint64 RecordCount() const;
    qint64 RecNo() const;            // 1-based; 0 when empty
    void setRecNo(qint64 recNo);

    // --- changing ---
    void Insert();
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode();      // posts if modified, cancels otherwise; nothing in Browse
    void UpdateRecord();         // asks the controls to hand over their pending text
    bool Modified() const { return m_modified; }
    void Refresh();              // re-reads the table, keeping the current record when it still exists
    // Runs the live view's next tick now (dataset/LiveViewPoller.h): what another clerk saved shows, as it would by
    // itself within half a second, unless a record is pending or a modal box runs its own loop. For tests, which need not wait for the timer.
    void pollNow();

    // --- searching ---
    // Moves to the first record (in the table's order) whose field equals `value`; false (and no move) when none.
    bool Locate(const QString &keyField, const QVariant &value);
    // The `resultField` of the first record whose `keyField` equals `value`, without moving; empty when none.
    QVariant Lookup(const QString &keyField, const QVariant &value, const QString &resultField);

    // --- rows for grids ---
    // Rows as a grid shows them: the table's rows, plus the pending new record while inserting.
    qint64 rowCount() const;
    qint64 currentRow() const;   // 0-based; -1 when there is no current record
    void moveToRow(qint64 row);  // like setRecNo, counting the pending new record
    // The row of the first record, in the table's order, whose data field `field` starts with `prefix` without
    // regard to case (as QString::startsWith compares); -1 when none. Nothing moves and nothing pending ends; the
    // pending new record is not searched. For type-ahead: the engine answers from an index, walking no rows.
    qint64 rowStartingWith(TField *field, const QString &prefix);
    // A field's text for any shown row, computed as for the current record (calculated fields, lookups, OnGetText).
    QString fieldTextAt(qint64 row, TField *field, bool displayText = true);

    // --- for fields and data sources ---
    QVariant fieldValue(const TField *field) const;
    void setFieldValue(TField *field, const QVariant &value);
    void addDataSource(TDataSource *source);
    void removeDataSource(TDataSource *source);
    void addField(TField *field);
    void removeField(TField *field);
    [[noreturn]] void DatabaseError(const QString &message) const;  // "%s: %s" with the dataset's name

protected:
    // How a concrete dataset reaches its rows: opens the engine table (in its order) and returns it.
    virtual std::unique_ptr<velmo::engine::Table> OpenCursor() = 0;

private:
    struct Impl;
    friend class TField;
    void setState(TDataSetState state);
    void dataEvent(const TDataEvent &event);
    void freeDefaultFields();
    void bindFields();
    void loadCurrent();
    void calculateFields(std::vector<QVariant> &buffer);
    void ensureBrowse();
    void placedAnew();
    void beginInsert(bool atEnd);
    void invalidateRows();
    void computeRow(qint64 pos, std::vector<QVariant> &buffer);
    void lookupSourceChanged();
    qint64 storeRecord(const std::vector<QVariant> &row);  // an engine Row
    bool settleDelete();
    bool settleLeftDoubt();
    void afterWriteUnread(std::vector<QVariant> shown);
    const std::vector<QVariant> *recordRead(const TField *key, const QVariant &value, qint64 *pos = nullptr) const;
    void dataChanged();  // our rows changed: drop computed rows, tell datasets that look values up in us
    void moveTo(qint64 pos);
    void reread(std::optional<qint64> keep, const std::vector<QVariant> &keptRow, qint64 fallback);
    void catchUp();
    void noteEpoch();
    // `deleting`: for a delete (else an edit), which the refusal of a vanished row names.
    void readShownRow(std::vector<QVariant> &row, qint64 &id, bool deleting);
    bool followShifts(std::optional<qint64> keep);
    qint64 tablePosOfRow(qint64 row) const;
    QVariant lookupValue(const QString &keyField, const QVariant &value, const QString &resultField,
                         bool endPendingChange);

    TDataSetState m_state = dsInactive;
    bool m_bof = true, m_eof = true, m_modified = false;
    std::vector<TField *> m_fields;
    std::vector<TDataSource *> m_sources;
    std::unique_ptr<Impl> d;
};

// A table of a named database, reached through the engine by alias. Open takes the table opened ahead for the same
// database, table and index when there is one (dataset/OpenAhead.h).
class TTable : public TDataSet {
    Q_OBJECT
public:
    explicit TTable(QObject *owner = nullptr) : TDataSet(owner) {}
    QString DatabaseName;  // the alias
    QString TableName;     // the file's name, found case-insensitively when no exact match exists
    QString IndexName;     // empty: the table's default order

protected:
    std::unique_ptr<velmo::engine::Table> OpenCursor() override;
};
