/*
 * Drives one transfer for either role: it holds the manifest, the shared progress, the channel to
 * the peer and the run object (SourceRun or DestinationRun) created by startTransfer or
 * receiveTransfer. Runs report through the progress and through the signals emitted here; runEnded
 * wakes callers waiting in runEnds. Pause and cancel flags wake waitWhilePaused through a single
 * completion. Cancel and interrupt first change how the channel ends the conversation, then wait
 * for the run to finish within a limit. Accounts exchanged with the peer are clipped to the
 * manifest's bounds and paths before they are settled.
 */
#include "Transfer/TransferEngine.h"

#include "Helpers/HelperInstaller.h"
#include "Platform/Log.h"
#include "Platform/PropertyUpdate.h"
#include "Transfer/Destination/DestinationRun.h"
#include "Transfer/Destination/PreFlightResponder.h"
#include "Transfer/Source/SourceRun.h"
#include "Transfer/Accounts/UserAccountMapper.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/ErrorCode.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sys/statvfs.h>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcTransferEngine, "TransferEngine")

TransferEngine::TransferEngine(DeviceRole role, std::shared_ptr<TransferConnection> connection, QString transferID,
                               Clock& clock, QObject* parent)
    : QObject(parent)
    , m_role(role)
    , m_clock(clock)
    , m_progress(std::make_shared<TransferProgress>(clock))
    , m_channel(std::move(connection), std::move(transferID), m_lifetime.token())
{
}

// Each pending wait is failed with ObjectDestroyed rather than left hanging, so coroutines
// suspended on the engine unwind without touching it.
TransferEngine::~TransferEngine()
{
    // Whoever shares the progress must not see a dropped run as still going.
    if (m_running)
        m_progress->endRun();
    if (m_flagsChanged)
        m_flagsChanged->failWith(ObjectDestroyed{});
    for (const Completion<>& waiter : std::exchange(m_runEndWaiters, {}))
        waiter.failWith(ObjectDestroyed{});
}

void TransferEngine::setCategoryHandlers(CategoryHandlerTable table)
{
    m_categories = std::move(table);
}

void TransferEngine::registerHandler(std::shared_ptr<const CategoryTransferHandler> handler)
{
    m_categories.add(std::move(handler));
}

const CategoryTransferHandler* TransferEngine::handler(const QString& categoryID) const
{
    return m_categories.find(categoryID).get();
}

void TransferEngine::setConflictPolicy(ConflictPolicy policy)
{
    updateProperty(this, m_conflictPolicy, policy, &TransferEngine::conflictPolicyChanged);
}

// Without a policy from the peer, this side's own is used; otherwise the ruling weighs the told
// policy against this side's policy only when it is fixed, and against the promised one.
ConflictPolicy TransferEngine::conflictPolicyFor(std::optional<ConflictPolicy> told) const
{
    if (!told)
        return m_conflictPolicy;
    return conflictPolicyRuling(*told, m_conflictPolicyFixed ? std::optional(m_conflictPolicy) : std::nullopt,
                                m_promisedConflictPolicy);
}

void TransferEngine::setBandwidthCap(std::optional<double> megabitsPerSecond)
{
    // The budget starts at the monotonic now; a cap that is absent, below 1 or NaN gives no
    // budget, and pace() then never waits.
    updateProperty(this, m_throttle, ThrottleBudget::forCap(megabitsPerSecond, m_clock.monotonic()),
                   &TransferEngine::throttleChanged);
}

void TransferEngine::setOnDestinationCategoryFinalized(CategoryFinalizedCallback callback)
{
    m_onDestinationCategoryFinalized = std::move(callback);
}

void TransferEngine::setUserMapping(const UserMapping& mapping, UserAccountMapper* mapper,
                                    PermissionsCorrector* corrector)
{
    // The signal is emitted only for a real change of the mapping, while the mapper and corrector
    // are always replaced.
    const bool changed = m_userMapping != mapping;
    m_userMapping = mapping;
    if (mapper != m_userMapper) {
        // The mapper's logs may already hold entries from earlier work; their current lengths are
        // kept as baselines, so pathRewrites() and notRewritten() report only what this engine
        // added afterwards.
        m_rewritesBefore = mapper ? mapper->rewriteLogs().size() : 0;
        m_notRewrittenBefore = mapper ? mapper->notRewritten().size() : 0;
    }
    m_userMapper = mapper;
    m_permissionsCorrector = corrector;
    if (changed)
        Q_EMIT userMappingChanged();
}

HelperInstaller& TransferEngine::helperClient() const
{
    // An installer set on the engine takes precedence over the shared one.
    return m_helper ? *m_helper : HelperInstaller::shared();
}

void TransferEngine::prepare(const TransferManifest& manifest)
{
    m_manifest = manifest;
    Q_EMIT manifestChanged();

    TransferProgress& progress = *m_progress;
    progress.setTotalBytes(manifest.totalSize);
    // What the source's listing could not take failed, but was meant to move all the same.
    progress.setTotalFiles(manifest.itemCount() + manifest.unlisted.size());
    progress.setTotalCategories(manifest.categoryOrder.size());
    progress.setTransferring(false);

    // Starts from the current map, so entries of categories outside this manifest's order are
    // kept, while each ordered category gets a fresh entry.
    TransferProgress::CategoryMap categories = progress.categoryProgress();
    for (const QString& categoryID : manifest.categoryOrder) {
        CategoryProgress entry;
        entry.categoryID = categoryID;
        entry.categoryName = m_categories.displayName(categoryID);
        for (const qsizetype index : manifest.indexesForCategory(categoryID)) {
            entry.totalBytes += manifest.item(index).size;
            ++entry.totalFiles;
        }
        // Unlisted entries count as files of their category but add no bytes.
        entry.totalFiles += manifest.unlistedOfCategory(categoryID).size();
        categories[categoryID] = entry;
    }
    progress.setCategoryProgress(std::move(categories));
}

QCoro::Task<> TransferEngine::startTransfer()
{
    // Without a manifest nothing runs and runEnded is not called, so runEnds waiters stay as they
    // were.
    if (!m_manifest) {
        qCCritical(lcTransferEngine, "Cannot start transfer: no manifest");
        co_return;
    }
    try {
        // Each start replaces the previous source run, and with it the checkpoint and hashes that
        // resumeState() and sourceFileHashes() read.
        m_source = std::make_unique<SourceRun>(*this, *m_manifest);
        co_await m_source->run();
    } catch (const ObjectDestroyed&) {
        // The engine was dropped while the run waited; there is nobody left to tell.
        co_return;
    } catch (...) {
        // After an unexpected failure runEnded still follows, so waiters are released either way.
        endRunUnexpectedly(std::current_exception());
    }
    runEnded();
}

QCoro::Task<> TransferEngine::receiveTransfer()
{
    try {
        m_destination = std::make_unique<DestinationRun>(*this);
        co_await m_destination->run();
    } catch (const ObjectDestroyed&) {
        // The engine is gone; nothing of it may be touched.
        co_return;
    } catch (...) {
        endRunUnexpectedly(std::current_exception());
    }
    runEnded();
}

void TransferEngine::runEnded()
{
    // What ended the run is this program's end, not the connection that end closed.
    if (m_interruption && m_progress->error() && !m_progress->isCancelled()) {
        m_progress->setError(*m_interruption);
        emitProgress();
    }
    m_running = false;
    m_awaitingManifest = false;
    for (const Completion<>& waiter : std::exchange(m_runEndWaiters, {}))
        waiter.succeed();
}

QCoro::Task<bool> TransferEngine::runEnds(std::optional<std::chrono::milliseconds> limit)
{
    if (!m_running)
        co_return true;
    // One completion serves both the run's end and the optional timer: whichever comes first
    // resumes the wait, and m_running tells the two apart.
    const Completion<> ended;
    m_runEndWaiters.push_back(ended);
    // The wait on the clock holds nothing of the engine.
    if (limit) {
        [](Completion<> ended, Clock& clock, std::chrono::milliseconds limit) -> QCoro::Task<> {
            co_await clock.sleep(limit);
            ended.succeed();
        }(ended, m_clock, *limit);
    }
    co_await whileAlive(ended);
    // True when the run has ended, false when the limit came first.
    co_return !m_running;
}

QCoro::Task<> TransferEngine::awaitRunEnd(std::chrono::milliseconds limit)
{
    QCoro::Task<bool> ending = runEnds(limit);
    // The run goes on past the limit: closing the conversation ends the run's wait on it.
    if (!co_await std::move(ending))
        m_channel.disconnect();
}

void TransferEngine::endRunUnexpectedly(const std::exception_ptr& failure)
{
    // Whoever started the run may not be waiting for it: the failure is told here or nowhere.
    const QString text = unexpectedFailureText(failure);
    qCCritical(lcTransferEngine, "Transfer failed: %s", Log::privateUtf8(text).constData());
    // The progress shows the run as ended and errored and its stream is finished at once, before
    // runEnded releases the waiters.
    m_running = false;
    m_progress->setError(text);
    m_progress->endRun();
    emitProgress();
    finishProgressStream();
}

QString TransferEngine::unexpectedFailureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        // Failures that are not std::exception still get a readable text.
        return QStringLiteral("An unexpected error ended the transfer");
    }
}

void TransferEngine::answerPreFlightQuestions(std::function<ReceivedPathRule()> homeRule)
{
    // Answered at most once, only on the destination, and never once a destination run exists.
    if (m_role != DeviceRole::destination || m_preFlightResponder || m_destination)
        return;
    m_preFlightResponder = std::make_unique<PreFlightResponder>(*this, std::move(homeRule));
    m_preFlightResponder->start();
}

void TransferEngine::setEnrolmentCheck(EnrolmentCheck check)
{
    m_enrolmentCheck = std::move(check);
    // The cached answer may have come from the old check, so it is dropped.
    m_checkedEnrolment.reset();
}

std::optional<bool> TransferEngine::checkedEnrolment(const QString& homeFolder) const
{
    // The cache holds one folder only; asking about another gives nothing until it is remembered.
    if (m_checkedEnrolment && m_checkedEnrolment->first == homeFolder)
        return m_checkedEnrolment->second;
    return std::nullopt;
}

void TransferEngine::rememberEnrolment(const QString& homeFolder, bool enrolled)
{
    m_checkedEnrolment = std::pair(homeFolder, enrolled);
}

void TransferEngine::cancelTransfer()
{
    // Only local state changes here; telling the peer is left to cancelAndCleanup.
    setCancelledFlag(true);
    m_progress->setCancelled(true);
    m_progress->endRun();
    emitProgress();
    finishProgressStream();
}

QCoro::Task<> TransferEngine::cancelAndCleanup()
{
    // A second cancel, or one after the peer's cancel was heard, does nothing.
    if (m_isCancelled)
        co_return;
    cancelTransfer();
    try {
        // This side's account at the moment of cancelling travels with the cancel frame.
        co_await tellCancel(ownAccount());
        // Nothing on the source would answer: its transfer has not begun. A source sending its
        // manifest just now reads the cancel before the end of the connection.
        if (m_awaitingManifest) {
            m_channel.disconnect();
            QCoro::Task<bool> ended = runEnds(std::nullopt);
            co_await std::move(ended);
            co_return;
        }
        // A frame waited for now is the other side's last.
        m_channel.hurry(kCancelAnswerLimit);
        // The run ending within the limit means the other side's answer was read and handled.
        QCoro::Task<bool> answered = runEnds(kCancelAnswerLimit);
        if (co_await std::move(answered))
            co_return;
        // The other side did not answer in time: the conversation ends, and with it the run's
        // wait. What is left of the run (the destination's clean-up) waits for nobody.
        if (!m_cancelHeard)
            m_channel.disconnect();
        QCoro::Task<bool> ended = runEnds(std::nullopt);
        co_await std::move(ended);
    } catch (const ObjectDestroyed&) {
    }
}

QCoro::Task<> TransferEngine::interrupt(QString why, std::chrono::milliseconds limit)
{
    if (!m_running)
        co_return;
    qCWarning(lcTransferEngine, "Transfer interrupted: %s", qUtf8Printable(why));
    // Kept for runEnded, which shows it in place of the error text of the connection this
    // interruption closes.
    m_interruption = std::move(why);
    // The exchange in flight ends as both sides count it: the source takes the answer it awaits
    // and sends nothing more; the destination answers the frame in hand and reads no other.
    if (m_role == DeviceRole::source) {
        m_channel.endBeforeNextSend();
        m_channel.hurry(limit);
    } else {
        m_channel.endBeforeNextReceive();
    }
    try {
        co_await awaitRunEnd(limit);
    } catch (const ObjectDestroyed&) {
    }
}

QCoro::Task<> TransferEngine::tellCancel(TransferAccount account)
{
    // Told once per engine, and only over a live connection; a later call, even with another
    // account, sends nothing.
    if (m_cancelTold || !m_channel.isConnected())
        co_return;
    m_cancelTold = true;
    // Recorded before sending, so accountAsTold() gives this account even when the send fails.
    m_accountTold = account;
    MessageHeader cancel = m_channel.frame(MessageType::error);
    cancel.errorCode = QString::fromLatin1(ErrorCode::cancelled);
    cancel.errorMessage = QStringLiteral("The transfer was cancelled on the other computer");
    // The entries stay home: an earlier peer takes no payload with this frame. They follow the
    // destination's clean-up, to a source that asks for them.
    cancel.account = account.withoutEntries();
    cancel.accountEntries = true;
    try {
        co_await m_channel.send(cancel);
    } catch (const ObjectDestroyed&) {
        throw;
    } catch (...) {
        // The other side is gone: it hears nothing more of this transfer.
    }
}

QCoro::Task<> TransferEngine::hearCancel(const MessageHeader& frame)
{
    // Decided before anything is awaited: when this side has not yet told its cancel, it answers
    // the peer's with one.
    const bool answering = !m_cancelTold;
    // Whether the peer said it would send its account with entries after its clean-up; a frame
    // without the field counts as no.
    m_peerSettlesAfterCleanUp = frame.accountEntries.value_or(false);
    setCancelledFlag(true);
    m_progress->setCancelled(true);
    std::optional<TransferAccount> agreed;
    if (frame.account) {
        // The peer's account is first clipped to what the manifest bounds and names.
        const TransferAccount told = withinTransferPaths(*frame.account);
        // What landed is the destination's to count, the run's start and end the source's; and
        // each side names itself, whatever the other told.
        if (m_role == DeviceRole::source)
            agreed = TransferAccount::settled(told, accountAsTold());
        else
            agreed = TransferAccount::settled(ownAccount(), told);
        // The agreed account is stored only when the peer sent one; otherwise the progress keeps
        // whatever it had.
        m_progress->setAgreedAccount(agreed);
    }
    emitProgress();
    // The answer carries the settled account, so both sides report the same one, or this side's
    // own when the peer sent none.
    if (answering)
        co_await tellCancel(agreed.value_or(ownAccount()));
    // Set only after the answer was sent, so cancelAndCleanup keeps the connection open for what
    // follows the cancel.
    m_cancelHeard = true;
}

TransferAccount TransferEngine::withinTransfer(const TransferAccount& told) const
{
    if (!m_manifest)
        return told;
    QStringList cut;
    // The clipped parts are logged, not rejected: the account is kept with only what the transfer
    // can hold.
    TransferAccount kept = told.withinBounds(m_manifest->accountBounds(), &cut);
    if (!cut.isEmpty()) {
        qCWarning(lcTransferEngine, "The other computer's account tells more than the transfer holds; kept within it: %s",
                  qUtf8Printable(cut.join(QStringLiteral(", "))));
    }
    return kept;
}

TransferAccount TransferEngine::withinTransferPaths(const TransferAccount& told) const
{
    TransferAccount kept = withinTransfer(told);
    if (!m_manifest)
        return kept;
    // Every path the manifest names: its files by their index, its other entries gathered once.
    const TransferManifest& manifest = *m_manifest;
    QSet<QString> entries;
    for (const TransferManifest::FolderItem& folder : manifest.folders)
        entries.insert(folder.relativePath);
    // Unlisted and not-moved entries are named paths too, so an account that mentions them is not
    // cut.
    for (const QList<TransferManifest::UnlistedEntry>* listed : {&manifest.unlisted, &manifest.notMoved}) {
        for (const TransferManifest::UnlistedEntry& entry : *listed)
            entries.insert(entry.path);
    }
    const auto named = [&](const QString& path) { return manifest.indexOfPath(path) >= 0 || entries.contains(path); };
    QStringList cut;
    kept = kept.withinPaths(named, &cut);
    if (!cut.isEmpty()) {
        qCWarning(lcTransferEngine, "The other computer's account names files the transfer does not hold; left out: %s",
                  qUtf8Printable(cut.join(QStringLiteral(", "))));
    }
    return kept;
}

QCoro::Task<> TransferEngine::resumeTransfer()
{
    // The pause is lifted locally before the peer is told, so a failed send still leaves this side
    // running.
    setPausedFlag(false);
    m_progress->setPaused(false);
    emitProgress();
    // Built even when the connection is down, so the sequence number still advances.
    MessageHeader resume = m_channel.frame(MessageType::resume);
    try {
        co_await m_channel.send(resume);
    } catch (...) {
        // Over a closed connection only the flags change; a dropped engine has nothing to change.
    }
}

std::optional<ResumeState> TransferEngine::resumeState() const
{
    return m_source ? m_source->checkpoint() : std::nullopt;
}

QHash<QString, QString> TransferEngine::sourceFileHashes() const
{
    return m_source ? m_source->fileHashes() : QHash<QString, QString>();
}

QStringList TransferEngine::writtenPaths() const
{
    return m_destination ? m_destination->writtenPaths() : QStringList();
}

QSet<QString> TransferEngine::conflictSkippedPaths() const
{
    return m_destination ? m_destination->conflictSkippedPaths() : QSet<QString>();
}

void TransferEngine::emitProgress()
{
    Q_EMIT progressUpdated();
}

void TransferEngine::finishProgressStream()
{
    // The stream is finished once, however many of cancel and failure reach it.
    if (m_progressFinished)
        return;
    m_progressFinished = true;
    Q_EMIT progressFinished();
}

QList<PathRewriteLog> TransferEngine::pathRewrites() const
{
    if (!m_userMapper)
        return {};
    // The baseline is capped at the log's length, so a log that shrank since gives an empty list
    // rather than failing.
    QList<PathRewriteLog> rewrites =
        m_userMapper->rewriteLogs().mid(std::min(m_rewritesBefore, m_userMapper->rewriteLogs().size()));
    // Rewrites whose target file was removed afterwards are no longer reported.
    if (!m_goneTargets.isEmpty())
        rewrites.removeIf([this](const PathRewriteLog& rewrite) { return m_goneTargets.contains(rewrite.filePath); });
    return rewrites;
}

QList<AccountedEntry> TransferEngine::notRewritten() const
{
    if (!m_userMapper)
        return {};
    QList<AccountedEntry> left =
        m_userMapper->notRewritten().mid(std::min(m_notRewrittenBefore, m_userMapper->notRewritten().size()));
    if (!m_goneFiles.isEmpty())
        left.removeIf([this](const AccountedEntry& entry) { return m_goneFiles.contains(entry.path); });
    return left;
}

void TransferEngine::forgetRewritesOf(const QSet<QString>& relativePaths, const QSet<QString>& targets)
{
    // Sets only grow: removed files stay out of the reports for the rest of this engine's life.
    m_goneFiles.unite(relativePaths);
    m_goneTargets.unite(targets);
}

QString TransferEngine::placedPath(const QString& receivedPath) const
{
    // Before a destination run exists, a path lands where it was received.
    return m_destination ? m_destination->placement().placed(receivedPath) : receivedPath;
}

TransferAccount TransferEngine::namedSides() const
{
    TransferAccount named;
    // Only the machine names and link are filled in, as used when settling accounts.
    named.nameMachines(m_role == DeviceRole::source, m_sides.localHostname, m_sides.peerHostname);
    named.connectionType = m_sides.connectionType;
    return named;
}

TransferAccount TransferEngine::accountAsTold() const
{
    // Once a cancel was told, the account sent with it stays the one this side stands by, even as
    // its progress changes afterwards.
    return m_accountTold.value_or(ownAccount());
}

TransferAccount TransferEngine::ownAccount() const
{
    TransferAccount account = m_progress->ownAccount();
    account.nameMachines(m_role == DeviceRole::source, m_sides.localHostname, m_sides.peerHostname);
    account.connectionType = m_sides.connectionType;
    // The source's log records what was rewritten here, and what was not, as this side's does.
    QList<PathRewrite> rewrites;
    for (const PathRewriteLog& rewrite : pathRewrites())
        rewrites.append({rewrite.filePath, rewrite.originalValue, rewrite.rewrittenValue});
    account.listRewrites(rewrites, notRewritten());
    return account;
}

void TransferEngine::beginRun()
{
    m_running = true;
    // Clearing the flags also wakes any pause wait left from an earlier run.
    setCancelledFlag(false);
    setPausedFlag(false);
    m_progress->setTransferring(true);
    emitProgress();
}

QCoro::Task<> TransferEngine::waitWhilePaused()
{
    // Each pass waits on a new completion that the next change of either flag succeeds and clears;
    // the loop then checks both flags again, so an unrelated change just waits once more.
    while (m_isPaused && !m_isCancelled) {
        m_flagsChanged.emplace();
        const Completion<> changed = *m_flagsChanged;
        co_await whileAlive(changed);
    }
}

void TransferEngine::setPausedFlag(bool paused)
{
    m_isPaused = paused;
    if (m_flagsChanged)
        std::exchange(m_flagsChanged, std::nullopt)->succeed();
}

void TransferEngine::setCancelledFlag(bool cancelled)
{
    m_isCancelled = cancelled;
    if (m_flagsChanged)
        std::exchange(m_flagsChanged, std::nullopt)->succeed();
}

void TransferEngine::storeManifest(const TransferManifest& manifest)
{
    m_manifest = manifest;
    Q_EMIT manifestChanged();
}

QCoro::Task<> TransferEngine::pace(quint64 acknowledgedBytes)
{
    if (!m_throttle)
        co_return;
    // The wait pays only for earlier charges: at 125,000 bytes per second, a 125,000-byte charge
    // on a fresh budget waits 0 but moves the next send a second ahead.
    const std::chrono::nanoseconds wait = m_throttle->charge(acknowledgedBytes, m_clock.monotonic());
    // Emitted on every charge, since the budget's next allowed moment has moved.
    Q_EMIT throttleChanged();
    if (wait > std::chrono::nanoseconds(0))
        co_await whileAlive(m_clock.sleep(wait));
}

bool TransferEngine::writesForAnotherAccount() const
{
    // False without a mapping; otherwise true when the mapped destination user is not the account
    // this program runs as.
    return m_userMapping && m_userMapping->destinationUsername != m_runningAccount.loginName;
}

quint64 TransferEngine::availableDiskSpace(const QString& homeFolder)
{
    struct statvfs volume {};
    const QByteArray home = QFile::encodeName(homeFolder);
    if (::statvfs(home.constData(), &volume) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot read the free space of the home volume");
    // Blocks free to unprivileged users times the fragment size: 1,000 blocks of 4,096 bytes give
    // 4,096,000 bytes.
    return quint64(volume.f_bavail) * quint64(volume.f_frsize);
}

} // namespace zuvo
