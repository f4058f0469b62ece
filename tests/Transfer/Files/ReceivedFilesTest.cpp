#include "Transfer/Files/FileHasher.h"
#include "Transfer/Files/IncomingFileWriter.h"
#include "Transfer/Files/VerificationHasher.h"
#include "Transfer/Wire/Sha256.h"

#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

constexpr quint64 kChunk = 1'048'576;

QByteArray filled(qsizetype size, char value)
{
    return QByteArray(size, value);
}

struct stat statOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

TEST(IncomingFileWriter, BuildsTheFileBesideItsPlaceAndPutsItThereWhenComplete)
{
    test::TempDir dir;
    const QString target = dir.file("deep/folder/report.pdf");
    IncomingFileWriter writer;
    EXPECT_TRUE(writer.writeChunk(target, 0, kChunk, filled(kChunk, 'a')));
    EXPECT_FALSE(writer.writeChunk(target, 1, kChunk, "tail"));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(IncomingFileWriter::temporaryPath(target), dir.file("deep/folder/.report.pdf.zuvo-partial"));
    EXPECT_EQ(IncomingFileWriter::temporarySize(target), kChunk + 4);
    EXPECT_EQ(statOf(IncomingFileWriter::temporaryPath(target)).st_mode & 0777, 0600u) << "private until placed";

    EXPECT_EQ(writer.finish(target), false) << "nothing was there before";
    EXPECT_EQ(dir.read("deep/folder/report.pdf"), filled(kChunk, 'a') + "tail");
    EXPECT_FALSE(IncomingFileWriter::temporarySize(target));
    EXPECT_EQ(writer.finish(target), std::nullopt) << "no temporary file any more";

    writer.writeChunk(target, 0, kChunk, "new");
    EXPECT_EQ(writer.finish(target), true);
    EXPECT_EQ(dir.read("deep/folder/report.pdf"), "new");
}

TEST(IncomingFileWriter, ContinuesATemporaryFileOfAnEarlierRunAndNeedsOne)
{
    test::TempDir dir;
    const QString target = dir.file("movie.mov");
    {
        IncomingFileWriter earlier;
        earlier.writeChunk(target, 0, kChunk, filled(kChunk, 'x'));
    }
    IncomingFileWriter writer;
    writer.writeChunk(target, 1, kChunk, filled(10, 'y'));
    writer.finish(target);
    EXPECT_EQ(dir.read("movie.mov"), filled(kChunk, 'x') + filled(10, 'y'));

    try {
        writer.writeChunk(dir.file("never-started"), 3, kChunk, "z");
        FAIL() << "a later chunk needs the file its first chunk made";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(IncomingFileWriter, AFileWhoseChunksStopBeforeAnotherStartsIsAbandoned)
{
    test::TempDir dir;
    IncomingFileWriter writer;
    writer.writeChunk(dir.file("a"), 0, kChunk, "first");
    writer.writeChunk(dir.file("b"), 0, kChunk, "second");
    EXPECT_FALSE(IncomingFileWriter::temporarySize(dir.file("a")));
    EXPECT_EQ(writer.currentTarget(), dir.file("b"));
    writer.abandonCurrent();
    EXPECT_FALSE(IncomingFileWriter::temporarySize(dir.file("b")));
    writer.abandonCurrent();
}

TEST(IncomingFileWriter, KeepsHolesWhereZerosFollowTheEndAndWritesZerosOverData)
{
    test::TempDir dir;
    const QString target = dir.file("disk.img");
    IncomingFileWriter writer;
    writer.writeChunk(target, 0, kChunk, filled(kChunk, 0));
    writer.writeChunk(target, 1, kChunk, filled(kChunk, 0));
    writer.writeChunk(target, 2, kChunk, filled(100, 'd'));
    writer.writeChunk(target, 3, kChunk, filled(kChunk, 0));
    // A chunk sent again over data of an earlier attempt must overwrite it.
    writer.writeChunk(target, 2, kChunk, filled(100, 0));
    writer.finish(target);

    const QByteArray bytes = dir.read("disk.img");
    EXPECT_EQ(bytes, filled(4 * kChunk, 0));
    EXPECT_LT(qint64(statOf(target).st_blocks) * 512, qint64(kChunk)) << "the holes take no space";
}

TEST(IncomingFileWriter, NamesTheTemporaryFileOfAVeryLongNameByItsDigest)
{
    test::TempDir dir;
    const QString name = QString(250, QChar('n'));
    const QString temporary = IncomingFileWriter::temporaryPath(dir.file(name));
    EXPECT_TRUE(temporary.startsWith(dir.path() + "/.zuvo-partial-"));
    EXPECT_LE(QFile::encodeName(QFileInfo(temporary).fileName()).size(), 255);
    IncomingFileWriter writer;
    writer.writeChunk(dir.file(name), 0, kChunk, "long");
    writer.finish(dir.file(name));
    EXPECT_EQ(dir.read(name), "long");
}

TEST(VerificationHasher, AnswersEachFileAndReportsWhatItCouldNotRead)
{
    test::TempDir dir;
    const QString a = dir.write("a", "alpha");
    const QString empty = dir.write("empty", "");
    const auto result = test::run(VerificationHasher::hash({
        {"~/a", a, 5},
        {"~/empty", empty, 0},
        {"~/gone", dir.file("gone"), 3},
        {"~/../refused", std::nullopt, 4},
        {"~/huge", a, VerificationHasher::kMaxFileSize + 1},
        {"~/limit", a, VerificationHasher::kMaxFileSize},
    }));
    ASSERT_TRUE(result);
    std::map<QString, FileVerification> byPath;
    for (const auto& hash : result->hashes)
        byPath[hash.filePath] = hash;
    EXPECT_EQ(byPath.size(), 5u) << "the oversized file is left out";
    EXPECT_EQ(byPath["~/a"].sha256Hash, Sha256::hex("alpha"));
    EXPECT_EQ(byPath["~/empty"].sha256Hash, Sha256::hex(""));
    EXPECT_EQ(byPath["~/gone"].sha256Hash, "") << "an unreadable file is reported, so it counts as a mismatch";
    EXPECT_EQ(byPath["~/gone"].size, 3u);
    EXPECT_EQ(byPath["~/../refused"].sha256Hash, "");
    EXPECT_EQ(byPath["~/limit"].size, VerificationHasher::kMaxFileSize) << "the manifest's size is answered";
    EXPECT_EQ(result->checked, 3);
    EXPECT_EQ(result->oversized, 1);

    const auto none = test::run(VerificationHasher::hash({}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->hashes.empty());
}

// Each file's digest waits until the test lets it finish, so the test sees how many files are
// read at once and decides the order in which they finish.
TEST(VerificationHasher, ReadsAtMostEightFilesAtOnceAndAnswersInTheOrderTheyFinish)
{
    constexpr int kFiles = 20;
    std::vector<VerificationHasher::File> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back({QStringLiteral("~/f%1").arg(i), QStringLiteral("/f%1").arg(i), 4});

    struct Gates {
        QMutex mutex;
        QWaitCondition changed;
        QStringList reading;
        QSet<QString> released;
        int mostAtOnce = 0;
    };
    auto gates = std::make_shared<Gates>();
    const VerificationHasher::Digest digest = [gates](const QString& path) -> std::optional<QString> {
        QMutexLocker lock(&gates->mutex);
        gates->reading.append(path);
        gates->mostAtOnce = std::max(gates->mostAtOnce, int(gates->reading.size()));
        gates->changed.wakeAll();
        while (!gates->released.contains(path))
            gates->changed.wait(&gates->mutex);
        gates->reading.removeOne(path);
        gates->changed.wakeAll();
        return "digest of " + path;
    };
    std::optional<VerificationHasher::Result> result;
    auto hashing = [](std::vector<VerificationHasher::File> work, VerificationHasher::Digest how,
                      std::optional<VerificationHasher::Result>& out) -> QCoro::Task<> {
        out = co_await VerificationHasher::hash(std::move(work), std::move(how));
    }(files, digest, result);

    QStringList finishOrder;
    for (int done = 0; done < kFiles; ++done) {
        const int expected = std::min(8, kFiles - done);
        ASSERT_TRUE(test::waitUntil([&] {
            QMutexLocker lock(&gates->mutex);
            return int(gates->reading.size()) >= expected;
        }));
        QMutexLocker lock(&gates->mutex);
        // The newest file started finishes first, against the order the files were given in.
        const QString path = gates->reading.last();
        gates->released.insert(path);
        gates->changed.wakeAll();
        while (gates->reading.contains(path))
            gates->changed.wait(&gates->mutex);
        finishOrder.append("~" + path);
    }
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(gates->mostAtOnce, 8);
    QStringList answered;
    for (const auto& hash : result->hashes)
        answered.append(hash.filePath);
    // While more than eight remain, a file starts only once the one before finished and its
    // answer is in, so that part of the order is certain; the last eight may end together.
    EXPECT_EQ(answered.first(kFiles - 8), finishOrder.first(kFiles - 8));
    answered.sort();
    finishOrder.sort();
    EXPECT_EQ(answered, finishOrder);
    EXPECT_EQ(result->checked, kFiles);
}

} // namespace
} // namespace zuvo
