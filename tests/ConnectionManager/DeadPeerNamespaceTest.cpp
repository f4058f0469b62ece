// Runs only inside the namespace that run-across-veth.sh makes, cabled to another by a veth pair:
// a session in each, with the product's dead-peer limit, the receiving one with a small receive
// buffer. A peer that reads nothing for a minute, so that its window stays shut while its system
// acknowledges the probes, is kept; a peer cut off by the link going down is noticed on both
// sides within the limit, also after its window had been shut for a while.
#include "ConnectionManager/CertificateManager.h"
#include "ConnectionManager/TlsParameters.h"
#include "ConnectionManager/TransferSession.h"
#include "Transfer/Wire/TransferError.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

constexpr int kReceiveBuffer = 64 * 1024;
constexpr qsizetype kFrameBytes = 1'048'576;

QString otherNamespace()
{
    return qEnvironmentVariable("ZUVO_VETH_OTHER");
}

// Runs `make` with the calling thread inside the other namespace; a socket made there stays
// there.
template<typename Make>
auto insideOther(Make make)
{
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int other = ::open(QFile::encodeName(QStringLiteral("/run/netns/") + otherNamespace()).constData(),
                             O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::setns(other, CLONE_NEWNET), 0) << "cannot enter the other namespace";
    auto made = make();
    EXPECT_EQ(::setns(own, CLONE_NEWNET), 0) << "cannot return to the test's namespace";
    ::close(other);
    ::close(own);
    return made;
}

void runIp(const QStringList& arguments)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    ASSERT_TRUE(ip.waitForFinished(10'000));
    ASSERT_EQ(ip.exitCode(), 0) << ip.readAllStandardError().toStdString();
}

void setOtherLink(bool up)
{
    runIp({QStringLiteral("-n"), otherNamespace(), QStringLiteral("link"), QStringLiteral("set"),
           QStringLiteral("zv1"), up ? QStringLiteral("up") : QStringLiteral("down")});
    // What either side learnt of the other's hardware address while the link was down would
    // keep new connections from reaching it for a while.
    if (up) {
        runIp({QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("dev"), QStringLiteral("zv0")});
        runIp({QStringLiteral("-n"), otherNamespace(), QStringLiteral("neigh"), QStringLiteral("flush"),
               QStringLiteral("dev"), QStringLiteral("zv1")});
    }
}

// This side's socket of the connection to the other namespace, found by its peer's address.
int sendingSocket()
{
    const QString peer = qEnvironmentVariable("ZUVO_VETH_PEER");
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        const int fd = name.toInt();
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET
            && QHostAddress(ntohl(address.sin_addr.s_addr)).toString() == peer)
            return fd;
    }
    return -1;
}

// The peer's receive window is shut while bytes wait to go.
bool windowShut(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    int queued = 0;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0
        && info.tcpi_snd_wnd == 0 && queued > 0;
}

QByteArray frameBytes(int n)
{
    QByteArray bytes(kFrameBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13 + n);
    return bytes;
}

MessageHeader chunkHeader(int n)
{
    MessageHeader header;
    header.type = MessageType::chunkData;
    header.filePath = QStringLiteral("~/big.bin");
    header.chunkIndex = std::uint32_t(n);
    header.payloadSize = std::uint32_t(kFrameBytes);
    return header;
}

class DeadPeerNamespaceTest : public ::testing::Test {
protected:
    DeadPeerNamespaceTest()
    {
        sendingCertificates.createEphemeralIdentity();
        receivingCertificates.createEphemeralIdentity();
    }

    ~DeadPeerNamespaceTest() override
    {
        if (!otherNamespace().isEmpty())
            setOtherLink(true);
        if (listener >= 0)
            ::close(listener);
    }

    // The receiving side listens in the other namespace with a small receive buffer, which its
    // connections take; the sending side connects from this one. Both with the product's limit.
    bool connectBoth()
    {
        listener = insideOther([] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int size = kReceiveBuffer;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            // The connection comes at once, or never.
            const timeval patience{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(QHostAddress(qEnvironmentVariable("ZUVO_VETH_PEER")).toIPv4Address());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
                ::close(fd);
                return -1;
            }
            return fd;
        });
        if (listener < 0)
            return false;
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
        sending = std::make_shared<TransferSession>(QHostAddress(qEnvironmentVariable("ZUVO_VETH_PEER")),
                                                    ntohs(bound.sin_port),
                                                    sendingCertificates.makeTLSParameters(false));
        QCoro::Task<> connecting = sending->connect();
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0)
            return false;
        receiving = std::make_shared<TransferSession>(accepted, receivingCertificates.makeTLSParameters(true));
        return test::run(receiving->connect()) && test::run(std::move(connecting));
    }

    // Sends `count` frames of a mebibyte, each queued at once; the flag says when all went.
    void sendFrames(int count, bool& allSent)
    {
        [](std::shared_ptr<TransferSession> session, int count, bool& done) -> QCoro::Task<> {
            for (int n = 0; n < count; ++n)
                co_await session->send(chunkHeader(n), frameBytes(n));
            done = true;
        }(sending, count, allSent);
    }

    CertificateManager sendingCertificates;
    CertificateManager receivingCertificates;
    int listener = -1;
    std::shared_ptr<TransferSession> sending;
    std::shared_ptr<TransferSession> receiving;
};

TEST_F(DeadPeerNamespaceTest, APeerThatReadsNothingForAMinuteIsKeptWhileItsSystemAnswers)
{
    ASSERT_FALSE(otherNamespace().isEmpty()) << "run by run-across-veth.sh";
    ASSERT_TRUE(connectBoth());
    // More than the receiving side reads ahead for its owner, so that its window shuts.
    constexpr int kFrames = 12;
    bool allSent = false;
    sendFrames(kFrames, allSent);
    const int fd = sendingSocket();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(test::waitUntil([&] { return windowShut(fd); }, 20s)) << "the receiving side's window never shut";

    // Its owner reads nothing for a minute, three times the time bytes may stand unacknowledged.
    test::spinFor(60s);
    EXPECT_TRUE(windowShut(fd)) << "the window stayed shut";
    EXPECT_TRUE(sending->isConnected());
    EXPECT_TRUE(receiving->isConnected());

    for (int n = 0; n < kFrames; ++n) {
        const auto frame = test::run(receiving->receiveMessage());
        ASSERT_TRUE(frame) << n;
        EXPECT_EQ(frame->header.chunkIndex, std::uint32_t(n));
        EXPECT_EQ(frame->payload, frameBytes(n)) << n;
    }
    EXPECT_TRUE(test::waitUntil([&] { return allSent; }));
    EXPECT_TRUE(sending->isConnected());
}

// Whether the window was open, with bytes on their way, or shut for longer than bytes may stand
// unacknowledged: once the link goes down, each side hears the connection lost within the
// dead-peer limit, the sending one by its bytes unacknowledged, the idle one by its probes.
TEST_F(DeadPeerNamespaceTest, APeerCutOffIsNoticedOnBothSidesWithinTheLimit)
{
    ASSERT_FALSE(otherNamespace().isEmpty()) << "run by run-across-veth.sh";
    for (const bool shutFirst : {false, true}) {
        SCOPED_TRACE(shutFirst ? "the window shut first" : "the window open");
        setOtherLink(true);
        ASSERT_TRUE(connectBoth());
        bool allSent = false;
        if (shutFirst) {
            sendFrames(12, allSent);
            const int fd = sendingSocket();
            ASSERT_TRUE(test::waitUntil([&] { return windowShut(fd); }, 20s));
            test::spinFor(TlsParameters::kDeadPeerLimit);
        }

        struct Heard {
            bool ended = false;
            bool lost = false;
        };
        const auto listen = [](std::shared_ptr<TransferSession> session,
                               std::shared_ptr<Heard> heard) -> QCoro::Task<> {
            try {
                for (;;)
                    co_await session->receiveMessage();
            } catch (const TransferError& error) {
                heard->lost = error.kind() == TransferError::Kind::connectionLost;
            } catch (const std::exception&) {
            }
            heard->ended = true;
        };
        const auto sendingHeard = std::make_shared<Heard>();
        const auto receivingHeard = std::make_shared<Heard>();
        listen(sending, sendingHeard);
        if (!shutFirst)
            listen(receiving, receivingHeard);

        setOtherLink(false);
        const auto cut = std::chrono::steady_clock::now();
        if (!shutFirst)
            sendFrames(2, allSent);
        ASSERT_TRUE(test::waitUntil([&] { return sendingHeard->ended; }, TlsParameters::kDeadPeerLimit + 1s));
        EXPECT_TRUE(sendingHeard->lost);
        if (!shutFirst) {
            ASSERT_TRUE(test::waitUntil([&] { return receivingHeard->ended; }, TlsParameters::kDeadPeerLimit + 1s));
            EXPECT_TRUE(receivingHeard->lost);
        }
        EXPECT_LE(std::chrono::steady_clock::now() - cut, TlsParameters::kDeadPeerLimit)
            << "noticed within the dead-peer limit";
        EXPECT_FALSE(sending->isConnected());
        receiving->disconnect();
        ::close(std::exchange(listener, -1));
    }
}

} // namespace
} // namespace zuvo
