/*
 * Wraps one inotify instance, opened on first use, whose descriptor a QSocketNotifier watches on
 * the owning thread's event loop. watch and unwatch keep two maps in step, watch descriptor to
 * folder and folder to descriptor. readEvents drains the descriptor, turns each event into a path
 * under its folder, drops map entries when the kernel ends a watch and emits changed for each
 * collected path.
 */
#include "Platform/DirectoryWatcher.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <cstddef>

#include <sys/inotify.h>
#include <unistd.h>

namespace zuvo {

namespace {

// IN_ONLYDIR makes a watch on something other than a folder fail; the SELF events report the
// watched folder itself.
constexpr uint32_t kEvents = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

DirectoryWatcher::DirectoryWatcher(QObject* parent)
    : QObject(parent)
{
}

DirectoryWatcher::~DirectoryWatcher()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DirectoryWatcher::open()
{
    if (m_fd >= 0)
        return true;
    // Non-blocking, so readEvents can read until nothing is left; close-on-exec keeps the
    // descriptor out of child processes.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return false;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DirectoryWatcher::readEvents);
    return true;
}

bool DirectoryWatcher::watch(const QString& folder)
{
    if (!open())
        return false;
    // inotify gives back the existing descriptor when the same folder is already watched, which is
    // why one descriptor can arrive here under a new path.
    const int watch = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kEvents);
    if (watch < 0)
        return false;
    // The same folder reached by another path keeps one watch; the latest name wins.
    if (const QString previous = m_folderByWatch.value(watch); !previous.isEmpty())
        m_watchByFolder.remove(previous);
    m_folderByWatch.insert(watch, folder);
    m_watchByFolder.insert(folder, watch);
    return true;
}

void DirectoryWatcher::unwatch(const QString& folder)
{
    const auto found = m_watchByFolder.constFind(folder);
    if (found == m_watchByFolder.constEnd())
        return;
    const int watch = *found;
    ::inotify_rm_watch(m_fd, watch);
    forget(watch);
}

void DirectoryWatcher::forget(int watch)
{
    m_watchByFolder.remove(m_folderByWatch.value(watch));
    m_folderByWatch.remove(watch);
}

void DirectoryWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    QStringList paths;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        // A read of -1 (nothing left on the non-blocking descriptor, or an error) or of 0 ends the
        // drain.
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Each record is the fixed header followed by len bytes of padded name, so this moves
            // to the next record.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: every folder may have changed.
                paths.append(m_folderByWatch.values());
                continue;
            }
            const QString folder = m_folderByWatch.value(event->wd);
            if (folder.isEmpty())
                continue;
            // IN_IGNORED marks a watch the kernel has ended, after the folder was deleted or
            // unwatched, so both map entries for it go.
            if (event->mask & IN_IGNORED) {
                forget(event->wd);
                continue;
            }
            paths.append(event->len > 0 ? folder + QLatin1Char('/') + QFile::decodeName(event->name) : folder);
        }
    }
    // A receiver may drop the watcher.
    const QPointer<DirectoryWatcher> self(this);
    for (const QString& path : std::as_const(paths)) {
        if (!self)
            return;
        Q_EMIT changed(path);
    }
}

} // namespace zuvo
