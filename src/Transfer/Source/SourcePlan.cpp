/*
 * Pure decisions for the source run, each from state already in hand: what to do with a file, how
 * a destination answer is sorted, and how a failure ends the file or the run. It also holds the
 * time limits for answers that first need a slow read, and chunk arithmetic for resuming from a
 * checkpoint.
 */
#include "Transfer/Source/SourcePlan.h"

#include "Transfer/TransferEngine.h"
#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/PeerText.h"
#include "Transfer/Wire/TransferError.h"

namespace zuvo {

SourcePlan::FileStep SourcePlan::forFile(const TransferManifest::FileItem& item,
                                         const QSet<QString>& completedByCheckpoint,
                                         const QHash<QString, QString>& unreadable, const QSet<QString>& keptThere)
{
    // The checkpoint and kept sets are keyed by relative path, the unreadable set by absolute
    // path.
    if (completedByCheckpoint.contains(item.relativePath))
        return FileStep::passOver;
    if (keptThere.contains(item.relativePath))
        return FileStep::passKept;
    if (unreadable.contains(item.absolutePath))
        return FileStep::leaveOut;
    return FileStep::send;
}

SourcePlan::ChunkAnswer SourcePlan::forAnswer(const MessageHeader& answer)
{
    // A fileAck lands in unexpected; closeFile() handles fileAck before it asks here.
    switch (answer.type) {
    case MessageType::chunkAck:
        return answer.fileKept.value_or(false) ? ChunkAnswer::kept : ChunkAnswer::accepted;
    case MessageType::chunkNack:
        return answer.errorCode == QLatin1String(ErrorCode::diskFull) ? ChunkAnswer::diskFull : ChunkAnswer::refused;
    case MessageType::error:
        if (answer.errorCode == QLatin1String(ErrorCode::diskFull))
            return ChunkAnswer::diskFull;
        return answer.errorCode == QLatin1String(ErrorCode::fileRefused) ? ChunkAnswer::fileRefused
                                                                         : ChunkAnswer::peerError;
    default:
        return ChunkAnswer::unexpected;
    }
}

QString SourcePlan::refusalReason(const MessageHeader& answer)
{
    return answer.errorMessage.value_or(QStringLiteral("Refused by the destination"));
}

SourcePlan::AfterFailure SourcePlan::afterFailure(const std::exception& error, bool connected)
{
    // A failure that is not a TransferError is never one of the listed kinds, so it ends the run
    // only when the connection is gone, and otherwise fails the file.
    const auto* transfer = dynamic_cast<const TransferError*>(&error);
    const auto is = [transfer](TransferError::Kind kind) { return transfer && transfer->kind() == kind; };
    if (is(TransferError::Kind::insufficientDiskSpace))
        return AfterFailure::endForDiskSpace;
    // What the destination meant cannot be told, so nothing it says afterwards can be trusted.
    if (is(TransferError::Kind::transferRefused) || is(TransferError::Kind::unreadableMessage)
        || is(TransferError::Kind::recordTooLarge))
        return AfterFailure::endForDestination;
    if (is(TransferError::Kind::connectionLost) || is(TransferError::Kind::peerEnded)
        || is(TransferError::Kind::connectionCancelled) || !connected)
        return AfterFailure::endResumable;
    if (is(TransferError::Kind::notMoved))
        return AfterFailure::notMoved;
    if (is(TransferError::Kind::permissionDenied))
        return AfterFailure::skipFile;
    return AfterFailure::failFile;
}

namespace {

// Slower than any disk a home is read from, and than the privileged helper's reads.
constexpr quint64 kReadBytesPerSecond = 8 * 1024 * 1024;

std::chrono::milliseconds readingTime(quint64 bytes)
{
    // With 8 MiB/s, integer division gives 8388 bytes per millisecond, so 100 MiB takes 12500 ms.
    return std::chrono::milliseconds(bytes / (kReadBytesPerSecond / 1000));
}

} // namespace

std::chrono::milliseconds SourcePlan::verificationLimit(std::chrono::milliseconds replyLimit, quint64 bytes,
                                                       qint64 files)
{
    // And a seek and an open for every file.
    constexpr std::chrono::milliseconds kPerFile{50};
    // Ten files holding 100 MiB allow replyLimit + 12500 ms + 500 ms.
    return replyLimit + readingTime(bytes) + kPerFile * files;
}

std::chrono::milliseconds SourcePlan::continuationLimit(std::chrono::milliseconds replyLimit, quint64 earlierBytes)
{
    return replyLimit + readingTime(earlierBytes);
}

bool SourcePlan::tellsDestination(const std::exception& error)
{
    const auto* transfer = dynamic_cast<const TransferError*>(&error);
    // Any failure that is not a TransferError is told to the destination.
    return !transfer
        || (transfer->kind() != TransferError::Kind::fileSkipped && transfer->kind() != TransferError::Kind::notMoved);
}

std::optional<QString> SourcePlan::landedAs(const QString& told, const TransferManifest::FileItem& item,
                                            const SharedPlaces& shared)
{
    if (told == item.relativePath || told == item.destinationPath
        || shared.besideNames(item.relativePath, SharedPlaces::kNamesBeside).contains(told))
        return PeerText::plain(told, PeerText::kMaxPath);
    return std::nullopt;
}

quint32 SourcePlan::chunkCount(quint64 size)
{
    // Rounds up: kChunkSize + 1 bytes make 2 chunks, and an empty file has 0.
    return quint32((size + TransferEngine::kChunkSize - 1) / TransferEngine::kChunkSize);
}

quint32 SourcePlan::startChunk(const std::optional<ResumeState>& checkpoint, const TransferManifest::FileItem& item)
{
    if (!checkpoint || !checkpoint->inProgressFile || checkpoint->inProgressFile->relativePath != item.relativePath)
        return 0;
    const ResumeState::InProgressFile& recorded = *checkpoint->inProgressFile;
    // A size or time the checkpoint did not record is not compared.
    if ((recorded.size && *recorded.size != item.size)
        || (recorded.sourceModified && recorded.sourceModified != item.sourceModified))
        return 0;
    // Computed in 64 bits, so the largest recorded chunk does not wrap to 0. A start equal to the
    // chunk count is kept, which leaves only the file's end to send.
    const quint64 start = quint64(checkpoint->inProgressFile->lastAcknowledgedChunk) + 1;
    return start > chunkCount(item.size) ? 0 : quint32(start);
}

} // namespace zuvo
