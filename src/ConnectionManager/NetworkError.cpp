/*
 * Keeps the description as given, plus a UTF-8 copy that what() returns.
 */
#include "ConnectionManager/NetworkError.h"

namespace zuvo {

NetworkError::NetworkError(const QString& description, int posixError)
    : m_description(description)
    , m_posixError(posixError)
    , m_utf8(description.toUtf8())
{
}

} // namespace zuvo
