#include "dataset/TDataSource.h"

#include <algorithm>

TDataSource::~TDataSource()
{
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

void TDataSource::notify(TDataEvent event, const void *info)
{
    // Links may come and go while they are told; each is told only while still attached.
    const auto links = m_links;
    auto attached = [this](TDataLink *link) { return std::find(m_links.begin(), m_links.end(), link) != m_links.end(); };
    if (event == deFocusControl) {
        auto *field = static_cast<TField *>(const_cast<void *>(info));
        for (auto it = links.rbegin(); it != links.rend(); ++it)
            if (attached(*it) && (*it)->FocusControl(field))
                return;
        return;
    }
    for (TDataLink *link : links) {
        if (!attached(link))
            continue;
        switch (event) {
        case deFieldChange: link->RecordChanged(static_cast<TField *>(const_cast<void *>(info))); break;
        case deRecordChange: link->RecordChanged(nullptr); break;
        case deDataSetChange: link->DataSetChanged(); break;
        case deRowsChange: link->RowsChanged(); break;
        case deDataSetScroll: link->DataSetScrolled(); break;
        case deLayoutChange: link->LayoutChanged(); break;
        case deUpdateRecord: link->UpdateData(); break;
        case deUpdateState: {
            const TDataSetState old = info ? *static_cast<const TDataSetState *>(info) : dsInactive;
            const TDataSetState now = m_dataSet ? m_dataSet->State() : dsInactive;
            if (old == dsInactive || now == dsInactive)
                link->ActiveChanged();
            else
                link->EditingChanged();
            break;
        }
        case deFocusControl: break;
        }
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

void TFieldDataLink::LayoutChanged()
{
    resolveField();
    Reset();
}

void TFieldDataLink::DataSetChanged()
{
    Reset();
}

void TFieldDataLink::RecordChanged(TField *field)
{
    if (field == nullptr || field == m_field)
        Reset();
}

void TFieldDataLink::EditingChanged()
{
    if (OnEditingChange)
        OnEditingChange();
}

void TFieldDataLink::UpdateData()
{
    if (m_modified) {
        if (OnUpdateData)
            OnUpdateData();
        m_modified = false;
    }
}

bool TFieldDataLink::FocusControl(TField *field)
{
    if (field && field == m_field && OnFocusControl)
        return OnFocusControl();
    return false;
}
