// The tests' one QString printer: readable text (and so readable QStringLists) in failure messages, rather than
// bytes, both where gtest prints a value (quoted) and after `<<` in an assertion's message.
#pragma once

#include <QString>
#include <ostream>

inline std::ostream &operator<<(std::ostream &out, const QString &text)
{
    return out << text.toStdString();
}

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text << '"';
}
