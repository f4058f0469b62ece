#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace zuvo::test {

// Lets go of whatever waits on the named pipe `pipe` once `limit` has passed before the watchdog
// goes: it opens the pipe for writing, which lets an open for reading return, and closes it,
// which ends a read. A test whose code under test would wait on the pipe for ever fails, through
// fired(), instead of holding the suite.
class PipeWatchdog {
public:
    PipeWatchdog(const QString& pipe, std::chrono::seconds limit)
        : m_thread([this, path = QFile::encodeName(pipe), limit] {
            std::unique_lock locked(m_mutex);
            if (m_wake.wait_for(locked, limit, [this] { return m_done; }))
                return;
            m_fired = true;
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        })
    {
    }
    ~PipeWatchdog()
    {
        {
            const std::lock_guard locked(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    PipeWatchdog(const PipeWatchdog&) = delete;
    PipeWatchdog& operator=(const PipeWatchdog&) = delete;

    bool fired() const { return m_fired; }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

} // namespace zuvo::test
