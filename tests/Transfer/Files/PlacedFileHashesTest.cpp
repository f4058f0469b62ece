/*
 * These tests check that PlacedFileHashes hashes each added file in the background and then
 * answers hashIfUnchanged with its SHA-256. They also check that VerificationHasher::hash uses
 * that stored hash instead of calling its digest function only while the file on disk is
 * unchanged. The first test runs every kind of change in its own temporary folder and counts the
 * digest calls. The second test queues twenty files, waits until all are hashed, then stops the
 * hasher.
 */
#include "Transfer/Files/FileHasher.h"
#include "Transfer/Files/PlacedFileHashes.h"
#include "Transfer/Files/VerificationHasher.h"

#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

namespace zuvo {
namespace {

// Sets the file's modification time back to what it was, as a program restoring it would.
void setModified(const QString& path, const timespec& modified)
{
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// lstat reads a link's own times, not those of its target.
timespec modifiedOf(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mtim;
}

TEST(PlacedFileHashes, TheVerificationReadsAgainEveryFileThatChangedOnDiskSinceItsBackgroundHash)
{
    const QByteArray original = "original";
    // nowOnDisk empty means the file is gone and its reported hash must be empty; readAgain means
    // the digest must be called exactly once.
    struct Case {
        const char* name;
        std::function<void(const test::TempDir&, const QString&)> change;
        std::optional<QByteArray> nowOnDisk;
        bool readAgain;
    };
    const std::vector<Case> cases = {
        {"untouched", [](const test::TempDir&, const QString&) {}, original, false},
        {"rewritten in place, its time set back",
         [](const test::TempDir&, const QString& path) {
             // "original" and "modified" are both 8 bytes and the time is put back, so neither
             // size nor modification time shows this change.
             const timespec before = modifiedOf(path);
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.write("modified");
             file.close();
             setModified(path, before);
         },
         "modified", true},
        {"replaced by a file of the same size and time",
         [](const test::TempDir& dir, const QString& path) {
             // "replaced" is also 8 bytes and takes the old time, so the rename leaves a different
             // file under the same name, size and time.
             const QString other = dir.write("other", "replaced");
             setModified(other, modifiedOf(path));
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
         },
         "replaced", true},
        {"mode changed", [](const test::TempDir&, const QString& path) { ::chmod(QFile::encodeName(path).constData(), 0600); },
         original, true},
        {"removed", [](const test::TempDir&, const QString& path) { QFile::remove(path); }, std::nullopt, true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString path = dir.write("placed", original);
        auto placed = std::make_shared<PlacedFileHashes>();
        placed->add(path, quint64(original.size()));
        // Hashing runs in the background, so the test waits before it can compare the hash.
        ASSERT_TRUE(test::waitUntil([&] { return placed->hashIfUnchanged(path).has_value(); }));
        EXPECT_EQ(placed->hashIfUnchanged(path), Sha256::hex(original));
        c.change(dir, path);

        // The count is atomic so that it stays correct whichever thread calls the digest.
        auto reads = std::make_shared<std::atomic<int>>(0);
        const VerificationHasher::Digest digest = [reads](const QString& file) -> std::optional<QString> {
            ++*reads;
            try {
                return FileHasher::sha256OfFile(file);
            } catch (...) {
                return std::nullopt;
            }
        };
        const auto result = test::run(VerificationHasher::hash({{"~/placed", path, quint64(original.size())}},
                                                               digest, placed));
        ASSERT_TRUE(result);
        ASSERT_EQ(result->hashes.size(), 1u);
        EXPECT_EQ(result->hashes[0].sha256Hash, c.nowOnDisk ? Sha256::hex(*c.nowOnDisk) : QString());
        EXPECT_EQ(*reads, c.readAgain ? 1 : 0);
    }
}

TEST(PlacedFileHashes, HashesEveryFileQueuedAndStillAnswersOnceStopped)
{
    test::TempDir dir;
    auto placed = std::make_shared<PlacedFileHashes>();
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
        paths.append(dir.write(QStringLiteral("f%1").arg(i), QByteArray::number(i)));
        placed->add(paths.last(), 1);
    }
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(paths.cbegin(), paths.cend(), [&](const QString& p) { return placed->hashIfUnchanged(p).has_value(); });
    }));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(placed->hashIfUnchanged(paths[i]), Sha256::hex(QByteArray::number(i)));

    // After stop, hashes already computed must still be answered.
    placed->stop();
    EXPECT_EQ(placed->hashIfUnchanged(paths[0]), Sha256::hex("0")) << "what was hashed still answers";
}

} // namespace
} // namespace zuvo
