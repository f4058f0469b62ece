#pragma once

#include "App/PeerLink.h"
#include "App/PeerStandIn.h"

#include <QList>

namespace zuvo {

class Session;

// The demonstration's other computer. As the destination's source: three made-up computers,
// listed at once, which take the demo code and never open a connection; a made-up source keeps
// its side of the pairing whatever happens, so connecting again changes nothing. As the source's
// destination: a made-up computer the user connects and types the code for, which answers every
// question at once as the new computer of the story (its name, its accounts, its disk, its
// enrolment, no file of the source there). Either way the transfer is the story's, played here.
class DemoPeerLink : public PeerLink, public PeerStandIn {
public:
    static constexpr const char* kPairingCode = "737373";
    // What a made-up source without a code of its own expects.
    static constexpr const char* kFallbackPairingCode = "650318";
    // The made-up new computer that this computer, as the source, moves to.
    static constexpr const char* kDestinationHostName = "Maya's New Workstation";

    explicit DemoPeerLink(Session& session);

    // Three made-up sources, one over each link, all with the demo code.
    static const QList<DiscoveredPeer>& peers();
    // What the made-up new computer answers.
    static PreFlightConflictResponse destinationAnswer();

    void browse() override;
    std::optional<QString> discoveryFailure() const override;
    std::optional<QString> codeOf(const DiscoveredPeer& peer) const override;
    // Arms the pairing session's expiry with the source's code.
    QCoro::Task<> connect(DiscoveredPeer peer) override;
    QCoro::Task<> reconnect(DiscoveredPeer peer) override;
    // Compares the code with the chosen source's; a match confirms the pairing on both sides.
    QCoro::Task<> prove(QString code) override;
    // Nothing is announced: no other computer is there to find this one.
    void announce(const QString& host, const QString& user) override;
    // The made-up destination's session begins again with the demo code.
    void renewCode() override;
    PeerStandIn* standIn() override;
    bool isLive() const override;
    std::shared_ptr<TransferConnection> connection() const override;
    bool canAsk() const override;
    QCoro::Task<PreFlightConflictResponse> ask(QStringList paths, std::optional<MachineAccounts> accounts,
                                               std::chrono::milliseconds deadline,
                                               QList<QStringList> besideNames) override;
    bool playTransfer(std::shared_ptr<TransferProgress> progress) override;

    // The made-up destination connects: its session begins with the demo code.
    void connectDestination() override;
    // The made-up destination types the code shown: the pairing is confirmed on both sides.
    void typeShownCode() override;

private:
    Session& m_session;
    // The code of the source last connected to.
    QString m_expectedCode;
    // A made-up destination has connected to this source.
    bool m_destinationConnected = false;
};

} // namespace zuvo
