// The real stock window over a throw-away alias folder: the tables are real table files, created empty and filled
// with the rows a test names, and every box goes to fake dialogs. The window is shown and active, so the focus moves
// as it does for a user.
#pragma once

#include "stock/VelmoUnit.h"
#include "support/FakeDialogs.h"
#include "support/TempAlias.h"

#include "support/TextPrinter.h"

#include <QString>
#include <gtest/gtest.h>

struct Product {
    const char *naim;
    int nsklad;
};
struct Line {
    const char *naim, *model;
    int kolvo;
    double zena;
};

class WindowFixture : public ::testing::Test {
protected:
    WindowFixture();
    ~WindowFixture() override;

    void fill(std::initializer_list<Product> products, std::initializer_list<Line> lines);
    // Creates and shows Form1 as the program does; the tests' rows must be in place first.
    void openWindow();
    void closeWindow();

    // What the user does.
    static void type(QWidget *widget, const QString &text);
    static void click(QWidget *widget);
    void chooseProduct(const QString &name);  // from the selector's list
    // Texts of a grid's column titles and of one of its cells, as shown.
    static QStringList titles(QAbstractItemView *grid);
    static QString cell(QAbstractItemView *grid, int row, int column);
    qint64 linesInFile() const;
    // Whether a row of a test's table belongs to the locale this run is in: "C" or "ru_RU" ("" for every locale).
    // The window's tests run once per locale (see tests/CMakeLists.txt).
    static bool inThisLocale(const char *locale);

    velmo::test::TempAlias alias{velmo::test::TempAlias::Tables::Empty};
    velmo::test::FakeDialogs dialogs;
    TForm1 *form = nullptr;
};

// The stock window with the few products and lines most tests need: Стол 1, Стул 2, Шкаф 3; three lines entered
// out of name order (Шкаф, Стол, Диван — Диван has no product).
class StockWindow : public WindowFixture {
protected:
    void SetUp() override;
};
