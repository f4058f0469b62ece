#pragma once

#include "App/ListModel.h"
#include "App/PeerRow.h"
#include "App/StepController.h"
#include "ConnectionManager/ConnectionError.h"
#include "ConnectionManager/DisconnectionReason.h"
#include "ConnectionManager/DiscoveredPeer.h"
#include "Platform/Completion.h"
#include "Transfer/Model/DeviceRole.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace zuvo {

// The stage from the role to a confirmed pairing: the role screen's choice, discovery, the
// destination's choice of a source, the code on both sides, and the handshake that builds this
// side's engine. Every field has a change signal, emitted only when a write changes it.
//
// Each side reaches the other through the session's peer link: the network, or in a
// demonstration a made-up other computer that never connects and for which the user acts.
//
// Pairing finishes only when it happened: the destination's typed code is proved to the source
// over the live connection, the source completes once the connection manager recorded both
// confirmations (after it published the session), and nothing advances past pairing without a
// live connection.
class PairingController : public StepController {
    Q_OBJECT

public:
    // How long six typed digits wait before they are submitted by themselves.
    static constexpr std::chrono::milliseconds kAutoSubmitDelay{300};
    // How often the pairing window's countdown is read.
    static constexpr std::chrono::seconds kCountdownTick{1};

    explicit PairingController(Session& session, QObject* parent = nullptr);

    const std::optional<DiscoveredPeer>& selectedPeer() const { return m_selectedPeer; }
    // A peer with the identifier of the stored one replaces it without a notification.
    void setSelectedPeer(const std::optional<DiscoveredPeer>& peer);
    const std::optional<QString>& pairingCode() const { return m_pairingCode; }
    void setPairingCode(const std::optional<QString>& code);
    bool isPairingConfirmed() const { return m_isPairingConfirmed; }
    void setPairingConfirmed(bool confirmed);
    // Why this machine's last pairing attempt failed (a connect, the exchange, an expired
    // session), or why the session ended while it waited (the window closed, the other computer
    // ended it or went away), until the next attempt; nothing while none failed.
    const std::optional<ConnectionError>& pairingError() const { return m_pairingError; }
    // True while the destination connects for or proves the typed code.
    bool isPairingInProgress() const { return m_isPairingInProgress; }
    // Source: the destination the code is shown for left without pairing: its user ended the
    // session (peerEndedSession), or its connection ended without a word (peerLost). The code
    // stays live for whoever types it. Also, on discovery, why the paired destination left before
    // the transfer. Nothing once a destination connects again, the session ends or the step
    // changes.
    const std::optional<ConnectionError>& destinationLeft() const { return m_destinationLeft; }
    // Source: the code shown is not the first one this pairing step showed: a session ended and
    // a new one, with a new code, followed.
    bool isCodeRenewed() const { return m_codeRenewed; }
    // Destination: this side tried again while the source took no codes, its attempts used up,
    // and it still takes none: the code to type is the one the source shows once its user tries
    // again there. Until a code is taken, or the pairing ends.
    bool awaitsNewCode() const { return m_awaitsNewCode; }

    // ---- What the discovery and pairing screens show.

    // The sources found, each with why the profile refuses it, in the order found.
    const ListModel<PeerRow>& peers() const { return m_peers; }
    // A Thunderbolt link could carry the migration: the profile allows it and a bridge, or a
    // source over it, was found.
    bool isThunderboltAvailable() const { return m_thunderboltAvailable; }
    // On the source, a destination's connection is ready.
    bool isIncomingPeerReady() const;
    // The addresses of the destination connected to this source; none while none is.
    const QStringList& incomingPeerAddresses() const;
    // On the source, the addresses whose pairing attempts failed.
    const QStringList& failedAttemptAddresses() const;
    // The link the pairing runs over: the chosen source's, else the one in use; nothing when it
    // cannot be told.
    const std::optional<ConnectionType>& link() const { return m_link; }
    // The code to show: this migration's, else the pairing session's.
    const std::optional<QString>& codeToShow() const { return m_codeToShow; }
    // The seconds left in the pairing session's window, read anew every kCountdownTick while the
    // pairing step is current and the window is open; on the destination, the whole window until
    // its first connection to the chosen source is made.
    double secondsRemaining() const { return m_secondsRemaining; }
    // The pairing session ran out of time or attempts.
    bool isSessionExpired() const;

    // Why the profile does not let this machine reach a source over `transport`; nothing when it
    // may. A link that cannot be told is judged as Wi-Fi.
    std::optional<QString> transportRefusal(const std::optional<ConnectionType>& transport) const;
    // The role screen's choice: the source announces this machine under its host and user
    // names (its code comes when a destination connects), the destination browses (in a
    // demonstration it lists the made-up sources, however often it comes back here); then on to
    // discovery.
    void chooseRole(DeviceRole role);
    // Why the destination cannot look for sources (the network's discovery service is missing);
    // nothing while it can, and always nothing in a demonstration.
    std::optional<QString> discoveryFailure() const;
    // Source: the network announces this machine since it last began advertising.
    bool isAdvertised() const;
    // Discovery could not start, or stopped working: advertising (the source) or browsing (the
    // destination) starts again. A demonstration's destination lists its made-up sources again.
    void retryDiscovery();
    // The destination's choice of a source: selected, on to pairing, and connected in the
    // background; a failed connect is kept in pairingError.
    void selectPeer(const DiscoveredPeer& peer);
    // The destination's typed code, proved to the source over the connection (a new one at once
    // when it is gone, with no change of screen):
    // paired, the handshake completes and the wizard moves to the account mapping; not paired,
    // pairingError says why and the step stays. Ignored while an attempt runs.
    QCoro::Task<> submitPairingCode(QString code);
    // The other computer is made up: it does nothing by itself, and the user acts for it.
    bool isPeerMadeUp() const;
    // A source whose destination is made up goes on as if it acted: on the discovery step as if
    // it had connected, on the pairing step as if the code had been typed there.
    void actForPeer();
    // Back from discovery to the role: advertising and browsing stop.
    void leaveDiscovery();
    // The destination's code as typed so far, `complete` once six digits are there: a complete
    // code is submitted by itself after kAutoSubmitDelay unless the typing goes on, the step
    // changes or a new migration begins first.
    void enterCode(const std::optional<QString>& complete);
    // Try Again after the pairing session ended: the source starts a new session with a new
    // code and all its attempts, the destination connects anew to its chosen source (whose new
    // session starts with that connection; a made-up source never closed its own).
    void retryPairing();
    // Try Again once the other computer left after the pairing: a new migration in the same role,
    // on discovery, looking for the other computer (or advertising to it) again.
    void pairAgain();
    // Source: the paired destination left before the transfer (`why`): as pairAgain(), at once,
    // so that it can connect again and pair with the code then shown; destinationLeft() says why.
    void waitForDestinationAgain(const ConnectionError& why);
    // Back from the account mapping: the pairing ends on both computers (the other hears this one
    // end the session) and this one pairs again, as pairAgain() does; true then. A
    // demonstration's pairing only starts again, and false says that its step goes back to
    // discovery.
    bool leavePairing();
    // Cancel on the pairing step, on either side: the connection and the pairing session end,
    // advertising or browsing go on, and the wizard steps back to discovery.
    void cancelPairing(DisconnectionReason reason);
    // Hands the live connection on (paired()) for this side's engine, marks the pairing confirmed
    // and moves on. Nothing happens without a live connection; a demonstration hands nothing on.
    void completePairingHandshake();

    // ---- Pairing without a person at the keyboard (managed mode): the organisation's secret
    // stands for the typed code, and the wizard stays where it is. The role is the session's.

    // The source lets in only a destination that proves `secret`; none: the typed code.
    void requirePairingSecret(const std::optional<QString>& secret);
    // The source announces itself as `user` on `host`, with a new pairing session.
    void advertise(const QString& host, const QString& user);
    // The destination browses for sources.
    void browse();
    // The destination chooses `peer` and connects to it; throws why it could not.
    QCoro::Task<> connectTo(DiscoveredPeer peer);
    // The destination proves `code` to the source over the connection; throws why the source
    // did not accept it.
    QCoro::Task<> proveCode(QString code);
    // A connection to the other computer is there, and whether both sides confirmed the pairing
    // on it (sessionChanged() tells of each, and of the session's expiry).
    bool hasSession() const;
    bool isConfirmedByBothSides() const;
    // Hands the connection on (paired()) and marks the pairing confirmed; false without one.
    bool handOverSession();
    // The connection ends; the pairing session and the wizard stay.
    void dropConnection(DisconnectionReason reason);

    // A new migration: no peer, code, pairing or error, and no attempt under way.
    void reset();

Q_SIGNALS:
    void selectedPeerChanged();
    void pairingCodeChanged();
    void isPairingConfirmedChanged();
    void pairingErrorChanged();
    void isPairingInProgressChanged();
    void destinationLeftChanged();
    void isCodeRenewedChanged();
    void awaitsNewCodeChanged();
    void discoveryFailureChanged();
    void advertisedChanged();
    void isThunderboltAvailableChanged();
    void isIncomingPeerReadyChanged();
    void incomingPeerAddressesChanged();
    void failedAttemptAddressesChanged();
    void linkChanged();
    void codeToShowChanged();
    void secondsRemainingChanged();
    void isSessionExpiredChanged();
    void sessionChanged();
    // The pairing completed on this live connection, just before the wizard moves on: the
    // transfer stage builds its engine on it.
    void paired(std::shared_ptr<TransferConnection> connection);

private:
    // A first connection to the chosen source, or one after its pairing session ended.
    enum class Attempt {
        first,
        again,
    };

    void observePairingConfirmations();
    // The pairing session ended for the other side while this one waited (its window closed, the
    // other computer ended it or went away): the step shows why and offers to try again.
    void hearPairingEnd(const ConnectionError& why);
    void showSessionCode();
    // True once connected; a failure is kept in pairingError.
    QCoro::Task<bool> connectToSelectedPeer(Attempt attempt);
    // Destination: the source closed the connection after a wrong code; a new one is opened at
    // once, so that what the source says while the user types again (its window closed, its
    // attempts were used up, its user left) is heard as it happens. The next submission waits
    // for it and goes on it; a failure to connect shows at that submission, which connects
    // again.
    static QCoro::Task<> listenToSource(QPointer<PairingController> self);
    void setDestinationLeft(const std::optional<ConnectionError>& why);
    void setAwaitsNewCode(bool awaits);
    // Source: the code shown now counts as the pairing step's first.
    void takeCodeAsFirst();
    // Advertising on the source, browsing on the destination.
    void startLooking();
    void setPairingError(const std::optional<ConnectionError>& error);
    void setPairingInProgress(bool inProgress);
    void listPeers();
    void refreshThunderbolt();
    void refreshLink();
    void refreshCodeToShow();
    // The countdown starts anew from the session's time left while the pairing step is
    // current, and stops otherwise.
    void startCountdown();
    static QCoro::Task<> runCountdown(QPointer<PairingController> self, quint64 countdown);
    static QCoro::Task<> submitAfterDelay(QPointer<PairingController> self, quint64 entry, QString code);
    void setSecondsRemaining(double seconds);

    std::optional<DiscoveredPeer> m_selectedPeer;
    std::optional<QString> m_pairingCode;
    bool m_isPairingConfirmed = false;
    std::optional<ConnectionError> m_pairingError;
    bool m_isPairingInProgress = false;
    std::optional<ConnectionError> m_destinationLeft;
    // Destination: the connection opened after a wrong code, until it is up or failed; the next
    // submission goes on it.
    std::optional<Completion<>> m_listening;
    // Source: the first code the pairing step showed, and whether another has replaced it.
    std::optional<QString> m_firstCodeShown;
    bool m_codeRenewed = false;
    bool m_awaitsNewCode = false;
    // Rises with every connection attempt and every reset: a superseded attempt reports nothing.
    quint64 m_connectAttempt = 0;
    bool m_bothPairingConfirmations = false;
    ListModel<PeerRow> m_peers;
    bool m_thunderboltAvailable = false;
    std::optional<ConnectionType> m_link;
    std::optional<QString> m_codeToShow;
    double m_secondsRemaining = 0;
    // Destination: a connection to the chosen source opened its pairing window, which runs from
    // then on, also while a new connection takes the place of one the source closed.
    bool m_windowOpened = false;
    // Rise to stop a running countdown or a typed code's pending submission.
    quint64 m_countdown = 0;
    quint64 m_codeEntry = 0;
};

} // namespace zuvo
