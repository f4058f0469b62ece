/*
 * Tests SourceFileReader, which opens a source file through a MovedHomeFiles home and reads it in
 * chunks, each with its own SHA-256. It also produces the whole-file hash in the same pass.
 * readAll drives next() until a step carries that hash, recording each chunk's index and size and
 * checking each chunk's hash against its bytes. The cases cover resume points, manifests that
 * count too few or too many chunks, files written to during the read or changed since they were
 * listed, and paths that are missing or are not regular files.
 */
#include "Transfer/Files/SourceFileReader.h"

#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/TransferError.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace zuvo {
namespace {

// With this chunk size a 2500-byte file splits into chunks of 1000, 1000 and 500 bytes, the
// figures the cases below expect.
constexpr quint64 kSmallChunk = 1000;

// The files of a home of this process's own, reached by their paths.
std::shared_ptr<const MovedHomeFiles> ownHomeShared()
{
    // Static, so every test shares one home rooted at the temporary directory, built on the first
    // call.
    static const auto files = std::make_shared<const MovedHomeFiles>(QDir::tempPath());
    return files;
}

const MovedHomeFiles& ownHome()
{
    return *ownHomeShared();
}

QByteArray bytes(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    // Bytes repeat every 251 positions, so chunks start on different values: chunk 1 begins at
    // 1000 % 251 = 247.
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(i % 251);
    return out;
}

// Every step of a reader until the whole-file hash: the chunk indexes and sizes, and the hash.
struct Steps {
    std::vector<std::pair<quint32, qsizetype>> chunks;
    QString wholeFileHash;
};

Steps readAll(SourceFileReader& reader, bool* changed = nullptr)
{
    Steps steps;
    // The guard ends the loop after 100 steps if no whole-file hash ever comes; wholeFileHash then
    // stays empty and the hash comparisons fail.
    for (int guard = 0; guard < 100; ++guard) {
        auto step = reader.next();
        if (step.chunk) {
            EXPECT_EQ(step.chunk->sha256, Sha256::hex(step.chunk->bytes));
            steps.chunks.emplace_back(step.chunk->index, step.chunk->bytes.size());
        }
        if (step.wholeFileHash) {
            steps.wholeFileHash = *step.wholeFileHash;
            // changed is only written when the hash arrives, since that step reports
            // changedWhileRead.
            if (changed)
                *changed = step.changedWhileRead;
            break;
        }
    }
    return steps;
}

TEST(SourceFileReaderTest, ReadsTheChunksAndHashesTheWholeFileInOnePass)
{
    test::TempDir folder;
    const QByteArray content = bytes(2500);
    const QString path = folder.write("f", content);
    const struct {
        quint32 totalChunks;
        quint32 start;
        std::vector<std::pair<quint32, qsizetype>> chunks;
    } cases[] = {
        {3, 0, {{0, 1000}, {1, 1000}, {2, 500}}},
        // A resumed file hashes its skipped prefix.
        {3, 2, {{2, 500}}},
        {3, 3, {}},
        // The manifest counted fewer chunks: the last one is full and the tail is still hashed.
        {2, 0, {{0, 1000}, {1, 1000}}},
        // It counted more: reading stops at the end of the file.
        {5, 0, {{0, 1000}, {1, 1000}, {2, 500}}},
        {5, 4, {}},
    };
    for (const auto& testCase : cases) {
        // The arguments are chunk size, the manifest's chunk count, the index to start from, and
        // the listed size with an empty modification time.
        auto opened =
            SourceFileReader::openHere(ownHome(), path, kSmallChunk, testCase.totalChunks, testCase.start, {2500, {}});
        ASSERT_FALSE(opened.changedSinceListed);
        // Starts true so the expectation below proves readAll wrote false rather than leaving it.
        bool changed = true;
        const Steps steps = readAll(*opened.reader, &changed);
        EXPECT_FALSE(changed);
        EXPECT_EQ(steps.chunks, testCase.chunks) << testCase.totalChunks << " from " << testCase.start;
        EXPECT_EQ(steps.wholeFileHash, Sha256::hex(content));
    }
}

TEST(SourceFileReaderTest, AFileOfOneChunkHasThatChunksHashAsItsOwn)
{
    test::TempDir folder;
    // Sizes of 1, 700 and exactly one chunk all fit in a single chunk, so the first step carries
    // both the chunk and the whole-file hash.
    for (const qsizetype size : {qsizetype(1), qsizetype(700), qsizetype(kSmallChunk)}) {
        const QByteArray content = bytes(size);
        const QString path = folder.write("f", content);
        auto opened = SourceFileReader::openHere(ownHome(), path, kSmallChunk, 1, 0, {quint64(size), {}});
        const SourceFileReader::Step step = opened.reader->next();
        ASSERT_TRUE(step.chunk) << size;
        EXPECT_EQ(step.chunk->bytes, content) << size;
        EXPECT_EQ(step.chunk->sha256, Sha256::hex(content)) << size;
        EXPECT_EQ(step.wholeFileHash, Sha256::hex(content)) << size;
        EXPECT_FALSE(step.changedWhileRead) << size;
    }
}

TEST(SourceFileReaderTest, AFileWrittenToWhileItIsReadSaysSo)
{
    test::TempDir folder;
    const QString path = folder.write("f", bytes(10));
    // Opened when the file is 10 bytes, then rewritten to 1500 bytes before any read, so the
    // chunks come from the grown file: 1000 and 500 bytes.
    auto opened = SourceFileReader::openHere(ownHome(), path, kSmallChunk, 2, 0, {10, {}});
    const QByteArray grown = bytes(1500);
    folder.write("f", grown);

    bool changed = false;
    const Steps steps = readAll(*opened.reader, &changed);
    EXPECT_EQ(steps.chunks, (std::vector<std::pair<quint32, qsizetype>>{{0, 1000}, {1, 500}}));
    EXPECT_TRUE(changed) << "what was read mixes two versions of the file";

    // The same size and content written again still changes the file's change time.
    const QString same = folder.write("g", bytes(1000));
    auto second = SourceFileReader::openHere(ownHome(), same, kSmallChunk, 1, 0, {1000, {}});
    struct timespec later {};
    ::clock_gettime(CLOCK_REALTIME, &later);
    // The access time is left as it is and only the modification time is set to now, which also
    // moves the change time without touching size or content.
    const struct timespec times[2] = {{0, UTIME_OMIT}, later};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(same).constData(), times, 0), 0);
    changed = false;
    readAll(*second.reader, &changed);
    EXPECT_TRUE(changed);
}

TEST(SourceFileReaderTest, AFileThatChangedSinceItWasListedIsNotContinued)
{
    test::TempDir folder;
    const QString path = folder.write("f", bytes(2500));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // Only whole seconds of the modification time are listed.
    const qint64 modified = status.st_mtim.tv_sec;

    auto unchanged = SourceFileReader::openHere(ownHome(), path, kSmallChunk, 3, 2, {2500, modified});
    EXPECT_EQ(readAll(*unchanged.reader).chunks, (std::vector<std::pair<quint32, qsizetype>>{{2, 500}}));

    // Another modification time: read again from the start, whatever the resume point.
    auto edited = SourceFileReader::openHere(ownHome(), path, kSmallChunk, 3, 2, {2500, modified - 60});
    // A different modification time is not reported as changed; instead the reader restarts from
    // chunk 0, ignoring the resume index 2.
    EXPECT_FALSE(edited.changedSinceListed);
    EXPECT_EQ(readAll(*edited.reader).chunks,
              (std::vector<std::pair<quint32, qsizetype>>{{0, 1000}, {1, 1000}, {2, 500}}));

    // Another size: not the file the manifest lists, and nothing is read.
    const auto opening = SourceFileReader::open(ownHomeShared(), path, kSmallChunk, 3, 0, {2400, modified});
    const SourceFileReader::Opened resized = opening.result();
    EXPECT_TRUE(resized.changedSinceListed);
    EXPECT_FALSE(resized.first.chunk);
    EXPECT_FALSE(resized.first.wholeFileHash);
}

TEST(SourceFileReaderTest, OnlyReadableRegularFilesOpenAndTheOthersSayWhy)
{
    test::TempDir folder;
    const QString pipe = folder.file("pipe");
    // A named pipe exists but must be refused as not a regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {folder.file("missing"), "No longer on the source"},
        {folder.file("missing/below"), "No longer on the source"},
        {folder.path(), "No longer a regular file"},
        {pipe, "No longer a regular file"},
    };
    for (const auto& c : cases) {
        const SourceFileReader::Opened opened =
            SourceFileReader::openHere(ownHome(), c.path, kSmallChunk, 1, 0, {0, {}});
        EXPECT_FALSE(opened.reader) << c.path.toStdString();
        EXPECT_EQ(opened.unreadable, QString::fromLatin1(c.reason)) << c.path.toStdString();
        EXPECT_EQ(SourceFileReader::whyUnreadable(ownHome(), c.path), QString::fromLatin1(c.reason))
            << c.path.toStdString();
    }
    // The errno value maps straight to its reason text.
    EXPECT_EQ(SourceFileReader::unreadableReason(EACCES), QStringLiteral("Permission denied"));
    folder.write("here", "x");
    // A readable regular file gives no reason at all.
    EXPECT_FALSE(SourceFileReader::whyUnreadable(ownHome(), folder.file("here")));
}

} // namespace
} // namespace zuvo
