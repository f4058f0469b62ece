/*
 * Builds the helper client's errors through one factory per kind and turns each kind into the text
 * shown to the user. Only operationFailed carries the helper's own message; the other kinds carry
 * an empty one.
 */
#include "Helpers/HelperError.h"

namespace zuvo {

// m_utf8 is declared after m_kind and m_message, so it is filled once both are set, and what()
// then points into text that lives as long as the error does.
HelperError::HelperError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_utf8(description().toUtf8())
{
}

HelperError HelperError::operationFailed(const QString& message)
{
    return HelperError(Kind::operationFailed, message);
}

HelperError HelperError::connectionFailed()
{
    return HelperError(Kind::connectionFailed, {});
}

HelperError HelperError::notInstalled()
{
    return HelperError(Kind::notInstalled, {});
}

HelperError HelperError::timedOut()
{
    return HelperError(Kind::timedOut, {});
}

QString HelperError::description() const
{
    switch (m_kind) {
    case Kind::operationFailed:
        return QStringLiteral("Helper operation failed: ") + m_message;
    case Kind::connectionFailed:
        return QStringLiteral("Could not connect to the privileged helper");
    case Kind::notInstalled:
        return QStringLiteral("Privileged helper is not installed");
    case Kind::timedOut:
        return QStringLiteral("Privileged helper did not respond in time");
    }
    return {};
}

} // namespace zuvo
