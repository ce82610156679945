// The lookup selector: shows, for the data field of its data source's current record, the list field of the
// record of the list dataset whose key field holds that value, and stores a chosen record's key into the data
// field.
//
// Showing: whenever the data field's value differs from the one shown, the selector Locates it in the list
// dataset, so the list's current record follows (a grid on the list follows the record being shown); when no list
// record has that key it shows nothing. Moving the list dataset by other means does not change what is shown.
//
// Choosing, each time storing the key without comparing it with the value already stored (the field's OnChange
// runs every time), after putting the data source's dataset into Edit if it was in Browse (automatic edit):
//   - a line chosen from the open list;
//   - a typed character, when the typed-ahead text with it is the start of a list value (case-insensitive,
//     first in list order); the typed-ahead text grows with each such character, Backspace shortens it;
//   - Up or Down while the list is closed: the previous or next list record (at either end, the same one).
// Escape only clears the typed-ahead text, or closes an open list without choosing. Alt+Down or F4 opens the list.
//
// Disabled, it takes neither focus nor input. Asked for the focus on its data field, it takes it when enabled.
// Errors of the datasets are reported through the application's error handler.
#pragma once

#include "controls/ControlDataLink.h"

#include <QComboBox>
#include <QVariant>
#include <memory>

class TDBLookupComboBoxModel;

class TDBLookupComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDBLookupComboBox(QWidget *parent = nullptr);
    ~TDBLookupComboBox() override;

    TDataSource *DataSource() const { return m_dataLink.DataSource(); }
    void setDataSource(TDataSource *source) { m_dataLink.setDataSource(source); }
    QString DataField() const { return m_dataLink.FieldName(); }
    void setDataField(const QString &fieldName) { m_dataLink.setFieldName(fieldName); }
    TField *Field() const { return m_dataLink.Field(); }

    TDataSource *ListSource() const;
    void setListSource(TDataSource *source);
    void setKeyField(const QString &fieldName);
    void setListField(const QString &fieldName);  // empty: the key field

    QString Text() const { return m_text; }          // what it shows
    QString SearchText() const { return m_search; }  // the typed-ahead text
    bool ListVisible() const;
    void SetFocus();

    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class ListLink;
    friend class ListLink;

    TDataSet *listDataSet() const;
    void resolveListFields();
    void listActiveChanged();
    void listDataChanged();
    void showDataField();
    void showKey(const QVariant &key);
    void choose(qint64 row);
    void chooseNeighbour(int step);
    void typeAhead(const QString &typed);
    qint64 firstRowStartingWith(TDataSet *list, const QString &wanted);

    ControlDataLink m_dataLink;
    std::unique_ptr<ListLink> m_listLink;
    TDBLookupComboBoxModel *m_model;
    QString m_keyFieldName, m_listFieldName;
    TField *m_keyField = nullptr;   // of the list dataset
    TField *m_listField = nullptr;  // of the list dataset
    QString m_text;
    QVariant m_shownKey;
    bool m_keyShown = false;        // m_shownKey is what the text shows
    QString m_search;
    bool m_modelStale = true;
    bool m_listMade = false;  // the popup's list view exists (made at the first showPopup)
};
