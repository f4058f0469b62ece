#include "Transfer/Destination/EarlierRun.h"

#include "Transfer/Wire/Sha256.h"

#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zuvo {
namespace {

class EarlierRunTest : public ::testing::Test {
protected:
    EarlierRunTest() { clear(); }
    ~EarlierRunTest() override { clear(); }

    static void clear() { QDir(ResumeState::transfersDirectory()).removeRecursively(); }

    // Saves the checkpoint of an unfinished transfer, `age` minutes old.
    static ResumeState unfinished(const char* transferID, const char* source, const std::optional<QString>& home,
                                  int age, const char* inProgress = nullptr)
    {
        ResumeState state;
        state.transferID = QString::fromLatin1(transferID);
        state.sourceHostname = QString::fromLatin1(source);
        state.receivingHome = home;
        state.createdAt = QDateTime(QDate(2024, 5, 6), QTime(12, 0), Qt::UTC).addSecs(-60 * age);
        state.updatedAt = state.createdAt;
        if (inProgress)
            state.inProgressFile = ResumeState::InProgressFile{QString::fromLatin1(inProgress)};
        EXPECT_TRUE(state.save());
        return state;
    }

    static TransferManifest manifestFrom(const char* source, const char* transferID = "NEW-TRANSFER")
    {
        TransferManifest manifest;
        manifest.transferID = QString::fromLatin1(transferID);
        manifest.sourceHostname = QString::fromLatin1(source);
        return manifest;
    }

    test::TempDir dir;
    QString home = dir.mkdir(QStringLiteral("home"));
};

// A new migration goes on from the most recent unfinished transfer of the same source into the
// same home; another source's, another home's and one that names no home are left as they are.
TEST_F(EarlierRunTest, ANewMigrationGoesOnFromTheLatestTransferOfTheSameSourceIntoTheSameHome)
{
    unfinished("OLDER", "old-laptop", home, 30);
    unfinished("LATEST", "old-laptop", home, 10);
    unfinished("OTHER-SOURCE", "other-laptop", home, 1);
    unfinished("OTHER-HOME", "old-laptop", dir.mkdir(QStringLiteral("elsewhere")), 1);
    unfinished("NO-HOME", "old-laptop", std::nullopt, 1);

    EXPECT_EQ(EarlierRun::continuedBy(manifestFrom("old-laptop"), home), QStringLiteral("LATEST"));
    EXPECT_EQ(EarlierRun::continuedBy(manifestFrom("third-laptop"), home), std::nullopt);
    EXPECT_EQ(EarlierRun::continuedBy(manifestFrom("old-laptop", "OLDER"), home), std::nullopt)
        << "a transfer with a checkpoint of its own goes on from that";
}

// Of the files the unfinished transfer completed, those still in place as the source lists them
// now count as received; one changed since, gone, or no longer listed is sent again.
TEST_F(EarlierRunTest, ATakenOverTransferKeepsOnlyTheFilesStillInPlaceAsListed)
{
    const QDateTime modified = QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5), Qt::UTC);
    TransferManifest manifest = manifestFrom("old-laptop", "LATEST");
    QList<TransferManifest::FileItem> items;
    for (const char* name : {"same.txt", "edited.txt", "gone.txt", "touched.txt"}) {
        TransferManifest::FileItem item;
        item.relativePath = QStringLiteral("~/") + QString::fromLatin1(name);
        item.size = 4;
        item.sourceModified = modified;
        item.categoryID = QStringLiteral("userFiles");
        items.append(item);
    }
    manifest.setItems(items);
    const auto place = [&](const char* name, const QByteArray& content, const QDateTime& time) {
        const QString path = dir.write(QStringLiteral("home/") + QString::fromLatin1(name), content);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    };
    place("same.txt", "same", modified);
    place("edited.txt", "edited", modified);
    place("touched.txt", "same", modified.addSecs(60));
    ResumeState state = unfinished("LATEST", "old-laptop", home, 1);
    state.completedFiles = {"~/same.txt", "~/edited.txt", "~/gone.txt", "~/touched.txt", "~/unlisted.txt"};
    ASSERT_TRUE(state.save());

    const FilePlacement placement{ReceivedPathRule(home), {}};
    const EarlierRun taken = EarlierRun::find(manifest, placement, false, ResumeState::load(QStringLiteral("LATEST")), true);
    ASSERT_TRUE(taken.checkpoint);
    EXPECT_EQ(taken.checkpoint->completedFiles, QStringList{"~/same.txt"});
    EXPECT_TRUE(taken.changed) << "saved again without the others";

    const EarlierRun own = EarlierRun::find(manifest, placement, false, ResumeState::load(QStringLiteral("LATEST")));
    EXPECT_EQ(own.checkpoint->completedFiles.size(), 5) << "its own transfer's record stands as it is";
}

// A file the earlier run completed after the disk was last flushed counts as received only while
// its place holds what was placed there; one changed or gone since is received again, and the
// files flushed before are not looked at.
TEST_F(EarlierRunTest, FilesCompletedSinceTheLastFlushCountOnlyWhileTheirPlaceHoldsWhatWasPlaced)
{
    dir.write(QStringLiteral("home/kept.txt"), "kept");
    dir.write(QStringLiteral("home/changed.txt"), "changed by someone");
    dir.write(QStringLiteral("home/flushed.txt"), "anything");
    ResumeState state = unfinished("RUN", "old-laptop", home, 1);
    state.completedFiles = {"~/flushed.txt", "~/kept.txt", "~/changed.txt", "~/gone.txt"};
    const QString keptHash = Sha256::hex("kept");
    state.placedHashes = {{"~/kept.txt", keptHash},
                          {"~/changed.txt", Sha256::hex("changed")},
                          {"~/gone.txt", Sha256::hex("gone")}};
    state.sentAs = {{"~/changed.txt", "7:1.000000000:1:2"}, {"~/kept.txt", "4:1.000000000:1:3"}};
    ASSERT_TRUE(state.save());

    const FilePlacement placement{ReceivedPathRule(home), {}};
    const EarlierRun earlier =
        EarlierRun::find(manifestFrom("old-laptop", "RUN"), placement, false, ResumeState::load(QStringLiteral("RUN")));
    ASSERT_TRUE(earlier.checkpoint);
    EXPECT_EQ(earlier.checkpoint->completedFiles, QStringList({"~/flushed.txt", "~/kept.txt"}));
    EXPECT_EQ(earlier.checkpoint->placedHashes, (std::map<QString, QString>{{"~/kept.txt", keptHash}}))
        << "still waiting for a flush";
    EXPECT_EQ(earlier.checkpoint->sentAs, (std::map<QString, QString>{{"~/kept.txt", "4:1.000000000:1:3"}}));
    EXPECT_TRUE(earlier.changed);
}

// A later transfer that placed the file an unfinished one of the same source and home was
// receiving ends that one.
TEST_F(EarlierRunTest, AnUnfinishedTransferWhoseFileInProgressWasPlacedIsSuperseded)
{
    unfinished("CUT", "old-laptop", home, 30, "~/Music/long.flac");
    unfinished("CUT-ELSEWHERE", "old-laptop", home, 20, "~/Music/other.flac");
    unfinished("CUT-BETWEEN-FILES", "old-laptop", home, 20);
    unfinished("OTHER-SOURCE", "other-laptop", home, 10, "~/Music/long.flac");
    unfinished("NO-HOME", "old-laptop", std::nullopt, 10, "~/Music/long.flac");

    EXPECT_EQ(EarlierRun::supersededBy(QStringLiteral("LATER"), QStringLiteral("old-laptop"), home,
                                       {QStringLiteral("~/Music/long.flac"), QStringLiteral("~/a.txt")}),
              QStringList{"CUT"});
    EXPECT_EQ(EarlierRun::supersededBy(QStringLiteral("CUT"), QStringLiteral("old-laptop"), home,
                                       {QStringLiteral("~/Music/long.flac")}),
              QStringList()) << "not the transfer itself";
}

} // namespace
} // namespace zuvo
