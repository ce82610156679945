/*
 * Errors copy their text to UTF-8 once, so changing Message later does not reach what().
 */
#include "dataset/Exceptions.h"

Exception::Exception(const QString &message)
    : Message(message), m_utf8(message.toStdString()), m_address(__builtin_return_address(0))
{
}

Exception::~Exception() = default;

void Abort()
{
    throw EAbort();
}

QString WithFullStop(const QString &message)
{
    // isEmpty() goes first: back() needs a character.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}
