#pragma once

#include "ConnectionManager/DiscoveredPeer.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zuvo {

// The other computer as the destination's pairing reaches it: the sources found, the
// connection to the chosen one and the proof of the typed code over it. Over the network in a
// migration; in a demonstration, made-up sources with which nothing leaves this machine.
class PeerLink {
public:
    virtual ~PeerLink() = default;

    // Lists the sources it finds as the connection manager's discovered peers.
    virtual void browse() = 0;
    // Why looking for sources does not work; nothing while it does.
    virtual std::optional<QString> discoveryFailure() const = 0;
    // The code `peer` expects to be typed, as far as this side knows it.
    virtual std::optional<QString> codeOf(const DiscoveredPeer& peer) const = 0;
    // Connects to `peer`, whose code the pairing session expects from then on; throws why it
    // could not.
    virtual QCoro::Task<> connect(DiscoveredPeer peer) = 0;
    // Connects to `peer` once more after its pairing session ended, which closes its side.
    virtual QCoro::Task<> reconnect(DiscoveredPeer peer) = 0;
    // Proves the typed `code` to the source over the connection; throws why it was refused.
    virtual QCoro::Task<> prove(QString code) = 0;
    // The connection is up, and what the transfer runs over once paired (none when nothing is to
    // be transferred over it).
    virtual bool isLive() const = 0;
    virtual std::shared_ptr<TransferConnection> connection() const = 0;
};

} // namespace zuvo
