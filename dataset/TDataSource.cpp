/*
 * Carries dataset events down to the links that controls own, and edit requests back up. An event
 * given to notify becomes hook calls on the attached links; a field link answers them by resolving
 * its field again or running its control's callbacks. Link::Edit goes the other way, through the
 * source to the dataset. Source and link hold plain pointers to each other, so whichever dies
 * first clears the other's side.
 */
#include "dataset/TDataSource.h"

#include <algorithm>

namespace {
// Merges several lambdas into one callable, so std::visit picks the handler by the event's type
// and an event type left without a handler fails to compile.
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;
} // namespace

TDataSource::~TDataSource()
{
    // Links can outlive the source; with a null source their destructors skip detach, and
    // DataSet() gives null.
    for (TDataLink *link : m_links)
        link->m_source = nullptr;
    if (m_dataSet)
        m_dataSet->removeDataSource(this);
}

void TDataSource::setDataSet(TDataSet *dataSet)
{
    if (m_dataSet == dataSet)
        return;
    if (m_dataSet)
        m_dataSet->removeDataSource(this);
    m_dataSet = dataSet;
    if (m_dataSet)
        m_dataSet->addDataSource(this);
    const auto links = m_links;
    for (TDataLink *link : links)
        link->ActiveChanged();
}

bool TDataSource::Edit()
{
    if (!m_dataSet || !m_dataSet->Active())
        return false;
    if (AutoEdit && m_dataSet->State() == dsBrowse)
        m_dataSet->Edit();
    // The state is read again rather than assumed, so a dataset that did not enter Edit gives
    // false, while one already in Insert gives true even with AutoEdit off.
    return m_dataSet->State() == dsEdit || m_dataSet->State() == dsInsert;
}

void TDataSource::attach(TDataLink *link)
{
    m_links.push_back(link);
}

void TDataSource::detach(TDataLink *link)
{
    std::erase(m_links, link);
}

void TDataSource::notify(const TDataEvent &event)
{
    using namespace DataEvents;
    // Links may come and go while they are told; each is told only while still attached.
    const auto links = m_links;
    auto attached = [this](TDataLink *link) { return std::find(m_links.begin(), m_links.end(), link) != m_links.end(); };
    if (const auto *focus = std::get_if<FocusControl>(&event)) {
        for (auto it = links.rbegin(); it != links.rend(); ++it)
            if (attached(*it) && (*it)->FocusControl(focus->field))
                return;
        return;
    }
    for (TDataLink *link : links) {
        if (!attached(link))
            continue;
        std::visit(Overloaded{
                       [&](const FieldChange &e) { link->RecordChanged(e.field); },
                       [&](const DataSetChange &e) {
                           if (e.shift != 0)
                               link->CurrentShifted(e.shift);
                           link->DataSetChanged();
                       },
                       [&](const RowsChange &) { link->RowsChanged(); },
                       [&](const DataSetScroll &) { link->DataSetScrolled(); },
                       [&](const UpdateRecord &) { link->UpdateData(); },
                       [&](const StateChange &e) {
                           // Inactive to Browse, or Browse to Inactive, is an opening or closing;
                           // Browse to Edit, or Edit to Browse, only changes editing.
                           const TDataSetState now = m_dataSet ? m_dataSet->State() : dsInactive;
                           if (e.old == dsInactive || now == dsInactive)
                               link->ActiveChanged();
                           else
                               link->EditingChanged();
                       },
                       [&](const FocusControl &) {},
                   },
                   event);
    }
}

// ----- links -----

TDataLink::~TDataLink()
{
    if (m_source)
        m_source->detach(this);
}

void TDataLink::setDataSource(TDataSource *source)
{
    if (m_source == source)
        return;
    if (m_source)
        m_source->detach(this);
    // Set before ActiveChanged, which looks up the dataset through it; a null source also gets
    // that call, so a field link drops its field.
    m_source = source;
    if (m_source)
        m_source->attach(this);
    ActiveChanged();
}

bool TDataLink::Editing() const
{
    const TDataSet *ds = DataSet();
    return ds && (ds->State() == dsEdit || ds->State() == dsInsert);
}

bool TDataLink::Edit()
{
    return m_source && m_source->Edit();
}

// ----- field links -----

void TFieldDataLink::setFieldName(const QString &name)
{
    m_fieldName = name;
    resolveField();
    Reset();
}

void TFieldDataLink::resolveField()
{
    TDataSet *ds = DataSet();
    m_field = (ds && ds->Active() && !m_fieldName.isEmpty()) ? ds->FindField(m_fieldName) : nullptr;
}

void TFieldDataLink::Reset()
{
    // Cleared before the callback, so the control reloads with Modified already false.
    m_modified = false;
    if (OnDataChange)
        OnDataChange();
}

void TFieldDataLink::ActiveChanged()
{
    resolveField();
    if (OnActiveChange)
        OnActiveChange();
    Reset();
}

void TFieldDataLink::DataSetChanged()
{
    Reset();
}

void TFieldDataLink::RecordChanged(TField *field)
{
    if (field == m_field)
        Reset();
}

void TFieldDataLink::EditingChanged()
{
    if (OnEditingChange)
        OnEditingChange();
}

void TFieldDataLink::UpdateData()
{
    // The flag falls only after the callback returns: if it throws, the text still counts as
    // pending.
    if (m_modified) {
        if (OnUpdateData)
            OnUpdateData();
        m_modified = false;
    }
}

bool TFieldDataLink::FocusControl(TField *field)
{
    // An unresolved link has a null field, so a null request must not match it.
    if (field && field == m_field && OnFocusControl)
        return OnFocusControl();
    return false;
}
