// Both engines of one transfer into a home whose documents folder is a small file system of its
// own: when it has no room, before the files come or because another program filled it while
// they came, both sides end naming that folder and the room that was missing, and the file the
// full disk refused failed on both. Refused before the files came, the category whose files the
// folder was to take failed on both, and the source names the destination all the same.
#include "Transfer/DestinationFixture.h"

#include "Platform/VolumeCapacity.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/TransferEngineTestAccess.h"
#include "Transfer/Wire/TransferError.h"

#include "support/QtPrinters.h"
#include "support/SmallFileSystem.h"

#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

constexpr qsizetype kFiles = 75;
constexpr qsizetype kFileSize = 50'000;

class FullDiskTransfer : public test::DestinationFixture {
protected:
    FullDiskTransfer()
    {
        sourceClock.setAutoAdvance(true);
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        for (qsizetype k = 0; k < kFiles; ++k) {
            const QString name = QStringLiteral("Documents/report-%1.txt").arg(k);
            TransferManifest::FileItem item;
            item.absolutePath = sourceFolder.write(name, QByteArray(kFileSize, char('a' + k % 26)));
            item.relativePath = QStringLiteral("~/") + name;
            item.size = quint64(kFileSize);
            item.categoryID = QStringLiteral("userFiles");
            manifest.totalSize += item.size;
            manifest.appendItem(item);
        }
        manifest.transferID = QString::fromLatin1(kTransferID);
        manifest.sourceHostname = QStringLiteral("ann-laptop");
        manifest.createdAt = sourceClock.now();
        manifest.categoryIDs = manifest.categoryOrder = {QStringLiteral("userFiles")};
    }

    // Both engines, new, run one transfer to their ends; `meanwhile` runs once the destination
    // has begun the category.
    void transfer(const std::function<void()>& meanwhile)
    {
        restart();
        // The home's own disk has room: only the documents folder's lacks it.
        TransferEngineTestAccess::setFreeSpace(*engine, [] { return quint64(1) << 40; });
        sender = std::make_unique<TransferEngine>(DeviceRole::source, sourceConnection,
                                                  QString::fromLatin1(kTransferID), sourceClock);
        sender->setCategoryHandlers(defaultCategoryHandlers(std::nullopt));
        sender->setSides({QStringLiteral("ann-laptop"), QString(), QString()});
        engine->setSides({QStringLiteral("bob-desktop"), QStringLiteral("ann-laptop"), QString()});
        sender->prepare(manifest);
        QObject::connect(&engine->progress(), &TransferProgress::currentCategoryNameChanged, &engine->progress(),
                         meanwhile, Qt::SingleShotConnection);
        start();
        ASSERT_TRUE(test::run(sender->startTransfer(), 60s));
        ASSERT_TRUE(finish());
    }

    test::FakeClock sourceClock;
    test::TempDir sourceFolder;
    TransferManifest manifest;
    std::unique_ptr<TransferEngine> sender;
};

TEST_F(FullDiskTransfer, BothSidesNameTheUserFolderAndTheRoomItLacked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a small file system: needs root";
    const QString documents = home.mkdir(QStringLiteral("Documents"));
    struct Case {
        const char* name;
        const char* size;
        // Another program fills the folder's file system once the files begin to come.
        bool filledMeanwhile;
    };
    for (const Case& c : {Case{"too small for what comes", "1m", false},
                          Case{"filled by another program while the files come", "8m", true}}) {
        SCOPED_TRACE(c.name);
        const test::SmallFileSystem folder(documents, c.size);
        if (!folder.mounted())
            GTEST_SKIP() << "no file system can be mounted here";
        transfer([&] {
            if (c.filledMeanwhile)
                folder.fill();
        });

        const TransferProgress& received = engine->progress();
        const TransferProgress& sent = sender->progress();
        ASSERT_TRUE(received.error());
        EXPECT_EQ(sent.error(), received.error()) << "both sides tell the destination's figures";
        EXPECT_TRUE(received.error()->startsWith("Not enough disk space in ~/Documents on the new computer. Need "))
            << received.error()->toStdString();
        EXPECT_TRUE(received.isOutOfSpace());
        EXPECT_TRUE(sent.isOutOfSpace());
        EXPECT_FALSE(received.isComplete());
        EXPECT_FALSE(sent.isComplete());
        const TransferAccount there = received.ownAccount();
        const TransferAccount here = sent.ownAccount();
        const std::optional<VolumeCapacity> left = VolumeCapacity::of(documents);
        ASSERT_TRUE(left);
        if (!c.filledMeanwhile) {
            // Refused before any file came: what the documents folder was to take, and the room
            // its own disk has, not the home's.
            EXPECT_EQ(*received.error(),
                      TransferError::insufficientDiskSpace(kFiles * kFileSize, left->freeBytes, "~/Documents")
                          .description());
            EXPECT_EQ(there.filesFailed, 0);
            EXPECT_EQ(here.filesFailed, 0);
            for (const TransferProgress* side : {&received, &sent}) {
                EXPECT_EQ(side->categoryProgress().at(QStringLiteral("userFiles")).status,
                          CategoryProgress::Status::failed);
            }
            EXPECT_EQ(sender->sides().peerHostname, QStringLiteral("bob-desktop"));
            continue;
        }
        // The file whose write was refused, and the room left when it was, read then: none.
        EXPECT_LT(left->freeBytes, quint64(kFileSize));
        EXPECT_EQ(*received.error(),
                  TransferError::insufficientDiskSpace(kFileSize, left->freeBytes, "~/Documents").description());
        EXPECT_EQ(there.filesFailed, 1);
        EXPECT_EQ(here.filesFailed, 1);
        ASSERT_EQ(received.fileErrors().size(), 1);
        ASSERT_EQ(sent.fileErrors().size(), 1);
        EXPECT_EQ(received.fileErrors().front().filePath, sent.fileErrors().front().filePath);
        EXPECT_EQ(received.fileErrors().front().error, *received.error());
        EXPECT_EQ(sent.fileErrors().front().error, *sent.error());
    }
}

} // namespace
} // namespace zuvo
