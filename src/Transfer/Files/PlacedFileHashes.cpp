#include "Transfer/Files/PlacedFileHashes.h"

#include "Transfer/Files/FileHasher.h"
#include "Transfer/Files/VerificationHasher.h"
#include "Transfer/Wire/Sha256.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include <sys/stat.h>
#include <time.h>

namespace zuvo {

namespace {

// What tells a file's content apart on disk: a rewrite in place or a replacement changes one of
// these, and the change time cannot be set back.
struct HashedFileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const HashedFileState& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

std::optional<HashedFileState> hashedFileStateOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return HashedFileState{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool isEarlier(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The change time comes from the kernel's coarse clock: a change in the same tick as the one
// recorded would leave it as it was. Once that clock has passed the recorded time, any later
// change shows. A file system that keeps whole seconds or milliseconds only gives no such
// guarantee, and its files are left to the verification.
constexpr auto kLongestSettling = std::chrono::milliseconds(50);

bool waitUntilChangesShow(const timespec& changed, const std::atomic<bool>& stopped)
{
    if (changed.tv_nsec % 1'000'000 == 0)
        return false;
    const auto giveUp = std::chrono::steady_clock::now() + kLongestSettling;
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (isEarlier(changed, now))
            return true;
        if (stopped || std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct HashedFile {
    HashedFileState state;
    std::array<char, Sha256::kDigestSize> digest{};
};

QThreadPool& placedFilesPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(PlacedFileHashes::kMaxConcurrentFiles);
        return p;
    }();
    return *pool;
}

} // namespace

struct PlacedFileHashes::State {
    mutable QMutex mutex;
    std::atomic<bool> stopped = false;
    std::deque<QString> pending;
    int workers = 0;
    QHash<QString, HashedFile> hashed;
};

namespace {

std::optional<HashedFile> hashIfSettled(const QString& path, const std::atomic<bool>& stopped)
{
    const std::optional<HashedFileState> before = hashedFileStateOf(path);
    if (!before || !waitUntilChangesShow(before->changed, stopped))
        return std::nullopt;
    QByteArray digest;
    try {
        digest = QByteArray::fromHex(FileHasher::sha256OfFile(path).toLatin1());
    } catch (...) {
        return std::nullopt;
    }
    // Changed while it was read: the hash may mix two contents.
    if (hashedFileStateOf(path) != before || digest.size() != Sha256::kDigestSize)
        return std::nullopt;
    HashedFile file{*before, {}};
    std::copy_n(digest.constData(), Sha256::kDigestSize, file.digest.begin());
    return file;
}

void hashPendingFiles(const std::shared_ptr<PlacedFileHashes::State>& state)
{
    for (;;) {
        QString path;
        {
            QMutexLocker lock(&state->mutex);
            if (state->stopped || state->pending.empty()) {
                --state->workers;
                return;
            }
            path = std::move(state->pending.front());
            state->pending.pop_front();
        }
        const std::optional<HashedFile> file = hashIfSettled(path, state->stopped);
        if (!file)
            continue;
        QMutexLocker lock(&state->mutex);
        if (!state->stopped)
            state->hashed.insert(path, *file);
    }
}

} // namespace

PlacedFileHashes::PlacedFileHashes()
    : m_state(std::make_shared<State>())
{
}

PlacedFileHashes::~PlacedFileHashes()
{
    stop();
}

void PlacedFileHashes::add(const QString& path, quint64 size)
{
    if (size > VerificationHasher::kMaxFileSize)
        return;
    QMutexLocker lock(&m_state->mutex);
    if (m_state->stopped)
        return;
    m_state->pending.push_back(path);
    if (m_state->workers == kMaxConcurrentFiles)
        return;
    ++m_state->workers;
    placedFilesPool().start([state = m_state] { hashPendingFiles(state); });
}

void PlacedFileHashes::stop()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->stopped = true;
    m_state->pending.clear();
}

std::optional<QString> PlacedFileHashes::hashIfUnchanged(const QString& path) const
{
    HashedFile file;
    {
        QMutexLocker lock(&m_state->mutex);
        const auto found = m_state->hashed.constFind(path);
        if (found == m_state->hashed.cend())
            return std::nullopt;
        file = *found;
    }
    if (hashedFileStateOf(path) != file.state)
        return std::nullopt;
    return QString::fromLatin1(QByteArray(file.digest.data(), Sha256::kDigestSize).toHex());
}

} // namespace zuvo
