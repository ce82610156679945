// Small helpers shared by the engine's tests.
#pragma once

#include "support/TextPrinter.h"

#include "engine/EngineError.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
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

// Root writes to any file whatever its mode bits; drop that override for the scope (on this thread) so a
// read-only file or folder is one, as it is for a clerk.
class WithoutFileOverride {
public:
    WithoutFileOverride()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        syscall(SYS_capset, &m_header, reduced);
    }
    ~WithoutFileOverride() { syscall(SYS_capset, &m_header, m_saved); }
    WithoutFileOverride(const WithoutFileOverride &) = delete;
    WithoutFileOverride &operator=(const WithoutFileOverride &) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
};

} // namespace velmo::test

// Readable QStrings in gtest's failure messages and after `<<` in assertions.
inline std::ostream &operator<<(std::ostream &os, const QString &s)
{
    return os << s.toStdString();
}

