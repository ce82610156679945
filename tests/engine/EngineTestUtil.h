// Small helpers shared by the engine's tests.
#pragma once

#include "support/TextPrinter.h"

#include "engine/EngineError.h"
#include "tests/engine/WithoutFileOverride.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace velmo::test {

// Runs `f`, which must throw EngineError; returns it (or fails the test and returns nothing).
inline std::optional<engine::EngineError> engineErrorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const engine::EngineError &e) {
        return e;
    }
    ADD_FAILURE() << "no EngineError was thrown";
    return std::nullopt;
}

// Sets (or, with nullopt, unsets) an environment variable for the scope, restoring it afterwards.
class EnvVar {
public:
    EnvVar(const char *name, std::optional<QString> value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_saved = qgetenv(name);
        if (value)
            qputenv(name, value->toLocal8Bit());
        else
            qunsetenv(name);
    }
    ~EnvVar()
    {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }
    EnvVar(const EnvVar &) = delete;
    EnvVar &operator=(const EnvVar &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_saved;
};

} // namespace velmo::test
