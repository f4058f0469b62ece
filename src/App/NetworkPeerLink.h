/*
 * Declares the network form of PeerLink, which keeps a reference to a connection manager and
 * answers every link operation by calling into it. Only the reference is stored, so the manager
 * must outlive the link. playTransfer always refuses, because a real transfer is driven elsewhere.
 */
#pragma once

#include "App/PeerLink.h"

namespace zuvo {

class ConnectionManager;

// The other computer on the local network, through the connection manager.
class NetworkPeerLink : public PeerLink {
public:
    // Marked explicit so that a ConnectionManager never turns into a link through an implicit
    // conversion.
    explicit NetworkPeerLink(ConnectionManager& connection);

    void browse() override;
    std::optional<QString> discoveryFailure() const override;
    std::optional<QString> codeOf(const DiscoveredPeer& peer) const override;
    QCoro::Task<> connect(DiscoveredPeer peer) override;
    QCoro::Task<> reconnect(DiscoveredPeer peer) override;
    QCoro::Task<> prove(QString code) override;
    void announce(const QString& host, const QString& user) override;
    void renewCode() override;
    PeerStandIn* standIn() override;
    bool isLive() const override;
    std::shared_ptr<TransferConnection> connection() const override;
    bool canAsk() const override;
    QCoro::Task<PreFlightConflictResponse> ask(QStringList paths, std::optional<MachineAccounts> accounts,
                                               std::chrono::milliseconds deadline,
                                               QList<QStringList> besideNames) override;
    // Never: the transfer runs on an engine.
    bool playTransfer(std::shared_ptr<TransferProgress> progress) override;

private:
    // Not owned and never rebound: one link always speaks for the one manager it was built with.
    ConnectionManager& m_connection;
};

} // namespace zuvo
