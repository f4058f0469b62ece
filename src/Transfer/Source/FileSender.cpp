/*
 * Sends one file of a run as a chain of chunks, each answered before the next goes, then a
 * "fileComplete" whose answer says whether the file was placed or kept there. send() takes a
 * reader opened ahead or opens one now. It drops the earlier-run bytes it can no longer build on
 * and gives the file up when it is unreadable or changed. Then it loops: the next chunk is read
 * while sendChunk() awaits the answer to the current one, and closeFile() ends the file. Two
 * pieces of state pass between calls: m_ahead, set in send() or openAfterEnd() and taken by
 * takeOpened() for the next file, and m_openAfterEnd, set in send() and taken by openAfterEnd()
 * once closeFile() has sent the end. m_fileHashes and m_keptThere build up over the whole run.
 */
#include "Transfer/Source/FileSender.h"

#include "Platform/Log.h"
#include "Transfer/Source/SourcePlan.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/FileStamp.h"
#include "Transfer/Wire/PeerText.h"
#include "Transfer/Wire/TransferError.h"

#include <algorithm>
#include <utility>

namespace zuvo {

namespace {

const QString kChangedSinceListed = QStringLiteral("The file changed after the transfer began");
const QString kChangedWhileRead = QStringLiteral("The file changed while it was being sent");

} // namespace

TransferError FileSender::diskSpaceError(const MessageHeader& answer, quint64 fileSize)
{
    // The destination's figures: this machine's own free space says nothing of the other disk.
    return TransferError::insufficientDiskSpace(answer.spaceNeeded.value_or(fileSize), answer.spaceAvailable.value_or(0),
                                                answer.spaceFolder.value_or(QString()));
}

FileSender::FileSender(TransferEngine& engine, std::shared_ptr<const MovedHomeFiles> files)
    : m_engine(engine)
    , m_files(std::move(files))
{
}

QFuture<SourceFileReader::Opened> FileSender::open(const FileToSend& file) const
{
    // The listed size and modification time, in whole seconds, go to the reader as what the file
    // was when it was listed; a file with no listed time passes none.
    const std::optional<qint64> modified =
        file.item.sourceModified ? std::optional<qint64>(file.item.sourceModified->toSecsSinceEpoch()) : std::nullopt;
    const quint32 totalChunks = SourcePlan::chunkCount(file.item.size);
    // Both paths yield the same Opened, but a small file's future is already finished, so awaiting
    // it does not wait.
    if (file.item.size < kReadHere) {
        return QtFuture::makeReadyFuture(SourceFileReader::openAndRead(*m_files, file.item.absolutePath,
                                                                       TransferEngine::kChunkSize, totalChunks,
                                                                       file.startChunk, {file.item.size, modified}));
    }
    return SourceFileReader::open(m_files, file.item.absolutePath, TransferEngine::kChunkSize, totalChunks,
                                  file.startChunk, {file.item.size, modified});
}

QFuture<SourceFileReader::Opened> FileSender::takeOpened(const FileToSend& file)
{
    // A small next file still waiting to be opened is forgotten here: if it is the file asked for,
    // it is opened below.
    m_openAfterEnd.reset();
    std::optional<OpenedAhead> ahead = std::exchange(m_ahead, std::nullopt);
    // A file opened ahead is used only when its index is this file's; otherwise that future is
    // dropped and this file is opened now.
    return ahead && ahead->index == file.index ? ahead->opened : open(file);
}

void FileSender::openAfterEnd()
{
    // Runs once for each file set aside by send(), since the exchange empties m_openAfterEnd;
    // nothing is opened once the run is cancelled.
    if (const std::optional<FileToSend> next = std::exchange(m_openAfterEnd, std::nullopt);
        next && !m_engine.isCancelled())
        m_ahead = OpenedAhead{next->index, open(*next)};
}

QCoro::Task<FileSender::Sent> FileSender::send(FileToSend file, QString categoryID, std::optional<FileToSend> next)
{
    const TransferManifest::FileItem& item = file.item;
    const quint32 totalChunks = SourcePlan::chunkCount(item.size);
    QFuture<SourceFileReader::Opened> opening = takeOpened(file);
    SourceFileReader::Opened opened = co_await m_engine.whileAlive(opening);
    TransferProgress& progress = m_engine.progress();
    // What an earlier run sent of the file counted with the checkpoint; a file edited since it
    // was listed is read from its start, and one not sent at all is not moved: that part counts
    // no more.
    const bool goesOn = !opened.unreadable && !opened.first.error && !opened.changedSinceListed && opened.startChunk > 0;
    if (file.startChunk > 0 && !goesOn) {
        // With startChunk 3 on a file of two and a half chunks, 3 × kChunkSize is past the end, so
        // the file's size is taken back; no file count changes.
        progress.uncountEarlier(categoryID,
                                std::min<quint64>(quint64(file.startChunk) * TransferEngine::kChunkSize, item.size), 0);
        m_engine.emitProgress();
    }
    // Gone or unreadable since it was listed: it is not moved, and the destination hears why.
    if (opened.unreadable)
        co_await giveUp(item, *opened.unreadable, Giving::notMoved);
    if (opened.first.error)
        std::rethrow_exception(opened.first.error);
    if (opened.changedSinceListed)
        co_await giveUp(item, kChangedSinceListed);

    progress.startFile(item.relativePath, file.index, item.size);
    m_engine.emitProgress();
    // Taken before the reader moves out of opened; closeFile() sends it as the file's stamp.
    const std::optional<DiskState> sentAs = opened.state;

    const std::shared_ptr<SourceFileReader> reader = std::move(opened.reader);
    SourceFileReader::Step step = std::move(opened.first);
    QString wholeFileHash;
    // A file the destination continues is answered once it has checked what it holds of it.
    std::chrono::milliseconds answerLimit = file.startChunk == 0
        ? m_engine.replyLimit()
        : SourcePlan::continuationLimit(m_engine.replyLimit(),
                                        std::min(item.size, quint64(file.startChunk) * TransferEngine::kChunkSize));
    for (;;) {
        if (step.error)
            std::rethrow_exception(step.error);
        // No copy of a file that changed while it was read could match it: it fails, once.
        if (step.wholeFileHash && step.changedWhileRead)
            co_await giveUp(item, kChangedWhileRead);
        if (step.wholeFileHash) {
            wholeFileHash = *step.wholeFileHash;
            m_fileHashes.insert(item.relativePath, wholeFileHash);
            // This file is read to its end: the next one is opened while this one's answers
            // are awaited, a small one here once this one's end is sent.
            if (next && next->item.size < kReadHere)
                m_openAfterEnd = next;
            else if (next && !m_engine.isCancelled())
                m_ahead = OpenedAhead{next->index, open(*next)};
        }
        // A step with no chunk ends the loop at once. This happens, for example, when the
        // checkpoint's start equals the file's chunk count and only the end remains.
        if (!step.chunk)
            break;
        // No "fileComplete" goes for a cancelled file.
        if (m_engine.isCancelled())
            co_return Sent::cancelled;
        co_await m_engine.waitWhilePaused();

        QFuture<SourceFileReader::Step> following;
        // The following chunk is read while this one is sent and answered, so disk reads overlap
        // the wait for the destination.
        if (!step.isLast())
            following = SourceFileReader::readNext(reader);
        const SourceFileReader::Chunk chunk = std::move(*step.chunk);
        const bool kept =
            co_await sendChunk(item, totalChunks, chunk, std::exchange(answerLimit, m_engine.replyLimit()));
        const quint64 count = quint64(chunk.bytes.size());
        // A chunk answered by keeping the destination's own copy never landed there; it went
        // over the link all the same.
        if (!kept) {
            progress.addFileBytes(categoryID, count);
            m_engine.emitProgress();
        }
        // Paced on every chunk sent, also one the destination answered as kept.
        co_await m_engine.pace(count);
        // A kept file returns without "fileComplete"; the read already started for the next chunk
        // is not awaited.
        if (kept)
            co_return Sent::keptThere;
        if (step.isLast())
            break;
        step = co_await m_engine.whileAlive(following);
    }
    const bool keptAtTheEnd = co_await closeFile(item, wholeFileHash, sentAs, answerLimit);
    co_return keptAtTheEnd ? Sent::keptThere : Sent::whole;
}

QCoro::Task<bool> FileSender::sendChunk(const TransferManifest::FileItem& item, quint32 totalChunks,
                                        const SourceFileReader::Chunk& chunk, std::chrono::milliseconds answerLimit)
{
    TransferChannel& channel = m_engine.channel();
    // Every attempt frames the chunk anew and waits the same answerLimit, so a resent first chunk
    // of a continued file keeps the longer limit.
    for (int attempt = 1;; ++attempt) {
        MessageHeader header = channel.frame(MessageType::chunkData);
        header.filePath = item.relativePath;
        header.chunkIndex = chunk.index;
        header.totalChunks = totalChunks;
        header.chunkHash = chunk.sha256;
        co_await channel.send(header, chunk.bytes);

        const ReceivedMessage answer = co_await channel.receiveReply(answerLimit);
        if (answer.header.type == MessageType::chunkNack) {
            // Every chunkNack is logged, a disk_full one too, before it is sorted below.
            qCCritical(lcTransferEngine, "Chunk %u of %s rejected (attempt %d/%d)", chunk.index,
                       Log::privateUtf8(item.relativePath).constData(), attempt, TransferEngine::kMaxChunkAttempts);
        }
        switch (SourcePlan::forAnswer(answer.header)) {
        case SourcePlan::ChunkAnswer::accepted:
            co_return false;
        case SourcePlan::ChunkAnswer::kept:
            // Later files the destination says it keeps go into m_keptThere; SourcePlan::forFile
            // passes them over, and nextFileToSend() does not open them ahead.
            for (const QString& later : answer.header.keptAhead.value_or(QStringList()))
                m_keptThere.insert(later);
            co_return true;
        case SourcePlan::ChunkAnswer::diskFull:
            throw diskSpaceError(answer.header, item.size);
        case SourcePlan::ChunkAnswer::fileRefused:
            throw TransferError::fileSkipped(item.relativePath, SourcePlan::refusalReason(answer.header));
        case SourcePlan::ChunkAnswer::peerError:
            throw TransferError::invalidMessage(
                answer.header.errorMessage.value_or(QStringLiteral("Unexpected error during chunk transfer")));
        case SourcePlan::ChunkAnswer::refused:
        case SourcePlan::ChunkAnswer::unexpected:
            break;
        }
        // Only refused and unexpected answers reach here; once the attempts reach
        // kMaxChunkAttempts the chunk fails the file.
        if (attempt >= TransferEngine::kMaxChunkAttempts)
            throw TransferError::maxRetriesExceeded(item.relativePath, chunk.index);
    }
}

QCoro::Task<bool> FileSender::closeFile(const TransferManifest::FileItem& item, QString wholeFileHash,
                                        std::optional<DiskState> sentAs, std::chrono::milliseconds answerLimit)
{
    TransferChannel& channel = m_engine.channel();
    MessageHeader complete = channel.frame(MessageType::fileComplete);
    complete.filePath = item.relativePath;
    complete.chunkHash = wholeFileHash;
    if (sentAs)
        complete.sentAs = FileStamp::text(*sentAs);
    co_await channel.send(complete);
    // Called after the end is sent and before its answer is awaited, so the read of a small next
    // file overlaps that wait.
    openAfterEnd();
    const ReceivedMessage answer = co_await channel.receiveReply(answerLimit);
    if (answer.header.type == MessageType::fileAck) {
        // The name beside another file that the review named was taken there.
        if (answer.header.placedAs)
            notePlacedAs(item, *answer.header.placedAs);
        // A fileAck without fileKept counts as placed, not kept.
        co_return answer.header.fileKept.value_or(false);
    }
    // The destination did not put the file in place, and says why: the file's last chunk may
    // have failed to land after it was answered.
    switch (SourcePlan::forAnswer(answer.header)) {
    case SourcePlan::ChunkAnswer::fileRefused:
        throw TransferError::fileSkipped(item.relativePath, SourcePlan::refusalReason(answer.header));
    case SourcePlan::ChunkAnswer::diskFull:
        throw diskSpaceError(answer.header, item.size);
    default:
        break;
    }
    // Any other answer, such as a chunk answer or a plain refusal, fails the file and names the
    // type received.
    throw TransferError::invalidMessage(QStringLiteral("Expected fileAck, got ") + enumToString(answer.header.type));
}

void FileSender::notePlacedAs(const TransferManifest::FileItem& item, const QString& told)
{
    // landedAs accepts only the item's own paths or its planned names beside another; any other
    // name the destination gives is logged and dropped.
    const std::optional<QString> landed = SourcePlan::landedAs(told, item, m_shared);
    if (!landed) {
        qCWarning(lcTransferEngine, "The destination says %s landed where it could not have: %s; that is not recorded",
                  Log::privateUtf8(item.relativePath).constData(),
                  Log::privateUtf8(PeerText::plain(told, PeerText::kMaxPath)).constData());
        return;
    }
    // The name it took is another's no more to take, as the destination plans it.
    const auto planned = m_shared.beside().find(item.relativePath);
    // Only a file with a planned name beside another, placed under a different name, changes the
    // shared plan, so later files plan around the name actually taken.
    if (planned != m_shared.beside().end() && planned->second != told)
        m_shared = m_shared.placedAt(item.relativePath, told);
    m_engine.progress().notePlacedBeside(item.relativePath, *landed);
}

QCoro::Task<> FileSender::giveUp(const TransferManifest::FileItem& item, QString reason, Giving giving)
{
    // The destination hears first, and then the file fails. SourcePlan::tellsDestination() returns
    // false for both kinds thrown here, so the destination is not told a second time.
    co_await tellSkipped(m_engine, item.relativePath, reason, giving);
    if (giving == Giving::notMoved)
        throw TransferError::notMoved(item.relativePath, reason);
    throw TransferError::fileSkipped(item.relativePath, reason);
}

QCoro::Task<> FileSender::tellSkipped(TransferEngine& engine, const QString& relativePath, const QString& reason,
                                      Giving giving)
{
    MessageHeader skip = engine.channel().frame(MessageType::fileSkip);
    skip.filePath = relativePath;
    skip.errorMessage = reason;
    // Only an entry that is not moved carries an error code; a failed one carries its reason
    // alone.
    if (giving == Giving::notMoved)
        skip.errorCode = QString::fromLatin1(ErrorCode::notMoved);
    co_await engine.channel().send(skip);
}

} // namespace zuvo
