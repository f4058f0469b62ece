/*
 * Tests SHA-256 hashing of buffers and files as lower-case hex, with files read in pieces of a
 * chosen size, and the reading of one chunk at an offset. Failures to open, and paths that name
 * something other than a regular file, reach callers as std::system_error carrying the platform's
 * error code. Pipes, links to endless devices and device nodes are refused instead of being read
 * or opened. Sha256 hashes in steps and starts afresh after finishing, which lets a file's prefix
 * be hashed from disk and the rest from memory. Reading confined to an account's kept home is
 * checked only when running as root.
 */
#include "Transfer/Files/FileHasher.h"

#include "Platform/ConfinedFolder.h"

#include "support/OpenWatch.h"
#include "support/TempDir.h"

#include <QFile>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zuvo {
namespace {

// Expected digests; the first test shows they are those of empty input and of "abc".
const QString kEmptyHash = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
const QString kAbcHash = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

// Fixed content, so a file's hash can be compared with the hash of the same buffer in memory.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    return bytes;
}

TEST(FileHasher, BufferHashesAreLowerCaseHex)
{
    EXPECT_EQ(FileHasher::sha256Hex("abc"), kAbcHash);
    EXPECT_EQ(FileHasher::sha256Hex(QByteArray()), kEmptyHash);
}

TEST(FileHasher, FileHashesAgreeWithBufferHashesWhateverThePieceSize)
{
    test::TempDir dir;
    // 3 MiB plus 17 bytes, so the 4095-byte and 1 MiB pieces both end on a short last piece.
    const QByteArray content = pattern(3 * 1024 * 1024 + 17);
    const QString path = dir.write(QStringLiteral("big.bin"), content);
    const QString expected = FileHasher::sha256Hex(content);
    for (const qint64 piece : {qint64(4095), qint64(1024 * 1024), FileHasher::kFileReadSize})
        EXPECT_EQ(FileHasher::sha256OfFile(path, piece), expected) << piece;
    const QByteArray small = content.first(1000);
    // A piece of one byte reads the file byte by byte and must still agree.
    EXPECT_EQ(FileHasher::sha256OfFile(dir.write(QStringLiteral("small.bin"), small), 1), FileHasher::sha256Hex(small));
    // An empty file, read with the default piece size, hashes as empty input.
    EXPECT_EQ(FileHasher::sha256OfFile(dir.write(QStringLiteral("empty"), {})), kEmptyHash);
}

TEST(FileHasher, AFileThatCannotBeOpenedReportsThePlatformError)
{
    test::TempDir dir;
    try {
        FileHasher::sha256OfFile(dir.file(QStringLiteral("missing")));
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        // The error code compares equal to the portable condition for a missing file.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_THROW(FileHasher::readChunk(dir.file(QStringLiteral("missing")), 0, 10), std::system_error);
    // A directory also throws instead of yielding a hash.
    EXPECT_THROW(FileHasher::sha256OfFile(dir.path()), std::system_error);
}

TEST(FileHasher, WhatIsNoRegularFileIsRefusedWithoutWaitingOrReadingForEver)
{
    test::TempDir dir;
    // Opening a fifo for reading blocks until a writer comes, and the link leads to /dev/zero,
    // which never ends; both must be refused.
    const QString pipe = dir.file(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString endless = dir.file(QStringLiteral("endless"));
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(endless).constData()), 0);
    for (const QString& path : {pipe, endless}) {
        // On a thread of its own, so that a reader that never ends fails the test instead of
        // holding it.
        std::packaged_task<QString()> task([path] { return FileHasher::sha256OfFile(path); });
        std::future<QString> hashing = task.get_future();
        std::thread(std::move(task)).detach();
        // Ten seconds bound the wait; a reader still busy then is reported and left behind.
        if (hashing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "still reading " << path.toStdString();
            // Lets a reader stuck on the pipe go.
            ::close(::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK));
            continue;
        }
        EXPECT_THROW(hashing.get(), std::system_error) << path.toStdString();
        // readChunk refuses both kinds as well.
        EXPECT_THROW(FileHasher::readChunk(path, 0, 10), std::system_error) << path.toStdString();
    }
}

// A device at a file's name, or at the end of a link followed to it, is refused without being
// opened: opening some devices does things.
TEST(FileHasher, ADeviceIsRefusedWithoutBeingOpened)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    test::TempDir dir;
    const QString device = dir.file(QStringLiteral("device"));
    // Of the kind of /dev/null, which does nothing when opened.
    ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    const QString link = dir.file(QStringLiteral("link"));
    ASSERT_EQ(::symlink(QFile::encodeName(device).constData(), QFile::encodeName(link).constData()), 0);
    // The watch counts opens of the device node itself and must still read zero after all eight
    // calls below.
    test::OpenWatch watch(device);
    ASSERT_TRUE(watch.isValid());

    for (const QString& path : {device, link}) {
        EXPECT_THROW(FileHasher::sha256OfFile(path), std::system_error) << path.toStdString();
        // Both paths throw whether a final link is followed by default or refused.
        EXPECT_THROW(FileHasher::sha256OfFile(path, FileHasher::kFileReadSize, FileHasher::FinalLink::refuse),
                     std::system_error)
            << path.toStdString();
        // With no kept home the read is not confined, and the device is still refused.
        EXPECT_THROW(FileHasher::sha256OfFileIn(std::nullopt, path), std::system_error) << path.toStdString();
        EXPECT_THROW(FileHasher::readChunk(path, 0, 10), std::system_error) << path.toStdString();
    }
    EXPECT_EQ(watch.opens(), 0);
}

TEST(FileHasher, IncrementalHashingMatchesOneShot)
{
    const QByteArray content = pattern(10'000);
    Sha256 hash;
    // Pieces of 1, 4999, 0 and 5000 bytes cover all 10,000 bytes in order; the empty update leaves
    // the hash unchanged.
    hash.update(QByteArrayView(content).first(1));
    hash.update(QByteArrayView(content).sliced(1, 4999));
    hash.update(QByteArrayView());
    hash.update(QByteArrayView(content).sliced(5000));
    EXPECT_EQ(hash.finishHex(), FileHasher::sha256Hex(content));
    // Finishing starts the computation afresh.
    hash.update("abc");
    EXPECT_EQ(hash.finishHex(), kAbcHash);
}

TEST(FileHasher, APrefixOfAFileContinuesIntoTheRest)
{
    // A resumed file: its skipped prefix is hashed from disk, the rest as chunks arrive.
    test::TempDir dir;
    const QByteArray content = pattern(2 * 1024 * 1024 + 5);
    const QString path = dir.write(QStringLiteral("f"), content);
    Sha256 hash;
    // Hashes only the first 1 MiB, in 4096-byte reads, and returns how many bytes it hashed; the
    // remaining 1 MiB + 5 bytes come from memory.
    EXPECT_EQ(FileHasher::hashFile(hash, path, 1024 * 1024, 4096), 1024u * 1024u);
    hash.update(QByteArrayView(content).sliced(1024 * 1024));
    EXPECT_EQ(hash.finishHex(), FileHasher::sha256Hex(content));

    Sha256 whole;
    // Asked for 100 bytes more than the file holds, it returns the file's size, 2 MiB + 5.
    EXPECT_EQ(FileHasher::hashFile(whole, path, quint64(content.size()) + 100), quint64(content.size()))
        << "a prefix longer than the file stops at its end";
    EXPECT_EQ(whole.finishHex(), FileHasher::sha256Hex(content));
}

TEST(FileHasher, ReadChunk)
{
    test::TempDir dir;
    const QByteArray content = pattern(2500);
    const QString path = dir.write(QStringLiteral("f"), content);
    struct Case {
        const char* name;
        quint64 offset;
        qint64 length;
        // Nothing when the offset is at or past the end, so no bytes are read.
        std::optional<QByteArray> expected;
    };
    const std::vector<Case> cases{
        {"a whole chunk", 0, 1000, content.first(1000)},
        {"a middle chunk", 1000, 1000, content.sliced(1000, 1000)},
        {"the last partial chunk", 2000, 1000, content.sliced(2000)},
        {"inside the last chunk", 2400, 1000, content.sliced(2400)},
        {"at the end", 2500, 1000, std::nullopt},
        {"past the end", 1'000'000, 1000, std::nullopt},
    };
    // From offset 2000, a length of 1000 yields only the last 500 bytes.
    for (const Case& c : cases)
        EXPECT_EQ(FileHasher::readChunk(path, c.offset, c.length), c.expected) << c.name;
}

TEST(FileHasher, HashesFilesOnThePoolInParallel)
{
    test::TempDir dir;
    QStringList paths;
    QStringList expected;
    for (int i = 0; i < 16; ++i) {
        // Sizes differ by i, so all sixteen files differ.
        const QByteArray content = pattern(100'000 + i);
        paths.append(dir.write(QStringLiteral("f%1").arg(i), content));
        expected.append(FileHasher::sha256Hex(content));
    }
    const QStringList hashes =
        QtConcurrent::blockingMapped(paths, [](const QString& path) { return FileHasher::sha256OfFile(path); });
    EXPECT_EQ(hashes, expected);
}

// Root reads and looks at another account's home as that account: the account's own file is
// read, while a file of root's there, or one in a folder of root's the account may not open, is
// neither read nor looked at.
TEST(FileHasher, RootReadsAnotherAccountsHomeAsThatAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root keeps to another account's home";
    constexpr uid_t kAccount = 4242;
    test::TempDir dir;
    // The temporary folder is opened to everyone so the account can pass through it to its home.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString home = dir.mkdir(QStringLiteral("home"));
    const QString own = dir.write(QStringLiteral("home/own.txt"), "the account's", 0600);
    // Only the home and own.txt belong to the account; roots.txt, mode 0600, stays root's.
    for (const QString& hers : {home, own})
        ASSERT_EQ(::chown(QFile::encodeName(hers).constData(), kAccount, kAccount), 0);
    const QString roots = dir.write(QStringLiteral("home/roots.txt"), "root's", 0600);
    // The private folder is root's with mode 0700, so hidden.txt inside it, though readable by
    // all, cannot be reached by the account.
    dir.mkdir(QStringLiteral("home/private"), 0700);
    const QString hidden = dir.write(QStringLiteral("home/private/hidden.txt"), "root's", 0644);
    const std::optional<QString> kept = ConfinedFolder::keptHome(home);
    // keptHome gives the home itself here.
    ASSERT_EQ(kept, home);

    EXPECT_EQ(FileHasher::sha256OfFileIn(kept, own), FileHasher::sha256Hex("the account's"));
    for (const QString& path : {roots, hidden}) {
        try {
            FileHasher::sha256OfFileIn(kept, path);
            ADD_FAILURE() << "read " << path.toStdString();
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EACCES) << path.toStdString();
        }
    }
    struct stat status {};
    // Looking at a file follows the same rule: it works for own.txt and fails with EACCES for
    // hidden.txt.
    EXPECT_EQ(ConfinedFolder::statusOf(kept, own, status), 0);
    EXPECT_EQ(ConfinedFolder::statusOf(kept, hidden, status), -1);
    EXPECT_EQ(errno, EACCES);
}

} // namespace
} // namespace zuvo
