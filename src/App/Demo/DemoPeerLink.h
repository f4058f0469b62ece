#pragma once

#include "App/PeerLink.h"

#include <QList>

namespace zuvo {

class ConnectionManager;

// The demonstration's sources: three made-up computers, listed at once, which take the demo code
// and never open a connection. A made-up source keeps its side of the pairing whatever happens,
// so connecting again changes nothing.
class DemoPeerLink : public PeerLink {
public:
    static constexpr const char* kPairingCode = "737373";
    // What a made-up source without a code of its own expects.
    static constexpr const char* kFallbackPairingCode = "650318";

    explicit DemoPeerLink(ConnectionManager& connection);

    // Three made-up sources, one over each link, all with the demo code.
    static const QList<DiscoveredPeer>& peers();

    void browse() override;
    std::optional<QString> discoveryFailure() const override;
    std::optional<QString> codeOf(const DiscoveredPeer& peer) const override;
    // Arms the pairing session's expiry with the source's code.
    QCoro::Task<> connect(DiscoveredPeer peer) override;
    QCoro::Task<> reconnect(DiscoveredPeer peer) override;
    // Compares the code with the chosen source's; a match confirms the pairing on both sides.
    QCoro::Task<> prove(QString code) override;
    bool isLive() const override;
    std::shared_ptr<TransferConnection> connection() const override;

private:
    ConnectionManager& m_connection;
    // The code of the source last connected to.
    QString m_expectedCode;
};

} // namespace zuvo
