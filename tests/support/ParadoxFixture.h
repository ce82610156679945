// Paradox table files for tests, written by Debian's pxlib (through its installed header, in tests only), so the
// reader is checked against a writer that is not ours. Text is encoded in the code page the header then names
// (Windows-1251 when it names none).
//
// Values per field kind: Alpha a QString, Short/Long/AutoIncrement an integer, Money/Number a double, Logical a
// bool, Date a day number as Paradox counts them (1 = 1 January of the year 1); an empty QVariant is a blank field.
// A failure to write is a test failure (std::runtime_error).
#pragma once

#include <QString>
#include <QVariant>
#include <vector>

namespace velmo::test {

struct PxField {
    enum Kind { Alpha, Short, Long, AutoIncrement, Money, Number, Logical, Date };
    QString name;
    Kind kind;
    int size = 0;  // alpha only
};

using PxRow = std::vector<QVariant>;

// `keyFields` > 0 writes a keyed table (its first fields the primary key, as Paradox keeps it); the index file itself
// is not written, as the reader never needs it.
void writeParadoxTable(const QString &path, const std::vector<PxField> &fields, const std::vector<PxRow> &rows,
                       int codePage = 1251, int keyFields = 0);

// The legacy stock's two tables as the old program kept them: NAIM.db (Naim A20, NSklad long) and NALICH.DB (Naim
// A20, Model A50, Kolvo short, Zena money).
const std::vector<PxField> &legacyProductFields();
const std::vector<PxField> &legacyStockFields();

// The bytes of a file, and writing them back, for making damaged copies.
QByteArray fileBytes(const QString &path);
void writeFileBytes(const QString &path, const QByteArray &bytes);

} // namespace velmo::test
