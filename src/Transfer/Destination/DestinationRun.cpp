#include "Transfer/Destination/DestinationRun.h"

#include "Platform/HomePlaces.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Platform/PathText.h"
#include "Platform/VolumeCapacity.h"
#include "Transfer/Accounts/UserAccountMapper.h"
#include "Transfer/Destination/EarlierRun.h"
#include "Transfer/Destination/LandingVolumes.h"
#include "Transfer/Destination/PreFlightResponder.h"
#include "Transfer/Destination/VerificationAnswer.h"
#include "Transfer/Files/ConflictResolver.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Model/FileError.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TransferLeftovers.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/TransferAccount.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zuvo {

namespace {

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

FilePlacement placementFor(const TransferEngine& engine)
{
    return {ReceivedPathRule::forMapping(engine.userMapping())};
}

} // namespace

DestinationRun::DestinationRun(TransferEngine& engine)
    : m_engine(engine)
    , m_checkpoint(engine.clock(), ReceivedPathRule::forMapping(engine.userMapping()).homeFolder(),
                   engine.m_syncProbe)
    , m_freeSpace(engine.clock(),
                  engine.m_freeSpaceProbe
                      ? engine.m_freeSpaceProbe
                      : [home = ReceivedPathRule::forMapping(engine.userMapping()).homeFolder()] {
                            return TransferEngine::availableDiskSpace(home);
                        })
    , m_files(placementFor(engine), engine.userMapping().has_value(), engine.helperClient(),
              engine.writesForAnotherAccount() ? std::optional(engine.userMapping()->destinationUsername)
                                               : std::nullopt,
              engine.m_lifetime.token())
    , m_inProgress(m_files)
    , m_finalizer(engine, m_files)
{
}

QCoro::Task<> DestinationRun::run()
{
    m_engine.beginRun();
    std::optional<QString> failure;
    bool lostPeer = false;
    try {
        co_await receiveManifest();
        co_await receiveFiles();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
        lostPeer = m_engine.channel().isLossOfPeer(error);
    }
    m_earlyHashes.stop();
    if (!failure)
        co_return;
    // What this run made goes, but the file a later run continues; a cancel's clean-up does this
    // itself.
    if (m_checkpoint.isStarted() && !m_engine.isCancelled()) {
        try {
            co_await m_files.removeLeftovers(m_inProgress.continuedTemporary());
        } catch (const std::exception&) {
            // The next run tries again.
        }
    }
    endWithFailure(*failure, lostPeer);
}

QCoro::Task<> DestinationRun::removeWhatItCreated()
{
    m_files.stopWriting();
    if (m_checkpoint.isStarted())
        co_await m_engine.whileAlive(m_checkpoint.remove(m_working.transferID));
    co_await m_files.removeCreated();
}

// ---- Before the files.

QCoro::Task<> DestinationRun::receiveManifest()
{
    // The answers given before this run read the connection until now; what they read last is
    // this run's.
    if (PreFlightResponder* early = m_engine.m_preFlightResponder.get()) {
        QCoro::Task<> handing = m_engine.whileAlive(early->handOver());
        co_await std::move(handing);
    }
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
        // The run has started: the manifest is awaited, no user.
        QCoro::Task<> answering =
            PreFlightResponder::answerOrRefuse(m_engine, message, m_files.placement().rule, false);
        co_await std::move(answering);
    }
}

QCoro::Task<> DestinationRun::acceptManifest(const ReceivedMessage& message)
{
    const std::optional<QByteArray>& data = message.header.manifestData ? message.header.manifestData : message.payload;
    if (!data)
        throw TransferError::invalidMessage(QStringLiteral("Manifest message missing payload"));
    // A manifest of many files takes a while to decode; that happens off the main thread, with
    // the reading of where this home keeps its user folders.
    auto decode = [bytes = *data, home = m_files.placement().rule.homeFolder()] {
        TransferManifest manifest = TransferManifest::decodedFromPeer(bytes);
        UserFolderMove folders(manifest.userFolders, HomePlaces::userFoldersByKind(home));
        return std::pair(std::move(manifest), std::move(folders));
    };
    QCoro::Task<std::pair<TransferManifest, UserFolderMove>> decoding = onThreadPool(std::move(decode));
    auto [manifest, folders] = co_await m_engine.whileAlive(std::move(decoding));
    m_working = std::move(manifest);
    // The mapping as it stands now: the source may have changed its account since the run began.
    FilePlacement placement = placementFor(m_engine);
    placement.folders = std::move(folders);
    m_files.setPlacement(std::move(placement));
    if (m_working.conflictPolicy && !m_engine.isConflictPolicyFixed())
        m_engine.setConflictPolicy(*m_working.conflictPolicy);
    m_engine.prepare(m_working);
    // Laying out the progress clears the flag, but this transfer is running.
    m_engine.progress().setTransferring(true);
    m_files.configure(std::make_shared<TemporaryJournal>(ResumeState::transfersDirectory(), m_working.transferID));

    const bool earlier = co_await startCheckpoint();
    // What an earlier run of this transfer left goes, however that run ended, but the file this
    // one continues.
    co_await m_files.removeLeftovers(m_inProgress.continuedTemporary());

    // Each file system the files land on must hold its part: the home's, and another that a
    // user folder of the receiving user's own leads to.
    auto measure = [manifest = m_working, placement = m_files.placement()] {
        return LandingVolumes::of(manifest, placement);
    };
    QCoro::Task<std::vector<LandingVolumes::Volume>> measuring = onThreadPool(std::move(measure));
    const std::vector<LandingVolumes::Volume> volumes = co_await m_engine.whileAlive(std::move(measuring));
    const quint64 free = co_await m_freeSpace.read(m_engine.m_lifetime.token());
    if (free < volumes.front().needed)
        co_await endOnFullDisk(volumes.front().needed, free);
    for (const LandingVolumes::Volume& volume : volumes) {
        if (volume.holdsHome)
            continue;
        const std::optional<VolumeCapacity> capacity = VolumeCapacity::of(volume.folder);
        if (capacity && capacity->freeBytes < volume.needed)
            co_await endOnFullDisk(volume.needed, capacity->freeBytes);
    }

    // The checkpoint grows with the number of files, so it travels as the payload.
    QByteArray payload = earlier ? json::encode(m_checkpoint.state(), json::Format::Compact) : QByteArray();
    co_await m_engine.channel().sendRecord(MessageType::manifestAck, std::move(payload), "Checkpoint");
    if (earlier) {
        EarlierRun::countCompletedFiles(m_checkpoint.state(), m_working, m_engine.progress());
        m_engine.emitProgress();
    }
}

QCoro::Task<bool> DestinationRun::startCheckpoint()
{
    auto find = [manifest = m_working, placement = m_files.placement(), another = m_files.forAnotherAccount()] {
        // No run of the transfer saves now: what a killed one left half-saved goes.
        TransferLeftovers::removeInterruptedSaves(manifest.transferID);
        return EarlierRun::find(manifest, placement, another);
    };
    QCoro::Task<EarlierRun> finding = onThreadPool(std::move(find));
    EarlierRun earlier = co_await m_engine.whileAlive(std::move(finding));
    // The helper tells what another account's file holds; what it cannot take up starts again,
    // and the leftovers' removal takes its temporary file.
    if (earlier.file && earlier.file->throughHelper) {
        QCoro::Task<std::optional<QString>> takingUp =
            m_files.takeUpThroughHelper(earlier.file->temporary, earlier.file->length);
        if (const std::optional<QString> problem = co_await std::move(takingUp))
            earlier.startAgain(QStringLiteral("its temporary file cannot be continued through the privileged helper: ")
                               + *problem);
    }
    if (earlier.restartReason) {
        qCWarning(lcTransferEngine, "The file an earlier run was receiving starts again: %s",
                  qUtf8Printable(*earlier.restartReason));
    }
    if (!earlier.checkpoint) {
        m_checkpoint.start(m_working);
        co_return false;
    }
    m_checkpoint.takeUp(std::move(*earlier.checkpoint), earlier.changed);
    if (earlier.file) {
        const EarlierRun::PartFile& file = *earlier.file;
        m_inProgress.setEarlier(file.relativePath,
                                m_files.earlierFile(file.target, file.temporary, file.length, file.throughHelper));
    }
    co_return true;
}

// ---- The files.

QCoro::Task<> DestinationRun::receiveFiles()
{
    for (;;) {
        if (m_engine.isCancelled()) {
            m_checkpoint.saveIfChanged();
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
            co_await completeFile(header);
        break;
    case MessageType::fileSkip:
        co_await recordSkippedFile(header);
        break;
    case MessageType::categoryStart:
        if (header.filePath)
            co_await startCategory(*header.filePath);
        break;
    case MessageType::categoryComplete:
        if (header.filePath)
            co_await completeCategory(*header.filePath);
        break;
    case MessageType::verificationRequest:
        co_await answerVerification(header);
        break;
    case MessageType::transferComplete:
        co_await completeTransfer(message);
        co_return false;
    case MessageType::error:
        co_await endOnSourceError(header);
        co_return false;
    case MessageType::pause:
    case MessageType::resume:
        progress.setPaused(header.type == MessageType::pause);
        m_engine.emitProgress();
        break;
    case MessageType::preFlightConflictRequest:
        // Its asker waits for an answer all the same.
        co_await PreFlightResponder::refuse(m_engine, QStringLiteral("The transfer has started"));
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
    const ChunkExamination chunk = co_await examineChunk(message);
    const ReceivePlan::ChunkDecision decision = ReceivePlan::forChunk(chunk.facts);
    const MessageHeader& header = message.header;
    switch (decision.step) {
    case ReceivePlan::ChunkStep::refuseIncomplete:
        co_await answerChunk(header, MessageType::chunkNack, "Missing chunk data");
        break;
    case ReceivePlan::ChunkStep::refuseDamaged:
        co_await answerChunk(header, MessageType::chunkNack, "Hash mismatch");
        break;
    case ReceivePlan::ChunkStep::failOnFreeSpace:
        std::rethrow_exception(chunk.spaceError);
    case ReceivePlan::ChunkStep::reportDiskFull:
        // The file's size, as both sides tell it.
        co_await endOnFullDisk(chunk.item ? std::max(chunk.item->size, chunk.facts.length) : chunk.facts.length,
                               *chunk.facts.freeSpace);
        break;
    case ReceivePlan::ChunkStep::refuseProtectedPath:
        qCCritical(lcTransferEngine, "Blocked write to protected path: %s",
                   Log::privateUtf8(chunk.target.value_or(chunk.path)).constData());
        co_await answerChunk(header, MessageType::chunkNack, "Protected path");
        break;
    case ReceivePlan::ChunkStep::refuseFile:
        co_await refuseFile(chunk.path, decision.reason);
        break;
    case ReceivePlan::ChunkStep::skipFile: {
        co_await m_inProgress.abandon(chunk.path);
        recordPolicySkip(chunk.path, *chunk.facts.conflict);
        QStringList ahead;
        if (decision.looksAhead)
            ahead = co_await keepAhead(chunk.path);
        co_await answerChunk(header, MessageType::chunkAck, nullptr, decision.tellsKept, std::move(ahead));
        break;
    }
    case ReceivePlan::ChunkStep::acknowledge:
        co_await answerChunk(header, MessageType::chunkAck, nullptr, decision.tellsKept);
        break;
    case ReceivePlan::ChunkStep::start:
    case ReceivePlan::ChunkStep::write:
    case ReceivePlan::ChunkStep::continueEarlier:
        co_await writeChunk(message, chunk, decision);
        break;
    }
}

QCoro::Task<DestinationRun::ChunkExamination> DestinationRun::examineChunk(const ReceivedMessage& message)
{
    const MessageHeader& header = message.header;
    ChunkExamination chunk;
    chunk.facts.complete = header.filePath && header.chunkIndex && header.chunkHash && message.payload;
    if (!chunk.facts.complete)
        co_return chunk;
    chunk.path = *header.filePath;
    chunk.facts.index = *header.chunkIndex;
    chunk.facts.length = quint64(message.payload->size());
    chunk.facts.small = message.payload->size() < ReceivedFileSink::kSmallChunk;
    chunk.facts.failedBehind = co_await settle(chunk.path, false);
    if (chunk.facts.failedBehind)
        co_return chunk;
    // Nothing of a chunk reaches the file before its hash is known to be right.
    const QFuture<QString> hashing = chunkDigest(message, chunk.facts.small);
    const QString digest = co_await m_engine.whileAlive(hashing);
    chunk.facts.hashMatches = digest == *header.chunkHash;
    if (!chunk.facts.hashMatches)
        co_return chunk;
    learnFile(chunk);
    if (chunk.facts.index == 0 && chunk.facts.fileSize == chunk.facts.length)
        chunk.wholeDigest = digest;
    co_await learnFromDisk(chunk);
    co_return chunk;
}

void DestinationRun::learnFile(ChunkExamination& chunk) const
{
    ReceivePlan::ChunkFacts& facts = chunk.facts;
    if (const TransferManifest::FileItem* entry = m_working.itemForPath(chunk.path)) {
        chunk.item = *entry;
        facts.fileSize = entry->size;
    }
    if (const auto refused = m_refused.constFind(chunk.path); refused != m_refused.cend())
        facts.refusedBefore = *refused;
    chunk.target = m_files.target(chunk.path);
    facts.refused = m_files.refuses(chunk.target);
    facts.skippedBefore = m_files.isSkipped(chunk.path);
    if (const ReceivedFileSink* current = m_inProgress.current(chunk.path))
        facts.nextOffset = current->length();
    if (const ReceivedFileSink* earlier = m_inProgress.earlier(chunk.path))
        facts.earlierOffset = earlier->length();
}

QCoro::Task<> DestinationRun::learnFromDisk(ChunkExamination& chunk)
{
    try {
        chunk.facts.freeSpace = co_await m_freeSpace.read(m_engine.m_lifetime.token());
    } catch (const ObjectDestroyed&) {
        throw;
    } catch (...) {
        chunk.spaceError = std::current_exception();
    }
    // The policy and the choice of writer concern a file's first chunk.
    if (chunk.facts.index != 0 || !chunk.item || chunk.facts.skippedBefore || chunk.facts.refused)
        co_return;
    chunk.facts.conflict = co_await resolveConflict(*chunk.target, chunk.item->sourceModified);
    chunk.facts.throughHelper = co_await m_files.writesThroughHelper();
}

QCoro::Task<ConflictDecision> DestinationRun::resolveConflict(const QString& target,
                                                              std::optional<QDateTime> sourceModified)
{
    auto resolve = [target, sourceModified, policy = m_engine.conflictPolicy()] {
        return ConflictResolver::resolve(target, sourceModified, policy);
    };
    QCoro::Task<ConflictDecision> resolving = onThreadPool(std::move(resolve));
    co_return co_await m_engine.whileAlive(std::move(resolving));
}

QCoro::Task<> DestinationRun::writeChunk(const ReceivedMessage& message, const ChunkExamination& chunk,
                                         const ReceivePlan::ChunkDecision& decision)
{
    if (decision.answerFirst)
        co_await answerChunk(message.header, MessageType::chunkAck);
    std::optional<QString> problem;
    if (decision.step == ReceivePlan::ChunkStep::start && chunk.facts.earlierOffset) {
        qCWarning(lcTransferEngine, "The source sends %s from its start: what an earlier run received of it goes",
                  Log::privateUtf8(chunk.path).constData());
    }
    if (decision.step == ReceivePlan::ChunkStep::start) {
        if (chunk.facts.conflict && chunk.facts.conflict->replacesExisting)
            m_replacing.insert(chunk.path);
        problem = co_await m_inProgress.start(chunk.path, *chunk.target, chunk.facts.throughHelper);
    }
    else if (decision.step == ReceivePlan::ChunkStep::continueEarlier) {
        problem = co_await m_inProgress.continueEarlier();
        if (!problem)
            countEarlierPart(chunk.path, chunk.item);
    }
    ReceivedFileSink* sink = m_inProgress.current(chunk.path);
    if (!problem)
        problem = co_await sink->append(*message.payload, chunk.wholeDigest);
    if (problem && decision.answerFirst) {
        // Told at the file's next frame.
        m_inProgress.failBehind(chunk.path, *problem);
        co_return;
    }
    if (problem) {
        co_await refuseFile(chunk.path, *problem);
        co_return;
    }
    if (decision.completesFile)
        sink->whole(ReceivedFileSink::modeFor(chunk.item->permissionBits()), chunk.item->sourceModified);
    recordChunk(chunk, sink->temporary());
    if (!decision.answerFirst)
        co_await answerChunk(message.header, MessageType::chunkAck);
}

QCoro::Task<std::optional<QString>> DestinationRun::settle(const QString& path, bool all)
{
    const std::optional<FilesInProgress::Failure> failure = co_await m_inProgress.settle(all);
    if (!failure)
        co_return std::nullopt;
    if (failure->diskFull) {
        const TransferManifest::FileItem* item = m_working.itemForPath(failure->path);
        quint64 available = 0;
        try {
            available = co_await m_freeSpace.read(m_engine.m_lifetime.token());
        } catch (const std::exception&) {
        }
        co_await endOnFullDisk(item ? item->size : failure->length, available);
    }
    if (failure->path == path)
        co_return failure->reason;
    co_await failFile(failure->path, failure->reason);
    co_return std::nullopt;
}

void DestinationRun::recordChunk(const ChunkExamination& chunk, const QString& temporary)
{
    const quint64 length = chunk.facts.length;
    const QString categoryID = chunk.item ? chunk.item->categoryID : QString();
    m_freeSpace.noteWritten(length);
    ResumeState::InProgressFile file{chunk.path, categoryID, chunk.facts.index};
    file.temporaryName = PathText::lastComponent(temporary);
    if (chunk.item) {
        file.size = chunk.item->size;
        file.sourceModified = chunk.item->sourceModified;
    }
    // A checkpoint that lists the chunk is saved only once it has landed.
    m_checkpoint.noteChunk(std::move(file), length, m_files.lastWrite());

    TransferProgress& progress = m_engine.progress();
    if (m_currentFile != chunk.path) {
        m_currentFile = chunk.path;
        progress.startFile(chunk.path, m_working.indexOfPath(chunk.path), chunk.item ? chunk.item->size : 0);
    }
    progress.addFileBytes(categoryID, length);
    m_engine.emitProgress();
}

void DestinationRun::countEarlierPart(const QString& path, const std::optional<TransferManifest::FileItem>& item)
{
    const ReceivedFileSink* sink = m_inProgress.current(path);
    if (!sink)
        return;
    // What an earlier run received of the file counts as this transfer's, as its whole files do.
    m_engine.progress().countEarlierBytes(item ? item->categoryID : QString(), sink->length());
    m_engine.emitProgress();
}

QCoro::Task<> DestinationRun::endOnFullDisk(quint64 needed, quint64 available)
{
    MessageHeader full = m_engine.channel().frame(MessageType::error);
    full.errorCode = QString::fromLatin1(ErrorCode::diskFull);
    full.errorMessage = QStringLiteral("Insufficient disk space");
    full.spaceNeeded = needed;
    full.spaceAvailable = available;
    co_await m_engine.channel().send(full);
    throw TransferError::insufficientDiskSpace(needed, available);
}

QCoro::Task<> DestinationRun::answerChunk(const MessageHeader& chunk, MessageType type, const char* error, bool kept,
                                          QStringList keptAhead)
{
    MessageHeader answer = m_engine.channel().frame(type);
    answer.filePath = chunk.filePath.value_or(QString());
    answer.chunkIndex = chunk.chunkIndex.value_or(0);
    if (error)
        answer.errorMessage = QString::fromLatin1(error);
    if (kept)
        answer.fileKept = true;
    if (!keptAhead.isEmpty())
        answer.keptAhead = std::move(keptAhead);
    co_await m_engine.channel().send(answer);
}

QCoro::Task<QStringList> DestinationRun::keepAhead(const QString& path)
{
    const qsizetype index = m_working.indexOfPath(path);
    if (index < 0)
        co_return QStringList();
    // The source sends a category's files in the manifest's order.
    const QList<qsizetype> indexes = m_working.indexesForCategory(m_working.item(index).categoryID);
    struct Coming {
        QString path;
        QString target;
        std::optional<QDateTime> modified;
    };
    // Only the files whose turns come straight after this one, with nothing sent in between: a
    // file's decision stays as fresh as the one taken at its own turn, since its copy here could
    // otherwise go while another file is received, and the file would then be missing.
    std::vector<Coming> coming;
    for (qsizetype k = indexes.indexOf(index) + 1; k < indexes.size() && coming.size() < kKeptAhead; ++k) {
        const TransferManifest::FileItem& item = m_working.item(indexes.at(k));
        if (item.transferStatus != TransferManifest::FileTransferStatus::pending || m_files.isSkipped(item.relativePath))
            continue;
        const std::optional<QString> target = m_files.target(item.relativePath);
        if (m_refused.contains(item.relativePath) || !target || m_files.refuses(target))
            break;
        coming.push_back({item.relativePath, *target, item.sourceModified});
    }
    auto resolve = [coming, policy = m_engine.conflictPolicy()] {
        std::vector<ConflictDecision> decisions;
        decisions.reserve(coming.size());
        for (const Coming& file : coming)
            decisions.push_back(ConflictResolver::resolve(file.target, file.modified, policy));
        return decisions;
    };
    QCoro::Task<std::vector<ConflictDecision>> resolving = onThreadPool(std::move(resolve));
    const std::vector<ConflictDecision> decisions = co_await m_engine.whileAlive(std::move(resolving));
    QStringList kept;
    for (size_t i = 0; i < coming.size(); ++i) {
        if (decisions[i].shouldProceed())
            break;
        // Kept from now on, whether the source hears of it or, being older, sends it all the same.
        recordPolicySkip(coming[i].path, decisions[i]);
        kept.append(coming[i].path);
    }
    co_return kept;
}

void DestinationRun::recordPolicySkip(const QString& path, const ConflictDecision& decision)
{
    m_files.markSkipped(path);
    // A source that hears the file is kept sends no "fileComplete" for it.
    m_working.markFileSkipped(m_working.indexOfPath(path));
    m_engine.progress().addConflictOutcome(ConflictOutcome::make(path, categoryOf(path),
                                                                 QString::fromLatin1(ConflictOutcome::kSkipped),
                                                                 m_engine.clock().now()));
    qCInfo(lcTransferEngine, "Conflict at %s — %s", Log::privateUtf8(path).constData(),
           Log::privateUtf8(decision.reason).constData());
}

QCoro::Task<> DestinationRun::refuseFile(const QString& path, const QString& reason)
{
    co_await failFile(path, reason);
    MessageHeader refusal = m_engine.channel().frame(MessageType::error);
    refusal.filePath = path;
    refusal.errorCode = QString::fromLatin1(ErrorCode::fileRefused);
    refusal.errorMessage = reason;
    co_await m_engine.channel().send(refusal);
}

QCoro::Task<> DestinationRun::failFile(const QString& path, const QString& reason)
{
    co_await m_inProgress.abandon(path);
    m_replacing.remove(path);
    if (m_refused.contains(path))
        co_return;
    m_refused.insert(path, reason);
    qCCritical(lcTransferEngine, "Refused %s: %s", Log::privateUtf8(path).constData(),
               Log::privateUtf8(reason).constData());
    m_engine.progress().addFileError(FileError::make(path, categoryOf(path), reason, m_engine.clock().now()));
    m_working.modifyItem(m_working.indexOfPath(path), [](TransferManifest::FileItem& failed) {
        failed.transferStatus = TransferManifest::FileTransferStatus::failed;
    });
    m_engine.emitProgress();
}

// ---- Finished and skipped files.

QCoro::Task<> DestinationRun::completeFile(const MessageHeader& header)
{
    const CompletionExamination file = co_await examineCompletion(header);
    const ReceivePlan::CompletionDecision decision = ReceivePlan::forCompletion(file.facts);
    switch (decision.step) {
    case ReceivePlan::CompletionStep::acknowledgeSkipped:
        m_working.markFileSkipped(file.index);
        break;
    case ReceivePlan::CompletionStep::skipFile:
        recordPolicySkip(file.path, *file.facts.conflict);
        break;
    case ReceivePlan::CompletionStep::refuse:
        co_await refuseFile(file.path, decision.reason);
        co_return;
    case ReceivePlan::CompletionStep::createAndPlace:
    case ReceivePlan::CompletionStep::place:
        if (!co_await placeFile(file, decision.step))
            co_return;
        break;
    }
    m_engine.emitProgress();

    MessageHeader ack = m_engine.channel().frame(MessageType::fileAck);
    ack.filePath = file.path;
    co_await m_engine.channel().send(ack);
}

QCoro::Task<DestinationRun::CompletionExamination> DestinationRun::examineCompletion(const MessageHeader& header)
{
    CompletionExamination file;
    file.path = *header.filePath;
    ReceivePlan::CompletionFacts& facts = file.facts;
    facts.failedBehind = co_await settle(file.path, true);
    m_currentFile.clear();
    // Another file's chunks stopped coming.
    if (!m_inProgress.current(file.path))
        co_await m_inProgress.abandonCurrent();
    file.index = m_working.indexOfPath(file.path);
    file.target = m_files.target(file.path);
    if (file.index >= 0)
        facts.fileSize = m_working.item(file.index).size;
    facts.skippedBefore = m_files.isSkipped(file.path);
    if (const auto refused = m_refused.constFind(file.path); refused != m_refused.cend())
        facts.refusedBefore = *refused;
    facts.refused = m_files.refuses(file.target);
    // Every chunk of a file an earlier run left may have arrived then.
    const ReceivedFileSink* earlier = m_inProgress.earlier(file.path);
    if (!facts.failedBehind && earlier && facts.fileSize == earlier->length()) {
        facts.failedBehind = co_await m_inProgress.continueEarlier();
        if (!facts.failedBehind && file.index >= 0)
            countEarlierPart(file.path, m_working.item(file.index));
    }
    ReceivedFileSink* sink = m_inProgress.current(file.path);
    facts.hasContent = sink;
    facts.sourceHash = header.chunkHash;
    if (sink) {
        facts.length = sink->length();
        facts.receivedHash = co_await sink->digest();
    } else {
        facts.receivedHash = Sha256::hex(QByteArray());
    }
    if (!facts.hasContent && facts.fileSize == 0u && !facts.skippedBefore && file.target) {
        facts.conflict = co_await resolveConflict(*file.target, m_working.item(file.index).sourceModified);
        facts.throughHelper = co_await m_files.writesThroughHelper();
    }
    co_return file;
}

QCoro::Task<bool> DestinationRun::placeFile(const CompletionExamination& file, ReceivePlan::CompletionStep step)
{
    const TransferManifest::FileItem item = m_working.item(file.index);
    std::optional<QString> problem;
    if (step == ReceivePlan::CompletionStep::createAndPlace) {
        problem = co_await m_inProgress.start(file.path, *file.target, file.facts.throughHelper);
        // The helper makes a file with its first write.
        if (!problem)
            problem = co_await m_inProgress.current(file.path)->append(QByteArray());
    }
    if (!problem) {
        const std::unique_ptr<ReceivedFileSink> sink = m_inProgress.take(file.path);
        problem = co_await sink->place(ReceivedFileSink::modeFor(item.permissionBits()), item.sourceModified);
    }
    if (problem) {
        co_await refuseFile(file.path, *problem);
        co_return false;
    }
    m_checkpoint.noteCompletedFile(file.path);
    m_working.markFileCompleted(file.index);
    TransferProgress& progress = m_engine.progress();
    progress.countCompletedFile(item.categoryID);
    // The file that was there is gone now: the policy resolved a conflict by replacing it.
    if (m_replacing.remove(file.path) || (file.facts.conflict && file.facts.conflict->replacesExisting)) {
        progress.addConflictOutcome(ConflictOutcome::make(file.path, item.categoryID,
                                                          QString::fromLatin1(ConflictOutcome::kOverwritten),
                                                          m_engine.clock().now()));
    }
    m_earlyHashes.add(*file.target, item.size);
    m_receivedDigests.push_back(CategoryFinalizer::ReceivedDigest::of(file.index, file.facts.receivedHash));
    co_return true;
}

QCoro::Task<> DestinationRun::recordSkippedFile(const MessageHeader& header)
{
    if (!header.filePath)
        co_return;
    const QString& path = *header.filePath;
    // Chunks of the file may have arrived before the source gave it up.
    co_await m_inProgress.abandon(path);
    m_replacing.remove(path);
    const QString reason = header.errorMessage.value_or(QStringLiteral("Skipped by source"));
    const qsizetype index = m_working.indexOfPath(path);
    TransferProgress& progress = m_engine.progress();
    if (header.errorCode == QLatin1String(ErrorCode::notMoved)) {
        // Left out on purpose: a file leaves the totals, and a folder is not made.
        if (index >= 0) {
            const TransferManifest::FileItem& item = m_working.item(index);
            progress.addNotMoved({path, item.categoryID, reason}, item.size);
        } else if (const TransferManifest::FolderItem* folder = m_working.folderForPath(path)) {
            m_finalizer.leaveOutFolder(path);
            progress.addNotMoved({path, folder->categoryID, reason});
        } else {
            progress.addNotMoved({path, m_currentCategory, reason});
        }
    } else {
        progress.addFileError(FileError::make(path, categoryOf(path), reason, m_engine.clock().now()));
    }
    m_working.markFileSkipped(index);
    m_engine.emitProgress();
}

QString DestinationRun::categoryOf(const QString& path) const
{
    const TransferManifest::FileItem* item = m_working.itemForPath(path);
    return item ? item->categoryID : m_currentCategory;
}

// ---- Categories and the end.

QCoro::Task<> DestinationRun::startCategory(const QString& categoryID)
{
    m_currentCategory = categoryID;
    m_engine.progress().startCategory(categoryID);
    co_await m_finalizer.startCategory(categoryID, m_working);
}

QCoro::Task<> DestinationRun::completeCategory(const QString& categoryID)
{
    m_engine.progress().completeCategory(categoryID);
    m_checkpoint.noteCompletedCategory(categoryID);
    m_engine.emitProgress();
    const std::map<QString, QString> changed =
        co_await m_finalizer.finishCategory(categoryID, m_working, std::exchange(m_receivedDigests, {}));
    // Kept with the checkpoint, so that a later run answers the verification for them too.
    m_checkpoint.noteReceivedHashes(changed);
}

QCoro::Task<> DestinationRun::answerVerification(const MessageHeader& request)
{
    m_engine.storeManifest(m_working);
    // Every file has had its outcome by now: what landed here is told to the source, which
    // settles the account both sides show, with the entries when the source reads them.
    const TransferAccount landed = m_engine.ownAccount();
    const bool withEntries = request.accountEntries.value_or(false);
    QCoro::Task<VerificationAnswer> making =
        VerificationAnswer::make(m_working, m_files.placement(), m_checkpoint.state().receivedHashes,
                                 m_earlyHashes.digest(), withEntries ? std::optional(landed) : std::nullopt);
    VerificationAnswer hashes = co_await m_engine.whileAlive(std::move(making));
    TransferProgress& progress = m_engine.progress();
    progress.setVerificationFilesChecked(hashes.checked);
    progress.setVerificationFilesSkipped(hashes.oversized);
    m_engine.emitProgress();

    MessageHeader answer = m_engine.channel().frame(MessageType::verificationResponse);
    answer.account = landed.withoutEntries();
    if (withEntries)
        answer.accountEntries = true;
    co_await m_engine.channel().sendRecord(std::move(answer), std::move(hashes.payload), "Verification answer");
}

QCoro::Task<std::optional<TransferAccount>> DestinationRun::settledAccount(const ReceivedMessage& message)
{
    // With its entries as the payload, else as the header has it (an earlier source's).
    if (message.payload) {
        auto decode = [payload = *message.payload] { return json::tryDecode<TransferAccount>(payload); };
        QCoro::Task<std::optional<TransferAccount>> decoding = onThreadPool(std::move(decode));
        std::optional<TransferAccount> settled = co_await m_engine.whileAlive(std::move(decoding));
        if (settled)
            co_return settled;
    }
    co_return message.header.account;
}

QCoro::Task<> DestinationRun::completeTransfer(const ReceivedMessage& message)
{
    const MessageHeader& header = message.header;
    co_await settle(QString(), true);
    // A file the source abandoned after its last chunk leaves only its temporary file.
    co_await m_inProgress.abandonCurrent();
    co_await m_inProgress.abandonEarlier();
    // No temporary file outlives the transfer: not even one whose removal failed before.
    co_await m_files.removeLeftovers(std::nullopt);
    co_await m_finalizer.correctOwnership(m_working);
    co_await m_engine.whileAlive(m_checkpoint.remove(m_working.transferID));
    m_engine.storeManifest(m_working);

    TransferProgress& progress = m_engine.progress();
    progress.endRun();
    // Complete, though the source may have found files that differ from its own.
    progress.setMismatchCount(header.mismatchCount.value_or(0));
    // An earlier source settles no account: this side's own figures stand.
    const std::optional<TransferAccount> settled = co_await settledAccount(message);
    if (settled)
        progress.setAgreedAccount(settled);
    // Which files the source found different, as it names them.
    if (settled && settled->entries)
        progress.setVerificationMismatches(settled->entries->verificationMismatches);
    progress.setComplete(true);
    m_engine.emitProgress();
    m_engine.finishProgressStream();
}

QCoro::Task<> DestinationRun::endOnSourceError(const MessageHeader& header)
{
    // A later run may continue the file in progress; nothing else this run made is kept.
    co_await m_files.removeLeftovers(m_inProgress.continuedTemporary());
    TransferProgress& progress = m_engine.progress();
    // The source's user cancelled: this side ends cancelled, not failed.
    if (header.errorCode == QLatin1String(ErrorCode::cancelled))
        progress.setCancelled(true);
    else
        progress.setError(header.errorMessage.value_or(QStringLiteral("Unknown error from source")));
    progress.endRun();
    m_engine.emitProgress();
    m_engine.finishProgressStream();
    m_checkpoint.saveIfChanged();
}

void DestinationRun::endWithFailure(const QString& text, bool lostPeer)
{
    TransferProgress& progress = m_engine.progress();
    // What arrived stays with the checkpoint, from which a later transfer goes on.
    if (lostPeer && m_checkpoint.isStarted())
        progress.setResumable(true);
    m_checkpoint.saveIfChanged();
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
