// Two connection managers in one process: discovery through the in-process DNS-SD fake, the
// connection over real TLS on the loopback interface.
#include "ConnectionManager/ConnectionManager.h"
#include "support/FrameRelay.h"
#include "ConnectionManager/PairingExchange.h"
#include "ConnectionManager/PairingPlaces.h"
#include "ConnectionManager/TlsListener.h"
#include "Platform/Log.h"
#include "Platform/VolumeCapacity.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"
#include "support/FakeClock.h"
#include "support/FakeDiscoveryBackend.h"
#include "support/LoopbackHost.h"
#include "support/RunTask.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

template<typename F>
std::optional<ConnectionError> connectionErrorOf(F&& f)
{
    try {
        f();
    } catch (const ConnectionError& error) {
        return error;
    }
    return std::nullopt;
}

class ConnectionManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeDiscoveryBackend> network = std::make_shared<test::FakeDiscoveryBackend>();
    test::FakeClock sourceClock;
    test::FakeClock destinationClock;
    std::vector<InterfaceAddress> interfaces;

    std::unique_ptr<ConnectionManager> make(test::FakeClock& clock)
    {
        ConnectionManager::Dependencies dependencies;
        dependencies.clock = &clock;
        dependencies.discovery = network;
        dependencies.interfaceAddresses = [this] { return interfaces; };
        dependencies.listenAddress = QHostAddress::LocalHost;
        return std::make_unique<ConnectionManager>(std::move(dependencies));
    }

    std::unique_ptr<ConnectionManager> source = make(sourceClock);
    std::unique_ptr<ConnectionManager> destination = make(destinationClock);

    void advertise() { source->startAdvertising("Studio", "ann"); }

    // The code the source shows now; nothing before a destination has connected.
    QString code() const { return source->pairingManager().pairingCode().value_or(QString()); }
    QString wrongCode() const { return code() == "000000" ? "000001" : "000000"; }

    std::optional<QByteArray> sessionKey() const { return source->pairingManager().sessionKey(); }
    double sourceSecondsLeft() const { return source->pairingManager().secondsRemaining(); }
    double destinationSecondsLeft() const { return destination->pairingManager().secondsRemaining(); }

    // Both machines' clocks move on together.
    void wait(std::chrono::milliseconds duration)
    {
        sourceClock.advance(duration);
        destinationClock.advance(duration);
    }

    static constexpr auto kStep = 100ms;
    // What a neighbour does at the start of each step.
    std::function<void()> eachStep;
    // Each step, time passes and what it lets in goes on.
    void step()
    {
        if (eachStep)
            eachStep();
        wait(kStep);
        test::spinFor(5ms);
    }

    // Whether `task` ends within `limit` of both machines' time, as it passes, as it must when it
    // waits for turns; what it threw.
    std::pair<bool, std::optional<ConnectionError>> finishAsTimePasses(QCoro::Task<> task,
                                                                      std::chrono::milliseconds limit)
    {
        auto state = std::make_shared<std::pair<bool, std::optional<ConnectionError>>>();
        auto driving = [](QCoro::Task<> task, auto state) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (const ConnectionError& error) {
                state->second = error;
            }
            state->first = true;
        }(std::move(task), state);
        for (auto passed = 0ms; !state->first && passed < limit; passed += kStep)
            step();
        // The task ends before what it uses goes away.
        for (int steps = 0; !state->first && steps < 100; ++steps) {
            destination->disconnect(DisconnectionReason::userCancelled);
            step();
        }
        return *state;
    }

    // The source advertises and the destination connects to it; the peer to connect to again.
    DiscoveredPeer meet()
    {
        advertise();
        const DiscoveredPeer peer = discover();
        EXPECT_TRUE(connect(peer));
        return peer;
    }

    // The destination connects and sends a wrong code, until the source has counted `total`
    // failed attempts; its user takes a second to type again each time.
    void failAttemptsUpTo(const DiscoveredPeer& peer, int total)
    {
        for (int i = source->pairingManager().failedAttempts(); i < total; ++i) {
            ASSERT_TRUE(connect(peer));
            EXPECT_EQ(confirm(wrongCode()), ConnectionError::pairingMismatch());
            ASSERT_TRUE(sourceAttemptsReach(i + 1));
            wait(1s);
        }
    }

    void expectPairsWith(const QString& typed)
    {
        EXPECT_FALSE(confirm(typed));
        EXPECT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
    }

    void expectBothCountAFullMinute() const
    {
        EXPECT_DOUBLE_EQ(sourceSecondsLeft(), 60);
        EXPECT_DOUBLE_EQ(destinationSecondsLeft(), 60);
    }

    DiscoveredPeer discover()
    {
        destination->startDiscovery();
        EXPECT_TRUE(test::waitUntil([&] { return !destination->discoveredPeers().isEmpty(); }));
        return destination->discoveredPeers().value(0);
    }

    // Connects the destination and waits until the source holds the connection.
    bool connect(const DiscoveredPeer& peer)
    {
        if (!test::run(destination->connectToPeer(peer)))
            return false;
        return test::waitUntil([&] { return source->incomingPeerReady(); });
    }

    std::optional<ConnectionError> confirm(const QString& typed)
    {
        return connectionErrorOf([&] { test::run(destination->sendPairingConfirm(typed)); });
    }

    bool sourcePaired() const
    {
        return source->pairingManager().isLocallyConfirmed() && source->pairingManager().isRemotelyConfirmed();
    }

    // The source advertises, the destination connects and types the code shown, and both are
    // paired.
    bool pairAnew()
    {
        advertise();
        return connect(discover()) && !confirm(code()) && test::waitUntil([&] { return sourcePaired(); });
    }

    bool sourceAttemptsReach(int count)
    {
        return test::waitUntil([&] { return source->pairingManager().failedAttempts() == count; });
    }

    quint16 sourcePort() const { return network->services().first().port; }

    // Another host on the network, at 127.0.0.<n> (the destination is at 127.0.0.1).
    static QHostAddress otherHost(int n) { return QHostAddress(QStringLiteral("127.0.0.%1").arg(n)); }

    // The first byte of a TLS hello: a connection that sends it and no more has begun a
    // handshake it never completes.
    static constexpr char kHelloStart = 0x16;

    // Someone else on the network, straight at the source's port: a plain TCP connection that
    // begins TLS and never completes it, or one that never sends a byte (`speaks` false).
    std::unique_ptr<QTcpSocket> squat(const QHostAddress& from = QHostAddress(QHostAddress::LocalHost),
                                      bool speaks = true)
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(from);
        socket->connectToHost(QHostAddress::LocalHost, sourcePort());
        EXPECT_TRUE(socket->waitForConnected(5000));
        if (speaks) {
            socket->write(&kHelloStart, 1);
            socket->flush();
        }
        return socket;
    }

    test::FakeClock strangerClock;
    CertificateManager strangerCertificates{strangerClock};
    std::map<int, std::unique_ptr<test::LoopbackHost>> hosts;

    // A TLS peer at 127.0.0.<host>, through a forwarder of this advertisement's port.
    std::shared_ptr<TransferSession> strangerSession(int host = 1)
    {
        if (!strangerCertificates.hasLocalIdentity())
            strangerCertificates.createEphemeralIdentity();
        quint16 port = sourcePort();
        if (host != 1) {
            auto& forwarder = hosts[host];
            if (!forwarder || forwarder->port() == 0 || forwarder->listenerPort() != port)
                forwarder = std::make_unique<test::LoopbackHost>(otherHost(host), port);
            port = forwarder->port();
        }
        return std::make_shared<TransferSession>(QHostAddress::LocalHost, port,
                                                 strangerCertificates.makeTLSParameters(false));
    }

    std::shared_ptr<TransferSession> connectStranger(int host = 1)
    {
        auto session = strangerSession(host);
        return test::run(session->connect()) ? session : nullptr;
    }

    // A TLS peer at 127.0.0.<host> that tries a wrong code; its connection stays open.
    std::shared_ptr<TransferSession> strangerTriesAWrongCode(int host)
    {
        auto rival = connectStranger(host);
        EXPECT_TRUE(rival);
        if (!rival)
            return nullptr;
        EXPECT_EQ(test::run(PairingExchange::runDestination(
                      rival, wrongCode(), PairingExchange::fingerprint(strangerCertificates.localCertificate()),
                      PairingExchange::fingerprint(source->certificateManager().localCertificate()))),
                  PairingExchange::Outcome::mismatch);
        return rival;
    }

    // A host at 127.0.0.<number> that holds a silent connection to the source and connects
    // again at once whenever the source closes it: over TLS, or plain TCP that begins TLS and
    // never completes it, or (`speaks` false) never sends a byte.
    struct FloodingHost {
        int number = 0;
        bool speaks = true;
        // What it sends, when it speaks, as its connection is made.
        QByteArray says = QByteArray(&kHelloStart, 1);
        std::shared_ptr<TransferSession> session;
        std::unique_ptr<QTcpSocket> socket;
        // Its connection is open; over TLS, its handshake completed.
        bool holding = false;
        // Over TLS, it waits for its handshake to complete.
        bool connecting = false;
        // Closed before its handshake completed (over TLS), or closed (plain TCP).
        int refusals = 0;
        int closures = 0;
    };
    std::vector<std::unique_ptr<FloodingHost>> flood;
    std::vector<QCoro::Task<>> floodTasks;
    bool floodStops = false;

    static QCoro::Task<> holdSilently(FloodingHost& host, std::function<std::shared_ptr<TransferSession>()> next,
                                      const bool& stop)
    {
        while (!stop) {
            host.session = next();
            host.connecting = true;
            try {
                co_await host.session->connect();
            } catch (const std::exception&) {
                host.connecting = false;
                ++host.refusals;
                continue;
            }
            host.connecting = false;
            host.holding = true;
            try {
                for (;;)
                    co_await host.session->receiveMessage();
            } catch (const std::exception&) {
            }
            host.holding = false;
            ++host.closures;
        }
    }

    void floodWithTls(int hosts)
    {
        for (int number = 2; number < 2 + hosts; ++number) {
            flood.push_back(std::make_unique<FloodingHost>(FloodingHost{number}));
            floodTasks.push_back(holdSilently(*flood.back(), [this, number] { return strangerSession(number); }, floodStops));
        }
    }

    void squatAgain(FloodingHost& host)
    {
        host.socket = std::make_unique<QTcpSocket>();
        QTcpSocket* socket = host.socket.get();
        QObject::connect(socket, &QTcpSocket::connected, socket, [&host, socket] {
            host.holding = true;
            if (host.speaks)
                socket->write(host.says);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, &host] {
            host.holding = false;
            ++host.closures;
            // Not from inside the socket's own signal.
            QTimer::singleShot(0, host.socket.get(), [this, &host] {
                if (!floodStops)
                    squatAgain(host);
            });
        });
        socket->bind(otherHost(host.number));
        socket->connectToHost(QHostAddress::LocalHost, sourcePort());
    }

    void floodWithTcp(int hosts)
    {
        for (int number = 2; number < 2 + hosts; ++number) {
            flood.push_back(std::make_unique<FloodingHost>(FloodingHost{number}));
            squatAgain(*flood.back());
        }
    }

    // The TLS flood can do no more until time passes: the places are all taken by connections
    // that completed TLS (one in its handshake is not listed), and each host holds one the source
    // lists or waits, the source holding its connection, for its turn.
    bool tlsFloodSettled() const
    {
        const QStringList& listed = source->incomingPeerAddresses();
        qsizetype waiting = 0;
        for (const auto& host : flood) {
            const bool holds = host->holding && listed.contains(otherHost(host->number).toString());
            if (!holds && !host->connecting)
                return false;
            waiting += holds ? 0 : 1;
        }
        return listed.size() == qsizetype(PairingPlaces::kPlaces) && source->waitingConnections() == waiting;
    }

    // The plain-TCP flood can do no more until time passes: the places hold hosts that were
    // never closed, and every other host was closed once, for the place it held, and waits with
    // a connection again.
    bool tcpFloodSettled() const
    {
        const auto count = [&](auto predicate) { return std::count_if(flood.begin(), flood.end(), predicate); };
        const std::ptrdiff_t others = std::ptrdiff_t(flood.size() - PairingPlaces::kPlaces);
        return count([](const auto& host) { return host->closures == 0 && host->holding; })
                   == std::ptrdiff_t(PairingPlaces::kPlaces)
            && count([](const auto& host) { return host->closures >= 1 && host->holding; }) == others
            && source->waitingConnections() == others;
    }

    void endFlood()
    {
        floodStops = true;
        for (const auto& host : flood) {
            if (host->session)
                host->session->disconnect();
            // Its closing would otherwise ask, with no socket left to stop it, to connect again
            // after the test.
            if (host->socket)
                QObject::disconnect(host->socket.get(), nullptr, nullptr, nullptr);
            host->socket.reset();
        }
        for (QCoro::Task<>& task : floodTasks)
            EXPECT_TRUE(test::run(std::move(task)));
        floodTasks.clear();
    }

    void TearDown() override { endFlood(); }

    // Hosts at 127.0.0.<n> that complete TLS and, all together, close without a pairing frame,
    // saying first, with `sayEnded`, that their user ended the session; a host the source closes
    // first, or lets wait for its turn (for its place or its allowance), just goes. Returns once
    // the source lists none of them.
    void leave(const std::vector<int>& leavers, bool sayEnded = false)
    {
        struct Leaver {
            std::shared_ptr<TransferSession> session;
            bool connected = false;
            bool done = false;
            QCoro::Task<> connecting;
        };
        std::vector<std::unique_ptr<Leaver>> all;
        for (const int host : leavers) {
            auto leaver = std::make_unique<Leaver>();
            leaver->session = strangerSession(host);
            leaver->connecting = [](Leaver& leaver) -> QCoro::Task<> {
                try {
                    co_await leaver.session->connect();
                    leaver.connected = true;
                } catch (const std::exception&) {
                }
                leaver.done = true;
            }(*leaver);
            all.push_back(std::move(leaver));
        }
        const auto allDone = [&] { return std::all_of(all.begin(), all.end(), [](const auto& l) { return l->done; }); };
        // Time stands still here: one that waits for its turn would wait for ever.
        if (!test::waitUntil(allDone, 300ms)) {
            for (const auto& leaver : all) {
                if (!leaver->done)
                    leaver->session->disconnect();
            }
        }
        EXPECT_TRUE(test::waitUntil(allDone));
        for (const auto& leaver : all) {
            if (!leaver->connected)
                continue;
            if (sayEnded)
                test::run(PairingExchange::endSession(leaver->session));
            leaver->session->disconnect();
        }
        EXPECT_TRUE(test::waitUntil([&] {
            return std::none_of(leavers.begin(), leavers.end(), [&](int host) {
                return source->incomingPeerAddresses().contains(otherHost(host).toString());
            });
        }));
    }

    // The source pairs with the destination within one session while `hosts` other hosts flood
    // it with silent TLS connections: the destination connects, the flood takes its place while
    // its user types, and the code it submits goes on a new connection.
    void expectToPairDespiteTlsFlood(int hosts)
    {
        advertise();
        const DiscoveredPeer peer = discover();
        floodWithTls(hosts);
        ASSERT_TRUE(test::waitUntil([&] { return tlsFloodSettled(); }));

        ASSERT_TRUE(test::run(destination->connectToPeer(peer)));
        ASSERT_TRUE(test::waitUntil([&] { return source->incomingPeerAddresses().contains("127.0.0.1"); }));
        const QString shown = code();
        const auto session = sessionKey();
        ASSERT_EQ(shown.size(), 6);

        // Each second the flood's hosts may connect again; sooner or later one takes the
        // destination's place. A second more, and so may the destination.
        for (int second = 0; second < 3 * int(PairingPlaces::kPlaces) && source->incomingPeerAddresses().contains("127.0.0.1");
             ++second) {
            wait(1s);
            ASSERT_TRUE(test::waitUntil([&] { return tlsFloodSettled(); }));
        }
        ASSERT_FALSE(source->incomingPeerAddresses().contains("127.0.0.1"));
        wait(1s);
        ASSERT_TRUE(test::waitUntil([&] { return tlsFloodSettled(); }));

        expectPairsWith(shown);
        EXPECT_EQ(sessionKey(), session) << "within one session";
        EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
    }
};

bool closedByPeer(QTcpSocket& socket)
{
    return test::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
}

// Whether the connection ends (a receive fails) rather than delivering a frame.
// Whether the source closes the connection, saying at most that the pairing session is over for
// it (its window closed, or it ended the session).
bool connectionEnds(TransferSession& session)
{
    try {
        for (int frames = 0; frames < 2; ++frames) {
            const std::optional<ReceivedMessage> frame = test::run(session.receiveMessage());
            if (!frame)
                return true;
            if (frames > 0 || !PairingExchange::departure(*frame))
                return false;
        }
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

TEST_F(ConnectionManagerTest, TheRightCodePairsBothSidesOverTls)
{
    advertise();
    EXPECT_FALSE(source->pairingManager().pairingCode()) << "no code before a destination connects";
    const DiscoveredPeer peer = discover();
    EXPECT_EQ(peer.hostname, "Studio");
    EXPECT_EQ(peer.username, "ann");
    EXPECT_FALSE(peer.pairingCode) << "the code is never advertised";

    ASSERT_TRUE(connect(peer));
    ASSERT_EQ(code().size(), 6);
    EXPECT_EQ(source->state(), ConnectionState::pairingInitiated(code(), sourceClock.now().addSecs(60)));
    EXPECT_EQ(destination->state().kind, ConnectionState::Kind::pairingInitiated);
    EXPECT_EQ(destination->activeTransport(), std::nullopt) << "loopback is no link that can be named";
    ASSERT_TRUE(destination->transferSession());
    EXPECT_EQ(destination->certificateManager().pinnedRemoteCertificate(), source->certificateManager().localCertificate());
    EXPECT_FALSE(source->transferSession()) << "only a paired connection becomes the session";
    EXPECT_FALSE(source->certificateManager().pinnedRemoteCertificate());

    // Whoever watches the confirmations finds the session already in place.
    bool sessionAtConfirmation = false;
    QObject::connect(&source->pairingManager(), &PairingManager::isLocallyConfirmedChanged, source.get(),
                     [&] { sessionAtConfirmation = bool(source->transferSession()); });
    EXPECT_FALSE(confirm(code()));
    EXPECT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
    EXPECT_TRUE(sessionAtConfirmation);
    ASSERT_TRUE(destination->sessionID());
    EXPECT_EQ(destination->state(), ConnectionState::connected(*destination->sessionID(), ConnectionType::wifi));
    EXPECT_TRUE(destination->pairingManager().isRemotelyConfirmed());
    ASSERT_TRUE(source->sessionID());
    EXPECT_EQ(source->state(), ConnectionState::connected(*source->sessionID(), ConnectionType::wifi));
    EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
    EXPECT_EQ(source->certificateManager().pinnedRemoteCertificate(), destination->certificateManager().localCertificate());
    ASSERT_TRUE(source->transferSession());

    // The session is now the transfer engine's: frames flow both ways.
    MessageHeader header;
    header.type = MessageType::manifest;
    header.sequenceNumber = 1;
    ASSERT_TRUE(test::run(destination->transferSession()->send(header)));
    const auto received = test::run(source->transferSession()->receiveMessage());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->header.type, MessageType::manifest);

    // The destination's session outlives its 60 seconds once both sides confirmed.
    destinationClock.advance(61s);
    EXPECT_FALSE(destination->pairingManager().isExpired());
}

TEST_F(ConnectionManagerTest, AWrongCodeFailsBothSidesAndTheRightOneThenPairs)
{
    advertise();
    const DiscoveredPeer peer = discover();
    ASSERT_TRUE(connect(peer));
    const QString shown = code();
    EXPECT_EQ(confirm(wrongCode()), ConnectionError::pairingMismatch());
    EXPECT_EQ(destination->state(), ConnectionState::failed(ConnectionError::pairingMismatch()));
    EXPECT_FALSE(destination->transferSession());
    EXPECT_TRUE(sourceAttemptsReach(1));
    EXPECT_TRUE(test::waitUntil([&] { return !source->incomingPeerReady(); })) << "the source closes it";
    EXPECT_FALSE(source->transferSession());
    EXPECT_FALSE(sourcePaired());

    ASSERT_TRUE(connect(peer));
    EXPECT_EQ(code(), shown) << "the destination comes back for the same code";
    EXPECT_FALSE(confirm(code()));
    EXPECT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
}

TEST_F(ConnectionManagerTest, AnExpiredSourceSessionRefuses)
{
    advertise();
    ASSERT_TRUE(connect(discover()));
    sourceClock.advance(60s);
    EXPECT_EQ(confirm(code()), ConnectionError::pairingExpired());
    EXPECT_EQ(destination->state(), ConnectionState::failed(ConnectionError::pairingExpired()));
    EXPECT_FALSE(sourcePaired());

    // On the destination's own expiry nothing is sent at all.
    advertise();
    ASSERT_TRUE(connect(discover()));
    destinationClock.advance(60s);
    EXPECT_EQ(confirm(code()), ConnectionError::pairingExpired());
    EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
}

TEST_F(ConnectionManagerTest, TheSessionBeginsWhenADestinationConnectsAndBothCountTheSameMinute)
{
    advertise();
    const DiscoveredPeer peer = discover();
    sourceClock.advance(70s);
    EXPECT_FALSE(source->pairingManager().pairingCode()) << "nobody has seen a code yet";

    ASSERT_TRUE(connect(peer));
    EXPECT_EQ(code().size(), 6);
    expectBothCountAFullMinute();
    wait(59s);
    expectPairsWith(code());
}

// The code that expired goes with its session; the next destination to connect begins a session
// with a new code, and both count a full minute from its connection.
TEST_F(ConnectionManagerTest, ASessionThatEndsUnpairedIsFollowedByANewCodeWhenTheNextDestinationConnects)
{
    const DiscoveredPeer peer = meet();
    const auto first = sessionKey();
    const QString expired = code();
    wait(60s);
    EXPECT_TRUE(destination->pairingManager().isExpired());
    EXPECT_TRUE(test::waitUntil([&] { return !source->incomingPeerReady(); })) << "the old connection is closed";
    EXPECT_FALSE(sessionKey());
    EXPECT_TRUE(code().isEmpty()) << "no code is shown that no longer works";
    EXPECT_EQ(sourceSecondsLeft(), 0);

    // The destination tries again a little later.
    wait(5s);
    ASSERT_TRUE(connect(peer));
    EXPECT_NE(sessionKey(), first);
    EXPECT_EQ(code().size(), 6);
    EXPECT_NE(code(), expired);
    expectBothCountAFullMinute();
    expectPairsWith(code());
}

// Nothing before pairing is authenticated: the destination's word that its user ended the
// session is anyone's to say, so the code a person read stays, and its minute runs on.
TEST_F(ConnectionManagerTest, ADestinationWhoseUserCancelsComesBackToTheSameCode)
{
    const DiscoveredPeer peer = meet();
    const QString shown = code();
    const auto first = sessionKey();
    wait(20s);
    destination->disconnect(DisconnectionReason::userCancelled);
    ASSERT_TRUE(test::waitUntil([&] { return !source->incomingPeerReady(); }));
    EXPECT_EQ(sessionKey(), first);
    EXPECT_DOUBLE_EQ(sourceSecondsLeft(), 40);

    wait(10s);
    ASSERT_TRUE(connect(peer));
    EXPECT_EQ(code(), shown);
    EXPECT_DOUBLE_EQ(sourceSecondsLeft(), 30) << "coming back extends nothing";
    EXPECT_NEAR(destinationSecondsLeft(), 30, 0.001) << "and both count down what is left";
    expectPairsWith(shown);
}

// A destination waiting for its user's code hears from the source, as it happens, that the
// source's window closed or that its user ended the session (cancelled, asked for a new code,
// went back or quit): it does not wait for its own minute or a submission to learn it. The
// source, for its part, hears a destination whose user ends the session without an attempt.
TEST_F(ConnectionManagerTest, EachSideHearsAtOnceWhenTheOtherEndsThePairingSession)
{
    struct Case {
        const char* name;
        std::function<void()> end;
        ConnectionError why;
    };
    const std::vector<Case> cases = {
        {"window closed", [&] { sourceClock.advance(60s); }, ConnectionError::pairingExpired()},
        {"cancel", [&] { source->disconnect(DisconnectionReason::userCancelled); }, ConnectionError::peerEndedSession()},
        {"new code", [&] { source->startNewPairingSession(); }, ConnectionError::peerEndedSession()},
        {"back", [&] { source->stopAdvertising(); }, ConnectionError::peerEndedSession()},
        {"quit", [&] { source.reset(); }, ConnectionError::peerEndedSession()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source = make(sourceClock);
        destination = make(destinationClock);
        meet();
        std::optional<ConnectionError> heard;
        const QMetaObject::Connection listening = QObject::connect(
            destination.get(), &ConnectionManager::pairingEnded, [&](const ConnectionError& why) { heard = why; });
        c.end();
        ASSERT_TRUE(test::waitUntil([&] { return heard.has_value(); }));
        QObject::disconnect(listening);
        EXPECT_EQ(*heard, c.why);
        EXPECT_EQ(destination->state(), ConnectionState::failed(c.why));
        EXPECT_FALSE(destination->transferSession());
        EXPECT_FALSE(destination->pairingManager().isExpired()) << "its own minute is not over";
    }

    // The destination's user ends it without an attempt: the source hears it, and keeps its code.
    source = make(sourceClock);
    destination = make(destinationClock);
    meet();
    const QString shown = code();
    std::optional<ConnectionError> heard;
    QObject::connect(source.get(), &ConnectionManager::pairingEnded, [&](const ConnectionError& why) { heard = why; });
    destination->disconnect(DisconnectionReason::userCancelled);
    ASSERT_TRUE(test::waitUntil([&] { return heard.has_value(); }));
    EXPECT_EQ(*heard, ConnectionError::peerEndedSession());
    EXPECT_EQ(code(), shown);
}

// What leaves the source while a destination waits with the code shown for it. Only that
// destination's leaving, no other host having seen the code, is heard: its word that its user
// ended the session as such, its connection ending without a word as lost. Nothing that leaves,
// whatever it says or however it goes, also a host that saw the code first, changes the code or
// its minute, and nothing counts as an attempt: the code stays for the destination to come back to.
TEST_F(ConnectionManagerTest, OnlyTheDestinationTheCodeIsShownForIsHeardLeavingAndTheCodeStays)
{
    const QString destinationAddress = QStringLiteral("127.0.0.1");
    const QString otherAddress = otherHost(2).toString();
    std::shared_ptr<TransferSession> other;
    // Another host connects over TLS and the source lists it.
    const auto otherConnects = [&] {
        other = connectStranger(2);
        ASSERT_TRUE(other);
        ASSERT_TRUE(test::waitUntil([&] { return source->incomingPeerAddresses().contains(otherAddress); }));
    };
    struct Case {
        const char* name;
        std::function<void()> leave;
        // Whose connection goes.
        QString leaving;
        // What the source hears; nothing: nothing, and the code stays.
        std::optional<ConnectionError> heard;
        // The other host connected before the destination, and saw the code first.
        bool otherFirst = false;
    };
    const std::vector<Case> cases = {
        {"another host closes without a word",
         [&] {
             otherConnects();
             other->disconnect();
         },
         otherAddress, std::nullopt},
        {"another host says that its user ended the session",
         [&] {
             otherConnects();
             ASSERT_TRUE(test::run(PairingExchange::endSession(other)));
             other->disconnect();
         },
         otherAddress, std::nullopt},
        {"the destination closes without a word", [&] { destination->transferSession()->disconnect(); },
         destinationAddress, ConnectionError::peerLost()},
        {"another host that saw the code first says, once the destination's connection went, that its user "
         "ended the session",
         [&] {
             destination->transferSession()->disconnect();
             ASSERT_TRUE(test::waitUntil(
                 [&] { return !source->incomingPeerAddresses().contains(destinationAddress); }));
             ASSERT_TRUE(test::run(PairingExchange::endSession(other)));
             other->disconnect();
         },
         otherAddress, std::nullopt, true},
        {"the destination's user cancels while another host waits",
         [&] {
             otherConnects();
             destination->disconnect(DisconnectionReason::userCancelled);
         },
         destinationAddress, std::nullopt},
        {"the destination's user cancels after another host came and went",
         [&] {
             otherConnects();
             other->disconnect();
             ASSERT_TRUE(test::waitUntil([&] { return !source->incomingPeerAddresses().contains(otherAddress); }));
             destination->disconnect(DisconnectionReason::userCancelled);
         },
         destinationAddress, std::nullopt},
        {"the destination's user cancels", [&] { destination->disconnect(DisconnectionReason::userCancelled); },
         destinationAddress, ConnectionError::peerEndedSession()},
        {"the destination quits", [&] { destination.reset(); }, destinationAddress,
         ConnectionError::peerEndedSession()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source = make(sourceClock);
        destination = make(destinationClock);
        other.reset();
        advertise();
        if (c.otherFirst)
            otherConnects();
        DiscoveredPeer peer = discover();
        ASSERT_TRUE(connect(peer));
        ASSERT_TRUE(test::waitUntil([&] { return source->incomingPeerAddresses().contains(destinationAddress); }));
        const QString shown = code();
        const auto key = sessionKey();
        wait(10s);
        std::vector<ConnectionError> heard;
        QObject::connect(source.get(), &ConnectionManager::pairingEnded, source.get(),
                         [&](const ConnectionError& why) { heard.push_back(why); });

        c.leave();
        ASSERT_TRUE(test::waitUntil([&] { return !source->incomingPeerAddresses().contains(c.leaving); }));
        test::spinFor(20ms);
        EXPECT_EQ(heard, c.heard ? std::vector<ConnectionError>{*c.heard} : std::vector<ConnectionError>{});
        EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
        EXPECT_EQ(sessionKey(), key);
        EXPECT_EQ(code(), shown);
        EXPECT_DOUBLE_EQ(sourceSecondsLeft(), 50) << "its minute runs on";

        // The destination comes back, or is started again, and pairs with the code shown now.
        if (!destination) {
            destination = make(destinationClock);
            peer = discover();
        }
        if (!destination->transferSession()) {
            ASSERT_TRUE(connect(peer));
        }
        expectPairsWith(shown);
    }
}

// A source that closes the connection without a word (killed, or the link between them gone) is
// taken as gone once it is no longer on the network; one still there may only have given the
// connection's place to another (as here, to newcomers from other hosts), and the destination's
// submission connects again.
TEST_F(ConnectionManagerTest, ASourceThatClosesWithoutAWordIsGoneOnceItLeavesTheNetwork)
{
    meet();
    std::optional<ConnectionError> heard;
    QObject::connect(destination.get(), &ConnectionManager::pairingEnded, [&](const ConnectionError& why) { heard = why; });
    std::vector<std::unique_ptr<QTcpSocket>> newcomers;
    for (int host = 2; host < 2 + int(PairingPlaces::kPlaces); ++host)
        newcomers.push_back(squat(otherHost(host)));
    ASSERT_TRUE(test::waitUntil([&] { return !source->incomingPeerAddresses().contains(QStringLiteral("127.0.0.1")); }));
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(heard) << "still advertised: its place was only given to another";

    source->stopAdvertising();
    ASSERT_TRUE(test::waitUntil([&] { return heard.has_value(); }));
    EXPECT_EQ(*heard, ConnectionError::peerLost());
    EXPECT_EQ(destination->state(), ConnectionState::failed(ConnectionError::peerLost()));
}

// New codes come while the source waits, but the guesses stay three until its user starts over.
TEST_F(ConnectionManagerTest, NewCodesGiveNoMoreGuessesUntilTheSourceStartsOver)
{
    advertise();
    const DiscoveredPeer peer = discover();
    failAttemptsUpTo(peer, 2);
    auto key = sessionKey();
    wait(60s);
    EXPECT_FALSE(sessionKey());
    ASSERT_TRUE(connect(peer));
    EXPECT_NE(sessionKey(), key);
    key = sessionKey();
    wait(60s);
    ASSERT_TRUE(connect(peer));
    EXPECT_NE(sessionKey(), key);
    EXPECT_EQ(source->pairingManager().failedAttempts(), 2);

    failAttemptsUpTo(peer, 3);
    EXPECT_TRUE(source->pairingManager().isExpired());
    key = sessionKey();
    sourceClock.advance(60s);
    EXPECT_EQ(sessionKey(), key) << "no new code after the third failure";
    ASSERT_TRUE(test::run(destination->connectToPeer(peer)));
    EXPECT_EQ(confirm(code()), ConnectionError::pairingAttemptsUsed());

    source->startNewPairingSession();
    EXPECT_NE(sessionKey(), key);
    EXPECT_TRUE(source->pairingManager().acceptsAttempts());
    EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
    ASSERT_TRUE(connect(peer));
    expectPairsWith(code());
}

TEST_F(ConnectionManagerTest, ADestinationThatJoinsAnotherOnesSessionLearnsItsTimeLeft)
{
    advertise();
    const auto other = connectStranger(2);
    ASSERT_TRUE(other);
    ASSERT_TRUE(test::waitUntil([&] { return source->incomingPeerReady(); }));
    sourceClock.advance(20s);

    ASSERT_TRUE(test::run(destination->connectToPeer(discover())));
    ASSERT_TRUE(test::waitUntil([&] { return source->incomingPeerAddresses().size() == 2; }));
    EXPECT_DOUBLE_EQ(sourceSecondsLeft(), 40) << "the minute runs on for the one already connected";
    EXPECT_DOUBLE_EQ(destinationSecondsLeft(), 60);
    EXPECT_EQ(confirm(wrongCode()), ConnectionError::pairingMismatch());
    EXPECT_NEAR(destinationSecondsLeft(), 40, 0.001);
}

// The third failure ends the session for the attempts, not the window, and both sides say so: the
// source, a destination waiting while another host failed, and one that comes after.
TEST_F(ConnectionManagerTest, TheFourthAttemptAfterThreeFailuresIsRefusedForTheAttempts)
{
    advertise();
    const DiscoveredPeer peer = discover();
    failAttemptsUpTo(peer, 2);
    ASSERT_TRUE(connect(peer));
    std::vector<ConnectionError> sourceHeard;
    std::optional<ConnectionError> destinationHeard;
    QObject::connect(source.get(), &ConnectionManager::pairingEnded, source.get(),
                     [&](const ConnectionError& why) { sourceHeard.push_back(why); });
    QObject::connect(destination.get(), &ConnectionManager::pairingEnded, destination.get(),
                     [&](const ConnectionError& why) { destinationHeard = why; });
    const auto rival = strangerTriesAWrongCode(2);
    ASSERT_TRUE(rival);
    rival->disconnect();
    ASSERT_TRUE(test::waitUntil([&] { return destinationHeard.has_value(); }));
    EXPECT_EQ(*destinationHeard, ConnectionError::pairingAttemptsUsed());
    EXPECT_EQ(destination->state(), ConnectionState::failed(ConnectionError::pairingAttemptsUsed()));
    EXPECT_EQ(sourceHeard, std::vector<ConnectionError>{ConnectionError::pairingAttemptsUsed()});
    EXPECT_TRUE(source->pairingManager().isExpired());

    // The source refuses the next as soon as its handshake completes; the destination reads why.
    ASSERT_TRUE(test::run(destination->connectToPeer(peer)));
    EXPECT_EQ(confirm(code()), ConnectionError::pairingAttemptsUsed());
    EXPECT_FALSE(sourcePaired());
    EXPECT_FALSE(source->incomingPeerReady());
}

// A host with twelve addresses waits until the code is shown, then sends twelve wrong proofs at
// once: each takes its attempt as it arrives, so no more are answered than the three a code
// allows, and once they failed the code ends on both sides.
TEST_F(ConnectionManagerTest, TwelveProofsAtOnceFromTwelveAddressesAreAnsweredNoMoreThanThreeTimes)
{
    advertise();
    const DiscoveredPeer peer = discover();
    ASSERT_TRUE(connect(peer));
    const QString shown = code();
    std::vector<ConnectionError> sourceHeard;
    QObject::connect(source.get(), &ConnectionManager::pairingEnded, source.get(),
                     [&](const ConnectionError& why) { sourceHeard.push_back(why); });
    constexpr int kAddresses = 12;
    std::vector<std::shared_ptr<TransferSession>> rivals;
    for (int host = 2; host < 2 + kAddresses; ++host) {
        rivals.push_back(connectStranger(host));
        ASSERT_TRUE(rivals.back());
    }

    std::vector<QCoro::Task<PairingExchange::Outcome>> proving;
    for (const auto& rival : rivals) {
        proving.push_back(PairingExchange::runDestination(
            rival, wrongCode(), PairingExchange::fingerprint(strangerCertificates.localCertificate()),
            PairingExchange::fingerprint(source->certificateManager().localCertificate())));
    }
    std::map<PairingExchange::Outcome, int> outcomes;
    for (QCoro::Task<PairingExchange::Outcome>& task : proving) {
        const std::optional<PairingExchange::Outcome> outcome = test::run(std::move(task));
        ASSERT_TRUE(outcome);
        ++outcomes[*outcome];
    }
    EXPECT_LE(outcomes[PairingExchange::Outcome::mismatch], PairingManager::kMaxFailedAttempts) << "answered";
    EXPECT_GE(outcomes[PairingExchange::Outcome::exhausted], 1) << "refused unanswered";
    EXPECT_EQ(source->pairingManager().failedAttempts(), 0) << "none has ended yet";

    for (const auto& rival : rivals)
        rival->disconnect();
    EXPECT_TRUE(sourceAttemptsReach(PairingManager::kMaxFailedAttempts));
    test::spinFor(50ms);
    EXPECT_EQ(source->pairingManager().failedAttempts(), PairingManager::kMaxFailedAttempts);
    EXPECT_TRUE(source->pairingManager().isExpired());
    EXPECT_EQ(sourceHeard, std::vector<ConnectionError>{ConnectionError::pairingAttemptsUsed()});
    EXPECT_EQ(confirm(shown), ConnectionError::pairingAttemptsUsed()) << "the destination hears it too";
    EXPECT_FALSE(sourcePaired());
}

TEST_F(ConnectionManagerTest, TheFirstToPairWinsAndLaterConnectionsAreRefused)
{
    advertise();
    const DiscoveredPeer peer = discover();
    failAttemptsUpTo(peer, 1);

    // A rival elsewhere that sent its share and never finishes: the source waits for its proof,
    // which holds one of the attempts left.
    const auto rival = connectStranger(2);
    ASSERT_TRUE(rival);
    const auto rivalOutcome = test::run(PairingExchange::runDestination(
        rival, wrongCode(), PairingExchange::fingerprint(strangerCertificates.localCertificate()),
        PairingExchange::fingerprint(source->certificateManager().localCertificate())));
    EXPECT_EQ(rivalOutcome, PairingExchange::Outcome::mismatch);

    ASSERT_TRUE(connect(peer));
    EXPECT_FALSE(confirm(code()));
    ASSERT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
    const auto winner = source->transferSession();
    ASSERT_TRUE(winner);

    // The rival is closed, and its unfinished attempt costs the paired session nothing.
    EXPECT_TRUE(connectionEnds(*rival));
    test::spinFor(50ms);
    EXPECT_EQ(source->pairingManager().failedAttempts(), 1);
    EXPECT_FALSE(source->pairingManager().isExpired());

    // Once paired, a later connection is closed before its handshake.
    const auto late = strangerSession();
    EXPECT_THROW(test::run(late->connect()), std::exception);
    EXPECT_EQ(source->transferSession(), winner) << "a paired session is never replaced";
    EXPECT_EQ(source->state().kind, ConnectionState::Kind::connected);
}

TEST_F(ConnectionManagerTest, TheSourceListsTheAddressesOfItsConnectedDestinations)
{
    advertise();
    const auto squatter = squat(otherHost(3));
    const auto stranger = connectStranger(2);
    ASSERT_TRUE(stranger);
    ASSERT_TRUE(test::waitUntil([&] { return source->incomingPeerReady(); }));
    EXPECT_EQ(source->incomingPeerAddresses(), QStringList{QStringLiteral("127.0.0.2")})
        << "a connection without TLS is nobody to show";

    ASSERT_TRUE(connect(discover()));
    EXPECT_TRUE(test::waitUntil([&] { return source->incomingPeerAddresses().size() == 2; }));
    EXPECT_EQ(source->incomingPeerAddresses(), QStringList({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")}));
    EXPECT_FALSE(confirm(code()));
    ASSERT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
    EXPECT_TRUE(connectionEnds(*stranger));
    EXPECT_TRUE(test::waitUntil([&] { return source->incomingPeerAddresses().size() == 1; }));
    EXPECT_EQ(source->incomingPeerAddresses(), QStringList{QStringLiteral("127.0.0.1")});

    source->disconnect(DisconnectionReason::userCancelled);
    EXPECT_TRUE(source->incomingPeerAddresses().isEmpty());
    EXPECT_FALSE(source->incomingPeerReady());
}

TEST_F(ConnectionManagerTest, ASquatterAndASilentTlsPeerAreClosedByTheirDeadlines)
{
    advertise();
    const auto squatter = squat(otherHost(2));
    const auto silent = connectStranger(3);
    ASSERT_TRUE(silent);
    ASSERT_TRUE(test::waitUntil([&] { return source->incomingPeerReady(); }));

    sourceClock.advance(ConnectionManager::kHandshakeDeadline);
    EXPECT_TRUE(closedByPeer(*squatter)) << "no TLS within the handshake deadline";
    test::spinFor(20ms);
    EXPECT_TRUE(silent->isConnected());
    EXPECT_TRUE(source->incomingPeerReady()) << "a TLS peer may send its first frame until the session ends";

    const auto firstKey = sessionKey();
    sourceClock.advance(PairingManager::kSessionLifetime - ConnectionManager::kHandshakeDeadline);
    EXPECT_FALSE(sessionKey()) << "the session ended with its code";
    const auto told = test::run(silent->receiveMessage());
    ASSERT_TRUE(told);
    EXPECT_EQ(told->header.type, MessageType::error);
    EXPECT_EQ(told->header.errorCode, PairingExchange::kRefusalCode);
    EXPECT_TRUE(connectionEnds(*silent));
    EXPECT_TRUE(test::waitUntil([&] { return !source->incomingPeerReady(); }));
    const auto silentAfter = connectStranger(3);
    ASSERT_TRUE(silentAfter);
    ASSERT_TRUE(test::waitUntil([&] { return source->incomingPeerReady(); }));
    EXPECT_NE(sessionKey(), firstKey);
    EXPECT_EQ(source->state(), ConnectionState::pairingInitiated(code(), sourceClock.now().addSecs(60)))
        << "a new session begins with the next connection";
    silentAfter->disconnect();

    // "Try again": squatters that come straight back do not keep the destination out, and are
    // closed once it has paired.
    advertise();
    const auto squatterAgain = squat(otherHost(2));
    const auto silentAgain = connectStranger(3);
    ASSERT_TRUE(silentAgain);
    ASSERT_TRUE(connect(discover()));
    EXPECT_FALSE(confirm(code()));
    ASSERT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
    EXPECT_TRUE(closedByPeer(*squatterAgain));
    EXPECT_TRUE(connectionEnds(*silentAgain));
    EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
}

// A host may hold several places (a program on the destination's computer shares its address),
// and a newcomer takes the place of the oldest idle one, whoever holds it. A host that just lost a
// place to another's waits a moment before it takes one.
TEST_F(ConnectionManagerTest, ANewcomerTakesTheOldestIdlePlaceWhicheverHostHoldsIt)
{
    advertise();
    const DiscoveredPeer peer = discover();
    const auto closed = [](const std::unique_ptr<QTcpSocket>& socket) {
        return socket->state() == QAbstractSocket::UnconnectedState;
    };

    // A host's newer connection takes a place of its own.
    const auto first = squat(otherHost(2));
    test::spinFor(20ms);
    const auto second = squat(otherHost(2));
    test::spinFor(20ms);
    EXPECT_FALSE(closed(first));
    EXPECT_FALSE(closed(second));

    // Six hosts more fill the places; a ninth connection takes the place of the oldest.
    std::vector<std::unique_ptr<QTcpSocket>> others;
    for (int host = 3; host <= int(PairingPlaces::kPlaces); ++host)
        others.push_back(squat(otherHost(host)));
    test::spinFor(20ms);
    EXPECT_TRUE(std::none_of(others.begin(), others.end(), closed));
    const auto ninth = squat(otherHost(int(PairingPlaces::kPlaces) + 1));
    EXPECT_TRUE(closedByPeer(*first));
    test::spinFor(20ms);
    EXPECT_FALSE(closed(ninth));
    EXPECT_FALSE(closed(second));
    EXPECT_TRUE(std::none_of(others.begin(), others.end(), closed));

    // Host 2, which just lost a place to another host, waits a moment and then takes the oldest
    // idle place, its own older connection's.
    const auto again = squat(otherHost(2));
    test::spinFor(50ms);
    EXPECT_FALSE(closed(again));
    EXPECT_FALSE(closed(second));
    sourceClock.advance(PairingPlaces::kHoldOff);
    EXPECT_TRUE(closedByPeer(*second));
    test::spinFor(20ms);
    EXPECT_FALSE(closed(again));
    EXPECT_TRUE(std::none_of(others.begin(), others.end(), closed));

    // The destination takes the place of the next oldest, and pairs.
    ASSERT_TRUE(connect(peer));
    EXPECT_TRUE(closedByPeer(*others.front()));
    EXPECT_FALSE(confirm(code()));
    EXPECT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
}

// A rival that sent its pairing frame keeps its place however many idle newcomers pass through
// the others; when its attempt fails, the source names where it came from.
TEST_F(ConnectionManagerTest, AConnectionThatSentItsPairingFrameKeepsItsPlaceAndItsFailureIsNamed)
{
    advertise();
    const DiscoveredPeer peer = discover();
    const auto rival = strangerTriesAWrongCode(2);
    ASSERT_TRUE(rival);

    std::vector<std::unique_ptr<QTcpSocket>> newcomers;
    for (int host = 3; host < 3 + 2 * int(PairingPlaces::kPlaces); ++host)
        newcomers.push_back(squat(otherHost(host)));
    ASSERT_TRUE(closedByPeer(*newcomers[int(PairingPlaces::kPlaces) - 1]))
        << "the idle places went round";
    EXPECT_TRUE(rival->isConnected());
    EXPECT_TRUE(source->incomingPeerAddresses().contains(QStringLiteral("127.0.0.2")));
    EXPECT_TRUE(source->failedAttemptAddresses().isEmpty()) << "its attempt has not ended";

    QSignalSpy named(source.get(), &ConnectionManager::failedAttemptAddressesChanged);
    rival->disconnect();
    EXPECT_TRUE(sourceAttemptsReach(1));
    EXPECT_TRUE(test::waitUntil([&] { return !source->failedAttemptAddresses().isEmpty(); }));
    EXPECT_EQ(source->failedAttemptAddresses(), QStringList{QStringLiteral("127.0.0.2")});

    // A wrong code on the destination adds its address; another failure from it adds nothing.
    failAttemptsUpTo(peer, 3);
    EXPECT_EQ(source->failedAttemptAddresses(), QStringList({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")}));
    EXPECT_EQ(named.count(), 2);

    // Starting over forgets them with the failures.
    source->startNewPairingSession();
    EXPECT_TRUE(source->failedAttemptAddresses().isEmpty());
    EXPECT_EQ(named.count(), 3);
}

// While the user types, another connection took the destination's place; the code typed goes on
// a new connection at once, and the screens see nothing of it.
TEST_F(ConnectionManagerTest, ADestinationWhosePlaceWasTakenConnectsAgainWhenItsUserSubmits)
{
    advertise();
    ASSERT_TRUE(connect(discover()));
    const QString shown = code();
    std::vector<std::unique_ptr<QTcpSocket>> newcomers;
    for (int host = 2; host < 2 + int(PairingPlaces::kPlaces); ++host)
        newcomers.push_back(squat(otherHost(host)));
    ASSERT_TRUE(test::waitUntil([&] { return !source->incomingPeerReady(); })) << "its place was taken";
    EXPECT_TRUE(destination->transferSession()) << "it has not noticed";
    wait(1s);

    std::vector<ConnectionState> states;
    QObject::connect(destination.get(), &ConnectionManager::stateChanged, destination.get(),
                     [&] { states.push_back(destination->state()); });
    expectPairsWith(shown);
    EXPECT_EQ(code(), shown);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], ConnectionState::pairingConfirmedLocal());
    EXPECT_EQ(states[1].kind, ConnectionState::Kind::connected);
    EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
}

// Silent TLS peers hold their places until the pairing session ends: four of them, at other
// addresses, leave the destination its own.
TEST_F(ConnectionManagerTest, TheRightCodePairsBesideSilentTlsPeersOfOtherHosts)
{
    advertise();
    std::vector<std::shared_ptr<TransferSession>> silent;
    for (int host = 2; host <= 5; ++host) {
        silent.push_back(connectStranger(host));
        ASSERT_TRUE(silent.back());
    }
    ASSERT_TRUE(test::waitUntil([&] { return source->incomingPeerAddresses().size() == 4; }));

    ASSERT_TRUE(connect(discover()));
    EXPECT_FALSE(confirm(code()));
    EXPECT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
    for (const auto& session : silent)
        EXPECT_TRUE(connectionEnds(*session)) << "closed once the destination paired";
    EXPECT_EQ(source->incomingPeerAddresses(), QStringList{QStringLiteral("127.0.0.1")});
}

// Connects `session`, counting whether its handshake completed or it was closed first.
QCoro::Task<> countHandshake(std::shared_ptr<TransferSession> session, int& handshakes, int& refusals)
{
    try {
        co_await session->connect();
        ++handshakes;
    } catch (const std::exception&) {
        ++refusals;
    }
}

// One host opening connections as fast as it can gets a few handshakes at once, then one as each
// share of its allowance comes back: many of its connections wait their turn before their
// handshake, in the order they came, until the handshake deadline, and the others are closed
// before theirs. A destination at another address pairs meanwhile.
TEST_F(ConnectionManagerTest, AHostOpeningConnectionsTooFastWaitsItsTurnBeforeItsHandshakes)
{
    advertise();
    constexpr int kBurst = int(ConnectionRateLimit::kBurst);
    constexpr int kWaiting = int(ConnectionRateLimit::kWaitingPerAddress);
    constexpr auto kShare = std::chrono::milliseconds(1000 / int(ConnectionRateLimit::kPerSecond) + 1);
    int handshakes = 0;
    int refusals = 0;
    std::vector<std::shared_ptr<TransferSession>> opened;
    std::vector<QCoro::Task<>> connecting;
    const auto open = [&](int count) {
        for (int i = 0; i < count; ++i) {
            opened.push_back(strangerSession(2));
            connecting.push_back(countHandshake(opened.back(), handshakes, refusals));
            // One after another, as they reach the source.
            test::spinFor(10ms);
        }
    };
    // Whatever fails, the connections end before what they use goes away.
    const auto endFlood = qScopeGuard([&] {
        for (const auto& session : opened)
            session->disconnect();
        for (QCoro::Task<>& task : connecting)
            EXPECT_TRUE(test::run(std::move(task)));
    });
    // Each handshake done before the next comes.
    for (int connection = 1; connection <= kBurst; ++connection) {
        open(1);
        ASSERT_TRUE(test::waitUntil([&] { return handshakes == connection; }));
    }
    open(kWaiting + 2);
    ASSERT_TRUE(test::waitUntil([&] { return refusals == 2; }));
    EXPECT_EQ(handshakes, kBurst);

    // A refused connection never sees the source's certificate: it is closed before TLS.
    strangerCertificates.clearCapturedPeerCertificate();
    open(3);
    ASSERT_TRUE(test::waitUntil([&] { return refusals == 5; }));
    EXPECT_FALSE(strangerCertificates.capturedPeerCertificate());
    EXPECT_EQ(handshakes, kBurst);

    // A share of a second later the one that waited longest has its handshake; the others follow,
    // one a share.
    for (int share = 1; share <= 4; ++share) {
        sourceClock.advance(kShare);
        EXPECT_TRUE(test::waitUntil([&] { return handshakes == kBurst + share; }));
    }
    EXPECT_EQ(refusals, 5);
    // None waits beyond the handshake deadline: those whose turn has not come by then are closed.
    for (auto passed = 4 * kShare; passed <= ConnectionManager::kHandshakeDeadline; passed += kShare) {
        sourceClock.advance(kShare);
        test::spinFor(5ms);
    }
    EXPECT_TRUE(test::waitUntil([&] { return handshakes + refusals == kBurst + kWaiting + 2 + 3; }));
    EXPECT_GT(refusals, 5) << "some waited until the deadline";

    ASSERT_TRUE(connect(discover()));
    EXPECT_FALSE(confirm(code()));
    EXPECT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
    EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
}

// Closes `session` once `patience` passed on `clock`, unless its handshake completed.
QCoro::Task<> giveUpAfter(Clock& clock, std::chrono::milliseconds patience, std::weak_ptr<TransferSession> weak)
{
    co_await clock.sleep(patience);
    const std::shared_ptr<TransferSession> session = weak.lock();
    if (session && !session->isConnected())
        session->disconnect();
}

// A host that opens lone connections one after another until `stop`: each completes TLS, if the
// source lets it, and closes without a word; with a `clock`, one whose handshake has not
// completed within `patience` is given up and closed. `ended` once it stopped.
QCoro::Task<> openLoneConnections(std::function<std::shared_ptr<TransferSession>()> next, const bool& stop,
                                  int& handshakes, bool& ended, Clock* clock = nullptr,
                                  std::chrono::milliseconds patience = {})
{
    while (!stop) {
        const std::shared_ptr<TransferSession> session = next();
        if (clock)
            giveUpAfter(*clock, patience, session);
        try {
            co_await session->connect();
            ++handshakes;
        } catch (const std::exception&) {
        }
        session->disconnect();
    }
    ended = true;
}

// A program on the destination's own computer opens lone connections as fast as the source lets
// it, for more than a minute. None of them extends the code's minute: the code changes when its
// minute is over. The destination, at the flood's address, waits its turn among the flood's
// connections, keeps its place while its user types (the flood's connections take free ones) and
// pairs at its first submission.
TEST_F(ConnectionManagerTest, LoneConnectionsFromTheDestinationsAddressExtendNoMinuteAndKeepNoDestinationOut)
{
    advertise();
    const DiscoveredPeer peer = discover();
    bool stop = false;
    int handshakes = 0;
    bool floodEnded = false;
    QCoro::Task<> flood = openLoneConnections([&] { return strangerSession(1); }, stop, handshakes, floodEnded);
    // Whatever fails, the flood ends before what it uses goes away: a connection of it that
    // waits for its turn has it as time passes.
    const auto endFlood = qScopeGuard([&] {
        stop = true;
        for (int seconds = 0; seconds < 20 && !floodEnded; ++seconds) {
            wait(1s);
            test::spinFor(20ms);
        }
        EXPECT_TRUE(test::run(std::move(flood)));
    });
    ASSERT_TRUE(test::waitUntil([&] { return code().size() == 6; }));
    const QString first = code();
    int changes = 0;
    QObject listening;
    QObject::connect(&source->pairingManager(), &PairingManager::pairingCodeChanged, &listening, [&] { ++changes; });
    for (auto elapsed = 0ms; elapsed < PairingManager::kSessionLifetime - kStep; elapsed += kStep)
        step();
    EXPECT_EQ(changes, 0) << "nothing extended or changed the code within its minute";
    EXPECT_GT(handshakes, int(ConnectionRateLimit::kBurst)) << "the flood went on as its address was let";
    for (int steps = 0; steps < 20 && (code().isEmpty() || code() == first); ++steps)
        step();
    ASSERT_EQ(code().size(), 6);
    EXPECT_NE(code(), first) << "the minute over, the next connection brought a new code";

    // The destination connects in turn, and its user reads the code and types for a few seconds.
    const auto [connected, connectFailure] = finishAsTimePasses(destination->connectToPeer(peer), 10s);
    ASSERT_TRUE(connected);
    ASSERT_FALSE(connectFailure);
    ASSERT_TRUE(destination->transferSession());
    const QString shown = code();
    bool evicted = false;
    std::vector<ConnectionState> destinationStates;
    QObject::connect(source.get(), &ConnectionManager::incomingPeerAddressesChanged, &listening, [&] {
        evicted = evicted || !source->incomingPeerAddresses().contains("127.0.0.1");
    });
    QObject::connect(destination.get(), &ConnectionManager::stateChanged, &listening,
                     [&] { destinationStates.push_back(destination->state()); });
    for (auto typed = 0ms; typed < 4s; typed += kStep)
        step();
    EXPECT_FALSE(evicted) << "the flood's lone connections took free places, not the destination's";

    const auto [submitted, failure] = finishAsTimePasses(destination->sendPairingConfirm(shown), 10s);
    EXPECT_TRUE(submitted);
    EXPECT_FALSE(failure) << "the first submission pairs";
    EXPECT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
    EXPECT_EQ(code(), shown);
    EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
    EXPECT_TRUE(std::none_of(destinationStates.begin(), destinationStates.end(), [](const ConnectionState& state) {
        return state.kind == ConnectionState::Kind::failed;
    }));
}

// A program on the destination's own computer keeps connections to the source open without a
// word, and opens another at once whenever the source closes one: five, a dozen, or more than may
// wait at the source in all. They take neither a turn nor a place. The destination connects at
// once, keeps its place while its user types (the silent ones meanwhile reach their deadline and
// come back), and pairs at its first submission.
class SilentNeighbourTest : public ConnectionManagerTest, public ::testing::WithParamInterface<int> {
};

TEST_P(SilentNeighbourTest, TheDestinationPairsAtItsFirstSubmission)
{
    advertise();
    const DiscoveredPeer peer = discover();
    for (int i = 0; i < GetParam(); ++i) {
        flood.push_back(std::make_unique<FloodingHost>(FloodingHost{1, false}));
        squatAgain(*flood.back());
    }
    const auto closures = [&] {
        int count = 0;
        for (const auto& host : flood)
            count += host->closures;
        return count;
    };
    ASSERT_TRUE(test::waitUntil(
        [&] { return std::all_of(flood.begin(), flood.end(), [](const auto& host) { return host->holding; }); }));
    test::spinFor(50ms);
    EXPECT_FALSE(source->incomingPeerReady()) << "nobody to show";
    EXPECT_FALSE(source->pairingManager().pairingCode()) << "no code for them";

    ASSERT_TRUE(connect(peer));
    const QString shown = code();
    ASSERT_EQ(shown.size(), 6);
    bool evicted = false;
    std::vector<ConnectionState> destinationStates;
    QObject listening;
    QObject::connect(source.get(), &ConnectionManager::incomingPeerAddressesChanged, &listening, [&] {
        evicted = evicted || !source->incomingPeerAddresses().contains("127.0.0.1");
    });
    QObject::connect(destination.get(), &ConnectionManager::stateChanged, &listening,
                     [&] { destinationStates.push_back(destination->state()); });
    const int closedBefore = closures();
    for (auto typed = 0ms; typed < 2 * ConnectionManager::kHandshakeDeadline; typed += 500ms) {
        wait(500ms);
        test::spinFor(5ms);
    }
    EXPECT_TRUE(test::waitUntil([&] { return closures() > closedBefore; }))
        << "the silent ones were closed at their deadline and came back";
    EXPECT_FALSE(evicted) << "the destination's connection kept its place";

    expectPairsWith(shown);
    EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
    EXPECT_TRUE(std::none_of(destinationStates.begin(), destinationStates.end(), [](const ConnectionState& state) {
        return state.kind == ConnectionState::Kind::failed;
    }));
}

INSTANTIATE_TEST_SUITE_P(HeldFromTheDestinationsAddress, SilentNeighbourTest,
                         ::testing::Values(5, 12, int(ConnectionRateLimit::kWaitingInAll) + 8));

// What a program on the destination's own computer, or a neighbour behind the same address, does
// with its connections to the source: holds them open without a word, or having sent one byte,
// half a TLS hello or a whole one and no more, each opened again at once when the source closes
// it; or, on many connections at once, completes TLS handshakes one after another, or gives each
// handshake half a second and closes it then; or opens `connections` a second that each send a
// whole TLS hello and close at once.
struct Neighbour {
    const char* name;
    enum class Holds {
        nothing,
        oneByte,
        halfHello,
        wholeHello,
        handshakes,
        impatientHandshakes,
        closingHellos,
    } holds;
    int connections;
};

void PrintTo(const Neighbour& neighbour, std::ostream* out)
{
    *out << neighbour.name;
}

class NeighbourTest : public ConnectionManagerTest, public ::testing::WithParamInterface<Neighbour> {
protected:
    // The first flight of a TLS client of this program's: its whole hello.
    QByteArray clientHello()
    {
        QTcpServer server;
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        if (!strangerCertificates.hasLocalIdentity())
            strangerCertificates.createEphemeralIdentity();
        auto client = std::make_shared<TransferSession>(QHostAddress::LocalHost, server.serverPort(),
                                                        strangerCertificates.makeTLSParameters(false));
        QCoro::Task<bool> connecting = [](std::shared_ptr<TransferSession> client) -> QCoro::Task<bool> {
            try {
                co_await client->connect();
            } catch (const std::exception&) {
            }
            co_return true;
        }(client);
        EXPECT_TRUE(test::waitUntil([&] { return server.hasPendingConnections(); }));
        std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
        QByteArray hello;
        // A record: its kind, its version and its length in five bytes, then the length.
        const auto whole = [&] {
            hello += accepted->readAll();
            return hello.size() >= 5
                && hello.size() >= 5 + ((quint8(hello[3]) << 8) | quint8(hello[4]));
        };
        EXPECT_TRUE(test::waitUntil(whole));
        accepted->abort();
        EXPECT_TRUE(test::run(std::move(connecting)));
        return hello;
    }

    // A connection from the destination's address that sends `bytes` and closes at once.
    void sendAndClose(const QByteArray& bytes)
    {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(descriptor, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_port = htons(sourcePort());
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(descriptor, reinterpret_cast<const sockaddr*>(&source), sizeof(source)), 0);
        EXPECT_EQ(::send(descriptor, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
        ::close(descriptor);
    }

    void startNeighbour(const Neighbour& neighbour)
    {
        using Holds = Neighbour::Holds;
        if (neighbour.holds == Holds::handshakes || neighbour.holds == Holds::impatientHandshakes) {
            const bool impatient = neighbour.holds == Holds::impatientHandshakes;
            for (int i = 0; i < neighbour.connections; ++i) {
                loops.push_back(std::make_unique<Loop>());
                Loop& loop = *loops.back();
                loop.task = openLoneConnections([this] { return strangerSession(1); }, floodStops, loop.handshakes,
                                                loop.ended, impatient ? &destinationClock : nullptr, 500ms);
            }
            return;
        }
        if (neighbour.holds == Holds::closingHellos) {
            const int perStep = neighbour.connections * int(kStep.count()) / 1000;
            eachStep = [this, perStep, hello = clientHello()] {
                for (int i = 0; i < perStep; ++i)
                    sendAndClose(hello);
            };
            return;
        }
        const QByteArray hello = neighbour.holds == Holds::oneByte ? QByteArray() : clientHello();
        for (int i = 0; i < neighbour.connections; ++i) {
            auto host = std::make_unique<FloodingHost>(FloodingHost{1, neighbour.holds != Neighbour::Holds::nothing});
            if (neighbour.holds == Neighbour::Holds::halfHello)
                host->says = hello.left(hello.size() / 2);
            else if (neighbour.holds == Neighbour::Holds::wholeHello)
                host->says = hello;
            flood.push_back(std::move(host));
            squatAgain(*flood.back());
        }
    }

    void TearDown() override
    {
        eachStep = nullptr;
        floodStops = true;
        for (int seconds = 0; seconds < 30 && !std::all_of(loops.begin(), loops.end(), [](const auto& loop) {
                                  return loop->ended;
                              });
             ++seconds) {
            wait(1s);
            test::spinFor(20ms);
        }
        for (const auto& loop : loops)
            EXPECT_TRUE(test::run(std::move(loop->task)));
        ConnectionManagerTest::TearDown();
    }

    struct Loop {
        QCoro::Task<> task;
        int handshakes = 0;
        bool ended = false;
    };
    std::vector<std::unique_ptr<Loop>> loops;
};

// The destination connects while the neighbour goes on, its user reads the code and types for
// four seconds, and its first submission pairs within seconds, with the code shown: no attempt
// failed, and nothing on its side ended or failed.
TEST_P(NeighbourTest, TheDestinationPairsAtItsFirstSubmissionWithinSeconds)
{
    const Neighbour& neighbour = GetParam();
    advertise();
    const DiscoveredPeer peer = discover();
    startNeighbour(neighbour);
    for (auto passed = 0ms; passed < 3s; passed += kStep)
        step();

    const auto [connected, connectFailure] = finishAsTimePasses(destination->connectToPeer(peer), 20s);
    ASSERT_TRUE(connected);
    ASSERT_FALSE(connectFailure) << connectFailure->description().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return code().size() == 6; })) << "the source shows its code";
    const QString shown = code();
    std::vector<ConnectionState> destinationStates;
    QObject listening;
    QObject::connect(destination.get(), &ConnectionManager::stateChanged, &listening,
                     [&] { destinationStates.push_back(destination->state()); });
    for (auto typed = 0ms; typed < 4s; typed += kStep)
        step();

    const auto [submitted, failure] = finishAsTimePasses(destination->sendPairingConfirm(shown), 20s);
    EXPECT_TRUE(submitted) << "the first submission ends within seconds";
    EXPECT_FALSE(failure) << failure->description().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
    EXPECT_EQ(code(), shown);
    EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
    EXPECT_TRUE(std::none_of(destinationStates.begin(), destinationStates.end(), [](const ConnectionState& state) {
        return state.kind == ConnectionState::Kind::failed;
    }));
}

using Holds = Neighbour::Holds;
const Neighbour kNeighbours[] = {
    {"FiveSilent", Holds::nothing, 5},
    {"FiveOneByte", Holds::oneByte, 5},
    {"TwelveOneByte", Holds::oneByte, 12},
    {"FiveHalfHellos", Holds::halfHello, 5},
    {"TwelveHalfHellos", Holds::halfHello, 12},
    {"FiveWholeHellos", Holds::wholeHello, 5},
    {"TwelveWholeHellos", Holds::wholeHello, 12},
    {"FiveHandshakeLoops", Holds::handshakes, 5},
    {"TwelveHandshakeLoops", Holds::handshakes, 12},
    {"TwelveImpatientHandshakeLoops", Holds::impatientHandshakes, 12},
    {"FiftyClosingHellosASecond", Holds::closingHellos, 50},
};
INSTANTIATE_TEST_SUITE_P(AtTheDestinationsAddress, NeighbourTest, ::testing::ValuesIn(kNeighbours),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionManagerTest, TheRightCodePairsWhileEightHostsHoldSilentConnectionsAndReconnectAtOnce)
{
    expectToPairDespiteTlsFlood(8);
}

TEST_F(ConnectionManagerTest, TheRightCodePairsWhileTwentyHostsHoldSilentConnectionsAndReconnectAtOnce)
{
    expectToPairDespiteTlsFlood(20);
}

// A person reads the code and takes a few seconds to type it while other hosts hold connections
// (one of them takes the place of the destination's idle connection) and another completes TLS
// and leaves at the rate its address is allowed, or eight leave together twice a second; a
// leaver there before the destination saw the code first, and may say its user ended the
// session.
struct PersonsPace {
    const char* name;
    enum class Holding { none, tcp, tls } holding;
    int holders;
    int leavers;
    std::chrono::milliseconds leaveEvery;
    std::chrono::seconds typing;
    // The flood was there before the destination came.
    bool floodFirst = false;
    // The leavers say that their user ended the session.
    bool leaversSayEnded = false;
};

void PrintTo(const PersonsPace& pace, std::ostream* out)
{
    *out << pace.name;
}

class PersonsPaceTest : public ConnectionManagerTest, public ::testing::WithParamInterface<PersonsPace> {
protected:
    void startHolding(const PersonsPace& pace)
    {
        if (pace.holding == PersonsPace::Holding::tcp)
            floodWithTcp(pace.holders);
        else if (pace.holding == PersonsPace::Holding::tls)
            floodWithTls(pace.holders);
    }
};

// The destination's first submission pairs with the code it was shown, which never changed
// meanwhile, and nothing ended or failed on its side.
TEST_P(PersonsPaceTest, TheCodeShownPairsAtTheFirstSubmission)
{
    using namespace std::chrono_literals;
    const PersonsPace& pace = GetParam();
    constexpr auto kStep = 100ms;
    advertise();
    const DiscoveredPeer peer = discover();
    std::vector<int> leavers;
    for (int i = 0; i < pace.leavers; ++i)
        leavers.push_back(100 + i);
    if (pace.floodFirst) {
        startHolding(pace);
        leave(leavers, pace.leaversSayEnded);
    }

    ASSERT_TRUE(test::run(destination->connectToPeer(peer)));
    ASSERT_TRUE(test::waitUntil([&] { return source->incomingPeerAddresses().contains("127.0.0.1"); }));
    const QString shown = code();
    const auto session = sessionKey();
    ASSERT_EQ(shown.size(), 6);
    QSignalSpy codeChanges(&source->pairingManager(), &PairingManager::pairingCodeChanged);
    int destinationHeard = 0;
    std::vector<ConnectionState> destinationStates;
    bool evicted = false;
    // The managers outlive this body and still signal while the fixture tears them down: the
    // listeners go with the locals they count into.
    QObject listening;
    QObject::connect(destination.get(), &ConnectionManager::pairingEnded, &listening, [&] { ++destinationHeard; });
    QObject::connect(destination.get(), &ConnectionManager::stateChanged, &listening,
                     [&] { destinationStates.push_back(destination->state()); });
    QObject::connect(source.get(), &ConnectionManager::incomingPeerAddressesChanged, &listening, [&] {
        evicted = evicted || !source->incomingPeerAddresses().contains("127.0.0.1");
    });
    if (!pace.floodFirst)
        startHolding(pace);

    for (std::chrono::milliseconds typed{0}; typed < pace.typing; typed += kStep) {
        if (!leavers.empty() && typed % pace.leaveEvery == 0ms)
            leave(leavers, pace.leaversSayEnded);
        wait(kStep);
    }
    EXPECT_TRUE(evicted) << "the destination's idle connection lost its place while its user typed";

    EXPECT_FALSE(confirm(shown)) << "the first submission pairs";
    EXPECT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
    EXPECT_EQ(codeChanges.count(), 0);
    EXPECT_EQ(sessionKey(), session);
    EXPECT_EQ(destinationHeard, 0);
    EXPECT_TRUE(std::none_of(destinationStates.begin(), destinationStates.end(), [](const ConnectionState& state) {
        return state.kind == ConnectionState::Kind::failed;
    }));
    EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
}

using Holding = PersonsPace::Holding;
const PersonsPace kPersonsPaces[] = {
    {"EightTcpHoldersAndOneLeaver", Holding::tcp, 8, 1, std::chrono::milliseconds(400), std::chrono::seconds(6)},
    {"TwentyTcpHoldersAndOneLeaver", Holding::tcp, 20, 1, std::chrono::milliseconds(400), std::chrono::seconds(3)},
    {"EightTlsHoldersAndOneLeaver", Holding::tls, 8, 1, std::chrono::milliseconds(400), std::chrono::seconds(4)},
    {"TwentyTlsHoldersAndOneLeaver", Holding::tls, 20, 1, std::chrono::milliseconds(400), std::chrono::seconds(5)},
    {"EightLeavingTogether", Holding::none, 0, 8, std::chrono::milliseconds(500), std::chrono::seconds(6)},
    {"EightLeavingTogetherSinceBeforeTheDestination", Holding::none, 0, 8, std::chrono::milliseconds(500),
     std::chrono::seconds(3), true},
    {"EightTcpHoldersAndEightLeavingTogetherSinceBefore", Holding::tcp, 8, 8, std::chrono::milliseconds(500),
     std::chrono::seconds(4), true},
    {"EightTcpHoldersAndOneLeaverSayingItsUserEndedSinceBefore", Holding::tcp, 8, 1, std::chrono::milliseconds(400),
     std::chrono::seconds(5), true, true},
};
INSTANTIATE_TEST_SUITE_P(OtherHosts, PersonsPaceTest, ::testing::ValuesIn(kPersonsPaces),
                         [](const auto& info) { return std::string(info.param.name); });

// A host connects the moment a code appears, so that it sees each code first, and then, while the
// destination's user types, twice a second connects, says that its user ended the session and
// closes: from another address, or from the destination's own (a program on the destination
// computer). The person reads the code before the destination connects, or after.
struct SessionEnder {
    const char* name;
    int host;
    bool readBeforeConnecting;
    std::chrono::seconds typing;
};

void PrintTo(const SessionEnder& ender, std::ostream* out)
{
    *out << ender.name;
}

class SessionEnderTest : public ConnectionManagerTest, public ::testing::WithParamInterface<SessionEnder> {
protected:
    // The host connects, says its user ended the session and closes; returns once the source
    // holds its connection no more.
    void connectAndSayEnded(int host)
    {
        const auto session = strangerSession(host);
        ASSERT_TRUE(test::run(session->connect()));
        ASSERT_TRUE(test::waitUntil([&] { return source->incomingPeerAddresses().contains(otherHost(host).toString()); }));
        ASSERT_TRUE(test::run(PairingExchange::endSession(session)));
        session->disconnect();
        // From the destination's own address the source lists the destination as well.
        if (host == 1)
            test::spinFor(20ms);
        else
            ASSERT_TRUE(test::waitUntil([&] { return !source->incomingPeerAddresses().contains(otherHost(host).toString()); }));
    }
};

// The code never changes: the destination pairs at its first submission with the code its user
// read, nothing failed or ended on its side, and no attempt counts.
TEST_P(SessionEnderTest, TheCodeNeverChangesAndTheFirstSubmissionPairs)
{
    const SessionEnder& ender = GetParam();
    advertise();
    const DiscoveredPeer peer = discover();
    connectAndSayEnded(ender.host);
    ASSERT_EQ(code().size(), 6) << "the host saw the code first";
    QSignalSpy codeChanges(&source->pairingManager(), &PairingManager::pairingCodeChanged);
    QString read = ender.readBeforeConnecting ? code() : QString();

    ASSERT_TRUE(test::run(destination->connectToPeer(peer)));
    if (!ender.readBeforeConnecting)
        read = code();
    const auto session = sessionKey();
    int destinationHeard = 0;
    bool destinationFailed = false;
    QObject listening;
    QObject::connect(destination.get(), &ConnectionManager::pairingEnded, &listening, [&] { ++destinationHeard; });
    QObject::connect(destination.get(), &ConnectionManager::stateChanged, &listening, [&] {
        destinationFailed = destinationFailed || destination->state().kind == ConnectionState::Kind::failed;
    });

    constexpr auto kStep = 100ms;
    for (std::chrono::milliseconds typed{0}; typed < ender.typing; typed += kStep) {
        if (typed % 500ms == 0ms)
            connectAndSayEnded(ender.host);
        wait(kStep);
    }

    EXPECT_FALSE(confirm(read)) << "the first submission pairs";
    EXPECT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
    EXPECT_EQ(codeChanges.count(), 0);
    EXPECT_EQ(sessionKey(), session);
    EXPECT_EQ(destinationHeard, 0);
    EXPECT_FALSE(destinationFailed);
    EXPECT_EQ(source->pairingManager().failedAttempts(), 0);
    EXPECT_TRUE(source->failedAttemptAddresses().isEmpty());
}

const SessionEnder kSessionEnders[] = {
    {"AnotherAddressReadBeforeConnectingThreeSeconds", 2, true, 3s},
    {"AnotherAddressReadAfterConnectingSixSeconds", 2, false, 6s},
    {"TheDestinationsOwnAddressReadBeforeConnectingSixSeconds", 1, true, 6s},
    {"TheDestinationsOwnAddressReadAfterConnectingThreeSeconds", 1, false, 3s},
};
INSTANTIATE_TEST_SUITE_P(EndFrames, SessionEnderTest, ::testing::ValuesIn(kSessionEnders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionManagerTest, BesideAFloodOfPlainConnectionsFromManyHostsTheCodeIsShownAndPairs)
{
    advertise();
    const DiscoveredPeer peer = discover();
    floodWithTcp(20);
    ASSERT_TRUE(test::waitUntil([&] { return tcpFloodSettled(); }));
    EXPECT_FALSE(source->pairingManager().pairingCode()) << "no destination yet";

    ASSERT_TRUE(connect(peer));
    EXPECT_EQ(source->state(), ConnectionState::pairingInitiated(code(), sourceClock.now().addSecs(60)));
    ASSERT_EQ(code().size(), 6);
    std::vector<int> closures;
    for (const auto& host : flood)
        closures.push_back(host->holding ? host->closures : -1);
    expectPairsWith(code());
    EXPECT_TRUE(test::waitUntil([&] {
        for (std::size_t i = 0; i < flood.size(); ++i) {
            if (closures[i] >= 0 && flood[i]->closures == closures[i])
                return false;
        }
        return true;
    })) << "those holding places are closed once the destination paired";
}

TEST_F(ConnectionManagerTest, PortScansChangeNothingTheScreensShow)
{
    advertise();
    const ConnectionState advertising = source->state();
    std::vector<ConnectionState> states;
    QObject::connect(source.get(), &ConnectionManager::stateChanged, source.get(),
                     [&] { states.push_back(source->state()); });
    QSignalSpy readyChanged(source.get(), &ConnectionManager::incomingPeerReadyChanged);

    enum class Scan { close, reset, notTls };
    int host = 2;
    for (const Scan scan : {Scan::close, Scan::reset, Scan::notTls}) {
        const auto socket = squat(otherHost(host++));
        switch (scan) {
        case Scan::close:
            socket->disconnectFromHost();
            break;
        case Scan::reset:
            socket->abort();
            break;
        case Scan::notTls:
            socket->write("GET / HTTP/1.0\r\n\r\n");
            EXPECT_TRUE(closedByPeer(*socket));
            break;
        }
    }
    test::spinFor(50ms);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(source->state(), advertising);
    EXPECT_EQ(readyChanged.count(), 0);

    ASSERT_TRUE(connect(discover()));
    EXPECT_FALSE(confirm(code()));
    ASSERT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].kind, ConnectionState::Kind::pairingInitiated) << "the session began with the destination";
    EXPECT_EQ(states[1].kind, ConnectionState::Kind::connected);
}

// A pairing request whose JSON header is exactly `size` bytes, padded in a field the source
// ignores, with a share that does not decode: a source that reads it counts a failed attempt.
MessageHeader pairingRequestOfHeaderSize(qsizetype size, std::uint32_t payloadSize)
{
    MessageHeader header;
    header.type = MessageType::pairingConfirm;
    header.transferID = QString();
    header.sequenceNumber = 0;
    header.payloadSize = payloadSize;
    header.errorMessage = QString();
    const qsizetype bare = json::encode(header, json::Format::Compact).size();
    header.errorMessage = QString(size - bare, u'x');
    return header;
}

QCoro::Task<> sendIgnoringFailure(std::shared_ptr<TransferSession> session, MessageHeader header, QByteArray payload)
{
    try {
        co_await session->send(header, payload);
    } catch (const std::exception&) {
    }
}

TEST_F(ConnectionManagerTest, HeadersBeforePairingAreBoundedLikePairingPayloads)
{
    advertise();
    const QByteArray share = R"({"pA":"AA=="})";
    const struct {
        qsizetype headerSize;
        bool read;
    } cases[] = {
        {qsizetype(WireFormat::maxPairingPayload) + 1, false},
        {qsizetype(WireFormat::maxHeaderLength), false},
        {qsizetype(WireFormat::maxPairingPayload), true},
    };
    int attempts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headerSize);
        const auto stranger = connectStranger();
        ASSERT_TRUE(stranger);
        const MessageHeader header = pairingRequestOfHeaderSize(c.headerSize, std::uint32_t(share.size()));
        ASSERT_EQ(WireFormat::encodeHead(header).size(), c.headerSize + 4);
        test::run(sendIgnoringFailure(stranger, header, share));
        EXPECT_TRUE(connectionEnds(*stranger));
        if (c.read)
            ++attempts;
        EXPECT_TRUE(sourceAttemptsReach(attempts));
        test::spinFor(20ms);
        EXPECT_EQ(source->pairingManager().failedAttempts(), attempts) << "a refused header is never decoded";
    }
}

QCoro::Task<> connectLegs(std::shared_ptr<TransferSession> towardsDestination, std::shared_ptr<TransferSession> towardsSource)
{
    try {
        co_await towardsDestination->connect();
        co_await towardsSource->connect();
    } catch (const std::exception&) {
    }
}

// A machine in the middle with its own certificate on each leg relays the pairing frames
// unchanged: the proofs are bound to the certificates each side saw, so neither side accepts.
TEST_F(ConnectionManagerTest, ARelayInTheMiddleFailsBothSidesEvenWithTheRightCode)
{
    advertise();
    const DiscoveredPeer peer = discover();
    const quint16 sourcePort = network->services().first().port;

    test::FakeClock relayClock;
    CertificateManager towardsDestination(relayClock);
    CertificateManager towardsSource(relayClock);
    towardsDestination.createEphemeralIdentity();
    towardsSource.createEphemeralIdentity();
    TlsListener relay(towardsDestination.makeTLSParameters(true));
    ASSERT_TRUE(relay.listen(QHostAddress::LocalHost, 0));
    network->resolvePortOverride = relay.serverPort();

    std::vector<QCoro::Task<>> pumps;
    std::shared_ptr<TransferSession> legs[2];
    QObject::connect(&relay, &TlsListener::sessionAccepted, [&](std::shared_ptr<TransferSession> fromDestination) {
        legs[0] = fromDestination;
        legs[1] = std::make_shared<TransferSession>(QHostAddress::LocalHost, sourcePort, towardsSource.makeTLSParameters(false));
        pumps.push_back(connectLegs(legs[0], legs[1]));
    });

    ASSERT_TRUE(test::run(destination->connectToPeer(peer)));
    ASSERT_TRUE(test::waitUntil([&] { return legs[1] && legs[1]->isConnected() && source->incomingPeerReady(); }));
    auto up = test::relayFrames(legs[0], legs[1]);
    auto down = test::relayFrames(legs[1], legs[0]);

    EXPECT_EQ(confirm(code()), ConnectionError::pairingMismatch());
    EXPECT_TRUE(test::waitUntil([&] { return source->pairingManager().failedAttempts() == 1; }));
    EXPECT_FALSE(sourcePaired());
    EXPECT_FALSE(destination->pairingManager().isRemotelyConfirmed());
    test::run(std::move(up));
    test::run(std::move(down));
}

TEST_F(ConnectionManagerTest, ConnectingFailsClearlyWhenTheSourceCannotBeReached)
{
    advertise();
    const DiscoveredPeer peer = discover();
    network->failResolve = "the service is no longer on the network";
    EXPECT_EQ(connectionErrorOf([&] { test::run(destination->connectToPeer(peer)); }), ConnectionError::tlsHandshakeFailed());
    EXPECT_EQ(destination->state(), ConnectionState::failed(ConnectionError::tlsHandshakeFailed()));

    network->failResolve.clear();
    source->stopAdvertising();
    network->addService({peer.endpoint, 9}); // nothing listens there
    EXPECT_EQ(connectionErrorOf([&] { test::run(destination->connectToPeer(peer)); }), ConnectionError::tlsHandshakeFailed());
    EXPECT_FALSE(destination->transferSession());
}

TEST_F(ConnectionManagerTest, DisconnectCancelsAConnectStillWaiting)
{
    advertise();
    const DiscoveredPeer peer = discover();
    network->holdResolve = true;
    auto connecting = destination->connectToPeer(peer);
    test::spinFor(10ms);
    destination->disconnect(DisconnectionReason::userCancelled);
    const auto error = connectionErrorOf([&] { test::run(std::move(connecting)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ConnectionError::Kind::connectionFailed);
    EXPECT_EQ(destination->state(), ConnectionState::disconnected(DisconnectionReason::userCancelled));
    EXPECT_FALSE(destination->activeTransport());
}

TEST_F(ConnectionManagerTest, ADroppedManagerIsNotResumedInto)
{
    advertise();
    const DiscoveredPeer peer = discover();
    network->holdResolve = true;
    auto connecting = destination->connectToPeer(peer);
    destination.reset();
    EXPECT_TRUE(connectionErrorOf([&] { test::run(std::move(connecting)); }));

    // The source side too: drop it while a destination waits in the pairing exchange.
    network->holdResolve = false;
    auto other = make(destinationClock);
    ASSERT_TRUE(test::run(other->connectToPeer(peer)));
    ASSERT_TRUE(test::waitUntil([&] { return source->incomingPeerReady(); }));
    const QString shown = code();
    source.reset();
    bool failed = false;
    try {
        test::run(other->sendPairingConfirm(shown));
    } catch (const std::exception&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(other->pairingManager().isRemotelyConfirmed());
}

// Answers one conflict request as the destination's engine would, with the given kind and id.
QCoro::Task<PreFlightConflictRequest> answerConflictRequest(std::shared_ptr<TransferSession> session, MessageType kind,
                                                            std::optional<QString> requestID = std::nullopt,
                                                            std::optional<VolumeCapacity> capacity = std::nullopt)
{
    const ReceivedMessage request = co_await session->receiveMessage();
    PreFlightConflictRequest asked = json::decode<PreFlightConflictRequest>(request.payload.value_or(QByteArray()));
    PreFlightConflictResponse response;
    response.requestID = requestID.value_or(asked.requestID);
    if (capacity) {
        response.freeBytes = capacity->freeBytes;
        response.totalBytes = capacity->totalBytes;
    }
    for (const QString& path : asked.pathsToCheck) {
        if (path.endsWith(".txt"))
            response.conflicts.append({path, 10, 20, QDateTime::fromSecsSinceEpoch(1, Qt::UTC),
                                       QDateTime::fromSecsSinceEpoch(2, Qt::UTC), std::nullopt});
    }
    MessageHeader header;
    header.type = kind;
    // Other kinds carry no payload (the reader refuses one on them).
    const QByteArray payload = kind == MessageType::preFlightConflictResponse
        ? json::encode(response, json::Format::Compact) : QByteArray();
    if (!payload.isEmpty())
        header.payloadSize = std::uint32_t(payload.size());
    co_await session->send(header, payload);
    co_return asked;
}

TEST_F(ConnectionManagerTest, PreFlightConflictRequestIsAnswered)
{
    ASSERT_TRUE(pairAnew());

    const QStringList paths{"~/Documents/a.txt", "~/Pictures/b.jpg", "~/notes.txt"};
    auto responder = answerConflictRequest(destination->transferSession(), MessageType::preFlightConflictResponse);
    const auto answer = test::run(source->requestPreFlightConflicts(paths));
    const auto asked = test::run(std::move(responder));
    ASSERT_TRUE(answer && asked);
    EXPECT_EQ(asked->pathsToCheck, paths);
    EXPECT_EQ(asked->requestID.size(), 36);
    EXPECT_EQ(asked->requestID, asked->requestID.toUpper());
    ASSERT_EQ(answer->conflicts.size(), 2);
    EXPECT_EQ(answer->conflicts[0].path, "~/Documents/a.txt");
    EXPECT_EQ(answer->conflicts[1].path, "~/notes.txt");
    EXPECT_EQ(answer->conflicts[1].destSize, 20);
    EXPECT_FALSE(answer->freeBytes) << "a destination that does not report its space";
    EXPECT_FALSE(answer->totalBytes);

    // An answer to another request is still used; the destination's space comes with it.
    responder = answerConflictRequest(destination->transferSession(), MessageType::preFlightConflictResponse, "OTHER",
                                      VolumeCapacity{7'000, 9'000});
    const auto withSpace = test::run(source->requestPreFlightConflicts({"~/x.txt"}));
    ASSERT_TRUE(withSpace);
    EXPECT_EQ(withSpace->conflicts.size(), 1);
    EXPECT_EQ(withSpace->freeBytes, 7'000u);
    EXPECT_EQ(withSpace->totalBytes, 9'000u);
    test::run(std::move(responder));

    // An answer of another kind fails with its name.
    responder = answerConflictRequest(destination->transferSession(), MessageType::chunkAck);
    const auto error = connectionErrorOf([&] { test::run(source->requestPreFlightConflicts({"~/x.txt"})); });
    test::run(std::move(responder));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Connection failed: Expected preFlightConflictResponse, got chunkAck");
}

// What became of one question: its answer, or the failure its asker heard.
struct Asked {
    std::optional<PreFlightConflictResponse> answer;
    std::optional<ConnectionError> error;
    bool ended = false;
};

QCoro::Task<> askInto(ConnectionManager& manager, QStringList paths, std::chrono::milliseconds deadline,
                      std::shared_ptr<Asked> asked)
{
    try {
        asked->answer = co_await manager.requestPreFlightConflicts(std::move(paths), std::nullopt, deadline);
    } catch (const ConnectionError& error) {
        asked->error = error;
    } catch (const std::exception&) {
        // The connection failed.
    }
    asked->ended = true;
}

// The paths a question the destination reads names.
std::optional<PreFlightConflictRequest> readQuestion(TransferSession& session)
{
    const auto message = test::run(session.receiveMessage());
    if (!message || message->header.type != MessageType::preFlightConflictRequest || !message->payload)
        return std::nullopt;
    return json::decode<PreFlightConflictRequest>(*message->payload);
}

// The destination's answer that every path asked exists.
bool answerAll(TransferSession& session, const PreFlightConflictRequest& question)
{
    PreFlightConflictResponse response;
    response.requestID = question.requestID;
    for (const QString& path : question.pathsToCheck)
        response.conflicts.append({path, 0, 1, QDateTime::fromSecsSinceEpoch(1, Qt::UTC),
                                   QDateTime::fromSecsSinceEpoch(2, Qt::UTC), std::nullopt});
    const QByteArray payload = json::encode(response, json::Format::Compact);
    MessageHeader header;
    header.type = MessageType::preFlightConflictResponse;
    header.payloadSize = std::uint32_t(payload.size());
    return test::run(session.send(header, payload));
}

QStringList pathsOf(const std::optional<PreFlightConflictResponse>& answer)
{
    QStringList paths;
    if (answer) {
        for (const ConflictSummary& conflict : answer->conflicts)
            paths.append(conflict.path);
    }
    return paths;
}

// Questions go on the connection one at a time, in the order asked, and each ends at its own
// deadline: its asker hears that the destination does not answer, one that waited for its turn
// is never sent, and an answer that comes after its question ended is read and dropped, so that
// the next answer is the next question's. The destination saying it cannot answer is an answer.
TEST_F(ConnectionManagerTest, QuestionsGoOneAtATimeAndEachEndsAtItsDeadline)
{
    ASSERT_TRUE(pairAnew());
    TransferSession& there = *destination->transferSession();
    QSignalSpy overdue(source.get(), &ConnectionManager::answerOverdueChanged);

    const auto first = std::make_shared<Asked>();
    const auto second = std::make_shared<Asked>();
    askInto(*source, {"~/a"}, 10s, first);
    askInto(*source, {"~/b"}, 5s, second);
    const auto question = readQuestion(there);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->pathsToCheck, QStringList{"~/a"});

    // The second waited for its turn all its time: it ends, never sent.
    sourceClock.advance(5s - 1ms);
    test::spinFor(10ms);
    EXPECT_FALSE(second->ended);
    sourceClock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return second->ended; }));
    EXPECT_EQ(second->error, ConnectionError::peerNotAnswering());
    EXPECT_FALSE(first->ended);
    EXPECT_FALSE(source->isAnswerOverdue());

    // The first ends too; its answer is still awaited, and overdue.
    sourceClock.advance(5s);
    ASSERT_TRUE(test::waitUntil([&] { return first->ended; }));
    EXPECT_EQ(first->error, ConnectionError::peerNotAnswering());
    EXPECT_EQ(first->error->description(), "The other computer does not answer.");
    EXPECT_TRUE(source->isAskingPeer());
    EXPECT_TRUE(source->isAnswerOverdue());
    // Waited for once more, it is overdue again only when that while has passed too.
    source->keepWaitingForAnswer();
    EXPECT_FALSE(source->isAnswerOverdue());
    sourceClock.advance(10s);
    EXPECT_TRUE(source->isAnswerOverdue());

    // The late answer is dropped; the next question goes, and its answer is its own.
    const auto third = std::make_shared<Asked>();
    askInto(*source, {"~/c"}, 10s, third);
    ASSERT_TRUE(answerAll(there, *question));
    const auto next = readQuestion(there);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->pathsToCheck, QStringList{"~/c"}) << "the question that ended waiting was never sent";
    EXPECT_FALSE(source->isAnswerOverdue()) << "the destination answers again";
    EXPECT_EQ(overdue.count(), 4);
    ASSERT_TRUE(answerAll(there, *next));
    ASSERT_TRUE(test::waitUntil([&] { return third->ended; }));
    EXPECT_EQ(pathsOf(third->answer), QStringList{"~/c"});
    EXPECT_FALSE(first->answer) << "an answer after its question ended counts for nothing";

    // A destination that cannot answer says so, and that is the question's answer.
    const auto fourth = std::make_shared<Asked>();
    askInto(*source, {"~/d"}, 10s, fourth);
    ASSERT_TRUE(readQuestion(there));
    MessageHeader refusal;
    refusal.type = MessageType::error;
    refusal.errorCode = QStringLiteral("question_unanswered");
    refusal.errorMessage = QStringLiteral("Its home cannot be read");
    ASSERT_TRUE(test::run(there.send(refusal)));
    ASSERT_TRUE(test::waitUntil([&] { return fourth->ended; }));
    ASSERT_TRUE(fourth->error);
    EXPECT_EQ(fourth->error->description(),
              "Connection failed: The destination could not answer: Its home cannot be read");
    EXPECT_TRUE(test::waitUntil([&] { return !source->isAskingPeer(); }));
}

// The destination's user ends the session while a question waits for its answer: its Cancel of
// the wait for the transfer, or its word before leaving, comes instead of the answer, and the
// connection closes after it. The question, and the one waiting its turn, end as the other
// computer's end of the session, never as an answer of the wrong kind, and the departure is told
// once, at once.
TEST_F(ConnectionManagerTest, TheDestinationEndingTheSessionInsteadOfAnAnswerIsItsDeparture)
{
    struct Case {
        const char* name;
        const char* code;
    };
    for (const Case& c :
         {Case{"its cancel of the wait", "cancelled"}, Case{"its word before leaving", "pairing_ended"}}) {
        SCOPED_TRACE(c.name);
        source->disconnect(DisconnectionReason::userCancelled);
        destination->disconnect(DisconnectionReason::userCancelled);
        ASSERT_TRUE(pairAnew());
        std::vector<ConnectionError> left;
        const QMetaObject::Connection hearing = QObject::connect(
            source.get(), &ConnectionManager::pairedPeerLeft, [&](const ConnectionError& why) { left.push_back(why); });
        const auto stopHearing = qScopeGuard([&] { QObject::disconnect(hearing); });
        TransferSession& there = *destination->transferSession();

        const auto asked = std::make_shared<Asked>();
        const auto queued = std::make_shared<Asked>();
        askInto(*source, {"~/a"}, 10s, asked);
        askInto(*source, {"~/b"}, 10s, queued);
        ASSERT_TRUE(readQuestion(there));
        MessageHeader ending;
        ending.type = MessageType::error;
        ending.errorCode = QString::fromLatin1(c.code);
        ending.errorMessage = QStringLiteral("The transfer was cancelled on the other computer");
        ASSERT_TRUE(test::run(there.send(ending)));
        there.disconnect();

        ASSERT_TRUE(test::waitUntil([&] { return asked->ended && queued->ended; }));
        EXPECT_EQ(asked->error, ConnectionError::peerEndedSession());
        EXPECT_EQ(asked->error->description(), "The other computer ended the session.");
        EXPECT_EQ(queued->error, ConnectionError::peerEndedSession());
        EXPECT_FALSE(source->isAskingPeer());
        EXPECT_EQ(left, std::vector{ConnectionError::peerEndedSession()});
        // The end of the connection that follows tells nothing more.
        bool ended = false;
        try {
            test::run(source->transferSession()->receiveMessage());
        } catch (const TransferError&) {
            ended = true;
        }
        EXPECT_TRUE(ended) << "the connection ended";
        test::spinFor(20ms);
        EXPECT_EQ(left.size(), 1u);
    }
}

// A destination that stopped reading: a question every six seconds for an hour. Each ends at its
// deadline and those that waited for their turn leave the queue, so it never holds more than
// the questions of one deadline. An answer that comes names no more paths than were asked.
TEST_F(ConnectionManagerTest, QuestionsToASilentDestinationLeaveTheQueueAtTheirDeadlines)
{
    ASSERT_TRUE(pairAnew());
    constexpr auto kEvery = 6s;
    constexpr auto kHour = std::chrono::seconds(std::chrono::hours(1));
    std::vector<std::shared_ptr<Asked>> asked;
    qsizetype most = 0;
    for (auto elapsed = 0s; elapsed < kHour; elapsed += kEvery) {
        asked.push_back(std::make_shared<Asked>());
        askInto(*source, {"~/a"}, ConnectionManager::kQuestionDeadline, asked.back());
        most = std::max(most, source->waitingQuestions());
        sourceClock.advance(kEvery);
    }
    sourceClock.advance(ConnectionManager::kQuestionDeadline);
    ASSERT_TRUE(test::waitUntil([&] { return asked.back()->ended; }));
    EXPECT_LE(most, qsizetype(ConnectionManager::kQuestionDeadline / kEvery));
    EXPECT_EQ(source->waitingQuestions(), 0);
    EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [](const auto& question) {
        return question->error == ConnectionError::peerNotAnswering();
    }));

    // The destination answers the question on the connection at last, with many more paths than
    // were asked: the next answer is read within what was asked.
    TransferSession& there = *destination->transferSession();
    const auto question = readQuestion(there);
    ASSERT_TRUE(question);
    ASSERT_TRUE(answerAll(there, *question));
    const auto last = std::make_shared<Asked>();
    askInto(*source, {"~/b", "~/c"}, 10s, last);
    auto next = readQuestion(there);
    ASSERT_TRUE(next);
    for (int extra = 0; extra < 10'000; ++extra)
        next->pathsToCheck.append(QStringLiteral("~/more/%1").arg(extra));
    ASSERT_TRUE(answerAll(there, *next));
    ASSERT_TRUE(test::waitUntil([&] { return last->ended; }));
    EXPECT_EQ(pathsOf(last->answer), QStringList({"~/b", "~/c"}));
}

// The transfer takes the connection over once the answer owed to a question that ended has come,
// so that it never reads that answer for its own; no question is asked from then on. A lost
// connection ends every question, asked or waiting, and nothing is owed any more.
TEST_F(ConnectionManagerTest, TheTransferTakesTheConnectionOnceNoAnswerIsOwed)
{
    ASSERT_TRUE(pairAnew());
    TransferSession& there = *destination->transferSession();

    const auto owed = std::make_shared<Asked>();
    askInto(*source, {"~/a"}, 1s, owed);
    const auto question = readQuestion(there);
    ASSERT_TRUE(question);
    sourceClock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return owed->ended; }));
    const auto waiting = std::make_shared<Asked>();
    askInto(*source, {"~/b"}, 10s, waiting);

    bool handedOver = false;
    [](ConnectionManager& manager, bool& done) -> QCoro::Task<> {
        co_await manager.handOverToTransfer();
        done = true;
    }(*source, handedOver);
    ASSERT_TRUE(test::waitUntil([&] { return waiting->ended; }));
    EXPECT_EQ(waiting->error, ConnectionError::connectionFailed("The transfer has started"));
    test::spinFor(20ms);
    EXPECT_FALSE(handedOver) << "an answer is still owed";
    EXPECT_EQ(connectionErrorOf([&] { test::run(source->requestPreFlightConflicts({"~/c"})); }),
              ConnectionError::connectionFailed("The transfer has started"));
    ASSERT_TRUE(answerAll(there, *question));
    ASSERT_TRUE(test::waitUntil([&] { return handedOver; }));

    // A new connection takes questions again; losing it ends them all.
    source->disconnect(DisconnectionReason::userCancelled);
    destination->disconnect(DisconnectionReason::userCancelled);
    ASSERT_TRUE(pairAnew());
    const auto asked = std::make_shared<Asked>();
    const auto queued = std::make_shared<Asked>();
    askInto(*source, {"~/a"}, 10s, asked);
    askInto(*source, {"~/b"}, 10s, queued);
    ASSERT_TRUE(readQuestion(*destination->transferSession()));
    destination.reset();
    ASSERT_TRUE(test::waitUntil([&] { return asked->ended && queued->ended; }));
    EXPECT_FALSE(asked->answer);
    EXPECT_FALSE(queued->answer);
    EXPECT_FALSE(source->isAskingPeer());
    EXPECT_FALSE(source->isAnswerOverdue());
}

TEST_F(ConnectionManagerTest, WithoutASessionNothingIsSent)
{
    const auto error = connectionErrorOf([&] { test::run(destination->sendPairingConfirm("123456")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Connection failed: No active session");
    EXPECT_EQ(connectionErrorOf([&] { test::run(source->requestPreFlightConflicts({"~/a"})); }), error);
}

TEST_F(ConnectionManagerTest, DisconnectLeavesAdvertisingAndBrowsingRunning)
{
    advertise();
    destination->startDiscovery();
    destination->disconnect(DisconnectionReason::pairingTimeout);
    source->disconnect(DisconnectionReason::userCancelled);
    EXPECT_EQ(destination->state(), ConnectionState::disconnected(DisconnectionReason::pairingTimeout));
    EXPECT_EQ(network->liveRegistrations(), 1);
    EXPECT_TRUE(test::waitUntil([&] { return !destination->discoveredPeers().isEmpty(); }));
}

TEST_F(ConnectionManagerTest, AdvertisingAgainReplacesTheServiceAndStartsPairingOver)
{
    advertise();
    const DiscoveredPeer peer = discover();
    ASSERT_TRUE(connect(peer));
    const QString first = code();
    advertise();
    EXPECT_EQ(network->liveRegistrations(), 1) << "the old advertisement is withdrawn";
    EXPECT_FALSE(source->incomingPeerReady()) << "the old session's connection is closed";
    EXPECT_FALSE(source->pairingManager().pairingCode());
    ASSERT_TRUE(connect(peer));
    EXPECT_NE(code(), first);

    source->stopAdvertising();
    EXPECT_EQ(network->liveRegistrations(), 0);
    EXPECT_EQ(source->state(), ConnectionState::idle());
    EXPECT_FALSE(source->pairingManager().pairingCode());
}

TEST_F(ConnectionManagerTest, AFailedRegistrationIsReported)
{
    network->failNextRegistration = "the name is already in use on the network";
    advertise();
    ASSERT_TRUE(test::waitUntil([&] { return source->state().kind == ConnectionState::Kind::failed; }));
    EXPECT_EQ(source->state().error->description(),
              "Connection failed: Could not advertise this computer: the name is already in use on the network");
    EXPECT_EQ(source->discoveryFailure(), QStringLiteral("the name is already in use on the network"));

    advertise();
    EXPECT_FALSE(source->discoveryFailure()) << "a new start is a new chance";
    ASSERT_TRUE(test::waitUntil([&] { return network->liveRegistrations() == 1; }));
    EXPECT_FALSE(source->discoveryFailure());
}

TEST_F(ConnectionManagerTest, ABrowseThatCannotStartIsReportedUntilTheNextStartOrStop)
{
    network->failNextBrowse = QStringLiteral("DNS-SD error -65537 (is avahi-daemon running?)");
    destination->startDiscovery();
    ASSERT_TRUE(test::waitUntil([&] { return destination->discoveryFailure().has_value(); }));
    EXPECT_EQ(destination->discoveryFailure(), QStringLiteral("DNS-SD error -65537 (is avahi-daemon running?)"));

    destination->stopDiscovery();
    EXPECT_FALSE(destination->discoveryFailure());

    destination->startDiscovery();
    network->failBrowsers(QStringLiteral("daemon gone"));
    ASSERT_TRUE(test::waitUntil([&] { return destination->discoveryFailure().has_value(); }))
        << "a browse that stops working later counts too";
    advertise();
    destination->startDiscovery();
    EXPECT_FALSE(destination->discoveryFailure());
    ASSERT_TRUE(test::waitUntil([&] { return !destination->discoveredPeers().isEmpty(); }));
}

// Collects what the application's own categories log while it lives.
class AppLog {
public:
    AppLog()
    {
        s_active = this;
        QLoggingCategory::setFilterRules(QStringLiteral("com.zuvo.app.*=true"));
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (context.category && QLatin1String(context.category).startsWith(QLatin1String("com.zuvo.app.")))
                s_active->messages.append(text);
        });
    }
    ~AppLog()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        s_active = nullptr;
    }

    QStringList messages;

private:
    static inline AppLog* s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
};

TEST_F(ConnectionManagerTest, TheLogShowsNoPrivateValues)
{
    QStringList secrets;
    {
        AppLog log;
        network->failNextRegistration = "registration refused by mdns-host-7";
        advertise();
        advertise();
        secrets << "registration refused by mdns-host-7";
        const DiscoveredPeer peer = discover();
        network->failResolve = "no answer from studio.local";
        EXPECT_TRUE(connectionErrorOf([&] { test::run(destination->connectToPeer(peer)); }));
        network->failResolve.clear();
        secrets << "no answer from studio.local";

        ASSERT_TRUE(connect(peer));
        secrets << code();
        EXPECT_TRUE(confirm(wrongCode()));
        ASSERT_TRUE(sourceAttemptsReach(1));
        ASSERT_TRUE(connect(peer));
        EXPECT_FALSE(confirm(code()));
        ASSERT_TRUE(test::waitUntil([&] { return sourcePaired(); }));
        secrets << source->sessionID()->toString(QUuid::WithoutBraces).toUpper()
                << destination->sessionID()->toString(QUuid::WithoutBraces).toUpper();

        network->failBrowsers("browsing stopped on wlan-secret0");
        secrets << "wlan-secret0" << QString::number(sourcePort());
        test::spinFor(20ms);

        EXPECT_GE(log.messages.filter(QLatin1String(Log::kPrivate)).size(), 5)
            << log.messages.join('\n').toStdString();
        for (const QString& secret : std::as_const(secrets)) {
            // Digits next to a number are part of another one ("60.000000s" holds no code).
            const QRegularExpression alone(QStringLiteral("(?<!\\d)") + QRegularExpression::escape(secret)
                                           + QStringLiteral("(?!\\d)"));
            for (const QString& message : std::as_const(log.messages))
                EXPECT_FALSE(message.contains(alone)) << message.toStdString();
        }
    }
}

TEST_F(ConnectionManagerTest, DiscoveryStatesFollowThunderboltLinksAndPeers)
{
    const unsigned upRunning = IFF_UP | IFF_RUNNING;
    interfaces = {{"thunderbolt0", upRunning, AF_INET, "169.254.4.1"}};
    destination->startDiscovery();
    EXPECT_EQ(destination->state(), ConnectionState::thunderboltDetected("169.254.4.2"));

    interfaces.clear();
    destinationClock.advance(2s);
    EXPECT_EQ(destination->state(), ConnectionState::discovering());

    network->interfaces[5] = {"thunderbolt1", InterfaceKind::wiredEthernet};
    network->addService({{"Mini|bo|", "_zuvo._tcp", "local.", 5u}, 1});
    ASSERT_TRUE(test::waitUntil([&] { return !destination->discoveredPeers().isEmpty(); }));
    EXPECT_EQ(destination->state(), ConnectionState::thunderboltDetected("Mini"));

    QSignalSpy peersChanged(destination.get(), &ConnectionManager::discoveredPeersChanged);
    destination->stopDiscovery();
    EXPECT_EQ(destination->state(), ConnectionState::idle());
    EXPECT_TRUE(destination->discoveredPeers().isEmpty());
    EXPECT_FALSE(destination->thunderboltDetector().isMonitoring());
    EXPECT_EQ(peersChanged.count(), 1);
}

} // namespace
} // namespace zuvo
