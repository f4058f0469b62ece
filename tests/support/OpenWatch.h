#pragma once

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace zuvo::test {

// Counts the opens of the file at `path` that the system tells of (inotify), for a test that
// something (a device, a named pipe) is never opened: looking at its status is no open. Opens
// told of in a row before they are counted may come as one.
class OpenWatch {
public:
    explicit OpenWatch(const QString& path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_valid = m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN) >= 0;
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool isValid() const { return m_valid; }

    // The opens told of since the watch began.
    int opens()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return m_opens;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & (IN_OPEN | IN_Q_OVERFLOW))
                    ++m_opens;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    bool m_valid = false;
    int m_opens = 0;
};

// Opens `path` once, without waiting, and expects `watch` to tell of that open: its count of none
// before means something only when it sees what it watches. Skips the test where the file system
// opens no devices.
inline void expectWatchSeesAnOpen(OpenWatch& watch, const QString& path)
{
    const int before = watch.opens();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        GTEST_SKIP() << "the test's folder is on a file system that opens no devices";
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(watch.opens(), before + 1);
}

} // namespace zuvo::test
