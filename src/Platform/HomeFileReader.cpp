#include "Platform/HomeFileReader.h"

#include "Platform/ByteCountFormatter.h"
#include "Platform/Log.h"
#include "Platform/SystemErrorText.h"

#include <QFile>
#include <QList>

#include <climits>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

ZUVO_LOGGING_CATEGORY(lcHomeFiles, "HomeFiles")

using Clock = std::chrono::steady_clock;

// The links one read follows at most, as the system does.
constexpr int kMaxLinks = 40;
constexpr qint64 kChunk = 64 * 1024;

// The folders walked so far, from the home down, none of them reached through a link that
// was not followed by this walk: what ".." leaves is the folder above, as the system has it.
class Walked {
public:
    explicit Walked(int home)
        : m_folders{home}
    {
    }
    ~Walked()
    {
        for (const int fd : m_folders)
            ::close(fd);
    }
    Walked(const Walked&) = delete;
    Walked& operator=(const Walked&) = delete;

    int current() const { return m_folders.back(); }
    void enter(int fd) { m_folders.push_back(fd); }
    // False at the home, above which nothing is taken.
    bool leave()
    {
        if (m_folders.size() == 1)
            return false;
        ::close(m_folders.back());
        m_folders.pop_back();
        return true;
    }
    void backToHome()
    {
        while (leave()) {
        }
    }

private:
    std::vector<int> m_folders;
};

enum class Step { go, missing, passedOver };

struct Reading {
    Step step = Step::go;
    QString problem;
};

Reading missing()
{
    return {Step::missing, {}};
}

Reading passedOver(QString problem)
{
    return {Step::passedOver, std::move(problem)};
}

Reading failed(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return missing();
    // A socket; or a file another program holds a lease on, which would be waited for.
    if (error == ENXIO)
        return passedOver(QStringLiteral("not a regular file"));
    if (error == EWOULDBLOCK)
        return passedOver(QStringLiteral("in use by another program"));
    return passedOver(systemErrorText(error));
}

bool isLink(int folder, const QByteArray& name)
{
    struct stat status {};
    return ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// Puts the names the link `name` leads to before those `left`, from the home again when it
// names an absolute path, which must lie in the home.
Reading followLink(Walked& walked, const QByteArray& name, const QList<QByteArray>& home,
                   std::deque<QByteArray>& left, int& links)
{
    if (++links > kMaxLinks)
        return passedOver(QStringLiteral("too many symbolic links on the way"));
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(walked.current(), name.constData(), target.data(), size_t(target.size()));
    if (length < 0)
        return failed(errno);
    if (length == 0 || length >= target.size())
        return length == 0 ? missing() : passedOver(systemErrorText(ENAMETOOLONG));
    target.truncate(length);
    QList<QByteArray> names = target.split('/');
    if (target.startsWith('/')) {
        names.removeAll(QByteArray());
        // Named from the root, it must name the home as the home is written, before anything.
        if (names.size() < home.size() || names.mid(0, home.size()) != home)
            return passedOver(QStringLiteral("a symbolic link out of the home"));
        names = names.mid(home.size());
        walked.backToHome();
    }
    for (auto it = names.crbegin(); it != names.crend(); ++it)
        left.push_front(*it);
    return {};
}

Reading readWhole(int fd, qint64 maxBytes, Clock::time_point deadline, QByteArray& bytes)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return failed(errno);
    if (!S_ISREG(status.st_mode))
        return passedOver(QStringLiteral("not a regular file"));
    const QString tooLarge = QStringLiteral("larger than ") + ByteCountFormatter::string(maxBytes);
    if (status.st_size > maxBytes)
        return passedOver(tooLarge);
    bytes.reserve(qsizetype(status.st_size));
    QByteArray chunk(qsizetype(kChunk), Qt::Uninitialized);
    for (;;) {
        if (Clock::now() > deadline)
            return passedOver(QStringLiteral("not read in time"));
        // One byte more than allowed tells a file that grew past the bound.
        const qint64 wanted = std::min(kChunk, maxBytes + 1 - qint64(bytes.size()));
        const ssize_t got = ::read(fd, chunk.data(), size_t(wanted));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(errno);
        if (got == 0)
            return {};
        bytes.append(chunk.constData(), qsizetype(got));
        if (bytes.size() > maxBytes)
            return passedOver(tooLarge);
    }
}

Reading readBelow(const QString& home, const QString& path, qint64 maxBytes, Clock::time_point deadline,
                  QByteArray& bytes)
{
    QList<QByteArray> homeParts = QFile::encodeName(home).split('/');
    QList<QByteArray> names = QFile::encodeName(path).split('/');
    homeParts.removeAll(QByteArray());
    names.removeAll(QByteArray());
    if (!home.startsWith(QLatin1Char('/')) || names.size() < homeParts.size()
        || names.mid(0, homeParts.size()) != homeParts || names.contains(".") || names.contains("..")) {
        return passedOver(QStringLiteral("not inside the home"));
    }
    const int homeFd = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (homeFd < 0)
        return failed(errno);
    Walked walked(homeFd);
    std::deque<QByteArray> left(names.cbegin() + homeParts.size(), names.cend());
    if (left.empty())
        return passedOver(QStringLiteral("not a regular file"));
    int links = 0;
    while (!left.empty()) {
        const QByteArray name = left.front();
        left.pop_front();
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            // Above "/" is "/" itself.
            if (!walked.leave() && !homeParts.isEmpty())
                return passedOver(QStringLiteral("a symbolic link out of the home"));
            continue;
        }
        Reading reading;
        if (!left.empty()) {
            const int fd = ::openat(walked.current(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                walked.enter(fd);
                continue;
            }
            const int error = errno;
            reading = (error == ELOOP || error == ENOTDIR) && isLink(walked.current(), name)
                ? followLink(walked, name, homeParts, left, links)
                : failed(error);
        } else {
            // Without waiting: a named pipe would hold the open until someone writes to it.
            const int fd = ::openat(walked.current(), name.constData(),
                                    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) {
                reading = readWhole(fd, maxBytes, deadline, bytes);
                ::close(fd);
                return reading;
            }
            const int error = errno;
            reading = error == ELOOP && isLink(walked.current(), name) ? followLink(walked, name, homeParts, left, links)
                                                                        : failed(error);
        }
        if (reading.step != Step::go)
            return reading;
    }
    // The last name was a link that led to the home itself, or to a folder above the name.
    return passedOver(QStringLiteral("not a regular file"));
}

} // namespace

HomeFileReader::Result HomeFileReader::read(const QString& home, const QString& path, qint64 maxBytes,
                                            std::chrono::milliseconds timeLimit)
{
    QByteArray bytes;
    const Reading reading = readBelow(home, path, maxBytes, Clock::now() + timeLimit, bytes);
    switch (reading.step) {
    case Step::go:
        return {std::move(bytes), {}};
    case Step::missing:
        return {};
    case Step::passedOver:
        break;
    }
    qCWarning(lcHomeFiles, "Passed over %s: %s", Log::privateUtf8(path).constData(), qUtf8Printable(reading.problem));
    return {std::nullopt, reading.problem};
}

} // namespace zuvo
