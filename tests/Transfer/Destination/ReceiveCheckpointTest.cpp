#include "Transfer/Destination/ReceiveCheckpoint.h"

#include "support/FakeClock.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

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
    checkpoint.noteCompletedFile(QStringLiteral("~/A/a.txt"));
    EXPECT_EQ(asked, 0) << "no save was due";
    EXPECT_FALSE(onDisk());

    clock.advance(1s);
    made.append(QStringLiteral("~/A/B"));
    checkpoint.noteCompletedFile(QStringLiteral("~/A/B/b.txt"));
    EXPECT_EQ(asked, 1);
    std::optional<ResumeState> saved = onDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->completedFiles, QStringList({"~/A/a.txt", "~/A/B/b.txt"}));
    EXPECT_EQ(saved->madeFolderPlaces, made);

    made.append(QStringLiteral("~/C"));
    checkpoint.noteCompletedFile(QStringLiteral("~/C/c.txt"));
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

} // namespace
} // namespace zuvo
