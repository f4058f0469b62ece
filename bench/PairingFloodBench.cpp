// The pairing of a source that many addresses flood with connections, for `make bench`. Three
// roles, each a process of its own, all on the loopback interface:
//
//   zuvo_bench_pairing source --port-file FILE --code-file FILE
//   zuvo_bench_pairing flood --port N --addresses N [--per-address N]
//                            [--kind tls|tcp|leave|hello-close|handshake-close]
//   zuvo_bench_pairing destination --port N --code-file FILE [--typing-ms N]
//
// The source advertises as the application does and listens on 127.0.0.1; it writes its port
// once it listens and the code it shows whenever that changes (what its user reads from the
// screen), and a line {"event":"paired"} when a destination paired.
//
// The flood connects from 127.0.0.2 onwards, one address after another, --per-address
// connections from each (2 by default) at once. With --kind tls each completes its TLS handshake
// and then stays silent; with --kind tcp it never sends a byte. Whenever the source closes one, it
// connects again at once. With --kind leave each address's first connection sends the first byte
// of a TLS hello and no more, holding its place so, and its others complete their TLS
// handshake, say that their user ended the pairing session (as a destination whose user cancels
// does, which anyone can say) and close, again and again at the rate an address is allowed
// (kLeavesPerSecond). The last two kinds come from the destination's own address, 127.0.0.1, as
// a program on the destination's computer would: with --kind hello-close kClosingHellosPerSecond
// connections a second each send a whole TLS hello and close at once; with --kind
// handshake-close kHandshakeLoops connections at a time each complete their TLS handshake and
// close at once, one giving up on a handshake that has not completed within kHandshakePatience
// and connecting again. On SIGTERM it writes one line of JSON: the connections it opened and the
// handshakes that completed.
//
// The destination, at 127.0.0.1, connects to the source as the application does when its user
// picks it, reads the code the source shows once, as a person does, waits --typing-ms (a person
// typing, 4000 by default), and submits it; a submission that fails is made again with the same
// code, as a person would, up to kSubmissions in all. It writes one line of JSON: whether it
// paired, whether its first connect succeeded and its seconds, the seconds from its submission to
// the pairing, the number of submissions, and how often the code the source shows changed from
// the moment it was read until the end; with a connect that failed, what the person was told.

#include "ConnectionManager/CertificateManager.h"
#include "ConnectionManager/ConnectionError.h"
#include "ConnectionManager/ConnectionManager.h"
#include "ConnectionManager/DiscoveryBackend.h"
#include "ConnectionManager/PairingExchange.h"
#include "Transfer/Wire/WireFormat.h"
#include "Platform/AtomicFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

void printLine(const QJsonObject& object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QCoro::Task<> pause(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}

// DNS-SD between two processes on this machine without a responder: the source's registration
// succeeds and names its port, and every resolve answers 127.0.0.1 at the port given.
class LoopbackDiscovery final : public DiscoveryBackend {
public:
    explicit LoopbackDiscovery(quint16 port = 0)
        : m_port(port)
    {
    }

    std::function<void(quint16)> onRegistered;

    std::unique_ptr<DiscoveryHandle> registerService(const QString& instanceName, const QString&, quint16 port,
                                                     std::function<void(const RegistrationResult&)> onResult) override
    {
        auto handle = std::make_unique<Handle>();
        later(*handle, [this, instanceName, port, onResult] {
            if (onRegistered)
                onRegistered(port);
            onResult({instanceName, {}});
        });
        return handle;
    }

    std::unique_ptr<DiscoveryHandle> browse(const QString&, std::function<void(const BrowseEvent&)>) override
    {
        return std::make_unique<Handle>();
    }

    std::unique_ptr<DiscoveryHandle> resolve(const ServiceEndpoint&,
                                             std::function<void(const ResolveResult&)> onResult) override
    {
        auto handle = std::make_unique<Handle>();
        const quint16 port = m_port;
        later(*handle, [port, onResult] {
            onResult({ResolvedService{QStringLiteral("localhost"), port, QHostAddress(QHostAddress::LocalHost)}, {}});
        });
        return handle;
    }

    NetworkInterface describeInterface(std::uint32_t) const override { return {}; }

private:
    struct Handle final : DiscoveryHandle {
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        ~Handle() override { *alive = false; }
    };

    static void later(const Handle& handle, std::function<void()> call)
    {
        QTimer::singleShot(0, [alive = handle.alive, call = std::move(call)] {
            if (*alive)
                call();
        });
    }

    quint16 m_port;
};

// ---- The source.

int runSource(const QString& portFile, const QString& codeFile)
{
    auto discovery = std::make_shared<LoopbackDiscovery>();
    discovery->onRegistered = [portFile](quint16 port) { AtomicFile::write(portFile, QByteArray::number(port)); };
    ConnectionManager::Dependencies dependencies;
    dependencies.discovery = discovery;
    dependencies.listenAddress = QHostAddress::LocalHost;
    ConnectionManager source(std::move(dependencies));
    const PairingManager& pairing = source.pairingManager();
    QObject::connect(&pairing, &PairingManager::pairingCodeChanged, &source, [&] {
        AtomicFile::write(codeFile, pairing.pairingCode().value_or(QString()).toUtf8());
    });
    QObject::connect(&source, &ConnectionManager::stateChanged, &source, [&] {
        if (source.state().kind == ConnectionState::Kind::connected)
            printLine({{"event", "paired"}});
    });
    source.startAdvertising(QStringLiteral("bench-source"), QStringLiteral("bench"));
    return QCoreApplication::exec();
}

// ---- The flood.

std::atomic<bool> floodStops{false};
std::atomic<qint64> floodConnections{0};
std::atomic<qint64> floodHandshakes{0};

void stopFlood(int)
{
    floodStops = true;
}

// A TLS client context with an identity of its own that accepts any server.
std::shared_ptr<SSL_CTX> floodContext()
{
    std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const QByteArray der = CertificateManager::buildSelfSignedCertificateDER(key.get(), QDateTime::currentDateTimeUtc());
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    std::shared_ptr<X509> certificate(d2i_X509(nullptr, &bytes, der.size()), X509_free);
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_use_certificate(context.get(), certificate.get());
    SSL_CTX_use_PrivateKey(context.get(), key.get());
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    return context;
}

// The frame with which a destination says that its user ended the pairing session.
QByteArray endedSessionFrame()
{
    MessageHeader header;
    header.type = MessageType::error;
    header.transferID = QString();
    header.sequenceNumber = 0;
    header.errorCode = QString::fromLatin1(PairingExchange::kEndedCode);
    header.errorMessage = ConnectionError::peerEndedSession().description();
    return WireFormat::encodeMessage(header);
}

// From the destination's own address: the connections a second that send a whole TLS hello and
// close, and the connections at a time that complete TLS and close, each giving up on a
// handshake after kHandshakePatience.
constexpr int kClosingHellosPerSecond = 50;
constexpr int kHandshakeLoops = 12;
constexpr std::chrono::milliseconds kHandshakePatience{500};

// The first flight of a TLS client of `context`: its whole hello.
QByteArray clientHello(SSL_CTX* context)
{
    std::shared_ptr<SSL> ssl(SSL_new(context), SSL_free);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);
    SSL_connect(ssl.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    return QByteArray(data, int(size));
}

// A connection from `host` to the source; -1 when it cannot be made.
int connectFrom(const in_addr host, quint16 port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = host;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0
        || ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
        ::close(fd);
        return -1;
    }
    ++floodConnections;
    return fd;
}

// kClosingHellosPerSecond connections a second from `host`, each sending `hello` and closing.
void sendHellosAndCloseFrom(const in_addr host, quint16 port, QByteArray hello)
{
    auto next = std::chrono::steady_clock::now();
    while (!floodStops) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(1'000'000 / kClosingHellosPerSecond);
        const int fd = connectFrom(host, port);
        if (fd < 0)
            continue;
        ::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL);
        ::close(fd);
    }
}

// One connection after another from `host`, each closed as soon as its TLS handshake completed,
// or once it has waited kHandshakePatience for it.
void handshakeAndCloseFrom(const in_addr host, quint16 port, SSL_CTX* context)
{
    const timeval wait{0, 50'000};
    while (!floodStops) {
        const int fd = connectFrom(host, port);
        if (fd < 0)
            continue;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        const auto giveUp = std::chrono::steady_clock::now() + kHandshakePatience;
        int result = 0;
        while ((result = SSL_connect(ssl)) <= 0 && !floodStops && std::chrono::steady_clock::now() < giveUp
               && SSL_get_error(ssl, result) == SSL_ERROR_WANT_READ) {
        }
        if (result == 1)
            ++floodHandshakes;
        SSL_free(ssl);
        ::close(fd);
    }
}

// An address may open this many connections a second; a leaving host keeps to it, so that each
// of its connections completes its handshake.
constexpr int kLeavesPerSecond = 3;

// One connection after another from `host`, each held until the source closes it; with
// `leaves`, each closed by this side as soon as its TLS handshake completes, kLeavesPerSecond
// times a second. Without a context, a connection sends nothing, or with `begins` the first byte
// of a TLS hello.
void floodFrom(const in_addr host, quint16 port, SSL_CTX* context, bool leaves = false, bool begins = false)
{
    // The source's closing is noticed soon enough, and a stop within this time.
    const timeval wait{0, 200'000};
    auto next = std::chrono::steady_clock::now();
    while (!floodStops) {
        if (leaves) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(1000 / kLeavesPerSecond + 1);
        }
        const int fd = connectFrom(host, port);
        if (fd < 0)
            continue;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        if (begins) {
            const char helloStart = 0x16;
            ::send(fd, &helloStart, 1, MSG_NOSIGNAL);
        }
        SSL* ssl = nullptr;
        if (context) {
            ssl = SSL_new(context);
            SSL_set_fd(ssl, fd);
            int result = 0;
            while ((result = SSL_connect(ssl)) <= 0 && !floodStops
                   && SSL_get_error(ssl, result) == SSL_ERROR_WANT_READ) {
            }
            if (result == 1)
                ++floodHandshakes;
        }
        if (leaves) {
            // The word that the user ended the session, then no TLS closing alert: as a program
            // killed once it said so.
            if (ssl) {
                const QByteArray ended = endedSessionFrame();
                SSL_write(ssl, ended.constData(), int(ended.size()));
                SSL_free(ssl);
            }
            ::close(fd);
            continue;
        }
        // Silent until the source closes the connection; what it sends (a session ticket, a
        // refusal) is read and passed over.
        char buffer[512];
        while (!floodStops) {
            if (ssl) {
                const int got = SSL_read(ssl, buffer, sizeof(buffer));
                if (got <= 0 && SSL_get_error(ssl, got) != SSL_ERROR_WANT_READ)
                    break;
            } else {
                const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    break;
            }
        }
        if (ssl)
            SSL_free(ssl);
        ::close(fd);
    }
}

enum class FloodKind { tls, tcp, leave, helloClose, handshakeClose };

int runFlood(quint16 port, int addresses, int perAddress, FloodKind kind)
{
    std::signal(SIGTERM, stopFlood);
    std::signal(SIGINT, stopFlood);
    // The source closes connections while the flood writes to them.
    std::signal(SIGPIPE, SIG_IGN);
    const std::shared_ptr<SSL_CTX> context = kind == FloodKind::tcp ? nullptr : floodContext();
    std::vector<std::thread> threads;
    in_addr destinationAddress{};
    destinationAddress.s_addr = htonl(INADDR_LOOPBACK);
    switch (kind) {
    case FloodKind::helloClose:
        threads.emplace_back(sendHellosAndCloseFrom, destinationAddress, port, clientHello(context.get()));
        break;
    case FloodKind::handshakeClose:
        for (int c = 0; c < kHandshakeLoops; ++c)
            threads.emplace_back(handshakeAndCloseFrom, destinationAddress, port, context.get());
        break;
    case FloodKind::tls:
    case FloodKind::tcp:
    case FloodKind::leave:
        for (int a = 0; a < addresses; ++a) {
            in_addr host{};
            host.s_addr = htonl(INADDR_LOOPBACK + 1 + quint32(a + 1));
            for (int c = 0; c < perAddress; ++c) {
                if (kind != FloodKind::leave)
                    threads.emplace_back(floodFrom, host, port, context.get(), false, false);
                else if (c == 0)
                    threads.emplace_back(floodFrom, host, port, nullptr, false, true);
                else
                    threads.emplace_back(floodFrom, host, port, context.get(), true, false);
            }
        }
        break;
    }
    for (std::thread& thread : threads)
        thread.join();
    printLine({{"connections", floodConnections.load()}, {"handshakes", floodHandshakes.load()}});
    return 0;
}

// ---- The destination.

// A person who submitted a code and was told it failed tries again this often, with the same
// code, before giving up.
constexpr int kSubmissions = 3;

QString readCode(const QString& codeFile)
{
    QFile file(codeFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

QCoro::Task<QString> shownCode(QString codeFile)
{
    for (;;) {
        const QString code = readCode(codeFile);
        if (code.size() == 6)
            co_return code;
        co_await pause(5ms);
    }
}

// Counts the changes of the code the source shows, from `code` on, until `stop`.
QCoro::Task<> watchCode(QString codeFile, QString code, const bool& stop, int& changes)
{
    while (!stop) {
        const QString shown = readCode(codeFile);
        if (shown.size() == 6 && shown != code) {
            ++changes;
            code = shown;
        }
        co_await pause(5ms);
    }
}

QCoro::Task<int> pairDestination(quint16 port, QString codeFile, std::chrono::milliseconds typing)
{
    ConnectionManager::Dependencies dependencies;
    dependencies.discovery = std::make_shared<LoopbackDiscovery>(port);
    ConnectionManager destination(std::move(dependencies));
    DiscoveredPeer peer;
    peer.id = QStringLiteral("bench-source_wifi");
    peer.hostname = QStringLiteral("bench-source");
    peer.username = QStringLiteral("bench");

    QElapsedTimer clock;
    clock.start();
    std::optional<QString> connectFailure;
    try {
        co_await destination.connectToPeer(peer);
    } catch (const ConnectionError& thrown) {
        connectFailure = thrown.description();
    }
    const double connectSeconds = double(clock.nsecsElapsed()) / 1e9;
    // A person told that the connection failed has no code to read and nowhere to type it.
    if (connectFailure) {
        printLine({{"paired", false},
                   {"firstConnect", false},
                   {"connectSeconds", connectSeconds},
                   {"submissions", 0},
                   {"codeChanges", 0},
                   {"error", *connectFailure}});
        co_return 1;
    }
    const QString code = co_await shownCode(codeFile);
    bool watched = false;
    int codeChanges = 0;
    QCoro::Task<> watching = watchCode(codeFile, code, watched, codeChanges);
    co_await pause(typing);

    clock.restart();
    int submissions = 0;
    bool paired = false;
    QString failure;
    while (!paired && submissions < kSubmissions) {
        ++submissions;
        try {
            co_await destination.sendPairingConfirm(code);
            paired = true;
        } catch (const ConnectionError& thrown) {
            failure = thrown.description();
        }
    }
    const double pairSeconds = double(clock.nsecsElapsed()) / 1e9;
    watched = true;
    co_await std::move(watching);
    QJsonObject result{{"paired", paired},
                       {"firstConnect", true},
                       {"connectSeconds", connectSeconds},
                       {"pairSeconds", pairSeconds},
                       {"submissions", submissions},
                       {"codeChanges", codeChanges}};
    if (!paired)
        result.insert("error", failure);
    printLine(result);
    co_return paired ? 0 : 1;
}

} // namespace
} // namespace zuvo

int main(int argc, char** argv)
{
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument("role", "source, flood or destination");
    const QCommandLineOption portFile("port-file", "", "FILE");
    const QCommandLineOption codeFile("code-file", "", "FILE");
    const QCommandLineOption port("port", "", "N");
    const QCommandLineOption addresses("addresses", "", "N", "21");
    const QCommandLineOption perAddress("per-address", "", "N", "2");
    const QCommandLineOption kind("kind", "", "KIND", "tls");
    const QCommandLineOption typing("typing-ms", "", "MS", "4000");
    parser.addOptions({portFile, codeFile, port, addresses, perAddress, kind, typing});
    parser.process(app);
    const QString role = parser.positionalArguments().value(0);
    if (role == QLatin1String("source") && parser.isSet(portFile) && parser.isSet(codeFile))
        return zuvo::runSource(parser.value(portFile), parser.value(codeFile));
    const std::map<QString, zuvo::FloodKind> floodKinds = {
        {QStringLiteral("tls"), zuvo::FloodKind::tls},
        {QStringLiteral("tcp"), zuvo::FloodKind::tcp},
        {QStringLiteral("leave"), zuvo::FloodKind::leave},
        {QStringLiteral("hello-close"), zuvo::FloodKind::helloClose},
        {QStringLiteral("handshake-close"), zuvo::FloodKind::handshakeClose},
    };
    const auto floodKind = floodKinds.find(parser.value(kind));
    if (role == QLatin1String("flood") && parser.isSet(port) && floodKind != floodKinds.end())
        return zuvo::runFlood(quint16(parser.value(port).toUInt()), parser.value(addresses).toInt(),
                              parser.value(perAddress).toInt(), floodKind->second);
    if (role == QLatin1String("destination") && parser.isSet(port) && parser.isSet(codeFile)) {
        int status = 2;
        QTimer::singleShot(0, [&] {
            [](quint16 p, QString file, std::chrono::milliseconds ms, int& out) -> QCoro::Task<> {
                out = co_await zuvo::pairDestination(p, std::move(file), ms);
                QCoreApplication::exit(out);
            }(quint16(parser.value(port).toUInt()), parser.value(codeFile),
              std::chrono::milliseconds(parser.value(typing).toInt()), status);
        });
        app.exec();
        return status;
    }
    std::fprintf(stderr, "usage: see the comment at the top of PairingFloodBench.cpp\n");
    return 2;
}
