#include "dataset/TDataSet.h"

#include "dataset/EngineCall.h"
#include "dataset/Exceptions.h"
#include "dataset/LiveViewPoller.h"
#include "dataset/OpenAhead.h"
#include "dataset/RowCache.h"
#include "dataset/TDataSource.h"
#include "engine/Driver.h"
#include "engine/StaleRow.h"
#include "engine/Table.h"

#include <algorithm>
#include <optional>
#include <utility>

using velmo::engine::Row;
using velmo::engine::RowId;

namespace {
using Buffer = std::vector<QVariant>;

// Sets a variable for a scope and puts back what it held when the scope ends, by an exception too: how the
// field accessors are pointed at another record buffer (and the state at dsCalcFields) for a while.
template <typename T>
class ScopedValue {
public:
    ScopedValue(T &variable, T value) : m_variable(variable), m_saved(std::exchange(variable, std::move(value))) {}
    ~ScopedValue() { m_variable = std::move(m_saved); }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;

private:
    T &m_variable;
    T m_saved;
};
}

struct TDataSet::Impl {
    // What the live view asks of this dataset and tells it (dataset/LiveViewPoller.h).
    struct LiveView : LiveViewPoller::Owner {
        explicit LiveView(TDataSet &dataSet) : ds(dataSet) {}
        bool browsing() const override { return ds.m_state == dsBrowse && ds.d->table; }
        void followPositions() override
        {
            if (ds.d->table->positionEpoch() != ds.d->epoch) {
                const qint64 was = ds.d->pos;
                const bool kept = ds.followShifts(ds.d->currentId);
                ds.dataEvent(DataEvents::DataSetChange{kept ? ds.d->pos - was : 0});
            }
        }
        bool viewStale() const override { return ds.d->viewStale; }
        void markViewStale() override { ds.d->viewStale = true; }
        void catchUp() override { ds.catchUp(); }
        TDataSet &ds;
    };

    explicit Impl(TDataSet &dataSet) : liveView(dataSet), poller(liveView) {}

    std::unique_ptr<velmo::engine::Table> table;
    qint64 pos = -1;        // current row in the table's order; -1 when empty
    Buffer current;         // the current record, with calculated and lookup values
    Buffer edit;            // the pending record in Edit/Insert
    Row original;           // the row as read when the edit began: what the engine checks it still holds
    RowId editId = 0;
    qint64 insertRow = 0;   // where the pending new record shows
    // The record the fields read and set while a handler runs on a record other than the shown one (OnCalcFields
    // on a row being computed, OnGetText on a grid's row); nullptr: the pending record, else the current one. Our
    // own code names the record it works on instead.
    Buffer *active = nullptr;
    RowCache rows;                            // computed rows by table position, for grids
    std::vector<TField *> defaultFields;      // created from the file at open, freed at close
    std::vector<TDataSet *> dependents;       // datasets whose lookup fields read this one
    std::vector<TDataSet *> lookupSources;    // datasets this one's lookup fields read
    std::optional<RowId> currentId;  // the current record's identity, to find it again after a re-read
    std::optional<RowId> anchorId;   // the current record's identity when the pending change began
    // The current record's row as read, and the anchor's: with the identity, what finds the record again
    // (a file may give a removed row's identity to a new line; engine/Table.h's sameRecord tells them apart).
    Row currentRow, anchorRow;
    // The view is behind the table: another clerk saved, or a write was refused because the row had changed.
    // Re-read as soon as nothing is pending.
    bool viewStale = false;
    LiveView liveView;
    LiveViewPoller poller;
    qint64 epoch = 0;  // the table's positionEpoch() that pos and rows were taken in
    // The pending record's last save, or the last delete, was sent but its answer lost (engine/Table.h): its retry
    // asks the table what became of it before anything is sent again.
    bool postInDoubt = false;
    std::optional<RowId> deleteInDoubt;
};

namespace {
TNoticeHook g_noticeHook = nullptr;

void tellNotice(velmo::engine::Table &table)
{
    const QString notice = table.takeNotice();
    if (!notice.isEmpty() && g_noticeHook)
        g_noticeHook(notice);
}
} // namespace

void SetNoticeHook(TNoticeHook hook)
{
    g_noticeHook = hook;
}

void SetBusyWaitHook(TBusyWaitHook hook)
{
    velmo::engine::setBusyWaitHook(hook);
}

TDataSet::TDataSet(QObject *owner) : TComponent(owner), d(std::make_unique<Impl>(*this)) {}

TDataSet::~TDataSet()
{
    // Destruction discards a pending change and closes without telling anyone: the window is going away.
    for (TDataSet *source : d->lookupSources)
        std::erase(source->d->dependents, this);
    for (TDataSet *dependent : d->dependents) {
        std::erase(dependent->d->lookupSources, this);
        for (TField *f : dependent->m_fields)
            if (f->LookupDataSet == this)
                f->LookupDataSet = nullptr;
    }
    for (TField *f : m_fields)
        if (f->m_dataSet == this)
            f->m_dataSet = nullptr;
    for (TField *f : m_fields)
        if (f->LookupDataSet == this)
            f->LookupDataSet = nullptr;
    for (TDataSource *source : m_sources)
        source->m_dataSet = nullptr;
    // The default fields are in m_fields too: free them only after the loops above have last read them.
    freeDefaultFields();
}

// The fields made from the file at open go with it: out of the field list first, so nothing reads them once freed,
// and told they have no dataset, so their destructors leave the lists alone.
void TDataSet::freeDefaultFields()
{
    const std::vector<TField *> fields = std::exchange(d->defaultFields, {});
    for (TField *f : fields) {
        std::erase(m_fields, f);
        f->m_dataSet = nullptr;
        delete f;
    }
}

// ----- fields -----

void TDataSet::addField(TField *field)
{
    if (std::find(m_fields.begin(), m_fields.end(), field) == m_fields.end())
        m_fields.push_back(field);
    field->m_dataSet = this;
}

void TDataSet::removeField(TField *field)
{
    std::erase(m_fields, field);
    std::erase(d->defaultFields, field);
    field->m_dataSet = nullptr;
}

TField *TDataSet::FindField(const QString &fieldName) const
{
    for (TField *f : m_fields)
        if (f->FieldName.compare(fieldName, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

TField *TDataSet::FieldByName(const QString &fieldName) const
{
    if (TField *f = FindField(fieldName))
        return f;
    DatabaseError(QStringLiteral("Field '%1' not found").arg(fieldName));
}

void TDataSet::DatabaseError(const QString &message) const
{
    throw EDatabaseError(Name().isEmpty() ? message : QStringLiteral("%1: %2").arg(Name(), message));
}

// ----- data sources -----

void TDataSet::addDataSource(TDataSource *source)
{
    if (std::find(m_sources.begin(), m_sources.end(), source) == m_sources.end())
        m_sources.push_back(source);
}

void TDataSet::removeDataSource(TDataSource *source)
{
    std::erase(m_sources, source);
}

void TDataSet::dataEvent(const TDataEvent &event)
{
    const auto sources = m_sources;
    for (TDataSource *source : sources)
        source->notify(event);
}

void TDataSet::setState(TDataSetState state)
{
    if (m_state == state)
        return;
    const TDataSetState old = m_state;
    m_state = state;
    dataEvent(DataEvents::StateChange{old});
}

// ----- opening and closing -----

void TDataSet::setActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

void TDataSet::Open()
{
    if (Active())
        return;
    if (BeforeOpen)
        BeforeOpen(this);
    try {
        d->table = engineCall([&] { return OpenCursor(); });
        bindFields();
    } catch (...) {
        d->table.reset();
        freeDefaultFields();
        throw;
    }
    const qint64 count = engineCall([&] { return d->table->count(); });
    d->pos = count > 0 ? 0 : -1;
    m_bof = true;
    m_eof = count == 0;
    m_modified = false;
    d->rows.clear();
    m_state = dsBrowse;
    d->viewStale = false;
    d->epoch = d->table->positionEpoch();
    loadCurrent();
    d->poller.start(*d->table);
    dataEvent(DataEvents::StateChange{dsInactive});
    if (AfterOpen)
        AfterOpen(this);
}

void TDataSet::Close()
{
    if (!Active())
        return;
    if (BeforeClose)
        BeforeClose(this);
    d->edit.clear();
    d->active = nullptr;
    m_modified = false;
    d->rows.clear();
    d->current.clear();
    d->poller.stop();
    d->table.reset();
    d->currentId.reset();
    d->anchorId.reset();
    d->currentRow.clear();
    d->anchorRow.clear();
    d->viewStale = false;
    d->pos = -1;
    m_bof = m_eof = true;
    for (TDataSet *source : d->lookupSources)
        std::erase(source->d->dependents, this);
    d->lookupSources.clear();
    freeDefaultFields();
    setState(dsInactive);
    if (AfterClose)
        AfterClose(this);
}

static TField *createDefaultField(const velmo::engine::ColumnInfo &column, QObject *owner)
{
    using velmo::engine::ColumnKind;
    TField *field = nullptr;
    switch (column.kind) {
    case ColumnKind::SmallInt: field = new TSmallintField(owner); break;
    case ColumnKind::Integer: field = new TIntegerField(owner); break;
    case ColumnKind::LargeInt: field = new TLargeintField(owner); break;
    case ColumnKind::Float: field = new TFloatField(owner); break;
    case ColumnKind::Currency: field = new TCurrencyField(owner); break;
    case ColumnKind::Boolean: field = new TBooleanField(owner); break;
    default: {
        auto *s = new TStringField(owner);
        s->Size = column.size;
        field = s;
    }
    }
    field->FieldName = column.name;
    field->Required = column.notNull;
    return field;
}

static TFieldType fieldTypeOf(velmo::engine::ColumnKind kind)
{
    using velmo::engine::ColumnKind;
    switch (kind) {
    case ColumnKind::String: return ftString;
    case ColumnKind::SmallInt: return ftSmallint;
    case ColumnKind::Integer: return ftInteger;
    case ColumnKind::LargeInt: return ftLargeint;
    case ColumnKind::Float: return ftFloat;
    case ColumnKind::Currency: return ftCurrency;
    case ColumnKind::Boolean: return ftBoolean;
    default: return ftUnknown;
    }
}

// The class of a kind, which is all that opening compares: a short integer field reads an integer column of any
// width, a money field any floating-point column.
enum class FieldClass { Character, Integer, FloatingPoint, Boolean, Unknown };

static FieldClass fieldClassOf(TFieldType type)
{
    switch (type) {
    case ftString: return FieldClass::Character;
    case ftSmallint: case ftInteger: case ftLargeint: return FieldClass::Integer;
    case ftFloat: case ftCurrency: return FieldClass::FloatingPoint;
    case ftBoolean: return FieldClass::Boolean;
    case ftUnknown: break;
    }
    return FieldClass::Unknown;
}

void TDataSet::bindFields()
{
    const auto &columns = d->table->columns();
    if (m_fields.empty()) {
        for (const auto &column : columns) {
            TField *f = createDefaultField(column, this);
            f->setName(Name() + column.name);
            d->defaultFields.push_back(f);
            addField(f);
        }
    }
    for (size_t i = 0; i < m_fields.size(); ++i) {
        TField *f = m_fields[i];
        f->m_bufferIndex = int(i);
        f->m_columnIndex = -1;
        if (f->FieldKind != fkData)
            continue;
        const int column = d->table->columnIndex(f->FieldName);
        if (column < 0)
            DatabaseError(QStringLiteral("Field '%1' not found").arg(f->DisplayName()));
        // Fields are matched by class only; a column's width (a character column's declared length, an integer
        // column's bytes) is the file's business.
        const TFieldType actual = fieldTypeOf(columns[column].kind);
        if (actual == ftUnknown || fieldClassOf(actual) != fieldClassOf(f->DataType()))
            DatabaseError(QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                              .arg(f->DisplayName(), FieldTypeName(f->DataType()),
                                   actual == ftUnknown ? columns[column].declaredType : FieldTypeName(actual)));
        f->m_columnIndex = column;
    }
    for (TField *f : m_fields) {
        if (f->FieldKind != fkLookup)
            continue;
        TDataSet *source = f->LookupDataSet;
        if (!source)
            DatabaseError(QStringLiteral("Field '%1' has no lookup dataset").arg(f->DisplayName()));
        FieldByName(f->KeyFields);
        if (!source->Active())
            source->Open();
        source->FieldByName(f->LookupKeyFields);
        source->FieldByName(f->LookupResultField);
        if (std::find(d->lookupSources.begin(), d->lookupSources.end(), source) == d->lookupSources.end()) {
            d->lookupSources.push_back(source);
            source->d->dependents.push_back(this);
        }
    }
}

// ----- record buffers -----

QVariant TDataSet::fieldValue(const TField *field) const
{
    const Buffer *buffer = d->active ? d->active : (m_state == dsEdit || m_state == dsInsert ? &d->edit : &d->current);
    if (field->m_bufferIndex < 0 || size_t(field->m_bufferIndex) >= buffer->size())
        return QVariant();
    return (*buffer)[field->m_bufferIndex];
}

void TDataSet::setFieldValue(TField *field, const QVariant &value)
{
    const bool calculating = m_state == dsCalcFields;
    if (calculating) {
        if (field->FieldKind == fkData)
            DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(field->DisplayName()));
    } else if (m_state != dsEdit && m_state != dsInsert) {
        DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    } else if (field->ReadOnly || field->FieldKind != fkData) {
        DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(field->DisplayName()));
    }
    Buffer &buffer = d->active ? *d->active : d->edit;
    const int slot = field->m_bufferIndex;
    if (slot < 0 || size_t(slot) >= buffer.size())
        DatabaseError(QStringLiteral("Field '%1' not found").arg(field->DisplayName()));

    QVariant proposed = field->CheckValue(value);
    if (!calculating && field->OnValidate) {
        // The rule reads the field as the proposed value; a refusal puts the old one back.
        QVariant old = buffer[slot];
        buffer[slot] = proposed;
        try {
            field->OnValidate(field);
        } catch (...) {
            buffer[slot] = old;
            // A rule's box may have let the controls paint the proposed value: they show the old one again
            // (an editor keeps the text it handed over, for the user to correct).
            if (&buffer == &d->edit)
                dataEvent(DataEvents::RowsChange{});
            throw;
        }
    }
    buffer[slot] = proposed;
    if (calculating)
        return;
    m_modified = true;
    calculateFields(buffer);
    if (field->OnChange)
        field->OnChange(field);
    dataEvent(DataEvents::FieldChange{field});
}

// The lookup and calculated values of `buffer` anew, from its data fields.
void TDataSet::calculateFields(Buffer &buffer)
{
    // Only the pending record's own lookups end a pending change of the looked-up table. Rows computed for
    // showing must not post what someone is typing in the other table (nor fail on it while painting).
    const bool pendingRecord = &buffer == &d->edit;
    bool hasCalculated = false;
    for (TField *f : m_fields) {
        if (f->FieldKind == fkLookup) {
            TDataSet *source = f->LookupDataSet;
            const TField *key = FindField(f->KeyFields);
            QVariant keyValue = key ? buffer[key->m_bufferIndex] : QVariant();
            buffer[f->m_bufferIndex] = (source && keyValue.isValid() && !keyValue.isNull())
                ? source->lookupValue(f->LookupKeyFields, keyValue, f->LookupResultField, pendingRecord)
                : QVariant();
        } else if (f->FieldKind == fkCalculated) {
            buffer[f->m_bufferIndex] = QVariant();
            hasCalculated = true;
        }
    }
    if (!hasCalculated || !OnCalcFields)
        return;
    // The handler reads and sets the record through the fields, which read the active buffer.
    const ScopedValue<Buffer *> reading(d->active, &buffer);
    const ScopedValue<TDataSetState> calculating(m_state, dsCalcFields);
    try {
        OnCalcFields(this);
    } catch (const EConvertError &) {
        // A stored value its field cannot read (text another program put into a number column): the record is
        // still shown and can be edited, without the values derived from it, instead of failing every read.
        for (TField *f : m_fields)
            if (f->FieldKind == fkCalculated)
                buffer[f->m_bufferIndex] = QVariant();
    }
}

void TDataSet::computeRow(qint64 pos, std::vector<QVariant> &buffer)
{
    buffer.assign(m_fields.size(), QVariant());
    const Row row = engineCall([&] { return d->table->storedRowAt(pos); });
    for (TField *f : m_fields)
        if (f->FieldKind == fkData)
            buffer[f->m_bufferIndex] = row[f->m_columnIndex];
    calculateFields(buffer);
}

void TDataSet::loadCurrent()
{
    if (d->pos < 0) {
        d->current.assign(m_fields.size(), QVariant());
        d->currentId.reset();
        d->currentRow.clear();
        return;
    }
    d->currentId = engineCall([&] { return d->table->rowIdAt(d->pos); });
    d->currentRow = engineCall([&] { return d->table->storedRowAt(d->pos); });
    noteEpoch();
    if (const Buffer *cached = d->rows.find(d->pos)) {
        d->current = *cached;
        return;
    }
    computeRow(d->pos, d->current);
    // Kept among the rows read too: shown in its place below a new record, it needs no read (nor a server).
    d->rows.offer(d->pos, d->current);
}

void TDataSet::invalidateRows()
{
    d->rows.clear();
}

// Another dataset that our lookup fields read has changed: recompute what we show from it.
void TDataSet::lookupSourceChanged()
{
    invalidateRows();
    if (m_state == dsBrowse) {
        loadCurrent();
        dataEvent(DataEvents::DataSetChange{});
    } else if (m_state == dsEdit || m_state == dsInsert) {
        // The pending record keeps what the user typed; only the rows around it are shown anew.
        dataEvent(DataEvents::RowsChange{});
    }
}

void TDataSet::dataChanged()
{
    invalidateRows();
    const auto dependents = d->dependents;
    for (TDataSet *dependent : dependents)
        dependent->lookupSourceChanged();
}

// ----- moving -----

bool TDataSet::IsEmpty() const
{
    return RecordCount() == 0 && m_state != dsInsert;
}

qint64 TDataSet::RecordCount() const
{
    if (!d->table)
        return 0;
    return engineCall([&] { return d->table->count(); });
}

qint64 TDataSet::RecNo() const
{
    return d->pos < 0 ? 0 : d->pos + 1;
}

void TDataSet::moveTo(qint64 pos)
{
    const qint64 count = RecordCount();
    pos = count == 0 ? -1 : std::clamp<qint64>(pos, 0, count - 1);
    const bool moved = pos != d->pos;
    d->pos = pos;
    loadCurrent();
    if (moved) {
        dataEvent(DataEvents::DataSetScroll{});
        if (AfterScroll)
            AfterScroll(this);
    }
}

// Bof and Eof say that a move toward an end found no record beyond it. An operation that places the cursor by
// other means (a post, cancel, delete, re-read, a jump to a record) found no end: both are clear on a record, and
// both hold only where there is no record at all.
void TDataSet::placedAnew()
{
    m_bof = m_eof = d->pos < 0;
}

void TDataSet::ensureBrowse()
{
    if (!Active())
        DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    CheckBrowseMode();
    if (m_state == dsBrowse)
        followShifts(d->currentId);
}

// The row of the record shown, as the table holds it, for a write: by position, checked against the record's
// identity, so that an estimate corrected in between never makes a write hit the row next to it.
void TDataSet::readShownRow(Row &row, RowId &id, bool deleting)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        row = engineCall([&] { return d->table->storedRowAt(d->pos); });
        id = engineCall([&] { return d->table->rowIdAt(d->pos); });
        if (!d->currentId || id == *d->currentId)
            return;
        const qint64 pos = engineCall([&] { return d->table->positionOf(*d->currentId); });
        d->epoch = d->table->positionEpoch();
        if (pos < 0)
            break;
        d->pos = pos;
    }
    // The record shown is gone: show what is there now, and write nothing.
    reread(d->currentId, d->currentRow, d->pos);
    using velmo::engine::StaleWrite;
    throw EDBEngineError(velmo::engine::staleRowMessage(deleting ? StaleWrite::Delete : StaleWrite::Edit, true));
}

// The table corrected an estimate of where rows stand: rows computed by position are void.
void TDataSet::noteEpoch()
{
    const qint64 epoch = d->table->positionEpoch();
    if (epoch != d->epoch) {
        d->epoch = epoch;
        d->rows.clear();
    }
}

// Positions of a big table may be estimates that the table later corrects; the current record is then found again
// by its identity, so every operation works on the record shown. True when the current position changed.
bool TDataSet::followShifts(std::optional<RowId> keep)
{
    if (!d->table || d->table->positionEpoch() == d->epoch)
        return false;
    noteEpoch();
    if (!keep)
        return false;
    const qint64 pos = engineCall([&] { return d->table->positionOf(*keep); });
    d->epoch = d->table->positionEpoch();  // placing the record may itself have started a frame
    if (pos < 0 || pos == d->pos)
        return false;
    d->pos = pos;
    return true;
}

void TDataSet::First()
{
    ensureBrowse();
    moveTo(0);
    m_bof = true;
    m_eof = d->pos < 0;
}

void TDataSet::Last()
{
    ensureBrowse();
    moveTo(RecordCount() - 1);
    m_eof = true;
    m_bof = d->pos < 0;
}

qint64 TDataSet::MoveBy(qint64 distance)
{
    ensureBrowse();
    const qint64 count = RecordCount();
    if (count == 0) {
        m_bof = m_eof = true;
        return 0;
    }
    const qint64 from = d->pos;
    const qint64 target = from + distance;
    moveTo(target);
    const qint64 moved = d->pos - from;
    m_bof = distance < 0 && target < 0;
    m_eof = distance > 0 && target >= count;
    if (distance == 0)
        m_bof = m_eof = false;
    return moved;
}

void TDataSet::Next()
{
    MoveBy(1);
}

void TDataSet::Prior()
{
    MoveBy(-1);
}

void TDataSet::setRecNo(qint64 recNo)
{
    ensureBrowse();
    moveTo(recNo - 1);
    placedAnew();
}

// ----- changing -----

void TDataSet::CheckBrowseMode()
{
    if (m_state == dsEdit || m_state == dsInsert) {
        UpdateRecord();
        if (m_modified)
            Post();
        else
            Cancel();
    }
}

void TDataSet::UpdateRecord()
{
    if (m_state != dsEdit && m_state != dsInsert)
        DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    dataEvent(DataEvents::UpdateRecord{});
}

void TDataSet::Insert()
{
    beginInsert(false);
}

void TDataSet::Append()
{
    beginInsert(true);
}

void TDataSet::beginInsert(bool atEnd)
{
    ensureBrowse();
    settleLeftDoubt();
    if (BeforeInsert)
        BeforeInsert(this);
    d->insertRow = atEnd ? RecordCount() : std::max<qint64>(d->pos, 0);
    d->anchorId = d->currentId;
    d->anchorRow = d->currentRow;
    d->edit.assign(m_fields.size(), QVariant());  // calculated fields stay empty until the first change
    d->original.clear();
    d->editId = 0;
    m_modified = false;
    setState(dsInsert);
    if (OnNewRecord)
        OnNewRecord(this);
    dataEvent(DataEvents::DataSetChange{});
    if (AfterInsert)
        AfterInsert(this);
}

void TDataSet::Edit()
{
    if (m_state == dsEdit || m_state == dsInsert)
        return;
    ensureBrowse();
    if (!settleLeftDoubt())
        return;
    if (RecordCount() == 0) {
        Insert();
        return;
    }
    if (BeforeEdit)
        BeforeEdit(this);
    readShownRow(d->original, d->editId, false);
    d->anchorId = d->editId;
    d->anchorRow = d->original;
    d->edit = d->current;
    m_modified = false;
    m_state = dsEdit;
    calculateFields(d->edit);
    dataEvent(DataEvents::StateChange{dsBrowse});
    dataEvent(DataEvents::DataSetChange{});
    if (AfterEdit)
        AfterEdit(this);
}

void TDataSet::Post()
{
    if (m_state != dsEdit && m_state != dsInsert)
        DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    UpdateRecord();
    if (BeforePost)
        BeforePost(this);
    for (TField *f : m_fields) {
        if (f->FieldKind == fkData && f->Required && f->IsNull()) {
            f->FocusControl();
            throw EDatabaseError(QStringLiteral("Field '%1' must have a value").arg(f->DisplayName()));
        }
    }
    // The columns we have no field for keep what the row held (an insert leaves them empty).
    const auto &columns = d->table->columns();
    Row row = m_state == dsEdit ? d->original : Row(columns.size());
    for (TField *f : m_fields)
        if (f->FieldKind == fkData)
            row[f->m_columnIndex] = d->edit[f->m_bufferIndex];
    qint64 newPos = -1;
    try {
        newPos = engineCall([&] { return storeRecord(row); });
    } catch (...) {
        // The record stays pending as typed; when the clerk gives up, Cancel shows the row as it is now. A save
        // whose answer was lost is looked for before the next one sends anything.
        d->postInDoubt = d->table->writeInDoubt();
        d->viewStale = true;
        throw;
    }
    Buffer posted = std::exchange(d->edit, {});
    d->original.clear();
    m_modified = false;
    try {
        dataChanged();
        d->pos = newPos >= 0 ? newPos : std::min<qint64>(d->insertRow, RecordCount() - 1);
        noteEpoch();
        if (RecordCount() == 0)
            d->pos = -1;
        setState(dsBrowse);
        loadCurrent();
        placedAnew();
        catchUp();
    } catch (const EDBEngineError &) {
        // Stored: only reading the list again failed (the link broke just then). A post that is done never fails,
        // or the clerk's second Запомнить would store it twice; the record shows as posted until the list is read.
        afterWriteUnread(std::move(posted));
    }
    dataEvent(DataEvents::DataSetChange{});
    tellNotice(*d->table);
    if (AfterPost)
        AfterPost(this);
}

// A write went through but the view could not be read again: Browse, `shown` as the current record, and the view
// read again as soon as the server answers.
void TDataSet::afterWriteUnread(std::vector<QVariant> shown)
{
    d->viewStale = true;
    d->current = std::move(shown);
    d->current.resize(m_fields.size());
    d->currentId.reset();
    d->currentRow.clear();
    m_bof = m_eof = false;  // the record written shows
    if (m_state != dsBrowse)
        setState(dsBrowse);
}

// The pending record into the table. When its last save is in doubt, what became of that one decides: landed, the
// record is stored already (what was typed since goes over it); not landed, it is sent as any other.
qint64 TDataSet::storeRecord(const Row &row)
{
    if (d->postInDoubt) {
        const auto settled = d->table->settleDoubt();
        d->postInDoubt = false;
        if (settled && settled->landed) {
            if (m_state == dsEdit)
                d->original = settled->row;
            if (settled->row == row)
                return settled->pos;
            return d->table->update(settled->id, settled->row, row);
        }
    }
    return m_state == dsInsert ? d->table->insert(row) : d->table->update(d->editId, d->original, row);
}

void TDataSet::Cancel()
{
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    if (BeforeCancel)
        BeforeCancel(this);
    d->postInDoubt = false;  // the table still settles it, before its next write
    d->edit.clear();
    d->original.clear();
    m_modified = false;
    setState(dsBrowse);
    if (d->viewStale) {
        // Cancel needs no server: one out of reach leaves the rows last read shown, to be re-read when it is back.
        try {
            reread(d->anchorId, d->anchorRow, d->pos);
        } catch (const EDBEngineError &) {
            d->viewStale = true;
            loadCurrent();
        }
    } else {
        followShifts(d->anchorId);
        loadCurrent();
    }
    placedAnew();
    dataEvent(DataEvents::DataSetChange{});
    if (AfterCancel)
        AfterCancel(this);
}

void TDataSet::Delete()
{
    if (!Active())
        DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (RecordCount() == 0)
        DatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    if (m_state == dsBrowse)
        followShifts(d->currentId);
    if (!d->deleteInDoubt && !settleLeftDoubt())
        return;
    if (BeforeDelete)
        BeforeDelete(this);
    if (d->deleteInDoubt && settleDelete())
        return;
    Row expected = d->original;
    RowId id = d->editId;
    if (m_state != dsEdit)
        readShownRow(expected, id, true);
    // The clerk goes on to the record that followed the deleted one, found again by its identity: rows another
    // program added or removed before it since the last re-read shift it, and its old position would be another's.
    std::optional<RowId> nextId;
    Row nextRow;
    if (d->pos + 1 < RecordCount()) {
        try {
            nextId = engineCall([&] { return d->table->rowIdAt(d->pos + 1); });
            nextRow = engineCall([&] { return d->table->storedRowAt(d->pos + 1); });
        } catch (const EDBEngineError &) {
            nextId.reset();  // then by position, as the delete itself will tell whether the table answers
        }
    }
    try {
        engineCall([&] { d->table->remove(id, expected); });
    } catch (...) {
        if (d->table->writeInDoubt())
            d->deleteInDoubt = id;
        // Refused (the row changed or went meanwhile): show the row as it is now, so the clerk sees what they
        // would delete, and a second Delete goes by that. A pending edit keeps what was typed until Cancel. A
        // server out of reach keeps the rows shown, and the clerk hears of this failure, not of the re-read's.
        d->viewStale = true;
        if (m_state == dsBrowse) {
            try {
                reread(d->currentId, d->currentRow, d->pos);
            } catch (...) {
                d->viewStale = true;
            }
        }
        throw;
    }
    d->edit.clear();
    d->original.clear();
    m_modified = false;
    try {
        dataChanged();
        const qint64 count = RecordCount();
        const qint64 next = nextId && count > 0 ? engineCall([&] { return d->table->positionOfRecord(*nextId, nextRow); })
                                                : -1;
        d->pos = count == 0 ? -1 : next >= 0 ? next : std::min(d->pos, count - 1);
        setState(dsBrowse);
        loadCurrent();
        placedAnew();
        catchUp();
    } catch (const EDBEngineError &) {
        afterWriteUnread(Buffer(m_fields.size()));  // done; a second Delete must not take the next line
    }
    dataEvent(DataEvents::DataSetChange{});
    tellNotice(*d->table);
    if (AfterDelete)
        AfterDelete(this);
}

// A delete whose answer was lost, asked about before the next one: true when it was the current record's and it
// landed (so this delete is done: the list shows it gone).
bool TDataSet::settleDelete()
{
    const auto settled = engineCall([&] { return d->table->settleDoubt(); });
    const RowId id = *std::exchange(d->deleteInDoubt, std::nullopt);
    if (!settled || !settled->landed || id != d->currentId) {
        tellNotice(*d->table);
        return false;
    }
    if (m_state == dsEdit) {
        d->edit.clear();
        d->original.clear();
        m_modified = false;
        setState(dsBrowse);
    }
    reread(std::nullopt, {}, d->pos);
    tellNotice(*d->table);
    if (AfterDelete)
        AfterDelete(this);
    return true;
}

void TDataSet::Refresh()
{
    ensureBrowse();
    reread(d->currentId, d->currentRow, d->pos);
}

// Re-reads the table's view and stands on the record `keep` (read as `keptRow`) again, found by its identity; when
// it is gone, or its identity now holds another line, on the record now at `fallback`.
void TDataSet::reread(std::optional<RowId> keep, const Row &keptRow, qint64 fallback)
{
    d->viewStale = false;
    engineCall([&] { d->table->refresh(); });
    dataChanged();
    const qint64 count = RecordCount();
    const qint64 was = d->pos;
    qint64 pos = -1;
    if (keep && count > 0)
        pos = engineCall([&] { return d->table->positionOfRecord(*keep, keptRow); });
    const bool kept = pos >= 0 && was >= 0 && keep == d->currentId;
    if (pos < 0)
        pos = count == 0 ? -1 : std::clamp<qint64>(fallback, 0, count - 1);
    d->pos = pos;
    loadCurrent();
    placedAnew();
    dataEvent(DataEvents::DataSetChange{kept ? pos - was : 0});
    // The table settles a save in doubt nobody retried when it reads the view again: the clerk hears what became
    // of it now, with the rows showing it.
    if (!d->table->writeInDoubt())
        d->deleteInDoubt.reset();
    tellNotice(*d->table);
}

// A save in doubt the clerk walked away from (Cancel) is settled before he starts another change, so he is told
// what became of it and works on the row as it now is. False when the record he stood on went with it (its delete
// had landed): nothing is started then, the list shows it gone.
bool TDataSet::settleLeftDoubt()
{
    if (m_state != dsBrowse || !d->table->writeInDoubt())
        return true;
    const std::optional<RowId> stoodOn = d->currentId;
    d->viewStale = true;
    catchUp();  // a server still away keeps the doubt: the table asks again before it sends anything
    return !stoodOn || d->currentId == stoodOn;
}

void TDataSet::pollNow()
{
    if (Active())
        d->poller.pollNow();
}

// Re-reads a stale view, if nothing is pending; a failure leaves it stale, to be tried again.
void TDataSet::catchUp()
{
    if (!d->viewStale || m_state != dsBrowse)
        return;
    try {
        reread(d->currentId, d->currentRow, d->pos);
    } catch (...) {
        d->viewStale = true;
    }
}

// ----- searching -----

bool TDataSet::Locate(const QString &keyField, const QVariant &value)
{
    ensureBrowse();
    TField *field = FieldByName(keyField);
    if (field->FieldKind != fkData)
        DatabaseError(QStringLiteral("Field '%1' cannot be searched").arg(field->DisplayName()));
    qint64 pos = -1;
    try {
        pos = engineCall([&] { return d->table->find(field->m_columnIndex, value); });
    } catch (const EDBEngineError &) {
        if (!recordRead(field, value, &pos))
            throw;
    }
    if (pos < 0)
        return false;
    if (pos != d->pos)
        moveTo(pos);
    placedAnew();
    return true;
}

QVariant TDataSet::Lookup(const QString &keyField, const QVariant &value, const QString &resultField)
{
    return lookupValue(keyField, value, resultField, true);
}

QVariant TDataSet::lookupValue(const QString &keyField, const QVariant &value, const QString &resultField,
                               bool endPendingChange)
{
    if (endPendingChange)
        ensureBrowse();
    else if (!Active())
        return QVariant();
    TField *key = FieldByName(keyField);
    TField *result = FieldByName(resultField);
    if (key->FieldKind != fkData || result->FieldKind != fkData)
        DatabaseError(QStringLiteral("Field '%1' cannot be searched").arg(key->DisplayName()));
    std::optional<Row> row;
    try {
        row = engineCall([&] { return d->table->lookup(key->m_columnIndex, value); });
    } catch (const EDBEngineError &) {
        // The database out of reach: the records last read answer, as the lists show them.
        if (const Buffer *read = recordRead(key, value))
            return (*read)[result->m_bufferIndex];
        throw;
    }
    return row ? (*row)[result->m_columnIndex] : QVariant();
}

// The first record read (the current one, or one kept for grids), in the table's order, whose `key` equals `value`;
// `pos` gets its position. For searches while the database is out of reach: what the lists show.
const std::vector<QVariant> *TDataSet::recordRead(const TField *key, const QVariant &value, qint64 *pos) const
{
    const Buffer *best = nullptr;
    qint64 bestPos = -1;
    const auto consider = [&](qint64 at, const Buffer &b) {
        if (size_t(key->m_bufferIndex) < b.size() && b[key->m_bufferIndex] == value && (!best || at < bestPos)) {
            best = &b;
            bestPos = at;
        }
    };
    if (m_state == dsBrowse && d->pos >= 0)
        consider(d->pos, d->current);
    d->rows.forEach(consider);
    if (pos)
        *pos = bestPos;
    return best;
}

// ----- rows for grids -----

qint64 TDataSet::rowStartingWith(TField *field, const QString &prefix)
{
    if (!Active())
        DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (field->DataSet() != this || field->FieldKind != fkData)
        DatabaseError(QStringLiteral("Field '%1' cannot be searched").arg(field->DisplayName()));
    const qint64 pos = engineCall([&] { return d->table->findPrefix(field->m_columnIndex, prefix); });
    // The search may have placed rows anew; the row handed out and the current one must count alike.
    if (m_state == dsBrowse && followShifts(d->currentId))
        loadCurrent();
    if (pos < 0)
        return -1;
    return m_state == dsInsert && pos >= d->insertRow ? pos + 1 : pos;
}

qint64 TDataSet::rowCount() const
{
    return RecordCount() + (m_state == dsInsert ? 1 : 0);
}

qint64 TDataSet::currentRow() const
{
    if (m_state == dsInsert)
        return d->insertRow;
    return d->pos;
}

qint64 TDataSet::tablePosOfRow(qint64 row) const
{
    if (m_state == dsInsert && row > d->insertRow)
        return row - 1;
    return row;
}

void TDataSet::moveToRow(qint64 row)
{
    if (!Active() || row == currentRow())
        return;
    if (m_state == dsEdit || m_state == dsInsert) {
        UpdateRecord();
        if (!m_modified) {
            // Nothing changed: positions stay as shown, so the row asked for is the row meant.
            const qint64 pos = tablePosOfRow(row);
            Cancel();
            moveTo(pos);
            placedAnew();
            return;
        }
        const qint64 distance = row - currentRow();
        Post();
        MoveBy(distance);
        return;
    }
    moveTo(row);
    placedAnew();
}

QString TDataSet::fieldTextAt(qint64 row, TField *field, bool displayText)
{
    if (!Active() || row < 0 || row >= rowCount())
        return QString();
    if (row == currentRow() || field->DataSet() != this)
        return displayText ? field->DisplayText() : field->Text();
    const qint64 pos = tablePosOfRow(row);
    noteEpoch();
    Buffer &shown = d->rows.get(pos, [&](Buffer &buffer) { computeRow(pos, buffer); });
    // The text comes through the field (its OnGetText reads other fields), which reads the active buffer.
    const ScopedValue<Buffer *> reading(d->active, &shown);
    return displayText ? field->DisplayText() : field->Text();
}

// ----- tables -----

std::unique_ptr<velmo::engine::Table> TTable::OpenCursor()
{
    if (auto table = OpenAhead::take(DatabaseName, TableName, IndexName))
        return table;
    auto table = velmo::engine::openTable(DatabaseName, TableName);
    table->setOrder(IndexName);
    return table;
}
