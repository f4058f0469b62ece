// Stands in for a network link between two programs on this machine, whose kernel has no
// network emulator: forwards every TCP connection made to it on 127.0.0.1 to another loopback
// port and holds the bytes of each direction for half a round-trip time:
//
//   zuvo_bench_relay --target-port PORT --rtt-ms MS [--listen-port PORT]
//
// Once listening it prints "listening on PORT" on standard output. The delay runs from the
// kernel's receive time, so the relay's own wake-ups do not add to it. Bytes keep their order,
// an end of stream (a half-close) is passed on after the bytes before it and after the same
// delay, and a reset on one side resets the other. Nothing limits the bandwidth: a direction
// stops reading only when more is waiting than the fastest link moves in the delay. A target
// that is not listening yet is tried again for a while, so a client may connect before its
// server is up. SIGTERM or SIGINT ends it; it then writes to standard error what it forwarded
// and how late its writes were.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t kMillisecond = 1'000'000; // nanoseconds
constexpr std::int64_t kConnectRetry = 5 * kMillisecond;
constexpr std::int64_t kConnectPatience = 60'000 * kMillisecond;
constexpr std::size_t kReadSize = 256 * 1024;
// A read shorter than this is copied out so that its buffer serves the next read.
constexpr std::size_t kKeepBuffer = 16 * 1024;
constexpr std::size_t kSpareBuffers = 64;
// A timer's wake-up comes tens to hundreds of microseconds late on a busy machine: the relay
// wakes this much before a write falls due and waits out the rest awake.
constexpr std::int64_t kWakeEarly = 250'000;

std::int64_t nanoseconds(const timespec& time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t now()
{
    timespec time {};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return nanoseconds(time);
}

// When the bytes of the last read reached the socket, on the clock of now(): the kernel's
// receive time, so that the relay's own delay in waking up is part of the delay it adds.
std::int64_t arrival(msghdr& message, std::int64_t readAt)
{
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control; control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec received {};
        std::memcpy(&received, CMSG_DATA(control), sizeof received);
        timespec wall {};
        ::clock_gettime(CLOCK_REALTIME, &wall);
        return std::min(readAt, readAt - (nanoseconds(wall) - nanoseconds(received)));
    }
    return readAt;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "zuvo_bench_relay: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

struct Chunk {
    std::int64_t due = 0;
    std::unique_ptr<char[]> bytes; // null: the end of the stream
    std::size_t size = 0;
    std::size_t written = 0;
    bool whole = false; // bytes is a read buffer, to be used again
    bool timed = false;
};

// One direction of a connection: what was read from `from` and waits to be written to `to`.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    bool readEnded = false;
    bool writeEnded = false;
    bool blocked = false; // `to` had no room for the head
    std::int64_t idleSince = 0; // when the last write before the head completed
    std::uint64_t forwarded = 0;
};

struct Link {
    int client = -1;
    int server = -1; // -1 until the target accepts
    std::int64_t retryAt = 0;
    std::int64_t giveUpAt = 0;
    Direction up;   // client to server
    Direction down; // server to client
    bool failed = false;
    std::uint32_t clientEvents = 0;
    std::uint32_t serverEvents = 0;
};

struct Relay {
    int epoll = -1;
    int listener = -1;
    int timer = -1;
    int signals = -1;
    in_port_t targetPort = 0;
    std::int64_t delay = 0; // one way
    std::size_t queueLimit = 0;
    std::list<Link> links;
    std::unordered_map<int, Link*> byDescriptor;
    std::vector<std::unique_ptr<char[]>> spare; // read buffers of kReadSize
    std::uint64_t accepted = 0;
    std::uint64_t toTarget = 0;
    std::uint64_t fromTarget = 0;
    // How long after their time bytes were first offered to the receiver, or after the bytes
    // before them went, whichever is later: the relay's own error, not the receiver's backlog.
    std::int64_t lateTotal = 0;
    std::int64_t lateMost = 0;
    std::uint64_t writesTimed = 0;
};

void watch(Relay& relay, int descriptor, std::uint32_t& current, std::uint32_t wanted)
{
    if (descriptor < 0 || current == wanted)
        return;
    epoll_event event {};
    event.events = wanted;
    event.data.fd = descriptor;
    // A descriptor nothing is wanted of leaves the set: a socket shut both ways would otherwise
    // report a hang-up on every wait.
    const int operation = wanted == 0 ? EPOLL_CTL_DEL : current == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(relay.epoll, operation, descriptor, &event) != 0)
        fail("epoll_ctl");
    current = wanted;
}

bool wantsRead(const Relay& relay, const Direction& direction)
{
    return !direction.readEnded && direction.queued < relay.queueLimit;
}

void updateInterest(Relay& relay, Link& link)
{
    auto interest = [&](const Direction& readFrom, const Direction& writeTo) {
        std::uint32_t events = 0;
        if (wantsRead(relay, readFrom))
            events |= EPOLLIN;
        if (writeTo.blocked)
            events |= EPOLLOUT;
        return events;
    };
    watch(relay, link.client, link.clientEvents, interest(link.up, link.down));
    watch(relay, link.server, link.serverEvents, interest(link.down, link.up));
}

void configure(int descriptor)
{
    const int on = 1;
    // Without it the relay's own small writes would wait for acknowledgements.
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

void tryConnect(Relay& relay, Link& link, std::int64_t time)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0)
        fail("socket");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(relay.targetPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A loopback connect is answered at once, so it is made blocking.
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(server);
        if (error != ECONNREFUSED || time >= link.giveUpAt) {
            std::fprintf(stderr, "zuvo_bench_relay: cannot reach port %u: %s\n", unsigned(relay.targetPort),
                         std::strerror(error));
            link.failed = true;
            return;
        }
        link.retryAt = time + kConnectRetry;
        return;
    }
    link.retryAt = 0;
    ::fcntl(server, F_SETFL, O_NONBLOCK);
    configure(server);
    link.server = server;
    link.up.to = server;
    link.down.from = server;
    relay.byDescriptor[server] = &link;
}

void acceptAll(Relay& relay)
{
    for (;;) {
        const int client = ::accept4(relay.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
                return;
            fail("accept");
        }
        configure(client);
        ++relay.accepted;
        Link& link = relay.links.emplace_back();
        link.client = client;
        link.up.from = client;
        link.down.to = client;
        link.giveUpAt = now() + kConnectPatience;
        relay.byDescriptor[client] = &link;
        tryConnect(relay, link, now());
    }
}

std::unique_ptr<char[]> takeBuffer(Relay& relay)
{
    if (relay.spare.empty())
        return std::unique_ptr<char[]>(new char[kReadSize]);
    auto buffer = std::move(relay.spare.back());
    relay.spare.pop_back();
    return buffer;
}

void giveBuffer(Relay& relay, std::unique_ptr<char[]> buffer)
{
    if (relay.spare.size() < kSpareBuffers)
        relay.spare.push_back(std::move(buffer));
}

void readFrom(Relay& relay, Link& link, Direction& direction)
{
    while (wantsRead(relay, direction)) {
        auto buffer = takeBuffer(relay);
        iovec space {buffer.get(), kReadSize};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message {};
        message.msg_iov = &space;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t count = ::recvmsg(direction.from, &message, 0);
        if (count < 0) {
            giveBuffer(relay, std::move(buffer));
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                link.failed = true;
            return;
        }
        Chunk chunk;
        chunk.due = arrival(message, now()) + relay.delay;
        chunk.size = std::size_t(count);
        if (count == 0) {
            giveBuffer(relay, std::move(buffer));
            direction.readEnded = true;
            direction.queue.push_back(std::move(chunk));
            return;
        }
        if (chunk.size >= kKeepBuffer) {
            chunk.bytes = std::move(buffer);
            chunk.whole = true;
        } else {
            chunk.bytes.reset(new char[chunk.size]);
            std::memcpy(chunk.bytes.get(), buffer.get(), chunk.size);
            giveBuffer(relay, std::move(buffer));
        }
        direction.queue.push_back(std::move(chunk));
        direction.queued += std::size_t(count);
    }
}

void writeDue(Relay& relay, Link& link, Direction& direction, std::int64_t time)
{
    direction.blocked = false;
    while (direction.to >= 0 && !direction.queue.empty() && direction.queue.front().due <= time) {
        Chunk& head = direction.queue.front();
        if (!head.bytes) {
            ::shutdown(direction.to, SHUT_WR);
            direction.writeEnded = true;
            direction.queue.pop_front();
            continue;
        }
        if (!head.timed) {
            const std::int64_t late = time - std::max(head.due, direction.idleSince);
            relay.lateTotal += late;
            relay.lateMost = std::max(relay.lateMost, late);
            ++relay.writesTimed;
            head.timed = true;
        }
        const ssize_t count = ::send(direction.to, head.bytes.get() + head.written, head.size - head.written,
                                     MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                direction.blocked = true;
            else
                link.failed = true;
            return;
        }
        head.written += std::size_t(count);
        direction.forwarded += std::uint64_t(count);
        if (head.written == head.size) {
            direction.queued -= head.size;
            direction.idleSince = time;
            if (head.whole)
                giveBuffer(relay, std::move(head.bytes));
            direction.queue.pop_front();
        }
    }
}

void closeLink(Relay& relay, Link& link)
{
    relay.toTarget += link.up.forwarded;
    relay.fromTarget += link.down.forwarded;
    for (int descriptor : {link.client, link.server}) {
        if (descriptor < 0)
            continue;
        if (link.failed) {
            // The other side learns of the failure as it would on a link: a reset.
            const linger abort {1, 0};
            ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        relay.byDescriptor.erase(descriptor);
        ::close(descriptor); // also leaves the epoll set
    }
}

// Moves what is due on every link and returns when the next thing falls due (0: nothing waits).
std::int64_t service(Relay& relay)
{
    const std::int64_t time = now();
    std::int64_t next = 0;
    auto earliest = [&next](std::int64_t at) {
        if (next == 0 || at < next)
            next = at;
    };
    for (auto it = relay.links.begin(); it != relay.links.end();) {
        Link& link = *it;
        if (link.server < 0 && !link.failed && link.retryAt <= time)
            tryConnect(relay, link, time);
        for (Direction* direction : {&link.up, &link.down}) {
            if (!link.failed)
                writeDue(relay, link, *direction, time);
            if (!direction->blocked && !direction->queue.empty() && direction->to >= 0)
                earliest(direction->queue.front().due);
        }
        if (link.server < 0 && !link.failed)
            earliest(link.retryAt);
        if (link.failed || (link.up.writeEnded && link.down.writeEnded)) {
            closeLink(relay, link);
            it = relay.links.erase(it);
            continue;
        }
        updateInterest(relay, link);
        ++it;
    }
    return next;
}

void armTimer(const Relay& relay, std::int64_t at)
{
    itimerspec due {};
    due.it_value.tv_sec = at / 1'000'000'000;
    due.it_value.tv_nsec = at % 1'000'000'000;
    if (::timerfd_settime(relay.timer, TFD_TIMER_ABSTIME, &due, nullptr) != 0)
        fail("timerfd_settime");
}

void addInput(const Relay& relay, int descriptor)
{
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    if (::epoll_ctl(relay.epoll, EPOLL_CTL_ADD, descriptor, &event) != 0)
        fail("epoll_ctl");
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: zuvo_bench_relay --target-port PORT --rtt-ms MS [--listen-port PORT]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    long targetPort = -1;
    long listenPort = 0;
    double rttMs = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            usage();
        char* end = nullptr;
        const char* value = argv[++i];
        if (option == "--target-port")
            targetPort = std::strtol(value, &end, 10);
        else if (option == "--listen-port")
            listenPort = std::strtol(value, &end, 10);
        else if (option == "--rtt-ms")
            rttMs = std::strtod(value, &end);
        else
            usage();
        if (end == value || *end != '\0')
            usage();
    }
    if (targetPort <= 0 || targetPort > 65535 || listenPort < 0 || listenPort > 65535 || rttMs < 0 || rttMs > 10'000)
        usage();

    Relay relay;
    relay.targetPort = in_port_t(targetPort);
    relay.delay = std::int64_t(rttMs * double(kMillisecond) / 2);
    // Room for what a 10 GB/s link holds in flight over the delay, and never less than 64 MiB.
    relay.queueLimit = std::max<std::size_t>(std::size_t(64) << 20, std::size_t(double(relay.delay) * 10.0));

    // Timers wake at the time asked, not up to 50 µs later.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    relay.signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    relay.timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    relay.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    relay.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (relay.signals < 0 || relay.timer < 0 || relay.epoll < 0 || relay.listener < 0)
        fail("setup");
    const int on = 1;
    ::setsockopt(relay.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(in_port_t(listenPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(relay.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(relay.listener, 64) != 0
        || ::getsockname(relay.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("cannot listen");
    addInput(relay, relay.listener);
    addInput(relay, relay.timer);
    addInput(relay, relay.signals);
    std::printf("listening on %u\n", unsigned(ntohs(address.sin_port)));
    std::fflush(stdout);

    epoll_event events[64];
    int timeout = -1;
    for (bool running = true; running;) {
        const int count = ::epoll_wait(relay.epoll, events, 64, timeout);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail("epoll_wait");
        }
        for (int i = 0; i < count; ++i) {
            const int descriptor = events[i].data.fd;
            if (descriptor == relay.listener) {
                acceptAll(relay);
            } else if (descriptor == relay.timer) {
                std::uint64_t expirations = 0;
                [[maybe_unused]] const ssize_t ignored = ::read(relay.timer, &expirations, sizeof expirations);
            } else if (descriptor == relay.signals) {
                running = false;
            } else if (const auto found = relay.byDescriptor.find(descriptor); found != relay.byDescriptor.end()) {
                Link& link = *found->second;
                // Hang-ups and errors show up as the end or failure of the next read or write.
                readFrom(relay, link, descriptor == link.client ? link.up : link.down);
            }
        }
        const std::int64_t next = service(relay);
        timeout = next != 0 && next - now() <= kWakeEarly ? 0 : -1;
        if (timeout != 0)
            armTimer(relay, next == 0 ? 0 : next - kWakeEarly);
    }
    for (Link& link : relay.links)
        closeLink(relay, link);
    const std::int64_t microsecond = kMillisecond / 1000;
    const std::int64_t lateOnAverage = relay.writesTimed ? relay.lateTotal / std::int64_t(relay.writesTimed) : 0;
    std::fprintf(stderr,
                 "zuvo_bench_relay: %llu connections, %llu bytes to port %u, %llu bytes back; writes late by %lld us "
                 "on average, %lld us at most\n",
                 static_cast<unsigned long long>(relay.accepted), static_cast<unsigned long long>(relay.toTarget),
                 unsigned(relay.targetPort), static_cast<unsigned long long>(relay.fromTarget),
                 static_cast<long long>(lateOnAverage / microsecond),
                 static_cast<long long>(relay.lateMost / microsecond));
    return 0;
}
