/*
 * Runs the real source TransferEngine over a loopback TLS session against a ScriptedDestination
 * that can be told, frame by frame, to stay silent, answer late or stay busy. Each test writes its
 * files into a temporary folder and builds the manifest by hand. It then prepares the engine,
 * starts the destination and runs startTransfer() under a time limit. The results come from the
 * engine's progress, the files the destination reassembled and the connection state. Together
 * these show when reply limits and long destination work lead to completion and when they end the
 * run resumably.
 */
#include "Transfer/ScriptedDestination.h"

#include "Platform/EnumText.h"
#include "Platform/Json.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/TransferError.h"
#include "support/LoopbackTls.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <tuple>

namespace zuvo {
namespace {

// The source loop over a real TLS session: full chunks and the manifest as payload cross the
// framed session as they would between two machines.
TEST(SourceOverTlsTest, SendsFilesOverTheSession)
{
    test::LoopbackTlsPair pair;
    ASSERT_TRUE(pair.ok());
    test::TempDir folder;
    // 2 MiB + 512 bytes gives two full chunks and a short third, so both full-size and partial
    // frames cross the session.
    QByteArray large(2 * 1'048'576 + 512, Qt::Uninitialized);
    // The bytes vary with position, so a dropped or misplaced chunk changes the reassembled file.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 31 + i / 4099);

    QList<TransferManifest::FileItem> items;
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("large.bin"), large},
                                      std::pair{QStringLiteral("small.txt"), QByteArray("small")}}) {
        TransferManifest::FileItem item;
        item.absolutePath = folder.write(name, bytes);
        item.relativePath = QStringLiteral("~/") + name;
        item.size = quint64(bytes.size());
        item.categoryID = QStringLiteral("userFiles");
        items.append(item);
    }
    TransferManifest manifest;
    manifest.transferID = QStringLiteral("6F1C0B7E-0000-4000-8000-000000000002");
    manifest.sourceHostname = QStringLiteral("old-laptop");
    manifest.createdAt = QDateTime::currentDateTimeUtc();
    manifest.setItems(items);
    // The large file plus the five bytes of "small".
    manifest.totalSize = quint64(large.size() + 5);
    manifest.categoryOrder = manifest.categoryIDs = {QStringLiteral("userFiles")};

    TransferEngine engine(DeviceRole::source, pair.source, manifest.transferID);
    engine.prepare(manifest);
    test::ScriptedDestination destination(pair.destination);
    destination.start();
    ASSERT_TRUE(test::run(engine.startTransfer()));
    // startTransfer() returning does not prove the destination has handled every frame. This waits
    // up to two seconds and, on timeout, prints the frames seen and the engine's error.
    ASSERT_TRUE(test::waitUntil([&] { return destination.finished(); }, std::chrono::seconds(2)))
        << destination.receivedTypes().join(" ").toStdString() << " / "
        << engine.progress().error().value_or("").toStdString();

    EXPECT_TRUE(engine.progress().isComplete());
    EXPECT_EQ(destination.files().value(QStringLiteral("~/large.bin")), large);
    EXPECT_EQ(destination.files().value(QStringLiteral("~/small.txt")), QByteArray("small"));
    // The source keeps the whole-file SHA-256 of what it sent.
    EXPECT_EQ(engine.sourceFileHashes().value(QStringLiteral("~/large.bin")), Sha256::hex(large));
    EXPECT_TRUE(engine.progress().verificationMismatches().isEmpty());
    EXPECT_EQ(engine.progress().verificationFilesChecked(), 2);
}

// A destination whose process still holds the connection but answers nothing: the reply it owes
// has a limit, after which it is taken as gone and the run ends for a later resume. So has the
// answer to the verification, which grows with what is verified.
TEST(SourceOverTlsTest, ADestinationThatOwesAnAnswerTooLongIsTakenAsGone)
{
    // The same setup runs twice: once the destination ignores the chunk, once the verification
    // request.
    for (const MessageType silentAt : {MessageType::chunkData, MessageType::verificationRequest}) {
        SCOPED_TRACE(enumToString(silentAt).toStdString());
        test::LoopbackTlsPair pair;
        ASSERT_TRUE(pair.ok());
        test::TempDir folder;
        TransferManifest::FileItem item;
        item.absolutePath = folder.write(QStringLiteral("a.txt"), "a");
        item.relativePath = QStringLiteral("~/a.txt");
        // A one-byte file, sent as a single chunk.
        item.size = 1;
        item.categoryID = QStringLiteral("userFiles");
        TransferManifest manifest;
        manifest.transferID = QStringLiteral("6F1C0B7E-0000-4000-8000-000000000003");
        manifest.createdAt = QDateTime::currentDateTimeUtc();
        manifest.setItems({item});
        manifest.totalSize = 1;
        manifest.categoryOrder = manifest.categoryIDs = {QStringLiteral("userFiles")};

        TransferEngine engine(DeviceRole::source, pair.source, manifest.transferID);
        // A short reply limit, so the silent destination is given up on quickly within the 30 s
        // run.
        engine.setReplyLimit(std::chrono::milliseconds(300));
        engine.prepare(manifest);
        test::ScriptedDestination destination(pair.destination);
        destination.onFrame(
            [silentAt](const ReceivedMessage& frame, const auto&) -> std::optional<test::ScriptedDestination::Action> {
                if (frame.header.type == silentAt)
                    return test::ScriptedDestination::Action::silent();
                // nullopt leaves the frame to the destination's default handling.
                return std::nullopt;
            });
        destination.start();
        ASSERT_TRUE(test::run(engine.startTransfer(), std::chrono::seconds(30)));

        const TransferProgress& progress = engine.progress();
        // A silent peer is reported the same way as a lost connection, and the run stays
        // resumable.
        EXPECT_EQ(progress.error(), TransferError::connectionLost().description());
        EXPECT_TRUE(progress.isResumable());
        EXPECT_FALSE(progress.isComplete());
        // The source closes its end of the session once it gives up.
        EXPECT_FALSE(pair.source->isConnected());
    }
}

// A file the destination continues is answered once the destination has read back and hashed
// what it holds of it, however long that takes within what a slow disk needs for those bytes:
// the first answer has that time on top of the reply limit, the later ones only the limit.
TEST(SourceOverTlsTest, TheFirstAnswerToAContinuedFileMayWaitForItsEarlierPartToBeChecked)
{
    using namespace std::chrono_literals;
    constexpr quint32 kEarlierChunks = 16;
    // 18 MiB + 77 bytes makes 19 chunks: 16 held by the destination and 3 still to send.
    QByteArray content(18 * 1'048'576 + 77, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 29 + i / 65521);
    // Runs once with chunk 16, the first continued chunk, answered late, and once with chunk 17.
    for (const quint32 lateChunk : {kEarlierChunks, kEarlierChunks + 1}) {
        const bool first = lateChunk == kEarlierChunks;
        SCOPED_TRACE(first ? "the first continued chunk is answered late" : "a later chunk is answered late");
        test::LoopbackTlsPair pair;
        ASSERT_TRUE(pair.ok());
        test::TempDir folder;
        TransferManifest::FileItem item;
        item.absolutePath = folder.write(QStringLiteral("big.bin"), content);
        item.relativePath = QStringLiteral("~/big.bin");
        item.size = quint64(content.size());
        item.categoryID = QStringLiteral("userFiles");
        TransferManifest manifest;
        manifest.transferID = QStringLiteral("6F1C0B7E-0000-4000-8000-000000000005");
        manifest.createdAt = QDateTime::currentDateTimeUtc();
        manifest.setItems({item});
        manifest.totalSize = item.size;
        manifest.categoryOrder = manifest.categoryIDs = {QStringLiteral("userFiles")};
        ResumeState checkpoint;
        checkpoint.transferID = manifest.transferID;
        checkpoint.createdAt = checkpoint.updatedAt = QDateTime::currentDateTimeUtc();
        // Last completed chunk 15 with no recorded size or time, so the file resumes at chunk 16.
        checkpoint.inProgressFile =
            ResumeState::InProgressFile{item.relativePath, item.categoryID, kEarlierChunks - 1};

        TransferEngine engine(DeviceRole::source, pair.source, manifest.transferID);
        // The 16 MiB held there may take two seconds on top of the limit.
        engine.setReplyLimit(1s);
        engine.prepare(manifest);
        test::ScriptedDestination destination(pair.destination);
        // The destination holds this checkpoint, so the engine continues the file rather than
        // starting over.
        destination.setCheckpoint(json::encode(checkpoint, json::Format::Compact), true);
        destination.onFrame([lateChunk](const ReceivedMessage& frame,
                                        const auto&) -> std::optional<test::ScriptedDestination::Action> {
            // A 1.5 s delay exceeds the 1 s limit. Only the first continued answer gets the extra
            // checking time, so only the chunk-17 run ends.
            if (frame.header.type == MessageType::chunkData && frame.header.chunkIndex == lateChunk)
                return test::ScriptedDestination::Action::later(1500ms);
            return std::nullopt;
        });
        destination.start();
        ASSERT_TRUE(test::run(engine.startTransfer(), 60s));

        const TransferProgress& progress = engine.progress();
        if (first) {
            EXPECT_TRUE(progress.isComplete()) << progress.error().value_or("").toStdString();
            // The first chunk sent is 16; none of the held chunks is sent again.
            EXPECT_EQ(destination.framesOf(MessageType::chunkData).front().header.chunkIndex, kEarlierChunks);
            // Only the continued tail is compared, since the first 16 MiB were never sent in this
            // run.
            EXPECT_EQ(destination.files().value(item.relativePath).mid(kEarlierChunks * 1'048'576),
                      content.mid(kEarlierChunks * 1'048'576));
        } else {
            EXPECT_EQ(progress.error(), TransferError::connectionLost().description());
            EXPECT_TRUE(progress.isResumable());
        }
    }
}

// The destination finishes a category for longer than the dead-peer limit and reads nothing
// meanwhile, while the source sends on: the end of the category, the next one's start and a
// chunk. Its connection reads them all the same, so the source's data never stands
// unacknowledged and the transfer completes.
TEST(SourceOverTlsTest, ADestinationBusyLongerThanTheDeadPeerLimitKeepsItsConnection)
{
    using namespace std::chrono_literals;
    test::LoopbackTlsPair pair(3s);
    ASSERT_TRUE(pair.ok());
    test::TempDir folder;
    // Exactly three full chunks in the second category.
    QByteArray large(3 * 1'048'576, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 17 + i / 8191);
    QList<TransferManifest::FileItem> items;
    for (const auto& [name, category, bytes] :
         {std::tuple{QStringLiteral("first.txt"), QStringLiteral("userFiles"), QByteArray("first")},
          std::tuple{QStringLiteral("second.bin"), QStringLiteral("appData"), large}}) {
        TransferManifest::FileItem item;
        item.absolutePath = folder.write(name, bytes);
        item.relativePath = QStringLiteral("~/") + name;
        item.size = quint64(bytes.size());
        item.categoryID = category;
        items.append(item);
    }
    TransferManifest manifest;
    manifest.transferID = QStringLiteral("6F1C0B7E-0000-4000-8000-000000000004");
    manifest.createdAt = QDateTime::currentDateTimeUtc();
    manifest.setItems(items);
    manifest.totalSize = quint64(large.size() + 5);
    // userFiles comes first, so its categoryComplete precedes the appData file.
    manifest.categoryOrder = manifest.categoryIDs = {QStringLiteral("userFiles"), QStringLiteral("appData")};

    TransferEngine engine(DeviceRole::source, pair.source, manifest.transferID);
    engine.prepare(manifest);
    test::ScriptedDestination destination(pair.destination);
    destination.onFrame([](const ReceivedMessage& frame, const auto&) -> std::optional<test::ScriptedDestination::Action> {
        // After the first category ends, the destination is busy for 6 s, twice the 3 s given to
        // the pair, while the source sends on.
        if (frame.header.type == MessageType::categoryComplete && frame.header.filePath == QStringLiteral("userFiles"))
            return test::ScriptedDestination::Action::busy(6s);
        return std::nullopt;
    });
    destination.start();
    ASSERT_TRUE(test::run(engine.startTransfer(), 60s));

    EXPECT_TRUE(engine.progress().isComplete()) << engine.progress().error().value_or("").toStdString();
    EXPECT_EQ(destination.files().value(QStringLiteral("~/second.bin")), large);
    // The destination's end is still connected after the busy spell.
    EXPECT_TRUE(pair.destination->isConnected());
}

} // namespace
} // namespace zuvo
