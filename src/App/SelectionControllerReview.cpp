/*
 * Runs the source's pre-flight review. It builds the manifest the transfer will send, scans it
 * into a report, then asks the destination which of the intended paths it already holds and merges
 * that answer into the report. Questions to the destination go one at a time through
 * m_destinationQuestionOpen. After every await, the code checks a QPointer and a counter (the
 * session's migration number or m_conflictCheck), so results of stale work are dropped. A conflict
 * check is settled by the destination's answer or by a timeout coroutine, which share one
 * Completion. While answers say the destination's user has not yet confirmed, a polling loop keeps
 * asking empty questions, then asks about conflicts again.
 */
#include "App/SelectionController.h"

#include "App/AppState.h"
#include "App/AppStateLog.h"
#include "App/TransferController.h"
#include "Platform/Log.h"
#include "Platform/PropertyUpdate.h"

#include <QCoroSignal>

#include <algorithm>

namespace zuvo {

namespace {

// The profile names a policy without regard to letter case; a text that names none is skip.
ConflictPolicy policyFromProfileText(const QString& text)
{
    // Each policy's wire text is compared ignoring case, and the first match wins.
    for (const auto& [policy, raw] : EnumText<ConflictPolicy>::values) {
        if (text.compare(QString::fromUtf8(raw.data(), qsizetype(raw.size())), Qt::CaseInsensitive) == 0)
            return policy;
    }
    return ConflictPolicy::skip;
}

ConnectionType connectionTypeOf(const std::optional<TransportType>& transport)
{
    // Only thunderbolt and ethernet carry over; any other transport, or none, counts as Wi-Fi.
    if (transport == TransportType::thunderbolt)
        return ConnectionType::thunderbolt;
    if (transport == TransportType::ethernet)
        return ConnectionType::ethernet;
    return ConnectionType::wifi;
}

StagedPrefSummary summaryOf(const StagedPrefBundle& bundle)
{
    StagedPrefSummary summary;
    summary.appName = bundle.displayName;
    summary.bundleID = bundle.id;
    summary.fileCount = bundle.entries.size();
    // Sizes are summed in unsigned 64 bits, then stored as a signed count. Entries of 100 and 250
    // bytes give totalBytes 350.
    quint64 bytes = 0;
    for (const StagedPrefEntry& entry : bundle.entries)
        bytes += entry.size;
    summary.totalBytes = qint64(bytes);
    return summary;
}

} // namespace

ConflictPolicy SelectionController::conflictPolicyInForce() const
{
    const std::optional<QString>& policyText = m_state.profileManager().conflictPolicy();
    // A policy fixed by the profile wins over the user's choice; no peer or promised policy enters
    // here.
    return policyText ? policyFromProfileText(*policyText) : m_conflictPolicy;
}

// ---- Pre-flight.

QCoro::Task<> SelectionController::runPreFlightScan()
{
    // Only the source side scans; any other role, or none, returns at once.
    if (m_state.deviceRole() != DeviceRole::source)
        co_return;
    QPointer<SelectionController> self(this);
    // Taken now and compared after each await; a reset in between raises it, and the result is
    // thrown away.
    const quint64 migration = m_state.migration();
    setPreFlightScanRunning(true);

    const ConnectionManager& connection = m_state.connectionManager();
    const QList<DiscoveredPeer>& peers = connection.discoveredPeers();
    // Thunderbolt counts as available when any discovered peer offers it, or when it is the active
    // link.
    const bool thunderboltAvailable
        = std::any_of(peers.begin(), peers.end(),
                      [](const DiscoveredPeer& peer) { return peer.transport == TransportType::thunderbolt; })
        || connection.activeTransport() == TransportType::thunderbolt;
    // The scanner is made on the first run, with the home, link type and availability as they
    // stand then. Later runs reuse it and hand it to setPreFlightScanner again.
    if (!m_preFlightScanner) {
        setPreFlightScanner(std::make_shared<PreFlightScanner>(
            m_state.homeFolder(), connectionTypeOf(connection.activeTransport()), thunderboltAvailable,
            m_state.clock()));
    } else {
        setPreFlightScanner(m_preFlightScanner);
    }

    // The report shows the manifest the transfer sends.
    QCoro::Task<BuiltManifest> building = buildManifest();
    BuiltManifest built = co_await std::move(building);
    // A new migration began meanwhile: this report belongs to none.
    if (!self || migration != m_state.migration())
        co_return;
    // The destination is asked about the files where the transfer will place them.
    if (const std::optional<UserMapping>& mapping = m_state.userMapper().mapping())
        built.manifest.applyUserMapping(*mapping);
    // Taken after the user mapping is applied, so its paths are the destination-side paths that
    // the conflict question later sends.
    IntendedWrites writes(built.manifest);

    QList<StagedPrefSummary> staged;
    for (const StagedPrefBundle& bundle : m_state.stagedPrefService().staged())
        staged.append(summaryOf(bundle));
    QStringList applicationNames;
    for (const AppCompatibilityEntry& entry : m_state.appCompatibility().entries())
        applicationNames.append(entry.appName);

    // The local shared_ptr keeps the scanner alive through the await, even if m_preFlightScanner
    // is replaced meanwhile.
    const std::shared_ptr<PreFlightScanner> scanner = m_preFlightScanner;
    QCoro::Task<PreFlightReport> scanning = scanner->scan(std::move(built), staged, applicationNames);
    PreFlightReport report = co_await std::move(scanning);
    if (!self || migration != m_state.migration())
        co_return;
    // The report and the intended writes are stored together; mergeDestinationConflictsIntoReport
    // reads both.
    replacePreFlightReport(report, std::move(writes));

    // In managed deployment with a coordinator, the report is also posted, and the running flag
    // stays up until that post returns.
    if (m_state.profileManager().resolvedManagedDeployment().deploymentMode == DeploymentMode::managed
        && m_state.managedCoordinator()) {
        co_await m_state.managedCoordinator()->postPreFlightReport(report);
        if (!self || migration != m_state.migration())
            co_return;
    }
    setPreFlightScanRunning(false);
}

QCoro::Task<> SelectionController::mergeDestinationConflictsIntoReport()
{
    // Needs the source role and a report. The copy in asked lets finishConflictCheck tell whether
    // the report changed while the destination was answering.
    if (m_state.deviceRole() != DeviceRole::source || !m_preFlightReport)
        co_return;
    const PreFlightReport asked = *m_preFlightReport;
    // When the manifest writes no paths there is nothing to ask, and the check state stays as it
    // was.
    if (m_intendedWrites.paths().isEmpty())
        co_return;

    // Raising the counter makes every earlier check's answer and timeout stale.
    const quint64 check = ++m_conflictCheck;
    setDestinationConflictCheck(DestinationConflictCheck::pending);
    const Completion<> settled;
    // Two coroutines share one Completion: the asker completes it on an answer or a failure, and
    // the timer completes it if the check is still pending when time runs out.
    askDestinationForConflicts(this, m_intendedWrites, asked, check, settled);
    expireConflictCheck(this, m_state.clock(), check, settled);
    co_await settled;
}

QCoro::Task<PreFlightConflictResponse> SelectionController::askDestination(QPointer<SelectionController> self,
                                                                            QStringList paths)
{
    // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
    while (self && self->m_destinationQuestionOpen) {
        // Each waiter wakes on any change of the flag and loops to test it again, because another
        // waiter may have reopened it first.
        auto closed = qCoro(self.data(), &SelectionController::destinationQuestionOpenChanged);
        co_await closed;
    }
    // A destroyed controller reaches the caller as a connection failure.
    if (!self)
        throw ConnectionError::connectionFailed(QStringLiteral("No active session"));
    // After a reset the question, on a connection that is gone, is nobody's.
    const quint64 migration = self->m_state.migration();
    // Opened before the request, so concurrent askers wait in the loop above.
    self->setDestinationQuestionOpen(true);
    std::optional<PreFlightConflictResponse> answer;
    std::exception_ptr failure;
    // Failures are caught rather than left to unwind, so the flag can be closed below before the
    // rethrow.
    try {
        QCoro::Task<PreFlightConflictResponse> asking =
            self->m_state.connectionManager().requestPreFlightConflicts(paths);
        answer = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && migration == self->m_state.migration()) {
        self->setDestinationQuestionOpen(false);
        // Whatever was asked, the answer tells where the destination's user stands.
        if (answer)
            self->setDestinationAwaitsUser(answer->awaitingUser.value_or(false));
    }
    if (failure)
        std::rethrow_exception(failure);
    // Reached only with an answer, since a failure was rethrown above.
    co_return std::move(*answer);
}

QCoro::Task<> SelectionController::followDestinationUser(QPointer<SelectionController> self, quint64 migration)
{
    // Polls every kDestinationUserPoll while the destination still awaits its user within the same
    // migration. Each poll's answer updates m_destinationAwaitsUser through askDestination, and
    // that update is what ends the loop.
    Clock& clock = self->m_state.clock();
    const auto current = [&] { return self && migration == self->m_state.migration(); };
    while (current() && self->m_destinationAwaitsUser) {
        co_await clock.sleep(kDestinationUserPoll);
        // Checked again after the sleep, because a reset, or an answer to another question, may
        // have come in meanwhile.
        if (!current() || !self->m_destinationAwaitsUser)
            break;
        try {
            // An empty question: only the answer's word about the user counts.
            QCoro::Task<PreFlightConflictResponse> asking = askDestination(self, {});
            co_await std::move(asking);
        } catch (const std::exception& error) {
            qCWarning(lcAppState, "The destination did not tell whether its user has started: %s",
                      Log::privateUtf8(QString::fromUtf8(error.what())).constData());
            // Nothing more is known; a transfer that waited goes on and meets the connection as
            // it is.
            if (current())
                self->setDestinationAwaitsUser(false);
        }
    }
    if (!current())
        co_return;
    // Cleared only when the loop ends within the same migration; a later
    // setDestinationAwaitsUser(true) can then start a new loop.
    self->m_followingDestinationUser = false;
    // The user there confirmed the receiving account: which files it holds is asked again,
    // unless the transfer already runs.
    if (self->m_preFlightReport && !self->m_state.transfer().isTransferStarted())
        self->mergeDestinationConflictsIntoReport();
}

void SelectionController::setDestinationAwaitsUser(bool awaits)
{
    // At most one follower runs at a time, guarded by m_followingDestinationUser, and only the
    // source follows.
    updateProperty(this, m_destinationAwaitsUser, awaits, &SelectionController::destinationAwaitsUserChanged);
    if (awaits && m_state.deviceRole() == DeviceRole::source && !m_followingDestinationUser) {
        m_followingDestinationUser = true;
        // Started without awaiting; the loop runs on its own and holds this controller only
        // through a QPointer.
        followDestinationUser(this, m_state.migration());
    }
}

void SelectionController::setDestinationQuestionOpen(bool open)
{
    updateProperty(this, m_destinationQuestionOpen, open, &SelectionController::destinationQuestionOpenChanged);
}

QCoro::Task<> SelectionController::askDestinationForConflicts(QPointer<SelectionController> self, IntendedWrites writes,
                                                   PreFlightReport asked, quint64 check, Completion<> settled)
{
    std::optional<PreFlightConflictResponse> answer;
    try {
        // A failure leaves answer empty, which finishConflictCheck records as failed.
        QCoro::Task<PreFlightConflictResponse> asking = askDestination(self, writes.paths());
        answer = co_await std::move(asking);
    } catch (const std::exception& error) {
        qCWarning(lcAppState, "The destination did not tell which files it already has: %s",
                  Log::privateUtf8(QString::fromUtf8(error.what())).constData());
    }
    if (self)
        self->finishConflictCheck(check, asked, writes, answer);
    // Completed even when the controller is gone, so the awaiting merge ends.
    settled.succeed();
}

QCoro::Task<> SelectionController::expireConflictCheck(QPointer<SelectionController> self, Clock& clock, quint64 check,
                                            Completion<> settled)
{
    co_await clock.sleep(kConflictCheckTimeout);
    // The timeout acts only while its check is the newest and still pending; an answer that came
    // first has already set done or failed.
    if (!self || check != self->m_conflictCheck
        || self->m_destinationConflictCheck != DestinationConflictCheck::pending)
        co_return;
    qCWarning(lcAppState, "The destination did not answer which files it already has in time");
    self->setDestinationConflictCheck(DestinationConflictCheck::failed);
    settled.succeed();
}

void SelectionController::finishConflictCheck(quint64 check, const PreFlightReport& asked, const IntendedWrites& writes,
                                   const std::optional<PreFlightConflictResponse>& answer)
{
    // The report was replaced or dropped meanwhile, or a newer check runs: the answer is stale.
    if (check != m_conflictCheck || m_preFlightReport != asked)
        return;
    // With no answer, the report stays as scanned and the check is marked failed.
    if (!answer) {
        setDestinationConflictCheck(DestinationConflictCheck::failed);
        return;
    }
    // Starts from the report that was asked about, which the test above found still current.
    PreFlightReport merged = asked;
    // The destination knows only its own side of each file.
    merged.conflicts = writes.withSourceSides(answer->conflicts);
    setPreFlightReport(merged);
    // Both figures or none: a free space without the whole says nothing sure.
    setDestinationSpace(answer->freeBytes && answer->totalBytes
                               ? std::optional<VolumeCapacity>(VolumeCapacity{*answer->freeBytes, *answer->totalBytes})
                               : std::nullopt);
    setDestinationConflictCheck(DestinationConflictCheck::done);
}

} // namespace zuvo
