#include "Transfer/Destination/DestinationRun.h"

#include "Helpers/HelperRequests.h"
#include "Platform/ConfinedFolder.h"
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
#include "Transfer/Destination/ReceivingHomeAccess.h"
#include "Transfer/Destination/VerificationAnswer.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/Model/FileError.h"
#include "Transfer/TransferChannel.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TransferLeftovers.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/HomeAccess.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/TransferAccount.h"

#include <algorithm>
#include <tuple>

namespace zuvo {

ReceivedFiles::Receiving DestinationRun::receivingFor(const TransferEngine& engine)
{
    const std::optional<UserMapping>& mapping = engine.userMapping();
    return {{ReceivedPathRule::forMapping(mapping)},
            mapping.has_value(),
            engine.writesForAnotherAccount() ? std::optional(mapping->destinationUsername) : std::nullopt};
}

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
    , m_files(receivingFor(engine), engine.helperClient(), engine.m_lifetime.token())
    , m_receiver(engine, m_working, m_files, m_checkpoint, m_freeSpace)
    , m_finalizer(engine, m_files)
    , m_end(engine, m_working, m_checkpoint, m_files, m_receiver, m_finalizer)
{
    // A later run, and its cancel, know every folder this one made.
    m_checkpoint.followMadeFolders([this] { return m_files.madeFolders(); });
}

QCoro::Task<> DestinationRun::run()
{
    m_engine.beginRun();
    std::optional<QString> failure;
    bool lostPeer = false;
    try {
        if (co_await receiveManifest())
            co_await receiveFiles();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
        lostPeer = m_engine.channel().isLossOfPeer(error);
        const auto* transfer = dynamic_cast<const TransferError*>(&error);
        m_engine.progress().setRefused(transfer && transfer->isRefusal());
    }
    co_await m_end.finish(std::move(failure), lostPeer);
}

// ---- Before the files.

QCoro::Task<bool> DestinationRun::receiveManifest()
{
    m_engine.m_awaitingManifest = true;
    // The answers given before this run read the connection until now; what they read last is
    // this run's.
    if (PreFlightResponder* early = m_engine.m_preFlightResponder.get()) {
        QCoro::Task<> handing = m_engine.whileAlive(early->handOver());
        co_await std::move(handing);
    }
    // Before the manifest the source may ask which of its files exist here.
    for (;;) {
        const ReceivedMessage message = co_await m_engine.channel().receive();
        if (message.header.type == MessageType::manifest)
            m_engine.m_awaitingManifest = false;
        // Cancelled here meanwhile: the source hears of it in answer to its manifest.
        if (message.header.type == MessageType::manifest && m_engine.isCancelled())
            co_return true;
        if (message.header.type == MessageType::manifest) {
            co_await acceptManifest(message);
            co_return true;
        }
        // The source's user cancelled before anything was sent.
        if (TransferChannel::isCancel(message.header)) {
            co_await m_end.endOnSourceError(message.header);
            co_return false;
        }
        if (message.header.type != MessageType::preFlightConflictRequest) {
            throw TransferError::invalidMessage(QStringLiteral("Expected manifest or pre-flight conflict request, got ")
                                                + enumToString(message.header.type));
        }
        // The run has started: the manifest is awaited, no user. The files would land in the
        // home of the mapping as it stands now.
        QCoro::Task<> answering = PreFlightResponder::answerOrRefuse(
            m_engine, message, ReceivedPathRule::forMapping(m_engine.userMapping()), false);
        co_await std::move(answering);
    }
}

QCoro::Task<> DestinationRun::acceptManifest(const ReceivedMessage& message)
{
    const std::optional<QByteArray>& data = message.header.manifestData ? message.header.manifestData : message.payload;
    if (!data)
        throw TransferError::invalidMessage(QStringLiteral("Manifest message missing payload"));
    // Where and for whom the files are received: the mapping as it stands now, as the source may
    // have changed its account since the run began. It holds for the rest of the run.
    ReceivedFiles::Receiving receiving = receivingFor(m_engine);
    m_placedBy = m_engine.userMapping();
    const QString home = receiving.placement.rule.homeFolder();
    // Root gives what it makes there to the account, which must be one of this computer's and
    // own that home, as the privileged helper has it.
    const std::optional<QString> givenTo = m_engine.runningAccount().isRoot ? receiving.owner : std::nullopt;
    // A manifest of many files takes a while to decode; that happens off the main thread, with
    // the reading of where this home keeps its user folders and of whose it is.
    auto decode = [bytes = *data, home, givenTo, owns = m_engine.runningAccount().ownsHome] {
        TransferManifest manifest = TransferManifest::decodedFromPeer(bytes);
        UserFolderMove folders(manifest.userFolders, HomePlaces::userFoldersByKind(home));
        const bool owned = !givenTo || owns(*givenTo, home);
        return std::tuple(std::move(manifest), std::move(folders), owned);
    };
    QCoro::Task<std::tuple<TransferManifest, UserFolderMove, bool>> decoding = onThreadPool(std::move(decode));
    auto [manifest, folders, owned] = co_await m_engine.whileAlive(std::move(decoding));
    if (!owned) {
        // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
        QString why = HomeAccess{*givenTo, m_engine.runningAccount().loginName, false, home}.refusalHere();
        co_await m_end.refuse(std::move(why));
    }
    m_working = std::move(manifest);
    // What the source sends of this transfer (the account it settled) is no larger than a sound
    // one's: a larger record is refused before it is read.
    const std::uint32_t recordLimit = m_working.peerRecordLimit();
    for (const MessageType kind : {MessageType::transferComplete, MessageType::error})
        m_engine.channel().connection()->limitPayload(kind, recordLimit);
    receiving.placement.folders = std::move(folders);
    m_files.receiveInto(std::move(receiving));
    m_checkpoint.receiveInto(home);
    if (!m_engine.m_freeSpaceProbe)
        m_freeSpace.setProbe([home] { return TransferEngine::availableDiskSpace(home); });
    m_engine.setConflictPolicy(m_engine.conflictPolicyFor(m_working.conflictPolicy));
    m_engine.prepare(m_working);
    // What decides about the files here from now on, which the source hears with the answer.
    m_engine.progress().setAppliedConflictPolicy(m_engine.conflictPolicy());
    qCInfo(lcTransferEngine, "Conflict policy applied: %s", qUtf8Printable(enumToString(m_engine.conflictPolicy())));
    // Laying out the progress clears the flag, but this transfer is running, from now: the
    // source's starts as it sends the manifest.
    m_engine.progress().setTransferring(true);
    m_engine.progress().setStartedAt(m_engine.clock().now());
    // A new migration from the same source into the same home goes on from where an unfinished
    // one stopped: here it is that transfer, its checkpoint and its temporary files.
    auto look = [manifest = m_working, home] {
        return EarlierRun::continuedBy(manifest, home);
    };
    QCoro::Task<std::optional<QString>> looking = onThreadPool(std::move(look));
    if (const std::optional<QString> continued = co_await m_engine.whileAlive(std::move(looking))) {
        qCInfo(lcTransferEngine, "Going on from the unfinished transfer %s of the same source",
               Log::privateUtf8(*continued).constData());
        m_working.transferID = *continued;
        m_takenOver = true;
    }
    // An earlier run of this transfer that received into another home (the account receiving
    // changed since) is none of this one's: what it left there goes, as its placing reached it.
    auto elsewhere = [id = m_working.transferID, home]() -> std::optional<QString> {
        const std::optional<ResumeState> state = ResumeState::load(id);
        return state && state->receivingHome && *state->receivingHome != home ? state->receivingHome : std::nullopt;
    };
    QCoro::Task<std::optional<QString>> lookingElsewhere = onThreadPool(std::move(elsewhere));
    if (const std::optional<QString> otherHome = co_await m_engine.whileAlive(std::move(lookingElsewhere))) {
        qCInfo(lcTransferEngine, "An earlier run of the transfer received into %s: what it left there goes",
               Log::privateUtf8(*otherHome).constData());
        QCoro::Task<> discarding =
            TransferLeftovers::discard(m_working.transferID, m_engine.helperClient(), *otherHome);
        co_await m_engine.whileAlive(std::move(discarding));
    }
    m_files.configure(std::make_shared<TemporaryJournal>(ResumeState::transfersDirectory(), m_working.transferID));

    const bool earlier = co_await startCheckpoint();
    // What an earlier run of this transfer left goes, however that run ended, but the file this
    // one continues.
    co_await m_receiver.removeLeftovers();

    // Each file system the files land on must hold its part, measured where placing writes: the
    // home's, and another that a user folder leads to or is. Files another account receives
    // through the helper land where the helper reaches, and it looks there.
    std::optional<LandingVolumes::Look> lookedThroughHelper;
    if (co_await m_files.writesThroughHelper())
        lookedThroughHelper = co_await lookThroughHelper();
    auto measure = [manifest = m_working, placement = m_files.placement(), lookedThroughHelper, home] {
        const LandingVolumes::Look here = LandingVolumes::remembering(LandingVolumes::asPlacing(home));
        return LandingVolumes::of(manifest, placement, lookedThroughHelper.value_or(here));
    };
    QCoro::Task<std::vector<LandingVolumes::Volume>> measuring = onThreadPool(std::move(measure));
    const std::vector<LandingVolumes::Volume> volumes = co_await m_engine.whileAlive(std::move(measuring));
    const quint64 free = co_await m_freeSpace.read(m_engine.m_lifetime.token());
    for (const LandingVolumes::Volume& volume : volumes) {
        std::optional<quint64> available = free;
        if (!volume.holdsHome)
            available = volume.capacity ? std::optional(volume.capacity->freeBytes) : std::nullopt;
        if (!available || *available >= volume.needed)
            continue;
        // Made before it is awaited: GCC 12 destroys the temporaries of an awaited expression twice.
        QCoro::Task<> ending = m_end.endOnFullDisk(
            {volume.needed, *available, PathText::tildePath(volume.folder, home), {}, volume.categories});
        co_await std::move(ending);
    }

    // The checkpoint grows with the number of files, so it travels as the payload. This side
    // names itself, so that the source names it however the run ends.
    QByteArray payload = earlier ? json::encode(m_checkpoint.state(), json::Format::Compact) : QByteArray();
    MessageHeader ack = m_engine.channel().frame(MessageType::manifestAck);
    ack.account = m_engine.namedSides();
    ack.conflictPolicy = m_engine.conflictPolicy();
    co_await m_engine.channel().sendRecord(std::move(ack), std::move(payload), "Checkpoint");
    if (earlier) {
        EarlierRun::countCompletedFiles(m_checkpoint.state(), m_working, m_engine.progress());
        m_receiver.countTakenUpPart();
        m_engine.emitProgress();
    }
}

QCoro::Task<LandingVolumes::Look> DestinationRun::lookThroughHelper()
{
    const QString home = m_files.placement().rule.homeFolder();
    auto list = [manifest = m_working, placement = m_files.placement()] {
        return LandingVolumes::foldersOnTheWay(manifest, placement);
    };
    QCoro::Task<QStringList> listing = onThreadPool(std::move(list));
    const QStringList folders = co_await m_engine.whileAlive(std::move(listing));
    std::map<QString, LandingVolumes::Folder> told;
    HelperRequests helper(m_engine.helperClient());
    for (qsizetype first = 0; first < folders.size(); first += ReceivedFiles::kHelperLookBatch) {
        const QStringList batch = folders.mid(first, ReceivedFiles::kHelperLookBatch);
        QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> asking =
            helper.statusOfFiles(batch, *m_files.helperOwner());
        const auto [reply, statuses] = co_await m_engine.whileAlive(std::move(asking));
        // What it does not tell, an older helper among them, counts on the home's file system.
        if (!reply.success || statuses.size() != batch.size())
            continue;
        for (qsizetype i = 0; i < batch.size(); ++i) {
            const HelperFileStatus& status = statuses.at(i);
            if (status.exists == false)
                told[batch.at(i)] = LandingVolumes::Folder{};
            // Only a folder tells the room of its file system: a link there leads nowhere.
            else if (status.exists == true && status.capacity && status.state)
                told[batch.at(i)] = {true, status.state->device, status.capacity};
        }
    }
    co_return LandingVolumes::told(std::move(told), home);
}

QCoro::Task<bool> DestinationRun::startCheckpoint()
{
    auto find = [manifest = m_working, placement = m_files.placement(), another = m_files.forAnotherAccount(),
                 takenOver = m_takenOver]() mutable {
        // No run of the transfer saves now: what a killed one left half-saved goes.
        TransferLeftovers::removeInterruptedSaves(manifest.transferID);
        std::optional<ResumeState> checkpoint = ResumeState::load(manifest.transferID);
        // Its files landed in another home: none of them is in this one.
        if (checkpoint && checkpoint->receivingHome && *checkpoint->receivingHome != placement.rule.homeFolder())
            checkpoint.reset();
        // Where files that would share a place land; those an earlier run placed stay.
        const auto plan = [&manifest, &placement](const std::optional<ResumeState>& state) {
            SharedPlaces::Earlier placedBefore;
            if (state && (!placement.folders.isEmpty() || !state->placedBeside.empty())) {
                placedBefore.placed = QSet<QString>(state->completedFiles.cbegin(), state->completedFiles.cend());
                placedBefore.beside = state->placedBeside;
            }
            return std::make_shared<const SharedPlaces>(manifest.sharedPlaces(placement.folders, placedBefore));
        };
        placement.shared = plan(checkpoint);
        EarlierRun earlier = EarlierRun::find(manifest, placement, another, std::move(checkpoint), takenOver);
        // The files found not to be in place after all land as the source plans them from the
        // checkpoint it is sent.
        if (earlier.changed)
            placement.shared = plan(earlier.checkpoint);
        return std::pair(std::move(earlier), placement.shared);
    };
    QCoro::Task<std::pair<EarlierRun, std::shared_ptr<const SharedPlaces>>> finding = onThreadPool(std::move(find));
    auto [earlier, shared] = co_await m_engine.whileAlive(std::move(finding));
    m_files.setSharedPlaces(shared);
    m_engine.progress().setSharedPlaces(shared->entries());
    co_await m_receiver.takeUp(earlier);
    if (!earlier.checkpoint) {
        m_checkpoint.start(m_working, shared->beside());
        co_return false;
    }
    m_finalizer.folders().takeUp(earlier.checkpoint->madeFolders, earlier.checkpoint->foundFolders,
                                 earlier.checkpoint->foundPlaces);
    m_files.takeUpMadeFolders(earlier.checkpoint->madeFolderPlaces);
    m_checkpoint.takeUp(std::move(*earlier.checkpoint), earlier.changed);
    m_checkpoint.notePlacedBeside(shared->beside());
    co_return true;
}

// ---- The files.

QCoro::Task<> DestinationRun::receiveFiles()
{
    for (;;) {
        if (m_engine.isCancelled()) {
            co_await m_end.awaitCancelAnswer();
            co_return;
        }
        const ReceivedMessage message = co_await m_engine.channel().receive();
        // The files are placed for the account of the manifest's mapping: another mapping would
        // put the rest elsewhere, for someone else.
        if (m_engine.userMapping() != m_placedBy) {
            QString why = QStringLiteral("The account that receives the migration changed after the transfer "
                                         "began, so nothing more is received. Start the transfer again to receive "
                                         "into the account now chosen.");
            co_await m_end.refuse(std::move(why));
        }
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
        co_await m_end.complete(message);
        co_return false;
    case MessageType::error:
        co_await m_end.endOnSourceError(header);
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
    const FileReceiver::Chunk chunk = co_await m_receiver.examineChunk(message);
    if (chunk.fullDisk) {
        QCoro::Task<> ending = m_end.endOnFullDisk(*chunk.fullDisk);
        co_await std::move(ending);
    }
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
    case ReceivePlan::ChunkStep::reportDiskFull: {
        // The file's size, as both sides tell it, and the home's room, which the plan judged by.
        QCoro::Task<> ending =
            m_end.endOnFullDisk({chunk.item ? std::max(chunk.item->size, chunk.facts.length) : chunk.facts.length,
                           *chunk.facts.freeSpace, QStringLiteral("~"), chunk.path});
        co_await std::move(ending);
        break;
    }
    case ReceivePlan::ChunkStep::refuseProtectedPath:
        qCCritical(lcTransferEngine, "Blocked write to protected path: %s",
                   Log::privateUtf8(chunk.target.value_or(chunk.path)).constData());
        co_await answerChunk(header, MessageType::chunkNack, "Protected path");
        break;
    case ReceivePlan::ChunkStep::refuseFile:
        co_await refuseFile(chunk.path, decision.reason);
        break;
    case ReceivePlan::ChunkStep::skipFile: {
        QStringList ahead = co_await m_receiver.keep(chunk, decision.looksAhead);
        co_await answerChunk(header, MessageType::chunkAck, nullptr, decision.tellsKept, std::move(ahead));
        break;
    }
    case ReceivePlan::ChunkStep::acknowledge:
        co_await answerChunk(header, MessageType::chunkAck, nullptr, decision.tellsKept);
        break;
    case ReceivePlan::ChunkStep::start:
    case ReceivePlan::ChunkStep::write:
    case ReceivePlan::ChunkStep::continueEarlier: {
        // A chunk answered first is written while the source sends on; what goes wrong with it
        // is told at the file's next frame.
        if (decision.answerFirst)
            co_await answerChunk(header, MessageType::chunkAck);
        const std::optional<QString> problem = co_await m_receiver.write(message, chunk, decision);
        if (problem) {
            co_await tellRefused(chunk.path, *problem);
            break;
        }
        if (!decision.answerFirst)
            co_await answerChunk(header, MessageType::chunkAck);
        m_receiver.countChunk(chunk);
        break;
    }
    }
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

QCoro::Task<> DestinationRun::refuseFile(const QString& path, const QString& reason)
{
    co_await m_receiver.fail(path, reason);
    co_await tellRefused(path, reason);
}

QCoro::Task<> DestinationRun::tellRefused(const QString& path, const QString& reason)
{
    MessageHeader refusal = m_engine.channel().frame(MessageType::error);
    refusal.filePath = path;
    refusal.errorCode = QString::fromLatin1(ErrorCode::fileRefused);
    refusal.errorMessage = reason;
    co_await m_engine.channel().send(refusal);
}

// ---- Finished and skipped files.

QCoro::Task<> DestinationRun::completeFile(const MessageHeader& header)
{
    const FileReceiver::Completion file = co_await m_receiver.examineCompletion(header);
    if (file.fullDisk) {
        QCoro::Task<> ending = m_end.endOnFullDisk(*file.fullDisk);
        co_await std::move(ending);
    }
    const ReceivePlan::CompletionDecision decision = ReceivePlan::forCompletion(file.facts);
    bool kept = false;
    std::optional<QString> placedAs;
    switch (decision.step) {
    case ReceivePlan::CompletionStep::acknowledgeSkipped:
        m_working.markFileSkipped(file.index);
        break;
    case ReceivePlan::CompletionStep::skipFile:
        m_receiver.keepEmpty(file);
        break;
    case ReceivePlan::CompletionStep::refuse:
        co_await refuseFile(file.path, decision.reason);
        co_return;
    case ReceivePlan::CompletionStep::createAndPlace:
    case ReceivePlan::CompletionStep::place: {
        const FileReceiver::Placed placed = co_await m_receiver.place(file, decision.step);
        if (placed.problem) {
            co_await tellRefused(file.path, *placed.problem);
            co_return;
        }
        kept = placed.kept;
        placedAs = placed.placedAs;
        break;
    }
    }
    m_engine.emitProgress();

    MessageHeader ack = m_engine.channel().frame(MessageType::fileAck);
    ack.filePath = file.path;
    // The source counts the file as kept here, as the account will.
    if (kept)
        ack.fileKept = true;
    ack.placedAs = placedAs;
    co_await m_engine.channel().send(ack);
}

QCoro::Task<> DestinationRun::recordSkippedFile(const MessageHeader& header)
{
    if (!header.filePath)
        co_return;
    const QString& path = *header.filePath;
    // Chunks of the file may have arrived before the source gave it up.
    co_await m_receiver.abandon(path);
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
            progress.addNotMoved({path, m_receiver.category(), reason});
        }
    } else {
        progress.addFileError(FileError::make(path, m_receiver.categoryOf(path), reason, m_engine.clock().now()));
    }
    m_working.markFileSkipped(index);
    m_engine.emitProgress();
}

// ---- Categories and the end.

QCoro::Task<> DestinationRun::startCategory(const QString& categoryID)
{
    m_receiver.startCategory(categoryID);
    m_engine.progress().startCategory(categoryID);
    co_await m_finalizer.startCategory(categoryID, m_working);
    // A later run, and a discard, know which folders this transfer made, and what the others
    // were, before anything lands in them.
    const CategoryFolders& folders = m_finalizer.folders();
    if (m_checkpoint.noteFolders(folders.made(), folders.found(), folders.foundPlaces()))
        co_await m_engine.whileAlive(m_checkpoint.flush());
}

QCoro::Task<> DestinationRun::completeCategory(const QString& categoryID)
{
    m_engine.progress().completeCategory(categoryID);
    m_checkpoint.noteCompletedCategory(categoryID);
    m_engine.emitProgress();
    const CategoryFinalizer::Changed changed =
        co_await m_finalizer.finishCategory(categoryID, m_working, m_receiver.takeReceivedDigests());
    // Kept with the checkpoint, so that a later run answers the verification for them too.
    m_checkpoint.noteReceivedHashes(changed.receivedHashes, changed.landedAs);
    // A cancel takes them for what this side made them.
    m_files.notePlacedStates(changed.states, changed.handedOverAs);
}

QCoro::Task<> DestinationRun::answerVerification(const MessageHeader& request)
{
    m_engine.storeManifest(m_working);
    // Every file has had its outcome by now: what landed here is told to the source, which
    // settles the account both sides show, with the entries when the source reads them.
    const TransferAccount landed = m_engine.ownAccount();
    const bool withEntries = request.accountEntries.value_or(false);
    // Root hashes another account's files without following the links that account made.
    const VerificationHasher::Digest read =
        VerificationHasher::fileDigestIn(ConfinedFolder::keptHome(m_files.placement().rule.homeFolder()));
    QCoro::Task<VerificationAnswer> making =
        VerificationAnswer::make(m_working, m_files.placement(), m_checkpoint.state().receivedHashes,
                                 m_receiver.earlyHashes().digest(read),
                                 withEntries ? std::optional(landed) : std::nullopt);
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

} // namespace zuvo
