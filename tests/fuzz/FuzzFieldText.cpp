// The quantity and price texts as the stock window hands them to its fields (what an editor does with a pasted
// text), through the window's own rules, on real table files. Each input goes to the quantity and then to the
// price of one stock line in Edit. Whatever the text, it is stored exactly as the conversion reads it and within
// the rules (quantity -32768..32767, price a finite number not below 0), or it is refused with one of the dataset's
// errors and the field keeps its value; the line stays in Edit either way.
#include "FuzzCheck.h"
#include "controls/TApplication.h"
#include "dataset/Conversions.h"
#include "dataset/Exceptions.h"
#include "stock/VelmoUnit.h"
#include "support/FakeDialogs.h"
#include "support/TempAlias.h"

#include <QCoreApplication>
#include <QLocale>
#include <cmath>
#include <cstdio>

using velmo::fuzz::check;

namespace {

struct Window {
    velmo::test::TempAlias alias{velmo::test::TempAlias::Tables::Demo};
    velmo::test::FakeDialogs dialogs;
};
Window *window = nullptr;

// Hands `text` to `field`; true when it was taken without an error. Any other kind of exception escapes and
// ends the run as a finding.
bool handOver(TField *field, const QString &text)
{
    try {
        field->setText(text);
        return true;
    } catch (const EConvertError &) {
    } catch (const EDatabaseError &) {
    } catch (const EAbort &) {
    }
    return false;
}

void quantity(const QString &text)
{
    TField *kolvo = Form1->Table2Kolvo;
    const QVariant before = kolvo->Value();
    window->dialogs.clear();
    if (!handOver(kolvo, text)) {
        check(kolvo->Value() == before, "a refused quantity changed the field", text);
        return;
    }
    if (!window->dialogs.texts(velmo::test::FakeDialogs::Message).isEmpty()) {
        // "Слишком большое значение": shown, nothing stored.
        check(kolvo->Value() == before && StrToInt64(text) > 32767, "the quantity limit misfired", text);
        return;
    }
    check(!kolvo->IsNull() && kolvo->AsInteger() >= -32768 && kolvo->AsInteger() <= 32767, "quantity out of range", text);
    check(kolvo->AsInteger() == StrToInt(text), "the stored quantity is not the text's value", text);
}

void price(const QString &text)
{
    TField *zena = Form1->Table2Zena;
    const QVariant before = zena->Value();
    if (!handOver(zena, text)) {
        check(zena->Value() == before, "a refused price changed the field", text);
        return;
    }
    if (text.trimmed().isEmpty()) {
        check(zena->IsNull(), "a blank price is not empty", text);
        return;
    }
    const double v = zena->AsFloat();
    check(std::isfinite(v) && v >= 0, "a price that is no number or below 0 was stored", text);
    check(v == StrToFloat(text), "the stored price is not the text's value", text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new TApplication(*argc, *argv);  // lives for the whole run
    window = new Window;
    Application->CreateForm(Form1);
    Form1->Table2->Edit();
    std::fprintf(stderr, "field_text: locale %s, decimal separator '%s'\n", qPrintable(QLocale::system().name()),
                 qPrintable(QString(QLocale::system().decimalPoint())));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QString text = velmo::fuzz::text(data, size);
    quantity(text);
    price(text);
    check(Form1->Table2->State() == dsEdit, "the line left Edit");
    // Between two of a clerk's hand-overs the event loop runs (repaints, deferred deletes); without it the posted
    // events would pile up over millions of inputs.
    static unsigned inputs = 0;
    if (++inputs % 256 == 0)
        QCoreApplication::processEvents();
    return 0;
}
