#pragma once

#include <openssl/types.h>

#include <chrono>
#include <memory>

namespace zuvo {

// What a TLS-over-TCP connection or listener is made with: the TLS context (local identity and
// the peer verify rule) and how soon a peer that went silent for good is noticed. Cheap to copy;
// a session keeps its copy, and so the context and its verify rule, for as long as it lives.
class TlsParameters {
public:
    // A machine switched off, or a cut network, ends the connection within this time, on the
    // side that waits as on the side that sends.
    static constexpr std::chrono::seconds kDeadPeerLimit{30};

    explicit TlsParameters(std::shared_ptr<SSL_CTX> context, std::chrono::seconds deadPeerLimit = kDeadPeerLimit);

    SSL_CTX* context() const { return m_context.get(); }
    std::chrono::seconds deadPeerLimit() const { return m_deadPeerLimit; }
    // Tests that cut a network wait less; at least a second.
    void setDeadPeerLimit(std::chrono::seconds limit);

private:
    std::shared_ptr<SSL_CTX> m_context;
    std::chrono::seconds m_deadPeerLimit;
};

} // namespace zuvo
