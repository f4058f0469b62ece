// A cancel, pressed on either computer, between a source engine and a destination engine in one
// process: the destination removes only what the run placed and nobody changed since, leaves
// nothing to go on from, and both sides end with the same account, the person's files named.
#include "ConfigurationProfile/ConfigurationProfileManager.h"
#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"
#include "Logging/MigrationLogger.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TransferLeftovers.h"

#include "support/FakeClock.h"
#include "support/MemoryConnection.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

#include <unistd.h>

namespace zuvo {
namespace {

// Bytes of a large file, no two neighbouring chunks alike.
QByteArray largeContent(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + i / 251);
    return bytes;
}

// Every file below `folder` with its bytes, by relative path; hidden ones too.
std::map<QString, QByteArray> filesBelow(const QString& folder)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.emplace(QDir(folder).relativeFilePath(path), file.readAll());
    }
    return files;
}

// The conflicts an account names, as "path: resolution", in its order.
QStringList conflictsOf(const TransferAccount& account)
{
    QStringList conflicts;
    for (const TransferAccount::Conflict& conflict : account.entries.value_or(TransferAccount::Entries()).conflicts)
        conflicts.append(conflict.relativePath + ": " + conflict.resolution);
    return conflicts;
}

// The migration log a side records of its end, from its progress, as the application fills it.
MigrationLog logOf(const TransferProgress& progress, Clock& clock)
{
    const ConfigurationProfileManager profile(
        ManagedPreferences(QStringLiteral("/nonexistent/profile.plist"), ::geteuid()));
    const std::unique_ptr<MigrationLogger> logger = MigrationLogger::keptInMemory(clock);
    logger->startLog(QString(), QString(), QString(), QString(), QString(), false, std::nullopt);
    logger->attachCategoryResults(progress);
    logger->attachTelemetry(progress, profile);
    return *logger->currentLog();
}

// What a log counts as moved and kept, in all and by category.
QStringList movedIn(const MigrationLog& log)
{
    QStringList moved{QStringLiteral("%1 files, %2 bytes moved, %3 kept")
                          .arg(log.filesCompleted)
                          .arg(log.totalBytesTransferred)
                          .arg(log.filesSkipped)};
    for (const MigrationLog::CategoryResult& category : log.categoriesTransferred) {
        moved.append(QStringLiteral("%1: %2 files, %3 bytes, %4")
                         .arg(category.categoryID)
                         .arg(category.filesCount)
                         .arg(category.sizeBytes)
                         .arg(enumToString(category.status)));
    }
    return moved;
}

class CancelTransfer : public ::testing::Test {
protected:
    static constexpr const char* kTransferID = "7A1D3C5E-0000-4000-8000-00000000CA9C";

    CancelTransfer()
    {
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        QDir(ResumeState::transfersDirectory()).removeRecursively();
    }
    ~CancelTransfer() override { qputenv("HOME", m_oldHome); }

    // The source's file and its manifest entry.
    TransferManifest::FileItem file(const QString& name, const QByteArray& bytes)
    {
        TransferManifest::FileItem item;
        item.absolutePath = sourceFolder.write(name, bytes);
        item.relativePath = QStringLiteral("~/") + name;
        item.size = quint64(bytes.size());
        item.categoryID = QStringLiteral("userFiles");
        item.sourceModified = QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC);
        return item;
    }

    // Runs a transfer of `items` between two new engines; once the destination wrote the first
    // chunk of `cancelIn`, `meanwhile` runs and the destination's user cancels, or the source's.
    void transferCancelled(const QList<TransferManifest::FileItem>& items, const QString& cancelIn,
                           const std::function<void()>& meanwhile, bool onDestination)
    {
        auto [sourceEnd, destinationEnd] = test::MemoryConnection::makePair();
        source = std::make_unique<TransferEngine>(DeviceRole::source, sourceEnd, QString::fromLatin1(kTransferID),
                                                  sourceClock);
        destination = std::make_unique<TransferEngine>(DeviceRole::destination, destinationEnd,
                                                       QStringLiteral("DEST-ENGINE"), destinationClock);
        for (TransferEngine* engine : {source.get(), destination.get()})
            engine->setCategoryHandlers(defaultCategoryHandlers(std::nullopt));
        source->setSides({QStringLiteral("old-laptop"), QStringLiteral("new-laptop"), QStringLiteral("Ethernet")});
        destination->setSides({QStringLiteral("new-laptop"), QStringLiteral("old-laptop"), QStringLiteral("Ethernet")});
        source->setConflictPolicy(ConflictPolicy::overwrite);
        TransferManifest manifest;
        manifest.transferID = QString::fromLatin1(kTransferID);
        manifest.sourceHostname = QStringLiteral("old-laptop");
        manifest.createdAt = sourceClock.now();
        manifest.categoryOrder = manifest.categoryIDs = {QStringLiteral("userFiles")};
        for (const TransferManifest::FileItem& item : items)
            manifest.totalSize += item.size;
        manifest.setItems(items);
        source->prepare(manifest);

        bool cancelled = false;
        std::optional<QCoro::Task<>> cancelling;
        QObject::connect(destination.get(), &TransferEngine::progressUpdated, destination.get(), [&] {
            if (cancelled || destination->progress().currentFilePath() != cancelIn)
                return;
            cancelled = true;
            // Between two frames, as the person's edits and a click come.
            QTimer::singleShot(0, destination.get(), [&] {
                meanwhile();
                cancelling.emplace((onDestination ? destination : source)->cancelAndCleanup());
            });
        });
        QCoro::Task<> receiving = destination->receiveTransfer();
        ASSERT_TRUE(test::run(source->startTransfer()));
        ASSERT_TRUE(test::run(std::move(receiving)));
        ASSERT_TRUE(cancelling);
        ASSERT_TRUE(test::run(std::move(*cancelling)));
    }

    test::TempDir sourceFolder;
    test::TempDir home;
    test::FakeClock sourceClock;
    test::FakeClock destinationClock;
    std::unique_ptr<TransferEngine> source;
    std::unique_ptr<TransferEngine> destination;

private:
    QByteArray m_oldHome;
};

// The person edits one landed file in place and replaces another as editors do, then either
// side's user cancels in the middle of a large file: both keep the person's bytes and are named
// kept on both sides, the file the transfer replaced stays with what it received, and the rest
// of what the run made goes, its temporary file with it. Nothing is left that a later start
// offers to go on from, and the destination's disk is the same whichever side cancelled.
TEST_F(CancelTransfer, RemovesOnlyWhatTheRunPlacedAndNobodyChangedAlikeFromEitherSide)
{
    const QByteArray big = largeContent(3 * 1'048'576, 'b');
    std::optional<std::map<QString, QByteArray>> afterOwnCancel;
    for (const bool onDestination : {true, false}) {
        SCOPED_TRACE(onDestination ? "cancelled on the destination" : "cancelled on the source");
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        home.write("kept/replaced.txt", "the destination's own");
        const QList<TransferManifest::FileItem> items{
            file("new/edited.txt", "as sent"), file("new/renamed.txt", "as sent"), file("new/untouched.txt", "as sent"),
            file("kept/replaced.txt", "the source's"), file("new/big.bin", big)};
        transferCancelled(
            items, QStringLiteral("~/new/big.bin"),
            [&] {
                // Saved in place, as some programs do, and saved as editors do: a new file renamed
                // over the one that landed.
                QFile edited(home.file("new/edited.txt"));
                ASSERT_TRUE(edited.open(QIODevice::Append));
                edited.write(" and edited");
                edited.close();
                home.write("new/.renamed.txt.swp", "rewritten by an editor");
                ASSERT_EQ(::rename(QFile::encodeName(home.file("new/.renamed.txt.swp")).constData(),
                                   QFile::encodeName(home.file("new/renamed.txt")).constData()),
                          0);
            },
            onDestination);

        const std::map<QString, QByteArray> left = filesBelow(home.path());
        EXPECT_EQ(left, (std::map<QString, QByteArray>{{"kept/replaced.txt", "the source's"},
                                                       {"new/edited.txt", "as sent and edited"},
                                                       {"new/renamed.txt", "rewritten by an editor"}}))
            << "the untouched file and the large file's temporary file go";
        if (afterOwnCancel) {
            EXPECT_EQ(left, *afterOwnCancel) << "as after the destination's own cancel";
        }
        afterOwnCancel = left;

        EXPECT_FALSE(QFile::exists(*ResumeState::filePath(QString::fromLatin1(kTransferID))));
        EXPECT_TRUE(ResumeState::listAll().isEmpty()) << "nothing is offered as unfinished";
        EXPECT_TRUE(TransferLeftovers::withoutCheckpoint().isEmpty()) << "no journal of temporary files";

        const TransferAccount sent = source->progress().account();
        const TransferAccount received = destination->progress().account();
        for (const TransferEngine* engine : {source.get(), destination.get()}) {
            EXPECT_TRUE(engine->progress().isCancelled());
            EXPECT_FALSE(engine->progress().error());
        }
        EXPECT_EQ(conflictsOf(received),
                  QStringList({"~/kept/replaced.txt: overwritten", "~/new/renamed.txt: kept", "~/new/edited.txt: kept"}))
            << "newest first, as the clean-up found them";
        EXPECT_EQ(received.filesSkipped, 2) << "counted as kept";
        EXPECT_EQ(sent.withoutEntries(), received.withoutEntries()) << "the same figures on both sides";
        ASSERT_TRUE(sent.entries && received.entries);
        EXPECT_EQ(sent.entries->conflicts, received.entries->conflicts) << "the source learns what stayed";
        EXPECT_EQ(sent.entries->categories, received.entries->categories) << "each category's figures alike";

        // What the cancel removed, the large file's part with it, is not counted moved in either
        // log: the file the transfer replaced stays as moved, the two the person changed as kept.
        const MigrationLog sentLog = logOf(source->progress(), sourceClock);
        const MigrationLog receivedLog = logOf(destination->progress(), destinationClock);
        EXPECT_EQ(movedIn(receivedLog),
                  QStringList({"1 files, 12 bytes moved, 2 kept", "userFiles: 1 files, 12 bytes, partial"}));
        EXPECT_EQ(movedIn(sentLog), movedIn(receivedLog)) << "both logs alike";
        EXPECT_EQ(sentLog.conflictsResolved, receivedLog.conflictsResolved);
    }
}

} // namespace
} // namespace zuvo
