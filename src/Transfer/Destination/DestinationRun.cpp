#include "Transfer/Destination/DestinationRun.h"

#include "Helpers/HelperRequests.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Transfer/Accounts/UserAccountMapper.h"
#include "Transfer/Destination/PreFlightResponder.h"
#include "Platform/PathText.h"
#include "Transfer/Files/ConflictResolver.h"
#include "Transfer/Files/FileHasher.h"
#include "Transfer/Files/MDMSafetyChecker.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/Files/VerificationHasher.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Model/FileError.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/TransferError.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// Below this size hashing and writing a chunk cost less than handing it to another thread.
constexpr qsizetype kInlineChunkBytes = 256 * 1024;
// Chunks answered while their writes still run, at most: what they hold waits in memory.
constexpr size_t kWritesInFlight = 4;

// What kept a file operation from succeeding.
struct FileProblem {
    // As the user reads it; nothing when the operation succeeded.
    std::optional<QString> text;
    // The file system is full: no file can be written any more.
    bool diskFull = false;
};

// A cancel's interruption is no problem of the file: it is thrown, and ends the run.
FileProblem problemIn(Outcome<>& outcome)
{
    try {
        outcome.take();
    } catch (const TransferError&) {
        throw;
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        return {QString::fromUtf8(error.what()), code == ENOSPC || code == EDQUOT};
    } catch (const std::exception& error) {
        return {QString::fromUtf8(error.what())};
    }
    return {};
}

std::optional<QString> problemOf(Outcome<>& outcome)
{
    return problemIn(outcome).text;
}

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

// The permission bits a received file is given: the source's, else what the umask leaves.
quint16 finalMode(const TransferManifest::FileItem& item)
{
    return item.permissionBits().value_or(quint16(0666 & ~processUmask()));
}

// The completed files to hash again for the verification answer, with where each landed. A
// file this side changed itself after it arrived is answered by the hash of what it received.
std::vector<VerificationHasher::File> filesToVerify(const TransferManifest& manifest, const FilePlacement& placement,
                                                    const std::map<QString, QString>& receivedHashes)
{
    std::vector<VerificationHasher::File> files;
    for (const TransferManifest::FileItem& item : manifest.items()) {
        if (item.transferStatus != TransferManifest::FileTransferStatus::completed)
            continue;
        VerificationHasher::File file{item.relativePath, placement.target(item.relativePath), item.size};
        if (const auto received = receivedHashes.find(item.relativePath); received != receivedHashes.end())
            file.receivedHash = received->second;
        files.push_back(std::move(file));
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
    , m_checkpoints(engine.clock(), ReceivedPathRule::forMapping(engine.userMapping()).homeFolder(),
                    engine.m_syncProbe)
    , m_freeSpace(engine.clock(), [&engine] { return engine.freeSpaceForReceivedFiles(); })
    , m_files(placementFor(engine), engine.m_lifetime.token())
    , m_finalizer(engine)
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
    if (m_checkpoint && !m_engine.isCancelled()) {
        try {
            co_await removeLeftovers(continuedTemporary());
        } catch (const std::exception&) {
            // The next run tries again.
        }
    }
    endWithFailure(*failure, lostPeer);
}

QCoro::Task<> DestinationRun::removeWhatItCreated()
{
    m_files.stopWriting();
    if (m_checkpoint)
        co_await m_engine.whileAlive(m_checkpoints.remove(m_working.transferID));
    HelperRequests helper(m_engine.helperClient());
    co_await m_files.removeCreated(helper, helperOwner());
}

std::optional<QString> DestinationRun::continuedTemporary() const
{
    if (m_receiving)
        return m_receiving->temporary;
    if (m_earlier)
        return m_earlier->temporary;
    return std::nullopt;
}

QCoro::Task<> DestinationRun::removeLeftovers(std::optional<QString> keep)
{
    if (!m_files.journal())
        co_return;
    HelperRequests helper(m_engine.helperClient());
    co_await m_files.removeLeftovers(std::move(keep), helper, helperOwner());
}

std::optional<QString> DestinationRun::helperOwner() const
{
    if (!m_engine.writesForAnotherAccount())
        return std::nullopt;
    return m_engine.userMapping()->destinationUsername;
}

std::optional<IncomingFileWriter::Owner> DestinationRun::ownerForDirectWrites() const
{
    // Only root may give what it makes away; anyone else's files stay its own.
    if (!m_engine.writesForAnotherAccount() || ::geteuid() != 0)
        return std::nullopt;
    const QByteArray name = m_engine.userMapping()->destinationUsername.toLocal8Bit();
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return IncomingFileWriter::Owner{found->pw_uid, found->pw_gid};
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
    if (m_working.conflictPolicy && !m_engine.isConflictPolicyFixed())
        m_engine.setConflictPolicy(*m_working.conflictPolicy);
    m_engine.prepare(m_working);
    // Laying out the progress clears the flag, but this transfer is running.
    m_engine.progress().setTransferring(true);
    m_files.configure(std::make_shared<TemporaryJournal>(ResumeState::transfersDirectory(), m_working.transferID),
                      ownerForDirectWrites());

    // No structured binding: GCC 12 mishandles one that lives across a suspension.
    std::pair<ResumeState, bool> starting = startingCheckpoint();
    m_checkpoint = std::move(starting.first);
    const bool earlier = starting.second;
    // What an earlier run of this transfer left goes, however that run ended, but the file this
    // one continues.
    co_await removeLeftovers(continuedTemporary());

    const quint64 freeSpace = m_engine.freeSpaceForReceivedFiles();
    if (freeSpace < m_working.totalSize) {
        co_await reportDiskFull(m_working.totalSize, freeSpace);
        throw TransferError::insufficientDiskSpace(m_working.totalSize, freeSpace);
    }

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

ResumeState DestinationRun::usableCheckpoint(ResumeState state)
{
    if (!state.inProgressFile)
        return state;
    // The source continues the file after the last recorded chunk, into the temporary file;
    // when the source's file changed since, or that temporary file is gone, short or not ours to
    // continue, the file starts again.
    const ResumeState::InProgressFile& file = *state.inProgressFile;
    const TransferManifest::FileItem* item = m_working.itemForPath(file.relativePath);
    const auto target = m_files.target(file.relativePath);
    const std::optional<QString> temporary = target && file.temporaryName
            && IncomingFileWriter::isTemporaryName(*file.temporaryName)
        ? std::optional<QString>(target->left(target->lastIndexOf(QLatin1Char('/')) + 1) + *file.temporaryName)
        : std::nullopt;
    const bool sameSource = item && file.size == item->size && file.sourceModified == item->sourceModified;
    const quint64 vouched =
        item ? std::min(item->size, (quint64(file.lastAcknowledgedChunk) + 1) * TransferEngine::kChunkSize) : 0;
    const std::optional<quint64> held = temporary ? IncomingFileWriter::sizeOf(*temporary) : std::nullopt;
    const bool continuable = temporary && held && *held >= vouched
        && ::access(QFile::encodeName(*temporary).constData(), R_OK | W_OK) == 0;
    if (sameSource && continuable) {
        m_earlier = EarlierFile{file.relativePath, *temporary, vouched};
        // Should the file start again after all, this run removes the temporary file.
        m_files.recordCreated(*temporary);
        return state;
    }
    if (temporary && held)
        ::unlink(QFile::encodeName(*temporary).constData());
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
    // The run has started: the manifest is awaited, no user.
    QCoro::Task<> answering = PreFlightResponder::answer(m_engine, message, m_files.placement().rule, false);
    co_await std::move(answering);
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
        co_await answerVerification();
        break;
    case MessageType::transferComplete:
        co_await completeTransfer(header);
        co_return false;
    case MessageType::error:
        co_await endOnSourceError(header);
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
    const QString path = *header.filePath;
    const quint32 index = *header.chunkIndex;
    const QByteArray bytes = *message.payload;
    const bool small = bytes.size() < kInlineChunkBytes;
    if (!co_await settleWrites(path, false))
        co_return;

    // Nothing of a chunk reaches the file before its hash is known to be right.
    const QFuture<QString> hashing = chunkDigest(message, small);
    const QString digest = co_await m_engine.whileAlive(hashing);
    if (digest != *header.chunkHash) {
        co_await answerChunk(header, MessageType::chunkNack, "Hash mismatch");
        co_return;
    }

    const ChunkExamination chunk = examineChunk(path, index, quint64(bytes.size()));
    const ReceivePlan::ChunkDecision decision = ReceivePlan::forChunk(chunk.facts);
    std::optional<QString> problem;
    bool answered = false;
    switch (decision.step) {
    case ReceivePlan::ChunkStep::failOnFreeSpace:
        std::rethrow_exception(chunk.spaceError);
    case ReceivePlan::ChunkStep::reportDiskFull: {
        // The file's size, as both sides tell it.
        const quint64 needed = chunk.item ? std::max(chunk.item->size, chunk.facts.length) : chunk.facts.length;
        co_await reportDiskFull(needed, *chunk.facts.freeSpace);
        throw TransferError::insufficientDiskSpace(needed, *chunk.facts.freeSpace);
    }
    case ReceivePlan::ChunkStep::refuseProtectedPath:
        qCCritical(lcTransferEngine, "Blocked write to protected path: %s",
                   Log::privateUtf8(chunk.target.value_or(path)).constData());
        co_await answerChunk(header, MessageType::chunkNack, "Protected path");
        co_return;
    case ReceivePlan::ChunkStep::refuseFile:
        co_await refuseFile(path, decision.reason);
        co_return;
    case ReceivePlan::ChunkStep::skipFile:
        co_await abandon(path);
        recordPolicySkip(path, *chunk.facts.conflict);
        co_await answerChunk(header, MessageType::chunkAck);
        co_return;
    case ReceivePlan::ChunkStep::acknowledge:
        co_await answerChunk(header, MessageType::chunkAck);
        co_return;
    case ReceivePlan::ChunkStep::start:
        // A small file is answered first and made while the source sends on; what goes wrong
        // is told at the file's next frame.
        if (small && !m_engine.writesForAnotherAccount()) {
            co_await answerChunk(header, MessageType::chunkAck);
            answered = true;
        }
        problem = co_await startFile(path, *chunk.target);
        break;
    case ReceivePlan::ChunkStep::continueEarlier:
        problem = co_await continueEarlierFile();
        break;
    case ReceivePlan::ChunkStep::write:
        break;
    }
    std::optional<QString> wholeFileDigest;
    if (index == 0 && chunk.facts.fileSize == quint64(bytes.size()))
        wholeFileDigest = digest;
    if (!problem && m_receiving->viaHelper) {
        problem = co_await writeThroughHelper(index, bytes);
        if (!problem)
            addToDigest(bytes, small, std::move(wholeFileDigest));
    }
    if (problem && answered) {
        m_lateFailure = {path, *problem};
        co_return;
    }
    if (problem) {
        co_await refuseFile(path, *problem);
        co_return;
    }
    const bool writtenBehind = !m_receiving->viaHelper;
    if (writtenBehind) {
        // The chunk is known to be right: it is written while the source sends on. A checkpoint
        // that lists it is saved only once it has landed.
        writeBehind(index, bytes, small, std::move(wholeFileDigest));
        // Its last chunk written, the file gets its mode and time before the source says it
        // is complete, so that only its rename waits for that.
        if (chunk.item && m_receiving->length == chunk.item->size) {
            const std::optional<QDateTime> modified = chunk.item->sourceModified;
            const ReceivedFiles::Write finishing = m_files.submit(
                [temporary = m_receiving->temporary, mode = finalMode(*chunk.item), modified](IncomingFileWriter& writer) {
                    writer.finish(temporary, mode, modified);
                },
                small);
            m_receiving->unsettled.push_back(finishing);
        }
    }
    recordChunk(path, index, chunk.facts.length, chunk.item);
    if (!answered)
        co_await answerChunk(header, MessageType::chunkAck);
}

DestinationRun::ChunkExamination DestinationRun::examineChunk(const QString& path, quint32 index, quint64 length)
{
    ChunkExamination chunk;
    chunk.facts.index = index;
    chunk.facts.length = length;
    if (const TransferManifest::FileItem* entry = m_working.itemForPath(path)) {
        chunk.item = *entry;
        chunk.facts.fileSize = entry->size;
    }
    if (const auto refused = m_refused.constFind(path); refused != m_refused.cend())
        chunk.facts.refusedBefore = *refused;
    try {
        chunk.facts.freeSpace = m_freeSpace.available();
    } catch (...) {
        chunk.spaceError = std::current_exception();
    }
    chunk.target = m_files.target(path);
    chunk.facts.refused = !chunk.target || (m_engine.userMapping() && !MDMSafetyChecker::isPathSafe(*chunk.target));
    chunk.facts.skippedBefore = m_files.isSkipped(path);
    if (m_receiving && m_receiving->path == path)
        chunk.facts.nextOffset = m_receiving->length;
    if (m_earlier && m_earlier->path == path)
        chunk.facts.earlierOffset = m_earlier->length;
    if (index == 0 && chunk.item && !chunk.facts.skippedBefore && !chunk.facts.refused) {
        chunk.facts.conflict =
            ConflictResolver::resolve(*chunk.target, chunk.item->sourceModified, m_engine.conflictPolicy());
    }
    return chunk;
}

QCoro::Task<bool> DestinationRun::helperAvailable()
{
    const std::shared_ptr<ZuvoHelperProtocol> helper =
        co_await m_engine.whileAlive(m_engine.helperClient().getHelperIfAvailable());
    co_return bool(helper);
}

QCoro::Task<std::optional<QString>> DestinationRun::startFile(const QString& path, const QString& target)
{
    // Another file's chunks stopped coming; what an earlier run left of this one is not continued.
    co_await abandonCurrent();
    co_await abandon(path);
    // A file for another account is written through the privileged helper when one answers.
    const bool viaHelper = m_engine.writesForAnotherAccount() && co_await helperAvailable();
    QString temporary;
    if (viaHelper) {
        // The helper makes it with the first chunk, as the account that is to own it; it is
        // written down first, as every temporary file of the transfer is.
        const std::shared_ptr<TemporaryJournal>& journal = m_files.journal();
        temporary = IncomingFileWriter::temporaryPath(target, journal->newToken());
        journal->record(temporary);
    } else {
        auto created = std::make_shared<QString>();
        const ReceivedFiles::Write creating = m_files.submit(
            [created, target](IncomingFileWriter& writer) { *created = writer.create(target); }, true);
        Outcome<> outcome = co_await m_engine.whileAlive(creating);
        if (const std::optional<QString> problem = problemOf(outcome))
            co_return problem;
        temporary = *created;
    }
    m_files.recordCreated(temporary);
    m_receiving = ReceivingFile{path, target, temporary, viaHelper};
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> DestinationRun::continueEarlierFile()
{
    const EarlierFile earlier = *std::exchange(m_earlier, std::nullopt);
    co_await abandonCurrent();
    ReceivingFile file{earlier.path, *m_files.target(earlier.path), earlier.temporary, false, earlier.length};
    // What the earlier run wrote after its last record is cut away; the rest is hashed, as
    // the file's first bytes.
    const ReceivedFiles::Write reopening = m_files.submit(
        [temporary = file.temporary, length = file.length, digest = file.digest](IncomingFileWriter& writer) {
            writer.reopen(temporary, length);
            if (FileHasher::hashFile(*digest, temporary, length) != length)
                throw std::system_error(EIO, std::generic_category(), "The earlier part of the file is short");
        },
        false);
    Outcome<> outcome = co_await m_engine.whileAlive(reopening);
    if (const std::optional<QString> problem = problemOf(outcome)) {
        co_await discardTemporary(file.temporary, false);
        co_return problem;
    }
    m_receiving = std::move(file);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> DestinationRun::writeThroughHelper(quint32 index, const QByteArray& bytes)
{
    ReceivingFile& file = *m_receiving;
    const quint64 offset = quint64(index) * TransferEngine::kChunkSize;
    const QString owner = m_engine.userMapping()->destinationUsername;
    HelperRequests helper(m_engine.helperClient());
    // The task is made before it is awaited: GCC 12 mishandles a choice of temporaries inside
    // an awaited expression.
    QCoro::Task<HelperReply> writing = index == 0 ? helper.writeFileData(bytes, file.temporary, owner)
                                                  : helper.writeFileDataAtOffset(bytes, file.temporary, offset, owner);
    const HelperReply reply = co_await m_engine.whileAlive(std::move(writing));
    if (!reply.success)
        co_return reply.message.value_or(QStringLiteral("The privileged helper could not write the file"));
    co_return std::nullopt;
}

void DestinationRun::writeBehind(quint32 index, const QByteArray& bytes, bool small,
                                 std::optional<QString> wholeFileDigest)
{
    ReceivingFile& file = *m_receiving;
    const quint64 offset = quint64(index) * TransferEngine::kChunkSize;
    const ReceivedFiles::Write write = m_files.submit(
        [temporary = file.temporary, offset, bytes](IncomingFileWriter& writer) {
            writer.write(temporary, offset, bytes);
        },
        small);
    file.unsettled.push_back(write);
    m_checkpoints.awaitBeforeSaving(QFuture<void>(write));
    addToDigest(bytes, small, std::move(wholeFileDigest));
}

void DestinationRun::addToDigest(const QByteArray& bytes, bool small, std::optional<QString> wholeFileDigest)
{
    ReceivingFile& file = *m_receiving;
    while (!file.hashing.empty() && file.hashing.front().isFinished())
        file.hashing.pop_front();
    const bool idle = file.hashing.empty();
    if (wholeFileDigest && file.length == 0) {
        file.wholeDigest = std::move(wholeFileDigest);
    } else if (small && idle) {
        file.digest->update(bytes);
    } else {
        // The digest takes the chunks in order, on a worker of its own beside the writes.
        file.hashing.push_back(m_digestWorker.run([digest = file.digest, bytes] { digest->update(bytes); }));
    }
    file.length += quint64(bytes.size());
}

QCoro::Task<bool> DestinationRun::settleWrites(const QString& path, bool all)
{
    std::optional<LateFailure> failure = std::exchange(m_lateFailure, std::nullopt);
    // The digest may not fall further behind than the writes: what it has yet to read waits in
    // memory.
    while (m_receiving && m_receiving->hashing.size() >= kWritesInFlight) {
        const QFuture<void> oldest = m_receiving->hashing.front();
        m_receiving->hashing.pop_front();
        if (!oldest.isFinished())
            co_await m_engine.whileAlive(oldest);
    }
    // Writes land in the order they were started.
    while (!failure && m_receiving && !m_receiving->unsettled.empty()) {
        const ReceivedFiles::Write write = m_receiving->unsettled.front();
        const bool mustWait = all || m_receiving->unsettled.size() >= kWritesInFlight;
        if (!write.isFinished() && !mustWait)
            break;
        m_receiving->unsettled.pop_front();
        Outcome<> outcome;
        if (write.isFinished())
            outcome = write.result();
        else
            outcome = co_await m_engine.whileAlive(write);
        const FileProblem problem = problemIn(outcome);
        if (problem.diskFull) {
            const TransferManifest::FileItem* item = m_working.itemForPath(m_receiving->path);
            quint64 available = 0;
            try {
                available = m_freeSpace.available();
            } catch (const std::exception&) {
            }
            const quint64 needed = item ? item->size : m_receiving->length;
            co_await reportDiskFull(needed, available);
            throw TransferError::insufficientDiskSpace(needed, available);
        }
        if (problem.text)
            failure = LateFailure{m_receiving->path, *problem.text};
    }
    if (!failure)
        co_return true;
    if (failure->path == path) {
        co_await refuseFile(failure->path, failure->reason);
        co_return false;
    }
    co_await failFile(failure->path, failure->reason);
    co_return true;
}

void DestinationRun::recordChunk(const QString& path, quint32 index, quint64 length,
                                 const std::optional<TransferManifest::FileItem>& item)
{
    const QString categoryID = item ? item->categoryID : QString();
    ResumeState& checkpoint = *m_checkpoint;
    checkpoint.totalBytesReceived += length;
    m_freeSpace.noteWritten(length);
    ResumeState::InProgressFile file{path, categoryID, index, checkpoint.totalBytesReceived};
    file.temporaryName = PathText::lastComponent(m_receiving->temporary);
    if (item) {
        file.size = item->size;
        file.sourceModified = item->sourceModified;
    }
    checkpoint.inProgressFile = std::move(file);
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

QCoro::Task<> DestinationRun::reportDiskFull(quint64 needed, quint64 available)
{
    MessageHeader full = m_engine.channel().frame(MessageType::error);
    full.errorCode = QString::fromLatin1(ErrorCode::diskFull);
    full.errorMessage = QStringLiteral("Insufficient disk space");
    full.spaceNeeded = needed;
    full.spaceAvailable = available;
    co_await m_engine.channel().send(full);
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
    co_await abandon(path);
    if (m_refused.contains(path))
        co_return;
    m_refused.insert(path, reason);
    qCCritical(lcTransferEngine, "Refused %s: %s", Log::privateUtf8(path).constData(),
               Log::privateUtf8(reason).constData());
    recordFailedFile(path, reason);
    m_engine.emitProgress();
}

QCoro::Task<> DestinationRun::abandon(const QString& path)
{
    if (m_receiving && m_receiving->path == path) {
        const ReceivingFile file = *std::exchange(m_receiving, std::nullopt);
        co_await discardTemporary(file.temporary, file.viaHelper);
    }
    if (m_earlier && m_earlier->path == path) {
        const EarlierFile earlier = *std::exchange(m_earlier, std::nullopt);
        co_await discardTemporary(earlier.temporary, false);
    }
}

QCoro::Task<> DestinationRun::abandonCurrent()
{
    if (m_receiving)
        co_await abandon(m_receiving->path);
}

QCoro::Task<> DestinationRun::discardTemporary(const QString& temporary, bool viaHelper)
{
    // A file the helper wrote in another account's home is that account's: the helper removes
    // it. One it cannot remove now stays written down for the end of the run.
    if (viaHelper) {
        HelperRequests helper(m_engine.helperClient());
        const HelperReply removed =
            co_await m_engine.whileAlive(helper.removeFile(temporary, m_engine.userMapping()->destinationUsername));
        if (removed.success)
            m_files.journal()->settle(temporary);
        co_return;
    }
    const ReceivedFiles::Write discarding =
        m_files.submit([temporary](IncomingFileWriter& writer) { writer.discard(temporary); }, true);
    co_await m_engine.whileAlive(discarding);
}

// ---- Finished and skipped files.

QCoro::Task<> DestinationRun::completeFile(const MessageHeader& header)
{
    const QString path = *header.filePath;
    if (!co_await settleWrites(path, true))
        co_return;
    m_currentFile.clear();
    const qsizetype index = m_working.indexOfPath(path);
    const std::optional<QString> target =
        m_receiving && m_receiving->path == path ? std::optional<QString>(m_receiving->target) : m_files.target(path);

    ReceivePlan::CompletionFacts facts;
    if (index >= 0)
        facts.fileSize = m_working.item(index).size;
    facts.skippedBefore = m_files.isSkipped(path);
    if (const auto refused = m_refused.constFind(path); refused != m_refused.cend())
        facts.refusedBefore = *refused;
    facts.refused = !target || (m_engine.userMapping() && !MDMSafetyChecker::isPathSafe(*target));
    std::optional<QString> problem;
    // Every chunk of a file an earlier run left may have arrived then.
    if (m_earlier && m_earlier->path == path && facts.fileSize && m_earlier->length == *facts.fileSize)
        problem = co_await continueEarlierFile();
    if (m_receiving && m_receiving->path != path)
        co_await abandonCurrent();
    facts.hasContent = m_receiving.has_value();
    facts.length = m_receiving ? m_receiving->length : 0;
    facts.sourceHash = header.chunkHash;
    facts.receivedHash = co_await receivedHash();
    if (!facts.hasContent && facts.fileSize == 0u && !facts.skippedBefore && target) {
        facts.conflict = ConflictResolver::resolve(*target, m_working.item(index).sourceModified,
                                                   m_engine.conflictPolicy());
    }

    const ReceivePlan::CompletionDecision decision =
        problem ? ReceivePlan::CompletionDecision{ReceivePlan::CompletionStep::refuse, *problem}
                : ReceivePlan::forCompletion(facts);
    switch (decision.step) {
    case ReceivePlan::CompletionStep::acknowledgeSkipped:
        m_working.markFileSkipped(index);
        break;
    case ReceivePlan::CompletionStep::skipFile:
        recordPolicySkip(path, *facts.conflict);
        m_working.markFileSkipped(index);
        break;
    case ReceivePlan::CompletionStep::refuse:
        co_await refuseFile(path, decision.reason);
        co_return;
    case ReceivePlan::CompletionStep::createAndPlace:
        problem = co_await startFile(path, *target);
        // The helper makes a file with its first write.
        if (!problem && m_receiving->viaHelper)
            problem = co_await writeThroughHelper(0, QByteArray());
        [[fallthrough]];
    case ReceivePlan::CompletionStep::place:
        if (!problem)
            problem = co_await placeFile(index);
        if (problem) {
            co_await refuseFile(path, *problem);
            co_return;
        }
        recordCompletedFile(path, index);
        m_earlyHashes.add(*target, m_working.item(index).size);
        m_receivedDigests.push_back(CategoryFinalizer::ReceivedDigest::of(index, facts.receivedHash));
        // These bytes replace whatever an earlier run's post-processing changed.
        m_checkpoint->receivedHashes.erase(path);
        break;
    }
    m_engine.emitProgress();

    MessageHeader ack = m_engine.channel().frame(MessageType::fileAck);
    ack.filePath = path;
    co_await m_engine.channel().send(ack);
}

QCoro::Task<QString> DestinationRun::receivedHash()
{
    if (!m_receiving)
        co_return Sha256::hex(QByteArray());
    if (m_receiving->wholeDigest)
        co_return *m_receiving->wholeDigest;
    const QFuture<void> hashing = m_receiving->hashing.empty() ? QFuture<void>() : m_receiving->hashing.back();
    const std::shared_ptr<Sha256> digest = m_receiving->digest;
    if (!hashing.isFinished())
        co_await m_engine.whileAlive(hashing);
    co_return digest->finishHex();
}

QCoro::Task<std::optional<QString>> DestinationRun::placeFile(qsizetype index)
{
    const ReceivingFile file = *std::exchange(m_receiving, std::nullopt);
    const TransferManifest::FileItem& item = m_working.item(index);
    const quint16 mode = finalMode(item);
    const std::optional<QDateTime> modified = item.sourceModified;

    bool existed = true;
    if (file.viaHelper) {
        const QString owner = m_engine.userMapping()->destinationUsername;
        HelperRequests helper(m_engine.helperClient());
        // A mode or time the helper cannot set leaves the file as it was written.
        co_await m_engine.whileAlive(helper.setFileMode(file.temporary, mode));
        if (modified)
            co_await m_engine.whileAlive(helper.setModificationTime(file.temporary, *modified, owner));
        struct stat info {};
        existed = ::lstat(QFile::encodeName(file.target).constData(), &info) == 0 || errno != ENOENT;
        const HelperReply reply = co_await m_engine.whileAlive(helper.renameFile(file.temporary, file.target, owner));
        if (!reply.success)
            co_return reply.message.value_or(QStringLiteral("The privileged helper could not put the file in place"));
        m_files.journal()->settle(file.temporary);
    } else {
        auto placed = std::make_shared<bool>(true);
        const ReceivedFiles::Write placing = m_files.submit(
            [file, mode, modified, placed](IncomingFileWriter& writer) {
                *placed = writer.place(file.temporary, file.target, mode, modified);
            },
            true);
        Outcome<> outcome = co_await m_engine.whileAlive(placing);
        if (const std::optional<QString> problem = problemOf(outcome)) {
            co_await discardTemporary(file.temporary, false);
            co_return problem;
        }
        existed = *placed;
    }
    if (!existed)
        m_files.recordCreated(file.target);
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
    m_engine.progress().countCompletedFile(m_working.item(index).categoryID);
}

void DestinationRun::recordFailedFile(const QString& path, const QString& problem)
{
    const qsizetype index = m_working.indexOfPath(path);
    m_engine.progress().addFileError(FileError::make(path, categoryOf(path), problem, m_engine.clock().now()));
    m_working.modifyItem(index, [](TransferManifest::FileItem& failed) {
        failed.transferStatus = TransferManifest::FileTransferStatus::failed;
    });
}

QCoro::Task<> DestinationRun::recordSkippedFile(const MessageHeader& header)
{
    if (!header.filePath)
        co_return;
    const QString& path = *header.filePath;
    // Chunks of the file may have arrived before the source gave it up.
    co_await abandon(path);
    m_engine.progress().addFileError(FileError::make(path, categoryOf(path),
                                                     header.errorMessage.value_or(QStringLiteral("Skipped by source")),
                                                     m_engine.clock().now()));
    m_working.markFileSkipped(m_working.indexOfPath(path));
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
    TransferProgress& progress = m_engine.progress();
    progress.startCategory(categoryID);
    // What the source's listing did not take comes with the manifest; the source reports it too.
    const QDateTime now = m_engine.clock().now();
    for (const TransferManifest::UnlistedEntry& entry : m_working.unlistedOfCategory(categoryID)) {
        qCWarning(lcTransferEngine, "Not sent by the source: %s: %s", Log::privateUtf8(entry.path).constData(),
                  Log::privateUtf8(entry.reason).constData());
        progress.addFileError(FileError::make(entry.path, categoryID, entry.reason, now));
    }
    m_engine.emitProgress();
    m_finalizer.checkCategory(categoryID, m_working);
    co_await makeFolders(categoryID);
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
    const std::map<QString, QString> changed = co_await m_finalizer.finishCategory(
        categoryID, m_working, m_files.placement(), std::exchange(m_receivedDigests, {}));
    // Last, so that neither a read-only folder nor a time set too early stands in the way of
    // what the finishing did.
    co_await finishFolders(categoryID);
    if (changed.empty())
        co_return;
    // Kept with the checkpoint, so that a later run answers the verification for them too.
    for (const auto& [path, hash] : changed)
        m_checkpoint->receivedHashes.insert_or_assign(path, hash);
    m_checkpoints.noteChange();
    m_checkpoints.save(*m_checkpoint);
}

std::vector<DestinationRun::PlacedFolder> DestinationRun::foldersToPlace(const QString& categoryID, bool reportRefused)
{
    std::vector<PlacedFolder> placed;
    for (TransferManifest::FolderItem& folder : m_working.foldersOfCategory(categoryID)) {
        // The home itself keeps its own mode and time.
        if (folder.relativePath == QLatin1String("~"))
            continue;
        const std::optional<QString> target = m_files.target(folder.relativePath);
        if (!target || (m_engine.userMapping() && !MDMSafetyChecker::isPathSafe(*target))) {
            if (reportRefused)
                recordFolderProblem(folder.relativePath, categoryID, QStringLiteral("Protected path"));
            continue;
        }
        placed.push_back({std::move(folder), *target});
    }
    return placed;
}

QCoro::Task<> DestinationRun::makeFolders(const QString& categoryID)
{
    const std::vector<PlacedFolder> folders = foldersToPlace(categoryID, true);
    if (folders.empty())
        co_return;
    FolderProblems problems;
    if (m_engine.writesForAnotherAccount() && co_await helperAvailable()) {
        HelperRequests helper(m_engine.helperClient());
        const QString owner = m_engine.userMapping()->destinationUsername;
        for (const PlacedFolder& folder : folders) {
            const HelperReply reply = co_await m_engine.whileAlive(helper.createFolder(folder.target, owner));
            if (!reply.success)
                problems.emplace_back(folder.item.relativePath, reply.message.value_or(QString()));
        }
    } else {
        problems = co_await changeFoldersDirectly(folders, [](IncomingFileWriter& writer, const PlacedFolder& folder) {
            writer.makeFolder(folder.target, folder.item.permissionBits());
        });
    }
    for (const auto& [path, problem] : problems)
        m_unmadeFolders.insert(path);
    recordFolderProblems(problems, categoryID);
}

QCoro::Task<> DestinationRun::finishFolders(const QString& categoryID)
{
    std::vector<PlacedFolder> folders = foldersToPlace(categoryID, false);
    // One that could not be made was told already.
    std::erase_if(folders, [this](const PlacedFolder& folder) {
        return (!folder.item.mode && !folder.item.modified) || m_unmadeFolders.contains(folder.item.relativePath);
    });
    if (folders.empty())
        co_return;
    // The deepest first: setting a folder's own time must come after everything inside it.
    std::stable_sort(folders.begin(), folders.end(), [](const PlacedFolder& a, const PlacedFolder& b) {
        return a.target.count(QLatin1Char('/')) > b.target.count(QLatin1Char('/'));
    });
    FolderProblems problems;
    if (m_engine.writesForAnotherAccount() && co_await helperAvailable()) {
        HelperRequests helper(m_engine.helperClient());
        const QString owner = m_engine.userMapping()->destinationUsername;
        for (const PlacedFolder& folder : folders) {
            if (const std::optional<quint16> mode = folder.item.permissionBits()) {
                const HelperReply reply = co_await m_engine.whileAlive(helper.setFileMode(folder.target, *mode));
                if (!reply.success)
                    problems.emplace_back(folder.item.relativePath, reply.message.value_or(QString()));
            }
            if (folder.item.modified)
                co_await m_engine.whileAlive(helper.setModificationTime(folder.target, *folder.item.modified, owner));
        }
    } else {
        problems = co_await changeFoldersDirectly(folders, [](IncomingFileWriter& writer, const PlacedFolder& folder) {
            writer.finishFolder(folder.target, folder.item.permissionBits(), folder.item.modified);
        });
    }
    recordFolderProblems(problems, categoryID);
}

QCoro::Task<DestinationRun::FolderProblems> DestinationRun::changeFoldersDirectly(std::vector<PlacedFolder> folders,
                                                                                 FolderStep step)
{
    auto problems = std::make_shared<FolderProblems>();
    const bool few = folders.size() < 16;
    const ReceivedFiles::Write changing = m_files.submit(
        [folders = std::move(folders), step = std::move(step), problems](IncomingFileWriter& writer) {
            for (const PlacedFolder& folder : folders) {
                try {
                    step(writer, folder);
                } catch (const std::exception& error) {
                    problems->emplace_back(folder.item.relativePath, QString::fromUtf8(error.what()));
                }
            }
        },
        few);
    Outcome<> outcome = co_await m_engine.whileAlive(changing);
    // Writing stopped for a cancel: that ends the run.
    outcome.take();
    co_return std::move(*problems);
}

void DestinationRun::recordFolderProblems(const FolderProblems& problems, const QString& categoryID)
{
    for (const auto& [path, problem] : problems)
        recordFolderProblem(path, categoryID, problem);
    if (!problems.empty())
        m_engine.emitProgress();
}

void DestinationRun::recordFolderProblem(const QString& path, const QString& categoryID, const QString& problem)
{
    qCCritical(lcTransferEngine, "Folder %s: %s", Log::privateUtf8(path).constData(),
               Log::privateUtf8(problem).constData());
    m_engine.progress().addFileError(FileError::make(path, categoryID, problem, m_engine.clock().now()));
}

QCoro::Task<> DestinationRun::answerVerification()
{
    m_engine.storeManifest(m_working);
    // Where each completed file landed, worked out on the thread pool: a home holds many
    // thousands. The copy of the manifest shares its items.
    auto list = [manifest = m_working, placement = m_files.placement(), received = m_checkpoint->receivedHashes] {
        return filesToVerify(manifest, placement, received);
    };
    QCoro::Task<std::vector<VerificationHasher::File>> listing = onThreadPool(std::move(list));
    std::vector<VerificationHasher::File> files = co_await m_engine.whileAlive(std::move(listing));
    const VerificationHasher::Result result =
        co_await m_engine.whileAlive(VerificationHasher::hash(std::move(files), m_earlyHashes.digest()));

    TransferProgress& progress = m_engine.progress();
    progress.setVerificationFilesChecked(result.checked);
    progress.setVerificationFilesSkipped(result.oversized);
    m_engine.emitProgress();

    // The hashes grow with the number of files, so they travel as the payload, encoded off
    // the main thread.
    auto encode = [hashes = result.hashes] { return json::encode(hashes, json::Format::Compact); };
    QCoro::Task<QByteArray> encoding = onThreadPool(std::move(encode));
    QByteArray payload = co_await m_engine.whileAlive(std::move(encoding));
    // Every file has had its outcome by now: what landed here is told to the source, which
    // settles the account both sides show.
    MessageHeader answer = m_engine.channel().frame(MessageType::verificationResponse);
    answer.account = m_engine.ownAccount();
    co_await m_engine.channel().sendRecord(std::move(answer), std::move(payload), "Verification answer");
}

QCoro::Task<> DestinationRun::completeTransfer(const MessageHeader& header)
{
    co_await settleWrites(QString(), true);
    // A file the source abandoned after its last chunk leaves only its temporary file.
    co_await abandonCurrent();
    if (m_earlier)
        co_await abandon(m_earlier->path);
    // No temporary file outlives the transfer: not even one whose removal failed before.
    co_await removeLeftovers(std::nullopt);
    co_await m_finalizer.correctOwnership(m_working, m_files.placement());
    co_await m_engine.whileAlive(m_checkpoints.remove(m_working.transferID));
    m_engine.storeManifest(m_working);

    TransferProgress& progress = m_engine.progress();
    progress.endRun();
    // Complete, though the source may have found files that differ from its own.
    progress.setMismatchCount(header.mismatchCount.value_or(0));
    // An earlier source settles no account: this side's own figures stand.
    if (header.account)
        progress.setAgreedAccount(header.account);
    progress.setComplete(true);
    m_engine.emitProgress();
    m_engine.finishProgressStream();
}

QCoro::Task<> DestinationRun::endOnSourceError(const MessageHeader& header)
{
    // A later run may continue the file in progress; nothing else this run made is kept.
    co_await removeLeftovers(continuedTemporary());
    TransferProgress& progress = m_engine.progress();
    // The source's user cancelled: this side ends cancelled, not failed.
    if (header.errorCode == QLatin1String(ErrorCode::cancelled))
        progress.setCancelled(true);
    else
        progress.setError(header.errorMessage.value_or(QStringLiteral("Unknown error from source")));
    progress.endRun();
    m_engine.emitProgress();
    m_engine.finishProgressStream();
    m_checkpoints.saveIfChanged(*m_checkpoint);
}

void DestinationRun::endWithFailure(const QString& text, bool lostPeer)
{
    TransferProgress& progress = m_engine.progress();
    // What arrived stays with the checkpoint, from which a later transfer goes on.
    if (lostPeer && m_checkpoint)
        progress.setResumable(true);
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
