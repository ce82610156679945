#include "bench/StockLines.h"

#include <cmath>
#include <iterator>

namespace velmo::bench {

namespace {

const char *const kKinds[] = {
    "Болт", "Гайка", "Шайба", "Винт", "Сверло", "Ключ", "Кабель", "Провод", "Лампа", "Краска", "Труба", "Кран",
    "Фильтр", "Ремень", "Насос", "Клей", "Замок", "Петля", "Скоба", "Пила", "Муфта", "Хомут", "Дюбель", "Анкер",
    "Шуруп", "Гвоздь", "Заклёпка", "Рулетка", "Уровень", "Молоток", "Отвёртка", "Щётка", "Эмаль", "Лак", "Шпатель",
};

const char *const kSyllables[] = {
    "ба", "ва", "га", "да", "ка", "ла", "ма", "на", "па", "ра", "са", "та", "ко", "ло", "мо", "но", "ро", "то",
    "ки", "ли", "ми", "ни", "ри", "ти", "зу", "ку", "лу", "ру", "ту", "ше", "же", "че", "бо", "во", "го", "до",
    "ен", "ор", "ус", "ин", "ёт", "як", "юр", "эл", "фа", "хо", "цы", "щи",
};

} // namespace

QString LineGenerator::word(int syllables)
{
    QString w;
    for (int i = 0; i < syllables; ++i)
        w += QString::fromUtf8(kSyllables[pick(int(std::size(kSyllables)))]);
    return w;
}

QString LineGenerator::productName()
{
    QString name = QString::fromUtf8(kKinds[pick(int(std::size(kKinds)))]);
    QString brand = word(2 + pick(3));
    brand[0] = brand[0].toUpper();
    name += QLatin1Char(' ') + brand;
    return name.left(20);
}

StockLine LineGenerator::next()
{
    StockLine line;
    line.naim = productName();
    line.model = QStringLiteral("%1-%2 %3")
                     .arg(word(1).toUpper())
                     .arg(100 + pick(9900))
                     .arg(word(3 + pick(4)))
                     .left(50);
    line.kolvo = 1 + pick(500);
    line.zena = std::round((0.5 + double(pick(10'000'000)) / 100.0) * 100.0) / 100.0;
    return line;
}

} // namespace velmo::bench
