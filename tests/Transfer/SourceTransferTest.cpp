/*
 * Tests the source side of a transfer engine. Each case writes files to a temporary folder and
 * builds a manifest over them. It then runs the engine's send loop over an in-memory connection
 * pair against a scripted destination, which gives a default answer to every frame unless a
 * per-test hook answers it. The test checks the frames the destination took in, the engine's
 * progress, the manifest's per-file statuses and the accounts both sides settle on. The fixture's
 * reset builds a fresh engine, connection pair and destination, so table-driven tests call it once
 * per case, and prepare must come before transfer. Hooks installed with onFrame may reply, stay
 * silent, close the connection, or set the engine's pause and cancel flags through the test-access
 * class, which stops the loop at exact points.
 */
#include "Transfer/ScriptedDestination.h"
#include "Transfer/TransferEngineTestAccess.h"

#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"
#include "Platform/AppPaths.h"
#include "Platform/Json.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/FileStamp.h"
#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/TransferError.h"
#include "support/FakeClock.h"
#include "support/MemoryConnection.h"
#include "support/OpenWatch.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"
#include "support/TestAccount.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedDestination;
using Action = ScriptedDestination::Action;
using Status = TransferManifest::FileTransferStatus;

// One mebibyte, the chunk size these tests expect files to be cut at. Sizes next to it (MiB - 1,
// MiB, MiB + 1) probe the boundary, and a MiB + 5 file yields chunks of MiB and 5 bytes.
constexpr qsizetype MiB = 1'048'576;

// Produces `size` bytes of a deterministic pattern from `seed`, so a test can rebuild a file's
// expected bytes later and files with different seeds differ. The i / 251 term shifts the pattern
// every 251 bytes, so it does not simply repeat every 256 bytes as i * 7 alone would. A size of 0
// gives an empty array, which is how the empty-file cases are made.
QByteArray content(qsizetype size, char seed)
{
    // Left uninitialized because the loop below writes every byte before the array is returned.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + i / 251);
    return bytes;
}

// One source engine on an in-memory connection to a scripted destination, with files in a
// folder of the test's own.
class SourceTransferTest : public ::testing::Test {
protected:
    // Every test except the pacing one runs with the fake clock moving on by itself. The pacing
    // test turns this off and advances the clock by hand, so it can read each wait the throttle
    // asks for.
    SourceTransferTest()
    {
        clock.setAutoAdvance(true);
        // Builds the first engine and destination. Table-driven tests call reset again for each
        // case so that no state leaks between cases.
        reset();
    }

    // A new engine and destination on a new connection, for the next case of a table.
    void reset()
    {
        // Drops the old destination and engine before their connection ends are replaced. On the
        // first call both are still null, and resetting a null unique_ptr does nothing.
        destination.reset();
        engine.reset();
        // A linked pair of in-memory ends: the engine gets one end and the scripted destination
        // the other, and each end is also kept in the fixture so tests can count frames or act
        // from the destination's side.
        auto [sourceEnd, destinationEnd] = test::MemoryConnection::makePair();
        sourceConnection = sourceEnd;
        destinationConnection = destinationEnd;
        // The engine plays the source role. The fixed string argument is the same for every reset.
        // The fake clock is passed in, which is why tests compare the engine's times with
        // clock.now().
        engine = std::make_unique<TransferEngine>(DeviceRole::source, sourceConnection,
                                                  QStringLiteral("6F1C0B7E-0000-4000-8000-000000000001"), clock);
        // The default handler table, built with no optional argument. The handler-end test swaps
        // in a table holding only its counting handler.
        engine->setCategoryHandlers(defaultCategoryHandlers(std::nullopt));
        // Each test scripts this destination through onFrame, setCheckpoint or
        // setVerificationHashes before the run starts.
        destination = std::make_unique<ScriptedDestination>(destinationConnection);
    }

    // A file on disk and its manifest entry.
    TransferManifest::FileItem file(const QString& name, const QByteArray& bytes,
                                    const QString& category = QStringLiteral("userFiles"))
    {
        TransferManifest::FileItem item;
        // folder.write puts the bytes on disk and gives the absolute path the engine reads. The
        // relative path is the home-relative name the destination sees, so "Documents/a" becomes
        // "~/Documents/a".
        item.absolutePath = folder.write(name, bytes);
        item.relativePath = QStringLiteral("~/") + name;
        // The manifest size starts as the size written now. The changed-file test overwrites it
        // afterwards to make the listing disagree with the disk.
        item.size = quint64(bytes.size());
        item.categoryID = category;
        return item;
    }

    // An entry whose file does not exist.
    TransferManifest::FileItem missing(const QString& name, quint64 size,
                                       const QString& category = QStringLiteral("userFiles"))
    {
        TransferManifest::FileItem item;
        // folder.file only names a path inside the temporary folder, so the engine finds nothing
        // there when it comes to read the entry.
        item.absolutePath = folder.file(name);
        item.relativePath = QStringLiteral("~/") + name;
        // This size still counts toward the manifest total. In the done-before case it is also
        // what the checkpoint credits as transferred.
        item.size = size;
        item.categoryID = category;
        return item;
    }

    // Builds a manifest over `items` and hands it to the engine. The manifest carries the engine's
    // own transfer id, so checkpoints built later with that id match it. Without an `order`,
    // categories follow the items in first-seen order: items in userFiles, userFiles,
    // applicationData give [userFiles, applicationData]. An explicit order is used as given, even
    // when an item's category is not in it, which the orphan case relies on.
    void prepare(const QList<TransferManifest::FileItem>& items, QStringList order = {},
                 QList<TransferManifest::UnlistedEntry> unlisted = {})
    {
        TransferManifest manifest;
        manifest.transferID = engine->transferID();
        manifest.sourceHostname = QStringLiteral("old-laptop");
        manifest.createdAt = clock.now();
        // Starting from `order` keeps an explicit order unchanged, because the loop only appends
        // categories when no order was passed.
        QStringList categories = order;
        for (const auto& item : items) {
            // Every item counts toward the total, including missing files and items whose category
            // is outside the order.
            manifest.totalSize += item.size;
            if (order.isEmpty() && !categories.contains(item.categoryID))
                categories.append(item.categoryID);
        }
        manifest.categoryOrder = categories;
        // The same list serves as both the order of sending and the set of categories.
        manifest.categoryIDs = categories;
        manifest.setItems(items);
        // Entries the listing could not take. They travel inside the manifest itself, so no
        // per-file frame is spent on them.
        manifest.unlisted = std::move(unlisted);
        // Hands the finished manifest to the engine for its next run.
        engine->prepare(manifest);
    }

    // Runs the source loop to its end against the scripted destination.
    void transfer()
    {
        // start lets the scripted destination begin answering. test::run drives the send coroutine
        // to its end, and the result is asserted. drain then waits until the destination has taken
        // in every frame the engine sent, because its reading can trail the engine's return.
        destination->start();
        ASSERT_TRUE(test::run(engine->startTransfer()));
        drain();
    }

    // Starts the source loop against a destination that pauses the engine, as a control would,
    // when it receives a frame `pausesAt` picks; returns the run once the pause holds it.
    QCoro::Task<> startHeldByPause(std::function<bool(const ReceivedMessage&)> pausesAt)
    {
        // The hook runs when the destination receives a frame, so the pause flag is set after the
        // engine has sent that frame. Returning nullopt keeps the default answer, so the engine
        // still gets the acknowledgement it is waiting for and then finds itself paused.
        destination->onFrame([this, pausesAt](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
            if (pausesAt(frame))
                TransferEngineTestAccess::setPaused(*engine, true);
            return std::nullopt;
        });
        destination->start();
        // The task is started but not finished here. The caller drives it on with test::run after
        // clearing the pause or setting the cancel flag.
        QCoro::Task<> run = engine->startTransfer();
        // Waits until the engine reports being held, so the caller acts on a loop known to be
        // parked. This is an EXPECT, so a timeout is reported while the test goes on.
        EXPECT_TRUE(test::waitUntil([&] { return TransferEngineTestAccess::isHeldByPause(*engine); }));
        return run;
    }

    // Lets the destination read every frame the engine sent.
    void drain()
    {
        // Compares how many frames the destination has received with the count the source end
        // reports sent. The expectation fails if the two never meet.
        EXPECT_TRUE(test::waitUntil(
            [&] { return destination->received().size() == size_t(sourceConnection->framesSent()); }));
    }

    Status statusOf(const QString& relativePath) const
    {
        // Dereferences the lookup directly, so it must only be called with a relative path that is
        // in the prepared manifest.
        return engine->manifest()->itemForPath(relativePath)->transferStatus;
    }

    // Renders each not-moved entry as "path: reason", so one expectation checks the whole list,
    // order included.
    QStringList notMovedTexts() const
    {
        QStringList texts;
        for (const TransferAccount::Entry& entry : engine->progress().notMoved())
            texts.append(entry.path + QStringLiteral(": ") + entry.reason);
        return texts;
    }

    // Renders each file error in the same "path: message" form, in the order the engine recorded
    // them.
    QStringList fileErrorTexts() const
    {
        QStringList texts;
        for (const auto& error : engine->progress().fileErrors())
            texts.append(error.filePath + QStringLiteral(": ") + error.error);
        return texts;
    }

    // The payload sizes of the chunks sent, in order.
    std::vector<qsizetype> chunkSizes() const
    {
        // A chunk frame without a payload counts as 0 bytes here.
        std::vector<qsizetype> sizes;
        for (const auto& frame : destination->framesOf(MessageType::chunkData))
            sizes.push_back(frame.payload.value_or(QByteArray()).size());
        return sizes;
    }

    std::vector<quint32> chunkIndexes() const
    {
        // Dereferences the index, so this relies on every chunkData frame carrying one.
        std::vector<quint32> indexes;
        for (const auto& frame : destination->framesOf(MessageType::chunkData))
            indexes.push_back(*frame.header.chunkIndex);
        return indexes;
    }

    // Declared first, so it is destroyed last, after the engine and destination that may still
    // refer to its files.
    test::TempDir folder;
    // Declared before the engine, so it outlives the engine that was handed it.
    test::FakeClock clock;
    // The engine's end of the pair. Its framesSent count is what drain waits for.
    std::shared_ptr<test::MemoryConnection> sourceConnection;
    // The destination's end. Tests use it to push hand-made bytes with sendRaw or to disconnect
    // from the destination's side.
    std::shared_ptr<test::MemoryConnection> destinationConnection;
    // Replaced on every reset. Two tests drop it in the middle of a run to check how the run ends.
    std::unique_ptr<TransferEngine> engine;
    std::unique_ptr<ScriptedDestination> destination;
};

// Three files in two categories, traced frame by frame. The empty file gets only a fileComplete
// and no chunk. The MiB + 1 file gets chunks of MiB and 1 byte and then a fileComplete. The
// exact-MiB file in applicationData gets a single chunk. Verification and transferComplete come
// last.
TEST_F(SourceTransferTest, SendsEveryCategoryAndFileInProtocolOrderAndCompletes)
{
    const QByteArray large = content(MiB + 1, 'a');
    const QByteArray exact = content(MiB, 'b');
    prepare({file(QStringLiteral("Documents/empty.txt"), {}),
             file(QStringLiteral("Documents/large.bin"), large),
             file(QStringLiteral("Library/Prefs/app.plist"), exact, QStringLiteral("applicationData"))});
    // Set after prepare but before the run, so the test checks that the manifest frame still
    // carries the policy.
    engine->setConflictPolicy(ConflictPolicy::keepNewer);
    // Counts progressFinished emissions. A run that completes emits it exactly once.
    QSignalSpy finished(engine.get(), &TransferEngine::progressFinished);

    transfer();

    EXPECT_EQ(destination->receivedTypes(),
              QStringList({"manifest", "categoryStart", "fileComplete", "chunkData", "chunkData", "fileComplete",
                           "categoryComplete", "categoryStart", "chunkData", "fileComplete", "categoryComplete",
                           "verificationRequest", "transferComplete"}));
    // One number per frame, from 1, in sending order.
    std::uint64_t expected = 1;
    // Every frame is checked, so a frame dropped or inserted anywhere shifts the count and fails
    // the expectation. Every frame must also carry the engine's transfer id.
    for (const auto& frame : destination->received()) {
        EXPECT_EQ(frame.header.sequenceNumber, expected++);
        EXPECT_EQ(frame.header.transferID, engine->transferID());
    }

    // The manifest travels as payload.
    const auto& manifestFrame = destination->received().front();
    // The manifest travels in the payload, not in the header field. The declared payload size must
    // equal the bytes that arrived.
    EXPECT_FALSE(manifestFrame.header.manifestData);
    ASSERT_TRUE(manifestFrame.payload);
    EXPECT_EQ(*manifestFrame.header.payloadSize, std::uint32_t(manifestFrame.payload->size()));
    const auto sent = TransferManifest::decoded(*manifestFrame.payload);
    // Decoding the payload must give back the engine's own items, statuses included.
    EXPECT_EQ(sent.items(), engine->manifest()->items());
    EXPECT_EQ(sent.categoryOrder, QStringList({"userFiles", "applicationData"}));
    EXPECT_EQ(sent.conflictPolicy, ConflictPolicy::keepNewer) << "the source's policy goes with it";

    // Category names ride in the filePath header field of categoryStart frames.
    const auto categoryStarts = destination->framesOf(MessageType::categoryStart);
    EXPECT_EQ(*categoryStarts.at(0).header.filePath, QStringLiteral("userFiles"));
    EXPECT_EQ(*categoryStarts.at(1).header.filePath, QStringLiteral("applicationData"));

    const auto chunks = destination->framesOf(MessageType::chunkData);
    // The first two sizes come from large.bin (MiB + 1 split as MiB and 1). The last is app.plist
    // at exactly MiB, which needs no second chunk.
    EXPECT_EQ(chunkSizes(), (std::vector<qsizetype>{MiB, 1, MiB}));
    EXPECT_EQ(*chunks.at(1).header.chunkIndex, 1u);
    EXPECT_EQ(*chunks.at(1).header.totalChunks, 2u);
    EXPECT_EQ(*chunks.at(1).header.filePath, QStringLiteral("~/Documents/large.bin"));
    // Each chunk carries the hash of its own bytes only. For chunk 1 of large.bin that is its
    // single last byte, large.right(1).
    EXPECT_EQ(*chunks.at(1).header.chunkHash, Sha256::hex(large.right(1)));
    EXPECT_EQ(*chunks.at(2).header.totalChunks, 1u);

    const auto completions = destination->framesOf(MessageType::fileComplete);
    // The first completion belongs to the empty file. Since no chunk of it was sent, its
    // whole-file hash is compared with a fixed literal.
    EXPECT_EQ(*completions.at(0).header.chunkHash,
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // The second completion carries the whole-file hash of large.bin, not the hash of its last
    // chunk.
    EXPECT_EQ(*completions.at(1).header.chunkHash, Sha256::hex(large));
    EXPECT_EQ(destination->files().value(QStringLiteral("~/Documents/large.bin")), large);
    EXPECT_EQ(destination->files().value(QStringLiteral("~/Library/Prefs/app.plist")), exact);
    // The engine also keeps each whole-file hash by relative path, for the verification step that
    // follows the files.
    EXPECT_EQ(engine->sourceFileHashes().value(QStringLiteral("~/Library/Prefs/app.plist")), Sha256::hex(exact));

    const TransferProgress& progress = engine->progress();
    EXPECT_TRUE(progress.isComplete());
    EXPECT_FALSE(progress.isTransferring());
    EXPECT_FALSE(progress.error());
    EXPECT_EQ(progress.filesCompleted(), 3);
    // 0 + (MiB + 1) + MiB bytes across the three files.
    EXPECT_EQ(progress.bytesTransferred(), quint64(2 * MiB + 1));
    // Index 1 is the second and last category in the order. Its display name comes from the
    // default handler table.
    EXPECT_EQ(progress.currentCategoryIndex(), 1);
    EXPECT_EQ(progress.currentCategoryName(), QStringLiteral("Application Data & Preferences"));
    // Each category must have finished with its byte and file counts equal to its own totals.
    for (const auto& [id, category] : progress.categoryProgress()) {
        EXPECT_EQ(category.status, CategoryProgress::Status::completed) << id.toStdString();
        EXPECT_EQ(category.bytesTransferred, category.totalBytes) << id.toStdString();
        EXPECT_EQ(category.filesCompleted, category.totalFiles) << id.toStdString();
    }
    // All three files count as checked, the empty one included.
    EXPECT_EQ(progress.verificationFilesChecked(), 3);
    EXPECT_TRUE(progress.verificationMismatches().isEmpty());
    EXPECT_FALSE(progress.isVerifying());
    for (const auto& item : engine->manifest()->items())
        EXPECT_EQ(item.transferStatus, Status::completed) << item.relativePath.toStdString();
    // Finishing sets no error and emits progressFinished exactly once.
    EXPECT_EQ(finished.count(), 1);
}

// Table of file sizes and the chunk sizes each must be cut into. 0 gives no chunk at all, but
// still one fileComplete. 3 * MiB gives three full chunks and no trailing empty one.
TEST_F(SourceTransferTest, SplitsFilesIntoChunksAtTheMebibyteBoundary)
{
    const struct {
        qsizetype size;
        std::vector<qsizetype> chunks;
    } cases[] = {
        {0, {}},
        {1, {1}},
        {MiB - 1, {MiB - 1}},
        {MiB, {MiB}},
        {MiB + 1, {MiB, 1}},
        {3 * MiB, {MiB, MiB, MiB}},
    };
    // reset gives each case a fresh engine and destination. Including the size in the file name
    // keeps each case's file distinct in the shared temporary folder.
    for (const auto& testCase : cases) {
        reset();
        const QByteArray bytes = content(testCase.size, 'c');
        prepare({file(QStringLiteral("f%1").arg(testCase.size), bytes)});

        transfer();

        EXPECT_EQ(chunkSizes(), testCase.chunks) << testCase.size;
        const auto completion = destination->framesOf(MessageType::fileComplete);
        ASSERT_EQ(completion.size(), 1u);
        // The completion hash always covers the whole file, whatever the number of chunks, zero
        // included.
        EXPECT_EQ(*completion.front().header.chunkHash, Sha256::hex(bytes));
        EXPECT_EQ(destination->files().value(QStringLiteral("~/f%1").arg(testCase.size)), bytes);
        EXPECT_TRUE(engine->progress().isComplete());
    }
}

// prepare is never called, so startTransfer finds no manifest and returns at once. No frame
// leaves, and neither an error nor a transferring state is left behind.
TEST_F(SourceTransferTest, WithoutAManifestReturnsAtOnceAndSendsNothing)
{
    destination->start();
    ASSERT_TRUE(test::run(engine->startTransfer()));
    EXPECT_EQ(sourceConnection->framesSent(), 0);
    EXPECT_FALSE(engine->progress().isTransferring());
    EXPECT_FALSE(engine->progress().error());
}

// Any answer to the manifest other than manifestAck ends the run with a protocol error naming the
// expected and received types. The run still counts as finished and emits progressFinished once,
// and the file never leaves pending.
TEST_F(SourceTransferTest, AnAnswerOtherThanTheAcknowledgementEndsTheRun)
{
    prepare({file(QStringLiteral("a"), content(10, 'a'))});
    QSignalSpy finished(engine.get(), &TransferEngine::progressFinished);
    destination->onFrame([](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::manifest)
            return Action::reply(MessageType::error);
        return std::nullopt;
    });

    transfer();

    EXPECT_EQ(destination->receivedTypes(), QStringList({"manifest"}));
    const TransferProgress& progress = engine->progress();
    EXPECT_EQ(progress.error(), QStringLiteral("Invalid protocol message: Expected manifestAck, got error"));
    EXPECT_FALSE(progress.isTransferring());
    EXPECT_FALSE(progress.isComplete());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(statusOf(QStringLiteral("~/a")), Status::pending);
}

// An error coded disk_full in answer to the manifest ends the run before any category starts. The
// error text is built from the destination's own figures (10 needed, 3 available) through the same
// TransferError description the engine uses.
TEST_F(SourceTransferTest, ADestinationThatCannotHoldTheTransferSaysSoInItsOwnFigures)
{
    prepare({file(QStringLiteral("a"), content(10, 'a'))});
    destination->onFrame([](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type != MessageType::manifest)
            return std::nullopt;
        return Action::reply(MessageType::error, [](MessageHeader& header) {
            header.errorCode = QStringLiteral("disk_full");
            header.spaceNeeded = 10;
            header.spaceAvailable = 3;
        });
    });

    transfer();

    EXPECT_EQ(destination->receivedTypes(), QStringList({"manifest"}));
    EXPECT_EQ(engine->progress().error(), TransferError::insufficientDiskSpace(10, 3).description());
    EXPECT_FALSE(engine->progress().isTransferring());
    EXPECT_FALSE(engine->progress().isComplete());
}

// The hook cancels as the destination takes the first fileComplete. The engine then sends no more
// file frames, only an error frame coded "cancelled", and never reaches applicationData or
// verification.
TEST_F(SourceTransferTest, ACancelBetweenFilesLeavesTheCategoryCutShortAndEndsWithoutVerification)
{
    prepare({file(QStringLiteral("one"), content(10, 'a')), file(QStringLiteral("two"), content(10, 'b')),
             file(QStringLiteral("three"), content(10, 'c'), QStringLiteral("applicationData"))});
    destination->onFrame([this](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::fileComplete)
            engine->cancelTransfer();
        return std::nullopt;
    });
    QSignalSpy finished(engine.get(), &TransferEngine::progressFinished);

    transfer();

    EXPECT_EQ(destination->receivedTypes(), QStringList({"manifest", "categoryStart", "chunkData", "fileComplete",
                                                         "error"}));
    // The destination is told the transfer was cancelled, so that it keeps its checkpoint.
    const auto ended = destination->framesOf(MessageType::error);
    ASSERT_EQ(ended.size(), 1u);
    // The error code is compared as a string; it names the cancel.
    EXPECT_EQ(ended.front().header.errorCode, "cancelled");
    const TransferProgress& progress = engine->progress();
    EXPECT_TRUE(progress.isCancelled());
    EXPECT_FALSE(progress.isComplete());
    EXPECT_FALSE(progress.isTransferring());
    // Only "one" finished before the cancel, so one file counts.
    EXPECT_EQ(progress.filesCompleted(), 1);
    // userFiles stays in progress rather than completed, because only one of its two planned files
    // finished.
    EXPECT_EQ(progress.categoryProgress().at("userFiles").status, CategoryProgress::Status::inProgress)
        << "cut short, here as on the destination";
    EXPECT_EQ(progress.categoryProgress().at("applicationData").status, CategoryProgress::Status::pending);
    EXPECT_EQ(statusOf(QStringLiteral("~/one")), Status::completed);
    EXPECT_EQ(statusOf(QStringLiteral("~/two")), Status::pending);
    EXPECT_EQ(finished.count(), 1);
}

// The cancel flag is set while the first chunk of a 3 MiB file is being answered. That chunk is
// acknowledged and its MiB counts, but no second chunk and no fileComplete follow. The file
// therefore stays pending and no file counts as completed.
TEST_F(SourceTransferTest, ACancelInsideAFileStopsBeforeItsNextChunkAndDoesNotCountIt)
{
    prepare({file(QStringLiteral("big"), content(3 * MiB, 'a'))});
    destination->onFrame([this](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::chunkData)
            TransferEngineTestAccess::setCancelled(*engine, true);
        return std::nullopt;
    });

    transfer();

    // The chunk in flight is answered and counted; no fileComplete follows.
    EXPECT_EQ(destination->receivedTypes(), QStringList({"manifest", "categoryStart", "chunkData", "error"}));
    const TransferProgress& progress = engine->progress();
    EXPECT_EQ(progress.bytesTransferred(), quint64(MiB));
    EXPECT_EQ(progress.filesCompleted(), 0);
    EXPECT_EQ(progress.categoryProgress().at("userFiles").filesCompleted, 0);
    EXPECT_EQ(statusOf(QStringLiteral("~/big")), Status::pending);
    EXPECT_FALSE(progress.isComplete());
}

// A 100-byte file has one chunk, so the cancel set during it comes when nothing of the file is
// left to send. The file is still closed with fileComplete and counted before the error frame, and
// "next" is never started.
TEST_F(SourceTransferTest, ACancelOnTheLastChunkStillClosesTheFile)
{
    prepare({file(QStringLiteral("small"), content(100, 'a')), file(QStringLiteral("next"), content(100, 'b'))});
    destination->onFrame([this](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::chunkData)
            TransferEngineTestAccess::setCancelled(*engine, true);
        return std::nullopt;
    });

    transfer();

    EXPECT_EQ(destination->receivedTypes(), QStringList({"manifest", "categoryStart", "chunkData", "fileComplete",
                                                         "error"}));
    EXPECT_EQ(engine->progress().filesCompleted(), 1);
    EXPECT_EQ(statusOf(QStringLiteral("~/small")), Status::completed);
}

// The destination's user cancels while the source waits for the answer to a chunk: the run
// ends cancelled at once, with the account both then show (what landed as the destination
// counts it, the run's start and end here), which the destination hears in the answer.
TEST_F(SourceTransferTest, TheDestinationsCancelEndsTheRunCancelledAndIsAnsweredWithTheSettledAccount)
{
    // The destination cancels in its answer to big's first chunk, after moving the clock on 5 s so
    // that the run's end differs from its start. The settled account keeps the destination's
    // figures and takes the start and end times from this side's clock. Its source hostname comes
    // from setSides. The error frame the engine sends back carries that same account.
    prepare({file(QStringLiteral("first"), content(10, 'f')), file(QStringLiteral("big"), content(3 * MiB, 'a'))});
    // The first field is this side's hostname and the third its connection type. The middle field
    // is left empty.
    engine->setSides({QStringLiteral("old-laptop"), QString(), QStringLiteral("Ethernet")});
    TransferAccount landed;
    landed.bytesTransferred = 10;
    landed.filesCompleted = 1;
    landed.totalFiles = 2;
    landed.destinationHostname = QStringLiteral("new-desktop");
    landed.connectionType = QStringLiteral("Ethernet");
    // Captured by reference: landed and clock outlive the run, because transfer() returns before
    // the test ends.
    destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type != MessageType::chunkData || frame.header.filePath != QStringLiteral("~/big"))
            return std::nullopt;
        clock.advance(5s);
        return Action::reply(MessageType::error, [&](MessageHeader& cancel) {
            cancel.errorCode = QStringLiteral("cancelled");
            cancel.account = landed;
        });
    });
    // Read before the run, so the account's start must be the time the run began on this side's
    // clock.
    const QDateTime start = clock.now();

    transfer();

    const TransferProgress& progress = engine->progress();
    EXPECT_TRUE(progress.isCancelled());
    EXPECT_FALSE(progress.isComplete());
    EXPECT_FALSE(progress.error());
    EXPECT_FALSE(progress.isTransferring());
    TransferAccount settled = landed;
    settled.startedAt = start;
    settled.endedAt = clock.now();
    settled.sourceHostname = QStringLiteral("old-laptop");
    EXPECT_EQ(progress.agreedAccount(), settled);
    // After the destination's cancel nothing more of big is sent. The final error frame is the
    // engine's answer to the cancel.
    EXPECT_EQ(destination->receivedTypes(), QStringList({"manifest", "categoryStart", "chunkData", "fileComplete",
                                                         "chunkData", "error"}))
        << "nothing more of the file after the cancel";
    const ReceivedMessage answer = destination->framesOf(MessageType::error).back();
    EXPECT_EQ(answer.header.errorCode, "cancelled");
    EXPECT_EQ(answer.header.account, settled);
    // userFiles is cut short, as in a cancel between files.
    EXPECT_EQ(progress.categoryProgress().at("userFiles").status, CategoryProgress::Status::inProgress);
}

// This side's user cancels: the destination is told, and the account in its answer is the one
// both show.
TEST_F(SourceTransferTest, TheAnswerToThisSidesCancelBringsTheAccountBothShow)
{
    // Here the cancel comes from this side, at the first fileComplete. The error frame the engine
    // sends carries its own account (one file). The destination's reply to it carries the figures
    // both then show.
    prepare({file(QStringLiteral("one"), content(10, 'a')), file(QStringLiteral("two"), content(10, 'b'))});
    TransferAccount settled;
    settled.bytesTransferred = 10;
    settled.filesCompleted = 1;
    settled.totalFiles = 2;
    settled.destinationHostname = QStringLiteral("new-desktop");
    destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::fileComplete)
            engine->cancelTransfer();
        if (frame.header.type != MessageType::error)
            return std::nullopt;
        return Action::reply(MessageType::error, [&](MessageHeader& answer) {
            answer.errorCode = QStringLiteral("cancelled");
            answer.account = settled;
        });
    });

    transfer();

    // The first error frame is the engine's cancel, sent before the destination's reply.
    const ReceivedMessage told = destination->framesOf(MessageType::error).front();
    ASSERT_TRUE(told.header.account);
    EXPECT_EQ(told.header.account->filesCompleted, 1) << "this side's own account goes with the cancel";
    const std::optional<TransferAccount> agreed = engine->progress().agreedAccount();
    ASSERT_TRUE(agreed);
    TransferAccount expected = settled;
    // The start, end and source hostname in the agreed account are this side's own. They are
    // copied over from the result so that the comparison checks only the destination's part.
    expected.startedAt = agreed->startedAt;
    expected.endedAt = agreed->endedAt;
    expected.sourceHostname = agreed->sourceHostname;
    EXPECT_EQ(*agreed, expected) << "what landed as the destination tells; the run's times and this side's name its own";
    EXPECT_TRUE(engine->progress().isCancelled());
}

// The destination cancels and says it tells its account once it removed what landed, but the
// connection ends first: what it told with the cancel counts files it then removed, so nothing
// counts as moved here; the rest of its account stands.
TEST_F(SourceTransferTest, WithoutTheAccountAfterTheCleanUpItWasPromisedNothingCountsAsMoved)
{
    // accountEntries set to true promises a fuller account after clean-up. The hook then closes
    // the connection when the engine answers the cancel, so that account never arrives. The
    // figures told with the cancel still count a file that was then removed, so files and bytes
    // fall to 0. The totals and hostname stand.
    prepare({file(QStringLiteral("first"), content(10, 'f')), file(QStringLiteral("big"), content(3 * MiB, 'a'))});
    TransferAccount landed;
    landed.bytesTransferred = 10;
    landed.filesCompleted = 1;
    landed.totalFiles = 2;
    landed.destinationHostname = QStringLiteral("new-desktop");
    destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        // The engine's answer to the cancel is the error frame, and closing the connection there
        // cuts off the promised account.
        if (frame.header.type == MessageType::error)
            return Action::closeConnection();
        if (frame.header.type != MessageType::chunkData || frame.header.filePath != QStringLiteral("~/big"))
            return std::nullopt;
        return Action::reply(MessageType::error, [&](MessageHeader& cancel) {
            cancel.errorCode = QStringLiteral("cancelled");
            cancel.account = landed;
            cancel.accountEntries = true;
        });
    });

    transfer();

    const TransferProgress& progress = engine->progress();
    EXPECT_TRUE(progress.isCancelled());
    EXPECT_FALSE(progress.error());
    const TransferAccount account = progress.account();
    EXPECT_EQ(account.filesCompleted, 0);
    EXPECT_EQ(account.bytesTransferred, 0u);
    EXPECT_EQ(account.totalFiles, 2);
    EXPECT_EQ(account.destinationHostname, QStringLiteral("new-desktop"));
    ASSERT_TRUE(account.entries);
    // One per-category entry, for the transfer's only category, also cut to zero.
    ASSERT_EQ(account.entries->categories.size(), 1);
    EXPECT_EQ(account.entries->categories.first().filesCompleted, 0) << "not what was sent either";
    EXPECT_EQ(account.entries->categories.first().bytesTransferred, 0u);
}

// The account the destination tells once it removed what landed is its words like any other:
// its lists keep no more than the transfer has entries, and its texts are shown plain.
TEST_F(SourceTransferTest, TheAccountAfterTheCleanUpIsKeptWithinTheTransferAndShownPlain)
{
    prepare({file(QStringLiteral("first"), content(10, 'f')), file(QStringLiteral("big"), content(3 * MiB, 'a'))});
    // Holds a newline and a right-to-left override character. hiddenShown is the text the engine
    // must show for it, each such character spelled as <U+XXXX>.
    const QString hidden = QStringLiteral("line\nbreak\u202Eesrever");
    const QString hiddenShown = QStringLiteral("line<U+000A>break<U+202E>esrever");
    TransferAccount cleanedUp;
    cleanedUp.totalFiles = 2;
    cleanedUp.destinationHostname = hidden;
    cleanedUp.entries.emplace();
    // Fifty issues alternating between the two transfer paths. The engine keeps no more entries
    // than the transfer has, which with two files is two.
    for (int i = 0; i < 50; ++i)
        cleanedUp.entries->fileIssues.append({i % 2 ? QStringLiteral("~/first") : QStringLiteral("~/big"),
                                              QStringLiteral("userFiles"), hidden});
    destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::error) {
            // The reply to the engine's answer carries the full record as a JSON payload, while
            // the header carries the same account without its entries.
            Action told = Action::reply(MessageType::error, [&](MessageHeader& header) {
                header.errorCode = QStringLiteral("cancelled");
                header.account = cleanedUp.withoutEntries();
                header.accountEntries = true;
            });
            told.payload = json::encode(cleanedUp);
            return told;
        }
        if (frame.header.type != MessageType::chunkData || frame.header.filePath != QStringLiteral("~/big"))
            return std::nullopt;
        return Action::reply(MessageType::error, [&](MessageHeader& cancel) {
            cancel.errorCode = QStringLiteral("cancelled");
            cancel.account = cleanedUp.withoutEntries();
            cancel.accountEntries = true;
        });
    });

    transfer();

    const TransferProgress& progress = engine->progress();
    EXPECT_TRUE(progress.isCancelled());
    const std::optional<TransferAccount>& agreed = progress.agreedAccount();
    ASSERT_TRUE(agreed && agreed->entries);
    EXPECT_EQ(agreed->destinationHostname, hiddenShown);
    // Fifty issues are trimmed to two, one per file in the transfer.
    ASSERT_EQ(agreed->entries->fileIssues.size(), 2) << "no more than the transfer has entries";
    EXPECT_EQ(agreed->entries->fileIssues.first().reason, hiddenShown);
}

// The account the destination tells with its cancel and after its clean-up never goes beyond the
// transfer: figures it could not have are kept within the transfer's files and bytes, categories
// it never had are dropped, and a record larger than a sound destination's of this transfer is
// refused before it is read, so that nothing counts as moved.
TEST_F(SourceTransferTest, AnAccountAfterACancelBeyondTheTransferIsKeptWithinItOrRefused)
{
    // Both files' bytes, 10 + 3 * MiB = 3,145,738. No account may claim more as transferred.
    static constexpr quint64 kTotal = 10 + 3 * MiB;
    struct Case {
        const char* name;
        // Changes the base account (10 bytes, 1 file of 2) into the case's claim.
        std::function<void(TransferAccount&)> tell;
        // Bytes of text no reader asks for, which make the record larger than the transfer allows.
        qsizetype padding = 0;
        // Checks the agreed account the engine settles on for the case.
        std::function<void(const TransferAccount&)> expect;
    };
    const Case cases[] = {
        {"every byte there is, and files it never had",
         [](TransferAccount& told) {
             // The largest byte count there is, with a billion files and a negative not-moved
             // count. These must come back as 3,145,738 bytes, 2 files of 2, and 0 not moved.
             told.bytesTransferred = std::numeric_limits<quint64>::max();
             told.filesCompleted = 1'000'000'000;
             told.totalFiles = 1'000'000'000;
             told.notMoved = -3;
         },
         0,
         [](const TransferAccount& agreed) {
             EXPECT_EQ(agreed.bytesTransferred, kTotal);
             EXPECT_EQ(agreed.filesCompleted, 2);
             EXPECT_EQ(agreed.totalFiles, 2);
             EXPECT_EQ(agreed.notMoved, 0);
         }},
        {"a thousand categories it never had, each a success",
         [](TransferAccount& told) {
             // A userFiles entry claiming the maximum bytes and 7 files, followed by 1000
             // categories the transfer never had. Only userFiles survives, with bytes capped at
             // kTotal and files cut from 7 to 2.
             told.entries->categories.append(
                 {QStringLiteral("userFiles"), QStringLiteral("Files"), std::numeric_limits<quint64>::max(), 7, 0, 0, 0, 7, 0});
             for (int i = 0; i < 1000; ++i)
                 told.entries->categories.append({QStringLiteral("success%1").arg(i), QStringLiteral("success"), 1, 1, 0,
                                                  0, 0, 1, 0});
         },
         0,
         [](const TransferAccount& agreed) {
             ASSERT_TRUE(agreed.entries);
             ASSERT_EQ(agreed.entries->categories.size(), 1);
             EXPECT_EQ(agreed.entries->categories.first().categoryID, QStringLiteral("userFiles"));
             EXPECT_EQ(agreed.entries->categories.first().bytesTransferred, kTotal);
             EXPECT_EQ(agreed.entries->categories.first().filesCompleted, 2);
         }},
        {"more than a sound destination sends of this transfer", [](TransferAccount& told) { told.filesCompleted = 1; },
         16 * MiB,
         [](const TransferAccount& agreed) {
             EXPECT_EQ(agreed.filesCompleted, 0) << "nothing counts as moved";
             EXPECT_EQ(agreed.bytesTransferred, 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh engine and the same two files, so kTotal holds for every case.
        reset();
        prepare({file(QStringLiteral("first"), content(10, 'f')), file(QStringLiteral("big"), content(3 * MiB, 'a'))});
        TransferAccount told;
        told.bytesTransferred = 10;
        told.filesCompleted = 1;
        told.totalFiles = 2;
        told.entries.emplace();
        c.tell(told);
        // The payload sent after clean-up is this record, padded or not.
        QByteArray record = json::encode(told);
        if (c.padding > 0)
            record = record.chopped(1) + R"(,"unread":")" + QByteArray(c.padding, 'x') + R"("})";
        // The hook captures told and record by reference. Both live until the end of this
        // iteration, and the run finishes inside it.
        destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
            if (frame.header.type == MessageType::error) {
                Action cleanedUp = Action::reply(MessageType::error, [&](MessageHeader& header) {
                    header.errorCode = QStringLiteral("cancelled");
                    header.account = told.withoutEntries();
                    header.accountEntries = true;
                });
                cleanedUp.payload = record;
                return cleanedUp;
            }
            if (frame.header.type != MessageType::chunkData || frame.header.filePath != QStringLiteral("~/big"))
                return std::nullopt;
            return Action::reply(MessageType::error, [&](MessageHeader& cancel) {
                cancel.errorCode = QStringLiteral("cancelled");
                cancel.account = told.withoutEntries();
                cancel.accountEntries = true;
            });
        });

        transfer();

        const TransferProgress& progress = engine->progress();
        EXPECT_TRUE(progress.isCancelled());
        ASSERT_TRUE(progress.agreedAccount());
        c.expect(*progress.agreedAccount());
    }
}

// Where the destination says a file planned beside another landed is recorded when it is a name
// the file could take there, and passed over, whatever it holds, when it is not.
TEST_F(SourceTransferTest, WhereAFileLandedBesideAnotherIsRecordedOnlyWhenItCouldHaveLandedThere)
{
    // The leftover file's planned place. The destination may answer that it landed under a
    // numbered variant of it. A variant with a number the other listed file does not hold is
    // recorded. The number that file holds, or an unrelated long path with control characters,
    // leaves the planned place in the record.
    const QString planned = QStringLiteral("~/Documents/x (from Documents).txt");
    struct Case {
        const char* name;
        QString told;
        QString recorded;
    };
    const Case cases[] = {
        {"the next name", QStringLiteral("~/Documents/x (from Documents, 3).txt"),
         QStringLiteral("~/Documents/x (from Documents, 3).txt")},
        {"the last name tried, past the number another file holds",
         QStringLiteral("~/Documents/x (from Documents, 101).txt"), QStringLiteral("~/Documents/x (from Documents, 101).txt")},
        {"the number another file holds", QStringLiteral("~/Documents/x (from Documents, 2).txt"), planned},
        {"elsewhere, long and hiding characters",
         QStringLiteral("~/.config/autostart/x\n\u202E") + QString(900'000, QLatin1Char('x')), planned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // The documents' own file moves to the leftover's place, and the leftover lands beside it.
        UserMapping mapping;
        // Maps the documents folder between the two names used below, so that the own file and the
        // leftover compete for the same place.
        mapping.userFolders = UserFolderMove({{"documents", "~/Dokumente"}}, {{"documents", "~/Documents"}});
        engine->setUserMapping(mapping, nullptr, nullptr);
        TransferManifest::FileItem own = file(QStringLiteral("Dokumente/x.txt"), content(10, 'd'));
        own.destinationPath = QStringLiteral("~/Documents/x.txt");
        TransferManifest::FileItem leftover = file(QStringLiteral("Documents/x.txt"), content(10, 'x'));
        leftover.destinationPath = planned;
        // The third file holds the ", 2" variant name, so that number is taken by another file of
        // the transfer.
        prepare({own, leftover, file(QStringLiteral("Documents/x (from Documents, 2).txt"), content(10, '2'))});
        // Records before the run that the leftover shares a place, so the fileAck's placedAs has
        // an entry to update or leave alone.
        engine->progress().setSharedPlaces({{leftover.relativePath, leftover.categoryID, leftover.relativePath, planned,
                                             QStringLiteral("~/Dokumente/x.txt")}});
        destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
            if (frame.header.type != MessageType::fileComplete || frame.header.filePath != leftover.relativePath)
                return std::nullopt;
            // Only the leftover's fileComplete gets this answer, naming the place told by the
            // case.
            return Action::reply(MessageType::fileAck, [&](MessageHeader& ack) {
                ack.filePath = frame.header.filePath;
                ack.placedAs = c.told;
            });
        });

        transfer();

        ASSERT_TRUE(engine->progress().isComplete());
        ASSERT_EQ(engine->progress().sharedPlaces().size(), 1);
        EXPECT_EQ(engine->progress().sharedPlaces().first().placedAs, c.recorded);
    }
}

// The destination closes the connection on chunk 1 of the 2 MiB file. The run ends resumable with
// the lost-connection error, is not marked paused, records no file error and emits no
// progressFinished. Nothing of "after" is sent.
TEST_F(SourceTransferTest, ALostConnectionDuringAFileEndsTheRunForALaterResume)
{
    prepare({file(QStringLiteral("big"), content(2 * MiB, 'a')), file(QStringLiteral("after"), content(5, 'b'))});
    destination->onFrame([](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::chunkData && *frame.header.chunkIndex == 1)
            return Action::closeConnection();
        return std::nullopt;
    });
    QSignalSpy finished(engine.get(), &TransferEngine::progressFinished);

    transfer();

    const TransferProgress& progress = engine->progress();
    EXPECT_TRUE(progress.isResumable());
    EXPECT_FALSE(progress.isTransferring());
    EXPECT_FALSE(progress.isPaused()) << "nobody paused it";
    EXPECT_FALSE(progress.isComplete());
    EXPECT_EQ(progress.error(), TransferError::connectionLost().description());
    EXPECT_TRUE(progress.fileErrors().isEmpty());
    EXPECT_EQ(finished.count(), 0);
    // The engine keeps the manifest it had before the run.
    EXPECT_EQ(statusOf(QStringLiteral("~/big")), Status::pending);
    EXPECT_EQ(destination->receivedTypes().last(), QStringLiteral("chunkData"));
}

// The program ends while a chunk is on its way: its answer is taken and counted, as the
// destination counts it, and nothing more is sent; the run ends as a lost connection does, at
// the time it ended, with the program's end as its reason.
TEST_F(SourceTransferTest, AnInterruptionTakesTheAnswerInFlightAndSendsNothingMore)
{
    // interrupt is started once, from inside the destination's handling of chunk 0. Its task is
    // kept and run to its end after transfer returns. The 5 s argument is passed as given.
    prepare({file(QStringLiteral("big"), content(2 * MiB, 'a')), file(QStringLiteral("after"), content(5, 'b'))});
    std::optional<QCoro::Task<>> interrupting;
    destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::chunkData && *frame.header.chunkIndex == 0 && !interrupting)
            interrupting.emplace(engine->interrupt(QStringLiteral("zuvo was closed"), 5s));
        return std::nullopt;
    });

    transfer();
    ASSERT_TRUE(interrupting);
    ASSERT_TRUE(test::run(std::move(*interrupting)));

    // Only chunk 0 went out. Its answer was still taken, so it counts.
    EXPECT_EQ(chunkIndexes(), std::vector<quint32>{0});
    const TransferProgress& progress = engine->progress();
    EXPECT_EQ(progress.bytesTransferred(), quint64(MiB)) << "the chunk answered counts";
    EXPECT_TRUE(progress.isResumable());
    EXPECT_FALSE(progress.isComplete());
    EXPECT_EQ(progress.error(), QStringLiteral("zuvo was closed"));
    // The run's end time is the clock's time when it ended, as for a lost connection.
    EXPECT_EQ(progress.completedAt(), clock.now());
    // The interrupt leaves the engine's end disconnected.
    EXPECT_FALSE(sourceConnection->isConnected());
}

// A handler that counts the ends of source transfers it hears of.
class EndCountingHandler final : public CategoryTransferHandler {
public:
    // Claims the userFiles category, so with the table below it handles the test's one file.
    // sourceTransferEnded is const, which is why the counter is mutable.
    QString categoryID() const override { return QStringLiteral("userFiles"); }
    void sourceTransferEnded() const override { ++ends; }
    mutable int ends = 0;
};

// What the listing made for a transfer goes however it ends: complete, cancelled or cut off.
TEST_F(SourceTransferTest, EveryHandlerHearsThatTheTransferEndedHoweverItEnded)
{
    // "complete" gives every frame the default answer. "connection lost" closes the connection at
    // the first chunk. In both cases the handler must hear exactly one end.
    const struct {
        const char* name;
        std::function<std::optional<Action>(const ReceivedMessage&)> destinationDoes;
        bool complete;
    } cases[] = {
        {"complete", [](const ReceivedMessage&) { return std::optional<Action>(); }, true},
        {"connection lost",
         [](const ReceivedMessage& frame) {
             return frame.header.type == MessageType::chunkData ? std::optional(Action::closeConnection())
                                                                 : std::nullopt;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // A fresh counting handler per case, so each case counts only its own run's ends.
        auto handler = std::make_shared<EndCountingHandler>();
        CategoryHandlerTable handlers;
        handlers.add(handler);
        engine->setCategoryHandlers(handlers);
        prepare({file(QStringLiteral("a"), content(5, 'a'))});
        destination->onFrame(
            [&c](const ReceivedMessage& frame, const auto&) -> std::optional<Action> { return c.destinationDoes(frame); });

        destination->start();
        ASSERT_TRUE(test::run(engine->startTransfer()));

        EXPECT_EQ(engine->progress().isComplete(), c.complete);
        EXPECT_EQ(handler->ends, 1);
    }
}

// For both a chunkNack and an error coded disk_full in answer to the first chunk, the run stops at
// once. The second file's frames never go, no progressFinished is emitted, and the run is not
// resumable because no connection was lost.
TEST_F(SourceTransferTest, AFullDiskEndsTheRunAtOnce)
{
    for (const MessageType answer : {MessageType::chunkNack, MessageType::error}) {
        reset();
        prepare({file(QStringLiteral("a"), content(2 * MiB, 'a')), file(QStringLiteral("b"), content(5, 'b'))});
        destination->onFrame([answer](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
            if (frame.header.type != MessageType::chunkData)
                return std::nullopt;
            return Action::reply(answer, [](MessageHeader& header) {
                header.errorCode = QStringLiteral("disk_full");
                header.errorMessage = QStringLiteral("Insufficient disk space");
                header.spaceNeeded = 21'000'000;
                header.spaceAvailable = 512'000;
            });
        });
        QSignalSpy finished(engine.get(), &TransferEngine::progressFinished);

        transfer();

        EXPECT_EQ(destination->receivedTypes(), QStringList({"manifest", "categoryStart", "chunkData"}))
            << enumToString(answer).toStdString();
        const TransferProgress& progress = engine->progress();
        // The destination's figures, never this machine's own free space.
        EXPECT_EQ(progress.error(), TransferError::insufficientDiskSpace(21'000'000, 512'000).description());
        EXPECT_FALSE(progress.isTransferring());
        EXPECT_FALSE(progress.isComplete());
        EXPECT_FALSE(progress.isResumable());
        EXPECT_EQ(finished.count(), 0);
    }
}

// The destination receives nothing more: whatever it answers with its refusal, the run ends with
// its reason, and nothing more is sent.
TEST_F(SourceTransferTest, ADestinationThatRefusesTheTransferEndsItWithItsReason)
{
    // Whichever frame is refused — the manifest, the first chunk or the first fileComplete — it is
    // the last the destination sees. No verification follows. The error is the fixed prefix
    // followed by the destination's reason, and the run is not resumable.
    const QString reason = QStringLiteral("carol's home folder /srv/carol does not belong to carol");
    for (const MessageType refused : {MessageType::manifest, MessageType::chunkData, MessageType::fileComplete}) {
        SCOPED_TRACE(enumToString(refused).toStdString());
        reset();
        prepare({file(QStringLiteral("a"), content(5, 'a')), file(QStringLiteral("b"), content(5, 'b'))});
        destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
            if (frame.header.type != refused)
                return std::nullopt;
            return Action::reply(MessageType::error, [&](MessageHeader& header) {
                header.errorCode = QStringLiteral("transfer_refused");
                header.errorMessage = reason;
            });
        });

        transfer();

        EXPECT_EQ(destination->receivedTypes().last(), enumToString(refused));
        EXPECT_FALSE(destination->receivedTypes().contains("verificationRequest"));
        const TransferProgress& progress = engine->progress();
        EXPECT_EQ(progress.error(), "The new computer refused the transfer: " + reason);
        EXPECT_FALSE(progress.isTransferring());
        EXPECT_FALSE(progress.isComplete());
        EXPECT_FALSE(progress.isResumable());
    }
}

// A destination that answers with what cannot be read, or says more than a sound destination
// could of this transfer: each case ends the run with a clear error, or keeps no more than the
// transfer could hold, and the destination's words are shown as words.
TEST_F(SourceTransferTest, HostileAnswersEndClearlyOrAreKeptWithinTheTransfer)
{
    // A frame of this header, as the destination's connection would carry it.
    const auto rawFrame = [](const QByteArray& header) {
        QByteArray frame(4, '\0');
        qToBigEndian(std::uint32_t(header.size()), frame.data());
        return frame + header;
    };
    // Prefix of the error for an answer that cannot be read. A case expects the run's error to
    // start with it.
    const QByteArray unreadablePrefix = "The other computer sent a message that cannot be read (";
    const QString hidden = QStringLiteral("line\nbreak\u202Eesrever");
    const QString hiddenShown = QStringLiteral("line<U+000A>break<U+202E>esrever");
    // A verification answer with `many` hashes, file issues and files placed beside another.
    const auto manyEntries = [](int many) {
        QByteArray shared;
        QByteArray issues;
        QByteArray hashes;
        for (int i = 0; i < many; ++i) {
            const QByteArray n = QByteArray::number(i);
            shared += QByteArray(i ? "," : "") + R"({"relativePath":"~/s)" + n + R"(","categoryID":"userFiles","place":"~/p)"
                + n + R"(","placedAs":"~/q)" + n + R"("})";
            issues += QByteArray(i ? "," : "") + R"({"path":"~/f)" + n + R"(","categoryID":"userFiles","reason":"r"})";
            hashes += QByteArray(i ? "," : "") + R"({"filePath":"~/h)" + n + R"(","sha256Hash":"00","size":1})";
        }
        return R"({"fileHashes":[)" + hashes + R"(],"account":{"filesCompleted":2,)"
            + R"("entries":{"categories":[],"fileIssues":[)" + issues + R"(],"notMoved":[],"conflicts":[],)"
            + R"("verificationMismatches":[],"sharedPlaces":[)" + shared + "]}}}";
    };

    struct Case {
        const char* name;
        // The frame the answer is given to, and the answer; none: the default.
        MessageType answered;
        std::function<std::optional<Action>(test::MemoryConnection&)> answer;
        // What the run ends with: an error starting so, or none when it completes.
        std::optional<QString> error;
        // The error is a refusal, not a lost connection.
        bool refused = false;
    };
    // The first four cases send a field of the wrong JSON type or sign, which ends the run as
    // unreadable, not as a refusal. The next two pass hidden characters and expect them shown
    // escaped. The last two test trimming and the size limit of a verification answer.
    const std::vector<Case> cases = {
        {"a refusal whose reason is a number", MessageType::chunkData,
         [&](test::MemoryConnection& there) {
             there.sendRaw(rawFrame(R"({"type":"error","transferID":"","sequenceNumber":1,)"
                                    R"("errorCode":"transfer_refused","errorMessage":7})"));
             // The hook already sent its own frame, so silent keeps the destination from adding a
             // default answer.
             return Action::silent();
         },
         QString::fromUtf8(unreadablePrefix)},
        {"a full disk whose code is a list", MessageType::chunkData,
         [&](test::MemoryConnection& there) {
             there.sendRaw(rawFrame(R"({"type":"error","transferID":"","sequenceNumber":1,)"
                                    R"("errorCode":["disk_full"],"errorMessage":"Insufficient disk space"})"));
             return Action::silent();
         },
         QString::fromUtf8(unreadablePrefix)},
        {"a full disk that needs less than nothing", MessageType::chunkData,
         [&](test::MemoryConnection& there) {
             there.sendRaw(rawFrame(R"({"type":"error","transferID":"","sequenceNumber":1,)"
                                    R"("errorCode":"disk_full","spaceNeeded":-1,"spaceAvailable":0})"));
             return Action::silent();
         },
         QString::fromUtf8(unreadablePrefix)},
        {"an unreadable answer to the verification", MessageType::verificationRequest,
         [&](test::MemoryConnection& there) {
             there.sendRaw(rawFrame(R"({"type":"error","transferID":"","sequenceNumber":9,)"
                                    R"("errorCode":"transfer_refused","errorMessage":{"why":1}})"));
             return Action::silent();
         },
         QString::fromUtf8(unreadablePrefix)},
        {"a refusal whose reason is long and hides characters", MessageType::chunkData,
         [&](test::MemoryConnection&) {
             return Action::reply(MessageType::error, [&](MessageHeader& header) {
                 header.errorCode = QStringLiteral("transfer_refused");
                 header.errorMessage = hidden + QString(900'000, QLatin1Char('x'));
             });
         },
         QStringLiteral("The new computer refused the transfer: ") + hiddenShown, true},
        {"a full disk in a folder whose name hides characters", MessageType::chunkData,
         [&](test::MemoryConnection&) {
             return Action::reply(MessageType::error, [&](MessageHeader& header) {
                 header.errorCode = QStringLiteral("disk_full");
                 header.spaceNeeded = 2'000'000;
                 header.spaceAvailable = 1'000;
                 header.spaceFolder = hidden;
             });
         },
         QStringLiteral("Not enough disk space in ") + hiddenShown},
        {"a verification answer listing ten thousand of everything", MessageType::verificationRequest,
         [&](test::MemoryConnection&) {
             Action answer = Action::reply(MessageType::verificationResponse,
                                           [](MessageHeader& header) { header.accountEntries = true; });
             answer.payload = manyEntries(10'000);
             return answer;
         },
         std::nullopt},
        {"a verification answer larger than a sound one of the transfer", MessageType::verificationRequest,
         [&](test::MemoryConnection&) {
             Action answer = Action::reply(MessageType::verificationResponse,
                                           [](MessageHeader& header) { header.accountEntries = true; });
             answer.payload = manyEntries(100'000);
             return answer;
         },
         QStringLiteral("The other computer sent a record too large to accept ("), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        prepare({file(QStringLiteral("a"), content(5, 'a')), file(QStringLiteral("b"), content(5, 'b'))});
        destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
            if (frame.header.type != c.answered)
                return std::nullopt;
            // The hook is handed the destination's end, so cases can write raw bytes through it.
            return c.answer(*destinationConnection);
        });

        destination->start();
        ASSERT_TRUE(test::run(engine->startTransfer()));

        const TransferProgress& progress = engine->progress();
        EXPECT_FALSE(progress.isTransferring());
        if (c.error) {
            const QString error = progress.error().value_or(QString());
            // Every error must start with the case's text and stay at most 2000 characters long,
            // even for the 900,000-character reason.
            EXPECT_TRUE(error.startsWith(*c.error)) << error.toStdString();
            EXPECT_LE(error.size(), 2000);
            // Only the refusal and the oversized record count as refusals; the unreadable cases do
            // not.
            EXPECT_EQ(progress.isRefused(), c.refused);
            if (c.refused) {
                EXPECT_FALSE(progress.isResumable()) << "no connection was lost";
            }
            EXPECT_FALSE(progress.isComplete()) << "never done";
            EXPECT_FALSE(destination->receivedTypes().contains("transferComplete"));
            // An ended run has nothing more to check, so the completion checks are skipped.
            continue;
        }
        EXPECT_TRUE(progress.isComplete());
        // At most the two real files count as checked, however many hashes the answer lists.
        EXPECT_LE(progress.verificationFilesChecked(), 2);
        const std::optional<TransferAccount>& agreed = progress.agreedAccount();
        ASSERT_TRUE(agreed && agreed->entries);
        // Ten thousand shared places and issues are trimmed to the two the transfer can have.
        EXPECT_EQ(agreed->entries->sharedPlaces.size(), 2) << "no more than the transfer has entries";
        EXPECT_EQ(agreed->entries->fileIssues.size(), 2);
    }
}

// Chunk retries, traced per case. Three nacks fail the file after 3 sends. Two nacks then the
// default answer succeed on send 3. A MiB + 5 file sends chunk 0 three times and chunk 1 three
// times, because the count restarts per chunk, for 6 sends. A fileAck to a chunk counts as a
// rejection, so 2 sends. An error frame fails the file after 1 send.
TEST_F(SourceTransferTest, RejectedChunksAreResentUpToThreeTimes)
{
    // A chunkNack carrying `message` as its error text.
    const auto nack = [](const QString& message) {
        return Action::reply(MessageType::chunkNack, [message](MessageHeader& header) {
            header.errorMessage = message;
        });
    };
    const struct {
        const char* name;
        qsizetype size;
        // The answers to the chunk sends, in order; past the list every chunk is acknowledged.
        std::vector<std::optional<Action>> answers;
        int sends;
        std::optional<QString> error;
    } cases[] = {
        {"three rejections", 10, {nack("Hash mismatch"), nack("Hash mismatch"), nack("Hash mismatch")}, 3,
         QStringLiteral("~/f: Failed to transfer ~/f chunk 0 after maximum retries")},
        {"accepted on the third send", 10, {nack("Hash mismatch"), nack("Protected path")}, 3, std::nullopt},
        {"the attempts start again at the next chunk",
         MiB + 5,
         {nack("x"), nack("x"), std::nullopt, nack("x"), nack("x")},
         6,
         std::nullopt},
        {"an unexpected answer counts as a rejection", 10, {Action::reply(MessageType::fileAck)}, 2, std::nullopt},
        {"an error frame without text", 10, {Action::reply(MessageType::error)}, 1,
         QStringLiteral("~/f: Invalid protocol message: Unexpected error during chunk transfer")},
        {"an error frame with text",
         10,
         {Action::reply(MessageType::error, [](MessageHeader& header) { header.errorMessage = QStringLiteral("boom"); })},
         1,
         QStringLiteral("~/f: Invalid protocol message: boom")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        reset();
        const QByteArray bytes = content(testCase.size, 'q');
        prepare({file(QStringLiteral("f"), bytes), file(QStringLiteral("g"), content(3, 'g'))});
        // Shared so that the hook, which is copied into the destination, pops one answer per send
        // of a chunk of ~/f across calls. A nullopt in the list gives that send the default
        // answer, and so does any send once the list is empty.
        auto answers = std::make_shared<std::vector<std::optional<Action>>>(testCase.answers);
        destination->onFrame([answers](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
            // Only chunk sends of ~/f consume answers, so g always gets default answers.
            if (frame.header.type != MessageType::chunkData || *frame.header.filePath != QStringLiteral("~/f")
                || answers->empty()) {
                return std::nullopt;
            }
            auto answer = answers->front();
            answers->erase(answers->begin());
            return answer;
        });

        transfer();

        std::vector<ReceivedMessage> sends;
        for (const auto& frame : destination->framesOf(MessageType::chunkData)) {
            if (*frame.header.filePath == QStringLiteral("~/f"))
                sends.push_back(frame);
        }
        EXPECT_EQ(int(sends.size()), testCase.sends);
        // A re-sent chunk carries the same bytes and hash under a new number.
        for (size_t i = 1; i < sends.size(); ++i) {
            if (*sends[i].header.chunkIndex != *sends[i - 1].header.chunkIndex)
                continue;
            EXPECT_EQ(sends[i].payload, sends[i - 1].payload);
            EXPECT_EQ(sends[i].header.chunkHash, sends[i - 1].header.chunkHash);
            EXPECT_GT(sends[i].header.sequenceNumber, sends[i - 1].header.sequenceNumber);
        }
        if (testCase.error) {
            EXPECT_EQ(fileErrorTexts(), QStringList{*testCase.error});
            EXPECT_EQ(statusOf(QStringLiteral("~/f")), Status::failed);
            // On failure only g counts as completed. The run still completes.
            EXPECT_EQ(engine->progress().filesCompleted(), 1);
        } else {
            EXPECT_TRUE(fileErrorTexts().isEmpty()) << fileErrorTexts().join(", ").toStdString();
            EXPECT_EQ(statusOf(QStringLiteral("~/f")), Status::completed);
            EXPECT_EQ(destination->files().value(QStringLiteral("~/f")), bytes);
            EXPECT_EQ(engine->progress().filesCompleted(), 2);
        }
        // A failed file does not stop the transfer.
        EXPECT_EQ(statusOf(QStringLiteral("~/g")), Status::completed);
        EXPECT_TRUE(engine->progress().isComplete());
    }
}

// A chunkAck in answer to f's fileComplete fails f with a protocol error naming both types. g is
// still sent and completes.
TEST_F(SourceTransferTest, AFileCompletionAnsweredByAnythingButItsAcknowledgementFailsTheFile)
{
    prepare({file(QStringLiteral("f"), content(10, 'a')), file(QStringLiteral("g"), content(10, 'b'))});
    destination->onFrame([](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::fileComplete && *frame.header.filePath == QStringLiteral("~/f"))
            return Action::reply(MessageType::chunkAck);
        return std::nullopt;
    });

    transfer();

    EXPECT_EQ(fileErrorTexts(), QStringList{"~/f: Invalid protocol message: Expected fileAck, got chunkAck"});
    EXPECT_EQ(statusOf(QStringLiteral("~/f")), Status::failed);
    EXPECT_EQ(statusOf(QStringLiteral("~/g")), Status::completed);
    EXPECT_EQ(engine->progress().filesCompleted(), 1);
}

// "three" has 2 MiB + 10 bytes, so chunks 0 and 1 are MiB each and chunk 2 is 10 bytes. With chunk
// 0 last acknowledged, chunks 1 and 2 are sent. With chunk 2, nothing of the file is sent, but it
// is still closed. An index of 7, past the file's last chunk, or a checkpoint naming another file,
// restarts the file from chunk 0.
TEST_F(SourceTransferTest, ResumesFromTheDestinationsCheckpoint)
{
    const QByteArray three = content(2 * MiB + 10, 'r');
    const struct {
        const char* name;
        std::optional<QString> inProgressPath;
        quint32 lastAcknowledgedChunk;
        bool asPayload;
        std::vector<quint32> chunks;
    } cases[] = {
        {"in the middle of the file", QStringLiteral("~/three"), 0, false, {1, 2}},
        {"in the middle, the checkpoint as payload", QStringLiteral("~/three"), 1, true, {2}},
        {"at the file's end", QStringLiteral("~/three"), 2, false, {}},
        {"past the file's end starts it again", QStringLiteral("~/three"), 7, false, {0, 1, 2}},
        {"a checkpoint of another file", QStringLiteral("~/other"), 1, false, {0, 1, 2}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        reset();
        // "done" is listed as complete in every case, so it is never sent.
        prepare({file(QStringLiteral("done"), content(300, 'd')), file(QStringLiteral("three"), three)});
        ResumeState checkpoint;
        checkpoint.transferID = engine->transferID();
        checkpoint.sourceHostname = QStringLiteral("old-laptop");
        checkpoint.createdAt = checkpoint.updatedAt = clock.now();
        checkpoint.completedFiles = {QStringLiteral("~/done")};
        checkpoint.inProgressFile =
            ResumeState::InProgressFile{*testCase.inProgressPath, QStringLiteral("userFiles"),
                                        testCase.lastAcknowledgedChunk, 123};
        // The second argument decides whether the checkpoint goes as a payload or in the header;
        // both must decode to the same state.
        destination->setCheckpoint(json::encode(checkpoint), testCase.asPayload);

        transfer();

        ASSERT_TRUE(engine->resumeState());
        // The engine keeps the checkpoint exactly as the destination told it.
        EXPECT_EQ(*engine->resumeState(), checkpoint);
        EXPECT_EQ(chunkIndexes(), testCase.chunks);
        // The whole-file hash covers the skipped prefix too.
        const auto completion = destination->framesOf(MessageType::fileComplete);
        ASSERT_EQ(completion.size(), 1u);
        EXPECT_EQ(*completion.front().header.filePath, QStringLiteral("~/three"));
        EXPECT_EQ(*completion.front().header.chunkHash, Sha256::hex(three));

        // The file the checkpoint lists as done is counted with its full size and not sent; the
        // resumed file shows the chunks sent now, and the transfer counts it whole, with what the
        // earlier run sent of it: the transfer's figures are the whole transfer's.
        quint64 sentBytes = 0;
        // Bytes of the chunks sent in this run. For index 2 that is min(MiB, 2 MiB + 10 - 2 MiB) =
        // 10, so the case with chunks {1, 2} sends MiB + 10 bytes.
        for (const quint32 index : testCase.chunks)
            sentBytes += quint64(std::min<qsizetype>(MiB, three.size() - qsizetype(index) * MiB));
        const TransferProgress& progress = engine->progress();
        // The whole transfer: 300 bytes for "done" plus every byte of "three", whatever part of it
        // this run sent.
        EXPECT_EQ(progress.bytesTransferred(), 300 + quint64(three.size()));
        EXPECT_EQ(progress.currentFileBytesTransferred(), sentBytes);
        EXPECT_EQ(progress.filesCompleted(), 2);
        EXPECT_EQ(statusOf(QStringLiteral("~/done")), Status::completed);
        EXPECT_TRUE(progress.isComplete());
    }
}

// The checkpoint tells what each completed file was when it was sent. One that is another file
// here by now is sent again, from its start, telling what it is now; one as it was, or gone
// since, is passed over. What the checkpoint holds counts as moved from its answer on, and a
// file sent again counts once.
TEST_F(SourceTransferTest, AResumeSendsAgainACompletedFileThatChangedSinceItWasSent)
{
    // "same" still matches its recorded stamp and is passed over. "edited" was recorded with size
    // 199 and is 200 bytes now, so it is sent again from its start. "gone" is missing and is
    // passed over whatever stamp it has. Bytes counted when edited's chunk goes are 100 + 50; at
    // the end they are 100 + 200 + 50 = 350.
    const QByteArray same = content(100, 's');
    const QByteArray edited = content(200, 'e');
    prepare({file(QStringLiteral("same"), same), file(QStringLiteral("edited"), edited),
             missing(QStringLiteral("gone"), 50)});
    ResumeState checkpoint;
    checkpoint.transferID = engine->transferID();
    checkpoint.createdAt = checkpoint.updatedAt = clock.now();
    checkpoint.completedFiles = {QStringLiteral("~/same"), QStringLiteral("~/edited"), QStringLiteral("~/gone")};
    // The stamp of "same" as it is now, so it matches the check the engine makes at resume.
    const DiskState sameNow = *FileStamp::of(folder.file(QStringLiteral("same")));
    DiskState editedThen = *FileStamp::of(folder.file(QStringLiteral("edited")));
    // A size one byte short of the 200 on disk makes the recorded stamp differ from the file now.
    editedThen.size = 199;
    checkpoint.sentAs = {{QStringLiteral("~/same"), FileStamp::text(sameNow)},
                         {QStringLiteral("~/edited"), FileStamp::text(editedThen)},
                         {QStringLiteral("~/gone"), FileStamp::text(editedThen)}};
    destination->setCheckpoint(json::encode(checkpoint), true);
    std::vector<quint64> countedAtFirstChunk;
    destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::chunkData)
            countedAtFirstChunk.push_back(engine->progress().bytesTransferred());
        return std::nullopt;
    });

    transfer();

    EXPECT_EQ(chunkSizes(), std::vector<qsizetype>{edited.size()});
    const auto completion = destination->framesOf(MessageType::fileComplete);
    ASSERT_EQ(completion.size(), 1u);
    EXPECT_EQ(completion.front().header.filePath, QStringLiteral("~/edited"));
    // The completion carries the file's stamp as it is now, so a later resume compares against it.
    EXPECT_EQ(completion.front().header.sentAs, FileStamp::text(*FileStamp::of(folder.file(QStringLiteral("edited")))));
    EXPECT_EQ(countedAtFirstChunk, std::vector<quint64>{100 + 50}) << "the file sent again no longer counts";
    const TransferProgress& progress = engine->progress();
    EXPECT_EQ(progress.bytesTransferred(), quint64(100 + 200 + 50));
    EXPECT_EQ(progress.filesCompleted(), 3);
    EXPECT_TRUE(progress.isComplete());
}

// What the checkpoint counted of a file is taken back when the file is not passed over and then
// not sent either: a completed file that changed here since, or the part of the file in
// progress, that the destination now keeps or that is no longer a file that can move. Each file
// counts once: as kept, or not moved, and no more as completed.
TEST_F(SourceTransferTest, AFileTheCheckpointCountedThatIsThenKeptOrLeftOutCountsOnce)
{
    // What happens to "later" while "first" is in flight: the destination keeps it, it is replaced
    // by a named pipe, or it is replaced by a link to a path that does not exist.
    enum class Then { keptThere, aPipe, aLinkToNothing };
    const struct {
        const char* name;
        bool inProgress;
        Then then;
        // Expected fileComplete count and filesCompleted.
        qint64 completed;
        // Expected filesSkipped in this side's own account.
        qint64 kept;
        QStringList notMoved;
    } cases[] = {
        {"a changed file the destination keeps", false, Then::keptThere, 0, 2, {}},
        {"a changed file now a pipe", false, Then::aPipe, 1, 0, {"~/later"}},
        {"a changed file now a link to nothing", false, Then::aLinkToNothing, 1, 0, {"~/later"}},
        {"the file in progress, kept", true, Then::keptThere, 0, 2, {}},
        {"the file in progress, now a pipe", true, Then::aPipe, 1, 0, {"~/later"}},
        {"the file in progress, now a link to nothing", true, Then::aLinkToNothing, 1, 0, {"~/later"}},
    };
    const QString applicationData = QStringLiteral("applicationData");
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        reset();
        // Not opened to be written again: the case before may have left a pipe there.
        ::unlink(QFile::encodeName(folder.file(QStringLiteral("later"))).constData());
        // 2 MiB + 10 bytes in applicationData, the second category, so "first" is always sent
        // before it.
        const TransferManifest::FileItem later = file(QStringLiteral("later"), content(2 * MiB + 10, 'l'), applicationData);
        prepare({file(QStringLiteral("first"), content(100, 'f')), later}, {QStringLiteral("userFiles"), applicationData});
        ResumeState checkpoint;
        checkpoint.transferID = engine->transferID();
        checkpoint.createdAt = checkpoint.updatedAt = clock.now();
        if (testCase.inProgress) {
            // With chunk 0 of "later" acknowledged, the checkpoint credits one MiB of it before
            // any chunk of this run.
            checkpoint.inProgressFile = ResumeState::InProgressFile{later.relativePath, applicationData, 0, MiB};
        } else {
            DiskState then = *FileStamp::of(later.absolutePath);
            // Recorded with size 10 against 2 MiB + 10 on disk, so the completed file counts as
            // changed and is not passed over.
            then.size = 10;
            checkpoint.completedFiles = {later.relativePath};
            checkpoint.sentAs = {{later.relativePath, FileStamp::text(then)}};
        }
        destination->setCheckpoint(json::encode(checkpoint));
        std::vector<quint64> countedAtFirstChunk;
        // The later file changes while the first one is sent, after the checkpoint was read.
        destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
            if (frame.header.type != MessageType::chunkData || frame.header.filePath != QStringLiteral("~/first"))
                return std::nullopt;
            countedAtFirstChunk.push_back(engine->progress().bytesTransferred());
            if (testCase.then == Then::keptThere) {
                // The keep case. The destination keeps "first" in its chunk answer and names
                // "later" as kept ahead, so neither file completes and both count as kept.
                return Action::reply(MessageType::chunkAck, [&frame](MessageHeader& header) {
                    header.filePath = frame.header.filePath;
                    header.chunkIndex = frame.header.chunkIndex;
                    header.fileKept = true;
                    header.keptAhead = QStringList{QStringLiteral("~/later")};
                });
            }
            // The other cases swap "later" for a pipe or a dangling link while "first" is in
            // flight, after the checkpoint was read. "later" then is no longer a file that can
            // move.
            const QByteArray path = QFile::encodeName(later.absolutePath);
            EXPECT_EQ(::unlink(path.constData()), 0);
            if (testCase.then == Then::aPipe)
                EXPECT_EQ(::mkfifo(path.constData(), 0644), 0);
            else
                EXPECT_EQ(::symlink(QFile::encodeName(folder.file(QStringLiteral("nowhere"))).constData(),
                                    path.constData()),
                          0);
            return std::nullopt;
        });

        transfer();

        // When the first chunk goes, the checkpoint's credit is in the count: MiB for the file in
        // progress, or the full size for the completed file.
        EXPECT_EQ(countedAtFirstChunk, std::vector<quint64>{testCase.inProgress ? quint64(MiB) : later.size})
            << "counted with the checkpoint";
        EXPECT_EQ(destination->framesOf(MessageType::fileComplete).size(), size_t(testCase.completed));
        const TransferProgress& progress = engine->progress();
        EXPECT_EQ(progress.filesCompleted(), testCase.completed);
        EXPECT_EQ(progress.ownAccount().filesSkipped, testCase.kept);
        QStringList notMoved;
        for (const TransferAccount::Entry& entry : progress.notMoved())
            notMoved.append(entry.path);
        EXPECT_EQ(notMoved, testCase.notMoved);
        // A file that is not moved drops out of the total, so the pipe and link cases count 1 of
        // 2.
        EXPECT_EQ(progress.totalFiles(), 2 - testCase.notMoved.size());
        // In the keep case "first" was kept, so its chunk adds nothing. Otherwise its 100 bytes
        // count. In both cases the credit for "later" was taken back.
        EXPECT_EQ(progress.bytesTransferred(), testCase.then == Then::keptThere ? 0u : 100u)
            << "the first file's chunk where the destination took it, and nothing of the later file";
        EXPECT_EQ(progress.categoryProgress().at(applicationData).filesCompleted, 0);
        EXPECT_EQ(progress.categoryProgress().at(applicationData).bytesTransferred, 0u);
        EXPECT_TRUE(progress.isComplete());
    }
}

// The destination says which conflict policy decides about the files it already has: the source
// keeps what it said, also when it is not the one chosen here; an earlier destination says none.
TEST_F(SourceTransferTest, KeepsTheConflictPolicyTheDestinationSaysItApplies)
{
    // One destination tells "skip" while this side chose keepNewer. An older destination tells
    // nothing, which must leave the applied policy empty.
    for (const std::optional<ConflictPolicy> told :
         {std::optional(ConflictPolicy::skip), std::optional<ConflictPolicy>()}) {
        SCOPED_TRACE(told ? "told" : "an earlier destination");
        reset();
        engine->setConflictPolicy(ConflictPolicy::keepNewer);
        prepare({file(QStringLiteral("a"), content(10, 'a'))});
        destination->onFrame([told](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
            if (frame.header.type != MessageType::manifest)
                return std::nullopt;
            return Action::reply(MessageType::manifestAck, [told](MessageHeader& ack) { ack.conflictPolicy = told; });
        });

        transfer();

        const auto sent = destination->framesOf(MessageType::manifest);
        ASSERT_EQ(sent.size(), 1u);
        // The manifest still carries this side's own keepNewer; only the applied policy follows
        // the acknowledgement.
        EXPECT_EQ(TransferManifest::decodedFromPeer(*sent.front().payload).conflictPolicy, ConflictPolicy::keepNewer);
        EXPECT_EQ(engine->progress().appliedConflictPolicy(), told);
        EXPECT_TRUE(engine->progress().isComplete());
    }
}

TEST_F(SourceTransferTest, ACheckpointThatDoesNotDecodeIsIgnored)
{
    prepare({file(QStringLiteral("a"), content(10, 'a'))});
    // The transferID is a number here, so the checkpoint fails to decode and the transfer starts
    // over from chunk 0.
    destination->setCheckpoint("{\"transferID\": 5}");

    transfer();

    EXPECT_FALSE(engine->resumeState());
    EXPECT_EQ(chunkIndexes(), std::vector<quint32>{0});
    EXPECT_TRUE(engine->progress().isComplete());
}

// Eight items. Three are missing and not in the checkpoint, so they are reported as not moved. The
// missing done-before.txt is listed complete in the checkpoint and counts as done. Two present
// files with placeholder-like names are sent like any file. orphan's category is not in the order,
// so it is never sent. totalFiles is 8 - 3 = 5, and four files complete: the readable one, the two
// placeholder-like ones and done-before.txt.
TEST_F(SourceTransferTest, FilesGoneSinceTheListingAreNotMovedWithTheirReasonOnBothSides)
{
    const QString developerTools = QStringLiteral("engineeringTools");
    prepare({file(QStringLiteral("readable"), content(10, 'a')),
             missing(QStringLiteral("gone.txt"), 40),
             file(QStringLiteral("Cloud/.Report.pdf.icloud"), content(160, 'i')),
             file(QStringLiteral("Cloud/Upper.ICLOUD"), content(20, 'u')),
             missing(QStringLiteral("gone.icloud"), 7),
             missing(QStringLiteral("done-before.txt"), 90),
             missing(QStringLiteral("tools/.zshrc"), 30, developerTools),
             file(QStringLiteral("orphan"), content(5, 'o'), QStringLiteral("notInTheOrder"))},
            {QStringLiteral("userFiles"), developerTools});
    ResumeState checkpoint;
    checkpoint.transferID = engine->transferID();
    checkpoint.createdAt = checkpoint.updatedAt = clock.now();
    checkpoint.completedFiles = {QStringLiteral("~/done-before.txt")};
    destination->setCheckpoint(json::encode(checkpoint));

    transfer();

    // The category with a handler finds its unreadable files before any file is handled; the
    // file sender finds them in a category without one. Both are named home-relative and are
    // no failures; the one done before is done.
    EXPECT_EQ(fileErrorTexts(), QStringList());
    // Ordered as found: the two userFiles entries first, then the engineeringTools one.
    const QStringList gone{"~/gone.txt: No longer on the source", "~/gone.icloud: No longer on the source",
                           "~/tools/.zshrc: No longer on the source"};
    EXPECT_EQ(notMovedTexts(), gone);
    QStringList skips;
    // Each not-moved file also reaches the destination as a fileSkip, with the same text and the
    // notMoved code.
    for (const auto& frame : destination->framesOf(MessageType::fileSkip)) {
        skips.append(*frame.header.filePath + ": " + *frame.header.errorMessage);
        EXPECT_EQ(frame.header.errorCode, QString::fromLatin1(ErrorCode::notMoved));
    }
    EXPECT_EQ(skips, gone);
    EXPECT_EQ(engine->progress().totalFiles(), 5) << "what was meant to move";
    // A name like another platform's cloud placeholder is sent like any file.
    EXPECT_EQ(destination->files().keys().size(), 3);
    EXPECT_TRUE(destination->files().contains(QStringLiteral("~/Cloud/.Report.pdf.icloud")));
    EXPECT_TRUE(destination->files().contains(QStringLiteral("~/Cloud/Upper.ICLOUD")));

    const TransferProgress& progress = engine->progress();
    EXPECT_EQ(progress.iCloudStubsSkipped(), 0);
    // Sent, and done before.
    EXPECT_EQ(progress.filesCompleted(), 4);
    EXPECT_EQ(statusOf(QStringLiteral("~/gone.txt")), Status::skipped);
    EXPECT_EQ(statusOf(QStringLiteral("~/Cloud/.Report.pdf.icloud")), Status::completed);
    EXPECT_EQ(statusOf(QStringLiteral("~/done-before.txt")), Status::completed);
    EXPECT_EQ(statusOf(QStringLiteral("~/tools/.zshrc")), Status::skipped);
    // Never sent, because its category is outside the order, so it stays pending without an error.
    EXPECT_EQ(statusOf(QStringLiteral("~/orphan")), Status::pending);
    EXPECT_EQ(progress.categoryProgress().at("engineeringTools").status, CategoryProgress::Status::completed);
    EXPECT_TRUE(progress.isComplete());
}

// A named pipe stands where a 10-byte file was listed. Opening a pipe to read blocks until a
// writer appears. The engine reports it as no longer a regular file, sends no chunk, and still
// completes.
TEST_F(SourceTransferTest, AFileThatIsNoRegularFileIsNotRead)
{
    const QString pipe = folder.file(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    TransferManifest::FileItem item;
    item.absolutePath = pipe;
    item.relativePath = QStringLiteral("~/pipe");
    item.size = 10;
    item.categoryID = QStringLiteral("engineeringTools");
    prepare({item});

    transfer();

    EXPECT_EQ(fileErrorTexts(), QStringList());
    EXPECT_EQ(notMovedTexts(), QStringList{"~/pipe: No longer a regular file"});
    EXPECT_TRUE(destination->framesOf(MessageType::chunkData).empty());
    EXPECT_TRUE(engine->progress().isComplete());
}

// A device put at a file's name between the listing and the read, in a small file's place (read
// where it is sent) and in a large one's (read on another thread), is never opened: opening some
// devices does things.
TEST_F(SourceTransferTest, ADeviceSwappedInAtAFilesNameIsNeverOpenedAndTheFileIsNotMoved)
{
    // Making a character device node takes root privileges, so the test is skipped for other
    // users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    const auto small = file(QStringLiteral("small.txt"), content(100, 's'));
    const auto large = file(QStringLiteral("large.bin"), content(2 * MiB, 'l'));
    const auto kept = file(QStringLiteral("kept.txt"), content(10, 'k'));
    prepare({small, large, kept});
    std::vector<std::unique_ptr<test::OpenWatch>> watches;
    // Both the small and the large file are swapped for a device after prepare, so the swap
    // happens between listing and reading.
    for (const auto& item : {small, large}) {
        const QByteArray path = QFile::encodeName(item.absolutePath);
        ASSERT_EQ(::unlink(path.constData()), 0);
        // Of the kind of /dev/null, which does nothing when opened.
        ASSERT_EQ(::mknod(path.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
        // Each watch counts opens of its path, so a zero below proves the engine never opened the
        // device.
        watches.push_back(std::make_unique<test::OpenWatch>(item.absolutePath));
        ASSERT_TRUE(watches.back()->isValid());
    }

    transfer();

    for (const auto& watch : watches)
        EXPECT_EQ(watch->opens(), 0);
    const QStringList notMoved{"~/small.txt: No longer a regular file", "~/large.bin: No longer a regular file"};
    EXPECT_EQ(notMovedTexts(), notMoved);
    QStringList skips;
    for (const auto& frame : destination->framesOf(MessageType::fileSkip)) {
        skips.append(*frame.header.filePath + ": " + *frame.header.errorMessage);
        EXPECT_EQ(frame.header.errorCode, QString::fromLatin1(ErrorCode::notMoved));
    }
    EXPECT_EQ(skips, notMoved);
    // Only kept.txt reaches the destination.
    EXPECT_EQ(destination->files().keys(), QStringList{"~/kept.txt"});
    EXPECT_EQ(fileErrorTexts(), QStringList());
    EXPECT_TRUE(engine->progress().isComplete());

    // Run after the zero-open checks, so whatever this does at the small file's path cannot affect
    // them.
    test::expectWatchSeesAnOpen(*watches.front(), small.absolutePath);
}

// Root moving another account's home reaches each file from the home one folder at a time and
// follows no link: a folder the account swaps for a link to one of root's after the listing
// leads nowhere, and root's file there is neither read nor sent.
TEST_F(SourceTransferTest, RootInAnotherAccountsHomeReadsNothingThroughAFolderSwappedForALink)
{
    // Creating another account and changing owners needs root, so the test is skipped for other
    // users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "reading another account's home as root needs root";
    test::TestAccount ann;
    ASSERT_TRUE(ann.isValid());
    // Puts the moved home back to an empty string when the test leaves, including through an early
    // ASSERT return.
    const auto ownHome = qScopeGuard([] { AppPaths::setMovedHome(QString()); });
    AppPaths::setMovedHome(ann.home());
    const QByteArray secret = "root's own words, for root alone";
    // Mode 0600, so only root can read it.
    const QString rootsFile = folder.write(QStringLiteral("roots/notes.txt"), secret, 0600);
    const QString rootsFolder = QFileInfo(rootsFile).path();
    // A file of hers, with every folder on its way below her home hers too.
    const auto annWrites = [&](const QString& relative, const QByteArray& bytes) {
        const QString path = ann.file(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly) && written.write(bytes) == bytes.size());
        written.close();
        for (QString at = path; at != ann.home(); at = QFileInfo(at).path())
            ASSERT_EQ(::lchown(QFile::encodeName(at).constData(), ann.uid(), ann.gid()), 0);
    };
    // Of the length of root's, which the listing's size would let through.
    annWrites(QStringLiteral("Documents/sub/notes.txt"), content(secret.size(), 'a'));
    annWrites(QStringLiteral("Documents/letter.txt"), content(20, 'b'));
    // Listed as the source lists her home, with the folder still hers.
    const QList<TransferManifest::FileItem> items =
        CategoryTransferHandler::enumeratePaths({QStringLiteral("~/Documents")}, QStringLiteral("userFiles"), nullptr);
    ASSERT_EQ(items.size(), 2);
    prepare(items);
    // Then she swaps the folder on the way for a link to root's.
    const QByteArray sub = QFile::encodeName(ann.file(QStringLiteral("Documents/sub")));
    // The real folder is moved aside, a link to root's folder takes its name, and the link is
    // given to the account, all after the listing.
    ASSERT_EQ(::rename(sub.constData(), QFile::encodeName(ann.file(QStringLiteral("Documents/old"))).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(rootsFolder).constData(), sub.constData()), 0);
    ASSERT_EQ(::lchown(sub.constData(), ann.uid(), ann.gid()), 0);
    test::OpenWatch watch(rootsFile);
    ASSERT_TRUE(watch.isValid());

    transfer();

    EXPECT_EQ(watch.opens(), 0);
    EXPECT_EQ(destination->files().keys(), QStringList{"~/Documents/letter.txt"});
    for (const auto& frame : destination->framesOf(MessageType::chunkData))
        EXPECT_FALSE(frame.payload.value_or(QByteArray()).contains(secret));
    const QString why = QStringLiteral("A symbolic link took the place of a folder on its way, and is not followed");
    EXPECT_EQ(notMovedTexts(), QStringList{"~/Documents/sub/notes.txt: " + why});
    const std::vector<ReceivedMessage> skips = destination->framesOf(MessageType::fileSkip);
    ASSERT_EQ(skips.size(), 1u);
    EXPECT_EQ(skips.front().header.errorMessage, why);
    EXPECT_TRUE(engine->progress().isComplete());
}

// "grown" was listed at MiB + 5 but is 2 MiB + 100 on disk, and "shrunk" was listed at 3 MiB but
// is MiB - 1. Both fail before any chunk with "changed after the transfer began". "edited" is
// rewritten with the same size after its first chunk, so only its content shows the change, and it
// fails as "changed while it was being sent". Only "unchanged" completes.
TEST_F(SourceTransferTest, AFileThatChangedSinceTheManifestOrWhileItIsSentIsReportedNotCompleted)
{
    const QByteArray grown = content(2 * MiB + 100, 'g');
    const QByteArray shrunk = content(MiB - 1, 's');
    auto grownItem = file(QStringLiteral("grown"), grown);
    grownItem.size = MiB + 5;
    auto shrunkItem = file(QStringLiteral("shrunk"), shrunk);
    shrunkItem.size = 3 * MiB;
    const QByteArray edited = content(4 * MiB, 'e');
    auto editedItem = file(QStringLiteral("edited"), edited);
    const auto unchangedItem = file(QStringLiteral("unchanged"), content(10, 'u'));
    prepare({grownItem, shrunkItem, editedItem, unchangedItem});
    // The edited file is written to while its first chunk travels; its later chunks are read
    // afterwards.
    destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        // The new content has the same 4 MiB size and a different seed, so the difference shows in
        // the bytes alone.
        if (frame.header.type == MessageType::chunkData && frame.header.filePath == QStringLiteral("~/edited")
            && frame.header.chunkIndex == 0u)
            folder.write("edited", content(4 * MiB, 'E'));
        return std::nullopt;
    });

    transfer();

    // Nothing of a file that is not the manifest's any more is sent: its size could not match.
    EXPECT_EQ(destination->framesOf(MessageType::fileComplete).size(), 1u);
    std::vector<QString> skipped;
    for (const auto& frame : destination->framesOf(MessageType::fileSkip))
        skipped.push_back(*frame.header.filePath + ": " + *frame.header.errorMessage);
    // Each failed file is also reported to the destination as a fileSkip with its reason.
    EXPECT_EQ(skipped, (std::vector<QString>{"~/grown: The file changed after the transfer began",
                                             "~/shrunk: The file changed after the transfer began",
                                             "~/edited: The file changed while it was being sent"}));
    EXPECT_EQ(fileErrorTexts(), QStringList({"~/grown: The file changed after the transfer began",
                                             "~/shrunk: The file changed after the transfer began",
                                             "~/edited: The file changed while it was being sent"}));
    for (const char* name : {"~/grown", "~/shrunk", "~/edited"})
        EXPECT_EQ(statusOf(name), Status::failed) << name;
    EXPECT_EQ(statusOf("~/unchanged"), Status::completed);
    EXPECT_EQ(engine->progress().filesCompleted(), 1);
    // A file that changed while it was read failed, and is no mismatch besides.
    EXPECT_EQ(engine->progress().verificationMismatches(), QStringList());
    EXPECT_TRUE(engine->progress().isComplete());
}

// Two entries the listing could not take, one per category. Both are reported here as file errors
// in their own categories, and the destination reads them from the manifest rather than from
// fileSkip frames. The two real files still complete.
TEST_F(SourceTransferTest, WhatTheListingCouldNotTakeIsReportedHereAndToTheDestinationInItsCategory)
{
    const QString tools = QStringLiteral("engineeringTools");
    prepare({file(QStringLiteral("a"), content(10, 'a')), file(QStringLiteral("b"), content(10, 'b'), tools)},
            {QStringLiteral("userFiles"), tools},
            {{QStringLiteral("~/caf\uFFFD.txt"), QStringLiteral("userFiles"), QStringLiteral("The name is not valid UTF-8")},
             {QStringLiteral("~/deep"), tools, QStringLiteral("The path is longer than the system allows")}});

    transfer();

    EXPECT_EQ(fileErrorTexts(), QStringList({"~/caf\uFFFD.txt: The name is not valid UTF-8",
                                             "~/deep: The path is longer than the system allows"}));
    EXPECT_EQ(engine->progress().fileErrors().at(1).categoryID, tools);
    // The destination learns of them from the manifest; no frame is spent on them.
    const std::vector<ReceivedMessage> manifests = destination->framesOf(MessageType::manifest);
    ASSERT_EQ(manifests.size(), 1u);
    ASSERT_TRUE(manifests.front().payload);
    EXPECT_EQ(TransferManifest::decoded(*manifests.front().payload).unlisted, engine->manifest()->unlisted);
    EXPECT_TRUE(destination->framesOf(MessageType::fileSkip).empty());
    EXPECT_EQ(engine->progress().filesCompleted(), 2);
    EXPECT_TRUE(engine->progress().isComplete());
}

// The checkpoint lists kept and edited as done, so only "new" is sent. The destination holds kept
// as the source has it now, edited as it was before the source's copy changed, and new as sent.
// Reading the files again here finds edited alone different, and all three count as checked.
TEST_F(SourceTransferTest, FilesOfAnEarlierRunAreVerifiedByReadingThemAgain)
{
    const QByteArray same = content(3000, 's');
    const QByteArray sent = content(10, 'n');
    prepare({file(QStringLiteral("kept"), same), file(QStringLiteral("edited"), content(20, 'e')),
             file(QStringLiteral("new"), sent)});
    ResumeState checkpoint;
    checkpoint.transferID = engine->transferID();
    checkpoint.createdAt = checkpoint.updatedAt = clock.now();
    checkpoint.completedFiles = {QStringLiteral("~/kept"), QStringLiteral("~/edited")};
    destination->setCheckpoint(json::encode(checkpoint));
    // What the destination holds of the earlier run's files: one as the source has it now, one
    // as it was before the source's copy was edited.
    destination->setVerificationHashes({{QStringLiteral("~/kept"), Sha256::hex(same), 3000},
                                        {QStringLiteral("~/edited"), Sha256::hex(content(20, 'E')), 20},
                                        {QStringLiteral("~/new"), Sha256::hex(sent), 10}},
                                       true);

    transfer();

    EXPECT_EQ(chunkSizes(), (std::vector<qsizetype>{10})) << "only the new file is sent";
    EXPECT_EQ(engine->progress().verificationMismatches(), QStringList{"~/edited"});
    EXPECT_EQ(engine->progress().verificationFilesChecked(), 3);
    EXPECT_TRUE(engine->progress().isComplete());
}

// a is refused at its first chunk, so only MiB of its 2 MiB goes. b is refused at its fileComplete
// after its single chunk. c completes, and so does the run.
TEST_F(SourceTransferTest, AFileTheDestinationRefusesFailsWithItsReasonAndTheRunGoesOn)
{
    prepare({file(QStringLiteral("a"), content(2 * MiB, 'a')), file(QStringLiteral("b"), content(10, 'b')),
             file(QStringLiteral("c"), content(10, 'c'))});
    destination->onFrame([](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        // An error answer coded file_refused that names the frame's file and gives `reason`.
        const auto refuse = [&frame](const char* reason) {
            return Action::reply(MessageType::error, [&frame, reason](MessageHeader& header) {
                header.filePath = frame.header.filePath;
                header.errorCode = QStringLiteral("file_refused");
                header.errorMessage = QString::fromLatin1(reason);
            });
        };
        if (frame.header.type == MessageType::chunkData && frame.header.filePath == QStringLiteral("~/a"))
            return refuse("Cannot create the folder: Not a directory");
        if (frame.header.type == MessageType::fileComplete && frame.header.filePath == QStringLiteral("~/b"))
            return refuse("The received file differs from the source's file");
        return std::nullopt;
    });

    transfer();

    EXPECT_EQ(chunkSizes(), (std::vector<qsizetype>{MiB, 10, 10})) << "a refused file is not sent on";
    EXPECT_EQ(fileErrorTexts(), QStringList({"~/a: Cannot create the folder: Not a directory",
                                             "~/b: The received file differs from the source's file"}));
    EXPECT_EQ(statusOf("~/a"), Status::failed);
    EXPECT_EQ(statusOf("~/b"), Status::failed);
    EXPECT_EQ(statusOf("~/c"), Status::completed);
    EXPECT_TRUE(engine->progress().isComplete());
}

// A file the destination keeps is not sent on past the chunk its answer names it in, and the
// files the answer names as kept too are not sent at all; an older source would send them all,
// which the destination acknowledges unwritten. One the destination found its own copy of as it
// put it in place counts as kept too.
TEST_F(SourceTransferTest, AFileTheDestinationKeepsIsNotSentOnAndCountsAsSkipped)
{
    // Traced: kept (3 MiB + 5) is kept at chunk 0, so only MiB goes. small kept (10) is kept and
    // names "kept ahead", which is then never sent. new (2 MiB) goes as MiB and MiB. last kept
    // (20) is kept at its chunk. found there (30) gets a normal chunk answer and is kept at its
    // fileComplete. That gives the sizes MiB, 10, MiB, MiB, 20, 30.
    prepare({file(QStringLiteral("kept"), content(3 * MiB + 5, 'k')), file(QStringLiteral("small kept"), content(10, 's')),
             file(QStringLiteral("new"), content(2 * MiB, 'n')), file(QStringLiteral("kept ahead"), content(MiB, 'a')),
             file(QStringLiteral("last kept"), content(20, 'l')), file(QStringLiteral("found there"), content(30, 'f'))});
    destination->onFrame([](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        // One found at its place as it was put there, and kept.
        if (frame.header.filePath == QStringLiteral("~/found there")) {
            if (frame.header.type != MessageType::fileComplete)
                return std::nullopt;
            // The fileComplete of this file is answered with a fileAck that says the file was
            // kept.
            return Action::reply(MessageType::fileAck, [&frame](MessageHeader& header) {
                header.filePath = frame.header.filePath;
                header.fileKept = true;
            });
        }
        if (frame.header.type != MessageType::chunkData || frame.header.filePath == QStringLiteral("~/new"))
            return std::nullopt;
        // Every other chunk except those of "new" is answered as kept, with the chunk's path and
        // index echoed back.
        return Action::reply(MessageType::chunkAck, [&frame](MessageHeader& header) {
            header.filePath = frame.header.filePath;
            header.chunkIndex = frame.header.chunkIndex;
            header.fileKept = true;
            if (frame.header.filePath == QStringLiteral("~/small kept"))
                header.keptAhead = QStringList({"~/kept ahead"});
        });
    });

    transfer();

    EXPECT_EQ(chunkSizes(), (std::vector<qsizetype>{MiB, 10, MiB, MiB, 20, 30}));
    QStringList completed;
    for (const auto& frame : destination->framesOf(MessageType::fileComplete))
        completed.append(*frame.header.filePath);
    EXPECT_EQ(completed, QStringList({"~/new", "~/found there"}));
    for (const char* kept : {"~/kept", "~/small kept", "~/kept ahead", "~/last kept", "~/found there"})
        EXPECT_EQ(statusOf(QString::fromLatin1(kept)), Status::skipped) << kept;
    EXPECT_EQ(statusOf("~/new"), Status::completed);
    const TransferProgress& progress = engine->progress();
    EXPECT_EQ(progress.filesCompleted(), 1);
    // Five kept files: four kept at a chunk or ahead, and one kept at its completion.
    EXPECT_EQ(progress.ownAccount().filesSkipped, 5);
    EXPECT_TRUE(progress.fileErrors().isEmpty());
    EXPECT_TRUE(progress.isComplete());
}

// A run held by a pause waits for the flags to change; nothing in the system pauses an engine,
// so the tests set the flag the way a control would.
TEST_F(SourceTransferTest, APauseBetweenFilesHoldsTheRunUntilResumed)
{
    // The pause is set at one's fileComplete. After 20 ms of spinning the run is still held and
    // nothing after that frame has gone. Clearing the flag lets two go and the run complete.
    prepare({file(QStringLiteral("one"), content(10, 'a')), file(QStringLiteral("two"), content(10, 'b'))});
    auto run = startHeldByPause([](const ReceivedMessage& frame) {
        return frame.header.type == MessageType::fileComplete && *frame.header.filePath == QStringLiteral("~/one");
    });
    test::spinFor(20ms);
    EXPECT_TRUE(TransferEngineTestAccess::isHeldByPause(*engine));
    EXPECT_EQ(destination->receivedTypes().last(), QStringLiteral("fileComplete"));

    TransferEngineTestAccess::setPaused(*engine, false);
    ASSERT_TRUE(test::run(std::move(run)));
    drain();

    EXPECT_EQ(engine->progress().filesCompleted(), 2);
    EXPECT_TRUE(engine->progress().isComplete());
}

// Held after the first fileComplete, then cancelled. The loop stops before two's first chunk and
// sends the cancel's error frame, so two stays pending.
TEST_F(SourceTransferTest, ACancelWhilePausedBetweenFilesStopsBeforeTheNextFilesFirstChunk)
{
    prepare({file(QStringLiteral("one"), content(10, 'a')), file(QStringLiteral("two"), content(10, 'b'))});
    auto run = startHeldByPause([](const ReceivedMessage& frame) {
        return frame.header.type == MessageType::fileComplete;
    });

    TransferEngineTestAccess::setCancelled(*engine, true);
    ASSERT_TRUE(test::run(std::move(run)));
    drain();

    EXPECT_EQ(destination->receivedTypes(), QStringList({"manifest", "categoryStart", "chunkData", "fileComplete",
                                                         "error"}));
    EXPECT_EQ(engine->progress().filesCompleted(), 1);
    EXPECT_EQ(statusOf(QStringLiteral("~/two")), Status::pending);
    EXPECT_FALSE(engine->progress().isComplete());
}

// Held after chunk 0 of a 2 MiB file. Only one chunk has gone while held, and chunk 1 follows once
// the pause is cleared.
TEST_F(SourceTransferTest, APauseBetweenChunksHoldsTheNextChunk)
{
    prepare({file(QStringLiteral("big"), content(2 * MiB, 'a'))});
    auto run = startHeldByPause([](const ReceivedMessage& frame) {
        return frame.header.type == MessageType::chunkData && *frame.header.chunkIndex == 0;
    });
    EXPECT_EQ(destination->framesOf(MessageType::chunkData).size(), 1u);
    TransferEngineTestAccess::setPaused(*engine, false);
    ASSERT_TRUE(test::run(std::move(run)));
    drain();

    EXPECT_EQ(chunkIndexes(), (std::vector<quint32>{0, 1}));
    EXPECT_TRUE(engine->progress().isComplete());
}

// Cancelling while held between chunks of a 3 MiB file still lets chunk 1, the one at hand, go.
// Chunk 2 and the fileComplete never follow, so no file counts.
TEST_F(SourceTransferTest, ACancelWhilePausedBetweenChunksLetsTheChunkAtHandGo)
{
    prepare({file(QStringLiteral("big"), content(3 * MiB, 'a'))});
    auto run = startHeldByPause([](const ReceivedMessage& frame) {
        return frame.header.type == MessageType::chunkData && *frame.header.chunkIndex == 0;
    });

    TransferEngineTestAccess::setCancelled(*engine, true);
    ASSERT_TRUE(test::run(std::move(run)));
    drain();

    EXPECT_EQ(chunkIndexes(), (std::vector<quint32>{0, 1}));
    EXPECT_TRUE(destination->framesOf(MessageType::fileComplete).empty());
    EXPECT_EQ(engine->progress().filesCompleted(), 0);
}

// A 3 MiB file at 1,000,000 bytes per second, where each chunk of 1,048,576 bytes is charged
// 1.048576 s. Chunk 0 is answered at 0.1 s with no wait. Chunk 1 is answered at 0.2 s and waits
// until 0.1 + 1.048576 = 1.148576 s, a sleep of 0.948576 s. The next allowed send then moves to
// 2.197152 s.
TEST_F(SourceTransferTest, PacesAcknowledgedChunksToTheBandwidthCap)
{
    clock.setAutoAdvance(false);
    engine->setBandwidthCap(8.0); // 1,000,000 bytes per second, from time 0
    prepare({file(QStringLiteral("big"), content(3 * MiB, 'p'))});
    // The destination answers the first two chunks 0.1 s apart.
    destination->onFrame([this](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::chunkData && *frame.header.chunkIndex < 2)
            clock.advance(100ms);
        return std::nullopt;
    });
    destination->start();
    // Started without test::run, so the test can step the clock while the run waits.
    auto run = engine->startTransfer();

    // After the first acknowledgement no wait; after the second a wait until 1.148576 s.
    ASSERT_TRUE(test::waitUntil([&] { return clock.pendingSleepers() == 1; }));
    // The only sleep so far is the one after chunk 1.
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>{948'576'000ns});
    EXPECT_EQ(engine->throttle()->nextAllowedSend, 2'197'152'000ns);
    EXPECT_EQ(chunkIndexes(), (std::vector<quint32>{0, 1}));

    // Releases that sleep. Chunk 2 then goes at 1.148576 s, and its answer asks for the next wait.
    clock.advance(948'576'000ns);
    ASSERT_TRUE(test::waitUntil([&] { return clock.pendingSleepers() == 1; }));
    // The third chunk pays for the second: it waits until 2.197152 s.
    EXPECT_EQ(clock.sleeps().back(), 2'197'152'000ns - 1'148'576'000ns);
    // Moves far enough past every remaining wait for the run to finish.
    clock.advance(10s);
    ASSERT_TRUE(test::run(std::move(run)));
    drain();
    EXPECT_TRUE(engine->progress().isComplete());
}

// The answer names c with a wrong hash, b with its right hash but a size of 999, a file the
// transfer does not have, and a with an empty hash. c and a are mismatches, in the answer's order.
// b is not a mismatch. Three known files count as checked, d is never named, and transferComplete
// tells the destination there were 2.
TEST_F(SourceTransferTest, RecordsVerificationMismatchesFromTheDestinationsAnswer)
{
    const QByteArray a = content(10, 'a');
    const QByteArray b = content(20, 'b');
    for (const bool asPayload : {false, true}) {
        SCOPED_TRACE(asPayload ? "hashes as payload" : "hashes in the header");
        reset();
        // A fourth file, whose hash the answer leaves out: a destination names no more files than
        // the transfer has.
        prepare({file(QStringLiteral("a"), a), file(QStringLiteral("b"), b), file(QStringLiteral("c"), a),
                 file(QStringLiteral("d"), b)});
        // The final argument sends these hashes either as a payload or in the header; the result
        // must be the same.
        destination->setVerificationHashes({{QStringLiteral("~/c"), Sha256::hex("changed"), 10},
                                            {QStringLiteral("~/b"), Sha256::hex(b), 999},
                                            {QStringLiteral("~/unknown"), Sha256::hex("x"), 1},
                                            {QStringLiteral("~/a"), QString(), 10}},
                                           asPayload);

        transfer();

        const TransferProgress& progress = engine->progress();
        EXPECT_EQ(progress.verificationMismatches(), QStringList({"~/c", "~/a"}));
        // Counted as the destination counts them: the files it could read again.
        EXPECT_EQ(progress.verificationFilesChecked(), 3);
        EXPECT_EQ(progress.verificationFilesSkipped(), 0);
        EXPECT_FALSE(progress.isVerifying());
        EXPECT_TRUE(progress.isComplete());
        EXPECT_EQ(destination->receivedTypes().last(), QStringLiteral("transferComplete"));
        EXPECT_EQ(destination->framesOf(MessageType::transferComplete).back().header.mismatchCount, 2u)
            << "the destination learns of the mismatches";
    }
}

// An error in answer to the verification request leaves no verification result: no mismatches and
// nothing checked. The run still completes, and transferComplete carries no mismatch count.
TEST_F(SourceTransferTest, AnAnswerThatIsNoVerificationResponseLeavesNoResult)
{
    prepare({file(QStringLiteral("a"), content(10, 'a'))});
    destination->onFrame([](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::verificationRequest)
            return Action::reply(MessageType::error);
        return std::nullopt;
    });

    transfer();

    const TransferProgress& progress = engine->progress();
    EXPECT_TRUE(progress.verificationMismatches().isEmpty());
    EXPECT_EQ(progress.verificationFilesChecked(), 0);
    EXPECT_FALSE(progress.isVerifying());
    EXPECT_TRUE(progress.isComplete());
    EXPECT_EQ(destination->receivedTypes().last(), QStringLiteral("transferComplete"));
    EXPECT_FALSE(destination->framesOf(MessageType::transferComplete).back().header.mismatchCount)
        << "no count without a verification";
}

// The destination's account replaces this side's figures. Its start time is replaced by the time
// the manifest went, not the earlier screen time set here and not the destination's own. The end
// is this side's clock after the 69 s advance. The same account goes back in transferComplete and
// becomes the agreed account.
TEST_F(SourceTransferTest, SettlesTheAccountFromWhatLandedAndSendsItWithTheEnd)
{
    prepare({file(QStringLiteral("kept.txt"), content(10, 'k')), file(QStringLiteral("new.txt"), content(3, 'n'))});
    // The run starts as the manifest goes, whenever the screen that started it came.
    engine->progress().setStartedAt(clock.now().addSecs(-30));
    // Read after setStartedAt, so it is the time the run begins, 30 s after the start set on the
    // progress.
    const QDateTime start = clock.now();
    engine->setSides({QStringLiteral("old-laptop"), QString(), QStringLiteral("Ethernet")});
    TransferAccount landed;
    landed.bytesTransferred = 3;
    landed.filesCompleted = 1;
    landed.filesSkipped = 1;
    landed.conflictsResolved = 1;
    landed.filesFailed = 0;
    landed.totalFiles = 2;
    // The destination's own clock and its idea of the start are not the run's.
    landed.startedAt = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    landed.destinationHostname = QStringLiteral("new-desktop");
    landed.connectionType = QStringLiteral("Wi-Fi");
    destination->onFrame([&](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type != MessageType::verificationRequest)
            return std::nullopt;
        // Advanced before answering, so the end time is 69 s after the start.
        clock.advance(69s);
        return Action::reply(MessageType::verificationResponse, [&](MessageHeader& answer) {
            answer.fileHashes = std::vector<FileVerification>{};
            answer.account = landed;
        });
    });

    transfer();

    TransferAccount expected = landed;
    expected.startedAt = start;
    expected.endedAt = clock.now();
    expected.sourceHostname = QStringLiteral("old-laptop");
    // The slower of the two links.
    expected.connectionType = QStringLiteral("Wi-Fi");
    const std::optional<TransferAccount> sent = destination->framesOf(MessageType::transferComplete).back().header.account;
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(engine->progress().agreedAccount(), expected);
    // The destination counted one file as landed and one kept, although this side sent both.
    EXPECT_EQ(engine->progress().account().filesCompleted, 1) << "not the two files this side sent";
}

// The default destination tells no account, so none is settled or sent back, and this side's own
// count of one file stands.
TEST_F(SourceTransferTest, AnEarlierDestinationTellsNothingAndNoAccountIsSettled)
{
    prepare({file(QStringLiteral("a"), content(10, 'a'))});

    transfer();

    EXPECT_FALSE(destination->framesOf(MessageType::transferComplete).back().header.account);
    EXPECT_FALSE(engine->progress().agreedAccount());
    EXPECT_EQ(engine->progress().account().filesCompleted, 1) << "this side's own figures stand";
}

// Even with no files the run sends the manifest, asks for verification with nothing to check, and
// completes with a mismatch count of 0.
TEST_F(SourceTransferTest, AnEmptyManifestStillVerifiesAndCompletes)
{
    prepare({});

    transfer();

    EXPECT_EQ(destination->receivedTypes(), QStringList({"manifest", "verificationRequest", "transferComplete"}));
    EXPECT_EQ(destination->framesOf(MessageType::transferComplete).back().header.mismatchCount, 0u);
    EXPECT_TRUE(engine->progress().isComplete());
    EXPECT_EQ(engine->progress().verificationFilesChecked(), 0);
}

// The connection closes in answer to the verification request, after every file went. The run
// still ends resumable with the lost-connection error, and the verifying state is cleared.
TEST_F(SourceTransferTest, ALostConnectionOutsideAFileEndsTheRunForALaterResumeToo)
{
    prepare({file(QStringLiteral("a"), content(10, 'a'))});
    destination->onFrame([](const ReceivedMessage& frame, const auto&) -> std::optional<Action> {
        if (frame.header.type == MessageType::verificationRequest)
            return Action::closeConnection();
        return std::nullopt;
    });

    transfer();

    const TransferProgress& progress = engine->progress();
    EXPECT_EQ(progress.error(), TransferError::connectionLost().description());
    EXPECT_FALSE(progress.isTransferring());
    EXPECT_FALSE(progress.isVerifying()) << "the verification in flight ended with the run";
    EXPECT_TRUE(progress.isResumable()) << "the destination keeps its checkpoint wherever the connection was lost";
    EXPECT_FALSE(progress.isComplete());
}

// A silent destination keeps the engine waiting for the manifest's acknowledgement. The progress
// is held through sharedProgress, so it outlives the engine. Dropping the engine clears the
// transferring state at once. Disconnecting from the destination's side then lets the pending run
// finish without setting an error.
TEST_F(SourceTransferTest, ADroppedEngineNeverResumesItsLoop)
{
    // Waiting for the manifest's acknowledgement when the application drops the engine.
    prepare({file(QStringLiteral("a"), content(10, 'a'))});
    destination->onFrame([](const ReceivedMessage&, const auto&) -> std::optional<Action> { return Action::silent(); });
    destination->start();
    const std::shared_ptr<TransferProgress> progress = engine->sharedProgress();
    auto run = engine->startTransfer();
    ASSERT_TRUE(test::waitUntil([&] { return destination->received().size() == 1; }));

    engine.reset();
    EXPECT_FALSE(progress->isTransferring()) << "whoever shares the progress sees nothing in flight";
    destinationConnection->disconnect();
    EXPECT_TRUE(test::run(std::move(run)));
    EXPECT_FALSE(progress->error());
    EXPECT_FALSE(progress->isTransferring());
}

// Dropping the engine while its run is held by the pause ends the run. Nothing is sent after the
// fileComplete that triggered the pause.
TEST_F(SourceTransferTest, AnEngineDroppedWhilePausedEndsItsRun)
{
    prepare({file(QStringLiteral("a"), content(10, 'a')), file(QStringLiteral("b"), content(10, 'b'))});
    auto run = startHeldByPause([](const ReceivedMessage& frame) {
        return frame.header.type == MessageType::fileComplete;
    });

    engine.reset();
    EXPECT_TRUE(test::run(std::move(run)));
    EXPECT_EQ(destination->receivedTypes().last(), QStringLiteral("fileComplete"));
}

} // namespace
} // namespace zuvo
