#include "Transfer/Destination/ReceiveCheckpoint.h"

#include "support/FakeClock.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

const QString kCheckpointID = QStringLiteral("FOLDERS-SAVED");

class ReceiveCheckpointTest : public ::testing::Test {
protected:
    ReceiveCheckpointTest()
    {
        clear();
        checkpoint.followMadeFolders([this] {
            ++asked;
            return made;
        });
        TransferManifest manifest;
        manifest.transferID = kCheckpointID;
        manifest.sourceHostname = QStringLiteral("old-laptop");
        checkpoint.start(manifest, {});
    }
    ~ReceiveCheckpointTest() override { clear(); }

    static void clear() { QDir(ResumeState::transfersDirectory()).removeRecursively(); }

    // The record on disk once every save made so far has been written.
    std::optional<ResumeState> onDisk()
    {
        EXPECT_TRUE(test::run(checkpoint.flush()));
        return ResumeState::load(kCheckpointID);
    }

    test::FakeClock clock;
    test::TempDir received;
    ReceiveCheckpoint checkpoint{clock, received.path(), [](const QString&) {}};
    QStringList made;
    int asked = 0;
};

// The folders made are asked for only when a save is made, and then before every save: one the
// schedule makes, one a category's end forces and the last one, which a new folder alone makes.
TEST_F(ReceiveCheckpointTest, EverySaveHoldsTheFoldersMadeByThen)
{
    made = {QStringLiteral("~/A")};
    checkpoint.noteChunk(ResumeState::InProgressFile{QStringLiteral("~/A/a.txt")}, 10, QFuture<void>());
    checkpoint.noteCompletedFile(QStringLiteral("~/A/a.txt"), 10);
    EXPECT_EQ(asked, 0) << "no save was due";
    EXPECT_FALSE(onDisk());

    clock.advance(1s);
    made.append(QStringLiteral("~/A/B"));
    checkpoint.noteCompletedFile(QStringLiteral("~/A/B/b.txt"), 10);
    EXPECT_EQ(asked, 1);
    std::optional<ResumeState> saved = onDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->completedFiles, QStringList({"~/A/a.txt", "~/A/B/b.txt"}));
    EXPECT_EQ(saved->madeFolderPlaces, made);

    made.append(QStringLiteral("~/C"));
    checkpoint.noteCompletedFile(QStringLiteral("~/C/c.txt"), 10);
    EXPECT_EQ(asked, 1) << "the schedule's second has not passed again";
    checkpoint.noteCompletedCategory(QStringLiteral("userFiles"));
    saved = onDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->completedCategories, QStringList({"userFiles"}));
    EXPECT_EQ(saved->madeFolderPlaces, made);

    made.append(QStringLiteral("~/D"));
    checkpoint.saveIfChanged();
    saved = onDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->madeFolderPlaces, made) << "a folder made since the last save is a change";
}

// Once a file is complete its temporary file is gone, so the part of it the last save had in
// progress would be sent again: when that part is at stake, the file's completion is saved at once.
TEST_F(ReceiveCheckpointTest, AFileWhosePartTheLastSaveHeldIsSavedAsSoonAsItIsComplete)
{
    const QString large = QStringLiteral("~/large.bin");
    const QString small = QStringLiteral("~/small.bin");
    checkpoint.noteChunk(ResumeState::InProgressFile{small}, 1024, QFuture<void>());
    checkpoint.noteChunk(ResumeState::InProgressFile{large}, CheckpointSaveSchedule::kBytes, QFuture<void>());
    std::optional<ResumeState> saved = onDisk();
    ASSERT_TRUE(saved) << "16 MiB were written";
    ASSERT_TRUE(saved->inProgressFile);
    EXPECT_EQ(saved->inProgressFile->relativePath, large);

    checkpoint.noteChunk(ResumeState::InProgressFile{large, {}, 16}, 1024, QFuture<void>());
    checkpoint.noteCompletedFile(large, CheckpointSaveSchedule::kBytes + 1024);
    saved = onDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->completedFiles, QStringList{large});
    EXPECT_FALSE(saved->inProgressFile);

    checkpoint.noteChunk(ResumeState::InProgressFile{small}, 1024, QFuture<void>());
    checkpoint.noteCompletedFile(small, 1024);
    EXPECT_EQ(onDisk()->completedFiles, QStringList{large}) << "a small part is not worth a save of its own";
}

// The file system's flush, held until the test lets it end.
class HeldFlush {
public:
    // Runs on the thread pool.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_begun;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void close()
    {
        const std::lock_guard lock(m_mutex);
        m_open = false;
    }
    int begun()
    {
        const std::lock_guard lock(m_mutex);
        return m_begun;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_begun = 0;
};

const QString kHashA(64, QLatin1Char('a'));
const QString kHashB(64, QLatin1Char('b'));

// A record lists a file completed since the last flush with the hash of what lies in its place,
// without waiting for the flush, and without it once a flush covered the file; a file whose place
// has no such hash is listed only after a flush of its own.
TEST(ReceiveCheckpointFlushes, FilesAreListedWithTheirPlacedHashesUntilAFlushCoveredThem)
{
    test::FakeClock clock;
    test::TempDir received;
    // Shared with the flushes, which a failing test leaves open.
    const auto held = std::make_shared<HeldFlush>();
    HeldFlush& flush = *held;
    const std::shared_ptr<void> openAtTheEnd(nullptr, [held](void*) { held->open(); });
    QDir(ResumeState::transfersDirectory()).removeRecursively();
    ReceiveCheckpoint checkpoint{clock, received.path(), [held](const QString&) { held->pass(); }};
    TransferManifest manifest;
    manifest.transferID = kCheckpointID;
    checkpoint.start(manifest, {});
    const auto onDisk = [&] {
        EXPECT_TRUE(test::run(checkpoint.flush()));
        return ResumeState::load(kCheckpointID);
    };

    clock.advance(1s);
    checkpoint.noteCompletedFile(QStringLiteral("~/a"), 10, std::nullopt, std::nullopt, kHashA);
    std::optional<ResumeState> saved = onDisk();
    ASSERT_TRUE(saved) << "saved while the flush is held";
    EXPECT_EQ(saved->completedFiles, QStringList({"~/a"}));
    EXPECT_EQ(saved->placedHashes, (std::map<QString, QString>{{"~/a", kHashA}}));
    ASSERT_TRUE(test::waitUntil([&] { return flush.begun() == 1; })) << "a second passed: a flush began";

    checkpoint.noteCompletedFile(QStringLiteral("~/b"), 10, std::nullopt, std::nullopt, kHashB);
    checkpoint.noteCompletedCategory(QStringLiteral("userFiles"));
    saved = onDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->completedFiles, QStringList({"~/a", "~/b"}));
    EXPECT_EQ(saved->placedHashes, (std::map<QString, QString>{{"~/a", kHashA}, {"~/b", kHashB}}));

    flush.open();
    ASSERT_TRUE(test::waitUntil([&] { return checkpoint.state().placedHashes.size() == 1; }));
    checkpoint.saveIfChanged();
    saved = onDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->placedHashes, (std::map<QString, QString>{{"~/b", kHashB}}))
        << "the flush began before the second file completed";

    flush.close();
    checkpoint.noteCompletedFile(QStringLiteral("~/c"), 10);
    checkpoint.noteCompletedCategory(QStringLiteral("applicationData"));
    ASSERT_TRUE(test::waitUntil([&] { return flush.begun() == 2; }));
    EXPECT_EQ(ResumeState::load(kCheckpointID)->completedFiles, QStringList({"~/a", "~/b"}))
        << "a file without a placed hash waits for the flush";
    flush.open();
    saved = onDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->completedFiles, QStringList({"~/a", "~/b", "~/c"}));
    checkpoint.saveIfChanged();
    EXPECT_TRUE(onDisk()->placedHashes.empty()) << "the flush covered every file";
    QDir(ResumeState::transfersDirectory()).removeRecursively();
}

} // namespace
} // namespace zuvo
