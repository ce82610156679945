#include "stock/StockRules.h"

#include "dataset/Conversions.h"
#include "dataset/Exceptions.h"
#include "stock/StockData.h"

void calcStockLine(TField &summa, const TField &kolvo, const TField &zena)
{
    summa.setAsFloat(stockLineTotal(kolvo, zena));
}

QString stockQuantityText(const TField &kolvo, TDataSetState tableState)
{
    QString text = kolvo.AsString();
    if (tableState == dsBrowse)
        text += QStringLiteral(" шт");
    return text;
}

void setStockQuantityText(TField &kolvo, const QString &text, const StockMessage &showMessage,
                          const std::function<void()> &focusQuantityEditor)
{
    if (StrToInt64(text) <= 32767) {
        kolvo.setAsInteger(StrToInt(text));
    } else {
        showMessage(QStringLiteral("Слишком большое значение"));
        focusQuantityEditor();
    }
}

void validateStockPrice(const TField &zena, const StockMessage &showMessage)
{
    if (zena.AsFloat() < 0) {
        showMessage(QStringLiteral("Цена должна быть положительна"));
        Abort();
    }
}

void bindStockRules(StockRules &rules, TDataSet &table, const StockFields &fields, StockWindowParts parts)
{
    rules.m_table = &table;
    rules.m_fields = fields;
    rules.m_parts = std::move(parts);
    StockRules *r = &rules;
    table.OnCalcFields = [r](TDataSet *d) { r->Table2CalcFields(d); };
    fields.Naim->OnChange = [r](TField *f) { r->Table2NaimChange(f); };
    fields.Kolvo->OnGetText = [r](TField *f, QString &text, bool display) { r->Table2KolvoGetText(f, text, display); };
    fields.Kolvo->OnSetText = [r](TField *f, const QString &text) { r->Table2KolvoSetText(f, text); };
    fields.Zena->OnValidate = [r](TField *f) { r->Table2ZenaValidate(f); };
}

void StockRules::Table2NaimChange(TField *)
{
    m_parts.showMessage(QStringLiteral("Вы выбрали ") + m_parts.productSelector()->AsString());
}

void StockRules::Table2ZenaValidate(TField *)
{
    validateStockPrice(*m_fields.Zena, m_parts.showMessage);
}

void StockRules::Table2KolvoSetText(TField *, const QString &Text)
{
    setStockQuantityText(*m_fields.Kolvo, Text, m_parts.showMessage, m_parts.focusQuantityEditor);
}

void StockRules::Table2KolvoGetText(TField *Sender, QString &Text, bool)
{
    Text = stockQuantityText(*Sender, m_table->State());
}

void StockRules::Table2CalcFields(TDataSet *)
{
    calcStockLine(*m_fields.Summa, *m_fields.Kolvo, *m_fields.Zena);
}
