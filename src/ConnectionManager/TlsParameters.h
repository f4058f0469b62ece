#pragma once

#include <openssl/types.h>

#include <chrono>
#include <memory>

namespace zuvo {

// What a TLS-over-TCP connection or listener is made with: the TLS context (local identity and
// the peer verify rule) and the TCP keep-alive. Cheap to copy; a session keeps its copy, and so
// the context and its verify rule, for as long as it lives.
class TlsParameters {
public:
    TlsParameters(std::shared_ptr<SSL_CTX> context, std::chrono::seconds keepAliveInterval);

    SSL_CTX* context() const { return m_context.get(); }
    std::chrono::seconds keepAliveInterval() const { return m_keepAliveInterval; }

private:
    std::shared_ptr<SSL_CTX> m_context;
    std::chrono::seconds m_keepAliveInterval;
};

} // namespace zuvo
