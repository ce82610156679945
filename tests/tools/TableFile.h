// Table files written straight through SQLite's C API, bypassing the engine: the broken or foreign tables a user
// might point an alias at (a stock table without Model, a quantity stored as text, …), which the engine's own
// create would never make.
#pragma once

#include <QString>
#include <QStringList>

// Creates the SQLite file `path` and runs `statements` in it, in order. Fails the current test on any error.
void writeTableFile(const QString &path, const QStringList &statements);

// The number of rows of `table` in the file `path`, or -1 (and a test failure) when it cannot be read.
int rowCount(const QString &path, const QString &table);

// The DDL of table files as the program expects them, to start a broken variant from.
QStringList goodProductTable();
QStringList goodStockTable();
