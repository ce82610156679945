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
