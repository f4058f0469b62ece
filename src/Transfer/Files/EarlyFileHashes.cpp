#include "Transfer/Files/EarlyFileHashes.h"

#include "Platform/ConfinedFolder.h"
#include "Transfer/Files/FileHasher.h"
#include "Transfer/Wire/Sha256.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zuvo {

namespace {

// What tells one content of a file from another on disk: a rewrite in place or a replacement
// changes one of these, and the change time cannot be set back.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat& info)
    {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }

    static FileIdentity of(const DiskState& state)
    {
        return {dev_t(state.device),
                ino_t(state.inode),
                off_t(state.size),
                {time_t(state.modifiedSeconds), long(state.modifiedNanoseconds)},
                {time_t(state.changedSeconds), long(state.changedNanoseconds)}};
    }

    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

struct EarlyHash {
    FileIdentity identity;
    // Lower-case hexadecimal.
    QString digest;
};

// A change stamps the file with the kernel's coarse clock, which moves in ticks of a few
// milliseconds: a change in the tick of the one before would leave the change time as it was.
// A file is read only once that clock is past its change time by more than the file system's
// granularity, so that any later change shows.
constexpr auto kChangeTimeMargin = std::chrono::milliseconds(1);
// How many naps of a millisecond a thread takes for the clock to pass a file's change time
// before it leaves the file to the verification (a time in the future, after the clock was set
// back). Counted in naps, not in time, so that a thread kept waiting by a busy machine still
// looks at the clock again.
constexpr int kMaxSettlingNaps = 50;

bool isBefore(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec plus(timespec time, std::chrono::nanoseconds span)
{
    const long long nanoseconds = time.tv_nsec + span.count();
    time.tv_sec += time_t(nanoseconds / 1'000'000'000);
    time.tv_nsec = long(nanoseconds % 1'000'000'000);
    return time;
}

// The identity of the open file once any later change to it would show; nothing when it is no
// regular file or that moment does not come soon enough.
std::optional<FileIdentity> settledIdentity(int fd, const std::atomic<bool>& stopped)
{
    for (int nap = 0;; ++nap) {
        // The clock is read before the file, so that a change after the fstat is stamped later.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        // Whole milliseconds: a file system with coarse times, where a change may keep the time.
        if (info.st_ctim.tv_nsec % 1'000'000 == 0)
            return std::nullopt;
        if (isBefore(plus(info.st_ctim, kChangeTimeMargin), now))
            return FileIdentity::of(info);
        if (stopped || nap == kMaxSettlingNaps)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class OpenFile {
public:
    // Non-blocking, so that a named pipe put in the file's place cannot hold the thread; a
    // symbolic link put there is not read through, nor one on the way in a kept home.
    OpenFile(const QString& path, const std::optional<QString>& keptHome)
        : m_fd(ConfinedFolder::openEntry(keptHome, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
    }
    ~OpenFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The hash of the file as it is now; nothing when it cannot be read, changes while it is read
// or the hashing was stopped.
std::optional<EarlyHash> hashFile(const QString& path, const std::optional<QString>& keptHome,
                                  const std::atomic<bool>& stopped)
{
    const OpenFile file(path, keptHome);
    if (file.fd() < 0)
        return std::nullopt;
    const std::optional<FileIdentity> before = settledIdentity(file.fd(), stopped);
    if (!before)
        return std::nullopt;
    ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    QByteArray buffer(FileHasher::kFileReadSize, Qt::Uninitialized);
    quint64 offset = 0;
    for (;;) {
        if (stopped)
            return std::nullopt;
        qint64 count = 0;
        try {
            count = FileHasher::readAt(file.fd(), buffer.data(), buffer.size(), offset, path);
        } catch (...) {
            return std::nullopt;
        }
        if (count == 0)
            break;
        hash.update(buffer.constData(), size_t(count));
        offset += quint64(count);
    }
    struct stat after {};
    if (::fstat(file.fd(), &after) != 0 || !(FileIdentity::of(after) == *before) || offset != quint64(before->size))
        return std::nullopt;
    return EarlyHash{*before, hash.finishHex()};
}

QThreadPool& earlyHashingPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(EarlyFileHashes::kMaxConcurrentFiles);
        return p;
    }();
    return *pool;
}

} // namespace

struct EarlyFileHashes::State {
    QMutex mutex;
    // Signalled whenever a file leaves `hashing`.
    QWaitCondition hashed;
    std::atomic<bool> stopped = false;
    std::deque<QString> waiting;
    QSet<QString> hashing;
    int threads = 0;
    QHash<QString, EarlyHash> hashes;
    // The home the files lie in when root keeps to it.
    std::optional<QString> keptHome;
    // Counts the calls that may take a hash away or change the home: until the next, every hash
    // there is stays as it is.
    std::atomic<quint64> changes = 0;
};

namespace {

// One hashing thread: hashes its file, then the waiting ones in turn until none is left.
void hashFiles(const std::shared_ptr<EarlyFileHashes::State>& state, QString path)
{
    std::optional<QString> keptHome;
    {
        QMutexLocker lock(&state->mutex);
        keptHome = state->keptHome;
    }
    for (;;) {
        std::optional<EarlyHash> hash = hashFile(path, keptHome, state->stopped);
        QMutexLocker lock(&state->mutex);
        state->hashing.remove(path);
        if (hash && !state->stopped)
            state->hashes.insert(path, std::move(*hash));
        state->hashed.wakeAll();
        if (state->stopped || state->waiting.empty()) {
            --state->threads;
            return;
        }
        path = std::move(state->waiting.front());
        state->waiting.pop_front();
        state->hashing.insert(path);
    }
}

// The early hash of the file at `path` when its entry is still the file that was read.
std::optional<QString> unchanged(const EarlyHash& early, const QString& path, const std::optional<QString>& keptHome)
{
    // The entry itself: a symbolic link put in the file's place is not the file that was read.
    struct stat info {};
    if (ConfinedFolder::statusOf(keptHome, path, info) != 0 || !(FileIdentity::of(info) == early.identity))
        return std::nullopt;
    return early.digest;
}

std::optional<QString> earlyHashOf(EarlyFileHashes::State& state, const QString& path)
{
    EarlyHash early;
    std::optional<QString> keptHome;
    {
        QMutexLocker lock(&state.mutex);
        keptHome = state.keptHome;
        // Not started yet: the verification's own threads read it sooner than the two here.
        if (const auto waiting = std::find(state.waiting.begin(), state.waiting.end(), path);
            waiting != state.waiting.end()) {
            state.waiting.erase(waiting);
            return std::nullopt;
        }
        // Being read: waiting costs less than reading it a second time.
        while (state.hashing.contains(path))
            state.hashed.wait(&state.mutex);
        const auto found = state.hashes.constFind(path);
        if (found == state.hashes.cend())
            return std::nullopt;
        early = *found;
    }
    return unchanged(early, path, keptHome);
}

} // namespace

EarlyFileHashes::EarlyFileHashes()
    : m_state(std::make_shared<State>())
{
}

EarlyFileHashes::~EarlyFileHashes()
{
    stop();
}

void EarlyFileHashes::keepTo(std::optional<QString> home)
{
    QMutexLocker lock(&m_state->mutex);
    ++m_state->changes;
    m_state->keptHome = std::move(home);
}

void EarlyFileHashes::add(const QString& path, quint64 size)
{
    if (size < kMinFileSize || size > VerificationHasher::kMaxFileSize)
        return;
    QMutexLocker lock(&m_state->mutex);
    ++m_state->changes;
    if (m_state->stopped || m_state->hashing.contains(path))
        return;
    // A hash of an earlier file at this path would not answer for this one.
    m_state->hashes.remove(path);
    if (std::find(m_state->waiting.cbegin(), m_state->waiting.cend(), path) != m_state->waiting.cend())
        return;
    if (m_state->threads < kMaxConcurrentFiles) {
        ++m_state->threads;
        m_state->hashing.insert(path);
        earlyHashingPool().start([state = m_state, path] { hashFiles(state, path); });
        return;
    }
    if (m_state->waiting.size() < size_t(kMaxWaitingFiles))
        m_state->waiting.push_back(path);
}

void EarlyFileHashes::addKnown(const QString& path, const DiskState& written, const QString& digest)
{
    if (quint64(written.size) > VerificationHasher::kMaxFileSize)
        return;
    // A write stamps the file with the clock: past a modification time already behind it, it
    // shows. One that is not behind it yet could be kept by a write now.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const FileIdentity identity = FileIdentity::of(written);
    const bool behind = isBefore(plus(identity.modified, kChangeTimeMargin), now);
    QMutexLocker lock(&m_state->mutex);
    ++m_state->changes;
    if (m_state->stopped || m_state->hashing.contains(path))
        return;
    m_state->hashes.remove(path);
    if (const auto waiting = std::find(m_state->waiting.begin(), m_state->waiting.end(), path);
        waiting != m_state->waiting.end())
        m_state->waiting.erase(waiting);
    if (behind)
        m_state->hashes.insert(path, EarlyHash{identity, digest});
}

void EarlyFileHashes::stop()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->stopped = true;
    m_state->waiting.clear();
}

std::function<void()> EarlyFileHashes::untilIdle() const
{
    return [state = m_state] {
        QMutexLocker lock(&state->mutex);
        while (!state->hashing.isEmpty())
            state->hashed.wait(&state->mutex);
    };
}

VerificationHasher::Digest EarlyFileHashes::digest(VerificationHasher::Digest read) const
{
    // The hashes there are now, looked up without the lock while nothing may have taken one
    // away: the verification's threads would otherwise take turns at it for every file.
    QHash<QString, EarlyHash> known;
    std::optional<QString> keptHome;
    quint64 changes = 0;
    {
        QMutexLocker lock(&m_state->mutex);
        known = m_state->hashes;
        keptHome = m_state->keptHome;
        changes = m_state->changes;
    }
    return [state = m_state, read = std::move(read), known = std::move(known), keptHome = std::move(keptHome),
            changes](const QString& path) -> std::optional<QString> {
        if (state->changes == changes) {
            if (const auto found = known.constFind(path); found != known.cend()) {
                if (std::optional<QString> early = unchanged(*found, path, keptHome))
                    return early;
                return read(path);
            }
        }
        if (std::optional<QString> early = earlyHashOf(*state, path))
            return early;
        return read(path);
    };
}

} // namespace zuvo
