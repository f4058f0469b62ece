// The destination's receive loop: the manifest, then one frame at a time until the transfer
// ends, fails or is cancelled.

#include "Helpers/HelperInstaller.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/TransferEngineReceiveRun.h"
#include "Transfer/Wire/TransferError.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <variant>

#include <sys/stat.h>

namespace zuvo {

namespace {

ZUVO_LOGGING_CATEGORY(lcReceive, "TransferEngine")

// The process's umask, for files whose source gave no mode. Read from the kernel's status
// file: setting it to read it back would race files other threads create.
mode_t processUmask()
{
    // Computed once per process. A "Umask:\t0027" line parses in base 8 to 027; an unreadable
    // file, a missing line or an unparsable value gives 022.
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        return mode_t(value & 0777);
                }
            }
        }
        return mode_t(022);
    }();
    return mask;
}

} // namespace

// An injected helper client is used when set; otherwise the shared one.
HelperInstaller& TransferEngine::helperClient() const
{
    return m_helper ? *m_helper : HelperInstaller::shared();
}

// An injected probe takes the place of the disk query when set.
quint64 TransferEngine::freeSpaceForReceivedFiles() const
{
    return m_freeSpaceProbe ? m_freeSpaceProbe() : availableDiskSpace();
}

QCoro::Task<> TransferEngine::receiveTransfer()
{
    try {
        co_await runReceive();
    } catch (const ObjectDestroyed&) {
        // The engine is gone; nothing of it may be touched.
    }
}

// Every answer carries this transfer's ID and the next sequence number, whatever the caller put in
// those fields.
QCoro::Task<> TransferEngine::sendAnswer(MessageHeader header)
{
    header.transferID = m_transferID;
    header.sequenceNumber = nextSequence();
    co_await whileAlive(m_connection->send(header));
}

// Each call starts a new ReceiveRun and puts it in m_receive; handlers still running for an older
// run keep that run through their own shared pointer.
QCoro::Task<> TransferEngine::runReceive()
{
    m_isCancelled = false;
    m_isPaused = false;
    m_progress->setTransferring(true);
    emitProgress();
    const auto run = std::make_shared<ReceiveRun>(m_clock, m_userMapping);
    m_receive = run;

    TransferManifest working;
    std::optional<ResumeState> resume;
    std::optional<QString> failure;
    try {
        // Before the manifest the source may ask which of its files exist here.
        for (;;) {
            const ReceivedMessage message = co_await whileAlive(m_connection->receiveMessage());
            if (message.header.type == MessageType::preFlightConflictRequest) {
                co_await respondToPreFlightConflictRequest(message.header, message.payload);
                continue;
            }
            if (message.header.type != MessageType::manifest)
                throw TransferError::invalidMessage(
                    QStringLiteral("Expected manifest or pre-flight conflict request, got ")
                    + enumToString(message.header.type));
            resume = co_await acceptManifest(message, working);
            break;
        }

        for (;;) {
            // A cancel is seen only here, between messages: a handler already running finishes or
            // fails first.
            if (m_isCancelled) {
                run->checkpoints.saveIfChanged(*resume);
                co_return;
            }
            const ReceivedMessage message = co_await whileAlive(m_connection->receiveMessage());
            const MessageHeader& header = message.header;
            switch (header.type) {
            case MessageType::chunkData:
                // resume is always set by now, since acceptManifest returns a value or throws
                // before the loop starts.
                co_await handleIncomingChunk(header, message.payload, message.payloadSha256, *resume);
                break;
            case MessageType::fileComplete:
                if (header.filePath)
                    co_await handleFileComplete(*header.filePath, working, *resume);
                break;
            case MessageType::fileSkip:
                handleFileSkip(header, working);
                break;
            case MessageType::categoryStart:
                if (header.filePath)
                    handleCategoryStart(*header.filePath, working);
                break;
            case MessageType::categoryComplete:
                if (header.filePath)
                    co_await handleCategoryComplete(*header.filePath, working, *resume);
                break;
            case MessageType::verificationRequest:
                // The manifest built so far is published before verifying, so the verification
                // works from this transfer's statuses.
                m_manifest = working;
                Q_EMIT manifestChanged();
                co_await handleVerificationRequest();
                break;
            case MessageType::transferComplete: {
                // A file the source abandoned after its last chunk leaves only its temporary file.
                const QFuture<FileWriteResult> tidy =
                    submitFileWrite([](IncomingFileWriter& writer) { writer.abandonCurrent(); }, true);
                co_await whileAlive(tidy);
                co_await correctOwnership(working);
                co_await whileAlive(run->checkpoints.remove(working.transferID));
                m_manifest = working;
                Q_EMIT manifestChanged();
                m_progress->setTransferring(false);
                m_progress->setComplete(true);
                emitProgress();
                finishProgressStream();
                co_return;
            }
            // The source's error ends the receive without disconnecting; the checkpoint is kept so
            // a later run can resume.
            case MessageType::error:
                m_progress->setError(header.errorMessage.value_or(QStringLiteral("Unknown error from source")));
                m_progress->setTransferring(false);
                emitProgress();
                finishProgressStream();
                run->checkpoints.saveIfChanged(*resume);
                co_return;
            case MessageType::pause:
                m_progress->setPaused(true);
                emitProgress();
                break;
            case MessageType::resume:
                m_progress->setPaused(false);
                emitProgress();
                break;
            default:
                // An unknown type is logged and skipped; the loop goes on.
                qCCritical(lcReceive, "Unexpected message type: %s",
                           Log::privateUtf8(enumToString(header.type)).constData());
                break;
            }
        }
    } catch (const ObjectDestroyed&) {
        // Passed up to receiveTransfer, which drops it; other std::exception failures are handled
        // below, and any other thrown type propagates.
        throw;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure)
        co_return;
    // A failure during a cancel only keeps the checkpoint; no error is shown or sent.
    if (m_isCancelled) {
        // What failed was cut short by the cancel (the clean-up refuses further writes).
        if (resume)
            run->checkpoints.saveIfChanged(*resume);
        co_return;
    }
    endReceiveWithFailure(*failure, resume ? &*resume : nullptr);
}

// The error becomes the progress error, the checkpoint is saved if it changed, and the connection
// is dropped.
void TransferEngine::endReceiveWithFailure(const QString& text, const ResumeState* resume)
{
    qCCritical(lcReceive, "Receive failed: %s", Log::privateUtf8(text).constData());
    m_progress->setError(text);
    m_progress->setTransferring(false);
    emitProgress();
    finishProgressStream();
    if (resume && m_receive)
        m_receive->checkpoints.saveIfChanged(*resume);
    // The source waits for an answer that will not come; closing ends its wait.
    m_connection->disconnect();
}

// Manifest bytes in the header win over the payload. The manifest is decoded on a worker,
// prepared, and checked against free space before the checkpoint is read, so too little space ends
// the transfer without an acknowledgement.
QCoro::Task<ResumeState> TransferEngine::acceptManifest(const ReceivedMessage& message, TransferManifest& working)
{
    const MessageHeader& header = message.header;
    QByteArray data;
    if (header.manifestData)
        data = *header.manifestData;
    else if (message.payload)
        data = *message.payload;
    else
        throw TransferError::invalidMessage(QStringLiteral("Manifest message missing payload"));

    // A manifest of many files takes a while to decode; that happens off the main thread.
    using Decoded = std::variant<TransferManifest, std::exception_ptr>;
    QFuture<Decoded> decoding = QtConcurrent::run([data]() -> Decoded {
        try {
            return TransferManifest::decodedFromPeer(data);
        } catch (...) {
            return std::current_exception();
        }
    });
    Decoded decoded = co_await whileAlive(std::move(decoding));
    if (const auto* error = std::get_if<std::exception_ptr>(&decoded))
        std::rethrow_exception(*error);
    working = std::move(std::get<TransferManifest>(decoded));
    // prepare lays out the progress for this manifest, which is why the transferring flag is set
    // again straight after.
    prepare(working);
    // Laying out the progress clears the flag, but this transfer is running.
    m_progress->setTransferring(true);

    const quint64 freeSpace = freeSpaceForReceivedFiles();
    if (freeSpace < working.totalSize)
        throw TransferError::insufficientDiskSpace(working.totalSize, freeSpace);

    std::optional<ResumeState> checkpoint = ResumeState::load(working.transferID);
    // When usableCheckpoint drops the in-progress file, noteChange marks the checkpoint dirty so
    // the shortened form is saved later.
    if (checkpoint) {
        const ResumeState usable = usableCheckpoint(*checkpoint, working);
        if (!(usable == *checkpoint))
            m_receive->checkpoints.noteChange();
        checkpoint = usable;
    }

    // The checkpoint grows with the number of files, so it travels as the payload.
    QByteArray payload = checkpoint ? json::encode(*checkpoint, json::Format::Compact) : QByteArray();
    // An empty payload tells the source there is nothing to resume.
    co_await sendRecord(MessageType::manifestAck, std::move(payload), "Checkpoint");

    if (checkpoint) {
        countFilesOfEarlierRuns(*checkpoint, working);
        co_return *checkpoint;
    }
    ResumeState fresh;
    fresh.transferID = working.transferID;
    fresh.sourceHostname = working.sourceHostname;
    fresh.createdAt = m_clock.now();
    fresh.updatedAt = fresh.createdAt;
    co_return fresh;
}

// Each checkpointed file the manifest lists and has not already completed is marked completed, and
// its size and count are added to the totals and to its category; paths the manifest lacks are
// ignored.
void TransferEngine::countFilesOfEarlierRuns(const ResumeState& checkpoint, TransferManifest& working)
{
    // The source passes over these files; they are this transfer's all the same, for the
    // verification, the finishing of their category and the ownership correction.
    TransferProgress& progress = *m_progress;
    qint64 files = progress.filesCompleted();
    quint64 bytes = progress.bytesTransferred();
    for (const QString& path : checkpoint.completedFiles) {
        const qsizetype index = working.indexOfPath(path);
        if (index < 0 || working.item(index).transferStatus == TransferManifest::FileTransferStatus::completed)
            continue;
        working.markFileCompleted(index);
        const TransferManifest::FileItem& item = working.item(index);
        ++files;
        bytes += item.size;
        progress.updateCategory(item.categoryID, [&item](CategoryProgress& entry) {
            entry.bytesTransferred += item.size;
            ++entry.filesCompleted;
        });
    }
    progress.setFilesCompleted(files);
    // Progress is recorded only when earlier runs added bytes.
    if (bytes != progress.bytesTransferred())
        progress.recordProgress(bytes);
    emitProgress();
}

// expected is min(size, (lastAcknowledgedChunk + 1) * kChunkSize): after chunk 2 of a file larger
// than three chunks, the temporary file must hold at least 3 * kChunkSize bytes. A missing item,
// target or temporary file, or a shorter one, drops the in-progress file.
ResumeState TransferEngine::usableCheckpoint(ResumeState state, const TransferManifest& manifest) const
{
    if (!state.inProgressFile)
        return state;
    // The source continues the file after the last recorded chunk, into the temporary file;
    // when that file is gone or short, the file starts again.
    const ResumeState::InProgressFile& file = *state.inProgressFile;
    const TransferManifest::FileItem* item = manifest.itemForPath(file.relativePath);
    const auto target = fileTarget(file.relativePath);
    const auto temporary = target ? IncomingFileWriter::temporarySize(*target) : std::nullopt;
    const quint64 expected =
        item ? std::min(item->size, (quint64(file.lastAcknowledgedChunk) + 1) * kChunkSize) : 0;
    if (!item || !temporary || *temporary < expected)
        state.inProgressFile.reset();
    return state;
}

// Every outcome is answered with fileAck, even a failure, so the source goes on to the next file.
// currentFile is cleared so the next chunk counts as a new file.
QCoro::Task<> TransferEngine::handleFileComplete(const QString& path, TransferManifest& working, ResumeState& resume)
{
    const qsizetype index = working.indexOfPath(path);
    MessageHeader ack;
    ack.type = MessageType::fileAck;
    ack.filePath = path;
    m_receive->currentFile.clear();

    if (m_conflictSkippedPaths.contains(path)) {
        working.markFileSkipped(index);
        emitProgress();
        co_await sendAnswer(ack);
        co_return;
    }

    const TransferManifest::FileItem* item = index >= 0 ? &working.item(index) : nullptr;
    const std::optional<quint16> mode = item ? item->permissionBits() : std::nullopt;
    const QString categoryID = item ? item->categoryID : QString();
    const auto target = fileTarget(path);

    std::optional<QString> problem;
    if (!target) {
        qCCritical(lcReceive, "Blocked write to protected path: %s", Log::privateUtf8(path).constData());
        problem = QStringLiteral("Protected path");
    } else {
        // The source sends no chunk for an empty file: nothing has been written for it yet.
        if (!IncomingFileWriter::temporarySize(*target)) {
            if (!admitByConflictPolicy(path, *target)) {
                working.markFileSkipped(index);
                emitProgress();
                co_await sendAnswer(ack);
                co_return;
            }
            const QString file = *target;
            const QFuture<FileWriteResult> creating = submitFileWrite(
                [file](IncomingFileWriter& writer) { writer.writeChunk(file, 0, kChunkSize, QByteArray()); }, true);
            if (const std::exception_ptr error = (co_await whileAlive(creating)).error)
                std::rethrow_exception(error);
            recordWrittenPath(IncomingFileWriter::temporaryPath(file));
        }
        // The mode is set before the file is put in place, so it never shows with another.
        const QString temporary = IncomingFileWriter::temporaryPath(*target);
        const quint16 finalMode = mode.value_or(quint16(0666 & ~processUmask()));
        co_await applyFileMode(temporary, finalMode);

        const QString file = *target;
        // Shared so the job can hand back the result of finish; an unset value counts as an
        // existing file, and only a file that did not exist before is recorded for clean-up.
        auto existed = std::make_shared<std::optional<bool>>();
        const QFuture<FileWriteResult> placing =
            submitFileWrite([file, existed](IncomingFileWriter& writer) { *existed = writer.finish(file); }, true);
        // A failed placement becomes a per-file error and the temporary file is discarded; the
        // transfer itself goes on.
        if (const std::exception_ptr error = (co_await whileAlive(placing)).error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                problem = QString::fromUtf8(e.what());
            }
            const QFuture<FileWriteResult> discarding =
                submitFileWrite([file](IncomingFileWriter& writer) { writer.discard(file); }, true);
            co_await whileAlive(discarding);
        } else if (!existed->value_or(true)) {
            recordWrittenPath(file);
        }
    }

    if (problem) {
        // The file cannot be where it belongs; the rest of the transfer goes on.
        m_progress->addFileError(FileError::make(path, categoryID, *problem, m_clock.now()));
        working.modifyItem(index, [](TransferManifest::FileItem& failed) {
            failed.transferStatus = TransferManifest::FileTransferStatus::failed;
        });
        emitProgress();
        co_await sendAnswer(ack);
        co_return;
    }

    // Only a placed file reaches the checkpoint's completed list, so a resume never skips a file
    // that failed or was skipped.
    resume.completedFiles.append(path);
    resume.inProgressFile.reset();
    resume.updatedAt = m_clock.now();
    m_receive->checkpoints.noteChange();
    m_receive->checkpoints.saveIfDue(resume);

    working.markFileCompleted(index);
    m_progress->setFilesCompleted(m_progress->filesCompleted() + 1);
    if (!categoryID.isEmpty())
        m_progress->updateCategory(categoryID, [](CategoryProgress& entry) { ++entry.filesCompleted; });
    emitProgress();
    co_await sendAnswer(ack);
}

// A skip gets no answer and sends no progress update; its reason, or "Skipped by source", becomes
// a file error and the file is marked skipped.
void TransferEngine::handleFileSkip(const MessageHeader& header, TransferManifest& working)
{
    if (!header.filePath)
        return;
    const QString& path = *header.filePath;
    const qsizetype index = working.indexOfPath(path);
    const QString categoryID = index >= 0 ? working.item(index).categoryID : QString();
    m_progress->addFileError(FileError::make(path, categoryID,
                                             header.errorMessage.value_or(QStringLiteral("Skipped by source")),
                                             m_clock.now()));
    working.markFileSkipped(index);
}

// The category's display name comes from the progress layout when known, otherwise the ID is
// shown.
void TransferEngine::handleCategoryStart(const QString& categoryID, const TransferManifest& working)
{
    const auto& categories = m_progress->categoryProgress();
    const auto found = categories.find(categoryID);
    m_progress->setCurrentCategoryName(found != categories.end() ? found->second.categoryName : categoryID);
    m_progress->updateCategory(categoryID,
                               [](CategoryProgress& entry) { entry.status = CategoryProgress::Status::inProgress; });
    emitProgress();
    runDestinationChecks(categoryID, working);
}

// save is called directly rather than saveIfDue, so the finished category is written to the
// checkpoint before the category is finalised.
QCoro::Task<> TransferEngine::handleCategoryComplete(const QString& categoryID, const TransferManifest& working,
                                                     ResumeState& resume)
{
    m_progress->updateCategory(categoryID,
                               [](CategoryProgress& entry) { entry.status = CategoryProgress::Status::completed; });
    resume.completedCategories.append(categoryID);
    resume.updatedAt = m_clock.now();
    m_receive->checkpoints.noteChange();
    m_receive->checkpoints.save(resume);
    emitProgress();
    co_await finalizeCategory(categoryID, working);
}

} // namespace zuvo
