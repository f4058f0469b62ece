#pragma once

#include "ConnectionManager/TlsParameters.h"
#include "Platform/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <openssl/types.h>

#include <memory>
#include <optional>

namespace zuvo {

// The machine's TLS identity and the peer certificate pinned for the current connection.
//
// The identity is a P-256 key that lives only in memory and a self-signed certificate for it,
// made once per process. Each handshake runs the verify rule: while nothing is pinned any peer
// certificate is accepted and its leaf captured; once the connection manager has pinned the
// captured certificate, only byte-for-byte that certificate is accepted, until the pin is
// discarded on disconnect. Both the connecting and the listening side present their
// certificate and run the rule. Certificates are handled as their DER bytes.
class CertificateManager {
public:
    explicit CertificateManager(Clock& clock = Clock::system());
    ~CertificateManager();
    CertificateManager(const CertificateManager&) = delete;
    CertificateManager& operator=(const CertificateManager&) = delete;

    // Makes the key and certificate. A failure is logged and leaves the manager without an
    // identity; connections then present no certificate.
    void createEphemeralIdentity();
    bool hasLocalIdentity() const;
    // The DER of the local certificate; empty without an identity.
    QByteArray localCertificate() const;

    // A new TLS context for a listener or an outgoing connection; the same for both roles, and
    // one may serve many connections. Its verify rule holds the manager weakly and rejects every
    // peer once the manager is gone; no session is resumed.
    TlsParameters makeTLSParameters(bool isServer) const;

    void pinRemoteCertificate(const QByteArray& certificate);
    void discardPinnedCertificate();
    const std::optional<QByteArray>& pinnedRemoteCertificate() const;

    // The leaf the verify rule captured while nothing was pinned.
    const std::optional<QByteArray>& capturedPeerCertificate() const;
    void clearCapturedPeerCertificate();

    // The verify rule on a peer's certificate chain, leaf first: true accepts.
    bool verifyPeer(const QList<QByteArray>& chain);

    // The self-signed certificate of `privateKey`, valid from `now` for 365 days. Throws
    // CertificateError.
    static QByteArray buildSelfSignedCertificateDER(EVP_PKEY* privateKey, const QDateTime& now);

    struct State;

private:
    Clock& m_clock;
    std::shared_ptr<State> m_state;
};

} // namespace zuvo
