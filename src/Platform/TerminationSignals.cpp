#include "Platform/TerminationSignals.h"

#include "Platform/Log.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

ZUVO_LOGGING_CATEGORY(lcTerminationSignals, "TerminationSignals")

namespace zuvo {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// Where the handler writes; -1 while no object catches the signals.
std::atomic<int> writeEnd{-1};

extern "C" void noteSignal(int number)
{
    const int saved = errno;
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe already holds a signal to read: this one adds nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcTerminationSignals, "Cannot catch the signals that end the program: %s", std::strerror(errno));
        return;
    }
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
    writeEnd.store(m_writeEnd);

    auto* notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the event loop reads the pipe in its own time.
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (m_readEnd < 0)
        return;
    // Held, the handler stays and writes nowhere: the signals end nothing until the process
    // exits. Not ignored, which the programs it still starts would inherit.
    if (!m_holdUntilExit) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (const int number : kSignals)
            ::sigaction(number, &action, nullptr);
    }
    writeEnd.store(-1);
    ::close(m_writeEnd);
    ::close(m_readEnd);
}

void TerminationSignals::holdUntilExit()
{
    m_holdUntilExit = true;
}

void TerminationSignals::readPending()
{
    unsigned char byte = 0;
    while (::read(m_readEnd, &byte, 1) == 1) {
        qCInfo(lcTerminationSignals, "Ending on signal %d (%s)", int(byte), ::strsignal(byte));
        Q_EMIT received(int(byte));
    }
}

} // namespace zuvo
