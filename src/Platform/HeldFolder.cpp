/*
 * Carries out folder operations through a held descriptor, each guarded by an optional shared
 * Gate. Every operation holds the gate shared through a Passage while it runs, so Gate::close can
 * wait for them by taking it whole. Folders opened below one share its gate, so closing it stops
 * the whole tree. Failures become messages through failure(), which reports the folder as removed
 * when errno is ENOENT and the held folder is gone.
 */
#include "Platform/HeldFolder.h"

#include "Platform/AtomicFile.h"
#include "Platform/DrawnLetters.h"
#include "Platform/FolderNames.h"
#include "Platform/SystemErrorText.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// O_NOFOLLOW with O_DIRECTORY makes a link or a non-folder at the name fail to open, so descending
// never passes through a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Holds a gate open for one operation; passes nothing once the gate is closed.
class Passage {
public:
    explicit Passage(const std::shared_ptr<HeldFolder::Gate>& gate)
    {
        // Without a gate nothing is locked and the passage is always open.
        if (!gate)
            return;
        m_lock = gate->enter();
        // The flag is read only after the shared lock is taken. close() sets it before waiting, so
        // an operation either saw it clear and is waited for, or sees it set.
        m_closed = gate->isClosed();
    }

    bool isOpen() const { return !m_closed; }

private:
    std::shared_lock<std::shared_timed_mutex> m_lock;
    bool m_closed = false;
};

// Removes what the folder open as `folder` holds, by descriptors, following no link.
void removeEntriesOf(int folder)
{
    const std::optional<std::vector<QByteArray>> names = folderNames(folder);
    if (!names)
        return;
    for (const QByteArray& name : *names) {
        // On this platform a folder makes unlinkat without flags fail with EISDIR; only that case
        // recurses, and any other failure is skipped so the remaining names are still tried.
        if (::unlinkat(folder, name.constData(), 0) == 0 || errno != EISDIR)
            continue;
        const int inner = ::openat(folder, name.constData(), kFolderFlags);
        if (inner < 0)
            continue;
        removeEntriesOf(inner);
        ::close(inner);
        ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
    }
}

} // namespace

void HeldFolder::Gate::close(std::chrono::milliseconds limit)
{
    // Once the flag is set, no new operation proceeds. Taking the lock whole succeeds only after
    // every shared holder has left, and it is released at once because it serves only to wait. If
    // the limit passes first, close returns while operations are still under way.
    m_closed.store(true);
    // Those under way hold it shared; once it is held whole, none is.
    if (m_underWay.try_lock_for(limit))
        m_underWay.unlock();
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_error(std::move(other.m_error))
    , m_gate(std::move(other.m_gate))
{
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept
{
    if (this != &other) {
        // The target closes its own descriptor before taking the other's; the source is left at
        // -1, so its destructor closes nothing.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
        m_gate = std::move(other.m_gate);
    }
    return *this;
}

HeldFolder::~HeldFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

HeldFolder HeldFolder::open(const QString& path)
{
    // Unlike every operation below it, this open follows links in the path, and the folder gets no
    // gate.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed(QStringLiteral("Cannot open the folder %1: %2").arg(path, systemErrorText()));
    return adopt(fd, path, nullptr);
}

HeldFolder HeldFolder::adopt(int fd, QString path, std::shared_ptr<Gate> gate)
{
    HeldFolder folder;
    folder.m_fd = fd;
    folder.m_path = std::move(path);
    folder.m_gate = std::move(gate);
    return folder;
}

HeldFolder HeldFolder::failed(QString error)
{
    HeldFolder folder;
    folder.m_error = std::move(error);
    return folder;
}

QString HeldFolder::filePath(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

bool HeldFolder::isGone() const
{
    if (m_fd < 0 || (m_gate && m_gate->isClosed()))
        return true;
    // A removed folder has no link left to it.
    struct stat status {};
    // The descriptor's link count is checked, not the path, so a folder renamed away still counts
    // as present.
    return ::fstat(m_fd, &status) != 0 || status.st_nlink == 0;
}

QString HeldFolder::failure(const QString& what, const QString& name) const
{
    if (errno == ENOENT && isGone())
        return QStringLiteral("%1 has been removed").arg(m_path);
    return QStringLiteral("Cannot %1 %2: %3").arg(what, filePath(name), systemErrorText());
}

HeldFolder HeldFolder::folder(const QString& name, mode_t mode) const
{
    if (m_fd < 0)
        return failed(m_error);
    const Passage passage(m_gate);
    if (!passage.isOpen()) {
        // A closed gate is reported as removal: with ENOENT set and isGone() true for a closed
        // gate, failure() says the folder has been removed.
        errno = ENOENT;
        return failed(failure(QStringLiteral("make"), name));
    }
    const QByteArray encoded = QFile::encodeName(name);
    // An existing entry is accepted here; the open below, which refuses links and files, decides
    // whether it is a folder.
    const bool made = ::mkdirat(m_fd, encoded.constData(), mode) == 0;
    if (!made && errno != EEXIST)
        return failed(failure(QStringLiteral("make"), name));
    const int fd = ::openat(m_fd, encoded.constData(), kFolderFlags);
    if (fd < 0)
        return failed(failure(QStringLiteral("open"), name));
    // Made as the mask allows; it gets the mode asked for.
    if (made)
        ::fchmod(fd, mode);
    return adopt(fd, filePath(name), m_gate);
}

HeldFolder HeldFolder::newFolder(const QString& prefix) const
{
    if (m_fd < 0)
        return failed(m_error);
    // Each attempt draws a new name and takes a new passage, so a gate that closes between
    // attempts is noticed. Only EEXIST leads to another name, for up to 100 names.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = prefix + QString::fromLatin1(drawnLetters());
        const Passage passage(m_gate);
        if (!passage.isOpen()) {
            errno = ENOENT;
            return failed(failure(QStringLiteral("make"), name));
        }
        const QByteArray encoded = QFile::encodeName(name);
        if (::mkdirat(m_fd, encoded.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return failed(failure(QStringLiteral("make"), name));
        }
        const int fd = ::openat(m_fd, encoded.constData(), kFolderFlags);
        if (fd < 0)
            return failed(failure(QStringLiteral("open"), name));
        return adopt(fd, filePath(name), m_gate);
    }
    return failed(QStringLiteral("Cannot make a folder in %1: every name tried is taken").arg(m_path));
}

bool HeldFolder::write(const QString& name, QByteArrayView data, mode_t newFileMode, QString* error) const
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (m_fd < 0)
        return fail(m_error);
    const Passage passage(m_gate);
    if (!passage.isOpen()) {
        errno = ENOENT;
        return fail(failure(QStringLiteral("write"), name));
    }
    QString why;
    if (AtomicFile::writeAt(m_fd, name, filePath(name), data, newFileMode, &why))
        return true;
    // AtomicFile's own message is kept unless ENOENT came from the held folder itself being
    // removed.
    return fail(errno == ENOENT && isGone() ? failure(QStringLiteral("write"), name) : why);
}

bool HeldFolder::remove(const QString& name) const
{
    if (m_fd < 0)
        return false;
    const Passage passage(m_gate);
    if (!passage.isOpen())
        return false;
    const QByteArray encoded = QFile::encodeName(name);
    // A name that is already missing counts as removed, so removing it twice succeeds.
    if (::unlinkat(m_fd, encoded.constData(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR)
        return false;
    const int inner = ::openat(m_fd, encoded.constData(), kFolderFlags);
    if (inner >= 0) {
        removeEntriesOf(inner);
        ::close(inner);
    }
    // Any entry that could not be removed leaves the folder non-empty, so this call fails and
    // remove returns false.
    return ::unlinkat(m_fd, encoded.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

} // namespace zuvo
