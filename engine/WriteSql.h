// The texts of a write that every driver puts together alike, in the driver's own parameter style ("?1" or "$1").
// What differs stays with the driver: how a value is stored (its conversion, done before the values come here) and
// how a column's unchanged-check reads (a callback).
//
// An UPDATE or DELETE names its row by identity and requires every column to still hold what was read, so of two
// clerks' writes of one row only the first lands; an INSERT names only the columns given a value, so the table's
// own defaults fill the rest.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace velmo::engine {

class WriteSql {
public:
    explicit WriteSql(QChar mark) : m_mark(mark) {}

    // Parameter n: "?n" or "$n".
    QString param(int n) const { return m_mark + QString::number(n); }
    // "id = ?k AND <check of column 0 at ?k+1> AND ...", `check` writing the term of one column at its parameter.
    QString whereUnchanged(const QString &idSql, int firstParam, size_t columns,
                           const std::function<QString(size_t column, int param)> &check) const;
    // "a = ?1, c = ?2": the columns given a new value (quoted), parameters numbered from 1.
    QString setList(const QStringList &columns) const;
    // "INSERT INTO t (a, b) <beforeValues>VALUES (?1, ?2)", or "INSERT INTO t DEFAULT VALUES" when no column is
    // named; `columns` quoted, their parameters numbered from 1.
    QString insert(const QString &table, const QStringList &columns, const QString &beforeValues = {}) const;

private:
    QChar m_mark;
};

} // namespace velmo::engine
