// What the clerk would be told: the message of the dataset layer's error a call raises, for tests that compare it.
#pragma once

#include "dataset/Exceptions.h"

#include <QString>

namespace velmo::test {

// The message of the `E` that `f` raises, or `none` when it raises nothing (an error of another class goes on up).
template <class E = Exception, class F>
QString errorOf(F &&f, const QString &none = QStringLiteral("<no error>"))
{
    try {
        f();
    } catch (const E &e) {
        return e.Message;
    }
    return none;
}

} // namespace velmo::test
