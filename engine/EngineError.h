// The engine's one error type. Everything below the dataset layer reports failure by throwing EngineError;
// the dataset layer turns it into its own engine-error class with the same message. The kind lets callers (and
// tests) tell failures apart without parsing text; the message is what a clerk reads and names the alias, table
// or path concerned.
#pragma once

#include <QString>
#include <stdexcept>

namespace velmo::engine {

enum class ErrorKind {
    AliasNotDefined,   // no such alias in the alias file (or no alias file at all)
    AliasFileInvalid,  // the alias file exists but cannot be read or parsed
    FolderMissing,     // the alias names a folder that does not exist
    TableMissing,      // no table file of that name in the folder
    NotATable,         // the file is not a table file of this driver, or it is corrupt/truncated
    IndexMissing,      // the table has no index of the requested name
    DiskFull,
    ReadOnly,
    Locked,            // another process holds the table longer than the busy timeout
    RecordChanged,     // the row was changed by another process since it was read
    RecordDeleted,     // the row was deleted by another process since it was read
    ConstraintFailed,  // the file's own constraints refused a write
    Other,
};

class EngineError : public std::runtime_error {
public:
    EngineError(ErrorKind kind, const QString &message)
        : std::runtime_error(message.toStdString()), m_kind(kind), m_message(message) {}
    ErrorKind kind() const noexcept { return m_kind; }
    const QString &message() const noexcept { return m_message; }

private:
    ErrorKind m_kind;
    QString m_message;
};

} // namespace velmo::engine
