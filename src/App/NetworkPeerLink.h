#pragma once

#include "App/PeerLink.h"

namespace zuvo {

class ConnectionManager;

// The sources on the local network, through the connection manager.
class NetworkPeerLink : public PeerLink {
public:
    explicit NetworkPeerLink(ConnectionManager& connection);

    void browse() override;
    std::optional<QString> discoveryFailure() const override;
    std::optional<QString> codeOf(const DiscoveredPeer& peer) const override;
    QCoro::Task<> connect(DiscoveredPeer peer) override;
    QCoro::Task<> reconnect(DiscoveredPeer peer) override;
    QCoro::Task<> prove(QString code) override;
    bool isLive() const override;
    std::shared_ptr<TransferConnection> connection() const override;

private:
    ConnectionManager& m_connection;
};

} // namespace zuvo
