/*
 * Tests a per-path cache of SHA-256 digests that the verification step reaches through a digest
 * function wrapping its own file reader. A file is registered either by add, which hashes large
 * files in the background while a bounded number run or wait, or by addKnown, which records the
 * digest of bytes just written together with the file's disk state. Each test counts the wrapped
 * reader's calls to tell a cached answer from a fresh read. It then changes the file between
 * registering it and asking, to show that the answer comes from disk once the file differs from
 * what was hashed. After stop, add no longer hashes anything.
 */
#include "Transfer/Files/EarlyFileHashes.h"

#include "Transfer/Files/VerificationHasher.h"
#include "Transfer/Wire/Sha256.h"

#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFile>
#include <QMutex>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zuvo {
namespace {

// The file holds 4099 bytes more than kMinFileSize, so it is hashed early, and kLarge - 4100 is
// exactly kMinFileSize - 1, one byte too small.
constexpr qsizetype kLarge = qsizetype(EarlyFileHashes::kMinFileSize) + 4099;

// The same size and seed always give the same bytes. Different seeds differ at least in the first
// byte, which the replacement cases need to get equal sizes with other content.
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + (i * 131) % 251);
    return bytes;
}

struct stat statusOf(const QString& path)
{
    // lstat reports a final link itself, not its target; the st_mtim taken here is copied back so
    // a rewritten file keeps its old time.
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Gives the file the modification time it had, as a program restoring it would.
void setModified(const QString& path, const timespec& modified)
{
    // Access and modification times both get the given value; flag 0 follows a final link.
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The verification's reading of a file, counted per path.
struct CountedReads {
    // Held through shared pointers so that every copy of the function returned by digest adds to
    // this same list; the mutex guards it should that function be called from several threads at
    // once.
    std::shared_ptr<QMutex> mutex = std::make_shared<QMutex>();
    std::shared_ptr<QStringList> paths = std::make_shared<QStringList>();

    VerificationHasher::Digest digest() const
    {
        // Records the path before delegating to fileDigest, so each path appears once per real
        // read, also for a file that is gone and whose answer is nothing.
        return [mutex = mutex, paths = paths](const QString& path) {
            {
                QMutexLocker lock(mutex.get());
                paths->append(path);
            }
            return VerificationHasher::fileDigest(path);
        };
    }
    QStringList read() const
    {
        // A copy taken under the lock, so it stays fixed while reads go on.
        QMutexLocker lock(mutex.get());
        return *paths;
    }
};

TEST(EarlyFileHashes, AnswersFromTheEarlyHashOnlyWhileTheFileIsTheOneThatWasRead)
{
    const QByteArray original = pattern(kLarge, 'o');
    const QByteArray other = pattern(kLarge, 'x');
    struct Case {
        const char* name;
        QByteArray content;
        std::function<void(const test::TempDir&, const QString&)> change;
        // What the file holds when the verification asks; nothing when it is gone.
        std::optional<QByteArray> onDisk;
        // Whether the verification must read the file itself after the change, because the early
        // hash no longer answers.
        bool readAgain;
    };
    const std::vector<Case> cases = {
        {"untouched", original, [](const test::TempDir&, const QString&) {}, original, false},
        {"rewritten in place with its size and time kept", original,
         [&](const test::TempDir&, const QString& path) {
             // The same-sized other content is written over the original and the old modification
             // time restored, so size and time alone cannot show the change.
             const struct stat before = statusOf(path);
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_EQ(file.write(other), other.size());
             file.close();
             setModified(path, before.st_mtim);
         },
         other, true},
        {"replaced by another file of the same size and time", original,
         [&](const test::TempDir& dir, const QString& path) {
             // The replacement gets the placed file's time before rename puts it at the same path,
             // so size and time again match what was hashed.
             const QString replacement = dir.write("replacement", other);
             setModified(replacement, statusOf(path).st_mtim);
             ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()), 0);
         },
         other, true},
        {"removed", original, [](const test::TempDir&, const QString& path) { QFile::remove(path); }, std::nullopt,
         true},
        {"too small to be hashed early", original.first(kLarge - 4100),
         [](const test::TempDir&, const QString&) {}, original.first(kLarge - 4100), true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString path = dir.write("placed", c.content);
        EarlyFileHashes early;
        early.add(path, quint64(c.content.size()));
        // A file of kMinFileSize bytes or more is hashed early. The last case, at kMinFileSize -
        // 1, is therefore read by the verification both before and after its change.
        const bool hashedEarly = c.content.size() >= qsizetype(EarlyFileHashes::kMinFileSize);
        // Asked while the early hash is being taken: it is awaited, not read a second time.
        const CountedReads beforeChange;
        EXPECT_EQ(early.digest(beforeChange.digest())(path), Sha256::hex(c.content));
        EXPECT_EQ(beforeChange.read().size(), hashedEarly ? 0 : 1);

        c.change(dir, path);
        const CountedReads reads;
        // After the change the answer is the hash of what is on disk now, or nothing for the
        // removed file.
        EXPECT_EQ(early.digest(reads.digest())(path), c.onDisk ? std::optional(Sha256::hex(*c.onDisk)) : std::nullopt);
        EXPECT_EQ(reads.read().size(), c.readAgain ? 1 : 0);
    }
}

// The file as it is now, taken through it.
DiskState diskStateOf(const QString& path)
{
    // The state addKnown records next to the hash of the written bytes.
    return DiskState::of(statusOf(path));
}

// Returns once a change to the file would stamp it with a later change time than its own.
void waitPastChangeOf(const QString& path)
{
    // The change time, which a write or a change of times moves forward.
    const timespec changed = statusOf(path).st_ctim;
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Returns once the coarse clock is two or more whole seconds past the change time's
        // second, or more than 2 ms past it. Example: changed at 10.004 s, now at 10.007 s is 3 ms
        // past and returns; at 10.005 s it sleeps another 500 µs and looks again.
        if (now.tv_sec > changed.tv_sec + 1
            || (now.tv_sec - changed.tv_sec) * 1'000'000'000 + (now.tv_nsec - changed.tv_nsec) > 2'000'000)
            return;
        ::usleep(500);
    }
}

TEST(EarlyFileHashes, AnswersWithTheHashOfTheBytesWrittenOnlyWhileTheFileIsAsItWasWritten)
{
    const QByteArray written = pattern(4096, 'w');
    const QByteArray other = pattern(4096, 'x');
    // What the source's file was modified at, given to the file as it is placed.
    const timespec sourceTime{1'600'000'000, 123'000'000};
    struct Case {
        const char* name;
        // Whether the file is given the source's time; else its time is ahead of the clock.
        bool timeBehind;
        std::function<void(const test::TempDir&, const QString&)> change;
        QByteArray onDisk;
        bool read;
    };
    const std::vector<Case> cases = {
        {"untouched", true, [](const test::TempDir&, const QString&) {}, written, false},
        {"written to later", true,
         [&](const test::TempDir&, const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_EQ(file.write(other), other.size());
         },
         other, true},
        {"rewritten later with its size and time kept", true,
         [&](const test::TempDir&, const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_EQ(file.write(other), other.size());
             file.close();
             setModified(path, sourceTime);
         },
         other, true},
        {"replaced by another file of the same size and time", true,
         [&](const test::TempDir& dir, const QString& path) {
             const QString replacement = dir.write("replacement", other);
             setModified(replacement, sourceTime);
             ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()), 0);
         },
         other, true},
        // A write now could leave such a time as it is.
        {"with a modification time not behind the clock", false, [](const test::TempDir&, const QString&) {},
         written, true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString path = dir.write("placed", written);
        timespec modified = sourceTime;
        // For the case whose time is not behind the clock, the file is stamped an hour ahead of
        // the real-time clock.
        if (!c.timeBehind) {
            ::clock_gettime(CLOCK_REALTIME, &modified);
            modified.tv_sec += 3600;
        }
        setModified(path, modified);
        EarlyFileHashes early;
        // Registered with the state the file has after its time was set, so the untouched case
        // answers without a read.
        early.addKnown(path, diskStateOf(path), Sha256::hex(written));

        // The changes below then give the file a change time later than the one in the recorded
        // state.
        waitPastChangeOf(path);
        c.change(dir, path);
        const CountedReads reads;
        // Each case answers with the hash of what is on disk; only the untouched file with its
        // time behind the clock is answered without a read.
        EXPECT_EQ(early.digest(reads.digest())(path), Sha256::hex(c.onDisk));
        EXPECT_EQ(reads.read().size(), c.read ? 1 : 0);
    }
}

TEST(EarlyFileHashes, TheVerificationAnswersEveryFileRightWhetherHashedEarlyStillWaitingOrLeftOut)
{
    test::TempDir dir;
    EarlyFileHashes early;
    // Enough files for every running slot and every waiting place, plus two that are left out.
    const int count = EarlyFileHashes::kMaxConcurrentFiles + EarlyFileHashes::kMaxWaitingFiles + 2;
    std::vector<VerificationHasher::File> files;
    std::map<QString, QString> expected;
    for (int i = 0; i < count; ++i) {
        const QByteArray content = pattern(kLarge, char('a' + i));
        const QString relative = QStringLiteral("~/f%1").arg(i);
        files.push_back({relative, dir.write(QStringLiteral("f%1").arg(i), content), quint64(content.size())});
        expected[relative] = Sha256::hex(content);
    }
    // Two are hashed at once, the next ones wait, the last are left out.
    for (const VerificationHasher::File& file : files)
        early.add(*file.absolutePath, file.size);
    const CountedReads reads;
    // Each file, answered early, after waiting or by its own read, must come back with its own
    // content's hash under its relative name.
    const auto result = test::run(VerificationHasher::hash(files, early.digest(reads.digest())));
    ASSERT_TRUE(result);
    std::map<QString, QString> answered;
    for (const FileVerification& hash : result->hashes)
        answered[hash.filePath] = hash.sha256Hash;
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(result->checked, count);
    const QStringList read = reads.read();
    // Only the files hashed at once are required to be answered without a read; the test asserts
    // nothing about the reads of the others.
    for (int i = 0; i < EarlyFileHashes::kMaxConcurrentFiles; ++i)
        EXPECT_FALSE(read.contains(files[size_t(i)].absolutePath.value())) << "hashed early";

    // After stop, adding the late file starts nothing, so the verification reads it exactly once.
    early.stop();
    const QString late = dir.write("late", pattern(kLarge, 'l'));
    early.add(late, quint64(kLarge));
    const CountedReads afterStop;
    EXPECT_EQ(early.digest(afterStop.digest())(late), Sha256::hex(pattern(kLarge, 'l')));
    EXPECT_EQ(afterStop.read(), QStringList{late}) << "nothing is hashed once stopped";
}

} // namespace
} // namespace zuvo
