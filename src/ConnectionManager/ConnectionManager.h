#pragma once

#include "ConnectionManager/BonjourAdvertiser.h"
#include "ConnectionManager/BonjourBrowser.h"
#include "ConnectionManager/CertificateManager.h"
#include "ConnectionManager/ConnectionRateLimit.h"
#include "ConnectionManager/ConnectionState.h"
#include "ConnectionManager/DiscoveredPeer.h"
#include "ConnectionManager/DiscoveryBackend.h"
#include "ConnectionManager/DisconnectionReason.h"
#include "ConnectionManager/PairingManager.h"
#include "ConnectionManager/PairingPlaces.h"
#include "ConnectionManager/PairingWatch.h"
#include "ConnectionManager/ThunderboltDetector.h"
#include "ConnectionManager/TlsParameters.h"
#include "ConnectionManager/TransferSession.h"
#include "Platform/ConnectionType.h"
#include "Transfer/Wire/ConflictPolicy.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Platform/Clock.h"
#include "Platform/Completion.h"
#include "Platform/NetworkLink.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zuvo {

// The one way into the peer layer. On the source it advertises this machine, accepts one
// destination at a time and answers its pairing proof; on the destination it browses, watches
// for a Thunderbolt link, connects to the chosen source over TLS and proves the code the user
// typed. On both it owns the single framed TLS session that the transfer engine then uses.
//
// Pairing follows the code-proving exchange (PairingExchange): the code is never advertised and
// never sent. No connection that has not paired can keep others out: each address may begin only a
// few TLS handshakes a second for connections that never send a pairing frame (the others wait
// their turn before their handshake, in the order they came, so a flood costs the source little and
// a destination sharing the flood's address still has its turn, ConnectionRateLimit); a connection
// that has sent nothing yet takes neither a turn nor a place, so that connections held open in
// silence, however many and from wherever, never keep out one that speaks; one whose peer closed
// it, with whatever it sent still unread, is gone before it holds room or a turn, so that
// connections that come and go, however fast and from the destination's own address, never keep the
// destination out; the source holds a few connections in all (PairingPlaces), a newcomer taking the
// place of the oldest that has not sent its pairing frame once that one had a moment to send it;
// and each is bounded in time (waiting and its TLS handshake, then its first pairing frame before
// the pairing session ends) and in frame size. All of them share the session's attempts, and the
// source names the addresses whose attempts failed. The first to pair wins and the others are
// closed; once paired, further connections are refused. A connection that never completes TLS
// changes nothing the screens show. Whatever is replaced or dropped (advertiser, browser, a pending
// connect, a session) is stopped first.
//
// The destination holds the code its user types: when the connection was closed meanwhile (its
// place was taken), the submission connects again and sends the proof at once.
//
// Each side hears at once when the other leaves while it waits to pair: each tells the other
// that its user ended the session (cancelled, started over, went back or quit), and the source
// tells a waiting destination that its window closed, which the destination reads ahead while
// its user types; a source that closes the connection without a word and leaves the network has
// gone. The source hears the destination its code is shown for end the session, or its
// connection end without a word (lost).
//
// The source's pairing session begins when a destination connects, which is when its code is
// shown, and both sides start the minute as that connection is ready. The code a person is
// typing stays: it changes only when the session expires or has seen its failed attempts, or when
// the source's user asks for a new one. Its minute runs its full course from when it was made:
// nothing that arrives before pairing changes or extends it. A destination that says its user
// ended the session, or a connection that comes, or closes, or is closed, before its pairing
// frame, counts as no attempt. A session that ends unpaired takes its code with it, so the code
// the source shows is always live; the next destination to connect begins a session with a new
// code. Failed attempts count across those sessions, so new codes give no one more guesses; each
// attempt takes its share as its proof arrives, so no more than three are ever answered; after
// three failures, only the source's user starts pairing again.
class ConnectionManager : public QObject {
    Q_OBJECT

public:
    // Destination: the connections opened in a row when the source closes them before they
    // carried a pairing attempt (another took their place): a connect, or a submission of a
    // code, gives up after this many.
    static constexpr int kConnectionTries = 3;
    // How long the destination may take to answer a question unless its asker says otherwise.
    static constexpr std::chrono::milliseconds kQuestionDeadline{30'000};
    // Source: how long an accepted connection may take to complete its TLS handshake.
    static constexpr std::chrono::seconds kHandshakeDeadline{10};

    struct Dependencies {
        Clock* clock = &Clock::system();
        // The system's mDNS responder unless a test gives its own.
        std::shared_ptr<DiscoveryBackend> discovery;
        ThunderboltDetector::AddressSource interfaceAddresses = &NetworkInterfaces::addresses;
        // Where the source listens; every interface unless a test narrows it.
        QHostAddress listenAddress = QHostAddress::Any;
        // The kind of link on which a connection's own address lies.
        std::function<std::optional<ConnectionType>(const QHostAddress&)> linkOf = [](const QHostAddress& local) {
            return NetworkLink::ofLocalAddress(local.toString());
        };
    };

    explicit ConnectionManager(QObject* parent = nullptr);
    explicit ConnectionManager(Dependencies dependencies, QObject* parent = nullptr);
    ~ConnectionManager() override;

    const ConnectionState& state() const { return m_state; }
    // Also written by the application state's reset.
    void setState(const ConnectionState& state);
    const QList<DiscoveredPeer>& discoveredPeers() const { return m_discoveredPeers; }
    // Also written by demo mode.
    void setDiscoveredPeers(const QList<DiscoveredPeer>& peers);
    // The link the session runs over, as this machine's interface for it is, once paired; before
    // that, on the destination, the link the source was seen on.
    const std::optional<ConnectionType>& activeTransport() const { return m_activeTransport; }
    // Also written by the discovery screen and demo mode when a peer is picked.
    void setActiveTransport(std::optional<ConnectionType> transport);
    const std::optional<QUuid>& sessionID() const { return m_sessionID; }
    bool incomingPeerReady() const { return m_incomingPeerReady; }
    // Source: the addresses of the destinations connected over TLS, the paired one first; empty
    // exactly when incomingPeerReady is false.
    const QStringList& incomingPeerAddresses() const { return m_incomingPeerAddresses; }
    // Source: the accepted connections that have sent their first bytes and wait for their turn,
    // before their handshake.
    qsizetype waitingConnections() const;
    // Source: the addresses from which pairing attempts failed, in the order of their first
    // failure, for as long as those failures count (until pairing starts over).
    const QStringList& failedAttemptAddresses() const { return m_failedAttemptAddresses; }
    const std::shared_ptr<TransferSession>& transferSession() const { return m_transferSession; }
    // Why advertising or browsing, whichever was started last, could not start or stopped
    // working: the system's mDNS service answered with this error, or could not be reached.
    // None while it works, and after either is started again or stopped.
    const std::optional<QString>& discoveryFailure() const { return m_discoveryFailure; }
    // Source: the network's discovery service announces this machine; false until it said so,
    // and again once advertising stopped or failed.
    bool isAdvertised() const { return m_advertised; }

    PairingManager& pairingManager() { return *m_pairingManager; }
    const PairingManager& pairingManager() const { return *m_pairingManager; }
    ThunderboltDetector& thunderboltDetector() { return *m_thunderboltDetector; }
    const ThunderboltDetector& thunderboltDetector() const { return *m_thunderboltDetector; }
    CertificateManager& certificateManager() { return m_certificateManager; }

    // Destination: browse and poll for Thunderbolt links.
    void startDiscovery();
    void stopDiscovery();

    // Source: advertises this machine; its first pairing session begins when a destination
    // connects. Connections that have not paired are closed and pairing starts over.
    void startAdvertising(const QString& hostname, const QString& username);
    // Also closes the connections that have not paired: without a session they never can.
    void stopAdvertising();
    // Source: the user asked for a new code. Connections that have not paired are closed, and a
    // new session with all its attempts begins at once; its minute starts again when a
    // destination connects.
    void startNewPairingSession();
    // Source: the password a destination must prove in place of the session's code. Managed
    // machines share one from their profiles; nothing means the code. Never logged.
    void setPairingSecret(std::optional<QString> secret);
    // How soon a session notices a peer gone for good; TlsParameters::kDeadPeerLimit unless a
    // test that cuts a network wants it sooner. For the sessions made afterwards.
    void setDeadPeerLimit(std::chrono::seconds limit) { m_deadPeerLimit = limit; }

    // Destination: opens the TLS connection to the chosen source and starts the pairing
    // session. Fails with tlsHandshakeFailed when the source cannot be resolved, or it cannot be
    // reached or its handshake fails kConnectionTries times, and with connectionFailed when
    // disconnect() cancels it. The source stays chosen, whatever the outcome, until disconnect().
    QCoro::Task<> connectToPeer(DiscoveredPeer peer);

    // Destination: proves the code the user typed to the source. When the connection is gone, or
    // the source closes it before it answers, a new one to the chosen source takes its place
    // (kConnectionTries in all) and the proof goes at once; the state and the pairing
    // window stay as they are meanwhile. Paired, both confirmations are recorded and the state is
    // `connected`. A wrong code (or a machine in the middle) fails with pairingMismatch, an
    // expired session with pairingExpired and one that took its failed attempts with
    // pairingAttemptsUsed; each closes the connection. Without a
    // chosen source: connectionFailed "No active session"; a new connection that fails:
    // tlsHandshakeFailed; connections all closed unanswered: connectionFailed. Failures of the
    // connection after the source answered pass through unchanged.
    QCoro::Task<> sendPairingConfirm(QString code);

    // Source: asks the destination which of these home-relative paths already exist there,
    // telling it this side's accounts when given, and returns its whole answer: the existing
    // paths in the order received, the size of the destination home's file system and the
    // destination's accounts when the destination reports them.
    //
    // One question is on the connection at a time, the others wait their turn in the order
    // asked. Each ends at its deadline, counted from now: the asker hears peerNotAnswering and
    // nothing more of it, whether it waited for its turn (it is then never sent) or for its
    // answer (which, when it comes, is read and dropped, so that the next answer is the next
    // question's). Without a session: connectionFailed "No active session"; once the transfer
    // took the connection over: connectionFailed "The transfer has started"; the destination
    // says it cannot answer: connectionFailed "The destination could not answer: <why>"; its
    // user ended the session instead of an answer (its Cancel of the wait for the transfer, or
    // its word before leaving): peerEndedSession, for this question and every other, and
    // pairedPeerLeft tells it at once; an answer of another kind: connectionFailed "Expected
    // preFlightConflictResponse, got <kind>"; failures of the connection and of decoding pass
    // through unchanged, and so does TransferError::connectionCancelled when the connection is
    // dropped meanwhile.
    // `besideNames`: for each file the transfer would place beside another, the names it may take
    // there, of which the destination tells the one it would use.
    QCoro::Task<PreFlightConflictResponse> requestPreFlightConflicts(
        QStringList paths, std::optional<MachineAccounts> accounts = std::nullopt,
        std::chrono::milliseconds deadline = kQuestionDeadline, QList<QStringList> besideNames = {});
    // Source: the conflict policy every question from now on tells the destination; none tells
    // none.
    void setConflictPolicyToTell(std::optional<ConflictPolicy> policy) { m_policyToTell = policy; }
    // Source: a question is on the connection and its answer is awaited.
    bool isAskingPeer() const { return m_askingPeer; }
    // Source: the questions waiting for their turn, none of them past its deadline.
    qsizetype waitingQuestions() const { return qsizetype(m_questions.size()); }
    // Source: the question on the connection passed its deadline and its answer is still
    // awaited: the other computer may be busy, or stopped. Until that answer comes, the
    // connection ends, or keepWaitingForAnswer().
    bool isAnswerOverdue() const { return m_answerOverdue; }
    // Source: the overdue answer is awaited for another deadline of its question.
    void keepWaitingForAnswer();
    // The paired computer left: pairedPeerLeft was told for the session, which is still the
    // manager's.
    bool hasPairedPeerLeft() const { return m_pairedPeerLeftTold; }
    // Source: the transfer takes the connection over. No question is asked any more; returns
    // once no answer is awaited, so that the transfer reads only its own.
    QCoro::Task<> handOverToTransfer();

    // Drops the session, any pending connect and the connections that have not paired (a source
    // that waits for this destination's pairing frame is told that its user ended the session);
    // browsing, advertising and the pairing session keep running.
    void disconnect(DisconnectionReason reason);

Q_SIGNALS:
    void stateChanged();
    void discoveredPeersChanged();
    void activeTransportChanged();
    void sessionIDChanged();
    void incomingPeerReadyChanged();
    void incomingPeerAddressesChanged();
    void failedAttemptAddressesChanged();
    void transferSessionChanged();
    void discoveryFailureChanged();
    void advertisedChanged();
    // The pairing session ended for the other side while this one waited in it: on the source,
    // its window closed while a destination was connected (pairingExpired), or the destination
    // its code is shown for, alone to see it, said that its user ended it (peerEndedSession) or its
    // connection ended without a word (peerLost), the code staying live for whoever types it; on
    // the destination, the source's window closed or its user ended the session (pairingExpired,
    // peerEndedSession), or the source closed the connection and left the network (peerLost).
    void pairingEnded(const ConnectionError& why);
    void askingPeerChanged();
    void answerOverdueChanged();
    // The paired connection ended without this side ending it: the other computer closed it
    // (peerEndedSession: its user left the migration or quit), or said so in answer to a
    // question (peerEndedSession: its user cancelled), or it was lost (peerLost: the other
    // program was killed, or the link between them failed). Told once for a session, before
    // whoever waits on the connection hears it fail.
    void pairedPeerLeft(const ConnectionError& why);

private:
    void handleIncomingConnection(int descriptor);
    // Source: an accepted connection waits, before its handshake, for its turn, and when it has
    // sent nothing yet for its first bytes; until the handshake deadline.
    struct Waiting;
    void awaitTurn(int descriptor, const QHostAddress& address, bool spoke);
    void heardFirstBytes(int descriptor, const QHostAddress& address);
    // Source: the waiting connections whose peers have gone, with or without bytes unread, are
    // closed: they hold neither room nor a turn.
    void closeGoneWaiting();
    static QCoro::Task<> closeIfStillWaiting(QPointer<ConnectionManager> self, Clock& clock, int descriptor,
                                             std::uint64_t arrival);
    static void stopWatching(Waiting& waiting);
    // Source: a waiting connection waits no more; it is closed.
    void closeWaiting(int descriptor);
    // Source: the waiting connections go on, in the order they came, as their addresses'
    // allowances and the places let them; then again when the next may.
    void serveTurns();
    static QCoro::Task<> serveLater(QPointer<ConnectionManager> self, Clock& clock, std::uint64_t pass,
                                    std::chrono::nanoseconds after);
    // Source: an accepted connection that its address's allowance lets go on.
    void startIncoming(int descriptor, const QHostAddress& address);
    // Source: the connection's place among those waiting to pair, or nothing when it was closed
    // at once.
    std::shared_ptr<TransferSession> admitIncoming(int descriptor, const QHostAddress& address);
    QCoro::Task<> acceptIncoming(std::shared_ptr<TransferSession> session);
    static QCoro::Task<> closeIfHandshakeLate(QPointer<ConnectionManager> self, Clock& clock,
                                              std::weak_ptr<TransferSession> session);
    // The pairing winner becomes the session; the others are closed.
    void adoptPairedSession(std::shared_ptr<TransferSession> session, const QByteArray& peerCertificate);
    // Source: a new session with a new code (its failed attempts still count).
    void startPairingSession();
    // Source: the state names the session's code and the end of its window.
    void showPairingWindow();
    // Source: a connection is ready. The session begins with it when none runs.
    void joinPairingSession(const std::shared_ptr<TransferSession>& session);
    void handlePairingExpired();
    // Source: why the pairing session takes no attempt now: it took its failed attempts, or its
    // window closed.
    ConnectionError refusalReason() const;
    bool isPaired() const;
    // Source: a connection from `address` that has not paired is held, its handshake done.
    bool holdsConnectionFrom(const QString& address) const;
    // The pairing session ended without a pairing: every unpaired connection that completed TLS
    // is told so, closed and forgotten.
    void refuseUnpaired();
    void closeUnpaired();
    bool holdsLiveSession() const;
    void noteFailedAttempt(const QString& address);
    void updateIncomingPeerReady();
    void handlePeersUpdated(const QList<DiscoveredPeer>& peers);
    void completePairing();
    // The paired session is told to say how it ends (pairedPeerLeft).
    void watchPairedPeer(const std::shared_ptr<TransferSession>& session);
    // pairedPeerLeft, once for the session, while it is the manager's.
    void tellPairedPeerLeft(const std::shared_ptr<TransferSession>& session, const ConnectionError& why);
    // Destination: the source is listened to while the user types, so that it is heard at once.
    void watchSource(const std::shared_ptr<TransferSession>& session);
    void hearSource(const std::optional<ReceivedMessage>& frame);
    // Destination: a source that closed the connection without a word and is no longer
    // advertised has gone; one still advertised may have given the place to another.
    void noticeSourceGone();
    // Destination: resolves the source and opens a TLS connection to it. Fails as connectToPeer.
    QCoro::Task<std::shared_ptr<TransferSession>> openConnection(DiscoveredPeer peer);
    // Destination: an opened connection becomes the session, its source's certificate pinned.
    void adoptConnection(std::shared_ptr<TransferSession> session);
    // Destination: the chosen source's code ends when this side's window does, as far as this
    // side knows; it keeps that when it leaves and comes back to the same code.
    void rememberSourceWindow();
    // Destination: what is left of the window of `peer`'s code, when it is known and not over.
    std::optional<std::chrono::nanoseconds> knownWindowLeft(const DiscoveredPeer& peer) const;
    // Destination: a source still waiting for this side's pairing frame is told that its user
    // ended the session (cancelled, went back, started over or quit).
    void sayPairingEnded();
    // Closes and forgets the pending connection and the session, and their pin.
    void dropConnection();
    // The parameters of a session of this manager's.
    TlsParameters sessionParameters(bool isServer);
    void setTransferSession(std::shared_ptr<TransferSession> session);
    void setSessionID(std::optional<QUuid> id);
    void setIncomingPeerReady(bool ready);
    void setIncomingPeerAddresses(const QStringList& addresses);
    void setFailedAttemptAddresses(const QStringList& addresses);
    void setDiscoveryFailure(const std::optional<QString>& failure);
    void setAdvertised(bool advertised);
    void setAskingPeer(bool asking);
    void setAnswerOverdue(bool overdue);

    // A question to the destination, from the moment it is asked to its answer or its end.
    struct Question {
        QByteArray payload;
        QString requestID;
        // How many paths it asks about, and how many lists of names beside others; the
        // characters of all of them.
        qsizetype asked = 0;
        qsizetype besideAsked = 0;
        qsizetype pathCharacters = 0;
        std::chrono::milliseconds deadline;
        Completion<PreFlightConflictResponse> answer;
    };
    // Sends the waiting questions one after another on `session`, each once the answer before
    // it was read, until none waits or the session is no longer the manager's.
    static QCoro::Task<> askQuestions(QPointer<ConnectionManager> self, std::shared_ptr<TransferSession> session);
    // Ends `question` at its deadline unless it was answered: waiting for its turn, it leaves the
    // queue; when its answer is still awaited on the connection, the answer is overdue.
    static QCoro::Task<> endAtDeadline(QPointer<ConnectionManager> self, Clock& clock,
                                       std::shared_ptr<Question> question);
    // Every question waiting or on the connection ends with `error`.
    void endQuestions(const std::exception_ptr& error);

    Clock& m_clock;
    std::shared_ptr<DiscoveryBackend> m_discovery;
    QHostAddress m_listenAddress;
    std::function<std::optional<ConnectionType>(const QHostAddress&)> m_linkOf;
    std::chrono::seconds m_deadPeerLimit = TlsParameters::kDeadPeerLimit;
    std::optional<TlsParameters> m_listeningParameters;
    ConnectionState m_state;
    QList<DiscoveredPeer> m_discoveredPeers;
    std::optional<ConnectionType> m_activeTransport;
    std::optional<QUuid> m_sessionID;
    bool m_incomingPeerReady = false;
    QStringList m_incomingPeerAddresses;
    QStringList m_failedAttemptAddresses;
    std::optional<QString> m_discoveryFailure;
    bool m_advertised = false;
    std::unique_ptr<PairingManager> m_pairingManager;
    std::unique_ptr<ThunderboltDetector> m_thunderboltDetector;
    CertificateManager m_certificateManager;
    std::unique_ptr<BonjourBrowser> m_browser;
    std::unique_ptr<BonjourAdvertiser> m_advertiser;
    std::shared_ptr<TransferSession> m_transferSession;
    // Destination: the connection being set up (connecting or in its handshake), not yet the
    // session.
    std::shared_ptr<TransferSession> m_pendingConnection;
    // Destination: the source to connect to again, from connectToPeer until disconnect().
    std::optional<DiscoveredPeer> m_chosenPeer;
    // Destination: the session read ahead while its user types; what the pairing exchange uses.
    std::shared_ptr<PairingWatch> m_sourceWatch;
    // Destination: the source closed the connection without a word while the user typed.
    bool m_sourceSilent = false;
    // Destination: when the code of a source ends, as this side last learnt it; it outlives
    // disconnect() until the source ends that code or tells another window, or the code pairs.
    struct KnownWindow {
        QString peer;
        std::chrono::nanoseconds ends{0};
    };
    std::optional<KnownWindow> m_sourceWindow;
    // Source: accepted connections that have not paired, in their handshake or their pairing
    // exchange.
    PairingPlaces m_places;
    ConnectionRateLimit m_rateLimit;
    // Source: the accepted connections waiting before their handshake, by descriptor: each with
    // the number of its arrival, which a descriptor used again does not share, and, while it has
    // sent nothing, the watch for its first bytes.
    struct Waiting {
        std::uint64_t arrival = 0;
        std::unique_ptr<QSocketNotifier> watch;
    };
    std::map<int, Waiting> m_waiting;
    std::uint64_t m_arrivals = 0;
    // Rises with every pass that serves the waiting connections: a later one it armed is moot.
    std::uint64_t m_servingPass = 0;
    std::unique_ptr<DiscoveryHandle> m_pendingResolve;
    std::optional<Completion<ResolveResult>> m_resolveResult;
    // Source: the address of the destination for which the running session's code was first
    // shown; none while nobody has seen it. Once it was shown to another address as well, no
    // destination's leaving changes anything.
    std::optional<QString> m_codeShownFor;
    bool m_codeShownToOthers = false;
    std::optional<QString> m_pairingSecret;
    bool m_askingPeer = false;
    bool m_answerOverdue = false;
    // The transfer reads the connection: no question is asked any more.
    bool m_handedOver = false;
    std::optional<ConflictPolicy> m_policyToTell;
    // Waiting for their turn on the connection, in the order asked.
    std::deque<std::shared_ptr<Question>> m_questions;
    // Sent; its answer is the next frame the destination sends.
    std::shared_ptr<Question> m_questionOnConnection;
    // Filled once no answer is awaited.
    std::vector<Completion<>> m_answersIn;
    // The session's pairedPeerLeft was told: its user's word, or its end.
    bool m_pairedPeerLeftTold = false;
};

} // namespace zuvo
