// The destination's chunk writer: checks, places and writes each received chunk and answers it.

#include "Helpers/HelperInstaller.h"
#include "Platform/HostIdentity.h"
#include "Platform/Log.h"
#include "Platform/PathPrefix.h"
#include "Transfer/Files/ConflictResolver.h"
#include "Transfer/Files/MDMSafetyChecker.h"
#include "Transfer/Wire/Sha256.h"
#include "Transfer/TransferEngineReceiveRun.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Accounts/UserAccountMapper.h"

#include <QtConcurrent/QtConcurrentRun>

namespace zuvo {

namespace {

ZUVO_LOGGING_CATEGORY(lcChunkWriter, "TransferEngine")

// Below this size hashing and writing a chunk cost less than handing it to another thread.
constexpr qsizetype kInlineChunkBytes = 256 * 1024;
constexpr std::chrono::seconds kHelperWriteTimeout{60};

// Returns the text after the last slash, so "Docs/a/report.txt" gives "report.txt"; a path with no
// slash makes lastIndexOf return -1 and the whole path comes back.
QString chunkFileName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// While a receive run exists its own rule is used; outside a run a rule is built from the current
// user mapping on each call.
ReceivedPathRule TransferEngine::placementRule() const
{
    return m_receive ? m_receive->rule : ReceivedPathRule::forMapping(m_userMapping);
}

// Pairs the placement rule with the mapper's mapping, or with no mapping when no mapper is set.
TransferEngine::FilePlacement TransferEngine::filePlacement() const
{
    return {placementRule(), m_userMapper ? m_userMapper->mapping() : std::nullopt};
}

// When the source and destination homes differ the received path is first rewritten through the
// mapping, then resolved by the rule; a path the rule cannot resolve gives no target.
std::optional<QString> TransferEngine::FilePlacement::target(const QString& receivedPath) const
{
    QString path = receivedPath;
    if (mapping && mapping->homesDiffer())
        path = mapping->rewrite(path);
    auto target = rule.resolve(path);
    // "~" names the home itself, which no received file may replace.
    if (target && PathPrefix::normalised(*target) == rule.homeFolder())
        return std::nullopt;
    return target;
}

std::optional<QString> TransferEngine::fileTarget(const QString& receivedPath) const
{
    return filePlacement().target(receivedPath);
}

// True only when a mapping exists, its homes differ, and the destination account is not the one
// this process runs as; callers still ask whether a helper is actually available.
bool TransferEngine::helperConsidered() const
{
    return m_userMapping && m_userMapping->homesDiffer()
        && m_userMapping->destinationUsername != HostIdentity::loginName();
}

// Used for files that received no chunk, where the per-chunk conflict check never ran. A refusal
// is recorded in m_conflictSkippedPaths, as a "skipped" conflict outcome and in the log, and false
// is returned so the caller skips the file.
bool TransferEngine::admitByConflictPolicy(const QString& path, const QString& target)
{
    const TransferManifest::FileItem* item = m_manifest ? m_manifest->itemForPath(path) : nullptr;
    const ConflictDecision decision =
        ConflictResolver::resolve(target, item ? item->sourceModified : std::nullopt, m_conflictPolicy);
    if (decision.shouldProceed())
        return true;
    m_conflictSkippedPaths.insert(path);
    m_progress->addConflictOutcome(ConflictOutcome::make(path, QStringLiteral("skipped"), m_clock.now()));
    qCInfo(lcChunkWriter, "Conflict at %s — %s", Log::privateUtf8(path).constData(),
           Log::privateUtf8(decision.reason).constData());
    return false;
}

// Only a repeat of the last entry is dropped; the same path recorded again later is appended
// again. Clean-up unlinks these paths newest first.
void TransferEngine::recordWrittenPath(const QString& path)
{
    if (m_writtenPaths.isEmpty() || m_writtenPaths.constLast() != path)
        m_writtenPaths.append(path);
}

// Writer operations run one after another in submission order: each call replaces run.lastWrite,
// and a threaded job first waits for the future it replaced. Once writesClosed is set, every call
// gets a ready future carrying a transferInterrupted error and the job never runs.
QFuture<TransferEngine::FileWriteResult> TransferEngine::submitFileWrite(std::function<void(IncomingFileWriter&)> job,
                                                                        bool small)
{
    ReceiveRun& run = *m_receive;
    if (run.writesClosed) {
        const FileWriteResult refused{std::make_exception_ptr(TransferError::transferInterrupted())};
        run.lastWrite = QtFuture::makeReadyFuture(refused);
        return run.lastWrite;
    }
    // Any exception the job throws is returned inside the result rather than thrown, so a failed
    // write reaches the awaiting caller and does not escape a worker thread.
    const auto perform = [job = std::move(job)](IncomingFileWriter& writer) -> FileWriteResult {
        try {
            job(writer);
            return {};
        } catch (...) {
            return {std::current_exception()};
        }
    };
    // One operation at a time: a small one runs here only when nothing is in flight.
    if (small && (!run.lastWrite.isValid() || run.lastWrite.isFinished())) {
        run.lastWrite = QtFuture::makeReadyFuture(perform(*run.writer));
        return run.lastWrite;
    }
    // Capturing the previous future keeps order: this job blocks its worker thread until the
    // earlier operation has finished, so two writes never touch the writer at once.
    run.lastWrite = QtConcurrent::run([writer = run.writer, perform, previous = run.lastWrite]() mutable {
        if (previous.isValid())
            previous.waitForFinished();
        return perform(*writer);
    });
    return run.lastWrite;
}

// Every path ends by answering the chunk exactly once or by throwing. Holding run as a local
// shared pointer keeps this run's state alive across the awaits even if m_receive is replaced
// meanwhile.
QCoro::Task<> TransferEngine::handleIncomingChunk(const MessageHeader& header, const std::optional<QByteArray>& payload,
                                                  const std::optional<QFuture<QString>>& payloadSha256, ResumeState& resume)
{
    const std::shared_ptr<ReceiveRun> run = m_receive;
    MessageHeader reply;
    // The reply echoes what arrived, with an empty path and index 0 standing in for missing
    // fields, so even the "Missing chunk data" refusal names the chunk.
    reply.filePath = header.filePath.value_or(QString());
    reply.chunkIndex = header.chunkIndex.value_or(0);

    if (!header.filePath || !header.chunkIndex || !header.chunkHash || !payload) {
        reply.type = MessageType::chunkNack;
        reply.errorMessage = QStringLiteral("Missing chunk data");
        co_await sendAnswer(reply);
        co_return;
    }
    const QString path = *header.filePath;
    const quint32 index = *header.chunkIndex;
    const QByteArray bytes = *payload;
    const quint64 length = quint64(bytes.size());
    // A chunk under kInlineChunkBytes (256 KiB) is hashed and written on this thread; larger ones
    // go to worker threads.
    const bool small = bytes.size() < kInlineChunkBytes;

    // The hash is checked first. The transport usually hashed the bytes as they arrived;
    // otherwise the hash is computed here. Until it is known the rest is decided and, when
    // everything says so, the chunk is written: a chunk that turns out damaged is answered with
    // a refusal, and the source sends it again into the same place.
    QFuture<QString> hashing;
    QString digest;
    if (payloadSha256)
        hashing = *payloadSha256;
    else if (small)
        digest = Sha256::hex(bytes);
    else
        hashing = QtConcurrent::run([bytes] { return Sha256::hex(bytes); });
    // A transport hash that is already done is taken at once, so hashKnown is true and a
    // mismatching chunk is never written.
    if (hashing.isValid() && hashing.isFinished()) {
        digest = hashing.result();
        hashing = QFuture<QString>();
    }
    const bool hashKnown = !hashing.isValid();

    // A failing free-space probe is held back and rethrown only after the hash check, so a damaged
    // chunk still gets a refusal and a resend instead of ending the transfer.
    std::exception_ptr spaceError;
    quint64 freeSpace = 0;
    try {
        freeSpace = freeSpaceForReceivedFiles();
    } catch (...) {
        spaceError = std::current_exception();
    }
    const auto target = fileTarget(path);
    // The safety checker is consulted only when a user mapping exists; without one, only a missing
    // target blocks the chunk.
    const bool blocked = !target || (m_userMapping && !MDMSafetyChecker::isPathSafe(*target));
    const bool placeable = !spaceError && freeSpace >= length && !blocked;
    const bool skippedBefore = m_conflictSkippedPaths.contains(path);
    // What the manifest says of the file, taken before the waits below.
    const TransferManifest::FileItem* entry = m_manifest ? m_manifest->itemForPath(path) : nullptr;
    // A copy rather than the pointer: m_manifest is reassigned elsewhere in the receive loop,
    // which could leave a pointer into it dangling across the awaits.
    const std::optional<TransferManifest::FileItem> item =
        entry ? std::optional<TransferManifest::FileItem>(*entry) : std::nullopt;
    std::optional<ConflictDecision> decision;
    // The conflict policy is asked only at chunk 0; later chunks of a refused file are caught by
    // skippedBefore, which the refusal below sets.
    if (placeable && index == 0 && !skippedBefore)
        decision = ConflictResolver::resolve(*target, item ? item->sourceModified : std::nullopt, m_conflictPolicy);
    const bool writes = placeable && !skippedBefore && (!decision || decision->shouldProceed());

    bool throughHelper = false;
    // The helper is looked up only for the first chunk; it creates the temporary file as the
    // destination account, and later chunks go through the local writer.
    if (writes && index == 0 && helperConsidered())
        throughHelper = bool(co_await whileAlive(helperClient().getHelperIfAvailable()));

    QFuture<FileWriteResult> writing;
    // The write starts before a pending hash is known; a known mismatching hash starts no write at
    // all.
    if (writes && !throughHelper && (!hashKnown || digest == *header.chunkHash)) {
        const QString file = *target;
        writing = submitFileWrite(
            [file, index, bytes](IncomingFileWriter& writer) { writer.writeChunk(file, index, kChunkSize, bytes); },
            small);
    }

    if (!hashKnown)
        digest = co_await whileAlive(hashing);
    if (digest != *header.chunkHash) {
        // The speculative write is awaited before answering so it cannot race the resent copy
        // written to the same place; its own error is ignored here.
        if (writing.isValid()) {
            co_await whileAlive(writing);
            // The first chunk started the temporary file; the clean-up must know of it.
            if (index == 0)
                recordWrittenPath(IncomingFileWriter::temporaryPath(*target));
        }
        reply.type = MessageType::chunkNack;
        reply.errorMessage = QStringLiteral("Hash mismatch");
        co_await sendAnswer(reply);
        co_return;
    }

    // These failures end the whole transfer by throwing to the receive loop, unlike a blocked
    // path, which only refuses this chunk.
    if (spaceError)
        std::rethrow_exception(spaceError);
    if (freeSpace < length) {
        MessageHeader full;
        full.type = MessageType::error;
        full.errorCode = QStringLiteral("disk_full");
        full.errorMessage = QStringLiteral("Insufficient disk space");
        co_await sendAnswer(full);
        throw TransferError::insufficientDiskSpace(length, freeSpace);
    }
    if (blocked) {
        qCCritical(lcChunkWriter, "Blocked write to protected path: %s",
                   Log::privateUtf8(target.value_or(path)).constData());
        reply.type = MessageType::chunkNack;
        reply.errorMessage = QStringLiteral("Protected path");
        co_await sendAnswer(reply);
        co_return;
    }
    // The file is marked skipped here, and the acknowledgement below lets the source keep sending
    // its chunks, each acknowledged without being written.
    if (decision && !decision->shouldProceed()) {
        m_conflictSkippedPaths.insert(path);
        m_progress->addConflictOutcome(ConflictOutcome::make(path, QStringLiteral("skipped"), m_clock.now()));
        qCInfo(lcChunkWriter, "Conflict at %s — %s", Log::privateUtf8(path).constData(),
               Log::privateUtf8(decision->reason).constData());
    }
    if (!writes) {
        reply.type = MessageType::chunkAck;
        co_await sendAnswer(reply);
        co_return;
    }

    const QString temporary = IncomingFileWriter::temporaryPath(*target);
    // The helper writes the whole chunk to the temporary path, with the transfer waiting at most
    // kHelperWriteTimeout; a helper error, a missing answer or an unsuccessful answer all become
    // permissionDenied, with the helper's message or the temporary path as text.
    if (throughHelper) {
        // The helper writes the first chunk as the account that is to own the file.
        const QString owner = m_userMapping->destinationUsername;
        HelperInstaller::Body<HelperReply> request = [bytes, temporary, owner](ZuvoHelperProtocol& helper,
                                                                               std::function<void(HelperReply)> done) {
            helper.writeFileData(bytes, temporary, owner, std::move(done));
        };
        const std::optional<std::chrono::milliseconds> timeout = kHelperWriteTimeout;
        std::optional<HelperReply> answer;
        QString failure;
        try {
            answer = co_await whileAlive(helperClient().call<HelperReply>(timeout, std::move(request)));
        } catch (const HelperError& error) {
            failure = error.description();
        }
        if (!answer)
            throw TransferError::permissionDenied(failure);
        if (!answer->success)
            throw TransferError::permissionDenied(answer->message.value_or(temporary));
    } else if (const std::exception_ptr error = (co_await whileAlive(writing)).error) {
        std::rethrow_exception(error);
    }
    // Chunk 0 creates the temporary file; a chunk of a file other than the current one, such as
    // the first chunk after a resume, is also recorded so the clean-up knows of a file started in
    // an earlier run.
    if (index == 0 || run->currentFile != path)
        recordWrittenPath(temporary);

    const QString categoryID = item ? item->categoryID : QString();
    // totalBytesReceived is a running sum over the whole transfer, and inProgressFile stores this
    // chunk's index and that sum; usableCheckpoint later uses the index to decide whether the file
    // can continue.
    resume.totalBytesReceived += length;
    resume.inProgressFile = ResumeState::InProgressFile{path, categoryID, index, resume.totalBytesReceived};
    resume.updatedAt = m_clock.now();
    run->checkpoints.noteChange(length);
    run->checkpoints.saveIfDue(resume);

    TransferProgress& progress = *m_progress;
    // On the first chunk seen for a file the per-file counters restart and the total comes from
    // the manifest item, 0 when the manifest does not list the file.
    if (run->currentFile != path) {
        run->currentFile = path;
        progress.setCurrentFileBytesTransferred(0);
        progress.setCurrentFileTotalBytes(item ? item->size : 0);
        if (m_manifest)
            progress.setCurrentFileIndex(m_manifest->indexOfPath(path));
    }
    progress.setCurrentFile(chunkFileName(path));
    progress.setCurrentFilePath(path);
    progress.setCurrentFileBytesTransferred(progress.currentFileBytesTransferred() + length);
    progress.recordProgress(progress.bytesTransferred() + length);
    // Category totals move only for files the manifest lists, since the category comes from the
    // item.
    if (item)
        progress.updateCategory(categoryID, [length](CategoryProgress& entry) { entry.bytesTransferred += length; });
    emitProgress();

    reply.type = MessageType::chunkAck;
    co_await sendAnswer(reply);
}

} // namespace zuvo
