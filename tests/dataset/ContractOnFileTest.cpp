// The dataset's contract on the window's own tables over a real table file: the stock's six fields, its rules and
// its index Naim, rows put in by SQLite's own API as another tool would. Where the cursor stands and what Bof and
// Eof say after each operation, a cleared model being no value, and the statements of the contract the window
// leans on.
#include "StockFixture.h"

#include "dataset/Exceptions.h"
#include "stock/StockData.h"
#include "stock/StockRules.h"
#include "support/CoreApplication.h"
#include "support/ErrorText.h"
#include "support/TempAlias.h"
#include "support/TextPrinter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

using velmo::test::errorOf;
using velmo::test::TempAlias;

namespace {

// A throw-away alias with the stock tables; each test (or each case of a table) has its own.
class StockOnFile {
public:
    // `lines`: product names, each with its own model (the name with "-m"), quantity 1 and price 10.
    void open(std::initializer_list<const char *> lines)
    {
        alias.execSql("NAIM.db", "INSERT INTO NAIM (Naim, NSklad) VALUES ('Стол', 1), ('Шкаф', 2)");
        for (const char *naim : lines)
            addLine(QString::fromUtf8(naim), QString::fromUtf8(naim) + "-m");
        data = createStockData(&owner);
        bindStockRules(rules, *data.Table2, data.fields(),
                       {[this](const QString &text) { messages << text; }, [] {}, [this] { return data.Table2Naim; }});
        openStockData(data);
    }
    void addLine(const QString &naim, const QString &model) const
    {
        alias.execSql("NALICH.DB", QStringLiteral("INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES ('%1', '%2', 1, 10)")
                                       .arg(naim, model));
    }
    void fillNew(const QString &naim, const QString &model = QStringLiteral("Новая"))
    {
        data.Table2Naim->setAsString(naim);
        data.Table2Model->setAsString(model);
        data.Table2Kolvo->setAsInteger(2);
        data.Table2Zena->setAsFloat(5);
    }
    // Walks forward from the current record to the end and back to the start, as a loop over the table would.
    std::pair<int, int> walk() const
    {
        int forward = 0, back = 0;
        while (!t()->Eof()) {
            ++forward;
            t()->Next();
        }
        while (!t()->Bof()) {
            ++back;
            t()->Prior();
        }
        return {forward, back};
    }
    qint64 linesInFile() const { return alias.querySql("NALICH.DB", "SELECT count(*) FROM NALICH").toLongLong(); }
    TTable *t() const { return data.Table2; }

    TempAlias alias{TempAlias::Tables::Empty};
    QObject owner;
    StockData data;
    StockRules rules;
    QStringList messages;  // what the rules showed
};

class StockFile : public ::testing::Test, public StockOnFile {};

// Operation × where its record lands: Bof and Eof are clear on a record and both hold only on an empty table, so a
// loop from there visits every record once each way.
TEST(StockFileCursor, BofAndEofAreRightAfterEveryOperationWhereverTheRecordLands)
{
    struct Case {
        const char *what;
        std::initializer_list<const char *> lines;
        std::function<void(StockOnFile &)> op;
        qint64 recNo;  // where the cursor stands after it; 0: the table is empty
        const char *model;
    };
    auto insertPost = [](const char *naim, bool first) {
        return [=](StockOnFile &f) {
            first ? f.t()->First() : f.t()->Last();
            f.t()->Insert();
            f.fillNew(QString::fromUtf8(naim));
            f.t()->Post();
        };
    };
    auto editTo = [](const char *naim) {
        return [=](StockOnFile &f) {
            f.t()->Last();
            f.t()->Edit();
            f.data.Table2Naim->setAsString(QString::fromUtf8(naim));
            f.t()->Post();
        };
    };
    const Case cases[] = {
        {"post an insert made at the end, landing first", {"Стол", "Шкаф"}, insertPost("Диван", false), 1, "Новая"},
        {"post an insert made at the start, landing last", {"Стол", "Шкаф"}, insertPost("Ящик", true), 3, "Новая"},
        {"post an insert landing in the middle", {"Диван", "Шкаф"}, insertPost("Стол", false), 2, "Новая"},
        {"post the only record of an empty table", {}, insertPost("Стол", true), 1, "Новая"},
        {"post an edit moving the last record first", {"Стол", "Шкаф", "Ящик"}, editTo("Диван"), 1, "Ящик-m"},
        {"post an edit staying last", {"Стол", "Шкаф"}, editTo("Шкаф"), 2, "Шкаф-m"},
        {"post an edit landing in the middle", {"Диван", "Стол", "Шкаф", "Ящик"}, editTo("Тумба"), 3, "Ящик-m"},
        {"cancel an insert after Last", {"Стол", "Шкаф"},
         [](StockOnFile &f) { f.t()->Last(); f.t()->Insert(); f.fillNew("Диван"); f.t()->Cancel(); }, 2, "Шкаф-m"},
        {"cancel an append after First", {"Стол", "Шкаф"},
         [](StockOnFile &f) { f.t()->First(); f.t()->Append(); f.t()->Cancel(); }, 1, "Стол-m"},
        {"cancel an insert into an empty table", {}, [](StockOnFile &f) { f.t()->Insert(); f.t()->Cancel(); }, 0, ""},
        {"cancel an edit of the last record", {"Стол", "Шкаф"},
         [](StockOnFile &f) { f.t()->Last(); f.t()->Edit(); f.data.Table2Model->setAsString("x"); f.t()->Cancel(); }, 2,
         "Шкаф-m"},
        {"delete the first record", {"Диван", "Стол", "Шкаф"}, [](StockOnFile &f) { f.t()->First(); f.t()->Delete(); }, 1,
         "Стол-m"},
        {"delete the last record", {"Диван", "Стол", "Шкаф"}, [](StockOnFile &f) { f.t()->Last(); f.t()->Delete(); }, 2,
         "Стол-m"},
        {"delete the last two records of a table", {"Стол", "Шкаф"},
         [](StockOnFile &f) { f.t()->Last(); f.t()->Delete(); f.t()->Delete(); }, 0, ""},
        {"refresh after Last when another tool added a line after it", {"Стол", "Шкаф"},
         [](StockOnFile &f) { f.t()->Last(); f.addLine("Ящик", "Ящик-m"); f.t()->Refresh(); }, 2, "Шкаф-m"},
        {"refresh after First when another tool added a line before it", {"Стол", "Шкаф"},
         [](StockOnFile &f) { f.t()->First(); f.addLine("Диван", "Диван-m"); f.t()->Refresh(); }, 2, "Стол-m"},
        {"refresh after another tool emptied the table", {"Стол"},
         [](StockOnFile &f) { f.alias.execSql("NALICH.DB", "DELETE FROM NALICH"); f.t()->Refresh(); }, 0, ""},
        {"locate the last record after Last", {"Стол", "Шкаф"},
         [](StockOnFile &f) { f.t()->Last(); f.t()->Locate("Naim", QStringLiteral("Шкаф")); }, 2, "Шкаф-m"},
        {"record number of the first after First", {"Стол", "Шкаф"},
         [](StockOnFile &f) { f.t()->First(); f.t()->setRecNo(1); }, 1, "Стол-m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StockOnFile f;
        f.open(c.lines);
        c.op(f);
        ASSERT_EQ(f.t()->State(), dsBrowse);
        const qint64 count = f.t()->RecordCount();
        EXPECT_EQ(f.t()->RecNo(), c.recNo);
        EXPECT_EQ(f.data.Table2Model->AsString(), QString::fromUtf8(c.model));
        EXPECT_EQ(f.t()->Bof(), count == 0);
        EXPECT_EQ(f.t()->Eof(), count == 0);
        const auto [forward, back] = f.walk();
        EXPECT_EQ(forward, count - c.recNo + (count ? 1 : 0)) << "records visited by while (!Eof()) Next()";
        EXPECT_EQ(back, count) << "then by while (!Bof()) Prior()";
    }
}

TEST_F(StockFile, TheLiveViewsReReadClearsAnEndThatIsNoLongerOne)
{
    velmo::test::ensureCoreApplication();
    open({"Стол", "Шкаф"});
    t()->Last();
    ASSERT_TRUE(t()->Eof());
    alias.execSqlElsewhere("NALICH.DB", "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES ('Ящик', 'Ящик-m', 1, 10)");
    const QDeadlineTimer deadline(10000);
    while (t()->RecordCount() < 3 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    ASSERT_EQ(t()->RecordCount(), 3);
    EXPECT_EQ(data.Table2Model->AsString(), "Шкаф-m") << "the view stays on its record";
    EXPECT_FALSE(t()->Eof());
    t()->Next();
    EXPECT_EQ(data.Table2Model->AsString(), "Ящик-m");
}

// Every way a clerk or the window can clear a model leaves it without a value, and the post refuses it, asking the
// model's editor for the focus, with nothing written.
TEST_F(StockFile, AClearedModelIsNoValueAndThePostRefusesIt)
{
    const std::pair<const char *, std::function<void(TField &)>> clearings[] = {
        {"setText of nothing (an editor's hand-over, a paste of nothing)", [](TField &f) { f.setText(QString()); }},
        {"setText of an empty text", [](TField &f) { f.setText(QStringLiteral("")); }},
        {"setAsString of nothing", [](TField &f) { f.setAsString(QString()); }},
        {"setValue of an empty text", [](TField &f) { f.setValue(QStringLiteral("")); }},
        {"Clear", [](TField &f) { f.Clear(); }},
    };
    open({"Стол"});
    QStringList log;
    RecordingLink grid(log, "grid"), editor(log, "editor");
    grid.setDataSource(data.DataSource2);
    editor.setDataSource(data.DataSource2);
    grid.takesFocus = editor.takesFocus = true;
    for (const bool inserting : {true, false}) {
        for (const auto &[how, clear] : clearings) {
            SCOPED_TRACE(std::string(inserting ? "insert, " : "edit, ") + how);
            if (inserting) {
                t()->Insert();
                fillNew("Шкаф", "Бук");
            } else {
                t()->Edit();
            }
            clear(*data.Table2Model);
            EXPECT_TRUE(data.Table2Model->IsNull());
            EXPECT_EQ(data.Table2Model->AsString(), "");
            log.clear();
            EXPECT_EQ(errorOf<EDatabaseError>([&] { t()->Post(); }), "Field 'Модель' must have a value");
            EXPECT_EQ(log.filter("focus"), QStringList{"editor:focus Model"});
            EXPECT_EQ(t()->State(), inserting ? dsInsert : dsEdit);
            t()->Cancel();
            EXPECT_EQ(linesInFile(), 1);
            EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT Model FROM NALICH").toString(), "Стол-m");
        }
    }
    // An empty text another tool stored is the same missing model: the line cannot be saved so either.
    alias.execSql("NALICH.DB", "UPDATE NALICH SET Model = ''");
    t()->Refresh();
    EXPECT_TRUE(data.Table2Model->IsNull());
    t()->Edit();
    data.Table2Kolvo->setAsInteger(3);
    EXPECT_EQ(errorOf<EDatabaseError>([&] { t()->Post(); }), "Field 'Модель' must have a value");
}

TEST_F(StockFile, CancellingAnInsertOrAppendGoesBackToTheRecordStoodOn)
{
    open({"Диван", "Стол", "Шкаф"});
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "insert");
        t()->setRecNo(2);
        append ? t()->Append() : t()->Insert();
        fillNew("Ящик");
        EXPECT_EQ(t()->currentRow(), append ? 3 : 1) << "the new record shows at the end or at the current row";
        t()->Cancel();
        EXPECT_EQ(t()->RecNo(), 2);
        EXPECT_EQ(data.Table2Model->AsString(), "Стол-m");
        EXPECT_EQ(t()->RecordCount(), 3);
    }
}

TEST_F(StockFile, APostedRecordStaysCurrentAmongEqualKeysAndWhenItsEditMovesIt)
{
    open({"Стол", "Стол", "Шкаф"});
    for (const char *model : {"Ясень", "Акация"}) {
        SCOPED_TRACE(model);
        t()->Last();
        t()->Insert();
        fillNew("Стол", QString::fromUtf8(model));
        t()->Post();
        EXPECT_EQ(data.Table2Model->AsString(), QString::fromUtf8(model)) << "the new Стол, not an older one";
        EXPECT_EQ(data.Table2Naim->AsString(), "Стол");
        EXPECT_LE(t()->RecNo(), t()->RecordCount() - 1) << "among the Стол lines, before Шкаф";
    }
    // An edit of the first line's name to one sorting last takes it to the end; it stays current there.
    t()->First();
    const QString model = data.Table2Model->AsString();
    t()->Edit();
    data.Table2Naim->setAsString("Ящик");
    t()->Post();
    EXPECT_EQ(t()->RecNo(), t()->RecordCount());
    EXPECT_EQ(data.Table2Model->AsString(), model);
    EXPECT_EQ(data.Table2NSklad->AsString(), "") << "Ящик is no product";
}

// A line another tool wrote with a name that is not UTF-8 (a CP1251 file .import-ed by the sqlite3 shell): the clerk
// sees it with replacement characters, changes its quantity and posts; the post goes through, and the name keeps the
// bytes it had.
TEST_F(StockFile, AQuantityEditedOnALineWhoseNameIsNotUtf8KeepsTheNamesBytes)
{
    alias.execSql("NALICH.DB", "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES (CAST(x'd1f2eeeb' AS TEXT), 'cp1251', 1, 10)");
    open({"Шкаф"});
    t()->Last();  // bytes no letter of the order begins with sort after every name
    ASSERT_EQ(data.Table2Model->AsString(), QStringLiteral("cp1251"));
    EXPECT_TRUE(data.Table2Naim->AsString().contains(QChar::ReplacementCharacter));
    t()->Edit();
    data.Table2Kolvo->setAsInteger(7);
    try {
        t()->Post();
    } catch (const std::exception &e) {
        ADD_FAILURE() << "post: " << e.what();
    }
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT hex(Naim) || ' ' || typeof(Naim) || ' ' || Kolvo FROM NALICH WHERE Model = 'cp1251'")
                  .toString(),
              "D1F2EEEB text 7");
}

// A product another tool wrote with a name that is not UTF-8 (CP1251 "Ель"), with its warehouse: the clerk picks it
// for a new line, as the window's product list does (the list's Naim value into the line's Naim), and posts. The
// line names that product in the file (the same bytes), so the line's warehouse is the product's; and a line of the
// same bytes another tool wrote finds its product's warehouse too. Neither is a name of replacement characters.
TEST_F(StockFile, ALineGivenAProductWhoseNameIsNotUtf8NamesItsBytes)
{
    alias.execSql("NAIM.db", "INSERT INTO NAIM (Naim, NSklad) VALUES (CAST(x'c5ebfc' AS TEXT), 7)");
    alias.execSql("NALICH.DB", "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES (CAST(x'c5ebfc' AS TEXT), 'cp1251', 1, 10)");
    open({"Шкаф"});
    TField *productName = data.Table1->FieldByName(QStringLiteral("Naim"));
    data.Table1->First();
    while (!data.Table1->Eof() && !productName->AsString().contains(QChar::ReplacementCharacter))
        data.Table1->Next();
    ASSERT_TRUE(productName->AsString().contains(QChar::ReplacementCharacter));
    t()->Last();
    ASSERT_EQ(data.Table2Model->AsString(), QStringLiteral("cp1251"));
    EXPECT_EQ(data.Table2NSklad->AsString(), QStringLiteral("7")) << "the line's product is the one of the same bytes";
    t()->Insert();
    data.Table2Naim->setValue(productName->Value());
    data.Table2Model->setAsString(QStringLiteral("picked"));
    data.Table2Kolvo->setAsInteger(2);
    data.Table2Zena->setAsFloat(5);
    try {
        t()->Post();
    } catch (const std::exception &e) {
        ADD_FAILURE() << "post: " << e.what();
    }
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT hex(Naim) FROM NALICH WHERE Model = 'picked'").toString(), "C5EBFC");
}

// Two lines another tool wrote under CP1251 names ("Ель", "Дуб") that show alike, as replacement characters: each is
// found by its own name and deleted alone, the other left as it was.
TEST_F(StockFile, LinesWhoseNamesShowAlikeButDifferInBytesAreFoundAndDeletedApart)
{
    alias.execSql("NALICH.DB", "INSERT INTO NALICH (Naim, Model, Kolvo, Zena) VALUES (CAST(x'c5ebfc' AS TEXT), 'fir', 1, 10),"
                               " (CAST(x'c4f3e1' AS TEXT), 'oak', 1, 10)");
    open({"Шкаф"});
    for (const QString model : {QStringLiteral("fir"), QStringLiteral("oak")}) {
        SCOPED_TRACE(model.toStdString());
        ASSERT_TRUE(t()->Locate("Model", model));
        const QVariant name = data.Table2Naim->Value();
        EXPECT_EQ(data.Table2Naim->AsString(), QString(3, QChar::ReplacementCharacter));
        t()->First();
        ASSERT_TRUE(t()->Locate("Naim", name));
        EXPECT_EQ(data.Table2Model->AsString(), model);
    }
    ASSERT_TRUE(t()->Locate("Model", QStringLiteral("fir")));
    t()->Delete();
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT group_concat(hex(Naim) || ' ' || Model, ', ') FROM NALICH WHERE Model <> 'Шкаф-m'")
                  .toString(),
              "C4F3E1 oak");
}

TEST_F(StockFile, OperationsRefusedOnAClosedTableAndOutsideAChange)
{
    open({"Стол"});
    const QString closed = "Table2: Cannot perform this operation on a closed dataset";
    const QString notEditing = "Table2: Dataset not in edit or insert mode";
    const std::tuple<const char *, std::function<void()>, QString> browse[] = {
        {"Post", [&] { t()->Post(); }, notEditing},
        {"set a field", [&] { data.Table2Model->setAsString("x"); }, notEditing},
        {"setText", [&] { data.Table2Kolvo->setText("2"); }, notEditing},
    };
    for (const auto &[what, op, message] : browse) {
        SCOPED_TRACE(std::string("in Browse: ") + what);
        EXPECT_EQ(errorOf<EDatabaseError>(op), message);
        EXPECT_EQ(t()->State(), dsBrowse);
    }
    EXPECT_NO_THROW(t()->Cancel()) << "Cancel in Browse does nothing";
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT Model FROM NALICH").toString(), "Стол-m");

    t()->Close();
    const std::pair<const char *, std::function<void()>> onClosed[] = {
        {"First", [&] { t()->First(); }},     {"Next", [&] { t()->Next(); }},
        {"Insert", [&] { t()->Insert(); }},   {"Append", [&] { t()->Append(); }},
        {"Edit", [&] { t()->Edit(); }},       {"Delete", [&] { t()->Delete(); }},
        {"Refresh", [&] { t()->Refresh(); }}, {"Locate", [&] { t()->Locate("Naim", QStringLiteral("Стол")); }},
    };
    for (const auto &[what, op] : onClosed) {
        SCOPED_TRACE(std::string("closed: ") + what);
        EXPECT_EQ(errorOf<EDatabaseError>(op), closed);
        EXPECT_EQ(t()->State(), dsInactive);
    }
    EXPECT_EQ(errorOf<EDatabaseError>([&] { t()->Post(); }), notEditing);
    EXPECT_EQ(errorOf<EDatabaseError>([&] { data.Table2Model->setAsString("x"); }), notEditing);
    EXPECT_EQ(linesInFile(), 1);
}

TEST_F(StockFile, CalcFieldsRunsInItsOwnStateAndSetsOnlyCalculatedFields)
{
    open({"Стол"});
    QStringList seen;
    t()->OnCalcFields = [&](TDataSet *ds) {
        seen << QString::number(ds->State());
        seen << errorOf<EDatabaseError>([&] { data.Table2Model->setAsString("x"); });
        seen << errorOf<EDatabaseError>([&] { data.Table2Summa->setAsFloat(data.Table2Kolvo->AsInteger() * 100.0); });
    };
    t()->Edit();
    const QStringList expected{QString::number(dsCalcFields), "Table2: Field 'Модель' cannot be modified", "<no error>"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(t()->State(), dsEdit) << "the state comes back";
    EXPECT_EQ(data.Table2Summa->AsFloat(), 100.0);
    EXPECT_EQ(data.Table2Model->AsString(), "Стол-m");
    EXPECT_FALSE(t()->Modified()) << "computing is no change";
}

TEST_F(StockFile, OnSetTextStoresNothingOfItsOwnAndOnChangeRunsOnEveryStore)
{
    open({"Стол"});
    QStringList changes;
    data.Table2Model->OnSetText = [](TField *, const QString &) {};
    data.Table2Model->OnChange = [&](TField *f) { changes << f->AsString(); };
    t()->Edit();
    data.Table2Model->setText("Бук");
    EXPECT_EQ(data.Table2Model->AsString(), "Стол-m");
    EXPECT_FALSE(t()->Modified());
    EXPECT_TRUE(changes.isEmpty());
    data.Table2Model->setAsString("Бук");
    data.Table2Model->setAsString("Бук");  // the same value again: no comparison
    EXPECT_EQ(changes, QStringList({"Бук", "Бук"})) << "after the value is stored, each time";
    t()->Cancel();
    EXPECT_EQ(data.Table2Model->AsString(), "Стол-m");
}

TEST_F(StockFile, AColumnBeyondTheFieldsSurvivesAnEditAndStaysEmptyForANewLine)
{
    alias.execSql("NALICH.DB", "ALTER TABLE NALICH ADD COLUMN Note VARCHAR(40)");
    alias.execSql("NALICH.DB", "INSERT INTO NALICH (Naim, Model, Kolvo, Zena, Note) VALUES ('Шкаф', 'Купе', 1, 10, 'у окна')");
    open({});
    t()->Edit();
    data.Table2Kolvo->setAsInteger(4);
    t()->Post();
    EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT Kolvo || ' ' || Note FROM NALICH WHERE Model = 'Купе'").toString(), "4 у окна");
    t()->Insert();
    fillNew("Стол");
    t()->Post();
    EXPECT_FALSE(alias.querySql("NALICH.DB", "SELECT Note FROM NALICH WHERE Model = 'Новая'").isValid());
}

TEST_F(StockFile, LocateAndRefreshPostAChangedEditFirstAndCancelAnUnchangedOne)
{
    const std::pair<const char *, std::function<void(TTable *)>> ops[] = {
        {"Locate", [](TTable *t) { EXPECT_TRUE(t->Locate("Naim", QStringLiteral("Шкаф"))); }},
        {"Refresh", [](TTable *t) { t->Refresh(); }},
    };
    open({"Стол", "Шкаф"});
    QString inFile = "Стол-m";
    for (const auto &[what, op] : ops) {
        for (const bool changed : {false, true}) {
            SCOPED_TRACE(std::string(what) + (changed ? ", changed" : ", unchanged"));
            t()->First();
            t()->Edit();
            if (changed)
                data.Table2Model->setAsString(inFile = QString::fromUtf8(what));
            op(t());
            EXPECT_EQ(t()->State(), dsBrowse);
            EXPECT_EQ(alias.querySql("NALICH.DB", "SELECT Model FROM NALICH WHERE Naim = 'Стол'").toString(), inFile);
        }
    }
}

} // namespace

// Another tool changes the file under the line the view stands on (Диван, row id 2, the first in the order). SQLite
// gives a new line the row id a removed one had (the highest), so the identity alone cannot tell "the same line,
// changed" from "a stranger in its place": a view that followed the identity would stand on the stranger wherever
// that sorts, and a Delete would then remove it. The line changed stays under the cursor wherever it moves; the
// stranger does not: the view stands where the removed line stood (as the test above shows for a line in Browse),
// also when the clerk was changing the line and cancels only after the other tool's commit (the re-read waits for
// the cancel).
TEST(StockFileLiveView, TheLineStoodOnIsFollowedAndAStrangerUnderItsRowIdIsNot)
{
    struct Case {
        const char *what;
        const char *sql;
        bool pendingEdit;
        qint64 count;
        const char *model;  // of the line stood on afterwards
        qint64 recNo;
    };
    const Case cases[] = {
        {"replaced by a stranger while edited", "DELETE FROM NALICH WHERE Naim = 'Диван'; INSERT INTO NALICH (Naim, "
                                                "Model, Kolvo, Zena) VALUES ('Ящик', 'Ящик-m', 3, 5)", true, 2, "Шкаф-m", 1},
        {"its quantity changed, a line added before it", "UPDATE NALICH SET Kolvo = 7 WHERE Naim = 'Диван'; INSERT INTO "
                                                          "NALICH (Naim, Model, Kolvo, Zena) VALUES ('Алмаз', 'Алмаз-m', 1, 10)",
         false, 3, "Диван-m", 2},
        {"renamed", "UPDATE NALICH SET Naim = 'Ящик' WHERE Naim = 'Диван'", false, 2, "Диван-m", 2},
        {"renamed while edited", "UPDATE NALICH SET Naim = 'Ящик' WHERE Naim = 'Диван'", true, 2, "Диван-m", 2},
    };
    velmo::test::ensureCoreApplication();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StockOnFile f;
        f.open({"Шкаф", "Диван"});  // row ids 1 and 2; shown Диван, Шкаф
        f.t()->First();
        ASSERT_EQ(f.data.Table2Model->AsString(), "Диван-m");
        ASSERT_EQ(f.alias.querySql("NALICH.DB", "SELECT max(rowid) FROM NALICH").toInt(), 2);
        if (c.pendingEdit)
            f.t()->Edit();
        f.alias.execSqlElsewhere("NALICH.DB", c.sql);
        auto settled = [&] {
            return f.t()->State() == dsBrowse && f.t()->RecordCount() == c.count
                   && (f.t()->FieldByName("Naim")->AsString() != "Диван" || f.data.Table2Kolvo->AsInteger() != 1
                       || c.count != 2);
        };
        const QDeadlineTimer deadline(10000);
        for (bool cancelled = false; !settled() && !deadline.hasExpired();) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
            // Past a tick of the watch, which finds the view stale but leaves the pending record alone.
            if (c.pendingEdit && !cancelled && deadline.remainingTime() < 9000) {
                EXPECT_EQ(f.data.Table2Model->AsString(), "Диван-m") << "the pending record was disturbed";
                f.t()->Cancel();
                cancelled = true;
            }
        }
        ASSERT_TRUE(settled());
        EXPECT_EQ(f.data.Table2Model->AsString(), c.model);
        EXPECT_EQ(f.t()->RecNo(), c.recNo);
    }
}
