/*
 * Holds the shared TLS context and the dead-peer limit, raising any limit below one second, zero
 * or negative included, to one second.
 */
#include "ConnectionManager/TlsParameters.h"

#include <algorithm>
#include <utility>

namespace zuvo {

TlsParameters::TlsParameters(std::shared_ptr<SSL_CTX> context, std::chrono::seconds deadPeerLimit)
    : m_context(std::move(context))
    , m_deadPeerLimit(std::max(deadPeerLimit, std::chrono::seconds(1)))
{
}

void TlsParameters::setDeadPeerLimit(std::chrono::seconds limit)
{
    m_deadPeerLimit = std::max(limit, std::chrono::seconds(1));
}

} // namespace zuvo
