#include "ConnectionManager/TlsParameters.h"

#include <utility>

namespace zuvo {

TlsParameters::TlsParameters(std::shared_ptr<SSL_CTX> context, std::chrono::seconds keepAliveInterval)
    : m_context(std::move(context))
    , m_keepAliveInterval(keepAliveInterval)
{
}

} // namespace zuvo
