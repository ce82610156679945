// The two ways a velmo-admin command fails. A UsageError means the command line itself is wrong and nothing was
// touched (exit 2); a CommandFailed means a well-formed command could not be carried out (exit 1). Engine and
// dataset errors are not wrapped: they reach main() as they are, so the user reads the engine's own words.
#pragma once

#include <QString>
#include <stdexcept>

namespace velmo::admin {

class AdminError : public std::runtime_error {
public:
    explicit AdminError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

class UsageError : public AdminError {
public:
    using AdminError::AdminError;
};

class CommandFailed : public AdminError {
public:
    using AdminError::AdminError;
};

} // namespace velmo::admin
