// A small window over the two stock tables, for the controls' tests: the product table (default fields) and the
// stock table with the window's own six fields and rules, bound as the window binds them (stock/StockData,
// stock/StockRules: a text by state, a text kept out, a value refused silently, a notice), a data source, a shown and active TForm to put controls on, a plain line
// editor to move the focus to, and the fake dialogs.
#pragma once

#include "controls/TForm.h"
#include "dataset/TDataSource.h"
#include "dataset/TField.h"
#include "stock/StockRules.h"
#include "support/FakeDialogs.h"
#include "support/MemoryTable.h"
#include "support/TextPrinter.h"

#include <QLineEdit>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class FormFixture : public ::testing::Test {
public:
    // Types the text key by key, Cyrillic letters included.
    static void type(QWidget *widget, const QString &text);
    // Whether a row of a test's table belongs to the locale this run is in: "C" or "ru_RU" ("" for every locale).
    // The controls' tests run once per locale (see tests/CMakeLists.txt).
    static bool inThisLocale(const char *locale);

protected:
    FormFixture();
    ~FormFixture() override;

    // Shows the window and makes it the active one, so focus moves as it does for the user.
    void showForm();
    // Moves the focus to the plain editor, as a click on another control would.
    void leave();

    velmo::test::FakeDialogs dialogs;
    // What the quantity rule does after keeping a value out, where the window moves the focus to its quantity
    // editor; nothing unless a test sets it.
    std::function<void()> focusQuantityEditor;
    std::shared_ptr<velmo::test::MemoryStore> productRows, stockRows;
    TForm *form;
    QLineEdit *other;
    velmo::test::TMemoryDataSet *Table1, *Table2;
    TDataSource *DataSource2;
    TStringField *Table2Naim, *Table2Model;
    TSmallintField *Table2Kolvo;
    TCurrencyField *Table2Zena, *Table2Summa;
    TIntegerField *Table2NSklad;
    StockRules rules;
};
