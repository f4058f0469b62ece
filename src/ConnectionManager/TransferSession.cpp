#include "ConnectionManager/TransferSession.h"

#include "ConnectionManager/NetworkError.h"
#include "Platform/Completion.h"
#include "Platform/Log.h"
#include "Platform/ResumptionScope.h"
#include "Platform/SystemErrorText.h"
#include "Transfer/Wire/FrameReader.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"

#include <QSocketNotifier>
#include <QTimer>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcTransferSession, "TransferSession")

namespace {

// The most plaintext one TLS record carries.
constexpr qsizetype kOneRecordBytes = 16384;
// Encrypted records are gathered and handed to the kernel in pieces of about this size, and
// received in pieces as large: a mebibyte takes a few system calls and wakes the peer a few
// times instead of once per record.
constexpr qsizetype kSocketBatchBytes = 256 * 1024;
// What one pass of the event loop decrypts at most while no frame completes. A record of many
// megabytes, such as the manifest of a home, that arrives faster than it is decrypted would
// otherwise hold the loop until its last byte; a chunk frame still completes in one pass.
constexpr qsizetype kReadPerTurn = 1024 * 1024 + 64 * 1024;
// Frames read while nobody waits for one, at most: a few chunks. The socket is read whenever
// data arrives, so that a peer whose frames this side is too busy to take never sees its data
// stand unacknowledged, which the user time-out would take for a dead connection.
constexpr qsizetype kReadAheadBytes = 4 * 1024 * 1024;

// How a blocked TLS operation waits.
enum class Wait { none, readable, writable };

// How long bytes sent may stand unacknowledged before the peer is taken as gone: two thirds of
// the dead-peer limit.
std::chrono::milliseconds unacknowledgedLimit(std::chrono::seconds deadPeerLimit)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadPeerLimit) * 2 / 3;
}

void setSocketOption(int fd, int level, int option, const auto& value, const char* name)
{
    if (::setsockopt(fd, level, option, &value, sizeof value) != 0)
        qCWarning(lcTransferSession, "Cannot set %s on the connection: %s", name, std::strerror(errno));
}

void setUserTimeout(int fd, std::chrono::milliseconds timeout)
{
    const auto milliseconds = unsigned(std::min<long long>(timeout.count(), std::numeric_limits<unsigned>::max()));
    setSocketOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, milliseconds, "TCP_USER_TIMEOUT");
}

// A peer gone for good is noticed within `limit` whichever way the connection stands: bytes sent
// and not acknowledged by then end it (the user time-out), and so does a silence that probes of
// the connection, begun after a third of the limit, find unanswered. The connection works
// without any of them, only slower or with a dead peer noticed later: one the system refuses is
// logged.
void setSocketOptions(int fd, std::chrono::seconds limit)
{
    const int on = 1;
    const int seconds = int(limit.count());
    const int idle = std::max(1, seconds / 3);
    const int interval = std::max(1, seconds / 6);
    const int probes = 3;
    // Acknowledgements are small and must not wait for more data.
    setSocketOption(fd, IPPROTO_TCP, TCP_NODELAY, on, "TCP_NODELAY");
    setSocketOption(fd, SOL_SOCKET, SO_KEEPALIVE, on, "SO_KEEPALIVE");
    setSocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle, "TCP_KEEPIDLE");
    setSocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, interval, "TCP_KEEPINTVL");
    setSocketOption(fd, IPPROTO_TCP, TCP_KEEPCNT, probes, "TCP_KEEPCNT");
    setUserTimeout(fd, unacknowledgedLimit(limit));
}

// How long the peer's system may take to acknowledge a probe of its shut receive window; the
// probes come at least this often.
std::chrono::milliseconds probeAnswerLimit(std::chrono::seconds deadPeerLimit)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadPeerLimit) / 3;
}

// What the kernel says of the peer's receive window on a connection that has bytes to send.
struct WindowReading {
    // The window is shut and bytes wait to go.
    bool shut = false;
    // Every probe of the shut window so far was acknowledged: the peer's system is there.
    bool answering = false;
    // Bytes the peer acknowledged on the connection so far: when they grew, the window opened
    // meanwhile.
    quint64 acknowledged = 0;
};

WindowReading windowOf(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
        return {};
    int queued = 0;
    if (info.tcpi_snd_wnd != 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0)
        return {};
    return {true, info.tcpi_probes == 0, info.tcpi_bytes_acked};
}

// Errors that say the peer or the way to it is gone, not that the connection went wrong.
bool isLossOfPeer(int error)
{
    switch (error) {
    case ETIMEDOUT:
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
        return true;
    default:
        return false;
    }
}

} // namespace

class TransferSession::Channel {
public:
    Channel(TlsParameters parameters, bool listening)
        : m_parameters(std::move(parameters))
        , m_listening(listening)
    {
        // A reply owed that does not come in time: the peer is taken as gone.
        QObject::connect(&m_replyDeadline, &QTimer::timeout, &m_lifetime, [this] {
            const ResumptionScope resumeAfterwards;
            if (m_stage != Stage::closed)
                fail(std::make_exception_ptr(TransferError::connectionLost()));
        });
        m_windowWatch.setInterval(std::clamp<std::chrono::milliseconds>(
            probeAnswerLimit(m_parameters.deadPeerLimit()) / 4, std::chrono::milliseconds(100),
            std::chrono::milliseconds(1000)));
        QObject::connect(&m_windowWatch, &QTimer::timeout, &m_lifetime, [this] { watchWindow(); });
    }

    ~Channel()
    {
        failAll(std::make_exception_ptr(TransferError::connectionCancelled()));
        close();
    }

    void adoptSocket(int fd)
    {
        m_fd = fd;
        sockaddr_storage peer {};
        socklen_t length = sizeof(peer);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            m_address = QHostAddress(reinterpret_cast<const sockaddr*>(&peer));
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        setSocketOptions(fd, m_parameters.deadPeerLimit());
    }

    void setTarget(const QHostAddress& address, quint16 port)
    {
        m_address = address;
        m_port = port;
    }

    void start(Completion<> done)
    {
        if (m_started)
            throw std::logic_error("connect() is called once per session");
        m_started = true;
        m_connect = done;
        if (m_stage == Stage::closed) {
            failConnect(m_failure);
            return;
        }
        if (m_fd < 0) {
            startTcpConnect();
            return;
        }
        startHandshake();
    }

    bool isConnected() const { return m_connected; }

    void send(QByteArray head, QByteArray payload, Completion<> done)
    {
        if (m_failure) {
            done.fail(m_failure);
            return;
        }
        // A frame that fits one TLS record goes as one: one system call, and the peer wakes
        // once for it instead of once for the head and again for the payload.
        if (!payload.isEmpty() && head.size() + payload.size() <= kOneRecordBytes) {
            head.append(payload);
            payload.clear();
        }
        m_outgoing.push_back({std::move(head), std::move(payload), 0, done});
        pump();
    }

    void receive(Completion<ReceivedMessage> done)
    {
        if (m_receive)
            throw std::logic_error("receiveMessage() called while another receive is outstanding");
        // What arrived before the peer closed is the peer's last word, and comes first.
        if (!m_readAhead.empty() && !m_failure) {
            ReceivedMessage message = std::move(m_readAhead.front());
            m_readAhead.pop_front();
            m_readAheadBytes -= sizeOf(message);
            m_replyDeadline.stop();
            done.succeed(std::move(message));
            // Below the bound again: reading goes on.
            pump();
            return;
        }
        if (m_spoiled) {
            done.fail(std::exchange(m_spoiled, nullptr));
            return;
        }
        if (m_failure || m_readFailure) {
            done.fail(m_failure ? m_failure : m_readFailure);
            return;
        }
        m_receive = done;
        pump();
    }

    void disconnect()
    {
        m_told = nullptr;
        if (m_stage == Stage::closed)
            return;
        fail(std::make_exception_ptr(TransferError::connectionCancelled()));
    }

    void expectReplyWithin(std::optional<std::chrono::milliseconds> limit)
    {
        if (!limit) {
            m_replyDeadline.stop();
            return;
        }
        if (m_stage == Stage::closed)
            return;
        m_replyDeadline.setSingleShot(true);
        m_replyDeadline.start(*limit);
    }

    void whenEnded(std::function<void(End)> told)
    {
        if (m_stage != Stage::closed && !m_readFailure)
            m_told = std::move(told);
    }

    const std::optional<QByteArray>& peerCertificate() const { return m_peerCertificate; }
    const QHostAddress& peerAddress() const { return m_address; }

    QHostAddress localAddress() const
    {
        sockaddr_storage local {};
        socklen_t length = sizeof(local);
        if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            return {};
        return QHostAddress(reinterpret_cast<const sockaddr*>(&local));
    }

    void limitPayload(MessageType type, std::optional<std::uint32_t> limit) { m_reader.setKindLimit(type, limit); }

    void setFrameLimit(std::optional<std::uint32_t> limit)
    {
        m_reader.setHeaderLimit(limit);
        m_reader.setPayloadLimit(limit);
        // Frames are read ahead only once any size may come: one read before the limit is
        // lifted would be refused by the old limit.
        m_limited = limit.has_value();
        if (!m_limited)
            pump();
    }

private:
    enum class Stage { idle, tcpConnecting, handshaking, open, closed };

    struct Outgoing {
        QByteArray head;
        QByteArray payload;
        qsizetype written = 0; // over head and payload together
        Completion<> done;
    };

    // The socket under TLS: the kernel's send and receive, without SIGPIPE, recording what
    // went wrong so that a failure can be told apart from the peer closing.
    static BIO_METHOD* socketMethod()
    {
        static BIO_METHOD* method = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zuvo socket");
            BIO_meth_set_read_ex(m, [](BIO* bio, char* data, std::size_t size, std::size_t* done) -> int {
                auto* self = static_cast<Channel*>(BIO_get_data(bio));
                BIO_clear_retry_flags(bio);
                ssize_t n;
                do
                    n = ::recv(self->m_fd, data, size, 0);
                while (n < 0 && errno == EINTR);
                if (n > 0) {
                    self->m_socketDrained = std::size_t(n) < size;
                    *done = std::size_t(n);
                    return 1;
                }
                if (n == 0) {
                    self->m_peerClosed = true;
                } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    self->m_socketDrained = true;
                    BIO_set_retry_read(bio);
                }
                else
                    self->m_socketError = errno;
                return 0;
            });
            BIO_meth_set_write_ex(m, [](BIO* bio, const char* data, std::size_t size, std::size_t* done) -> int {
                auto* self = static_cast<Channel*>(BIO_get_data(bio));
                BIO_clear_retry_flags(bio);
                if (self->unsentBytes() >= kSocketBatchBytes && !self->sendBuffered()) {
                    if (!self->m_socketError)
                        BIO_set_retry_write(bio);
                    return 0;
                }
                self->m_unsent.append(data, qsizetype(size));
                *done = size;
                return 1;
            });
            BIO_meth_set_ctrl(m, [](BIO* bio, int command, long, void*) -> long {
                if (command == BIO_CTRL_FLUSH) {
                    auto* self = static_cast<Channel*>(BIO_get_data(bio));
                    BIO_clear_retry_flags(bio);
                    if (self->sendBuffered())
                        return 1;
                    if (!self->m_socketError)
                        BIO_set_retry_write(bio);
                    return 0;
                }
                if (command == BIO_CTRL_EOF)
                    return static_cast<Channel*>(BIO_get_data(bio))->m_peerClosed ? 1 : 0;
                return 0;
            });
            BIO_meth_set_create(m, [](BIO* bio) -> int {
                BIO_set_init(bio, 1);
                return 1;
            });
            return m;
        }();
        return method;
    }

    void makeNotifiers()
    {
        m_readable = std::make_unique<QSocketNotifier>(qintptr(m_fd), QSocketNotifier::Read);
        m_writable = std::make_unique<QSocketNotifier>(qintptr(m_fd), QSocketNotifier::Write);
        m_readable->setEnabled(false);
        m_writable->setEnabled(false);
        // What the socket completes resumes its waiters once the handler is done with the
        // channel, which they may close; the notifiers themselves are deleted later.
        QObject::connect(m_readable.get(), &QSocketNotifier::activated, m_readable.get(), [this] {
            const ResumptionScope resumeAfterwards;
            m_socketDrained = false;
            pump();
        });
        QObject::connect(m_writable.get(), &QSocketNotifier::activated, m_writable.get(), [this] {
            const ResumptionScope resumeAfterwards;
            pump();
        });
    }

    void startTcpConnect()
    {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (m_address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(m_port);
            const Q_IPV6ADDR bytes = m_address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
            if (!m_address.scopeId().isEmpty()) {
                bool numeric = false;
                const uint index = m_address.scopeId().toUInt(&numeric);
                in6->sin6_scope_id = numeric ? index : ::if_nametoindex(m_address.scopeId().toLocal8Bit().constData());
            }
            length = sizeof(sockaddr_in6);
        } else if (m_address.protocol() == QAbstractSocket::IPv4Protocol) {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(m_port);
            in4->sin_addr.s_addr = htonl(m_address.toIPv4Address());
            length = sizeof(sockaddr_in);
        } else {
            fail(std::make_exception_ptr(NetworkError(QStringLiteral("Not an IP address"))));
            return;
        }
        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            const int error = errno;
            fail(std::make_exception_ptr(NetworkError(systemErrorText(error), error)));
            return;
        }
        adoptSocket(fd);
        makeNotifiers();
        if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
            startHandshake();
            return;
        }
        if (errno != EINPROGRESS) {
            const int error = errno;
            fail(std::make_exception_ptr(NetworkError(systemErrorText(error), error)));
            return;
        }
        m_stage = Stage::tcpConnecting;
        m_writable->setEnabled(true);
    }

    void tcpConnectFinished()
    {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error == EINPROGRESS)
            return;
        if (error != 0) {
            fail(std::make_exception_ptr(NetworkError(systemErrorText(error), error)));
            return;
        }
        startHandshake();
    }

    void startHandshake()
    {
        if (!m_readable)
            makeNotifiers();
        m_ssl = SSL_new(m_parameters.context());
        if (!m_ssl) {
            fail(std::make_exception_ptr(NetworkError(takeTlsErrorText())));
            return;
        }
        BIO* bio = BIO_new(socketMethod());
        BIO_set_data(bio, this);
        SSL_set_bio(m_ssl, bio, bio);
        // Large payloads are written record by record, so that a full socket buffer blocks
        // only the session and the event loop keeps running.
        SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_set_read_ahead(m_ssl, 1);
        SSL_set_default_read_buffer_len(m_ssl, std::size_t(kSocketBatchBytes));
        if (m_listening)
            SSL_set_accept_state(m_ssl);
        else
            SSL_set_connect_state(m_ssl);
        m_stage = Stage::handshaking;
        pump();
    }

    void pump()
    {
        if (m_stage == Stage::tcpConnecting) {
            tcpConnectFinished();
            if (m_stage == Stage::tcpConnecting)
                return;
        }
        if (m_stage == Stage::handshaking)
            handshake();
        if (m_stage == Stage::open)
            flush();
        if (m_stage == Stage::open)
            fill();
        // Reading can make TLS answer the peer (a key update); what it wrote goes out too.
        if (m_stage == Stage::open && unsentBytes() > 0 && m_writeWait == Wait::none)
            sendBufferedOrWait();
        if (m_stage == Stage::closed || !m_readable)
            return;
        const auto wants = [this](Wait wait) {
            return m_handshakeWait == wait || m_writeWait == wait || m_readWait == wait;
        };
        m_readable->setEnabled(wants(Wait::readable));
        m_writable->setEnabled(m_stage == Stage::tcpConnecting || wants(Wait::writable));
    }

    void handshake()
    {
        ERR_clear_error();
        const int result = SSL_do_handshake(m_ssl);
        if (result == 1) {
            m_handshakeWait = Wait::none;
            m_stage = Stage::open;
            m_connected = true;
            if (X509* peer = SSL_get0_peer_certificate(m_ssl)) {
                const int size = i2d_X509(peer, nullptr);
                QByteArray der(size, Qt::Uninitialized);
                auto* out = reinterpret_cast<unsigned char*>(der.data());
                i2d_X509(peer, &out);
                m_peerCertificate = der;
            }
            m_windowWatch.start();
            if (m_connect)
                std::exchange(m_connect, std::nullopt)->succeed();
            return;
        }
        switch (SSL_get_error(m_ssl, result)) {
        case SSL_ERROR_WANT_READ:
            m_handshakeWait = Wait::readable;
            return;
        case SSL_ERROR_WANT_WRITE:
            m_handshakeWait = Wait::writable;
            return;
        default:
            m_handshakeWait = Wait::none;
            if (m_peerClosed && !m_socketError && ERR_peek_error() == 0)
                fail(std::make_exception_ptr(
                    NetworkError(QStringLiteral("The peer closed the connection during the TLS handshake"))));
            else
                fail(failureOfLastCall());
        }
    }

    qsizetype unsentBytes() const { return m_unsent.size() - m_unsentOffset; }

    // Hands the gathered records to the kernel. False when the socket is full or failed
    // (m_socketError), with the rest kept.
    bool sendBuffered()
    {
        while (m_unsentOffset < m_unsent.size()) {
            ssize_t n;
            do
                n = ::send(m_fd, m_unsent.constData() + m_unsentOffset, std::size_t(m_unsent.size() - m_unsentOffset),
                           MSG_NOSIGNAL);
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    m_socketError = errno;
                return false;
            }
            m_unsentOffset += qsizetype(n);
        }
        // The capacity stays for the next records.
        m_unsent.resize(0);
        m_unsentOffset = 0;
        return true;
    }

    // As sendBuffered(), and when that cannot finish: waits for the socket, or fails the
    // session on a socket error. True when everything went.
    bool sendBufferedOrWait()
    {
        if (sendBuffered())
            return true;
        if (m_socketError)
            fail(failureOfLastCall());
        else
            m_writeWait = Wait::writable;
        return false;
    }

    void flush()
    {
        m_writeWait = Wait::none;
        if (!sendBufferedOrWait())
            return;
        while (!m_outgoing.empty()) {
            Outgoing& out = m_outgoing.front();
            const qsizetype total = out.head.size() + out.payload.size();
            while (out.written < total) {
                const bool inHead = out.written < out.head.size();
                const char* data = inHead ? out.head.constData() + out.written
                                          : out.payload.constData() + (out.written - out.head.size());
                const std::size_t size = std::size_t(inHead ? out.head.size() - out.written : total - out.written);
                std::size_t written = 0;
                ERR_clear_error();
                const int result = SSL_write_ex(m_ssl, data, size, &written);
                if (result == 1) {
                    out.written += qsizetype(written);
                    continue;
                }
                switch (SSL_get_error(m_ssl, result)) {
                case SSL_ERROR_WANT_WRITE:
                    m_writeWait = Wait::writable;
                    return;
                case SSL_ERROR_WANT_READ:
                    m_writeWait = Wait::readable;
                    return;
                default:
                    fail(failureOfLastCall());
                    return;
                }
            }
            // A frame counts as sent once the kernel has all of it.
            if (!sendBufferedOrWait())
                return;
            Completion<> done = out.done;
            m_outgoing.pop_front();
            done.succeed();
        }
    }

    // What a frame read ahead holds in memory, its header counted generously.
    static qsizetype sizeOf(const ReceivedMessage& message)
    {
        return 1024 + (message.payload ? message.payload->size() : 0);
    }

    // Whether frames are read while no receive waits for one.
    bool readsAhead() const
    {
        return !m_limited && m_readAheadBytes < kReadAheadBytes && !m_spoiled && !m_readFailure;
    }

    void fill()
    {
        m_readWait = Wait::none;
        if (!m_receive && !readsAhead())
            return;
        // The last read emptied the socket and TLS holds nothing more: a read now would only
        // find it empty again (the peer answers what this side sends), so wait for the socket.
        if (m_socketDrained && !SSL_has_pending(m_ssl)) {
            m_readWait = Wait::readable;
            return;
        }
        qsizetype readThisTurn = 0;
        while (true) {
            const auto target = m_reader.buffer();
            std::size_t count = 0;
            ERR_clear_error();
            const int result = SSL_read_ex(m_ssl, target.data(), target.size(), &count);
            if (result == 1) {
                try {
                    if (auto message = m_reader.commit(count)) {
                        if (m_receive) {
                            m_replyDeadline.stop();
                            std::exchange(m_receive, std::nullopt)->succeed(std::move(*message));
                        } else {
                            m_readAheadBytes += sizeOf(*message);
                            m_readAhead.push_back(std::move(*message));
                        }
                        // What follows is read too, while the owner is busy with this frame;
                        // from the socket only once it has more.
                        if (!readsAhead())
                            return;
                        if (m_socketDrained && !SSL_has_pending(m_ssl)) {
                            m_readWait = Wait::readable;
                            return;
                        }
                    }
                } catch (...) {
                    // Told to the receive it spoils, after the frames read before it.
                    if (m_receive)
                        std::exchange(m_receive, std::nullopt)->fail(std::current_exception());
                    else
                        m_spoiled = std::current_exception();
                    if (m_reader.closeRequired())
                        fail(std::make_exception_ptr(TransferError::connectionCancelled()));
                    return;
                }
                readThisTurn += qsizetype(count);
                if (readThisTurn >= kReadPerTurn) {
                    continueReadingLater();
                    return;
                }
                continue;
            }
            switch (SSL_get_error(m_ssl, result)) {
            case SSL_ERROR_WANT_READ:
                m_readWait = Wait::readable;
                return;
            case SSL_ERROR_WANT_WRITE:
                m_readWait = Wait::writable;
                return;
            case SSL_ERROR_ZERO_RETURN:
                peerClosed(End::peerClosed);
                return;
            default:
                if ((m_peerClosed || m_socketError == ECONNRESET) && !hasTlsAlert()) {
                    peerClosed(End::lost);
                    return;
                }
                fail(failureOfLastCall());
                return;
            }
        }
    }

    // Reading goes on at the next pass of the event loop, whatever the socket says: what is left
    // may already be decrypted.
    void continueReadingLater()
    {
        if (std::exchange(m_readingLater, true))
            return;
        QTimer::singleShot(0, &m_lifetime, [this] {
            m_readingLater = false;
            const ResumptionScope resumeAfterwards;
            pump();
        });
    }

    // The peer finished sending: this and every later receive fail, with peerEnded when it said
    // so as a program ending the session does, between frames, else with connectionLost (a frame
    // cut short was lost whatever followed it).
    void peerClosed(End end)
    {
        m_readFailure = std::make_exception_ptr(end == End::peerClosed && m_reader.atFrameStart()
                                                    ? TransferError::peerEnded()
                                                    : TransferError::connectionLost());
        tell(end);
        if (m_receive)
            std::exchange(m_receive, std::nullopt)->fail(m_readFailure);
    }

    // An error on the queue other than the end of the stream means the peer sent an alert or
    // broke the protocol.
    static bool hasTlsAlert()
    {
        const unsigned long error = ERR_peek_error();
        return error != 0 && ERR_GET_REASON(error) != SSL_R_UNEXPECTED_EOF_WHILE_READING;
    }

    std::exception_ptr failureOfLastCall()
    {
        if (ERR_peek_error() != 0)
            return std::make_exception_ptr(NetworkError(takeTlsErrorText()));
        // A peer that said it ends the session, and then went, ended it.
        if (m_socketError && isLossOfPeer(m_socketError) && m_stage == Stage::open)
            return m_readFailure ? m_readFailure : std::make_exception_ptr(TransferError::connectionLost());
        if (m_socketError)
            return std::make_exception_ptr(NetworkError(systemErrorText(m_socketError), m_socketError));
        return std::make_exception_ptr(NetworkError(QStringLiteral("The connection failed")));
    }

    static QString takeTlsErrorText()
    {
        char text[256] = {};
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        ERR_clear_error();
        return QString::fromUtf8(text);
    }

    void failConnect(std::exception_ptr error)
    {
        if (m_connect)
            std::exchange(m_connect, std::nullopt)->fail(error);
    }

    void failAll(std::exception_ptr error)
    {
        failConnect(error);
        if (m_receive)
            std::exchange(m_receive, std::nullopt)->fail(error);
        auto outgoing = std::exchange(m_outgoing, {});
        for (auto& out : outgoing)
            out.done.fail(error);
    }

    // The connection is over: everything waiting fails with `error`, and so does every later
    // operation.
    void fail(std::exception_ptr error)
    {
        const bool wasOpen = m_stage != Stage::closed;
        m_stage = Stage::closed;
        m_connected = false;
        m_failure = error;
        if (wasOpen)
            tell(End::lost);
        failAll(error);
        close();
    }

    void tell(End end)
    {
        if (const std::function<void(End)> told = std::exchange(m_told, nullptr))
            told(end);
    }

    // A peer that keeps its receive window shut is busy, or stopped, but there as long as its
    // system acknowledges the probes of the window; only one that stops acknowledging them is
    // gone. The system counts the time bytes may stand unacknowledged from the first probe of a
    // shut window, whatever the answers, so while the peer answers, that time is moved on to a
    // probe answer's limit from now; the probes, which come no later than that time runs out,
    // then come at least that often. Once a probe goes unanswered, the time runs out within
    // that limit: a peer cut off is noticed within two of them.
    void watchWindow()
    {
        if (m_stage != Stage::open || m_fd < 0)
            return;
        const WindowReading window = windowOf(m_fd);
        if (!window.shut) {
            if (m_windowShutSince) {
                m_windowShutSince.reset();
                setUserTimeout(m_fd, unacknowledgedLimit(m_parameters.deadPeerLimit()));
            }
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!m_windowShutSince)
            qCDebug(lcTransferSession, "The peer's receive window is shut");
        // Bytes went through since the last look: the window opened, and the system counts this
        // shut window's time afresh.
        if (!m_windowShutSince || window.acknowledged != m_acknowledgedWhenShut) {
            m_windowShutSince = now;
            m_acknowledgedWhenShut = window.acknowledged;
        }
        if (window.answering) {
            setUserTimeout(m_fd, std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_windowShutSince)
                                     + probeAnswerLimit(m_parameters.deadPeerLimit()));
        }
    }

    void close()
    {
        m_replyDeadline.stop();
        m_windowWatch.stop();
        // The notifiers may be the ones whose signal is running this very call.
        for (auto* notifier : {m_readable.release(), m_writable.release()}) {
            if (notifier) {
                notifier->setEnabled(false);
                QObject::disconnect(notifier, nullptr, nullptr, nullptr);
                notifier->deleteLater();
            }
        }
        if (m_ssl) {
            if (SSL_is_init_finished(m_ssl)) {
                ERR_clear_error();
                SSL_shutdown(m_ssl);
                // The closing alert and anything still gathered, as far as the socket takes it.
                if (m_fd >= 0)
                    sendBuffered();
            }
            SSL_free(m_ssl);
            m_ssl = nullptr;
            ERR_clear_error();
        }
        if (m_fd >= 0) {
            // Unread input would make the kernel reset the connection, and a reset can cost the
            // peer the last frames it has not read yet.
            char discard[16384];
            for (int i = 0; i < 256 && ::recv(m_fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
            }
            ::close(m_fd);
            m_fd = -1;
        }
    }

    TlsParameters m_parameters;
    const bool m_listening;
    QHostAddress m_address;
    quint16 m_port = 0;
    int m_fd = -1;
    SSL* m_ssl = nullptr;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    Stage m_stage = Stage::idle;
    bool m_started = false;
    bool m_connected = false;
    bool m_peerClosed = false;
    // The last read of the socket took everything it held.
    bool m_socketDrained = false;
    // A long record's reading is to go on at the next pass of the loop.
    bool m_readingLater = false;
    int m_socketError = 0;
    Wait m_handshakeWait = Wait::none;
    Wait m_writeWait = Wait::none;
    Wait m_readWait = Wait::none;
    std::optional<Completion<>> m_connect;
    std::optional<Completion<ReceivedMessage>> m_receive;
    // Frames read while no receive waited, in order, and their payload bytes.
    std::deque<ReceivedMessage> m_readAhead;
    qsizetype m_readAheadBytes = 0;
    // A frame read ahead that could not be taken: the next receive after those before it fails.
    std::exception_ptr m_spoiled;
    // A frame limit holds: nothing is read ahead.
    bool m_limited = false;
    std::deque<Outgoing> m_outgoing;
    FrameReader m_reader;
    std::exception_ptr m_failure;
    std::exception_ptr m_readFailure;
    std::optional<QByteArray> m_peerCertificate;
    // Who hears how the connection ended, when this side did not end it.
    std::function<void(End)> m_told;
    // Encrypted bytes not yet handed to the kernel, from m_unsentOffset on.
    QByteArray m_unsent;
    qsizetype m_unsentOffset = 0;
    // What the loop is to do for this channel later goes with it.
    QObject m_lifetime;
    QTimer m_replyDeadline;
    // Looks at the peer's receive window while the connection is open.
    QTimer m_windowWatch;
    // When the window was seen shut with bytes waiting to go, since nothing went through; none
    // while it is open.
    std::optional<std::chrono::steady_clock::time_point> m_windowShutSince;
    quint64 m_acknowledgedWhenShut = 0;
};

TransferSession::TransferSession(const QHostAddress& address, quint16 port, TlsParameters parameters)
    : d(std::make_unique<Channel>(std::move(parameters), false))
{
    d->setTarget(address, port);
}

TransferSession::TransferSession(qintptr acceptedSocket, TlsParameters parameters)
    : d(std::make_unique<Channel>(std::move(parameters), true))
{
    d->adoptSocket(int(acceptedSocket));
}

TransferSession::~TransferSession() = default;

QCoro::Task<> TransferSession::connect()
{
    const Completion<> done;
    d->start(done);
    co_await done;
}

bool TransferSession::isConnected() const
{
    return d->isConnected();
}

QCoro::Task<> TransferSession::send(const MessageHeader& header, const QByteArray& payload)
{
    const Completion<> done;
    d->send(WireFormat::encodeHead(header), payload, done);
    co_await done;
}

QCoro::Task<ReceivedMessage> TransferSession::receiveMessage()
{
    const Completion<ReceivedMessage> done;
    d->receive(done);
    co_return co_await done;
}

void TransferSession::disconnect()
{
    d->disconnect();
}

std::optional<QByteArray> TransferSession::peerCertificate() const
{
    return d->peerCertificate();
}

QHostAddress TransferSession::peerAddress() const
{
    return d->peerAddress();
}

QHostAddress TransferSession::localAddress() const
{
    return d->localAddress();
}

void TransferSession::setFrameLimit(std::optional<std::uint32_t> limit)
{
    d->setFrameLimit(limit);
}

void TransferSession::expectReplyWithin(std::optional<std::chrono::milliseconds> limit)
{
    d->expectReplyWithin(limit);
}

void TransferSession::limitPayload(MessageType type, std::optional<std::uint32_t> limit)
{
    d->limitPayload(type, limit);
}

void TransferSession::whenEnded(std::function<void(End)> told)
{
    d->whenEnded(std::move(told));
}

} // namespace zuvo
