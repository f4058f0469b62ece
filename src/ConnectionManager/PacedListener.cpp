/*
 * Binds a socket through a throwaway QTcpServer, keeps a duplicate of its descriptor, and accepts
 * connections from it directly. A read notifier calls take(), which accepts until the window's
 * quota is used. It then disables the notifier and starts a single-shot timer that opens a fresh
 * window and takes again. m_window and m_taken are the state these steps share.
 */
#include "ConnectionManager/PacedListener.h"

#include "Platform/Log.h"
#include "Platform/SystemErrorText.h"

#include <QPointer>
#include <QTcpServer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcListener, "PacedListener")

PacedListener::PacedListener(Pace pace, QObject* parent)
    : QObject(parent)
    , m_pace(pace)
{
    // On resume the window starts over with zero taken, the notifier watches again, and whatever
    // queued in the meantime is taken at once.
    m_resume.setSingleShot(true);
    connect(&m_resume, &QTimer::timeout, this, [this] {
        m_window.restart();
        m_taken = 0;
        m_notifier->setEnabled(true);
        take();
    });
}

PacedListener::PacedListener(QObject* parent)
    : PacedListener(Pace{}, parent)
{
}

PacedListener::~PacedListener()
{
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool PacedListener::listen(const QHostAddress& address)
{
    // Qt opens the socket as it would for itself (dual-stack for Any, the address reused); this
    // listener keeps a descriptor of it and takes its connections.
    QTcpServer server;
    server.setListenBacklogSize(kBacklog);
    if (!server.listen(address, 0)) {
        m_error = server.errorString();
        return false;
    }
    server.pauseAccepting();
    // The duplicate outlives server.close() below, which closes Qt's own descriptor; CLOEXEC keeps
    // it out of child processes.
    m_descriptor = ::fcntl(int(server.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (m_descriptor < 0) {
        m_error = systemErrorText();
        return false;
    }
    m_port = server.serverPort();
    server.close();
    m_notifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PacedListener::take);
    m_window.start();
    return true;
}

void PacedListener::take()
{
    if (std::chrono::milliseconds(m_window.elapsed()) >= m_pace.window) {
        m_window.restart();
        m_taken = 0;
    }
    // onConnection may destroy this listener; the guard stops the loop from touching members
    // afterwards.
    QPointer<PacedListener> self(this);
    while (m_taken < m_pace.connections) {
        const int descriptor = ::accept4(m_descriptor, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Out of descriptors or memory: the queue waits for the next window rather than
            // waking this process again at once.
            qCWarning(lcListener, "Could not take a connection: %s", std::strerror(errno));
            break;
        }
        ++m_taken;
        if (onConnection)
            onConnection(descriptor);
        else
            ::close(descriptor);
        if (!self)
            return;
    }
    pauseUntilNextWindow();
}

void PacedListener::pauseUntilNextWindow()
{
    m_notifier->setEnabled(false);
    const auto left = m_pace.window - std::chrono::milliseconds(m_window.elapsed());
    // With Pace{25, 50ms} and the quota used 10 ms in, the timer waits 40 ms; a window already
    // overrun waits 1 ms rather than none.
    m_resume.start(std::max(left, std::chrono::milliseconds(1)));
}

} // namespace zuvo
