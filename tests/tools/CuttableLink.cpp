#include "tools/CuttableLink.h"

#include <array>
#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zuvo::test {

namespace {

// How long the answer's last bytes may trail its first before the link counts it as whole.
constexpr int kAnswerQuietMs = 20;
// How often the relay looks whether it is to stop.
constexpr int kPollMs = 50;

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Writes all of `count` bytes; false when the other end is gone.
bool writeAll(int fd, const char* bytes, ssize_t count)
{
    while (count > 0) {
        const ssize_t written = ::send(fd, bytes, size_t(count), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= written;
    }
    return true;
}

// Moves what `from` has now to `to`; false when either end is gone.
bool forward(int from, int to)
{
    std::array<char, 65536> buffer{};
    const ssize_t count = ::recv(from, buffer.data(), buffer.size(), 0);
    if (count <= 0)
        return false;
    return writeAll(to, buffer.data(), count);
}

} // namespace

CuttableLink::CuttableLink(std::function<quint16()> targetPort)
    : m_targetPort(std::move(targetPort))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 1) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { relay(); });
}

CuttableLink::~CuttableLink()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

void CuttableLink::relay()
{
    pollfd waiting{m_listener, POLLIN, 0};
    while (!m_stopping && ::poll(&waiting, 1, kPollMs) <= 0) {
    }
    if (m_stopping)
        return;
    const int destination = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    quint16 port = 0;
    while (!m_stopping && (port = m_targetPort()) == 0)
        ::poll(nullptr, 0, kPollMs);
    const int source = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = loopback(port);
    if (destination < 0 || source < 0
        || ::connect(source, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        ::close(destination);
        ::close(source);
        return;
    }
    std::array<pollfd, 2> ends{pollfd{destination, POLLIN, 0}, pollfd{source, POLLIN, 0}};
    bool open = true;
    while (open && !m_stopping) {
        if (::poll(ends.data(), ends.size(), kPollMs) <= 0)
            continue;
        if (ends[1].revents != 0)
            open = forward(source, destination);
        if (open && ends[0].revents != 0) {
            open = forward(destination, source);
            if (open && m_cutRequested) {
                // The rest of the answer, if it comes in pieces; then the link goes.
                pollfd rest{destination, POLLIN, 0};
                while (open && ::poll(&rest, 1, kAnswerQuietMs) > 0)
                    open = forward(destination, source);
                break;
            }
        }
    }
    // Both programs see their connection end, each with all that was carried before.
    ::shutdown(destination, SHUT_RDWR);
    ::shutdown(source, SHUT_RDWR);
    ::close(destination);
    ::close(source);
    m_cut = true;
}

} // namespace zuvo::test
