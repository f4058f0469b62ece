#include "Transfer/Destination/FileReceiver.h"

#include "Platform/ConfinedFolder.h"
#include "Platform/ForeignFolder.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Platform/PathText.h"
#include "Platform/VolumeCapacity.h"
#include "Transfer/Accounts/UserAccountMapper.h"
#include "Transfer/Destination/EarlierRun.h"
#include "Transfer/Destination/FreeSpaceReading.h"
#include "Transfer/Destination/LandingVolumes.h"
#include "Transfer/Destination/ReceiveCheckpoint.h"
#include "Transfer/Destination/ReceivedFiles.h"
#include "Transfer/Files/ConflictResolver.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Model/FileError.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/FileStamp.h"
#include "Transfer/Wire/Sha256.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <sys/stat.h>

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

} // namespace

FileReceiver::FileReceiver(TransferEngine& engine, TransferManifest& manifest, ReceivedFiles& files,
                           ReceiveCheckpoint& checkpoint, FreeSpaceReading& freeSpace)
    : m_engine(engine)
    , m_manifest(manifest)
    , m_files(files)
    , m_checkpoint(checkpoint)
    , m_freeSpace(freeSpace)
    , m_inProgress(files)
    , m_conflicts(engine.clock(), files.alive())
{
}

QCoro::Task<> FileReceiver::takeUp(EarlierRun& earlier)
{
    // Where the files land is known from here on.
    m_keptHome = ConfinedFolder::keptHome(m_files.placement().rule.homeFolder());
    m_earlyHashes.keepTo(m_keptHome);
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
    m_resuming = earlier.checkpoint.has_value();
    if (earlier.checkpoint && earlier.file) {
        const EarlierRun::PartFile& file = *earlier.file;
        m_inProgress.setEarlier(file.relativePath, file.target, file.temporary, file.length, file.throughHelper);
        prepareRewrite(file.relativePath, m_inProgress.earlier(file.relativePath));
        m_countedPart = std::pair(file.relativePath, quint64(0));
    }
    if (earlier.checkpoint) {
        for (const QString& path : earlier.checkpoint->completedFiles) {
            const auto sent = earlier.checkpoint->sentAs.find(path);
            if (sent == earlier.checkpoint->sentAs.end())
                continue;
            if (const std::optional<DiskState> state = FileStamp::parse(sent->second))
                m_completedEarlier.insert(path, *state);
        }
        for (const auto& [path, stamp] : earlier.checkpoint->landedAs) {
            if (const std::optional<DiskState> state = FileStamp::parse(stamp))
                m_landedEarlier.insert(path, *state);
        }
    }
}

void FileReceiver::countTakenUpPart()
{
    const ReceivedFileSink* sink = m_countedPart ? m_inProgress.earlier(m_countedPart->first) : nullptr;
    if (!sink) {
        m_countedPart.reset();
        return;
    }
    m_countedPart->second = sink->length();
    m_engine.progress().countEarlierBytes(categoryOf(m_countedPart->first), sink->length());
    m_engine.emitProgress();
}

void FileReceiver::takeBackIfSentAgain(const QString& path)
{
    if (takeBackEarlier(path)) {
        qCInfo(lcTransferEngine, "The source sends %s again: its copy changed since it arrived",
               Log::privateUtf8(path).constData());
    }
}

void FileReceiver::takeBackCountedPart(const QString& path)
{
    if (!m_countedPart || m_countedPart->first != path)
        return;
    m_engine.progress().uncountEarlier(categoryOf(path), m_countedPart->second, 0);
    m_countedPart.reset();
    m_engine.emitProgress();
}

bool FileReceiver::takeBackEarlier(const QString& path)
{
    const auto earlier = m_completedEarlier.constFind(path);
    if (earlier == m_completedEarlier.cend() || m_sentAgain.contains(path))
        return false;
    const qsizetype index = m_manifest.indexOfPath(path);
    if (index < 0 || m_manifest.item(index).transferStatus != TransferManifest::FileTransferStatus::completed)
        return false;
    m_sentAgain.insert(path, *earlier);
    const TransferManifest::FileItem item = m_manifest.item(index);
    m_manifest.modifyItem(index, [](TransferManifest::FileItem& again) {
        again.transferStatus = TransferManifest::FileTransferStatus::pending;
    });
    m_engine.progress().uncountEarlier(item.categoryID, item.size, 1);
    m_engine.emitProgress();
    return true;
}

bool FileReceiver::holdsEarlierCopy(const QString& path, const QString& target) const
{
    const auto earlier = m_sentAgain.constFind(path);
    if (earlier == m_sentAgain.cend())
        return false;
    // As the earlier run left it, which changed it itself (rewrote it).
    if (const auto landed = m_landedEarlier.constFind(path); landed != m_landedEarlier.cend()) {
        struct stat status {};
        if (ConfinedFolder::statusOf(m_keptHome, target, status) == 0 && S_ISREG(status.st_mode)
            && DiskState::of(status) == *landed)
            return true;
    }
    return ConflictResolver::look(target, m_keptHome)
        .looksLikeCopyOf(quint64(std::max<qint64>(earlier->size, 0)),
                         QDateTime::fromSecsSinceEpoch(earlier->modifiedSeconds, Qt::UTC));
}

// ---- Chunks.

QCoro::Task<FileReceiver::Chunk> FileReceiver::examineChunk(const ReceivedMessage& message)
{
    const MessageHeader& header = message.header;
    Chunk chunk;
    chunk.facts.complete = header.filePath && header.chunkIndex && header.chunkHash && message.payload;
    if (!chunk.facts.complete)
        co_return chunk;
    chunk.path = *header.filePath;
    chunk.facts.index = *header.chunkIndex;
    chunk.facts.length = quint64(message.payload->size());
    chunk.facts.small = message.payload->size() < ReceivedFileSink::kSmallChunk;
    const Settled settled = co_await settle(chunk.path, false);
    chunk.fullDisk = settled.fullDisk;
    chunk.facts.failedBehind = settled.failedHere;
    if (chunk.fullDisk || chunk.facts.failedBehind)
        co_return chunk;
    // Nothing of a chunk reaches the file before its hash is known to be right.
    const QFuture<QString> hashing = chunkDigest(message, chunk.facts.small);
    QString digest;
    if (hashing.isFinished())
        digest = hashing.result();
    else
        digest = co_await whileAlive(m_files.alive(), hashing);
    chunk.facts.hashMatches = digest == *header.chunkHash;
    if (!chunk.facts.hashMatches)
        co_return chunk;
    takeBackIfSentAgain(chunk.path);
    learnFile(chunk);
    if (chunk.facts.index == 0 && chunk.facts.fileSize == chunk.facts.length)
        chunk.wholeDigest = digest;
    co_await learnFromDisk(chunk);
    co_return chunk;
}

void FileReceiver::learnFile(Chunk& chunk) const
{
    ReceivePlan::ChunkFacts& facts = chunk.facts;
    if (const TransferManifest::FileItem* entry = m_manifest.itemForPath(chunk.path)) {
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

QCoro::Task<> FileReceiver::learnFromDisk(Chunk& chunk)
{
    chunk.facts.freeSpace = m_freeSpace.recent();
    try {
        if (!chunk.facts.freeSpace)
            chunk.facts.freeSpace = co_await m_freeSpace.read(m_files.alive());
    } catch (const ObjectDestroyed&) {
        throw;
    } catch (...) {
        chunk.spaceError = std::current_exception();
    }
    // The policy and the choice of writer concern a file's first chunk.
    if (chunk.facts.index != 0 || !chunk.item || chunk.facts.skippedBefore || chunk.facts.refused)
        co_return;
    // A file beside another replaces nothing, and a file sent again replaces what an earlier run
    // placed of it while that is as it was placed: no policy decides on them.
    if (m_files.placement().isBeside(chunk.path) || holdsEarlierCopy(chunk.path, *chunk.target)) {
        chunk.facts.conflict = ConflictDecision::proceed();
    } else {
        const ConflictLookAhead::Outcome outcome =
            co_await decideConflict(m_manifest.indexOfPath(chunk.path), *chunk.target);
        noteIfUnchecked(chunk.path, outcome.decision);
        chunk.facts.conflict = outcome.decision;
        chunk.keptAfter = outcome.keptAfter;
    }
    if (m_files.forAnotherAccount())
        chunk.facts.throughHelper = co_await m_files.writesThroughHelper();
}

QCoro::Task<ConflictLookAhead::Outcome> FileReceiver::decideConflict(qsizetype index, const QString& target)
{
    const TransferManifest::FileItem& item = m_manifest.item(index);
    ConflictLookAhead::File file{item.relativePath, target, item.sourceModified, item.size, earlierSize(item),
                                 rewritable(item)};
    // What this program may not look at in another account's home, the helper may.
    ConflictLookAhead::LookElsewhere elsewhere;
    ConflictLookAhead::MadeHere madeHere;
    if (m_files.forAnotherAccount())
        elsewhere = [this](QStringList targets) { return m_files.lookThroughHelper(std::move(targets)); };
    else
        madeHere = m_files.madeByThisRun();
    ConflictLookAhead::Coming coming = [this, index] { return comingAfter(index); };
    co_return co_await m_conflicts.decide(std::move(file), std::move(coming), m_engine.conflictPolicy(), m_keptHome,
                                          std::move(elsewhere), m_files.placement().rule.homeFolder(),
                                          std::move(madeHere));
}

std::optional<quint64> FileReceiver::earlierSize(const TransferManifest::FileItem& item) const
{
    // A run killed after placing a file and before its checkpoint said so left it in place.
    return m_resuming ? std::optional(item.size) : std::nullopt;
}

bool FileReceiver::rewritable(const TransferManifest::FileItem& item) const
{
    const UserAccountMapper* mapper = m_engine.userMapper();
    const CategoryTransferHandler* handler = m_engine.handler(item.categoryID);
    return mapper && mapper->rewriteRules() && handler && handler->rewritesContents()
        && item.size <= quint64(ContentRewrite::kMaxRewrittenSize);
}

void FileReceiver::noteIfUnchecked(const QString& path, const ConflictDecision& decision)
{
    if (!decision.existenceUnknown || m_unchecked.contains(path))
        return;
    m_unchecked.insert(path);
    m_engine.progress().addNote({path, categoryOf(path), uncheckedReason()});
}

QString FileReceiver::uncheckedReason()
{
    return QStringLiteral("Whether a file was already at its place could not be checked before it arrived; it was "
                          "put there only if none was");
}

std::vector<ConflictLookAhead::File> FileReceiver::comingAfter(qsizetype index) const
{
    // The source sends a category's files in the manifest's order, up to one that is refused.
    // A category's indexes ascend: the file's place among them is searched, not walked to at
    // every look.
    const QList<qsizetype> indexes = m_manifest.indexesForCategory(m_manifest.item(index).categoryID);
    std::vector<ConflictLookAhead::File> coming;
    for (auto k = std::upper_bound(indexes.cbegin(), indexes.cend(), index);
         k != indexes.cend() && coming.size() < ConflictLookAhead::kBatch; ++k) {
        const TransferManifest::FileItem& item = m_manifest.item(*k);
        if (item.transferStatus != TransferManifest::FileTransferStatus::pending || m_files.isSkipped(item.relativePath))
            continue;
        const std::optional<QString> target = m_files.target(item.relativePath);
        // A file beside another is received whatever is there: it is never kept ahead.
        if (m_refused.contains(item.relativePath) || !target || m_files.refuses(target)
            || m_files.placement().isBeside(item.relativePath))
            break;
        coming.push_back(
            {item.relativePath, *target, item.sourceModified, item.size, earlierSize(item), rewritable(item)});
    }
    return coming;
}

QCoro::Task<std::optional<QString>> FileReceiver::write(const ReceivedMessage& message, const Chunk& chunk,
                                                        const ReceivePlan::ChunkDecision& decision)
{
    std::optional<QString> problem;
    if (decision.step == ReceivePlan::ChunkStep::start && chunk.facts.earlierOffset) {
        qCWarning(lcTransferEngine, "The source sends %s from its start: what an earlier run received of it goes",
                  Log::privateUtf8(chunk.path).constData());
        takeBackCountedPart(chunk.path);
    }
    if (decision.step == ReceivePlan::ChunkStep::start) {
        problem = co_await m_inProgress.start(chunk.path, *chunk.target, chunk.facts.throughHelper);
        if (!problem)
            prepareRewrite(chunk.path, m_inProgress.current(chunk.path));
    } else if (decision.step == ReceivePlan::ChunkStep::continueEarlier) {
        problem = co_await m_inProgress.continueEarlier();
    }
    ReceivedFileSink* sink = m_inProgress.current(chunk.path);
    if (!problem)
        problem = co_await sink->append(*message.payload, chunk.wholeDigest);
    if (problem && decision.answerFirst) {
        // Told at the file's next frame.
        m_inProgress.failBehind(chunk.path, *problem);
        co_return std::nullopt;
    }
    if (problem) {
        co_await fail(chunk.path, *problem);
        co_return problem;
    }
    if (decision.completesFile)
        sink->whole(ReceivedFileSink::modeFor(chunk.item->permissionBits()), chunk.item->sourceModified);
    recordChunk(chunk, sink->temporary());
    co_return std::nullopt;
}

QCoro::Task<QStringList> FileReceiver::keep(const Chunk& chunk, bool lookAhead)
{
    co_await m_inProgress.abandon(chunk.path);
    // What an earlier run received of a file kept counts no more, as the source counts it no more.
    takeBackCountedPart(chunk.path);
    recordKept(chunk.path, *chunk.facts.conflict);
    QStringList kept;
    if (!lookAhead)
        co_return kept;
    // Kept from now on, whether the source hears of it or, being older, sends it all the same.
    for (const auto& [path, decision] : chunk.keptAfter) {
        takeBackCountedPart(path);
        recordKept(path, decision);
        kept.append(path);
    }
    co_return kept;
}

QCoro::Task<FileReceiver::Settled> FileReceiver::settle(const QString& path, bool all)
{
    const std::optional<FilesInProgress::Failure> failure = co_await m_inProgress.settle(all);
    if (!failure)
        co_return Settled();
    if (failure->diskFull) {
        const TransferManifest::FileItem* item = m_manifest.itemForPath(failure->path);
        QCoro::Task<FullDisk> measuring = fullDiskAt(failure->path, item ? item->size : failure->length);
        FullDisk full = co_await std::move(measuring);
        co_return Settled{std::nullopt, std::move(full)};
    }
    if (failure->path == path)
        co_return Settled{failure->reason, std::nullopt};
    co_await fail(failure->path, failure->reason);
    co_return Settled();
}

QCoro::Task<FileReceiver::FullDisk> FileReceiver::fullDiskAt(const QString& path, quint64 needed)
{
    // Another program may have filled the disk since the last reading: what is free is read
    // now, on the file system that refused the write, which may be another disk's.
    const QString home = m_files.placement().rule.homeFolder();
    const std::optional<QString> target = m_files.target(path);
    const QString folder = target ? target->left(target->lastIndexOf(QLatin1Char('/'))) : home;
    QCoro::Task<LandingVolumes::Volume> measuring = onThreadPool([folder, home] {
        return LandingVolumes::holding(folder, home, LandingVolumes::asPlacing(home));
    });
    const LandingVolumes::Volume volume = co_await whileAlive(m_files.alive(), std::move(measuring));
    const std::optional<VolumeCapacity>& capacity = volume.capacity;
    FullDisk full{needed, capacity ? capacity->freeBytes : 0, PathText::tildePath(volume.folder, home), path};
    if (volume.holdsHome) {
        try {
            full.available = co_await m_freeSpace.readNow(m_files.alive());
        } catch (const ObjectDestroyed&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    co_return full;
}

void FileReceiver::recordChunk(const Chunk& chunk, const QString& temporary)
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

    if (m_currentFile != chunk.path) {
        m_currentFile = chunk.path;
        m_engine.progress().startFile(chunk.path, m_manifest.indexOfPath(chunk.path),
                                      chunk.item ? chunk.item->size : 0);
        m_engine.emitProgress();
    }
}

void FileReceiver::countChunk(const Chunk& chunk)
{
    m_engine.progress().addFileBytes(chunk.item ? chunk.item->categoryID : QString(), chunk.facts.length);
    m_engine.emitProgress();
}

void FileReceiver::recordKept(const QString& path, const ConflictDecision& decision)
{
    m_files.markSkipped(path);
    // A source that hears the file is kept sends no "fileComplete" for it.
    m_manifest.markFileSkipped(m_manifest.indexOfPath(path));
    ConflictOutcome kept = ConflictOutcome::make(path, categoryOf(path), QString::fromLatin1(ConflictOutcome::kSkipped),
                                                 m_engine.clock().now());
    kept.keptCopy = decision.keepsCopy;
    m_engine.progress().addConflictOutcome(std::move(kept));
    qCInfo(lcTransferEngine, "Conflict at %s — %s", Log::privateUtf8(path).constData(),
           Log::privateUtf8(decision.reason).constData());
}

QCoro::Task<> FileReceiver::fail(const QString& path, const QString& reason)
{
    co_await m_inProgress.abandon(path);
    if (m_refused.contains(path))
        co_return;
    m_refused.insert(path, reason);
    qCCritical(lcTransferEngine, "Refused %s: %s", Log::privateUtf8(path).constData(),
               Log::privateUtf8(reason).constData());
    FileError error = FileError::make(path, categoryOf(path), reason, m_engine.clock().now());
    error.refusedEveryRun = ForeignFolder::isWhy(reason.toStdString());
    m_engine.progress().addFileError(std::move(error));
    m_manifest.modifyItem(m_manifest.indexOfPath(path), [](TransferManifest::FileItem& failed) {
        failed.transferStatus = TransferManifest::FileTransferStatus::failed;
    });
    m_engine.emitProgress();
}

// ---- Finished and given-up files.

QCoro::Task<FileReceiver::Completion> FileReceiver::examineCompletion(const MessageHeader& header)
{
    Completion file;
    file.path = *header.filePath;
    // Kept with the file only in the form a stamp has.
    if (header.sentAs && FileStamp::parse(*header.sentAs))
        file.sentAs = header.sentAs;
    takeBackIfSentAgain(file.path);
    ReceivePlan::CompletionFacts& facts = file.facts;
    const Settled settled = co_await settle(file.path, true);
    file.fullDisk = settled.fullDisk;
    facts.failedBehind = settled.failedHere;
    if (file.fullDisk)
        co_return file;
    m_currentFile.clear();
    // Another file's chunks stopped coming.
    if (!m_inProgress.current(file.path))
        co_await m_inProgress.abandonCurrent();
    file.index = m_manifest.indexOfPath(file.path);
    file.target = m_files.target(file.path);
    if (file.index >= 0)
        facts.fileSize = m_manifest.item(file.index).size;
    facts.skippedBefore = m_files.isSkipped(file.path);
    if (const auto refused = m_refused.constFind(file.path); refused != m_refused.cend())
        facts.refusedBefore = *refused;
    facts.refused = m_files.refuses(file.target);
    // Every chunk of a file an earlier run left may have arrived then.
    const ReceivedFileSink* earlier = m_inProgress.earlier(file.path);
    if (!facts.failedBehind && earlier && facts.fileSize == earlier->length())
        facts.failedBehind = co_await m_inProgress.continueEarlier();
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
        if (m_files.placement().isBeside(file.path) || holdsEarlierCopy(file.path, *file.target)) {
            facts.conflict = ConflictDecision::proceed();
        } else {
            facts.conflict = (co_await decideConflict(file.index, *file.target)).decision;
            noteIfUnchecked(file.path, *facts.conflict);
        }
        facts.throughHelper = co_await m_files.writesThroughHelper();
    }
    co_return file;
}

QCoro::Task<FileReceiver::Placed> FileReceiver::place(const Completion& file, ReceivePlan::CompletionStep step)
{
    const TransferManifest::FileItem item = m_manifest.item(file.index);
    std::optional<QString> problem;
    if (step == ReceivePlan::CompletionStep::createAndPlace) {
        problem = co_await m_inProgress.start(file.path, *file.target, file.facts.throughHelper);
        // The helper makes a file with its first write.
        if (!problem)
            problem = co_await m_inProgress.current(file.path)->append(QByteArray());
    }
    std::optional<ContentRewrite::Result> rewritten;
    bool replaced = false;
    bool outOfReach = false;
    // Where the file landed, and the name beside another it took instead of its own.
    QString landed = *file.target;
    std::optional<QString> movedBeside;
    std::optional<DiskState> placedState;
    bool placedAsWritten = false;
    if (!problem) {
        const std::unique_ptr<ReceivedFileSink> sink = m_inProgress.take(file.path);
        outOfReach = sink->landsOutOfReach();
        const quint16 mode = ReceivedFileSink::modeFor(item.permissionBits());
        const bool beside = m_files.placement().isBeside(file.path);
        // What is found at its place is compared with the bytes received: it may be this very
        // file, placed by an earlier run or an earlier migration from this source.
        ReceivedFileSink::Placing placing =
            co_await sink->place(mode, item.sourceModified, false, file.facts.receivedHash);
        if (!placing.placed(false) && !placing.problem && !placing.same && beside) {
            // What is at a name beside another stays: the file takes the next free name.
            QCoro::Task<std::optional<QString>> moving =
                placeBesideElsewhere(file.path, *sink, mode, item, file.facts.receivedHash, placing);
            movedBeside = co_await std::move(moving);
            if (movedBeside)
                landed = sink->target();
        }
        if (placing.same && !placing.problem) {
            co_await sink->discard();
            // What is there holds the bytes as this run rewrites them: verified by those received.
            const Placed found = foundInPlace(file, item, landed, movedBeside, placing.foundModified,
                                              outOfReach || placing.sameRewritten);
            // The same bytes are the source's file: given its mode and time where it stays.
            if (!found.kept) {
                QCoro::Task<std::optional<QString>> stamping = sink->giveStamp(mode, item.sourceModified);
                if (const std::optional<QString> unstamped = co_await std::move(stamping))
                    noteUnstamped(file.path, *unstamped);
            }
            co_return found;
        }
        if (placing.placed(false)) {
            rewritten = sink->rewriteOutcome();
        } else if (!placing.problem && beside) {
            co_await sink->discard();
            placing.problem = QStringLiteral("Every name beside ") + m_files.placement().placed(file.path)
                + QStringLiteral(" that it may take is taken here");
        } else if (!placing.problem && holdsEarlierCopy(file.path, *file.target)) {
            // What an earlier run placed of the file sent again, as it placed it: this copy takes
            // its place, which is no conflict.
            placing = co_await sink->place(mode, item.sourceModified, true, std::nullopt);
            rewritten = sink->rewriteOutcome();
        } else if (!placing.problem) {
            // Something is there now, come since the decision or there all along: the policy
            // decides again with what it is.
            const ConflictDecision again = ConflictResolver::decide(
                ConflictResolver::Found::something(placing.foundModified), item.sourceModified,
                m_engine.conflictPolicy());
            if (!again.shouldProceed()) {
                co_await sink->discard();
                recordKept(file.path, again);
                co_return Placed{std::nullopt, true};
            }
            placing = co_await sink->place(mode, item.sourceModified, true, std::nullopt);
            replaced = !placing.problem;
            rewritten = sink->rewriteOutcome();
        }
        problem = placing.problem;
        placedState = placing.state;
        placedAsWritten = placing.stateAsWritten;
    }
    if (problem) {
        co_await fail(file.path, *problem);
        co_return Placed{problem};
    }
    m_files.recordPlaced(file.path, landed, placedState, replaced);
    // A file changed before it was placed, or that this program may not read where it landed,
    // is verified by the bytes that arrived.
    const bool changed = rewritten && recordRewrite(file.path, item.categoryID, *rewritten);
    // The file that was there is gone now: the policy resolved a conflict by replacing it.
    if (replaced) {
        m_engine.progress().addConflictOutcome(ConflictOutcome::make(
            file.path, item.categoryID, QString::fromLatin1(ConflictOutcome::kOverwritten), m_engine.clock().now()));
    }
    if (movedBeside)
        recordMovedBeside(file.path, *movedBeside);
    // What the sink wrote is the bytes received unless it changed them.
    const std::optional<DiskState> asReceived =
        placedAsWritten && !changed && !outOfReach ? placedState : std::nullopt;
    countCompleted(file, item, landed, changed || outOfReach, !outOfReach, asReceived);
    co_return Placed{std::nullopt, false, movedBeside};
}

FileReceiver::Placed FileReceiver::foundInPlace(const Completion& file, const TransferManifest::FileItem& item,
                                                const QString& landed, const std::optional<QString>& placedAs,
                                                const std::optional<QDateTime>& foundModified,
                                                bool verifiedByReceived)
{
    // Where it is from now on, for the rest of the transfer and for a later run of it.
    if (placedAs)
        notePlacedBeside(file.path, *placedAs);
    qCInfo(lcTransferEngine, "%s is already in place at %s", Log::privateUtf8(file.path).constData(),
           Log::privateUtf8(landed).constData());
    // An earlier run of this transfer placed it: it is done. Otherwise it counts as the policy
    // says of a file that is there, and nothing new lands whatever that is.
    if (!m_resuming) {
        ConflictDecision decision = ConflictResolver::decide(ConflictResolver::Found::something(foundModified),
                                                             item.sourceModified, m_engine.conflictPolicy());
        // Whatever its time, it holds the source's bytes: keeping it leaves nothing behind.
        decision.keepsCopy = true;
        if (!decision.shouldProceed()) {
            recordKept(file.path, decision);
            return Placed{std::nullopt, true, placedAs};
        }
    }
    countCompleted(file, item, landed, verifiedByReceived, !verifiedByReceived, std::nullopt);
    return Placed{std::nullopt, false, placedAs};
}

void FileReceiver::countCompleted(const Completion& file, const TransferManifest::FileItem& item,
                                  const QString& landed, bool verifiedByReceived, bool hashAgain,
                                  const std::optional<DiskState>& asReceived)
{
    // What lies in its place is the bytes received, unless it was changed or cannot be read here.
    const std::optional<QString> received(file.facts.receivedHash);
    m_checkpoint.noteCompletedFile(file.path, item.size, verifiedByReceived ? received : std::nullopt, file.sentAs,
                                   verifiedByReceived ? std::nullopt : received);
    m_sentAgain.remove(file.path);
    m_manifest.markFileCompleted(file.index);
    m_engine.progress().countCompletedFile(item.categoryID);
    if (hashAgain && asReceived)
        m_earlyHashes.addKnown(landed, *asReceived, file.facts.receivedHash);
    else if (hashAgain)
        m_earlyHashes.add(landed, item.size);
    m_digests.push_back(CategoryFinalizer::ReceivedDigest::of(file.index, file.facts.receivedHash));
}

QCoro::Task<std::optional<QString>> FileReceiver::placeBesideElsewhere(const QString& path, ReceivedFileSink& sink,
                                                                      quint16 mode,
                                                                      const TransferManifest::FileItem& item,
                                                                      QString received,
                                                                      ReceivedFileSink::Placing& placing)
{
    const FilePlacement& placement = m_files.placement();
    const QStringList names = placement.shared->besideNames(path, SharedPlaces::kNamesBeside);
    for (qsizetype i = 1; i < names.size(); ++i) {
        const std::optional<QString> target = placement.rule.resolve(names.at(i));
        if (!target)
            break;
        sink.moveTo(*target);
        placing = co_await sink.place(mode, item.sourceModified, false, received);
        if (placing.problem)
            break;
        // Placed there, or there already.
        if (placing.placed(false) || placing.same)
            co_return names.at(i);
    }
    co_return std::nullopt;
}

void FileReceiver::recordMovedBeside(const QString& path, const QString& placedAs)
{
    const QString planned = m_files.placement().placed(path);
    notePlacedBeside(path, placedAs);
    qCInfo(lcTransferEngine, "%s is taken here: %s lands as %s", Log::privateUtf8(planned).constData(),
           Log::privateUtf8(path).constData(), Log::privateUtf8(placedAs).constData());
    m_engine.progress().addNote({path, categoryOf(path), movedBesideReason(planned, placedAs)});
}

void FileReceiver::notePlacedBeside(const QString& path, const QString& placedAs)
{
    auto moved = std::make_shared<const SharedPlaces>(m_files.placement().shared->placedAt(path, placedAs));
    m_files.setSharedPlaces(moved);
    m_checkpoint.notePlacedBeside(moved->beside());
    m_engine.progress().setSharedPlaces(moved->entries());
}

void FileReceiver::noteUnstamped(const QString& path, const QString& problem)
{
    const QString reason = unstampedReason(problem);
    qCWarning(lcTransferEngine, "%s: %s", Log::privateUtf8(path).constData(), Log::privateUtf8(reason).constData());
    m_engine.progress().addCategoryIssue({path, categoryOf(path), reason});
    m_engine.emitProgress();
}

QString FileReceiver::unstampedReason(const QString& problem)
{
    return QStringLiteral("Already on the new computer with the same contents, but without the source's mode and "
                          "modification time: ")
        + problem;
}

QString FileReceiver::movedBesideReason(const QString& planned, const QString& placedAs)
{
    return QStringLiteral("Landed as ") + placedAs + QStringLiteral(": ") + planned
        + QStringLiteral(" was already taken on the new computer");
}

void FileReceiver::keepEmpty(const Completion& file)
{
    recordKept(file.path, *file.facts.conflict);
}

QCoro::Task<> FileReceiver::abandon(const QString& path)
{
    // What an earlier run received of it counted with the checkpoint: a file completed then,
    // or the part of the file then in progress. The source counts neither any more.
    takeBackEarlier(path);
    takeBackCountedPart(path);
    co_await m_inProgress.abandon(path);
}

QCoro::Task<std::optional<FileReceiver::FullDisk>> FileReceiver::finish()
{
    const Settled settled = co_await settle(QString(), true);
    if (settled.fullDisk)
        co_return settled.fullDisk;
    // A file the source abandoned after its last chunk leaves only its temporary file.
    co_await m_inProgress.abandonCurrent();
    co_await m_inProgress.abandonEarlier();
    // No temporary file outlives the transfer: not even one whose removal failed before.
    noteKeptAside(co_await m_files.removeLeftovers(std::nullopt));
    co_return std::nullopt;
}

QCoro::Task<> FileReceiver::removeLeftovers()
{
    noteKeptAside(co_await m_files.removeLeftovers(m_inProgress.continuedTemporary()));
}

void FileReceiver::noteKeptAside(const QList<TemporaryJournal::Aside>& kept)
{
    const QString home = m_files.placement().rule.homeFolder();
    for (const TemporaryJournal::Aside& aside : kept)
        m_engine.progress().addNote({PathText::tildePath(aside.path, home), m_category, keptAsideReason(aside, home)});
    if (!kept.isEmpty())
        m_engine.emitProgress();
}

QString FileReceiver::keptAsideReason(const TemporaryJournal::Aside& aside, const QString& home)
{
    return QStringLiteral("Kept as ") + PathText::tildePath(aside.asidePath(), home)
        + QStringLiteral(": a cancel that was ended while removing it left it there, and a new file has its name");
}

void FileReceiver::prepareRewrite(const QString& path, ReceivedFileSink* sink) const
{
    const UserAccountMapper* mapper = m_engine.userMapper();
    const std::optional<QList<PathRewriteRule>> rules = mapper ? mapper->rewriteRules() : std::nullopt;
    const CategoryTransferHandler* handler = m_engine.handler(categoryOf(path));
    if (sink && rules && handler && handler->rewritesContents())
        sink->rewriteBeforePlacing(path, *rules);
}

bool FileReceiver::recordRewrite(const QString& path, const QString& categoryID, const ContentRewrite::Result& outcome)
{
    m_files.markRewrittenBeforePlacing(path);
    QList<AccountedEntry> left;
    if (outcome.notRewritten) {
        qCWarning(lcTransferEngine, "Not rewritten: %s: %s", Log::privateUtf8(path).constData(),
                  Log::privateUtf8(*outcome.notRewritten).constData());
        left.append({path, categoryID, *outcome.notRewritten});
    }
    if (UserAccountMapper* mapper = m_engine.userMapper())
        mapper->recordRewrites(outcome.rewrites, left);
    return !outcome.rewrites.isEmpty();
}

QString FileReceiver::categoryOf(const QString& path) const
{
    const TransferManifest::FileItem* item = m_manifest.itemForPath(path);
    return item ? item->categoryID : m_category;
}

} // namespace zuvo
