#include "Transfer/Destination/DestinationRun.h"

#include "Helpers/HelperRequests.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Transfer/Accounts/UserAccountMapper.h"
#include "Transfer/Destination/PreFlightAnswer.h"
#include "Transfer/Files/ConflictResolver.h"
#include "Transfer/Files/MDMSafetyChecker.h"
#include "Transfer/Files/VerificationHasher.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Model/FileError.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/TransferError.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace zuvo {

namespace {

// Below this size hashing and writing a chunk cost less than handing it to another thread.
constexpr qsizetype kInlineChunkBytes = 256 * 1024;

// The process's umask, for files whose source gave no mode. Read from the kernel's status
// file: setting it to read it back would race files other threads create.
mode_t processUmask()
{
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

// The SHA-256 of a chunk's payload: usually the transport hashed the bytes as they arrived;
// otherwise it is computed here for a small chunk, on the thread pool for a large one.
QFuture<QString> chunkDigest(const ReceivedMessage& message, bool small)
{
    if (message.payloadSha256)
        return *message.payloadSha256;
    const QByteArray bytes = *message.payload;
    if (small)
        return QtFuture::makeReadyFuture(Sha256::hex(bytes));
    return QtConcurrent::run([bytes] { return Sha256::hex(bytes); });
}

// The completed files to hash again for the verification answer, with where each landed.
std::vector<VerificationHasher::File> filesToVerify(const TransferManifest& manifest, const FilePlacement& placement)
{
    std::vector<VerificationHasher::File> files;
    for (const TransferManifest::FileItem& item : manifest.items()) {
        if (item.transferStatus == TransferManifest::FileTransferStatus::completed)
            files.push_back({item.relativePath, placement.target(item.relativePath), item.size});
    }
    return files;
}

FilePlacement placementFor(const TransferEngine& engine)
{
    const UserAccountMapper* mapper = engine.userMapper();
    return {ReceivedPathRule::forMapping(engine.userMapping()),
            mapper ? mapper->mapping() : std::optional<UserMapping>()};
}

} // namespace

DestinationRun::DestinationRun(TransferEngine& engine)
    : m_engine(engine)
    , m_checkpoints(engine.clock())
    , m_files(placementFor(engine), engine.m_lifetime.token())
    , m_finalizer(engine)
{
}

QCoro::Task<> DestinationRun::run()
{
    m_engine.beginRun();
    std::optional<QString> failure;
    try {
        co_await receiveManifest();
        co_await receiveFiles();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure)
        endWithFailure(*failure);
}

QCoro::Task<> DestinationRun::removeWhatItCreated()
{
    m_files.stopWriting();
    if (m_checkpoint)
        co_await m_engine.whileAlive(m_checkpoints.remove(m_working.transferID));
    HelperRequests helper(m_engine.helperClient());
    co_await m_files.removeCreated(helper);
}

// ---- Before the files.

QCoro::Task<> DestinationRun::receiveManifest()
{
    // Before the manifest the source may ask which of its files exist here.
    for (;;) {
        const ReceivedMessage message = co_await m_engine.channel().receive();
        if (message.header.type == MessageType::manifest) {
            co_await acceptManifest(message);
            co_return;
        }
        if (message.header.type != MessageType::preFlightConflictRequest) {
            throw TransferError::invalidMessage(QStringLiteral("Expected manifest or pre-flight conflict request, got ")
                                                + enumToString(message.header.type));
        }
        co_await answerPreFlight(message);
    }
}

QCoro::Task<> DestinationRun::acceptManifest(const ReceivedMessage& message)
{
    const std::optional<QByteArray>& data = message.header.manifestData ? message.header.manifestData : message.payload;
    if (!data)
        throw TransferError::invalidMessage(QStringLiteral("Manifest message missing payload"));
    // A manifest of many files takes a while to decode; that happens off the main thread.
    auto decode = [bytes = *data] { return TransferManifest::decodedFromPeer(bytes); };
    QCoro::Task<TransferManifest> decoding = onThreadPool(std::move(decode));
    m_working = co_await m_engine.whileAlive(std::move(decoding));
    m_engine.prepare(m_working);
    // Laying out the progress clears the flag, but this transfer is running.
    m_engine.progress().setTransferring(true);

    const quint64 freeSpace = m_engine.freeSpaceForReceivedFiles();
    if (freeSpace < m_working.totalSize)
        throw TransferError::insufficientDiskSpace(m_working.totalSize, freeSpace);

    auto [checkpoint, earlier] = startingCheckpoint();
    m_checkpoint = std::move(checkpoint);
    // The checkpoint grows with the number of files, so it travels as the payload.
    QByteArray payload = earlier ? json::encode(*m_checkpoint, json::Format::Compact) : QByteArray();
    co_await m_engine.channel().sendRecord(MessageType::manifestAck, std::move(payload), "Checkpoint");
    if (earlier)
        countFilesOfEarlierRuns();
}

std::pair<ResumeState, bool> DestinationRun::startingCheckpoint()
{
    if (std::optional<ResumeState> saved = ResumeState::load(m_working.transferID)) {
        ResumeState usable = usableCheckpoint(*saved);
        if (!(usable == *saved))
            m_checkpoints.noteChange();
        return {std::move(usable), true};
    }
    ResumeState fresh;
    fresh.transferID = m_working.transferID;
    fresh.sourceHostname = m_working.sourceHostname;
    fresh.createdAt = m_engine.clock().now();
    fresh.updatedAt = fresh.createdAt;
    return {std::move(fresh), false};
}

ResumeState DestinationRun::usableCheckpoint(ResumeState state) const
{
    if (!state.inProgressFile)
        return state;
    // The source continues the file after the last recorded chunk, into the temporary file;
    // when that file is gone or short, the file starts again.
    const ResumeState::InProgressFile& file = *state.inProgressFile;
    const TransferManifest::FileItem* item = m_working.itemForPath(file.relativePath);
    const auto target = m_files.target(file.relativePath);
    const auto temporary = target ? IncomingFileWriter::temporarySize(*target) : std::nullopt;
    const quint64 expected =
        item ? std::min(item->size, (quint64(file.lastAcknowledgedChunk) + 1) * TransferEngine::kChunkSize) : 0;
    if (!item || !temporary || *temporary < expected)
        state.inProgressFile.reset();
    return state;
}

void DestinationRun::countFilesOfEarlierRuns()
{
    // The source passes over these files; they are this transfer's all the same, for the
    // verification, the finishing of their category and the ownership correction. Counted in
    // one change, as a checkpoint may list a whole home.
    TransferProgress& progress = m_engine.progress();
    qint64 files = progress.filesCompleted();
    quint64 bytes = progress.bytesTransferred();
    for (const QString& path : std::as_const(m_checkpoint->completedFiles)) {
        const qsizetype index = m_working.indexOfPath(path);
        if (index < 0 || m_working.item(index).transferStatus == TransferManifest::FileTransferStatus::completed)
            continue;
        m_working.markFileCompleted(index);
        const TransferManifest::FileItem& item = m_working.item(index);
        ++files;
        bytes += item.size;
        progress.updateCategory(item.categoryID, [&item](CategoryProgress& entry) {
            entry.bytesTransferred += item.size;
            ++entry.filesCompleted;
        });
    }
    progress.setFilesCompleted(files);
    if (bytes != progress.bytesTransferred())
        progress.recordProgress(bytes);
    m_engine.emitProgress();
}

QCoro::Task<> DestinationRun::answerPreFlight(const ReceivedMessage& message)
{
    if (!message.payload)
        throw TransferError::invalidMessage(QStringLiteral("preFlightConflictRequest missing payload"));
    // A request may list every file of a home: it is answered off the main thread.
    auto answer = [request = *message.payload, rule = m_files.placement().rule, now = m_engine.clock().now()] {
        return PreFlightAnswer::answer(request, rule, now);
    };
    QCoro::Task<QByteArray> answering = onThreadPool(std::move(answer));
    QByteArray bytes = co_await m_engine.whileAlive(std::move(answering));
    // The answer belongs to the connection manager's exchange: it leaves the numbering alone.
    co_await m_engine.channel().sendRecord(MessageType::preFlightConflictResponse, std::move(bytes), "Conflict answer",
                                           0);
}

// ---- The files.

QCoro::Task<> DestinationRun::receiveFiles()
{
    for (;;) {
        if (m_engine.isCancelled()) {
            m_checkpoints.saveIfChanged(*m_checkpoint);
            m_engine.progress().endRun();
            co_return;
        }
        const ReceivedMessage message = co_await m_engine.channel().receive();
        const bool goesOn = co_await handle(message);
        if (!goesOn)
            co_return;
    }
}

QCoro::Task<bool> DestinationRun::handle(const ReceivedMessage& message)
{
    const MessageHeader& header = message.header;
    TransferProgress& progress = m_engine.progress();
    switch (header.type) {
    case MessageType::chunkData:
        co_await receiveChunk(message);
        break;
    case MessageType::fileComplete:
        if (header.filePath)
            co_await completeFile(*header.filePath);
        break;
    case MessageType::fileSkip:
        recordSkippedFile(header);
        break;
    case MessageType::categoryStart:
        if (header.filePath)
            startCategory(*header.filePath);
        break;
    case MessageType::categoryComplete:
        if (header.filePath)
            co_await completeCategory(*header.filePath);
        break;
    case MessageType::verificationRequest:
        co_await answerVerification();
        break;
    case MessageType::transferComplete:
        co_await completeTransfer();
        co_return false;
    case MessageType::error:
        endOnSourceError(header);
        co_return false;
    case MessageType::pause:
    case MessageType::resume:
        progress.setPaused(header.type == MessageType::pause);
        m_engine.emitProgress();
        break;
    default:
        qCCritical(lcTransferEngine, "Unexpected message type: %s",
                   Log::privateUtf8(enumToString(header.type)).constData());
        break;
    }
    co_return true;
}

// ---- Chunks.

QCoro::Task<> DestinationRun::receiveChunk(const ReceivedMessage& message)
{
    const MessageHeader& header = message.header;
    if (!header.filePath || !header.chunkIndex || !header.chunkHash || !message.payload) {
        co_await answerChunk(header, MessageType::chunkNack, "Missing chunk data");
        co_return;
    }
    const quint32 index = *header.chunkIndex;
    const QByteArray bytes = *message.payload;
    const bool small = bytes.size() < kInlineChunkBytes;

    // The hash is checked first. Until it is known the rest is decided and, when everything
    // says so, the chunk is written: a chunk that turns out damaged is answered with a refusal,
    // and the source sends it again into the same place.
    const QFuture<QString> hashing = chunkDigest(message, small);
    const ChunkExamination chunk = examineChunk(*header.filePath, index, quint64(bytes.size()));
    const ReceivePlan::ChunkStep step = ReceivePlan::forChunk(chunk.facts);
    // The first chunk of a file for another account goes through the privileged helper when
    // one answers.
    bool viaHelper = false;
    if (step == ReceivePlan::ChunkStep::write && index == 0 && m_engine.writesForAnotherAccount())
        viaHelper = co_await helperAvailable();
    ReceivedFiles::Write writing;
    const bool mayMatch = !hashing.isFinished() || hashing.result() == *header.chunkHash;
    if (step == ReceivePlan::ChunkStep::write && !viaHelper && mayMatch) {
        const QString file = *chunk.target;
        writing = m_files.submit(
            [file, index, bytes](IncomingFileWriter& writer) {
                writer.writeChunk(file, index, TransferEngine::kChunkSize, bytes);
            },
            small);
    }

    const QString digest = co_await m_engine.whileAlive(hashing);
    if (digest != *header.chunkHash) {
        if (writing.isValid()) {
            co_await m_engine.whileAlive(writing);
            // The first chunk started the temporary file; the clean-up must know of it.
            if (index == 0)
                m_files.recordCreated(IncomingFileWriter::temporaryPath(*chunk.target));
        }
        co_await answerChunk(header, MessageType::chunkNack, "Hash mismatch");
        co_return;
    }
    co_await settleChunk(header, chunk, step, viaHelper, writing, bytes);
}

DestinationRun::ChunkExamination DestinationRun::examineChunk(const QString& path, quint32 index, quint64 length) const
{
    ChunkExamination chunk;
    chunk.facts.length = length;
    try {
        chunk.facts.freeSpace = m_engine.freeSpaceForReceivedFiles();
    } catch (...) {
        chunk.spaceError = std::current_exception();
    }
    chunk.target = m_files.target(path);
    chunk.facts.refused = !chunk.target || (m_engine.userMapping() && !MDMSafetyChecker::isPathSafe(*chunk.target));
    chunk.facts.skippedBefore = m_files.isSkipped(path);
    if (const TransferManifest::FileItem* entry = m_working.itemForPath(path))
        chunk.item = *entry;
    if (index == 0 && !chunk.facts.skippedBefore && !chunk.facts.refused) {
        chunk.facts.conflict = ConflictResolver::resolve(
            *chunk.target, chunk.item ? chunk.item->sourceModified : std::nullopt, m_engine.conflictPolicy());
    }
    return chunk;
}

QCoro::Task<bool> DestinationRun::helperAvailable()
{
    const std::shared_ptr<ZuvoHelperProtocol> helper =
        co_await m_engine.whileAlive(m_engine.helperClient().getHelperIfAvailable());
    co_return bool(helper);
}

QCoro::Task<> DestinationRun::settleChunk(const MessageHeader& header, const ChunkExamination& chunk,
                                          ReceivePlan::ChunkStep step, bool viaHelper, ReceivedFiles::Write writing,
                                          const QByteArray& bytes)
{
    const QString& path = *header.filePath;
    switch (step) {
    case ReceivePlan::ChunkStep::failOnFreeSpace:
        std::rethrow_exception(chunk.spaceError);
    case ReceivePlan::ChunkStep::reportDiskFull: {
        MessageHeader full = m_engine.channel().frame(MessageType::error);
        full.errorCode = QStringLiteral("disk_full");
        full.errorMessage = QStringLiteral("Insufficient disk space");
        co_await m_engine.channel().send(full);
        throw TransferError::insufficientDiskSpace(chunk.facts.length, *chunk.facts.freeSpace);
    }
    case ReceivePlan::ChunkStep::refuseProtectedPath:
        qCCritical(lcTransferEngine, "Blocked write to protected path: %s",
                   Log::privateUtf8(chunk.target.value_or(path)).constData());
        co_await answerChunk(header, MessageType::chunkNack, "Protected path");
        co_return;
    case ReceivePlan::ChunkStep::skipFile:
        recordPolicySkip(path, *chunk.facts.conflict);
        co_await answerChunk(header, MessageType::chunkAck);
        co_return;
    case ReceivePlan::ChunkStep::acknowledge:
        co_await answerChunk(header, MessageType::chunkAck);
        co_return;
    case ReceivePlan::ChunkStep::write:
        break;
    }
    co_await storeChunk(*chunk.target, bytes, viaHelper, writing);
    const quint32 index = *header.chunkIndex;
    if (index == 0 || m_currentFile != path)
        m_files.recordCreated(IncomingFileWriter::temporaryPath(*chunk.target));
    recordChunk(path, index, chunk.facts.length, chunk.item);
    co_await answerChunk(header, MessageType::chunkAck);
}

QCoro::Task<> DestinationRun::storeChunk(const QString& target, const QByteArray& bytes, bool viaHelper,
                                         ReceivedFiles::Write writing)
{
    if (!viaHelper) {
        Outcome<> written = co_await m_engine.whileAlive(writing);
        written.take();
        co_return;
    }
    // The helper writes the first chunk as the account that is to own the file.
    const QString temporary = IncomingFileWriter::temporaryPath(target);
    const QString owner = m_engine.userMapping()->destinationUsername;
    HelperRequests helper(m_engine.helperClient());
    const HelperReply reply = co_await m_engine.whileAlive(helper.writeFileData(bytes, temporary, owner));
    if (!reply.success)
        throw TransferError::permissionDenied(reply.message.value_or(temporary));
}

void DestinationRun::recordChunk(const QString& path, quint32 index, quint64 length,
                                 const std::optional<TransferManifest::FileItem>& item)
{
    const QString categoryID = item ? item->categoryID : QString();
    ResumeState& checkpoint = *m_checkpoint;
    checkpoint.totalBytesReceived += length;
    checkpoint.inProgressFile = ResumeState::InProgressFile{path, categoryID, index, checkpoint.totalBytesReceived};
    checkpoint.updatedAt = m_engine.clock().now();
    m_checkpoints.noteChange(length);
    m_checkpoints.saveIfDue(checkpoint);

    TransferProgress& progress = m_engine.progress();
    if (m_currentFile != path) {
        m_currentFile = path;
        progress.startFile(path, m_working.indexOfPath(path), item ? item->size : 0);
    }
    progress.addFileBytes(categoryID, length);
    m_engine.emitProgress();
}

QCoro::Task<> DestinationRun::answerChunk(const MessageHeader& chunk, MessageType type, const char* error)
{
    MessageHeader answer = m_engine.channel().frame(type);
    answer.filePath = chunk.filePath.value_or(QString());
    answer.chunkIndex = chunk.chunkIndex.value_or(0);
    if (error)
        answer.errorMessage = QString::fromLatin1(error);
    co_await m_engine.channel().send(answer);
}

void DestinationRun::recordPolicySkip(const QString& path, const ConflictDecision& decision)
{
    m_files.markSkipped(path);
    m_engine.progress().addConflictOutcome(ConflictOutcome::make(path, QStringLiteral("skipped"), m_engine.clock().now()));
    qCInfo(lcTransferEngine, "Conflict at %s — %s", Log::privateUtf8(path).constData(),
           Log::privateUtf8(decision.reason).constData());
}

// ---- Finished and skipped files.

QCoro::Task<> DestinationRun::completeFile(const QString& path)
{
    m_currentFile.clear();
    const qsizetype index = m_working.indexOfPath(path);
    const std::optional<QString> target = m_files.target(path);
    const ReceivePlan::CompletionFacts facts = examineCompletion(path, target);
    std::optional<QString> problem;
    switch (ReceivePlan::forCompletion(facts)) {
    case ReceivePlan::CompletionStep::acknowledgeSkipped:
        m_working.markFileSkipped(index);
        break;
    case ReceivePlan::CompletionStep::skipFile:
        recordPolicySkip(path, *facts.conflict);
        m_working.markFileSkipped(index);
        break;
    case ReceivePlan::CompletionStep::refuseProtectedPath:
        qCCritical(lcTransferEngine, "Blocked write to protected path: %s", Log::privateUtf8(path).constData());
        problem = QStringLiteral("Protected path");
        break;
    case ReceivePlan::CompletionStep::createAndPlace:
        co_await createEmptyFile(*target);
        [[fallthrough]];
    case ReceivePlan::CompletionStep::place:
        problem = co_await placeFile(index, *target);
        if (!problem)
            recordCompletedFile(path, index);
        break;
    }
    // The file cannot be where it belongs; the rest of the transfer goes on.
    if (problem)
        recordFailedFile(path, index, *problem);
    m_engine.emitProgress();

    MessageHeader ack = m_engine.channel().frame(MessageType::fileAck);
    ack.filePath = path;
    co_await m_engine.channel().send(ack);
}

ReceivePlan::CompletionFacts DestinationRun::examineCompletion(const QString& path,
                                                               const std::optional<QString>& target) const
{
    ReceivePlan::CompletionFacts facts;
    facts.skippedBefore = m_files.isSkipped(path);
    facts.refused = !target;
    // The source sends no chunk for an empty file: nothing has been written for it yet.
    facts.hasContent = target && IncomingFileWriter::temporarySize(*target);
    if (!facts.skippedBefore && target && !facts.hasContent) {
        const TransferManifest::FileItem* item = m_working.itemForPath(path);
        facts.conflict = ConflictResolver::resolve(*target, item ? item->sourceModified : std::nullopt,
                                                   m_engine.conflictPolicy());
    }
    return facts;
}

QCoro::Task<> DestinationRun::createEmptyFile(const QString& target)
{
    const QString file = target;
    ReceivedFiles::Job create = [file](IncomingFileWriter& writer) {
        writer.writeChunk(file, 0, TransferEngine::kChunkSize, QByteArray());
    };
    co_await m_files.run(std::move(create), true);
    m_files.recordCreated(IncomingFileWriter::temporaryPath(file));
}

QCoro::Task<std::optional<QString>> DestinationRun::placeFile(qsizetype index, const QString& target)
{
    const std::optional<quint16> given = index >= 0 ? m_working.item(index).permissionBits() : std::nullopt;
    // The mode is set before the file is put in place, so it never shows with another.
    const quint16 mode = given.value_or(quint16(0666 & ~processUmask()));
    HelperInstaller* helper = m_engine.writesForAnotherAccount() ? &m_engine.helperClient() : nullptr;
    co_await m_files.applyMode(IncomingFileWriter::temporaryPath(target), mode, helper);

    const QString file = target;
    auto existed = std::make_shared<std::optional<bool>>();
    const ReceivedFiles::Write placing =
        m_files.submit([file, existed](IncomingFileWriter& writer) { *existed = writer.finish(file); }, true);
    Outcome<> placed = co_await m_engine.whileAlive(placing);
    std::optional<QString> problem;
    try {
        placed.take();
    } catch (const std::exception& error) {
        problem = QString::fromUtf8(error.what());
    }
    if (problem) {
        const ReceivedFiles::Write discarding =
            m_files.submit([file](IncomingFileWriter& writer) { writer.discard(file); }, true);
        co_await m_engine.whileAlive(discarding);
        co_return problem;
    }
    if (!existed->value_or(true))
        m_files.recordCreated(file);
    co_return std::nullopt;
}

void DestinationRun::recordCompletedFile(const QString& path, qsizetype index)
{
    ResumeState& checkpoint = *m_checkpoint;
    checkpoint.completedFiles.append(path);
    checkpoint.inProgressFile.reset();
    checkpoint.updatedAt = m_engine.clock().now();
    m_checkpoints.noteChange();
    m_checkpoints.saveIfDue(checkpoint);

    m_working.markFileCompleted(index);
    m_engine.progress().countCompletedFile(index >= 0 ? m_working.item(index).categoryID : QString());
}

void DestinationRun::recordFailedFile(const QString& path, qsizetype index, const QString& problem)
{
    const QString categoryID = index >= 0 ? m_working.item(index).categoryID : QString();
    m_engine.progress().addFileError(FileError::make(path, categoryID, problem, m_engine.clock().now()));
    m_working.modifyItem(index, [](TransferManifest::FileItem& failed) {
        failed.transferStatus = TransferManifest::FileTransferStatus::failed;
    });
}

void DestinationRun::recordSkippedFile(const MessageHeader& header)
{
    if (!header.filePath)
        return;
    const QString& path = *header.filePath;
    const qsizetype index = m_working.indexOfPath(path);
    const QString categoryID = index >= 0 ? m_working.item(index).categoryID : QString();
    m_engine.progress().addFileError(FileError::make(
        path, categoryID, header.errorMessage.value_or(QStringLiteral("Skipped by source")), m_engine.clock().now()));
    m_working.markFileSkipped(index);
}

// ---- Categories and the end.

void DestinationRun::startCategory(const QString& categoryID)
{
    m_engine.progress().startCategory(categoryID);
    m_engine.emitProgress();
    m_finalizer.checkCategory(categoryID, m_working);
}

QCoro::Task<> DestinationRun::completeCategory(const QString& categoryID)
{
    m_engine.progress().completeCategory(categoryID);
    ResumeState& checkpoint = *m_checkpoint;
    checkpoint.completedCategories.append(categoryID);
    checkpoint.updatedAt = m_engine.clock().now();
    m_checkpoints.noteChange();
    m_checkpoints.save(checkpoint);
    m_engine.emitProgress();
    co_await m_finalizer.finishCategory(categoryID, m_working, m_files.placement());
}

QCoro::Task<> DestinationRun::answerVerification()
{
    m_engine.storeManifest(m_working);
    // Where each completed file landed, worked out on the thread pool: a home holds many
    // thousands. The copy of the manifest shares its items.
    auto list = [manifest = m_working, placement = m_files.placement()] { return filesToVerify(manifest, placement); };
    QCoro::Task<std::vector<VerificationHasher::File>> listing = onThreadPool(std::move(list));
    std::vector<VerificationHasher::File> files = co_await m_engine.whileAlive(std::move(listing));
    const VerificationHasher::Result result = co_await m_engine.whileAlive(VerificationHasher::hash(std::move(files)));

    TransferProgress& progress = m_engine.progress();
    progress.setVerificationFilesChecked(result.checked);
    progress.setVerificationFilesSkipped(result.oversized);
    m_engine.emitProgress();

    // The hashes grow with the number of files, so they travel as the payload, encoded off
    // the main thread.
    auto encode = [hashes = result.hashes] { return json::encode(hashes, json::Format::Compact); };
    QCoro::Task<QByteArray> encoding = onThreadPool(std::move(encode));
    QByteArray payload = co_await m_engine.whileAlive(std::move(encoding));
    co_await m_engine.channel().sendRecord(MessageType::verificationResponse, std::move(payload), "Verification answer");
}

QCoro::Task<> DestinationRun::completeTransfer()
{
    // A file the source abandoned after its last chunk leaves only its temporary file.
    const ReceivedFiles::Write tidying = m_files.submit([](IncomingFileWriter& writer) { writer.abandonCurrent(); }, true);
    co_await m_engine.whileAlive(tidying);
    co_await m_finalizer.correctOwnership(m_working, m_files.placement());
    co_await m_engine.whileAlive(m_checkpoints.remove(m_working.transferID));
    m_engine.storeManifest(m_working);

    TransferProgress& progress = m_engine.progress();
    progress.endRun();
    progress.setComplete(true);
    m_engine.emitProgress();
    m_engine.finishProgressStream();
}

void DestinationRun::endOnSourceError(const MessageHeader& header)
{
    TransferProgress& progress = m_engine.progress();
    progress.setError(header.errorMessage.value_or(QStringLiteral("Unknown error from source")));
    progress.endRun();
    m_engine.emitProgress();
    m_engine.finishProgressStream();
    m_checkpoints.saveIfChanged(*m_checkpoint);
}

void DestinationRun::endWithFailure(const QString& text)
{
    TransferProgress& progress = m_engine.progress();
    if (m_checkpoint)
        m_checkpoints.saveIfChanged(*m_checkpoint);
    if (m_engine.isCancelled()) {
        // What failed was cut short by the cancel (the clean-up refuses further writes).
        progress.endRun();
        return;
    }
    qCCritical(lcTransferEngine, "Receive failed: %s", Log::privateUtf8(text).constData());
    progress.setError(text);
    progress.endRun();
    m_engine.emitProgress();
    m_engine.finishProgressStream();
    // The source waits for an answer that will not come; closing ends its wait.
    m_engine.channel().disconnect();
}

} // namespace zuvo
