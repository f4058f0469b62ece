/*
 * Runs the review stage: the pre-flight checks, the source's pre-flight report, the destination's
 * answer about the files it already has, and the report's export. Every question to the
 * destination goes through askDestination, which lets one question at a time through the
 * m_destinationQuestion gate. Each answer for the current migration also updates what the session
 * knows of the destination. The session's migration number, the m_conflictCheck counter and a
 * QPointer to the controller are checked after each await, so a result from an older migration, an
 * older check or a destroyed controller changes nothing. prepareReview scans first and then asks
 * about conflicts. A destination still waiting for its user is polled by followDestinationUser,
 * which asks about conflicts again once that user starts.
 */
#include "App/ReviewController.h"

#include "App/AppStateLog.h"
#include "App/HomeSurvey.h"
#include "App/PeerLink.h"
#include "App/PreflightExport.h"
#include "App/SelectionController.h"
#include "ConnectionManager/ConnectionError.h"
#include "Platform/BackgroundWork.h"
#include "Platform/Log.h"
#include "Platform/PropertyUpdate.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zuvo {

namespace {

// Reduces the plan to its total byte count, the figure the checker measures the destination's
// space against.
QCoro::Task<quint64> plannedSize(QCoro::Task<BuiltManifest> planning)
{
    const BuiltManifest planned = co_await std::move(planning);
    co_return planned.manifest.totalSize;
}

// The destination's user ended the session instead of answering: no failure of the question, but
// the other computer's departure, which is shown as such.
bool endedByPeer(const std::exception& error)
{
    // Only a ConnectionError of kind peerEndedSession counts; any other exception, including other
    // connection errors, counts as a failed question.
    const auto* connection = dynamic_cast<const ConnectionError*>(&error);
    return connection && connection->kind() == ConnectionError::Kind::peerEndedSession;
}

StagedPrefSummary summaryOf(const StagedPrefBundle& bundle)
{
    StagedPrefSummary summary;
    summary.appName = bundle.displayName;
    summary.bundleID = bundle.id;
    summary.fileCount = bundle.entries.size();
    // Sums in a quint64 and converts once at the end.
    quint64 bytes = 0;
    for (const StagedPrefEntry& entry : bundle.entries)
        bytes += entry.size;
    summary.totalBytes = qint64(bytes);
    return summary;
}

} // namespace

// The gate's callback emits destinationQuestionOpenChanged each time a first question opens the
// gate or the last one closes it.
ReviewController::ReviewController(Session& session, SelectionController& selection, QObject* parent)
    : StepController(session, parent)
    , m_selection(selection)
    , m_destinationQuestion([this] { Q_EMIT destinationQuestionOpenChanged(); })
{
    connect(&m_session, &Session::conflictPolicyChanged, this, &ReviewController::conflictPolicyChanged);
    // A change in the destination's hold also announces conflictPolicyChanged, since
    // isDestinationPolicyFixed reads that hold.
    connect(&m_session, &Session::destinationPolicyHoldChanged, this, &ReviewController::conflictPolicyChanged);
    connect(&m_session, &Session::maxTransferMbpsChanged, this, &ReviewController::maxTransferMbpsChanged);
    const PreflightChecker& checker = m_session.preflightChecker();
    connect(&checker, &PreflightChecker::resultChanged, this, &ReviewController::preflightResultChanged);
    connect(&checker, &PreflightChecker::isRunningChanged, this, &ReviewController::arePreflightChecksRunningChanged);
    // Stepping back to the manifest drops the report, because prepareReview builds a new one only
    // when none is held.
    connect(&m_session, &Session::steppingBack, this, [this](MigrationStep, MigrationStep to) {
        if (to == MigrationStep::manifest)
            dropReport();
    });
    connect(&m_session, &Session::migrationReset, this, &ReviewController::reset);
    // The refusal depends on both the peer's home access and the chosen mapping, so a change to
    // either one judges it again.
    connect(&m_session, &Session::peerHomeAccessChanged, this, &ReviewController::followDestinationRefusal);
    connect(&m_session.userMapper(), &UserAccountMapper::mappingChanged, this,
            &ReviewController::followDestinationRefusal);
}

void ReviewController::followDestinationRefusal()
{
    const std::optional<QString> refusal = destinationRefusal();
    if (refusal == m_destinationRefusal)
        return;
    m_destinationRefusal = refusal;
    Q_EMIT destinationRefusalChanged();
    // The checks on screen found it, or not: they say what stands now.
    if (m_session.currentStep() == MigrationStep::preflight)
        runPreflightChecks();
}

// ---- Fields.

void ReviewController::setPreFlightReport(const std::optional<PreFlightReport>& report)
{
    updateProperty(this, m_preFlightReport, report, &ReviewController::preFlightReportChanged);
}

void ReviewController::replacePreFlightReport(const std::optional<PreFlightReport>& report, IntendedWrites writes)
{
    // Raising the counter first makes stale any conflict question still out for the old report:
    // finishConflictCheck and expireConflictCheck compare against it and then do nothing.
    ++m_conflictCheck;
    updateProperty(this, m_destinationUncheckedFiles, qint64(0), &ReviewController::destinationUncheckedFilesChanged);
    m_intendedWrites = std::move(writes);
    setDestinationConflictCheck(DestinationConflictCheck::notRun);
    setPreFlightReport(report);
}

void ReviewController::setPreFlightScanRunning(bool running)
{
    updateProperty(this, m_preFlightScanRunning, running, &ReviewController::preFlightScanRunningChanged);
}

void ReviewController::setDestinationConflictCheck(DestinationConflictCheck check)
{
    updateProperty(this, m_destinationConflictCheck, check, &ReviewController::destinationConflictCheckChanged);
}

// Acts only when a report is held. The scanner is dropped too, so the next scan makes a new one
// with the transport then in use.
void ReviewController::dropReport()
{
    if (!m_preFlightReport)
        return;
    replacePreFlightReport(std::nullopt);
    m_preFlightScanner.reset();
}

void ReviewController::reset()
{
    // The last migration's pre-flight results must not show in the next one.
    replacePreFlightReport(std::nullopt);
    m_preFlightScanner.reset();
    setPreFlightScanRunning(false);
    // Clearing this flag lets the next migration start its own poll; a running poll ends once it
    // finds m_destinationAwaitsUser false.
    m_followingDestinationUser = false;
    setDestinationAwaitsUser(false);
    m_transferStarted = false;
}

void ReviewController::transferStarted()
{
    // Stops followDestinationUser from asking the conflict question again once the transfer runs.
    m_transferStarted = true;
}

// ---- The checks.

ConflictPolicy ReviewController::conflictPolicy() const
{
    return m_session.conflictPolicy();
}

void ReviewController::setConflictPolicy(ConflictPolicy policy)
{
    m_session.setConflictPolicy(policy);
}

const std::optional<int>& ReviewController::maxTransferMbps() const
{
    return m_session.maxTransferMbps();
}

void ReviewController::setMaxTransferMbps(std::optional<int> cap)
{
    m_session.setMaxTransferMbps(cap);
}

bool ReviewController::isConflictPolicyFixed() const
{
    return m_session.profileManager().conflictPolicy().has_value();
}

std::optional<ConflictPolicy> ReviewController::destinationRuling() const
{
    // Given only on the source, and only when the ruling differs from the policy in force;
    // otherwise nothing.
    const ConflictPolicy ruling = m_session.conflictPolicyRuling();
    if (m_session.deviceRole() != DeviceRole::source || ruling == m_session.conflictPolicyInForce())
        return std::nullopt;
    return ruling;
}

bool ReviewController::isDestinationPolicyFixed() const
{
    return m_session.destinationPolicyHold().fixed.has_value();
}

const std::optional<qint64>& ReviewController::fixedMaxTransferMbps() const
{
    return m_session.profileManager().maxTransferMbps();
}

const PreflightResult& ReviewController::preflightResult() const
{
    return m_session.preflightChecker().result();
}

bool ReviewController::arePreflightChecksRunning() const
{
    return m_session.preflightChecker().isRunning();
}

QCoro::Task<> ReviewController::runPreflightChecks()
{
    // Without the destination's figures the first check would always call its space unchecked.
    if (m_session.deviceRole() == DeviceRole::source && !m_selection.destinationSpace()
        && m_session.peerLink().canAsk()) {
        QPointer<ReviewController> self(this);
        QCoro::Task<> asking = askDestinationSpace(self);
        co_await std::move(asking);
        // The controller can be destroyed while the question is out, which nulls self; nothing of
        // it is touched after that.
        if (!self)
            co_return;
    }
    // The plan the transfer sends, so the checks measure what will move; what the destination
    // said of itself, so that no finding of this computer stands for the other's.
    QCoro::Task<> checking =
        m_session.preflightChecker().run(plannedSize(m_selection.plan()), m_selection.destinationEnrolled(),
                                         m_selection.destinationSpace(), destinationRefusal());
    co_await std::move(checking);
}

QStringList ReviewController::userFolderLandings() const
{
    const std::optional<UserMapping>& mapping = m_session.userMapper().mapping();
    return mapping ? mapping->userFolders.landings() : QStringList();
}

bool ReviewController::canLeavePreflightChecks() const
{
    const PreflightChecker& checker = m_session.preflightChecker();
    // A running check holds the step even when its last result had no blockers.
    return checker.result().blockers.isEmpty() && !checker.isRunning();
}

// ---- The review.

QCoro::Task<> ReviewController::prepareReview()
{
    // Does nothing while a report is held or a scan runs, so showing the review again starts no
    // second scan. The conflict question comes after the scan because it asks about the paths held
    // in the new report's intended writes.
    if (m_preFlightReport || m_preFlightScanRunning)
        co_return;
    QPointer<ReviewController> self(this);
    QCoro::Task<> scanning = runPreFlightScan();
    co_await std::move(scanning);
    if (!self)
        co_return;
    QCoro::Task<> merging = mergeDestinationConflictsIntoReport();
    co_await std::move(merging);
}

QString ReviewController::proposedExportName() const
{
    return m_preFlightReport ? PreflightExport::proposedFileName(*m_preFlightReport) : QString();
}

QCoro::Task<std::optional<QString>> ReviewController::exportReport(QString path)
{
    if (!m_preFlightReport)
        co_return std::nullopt;
    // QtConcurrent::run copies its arguments, so the file holds the report as it stood when the
    // export was asked for. The result is nothing on success, and PreflightExport::write's message
    // on failure.
    QFuture<std::optional<QString>> writing
        = QtConcurrent::run(BackgroundWork::pool(), &PreflightExport::write, *m_preFlightReport, std::move(path));
    co_return co_await writing;
}

bool ReviewController::canStartTransfer() const
{
    // Needs a report, no scan running, no conflict question pending (notRun, done and failed all
    // count as settled), and no refusal of the destination account.
    return m_preFlightReport && !m_preFlightScanRunning
        && m_destinationConflictCheck != DestinationConflictCheck::pending && !destinationRefusal();
}

std::optional<QString> ReviewController::destinationRefusal() const
{
    const std::optional<UserMapping>& mapping = m_session.userMapper().mapping();
    // Without a user mapping there is no destination account to judge, so there is no refusal.
    if (!mapping)
        return std::nullopt;
    return m_session.peerRefusalFor(mapping->destinationUsername);
}

QCoro::Task<> ReviewController::runPreFlightScan()
{
    // Only the source scans. The migration number is taken here and compared after each await, so
    // a scan that outlives its migration leaves the next one's state alone.
    if (m_session.deviceRole() != DeviceRole::source)
        co_return;
    QPointer<ReviewController> self(this);
    const quint64 migration = m_session.migration();
    setPreFlightScanRunning(true);

    const ConnectionManager& connection = m_session.connectionManager();
    const QList<DiscoveredPeer>& peers = connection.discoveredPeers();
    // Thunderbolt counts as available when any discovered peer offers it or the connection in use
    // runs over it.
    const bool thunderboltAvailable
        = std::any_of(peers.begin(), peers.end(),
                      [](const DiscoveredPeer& peer) { return peer.transport == ConnectionType::thunderbolt; })
        || connection.activeTransport() == ConnectionType::thunderbolt;
    // A scanner serves the scans of one report's stay, with what it was made with.
    if (!m_preFlightScanner) {
        // Without an active transport the scanner is made as for Wi-Fi.
        m_preFlightScanner = std::make_shared<PreFlightScanner>(
            m_session.homeFolder(), connection.activeTransport().value_or(ConnectionType::wifi), thunderboltAvailable,
            m_session.clock());
    }

    // The report shows the plan, which the transfer sends.
    QCoro::Task<BuiltManifest> building = m_selection.plan();
    std::optional<BuiltManifest> planned;
    QString unplanned;
    try {
        // A failed plan is caught so that the running flag can be cleared below rather than left
        // set.
        planned = co_await std::move(building);
    } catch (const std::exception& error) {
        unplanned = QString::fromUtf8(error.what());
    }
    // A new migration began meanwhile: this report belongs to none.
    if (!self || migration != m_session.migration())
        co_return;
    // No plan, no report: the review is made again when next shown.
    if (!planned) {
        qCWarning(lcAppState, "The review could not be made: %s", Log::privateUtf8(unplanned).constData());
        setPreFlightScanRunning(false);
        co_return;
    }
    BuiltManifest built = std::move(*planned);
    // The destination is asked about the files where the transfer will place them, and the
    // review names those that land beside another file that takes their place.
    SharedPlaces shared;
    // Without a mapping, shared stays empty and the manifest is left as planned.
    if (const std::optional<UserMapping>& mapping = m_session.userMapper().mapping())
        shared = built.manifest.applyUserMapping(*mapping);
    // Built after the mapping is applied, so the paths asked about are the mapped ones.
    IntendedWrites writes(built.manifest, shared);

    QList<StagedPrefSummary> staged;
    for (const StagedPrefBundle& bundle : m_session.stagedPrefService().staged())
        staged.append(summaryOf(bundle));
    QStringList applicationNames;
    for (const AppCompatibilityEntry& entry : m_session.appCompatibility().entries())
        applicationNames.append(entry.appName);

    QCoro::Task<PreFlightReport> scanning =
        m_session.homeSurvey().review(m_preFlightScanner, std::move(built), staged, applicationNames);
    PreFlightReport report = co_await std::move(scanning);
    if (!self || migration != m_session.migration())
        co_return;
    // The shared places come from the mapping step, not the survey. Replacing the report also
    // raises the check counter and resets the check to notRun.
    report.sharedPlaces = shared.entries();
    replacePreFlightReport(report, std::move(writes));

    // In managed mode the scan counts as running until the report has been posted to the managed
    // coordinator.
    if (m_session.profileManager().resolvedManagedDeployment().deploymentMode == DeploymentMode::managed
        && m_session.managedCoordinator()) {
        co_await m_session.managedCoordinator()->postPreFlightReport(report);
        if (!self || migration != m_session.migration())
            co_return;
    }
    setPreFlightScanRunning(false);
}

QCoro::Task<> ReviewController::mergeDestinationConflictsIntoReport()
{
    // Source only, with a report and at least one path to ask about; otherwise the check state
    // stays as it is.
    if (m_session.deviceRole() != DeviceRole::source || !m_preFlightReport)
        co_return;
    // A copy of the report, so that finishConflictCheck can tell by comparing whether the report
    // was replaced while the question was out.
    const PreFlightReport asked = *m_preFlightReport;
    if (m_intendedWrites.paths().isEmpty())
        co_return;

    const quint64 check = ++m_conflictCheck;
    setDestinationConflictCheck(DestinationConflictCheck::pending);
    const Completion<> settled;
    // The question and an expiry timer both run without being awaited, and each holds its own
    // QPointer; this coroutine returns once either one succeeds the shared completion.
    askDestinationForConflicts(this, m_intendedWrites, asked, check, settled);
    expireConflictCheck(this, m_session.clock(), check, settled);
    co_await settled;
}

QCoro::Task<PreFlightConflictResponse> ReviewController::askDestination(QPointer<ReviewController> self,
                                                                         QStringList paths,
                                                                         std::chrono::milliseconds deadline,
                                                                         QList<QStringList> besideNames)
{
    // A gate that is gone wakes its askers with the failure of a connection that is gone.
    QCoro::Task<> entering = self->m_destinationQuestion.enter();
    co_await std::move(entering);
    if (!self)
        throw ConnectionError::connectionFailed(QStringLiteral("No active session"));
    // After a reset the question, on a connection that is gone, is nobody's.
    const quint64 migration = self->m_session.migration();
    std::optional<PreFlightConflictResponse> answer;
    std::exception_ptr failure;
    try {
        QCoro::Task<PreFlightConflictResponse> asking =
            self->m_session.peerLink().ask(paths, std::nullopt, deadline, std::move(besideNames));
        answer = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->m_destinationQuestion.leave();
        // Whatever was asked, the answer tells where the destination's user stands, and whether
        // it can receive into its account.
        if (answer && migration == self->m_session.migration()) {
            if (answer->hostname)
                self->m_session.setPeerHostname(*answer->hostname);
            // An answer that says nothing about the user counts as not waiting, which ends a
            // running poll.
            self->setDestinationAwaitsUser(answer->awaitingUser.value_or(false));
            // Home access is taken only from an answer that carried accounts; one without them
            // keeps the last known access.
            if (answer->accounts)
                self->m_session.setPeerHomeAccess(answer->homeAccess);
            self->m_session.setDestinationPolicyHold({answer->conflictPolicyFixed, answer->conflictPolicyPromised});
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*answer);
}

QCoro::Task<> ReviewController::followDestinationUser(QPointer<ReviewController> self, quint64 migration)
{
    Clock& clock = self->m_session.clock();
    // Checked after every await, since the controller can go away or a new migration begin while
    // this sleeps or asks.
    const auto current = [&] { return self && migration == self->m_session.migration(); };
    // Polls with an empty question every kDestinationUserPoll; askDestination updates
    // m_destinationAwaitsUser from each answer, and that is what ends the loop.
    while (current() && self->m_destinationAwaitsUser) {
        co_await clock.sleep(kDestinationUserPoll);
        if (!current() || !self->m_destinationAwaitsUser)
            break;
        try {
            // An empty question: only the answer's word about the user counts.
            QCoro::Task<PreFlightConflictResponse> asking = askDestination(self, {}, kDestinationSpaceTimeout);
            co_await std::move(asking);
        } catch (const std::exception& error) {
            // The user there left instead: its departure is shown, and nothing waits on.
            if (endedByPeer(error)) {
                // Cleared only for the same migration, so a poll started by a newer migration is
                // left alone.
                if (current())
                    self->m_followingDestinationUser = false;
                co_return;
            }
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
    // Cleared here so that a later answer saying the user is waiting starts a new poll.
    self->m_followingDestinationUser = false;
    // The user there confirmed the receiving account: which files it holds is asked again,
    // unless the transfer already runs.
    if (self->m_preFlightReport && !self->m_transferStarted)
        self->mergeDestinationConflictsIntoReport();
}

void ReviewController::setDestinationAwaitsUser(bool awaits)
{
    updateProperty(this, m_destinationAwaitsUser, awaits, &ReviewController::destinationAwaitsUserChanged);
    // At most one poll per controller: while one runs, further answers saying the user is waiting
    // only update the property.
    if (awaits && m_session.deviceRole() == DeviceRole::source && !m_followingDestinationUser) {
        m_followingDestinationUser = true;
        followDestinationUser(this, m_session.migration());
    }
}

QCoro::Task<> ReviewController::askDestinationForConflicts(QPointer<ReviewController> self, IntendedWrites writes,
                                                          PreFlightReport asked, quint64 check, Completion<> settled)
{
    std::optional<PreFlightConflictResponse> answer;
    bool ended = false;
    try {
        QCoro::Task<PreFlightConflictResponse> asking =
            askDestination(self, writes.paths(), conflictQuestionDeadline(writes.paths().size()), writes.besideNames());
        answer = co_await std::move(asking);
    } catch (const std::exception& error) {
        ended = endedByPeer(error);
        if (ended)
            qCInfo(lcAppState, "The destination's user ended the session before telling which files it has");
        else
            qCWarning(lcAppState, "The destination did not tell which files it already has: %s",
                      Log::privateUtf8(QString::fromUtf8(error.what())).constData());
    }
    // The check did not fail: the other computer left, which its departure says.
    if (self && !ended)
        self->finishConflictCheck(check, asked, writes, answer);
    settled.succeed();
}

std::chrono::milliseconds ReviewController::conflictQuestionDeadline(qsizetype paths)
{
    // Slower than a look-up on any disk a home is on, its cache cold.
    constexpr std::chrono::milliseconds kPerPath{1};
    // For example, 5000 paths give kConflictCheckTimeout plus 5 seconds.
    return kConflictCheckTimeout + kPerPath * paths;
}

QCoro::Task<> ReviewController::askDestinationSpace(QPointer<ReviewController> self)
{
    const quint64 migration = self->m_session.migration();
    // The question and a timer of kDestinationSpaceTimeout share this completion; this coroutine
    // returns once either one succeeds it.
    const Completion<> settled;
    const auto ask = [](QPointer<ReviewController> self, quint64 migration, Completion<> settled) -> QCoro::Task<> {
        std::optional<PreFlightConflictResponse> answer;
        try {
            // An empty question: only the answer's figures count.
            QCoro::Task<PreFlightConflictResponse> asking = askDestination(self, {}, kDestinationSpaceTimeout);
            answer = co_await std::move(asking);
        } catch (const std::exception& error) {
            qCWarning(lcAppState, "Could not check the destination's disk space: the destination did not answer: %s",
                      Log::privateUtf8(QString::fromUtf8(error.what())).constData());
        }
        // An answer that comes after the timer has already settled the wait is dropped by the
        // isDone check.
        if (answer && !settled.isDone() && self && migration == self->m_session.migration()) {
            // Enrolment is taken even when the space figures are missing.
            self->m_selection.setDestinationEnrolled(answer->deviceManagementEnrolled);
            // Both free and total bytes are needed; one without the other leaves the space unset.
            if (answer->freeBytes && answer->totalBytes)
                self->m_selection.setDestinationSpace(VolumeCapacity{*answer->freeBytes, *answer->totalBytes});
            else
                qCWarning(lcAppState, "Could not check the destination's disk space: it reported no figures");
        }
        settled.succeed();
    };
    const auto expire = [](Clock& clock, Completion<> settled) -> QCoro::Task<> {
        co_await clock.sleep(kDestinationSpaceTimeout);
        if (!settled.isDone())
            qCWarning(lcAppState, "Could not check the destination's disk space: no answer in time");
        settled.succeed();
    };
    ask(self, migration, settled);
    expire(self->m_session.clock(), settled);
    co_await settled;
}

QCoro::Task<> ReviewController::expireConflictCheck(QPointer<ReviewController> self, Clock& clock, quint64 check,
                                                   Completion<> settled)
{
    co_await clock.sleep(kConflictCheckTimeout);
    // Marks failed only when the same check is still pending; a check that finished, or was
    // replaced when its report was replaced or dropped, is left alone.
    if (!self || check != self->m_conflictCheck
        || self->m_destinationConflictCheck != DestinationConflictCheck::pending)
        co_return;
    qCWarning(lcAppState, "The destination did not answer which files it already has in time");
    self->setDestinationConflictCheck(DestinationConflictCheck::failed);
    settled.succeed();
}

void ReviewController::finishConflictCheck(quint64 check, const PreFlightReport& asked, const IntendedWrites& writes,
                                           const std::optional<PreFlightConflictResponse>& answer)
{
    // The report was replaced or dropped meanwhile, or a newer check runs: the answer is stale.
    if (check != m_conflictCheck || m_preFlightReport != asked)
        return;
    // Without an answer the check is marked failed, and the report keeps its unmerged conflicts.
    if (!answer) {
        setDestinationConflictCheck(DestinationConflictCheck::failed);
        return;
    }
    m_selection.setDestinationEnrolled(answer->deviceManagementEnrolled);
    PreFlightReport merged = asked;
    // The destination knows only its own side of each file, and where a file beside another
    // would land now.
    merged.conflicts = writes.withSourceSides(answer->conflicts, answer->placedBeside);
    merged.sharedPlaces = writes.placedBeside(asked.sharedPlaces, answer->placedBeside);
    // Unchecked paths count as zero when the answer leaves them out.
    updateProperty(this, m_destinationUncheckedFiles, answer->uncheckedPaths.value_or(0),
                   &ReviewController::destinationUncheckedFilesChanged);
    setPreFlightReport(merged);
    // Both figures or none: a free space without the whole says nothing sure.
    m_selection.setDestinationSpace(
        answer->freeBytes && answer->totalBytes
            ? std::optional<VolumeCapacity>(VolumeCapacity{*answer->freeBytes, *answer->totalBytes})
            : std::nullopt);
    // Marked done only after the merged report and the destination's space are set.
    setDestinationConflictCheck(DestinationConflictCheck::done);
}

} // namespace zuvo
