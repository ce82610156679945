// The error classes of the dataset platform. Every failure is thrown, never returned. The message loop shows
// `Message` (with the full-stop rule); `ClassName()` names the class in the start-up failure box.
//
//   Exception
//   ├── EAbort          silent: unwinds like any error, shows nothing
//   ├── EConvertError   a text that is not a number ("'%s' is not a valid integer value")
//   └── EDatabaseError  dataset and field errors ("Table2: Field 'Модель' must have a value")
//       └── EDBEngineError  the engine's own errors, message as the engine worded it
#pragma once

#include <QString>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(const QString &message);
    ~Exception() override;
    virtual QString ClassName() const { return QStringLiteral("Exception"); }
    const char *what() const noexcept override { return m_utf8.c_str(); }
    // Where in the module the error was raised, for the start-up failure box.
    const void *ExceptAddr() const noexcept { return m_address; }

    QString Message;

private:
    std::string m_utf8;
    const void *m_address;
};

class EAbort : public Exception {
public:
    explicit EAbort(const QString &message = QStringLiteral("Operation aborted")) : Exception(message) {}
    QString ClassName() const override { return QStringLiteral("EAbort"); }
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EConvertError"); }
};

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EDatabaseError"); }
};

class EDBEngineError : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
    QString ClassName() const override { return QStringLiteral("EDBEngineError"); }
};

// Raises the silent exception.
[[noreturn]] void Abort();

// The text a message box shows for an error: the message, with a full stop added when its last character sorts
// after "." (so "… must have a value" and even "…?" gain one; "….", "…)" and an empty text do not).
QString WithFullStop(const QString &message);
