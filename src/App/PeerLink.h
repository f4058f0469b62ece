#pragma once

#include "ConnectionManager/DiscoveredPeer.h"
#include "Transfer/Model/TransferProgress.h"
#include "Transfer/Wire/MachineAccounts.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace zuvo {

class PeerStandIn;

// The other computer as this one reaches it: the destination finds its source, connects to it
// and proves the typed code; the source makes itself known and renews its code; either asks the
// other its questions, and the transfer runs between them. Over the network in a migration; in a
// demonstration the other computer is made up, nothing leaves this machine, and the user acts
// for it.
class PeerLink {
public:
    virtual ~PeerLink() = default;

    // ---- The destination's side.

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

    // ---- The source's side.

    // Makes this computer known to destinations as `user` on `host`; its pairing session begins
    // when one connects.
    virtual void announce(const QString& host, const QString& user) = 0;
    // A new pairing session after the last one ended (its window closed or its attempts were
    // used up), unless one that takes attempts has begun already.
    virtual void renewCode() = 0;

    // ---- Both.

    // Whom the user acts through for a made-up other computer; nothing for a real one, which
    // acts by itself.
    virtual PeerStandIn* standIn() = 0;
    // The connection is up, and what the transfer runs over once paired (none when nothing is to
    // be transferred over it).
    virtual bool isLive() const = 0;
    virtual std::shared_ptr<TransferConnection> connection() const = 0;
    // The source may ask the destination its questions: a connection to it was made (it may
    // have ended since, which the question then says).
    virtual bool canAsk() const = 0;
    // Source: asks the destination which of `paths` it already has, telling it this side's
    // `accounts` when there are, and under which of each list of `besideNames` it would place a
    // file beside another; throws why no answer came by `deadline`.
    virtual QCoro::Task<PreFlightConflictResponse> ask(QStringList paths, std::optional<MachineAccounts> accounts,
                                                       std::chrono::milliseconds deadline,
                                                       QList<QStringList> besideNames) = 0;
    // Plays this side's transfer into `progress` when the other computer is made up, and then
    // moves the wizard on; false for a real one, whose transfer runs on an engine over
    // connection().
    virtual bool playTransfer(std::shared_ptr<TransferProgress> progress) = 0;
};

} // namespace zuvo
