// The hub between one dataset and the controls that show it. Controls never talk to a dataset directly: each owns
// a data link attached to a data source, and the source passes the dataset's events to its links in the order they
// attached, except focus requests, which go to the links in reverse order until one takes the focus (so the editor
// bound to a field takes it before a grid attached earlier would).
//
// AutoEdit (on by default): a control that starts changing data in Browse puts the dataset into Edit first.
#pragma once

#include "dataset/TDataSet.h"

#include <vector>

class TDataLink;

class TDataSource : public TComponent {
    Q_OBJECT
public:
    explicit TDataSource(QObject *owner = nullptr) : TComponent(owner) {}
    ~TDataSource() override;

    TDataSet *DataSet() const { return m_dataSet; }
    void setDataSet(TDataSet *dataSet);
    bool AutoEdit = true;
    TDataSetState State() const { return m_dataSet ? m_dataSet->State() : dsInactive; }
    // Starts an edit when AutoEdit is on and the dataset is in Browse; true when the dataset is then editing.
    bool Edit();

private:
    friend class TDataSet;
    friend class TDataLink;
    void attach(TDataLink *link);
    void detach(TDataLink *link);
    void notify(const TDataEvent &event);

    TDataSet *m_dataSet = nullptr;
    std::vector<TDataLink *> m_links;
};

// What a control keeps to follow a data source. Override the hooks it needs.
class TDataLink {
public:
    TDataLink() = default;
    TDataLink(const TDataLink &) = delete;
    TDataLink &operator=(const TDataLink &) = delete;
    virtual ~TDataLink();

    TDataSource *DataSource() const { return m_source; }
    void setDataSource(TDataSource *source);  // detaches from the old source, attaches (at the end) to the new
    TDataSet *DataSet() const { return m_source ? m_source->DataSet() : nullptr; }
    bool Active() const { return DataSet() && DataSet()->Active(); }
    bool Editing() const;
    bool Edit();  // the data source's automatic edit

protected:
    friend class TDataSource;
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() {}
    // Told just before DataSetChanged when the current record stayed the same one and rows came or went before it:
    // its row moved by `by`.
    virtual void CurrentShifted(qint64 by) { (void)by; }
    virtual void DataSetScrolled() { DataSetChanged(); }
    virtual void RecordChanged(TField *field) { (void)field; }  // a field of the current record changed
    virtual void EditingChanged() {}
    // Rows other than the pending record changed (a looked-up value); grids repaint, editors keep their text.
    virtual void RowsChanged() {}
    virtual void UpdateData() {}
    // Return true when this link's control took the focus for `field`.
    virtual bool FocusControl(TField *field) { (void)field; return false; }

private:
    TDataSource *m_source = nullptr;
};

// A link to one field of the data source's dataset, for the single-field controls (editors, selector, labels).
// The control supplies callbacks; the link resolves FieldName whenever the dataset opens or closes.
class TFieldDataLink : public TDataLink {
public:
    QString FieldName() const { return m_fieldName; }
    void setFieldName(const QString &name);
    TField *Field() const { return m_field; }
    bool Modified() const { return m_modified; }
    void setModified(bool on) { m_modified = on; }
    void Reset();  // reloads the control from the field and clears Modified

    std::function<void()> OnDataChange;     // show the field's value again
    std::function<void()> OnUpdateData;     // hand pending text to the field
    std::function<void()> OnEditingChange;  // the dataset entered or left Edit/Insert
    std::function<void()> OnActiveChange;   // the dataset opened or closed
    std::function<bool()> OnFocusControl;   // take the focus; return false when the control cannot

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void RecordChanged(TField *field) override;
    void EditingChanged() override;
    void UpdateData() override;
    bool FocusControl(TField *field) override;

private:
    void resolveField();
    QString m_fieldName;
    TField *m_field = nullptr;
    bool m_modified = false;
};
