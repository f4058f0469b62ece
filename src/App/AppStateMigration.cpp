/*
 * Carries AppState through pairing and the transfer's preparations and records. It builds the
 * transfer engine with the profile's conflict policy and bandwidth cap, and sets up staged
 * preferences on the destination. It runs the source's pre-flight scan and asks the destination
 * which files it already has. It also starts managed mode and starts, completes and posts the
 * migration log. Coroutines hold a QPointer and a generation number (m_migration, m_conflictCheck)
 * and discard their result when the object is gone or a newer run began. Questions to the
 * destination go one at a time through askDestination, and a timer races each conflict question.
 */
#include "App/AppState.h"

#include "App/AppStateLog.h"
#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"
#include "Platform/Log.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Accounts/UserAccountMapper.h"

#include <QCoroSignal>
#include <QCoroThread>
#include <QThread>

#include <algorithm>
#include <limits>

namespace zuvo {

namespace {

// The profile names a policy without regard to letter case; a text that names none is skip.
ConflictPolicy policyFromProfileText(const QString& text)
{
    // Compares the text against each listed policy name regardless of letter case; for example, an
    // all-capitals spelling of a listed name selects that policy. Empty or unknown text falls
    // through to skip.
    for (const auto& [policy, raw] : EnumText<ConflictPolicy>::values) {
        if (text.compare(QString::fromUtf8(raw.data(), qsizetype(raw.size())), Qt::CaseInsensitive) == 0)
            return policy;
    }
    return ConflictPolicy::skip;
}

// Converts the integer cap to a double; no value means no cap.
std::optional<double> capForEngine(std::optional<int> megabitsPerSecond)
{
    return megabitsPerSecond ? std::optional<double>(*megabitsPerSecond) : std::nullopt;
}

// Received application preferences are handed to the service on the service's own thread.
QCoro::Task<> absorbOnServiceThread(QPointer<StagedPrefService> service, QString categoryID,
                                    QList<TransferManifest::FileItem> items)
{
    // Checked before and after the thread hop, because the service can be destroyed at either
    // point. After moveToThread the coroutine resumes on the service's thread.
    if (!service)
        co_return;
    co_await QCoro::moveToThread(service->thread());
    if (!service)
        co_return;
    co_await service->absorbCompletedFiles(std::move(categoryID), std::move(items));
}

// Any transport other than Thunderbolt or Ethernet, including none, counts as Wi-Fi.
ConnectionType connectionTypeOf(const std::optional<TransportType>& transport)
{
    if (transport == TransportType::thunderbolt)
        return ConnectionType::thunderbolt;
    if (transport == TransportType::ethernet)
        return ConnectionType::ethernet;
    return ConnectionType::wifi;
}

QString connectionText(const std::optional<TransportType>& transport)
{
    const QString name = transportName(transport);
    return name.isEmpty() ? QStringLiteral("Network") : name;
}

// A category still in progress counts as partial only if bytes moved. For example, 0 bytes in
// progress is skipped, while 1 byte is partial.
MigrationLog::CategoryResult::Status resultStatus(const CategoryProgress& progress)
{
    using Result = MigrationLog::CategoryResult::Status;
    switch (progress.status) {
    case CategoryProgress::Status::pending:
        return Result::skipped;
    case CategoryProgress::Status::inProgress:
        return progress.bytesTransferred > 0 ? Result::partial : Result::skipped;
    case CategoryProgress::Status::completed:
        return Result::success;
    case CategoryProgress::Status::failed:
        return Result::failed;
    }
    return Result::skipped;
}

StagedPrefSummary summaryOf(const StagedPrefBundle& bundle)
{
    StagedPrefSummary summary;
    summary.appName = bundle.displayName;
    summary.bundleID = bundle.id;
    summary.fileCount = bundle.entries.size();
    // Sizes are summed as unsigned 64-bit values, then converted to the summary's signed type.
    quint64 bytes = 0;
    for (const StagedPrefEntry& entry : bundle.entries)
        bytes += entry.size;
    summary.totalBytes = qint64(bytes);
    return summary;
}

} // namespace

// ---- Pairing and the engine.

void AppState::completePairingHandshake()
{
    const bool live = hasLiveSession();
    // A demonstration may complete without a session; it then gets no engine but still confirms
    // and advances.
    if (!live && !m_demoMode) {
        qCWarning(lcAppState, "Pairing cannot complete without a session");
        return;
    }
    // The engine is made once; a repeated completion keeps the existing one.
    if (!m_transferEngine && live)
        createTransferEngine(connectionManager().transferSession());
    setPairingConfirmed(true);
    goToNext();
}

std::unique_ptr<TransferEngine> AppState::makeTransferEngine(DeviceRole role,
                                                             std::shared_ptr<TransferConnection> connection)
{
    // The engine shares this migration's transfer ID and the services' clock.
    auto engine = std::make_unique<TransferEngine>(role, std::move(connection), m_transferID, clock());
    // The transfer key exists only on the source; with it the keychain category can be opened.
    engine->setCategoryHandlers(defaultCategoryHandlers(connectionManager().pairingManager().deriveTransferKey()));
    return engine;
}

void AppState::createTransferEngine(std::shared_ptr<TransferConnection> connection)
{
    // Without a role there is nothing to build, and the pairing goes on with no engine.
    if (!m_deviceRole)
        return;
    std::unique_ptr<TransferEngine> engine = makeTransferEngine(*m_deviceRole, std::move(connection));

    const ConfigurationProfileManager& profile = profileManager();
    // A profile policy is applied and also copied into the state, so the state reports the policy
    // the engine uses. Otherwise the user's choice goes to the engine.
    if (const std::optional<QString>& text = profile.conflictPolicy()) {
        engine->setConflictPolicy(policyFromProfileText(*text));
        setConflictPolicy(engine->conflictPolicy());
    } else {
        engine->setConflictPolicy(m_conflictPolicy);
    }
    // A policy the profile fixes holds over the one a source sends.
    engine->setConflictPolicyFixed(profile.conflictPolicy().has_value());
    if (const std::optional<qint64>& cap = profile.maxTransferMbps())
        setMaxTransferMbps(int(std::min<qint64>(*cap, std::numeric_limits<int>::max())));
    // Reads m_maxTransferMbps after the profile may have replaced it.
    engine->setBandwidthCap(capForEngine(m_maxTransferMbps));

    if (*m_deviceRole == DeviceRole::destination) {
        configureStagedPreferences(*engine);
        // The source may ask which of its files exist here while this side's user still
        // chooses the receiving account: the answer goes by the account chosen so far.
        engine->answerPreFlightQuestions([self = QPointer<AppState>(this)] {
            // The mapping is read each time the question arrives, not at engine creation. Once
            // AppState is gone, the rule is built from no mapping.
            return ReceivedPathRule::forMapping(self ? self->userMapper().mapping() : std::nullopt);
        });
    }

    // Taken before the move, because `engine` is empty afterwards.
    const std::shared_ptr<TransferProgress> progress = engine->sharedProgress();
    setTransferEngine(std::move(engine));
    setTransferProgress(progress);
}

void AppState::configureStagedPreferences(TransferEngine& engine)
{
    const ConfigurationProfileManager& profile = profileManager();
    StagedPrefService& service = stagedPrefService();
    const std::optional<QString>& modeText = profile.prefRestoreMode();
    // Both a missing mode and text that names no mode give staged.
    service.setRestoreMode(modeText ? enumFromString<PrefRestoreMode>(*modeText).value_or(PrefRestoreMode::staged)
                                    : PrefRestoreMode::staged);
    // At least one day; for example, a profile value of 0 or -5 becomes 1.
    service.setRestoreWindowDays(
        std::max<qint64>(1, profile.prefRestoreWindowDays().value_or(StagedPrefService::kDefaultRestoreWindowDays)));
    if (const std::optional<MDMAppManifest> manifest = profile.loadMDMAppManifest())
        service.registerMDMManifest(*manifest);
    // Started only after the mode, the window and any manifest are set.
    service.start();

    // The QPointer lets a finalization that arrives after the service is destroyed return at once,
    // without touching it.
    engine.setOnDestinationCategoryFinalized(
        [service = QPointer<StagedPrefService>(&service)](const QString& categoryID,
                                                          const QList<TransferManifest::FileItem>& items) {
            return absorbOnServiceThread(service, categoryID, items);
        });
}

void AppState::applyTransferSettings()
{
    // Without an engine nothing is applied; createTransferEngine reads the same settings when the
    // engine is made.
    if (!m_transferEngine)
        return;
    const ConfigurationProfileManager& profile = profileManager();
    m_transferEngine->setConflictPolicy(conflictPolicyInForce());
    const std::optional<qint64>& profileCap = profile.maxTransferMbps();
    m_transferEngine->setBandwidthCap(profileCap ? std::optional<double>(double(*profileCap))
                                                 : capForEngine(m_maxTransferMbps));
}

ConflictPolicy AppState::conflictPolicyInForce() const
{
    const std::optional<QString>& policyText = profileManager().conflictPolicy();
    // A policy the profile names overrides the user's choice.
    return policyText ? policyFromProfileText(*policyText) : m_conflictPolicy;
}

// ---- Pre-flight.

QCoro::Task<> AppState::runPreFlightScan()
{
    // Only the source scans; the destination's side is answered through its engine.
    if (m_deviceRole != DeviceRole::source)
        co_return;
    QPointer<AppState> self(this);
    // Captured so that results arriving after a new migration began can be recognised and dropped.
    const quint64 migration = m_migration;
    setPreFlightScanRunning(true);

    const ConnectionManager& connection = connectionManager();
    const QList<DiscoveredPeer>& peers = connection.discoveredPeers();
    // Thunderbolt is available when any discovered peer offers it or the active connection uses
    // it.
    const bool thunderboltAvailable
        = std::any_of(peers.begin(), peers.end(),
                      [](const DiscoveredPeer& peer) { return peer.transport == TransportType::thunderbolt; })
        || connection.activeTransport() == TransportType::thunderbolt;
    if (!m_preFlightScanner) {
        setPreFlightScanner(std::make_shared<PreFlightScanner>(
            homeFolder(), connectionTypeOf(connection.activeTransport()), thunderboltAvailable, clock()));
    } else {
        setPreFlightScanner(m_preFlightScanner);
    }

    // The report shows the manifest the transfer sends.
    QCoro::Task<BuiltManifest> building = buildManifest();
    BuiltManifest built = co_await std::move(building);
    // A new migration began meanwhile: this report belongs to none.
    if (!self || migration != m_migration)
        co_return;
    // The destination is asked about the files where the transfer will place them.
    if (const std::optional<UserMapping>& mapping = userMapper().mapping())
        built.manifest.applyUserMapping(*mapping);
    // Built after the mapping is applied, so the paths are where files land in the destination
    // account.
    IntendedWrites writes(built.manifest);

    QList<StagedPrefSummary> staged;
    for (const StagedPrefBundle& bundle : stagedPrefService().staged())
        staged.append(summaryOf(bundle));
    QStringList applicationNames;
    for (const AppCompatibilityEntry& entry : appCompatibility().entries())
        applicationNames.append(entry.appName);

    // A local copy keeps the scanner alive across the await, even if the member is replaced.
    const std::shared_ptr<PreFlightScanner> scanner = m_preFlightScanner;
    QCoro::Task<PreFlightReport> scanning = scanner->scan(std::move(built), staged, applicationNames);
    PreFlightReport report = co_await std::move(scanning);
    if (!self || migration != m_migration)
        co_return;
    replacePreFlightReport(report, std::move(writes));

    // Only a managed deployment that already has a coordinator posts the report; the migration is
    // checked again after that await.
    if (profileManager().resolvedManagedDeployment().deploymentMode == DeploymentMode::managed
        && m_managedCoordinator) {
        co_await m_managedCoordinator->postPreFlightReport(report);
        if (!self || migration != m_migration)
            co_return;
    }
    setPreFlightScanRunning(false);
}

QCoro::Task<> AppState::mergeDestinationConflictsIntoReport()
{
    if (m_deviceRole != DeviceRole::source || !m_preFlightReport)
        co_return;
    // Kept by value; finishConflictCheck compares it with the current report to tell whether the
    // report changed meanwhile.
    const PreFlightReport asked = *m_preFlightReport;
    // With no paths to ask about, the check stays as it was.
    if (m_intendedWrites.paths().isEmpty())
        co_return;

    // A new number makes every earlier check's answer stale.
    const quint64 check = ++m_conflictCheck;
    setDestinationConflictCheck(DestinationConflictCheck::pending);
    const Completion<> settled;
    // The question and the timer both start without being awaited. The question always settles the
    // completion; the timer settles it only while the check is still pending.
    askDestinationForConflicts(this, m_intendedWrites, asked, check, settled);
    expireConflictCheck(this, clock(), check, settled);
    co_await settled;
}

QCoro::Task<PreFlightConflictResponse> AppState::askDestination(QPointer<AppState> self, QStringList paths)
{
    // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
    while (self && self->m_destinationQuestionOpen) {
        auto closed = qCoro(self.data(), &AppState::destinationQuestionOpenChanged);
        co_await closed;
    }
    if (!self)
        throw ConnectionError::connectionFailed(QStringLiteral("No active session"));
    // After a reset the question, on a connection that is gone, is nobody's.
    const quint64 migration = self->m_migration;
    self->setDestinationQuestionOpen(true);
    std::optional<PreFlightConflictResponse> answer;
    std::exception_ptr failure;
    // The failure is held rather than thrown at once, so the open flag is cleared before the
    // exception propagates.
    try {
        QCoro::Task<PreFlightConflictResponse> asking = self->connectionManager().requestPreFlightConflicts(paths);
        answer = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && migration == self->m_migration) {
        self->setDestinationQuestionOpen(false);
        // Whatever was asked, the answer tells where the destination's user stands.
        if (answer)
            self->setDestinationAwaitsUser(answer->awaitingUser.value_or(false));
    }
    if (failure)
        std::rethrow_exception(failure);
    // Reached only when nothing was thrown, so `answer` holds a value here.
    co_return std::move(*answer);
}

QCoro::Task<> AppState::followDestinationUser(QPointer<AppState> self, quint64 migration)
{
    Clock& clock = self->clock();
    // The follow continues only while the object exists and the same migration runs.
    const auto current = [&] { return self && migration == self->m_migration; };
    while (current() && self->m_destinationAwaitsUser) {
        // Polls every kDestinationUserPoll; the state is checked again after each sleep because it
        // may have changed while sleeping.
        co_await clock.sleep(kDestinationUserPoll);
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
    // Cleared only for the current migration, so the next time the destination waits, a new follow
    // can start.
    self->m_followingDestinationUser = false;
    // The user there confirmed the receiving account: which files it holds is asked again,
    // unless the transfer already runs.
    if (self->m_preFlightReport && !self->isTransferStarted())
        self->mergeDestinationConflictsIntoReport();
}

void AppState::setDestinationAwaitsUser(bool awaits)
{
    updateProperty(this, m_destinationAwaitsUser, awaits, &AppState::destinationAwaitsUserChanged);
    // Starts at most one follower, and only on the source.
    if (awaits && m_deviceRole == DeviceRole::source && !m_followingDestinationUser) {
        m_followingDestinationUser = true;
        followDestinationUser(this, m_migration);
    }
}

void AppState::setDestinationQuestionOpen(bool open)
{
    updateProperty(this, m_destinationQuestionOpen, open, &AppState::destinationQuestionOpenChanged);
}

// Any error is logged and leaves `answer` empty, and finishConflictCheck turns that into a failed
// check.
QCoro::Task<> AppState::askDestinationForConflicts(QPointer<AppState> self, IntendedWrites writes,
                                                   PreFlightReport asked, quint64 check, Completion<> settled)
{
    std::optional<PreFlightConflictResponse> answer;
    try {
        QCoro::Task<PreFlightConflictResponse> asking = askDestination(self, writes.paths());
        answer = co_await std::move(asking);
    } catch (const std::exception& error) {
        qCWarning(lcAppState, "The destination did not tell which files it already has: %s",
                  Log::privateUtf8(QString::fromUtf8(error.what())).constData());
    }
    if (self)
        self->finishConflictCheck(check, asked, writes, answer);
    settled.succeed();
}

QCoro::Task<> AppState::expireConflictCheck(QPointer<AppState> self, Clock& clock, quint64 check,
                                            Completion<> settled)
{
    co_await clock.sleep(kConflictCheckTimeout);
    // Does nothing when the object is gone, a newer check started, or this one already finished or
    // failed.
    if (!self || check != self->m_conflictCheck
        || self->m_destinationConflictCheck != DestinationConflictCheck::pending)
        co_return;
    qCWarning(lcAppState, "The destination did not answer which files it already has in time");
    self->setDestinationConflictCheck(DestinationConflictCheck::failed);
    settled.succeed();
}

void AppState::finishConflictCheck(quint64 check, const PreFlightReport& asked, const IntendedWrites& writes,
                                   const std::optional<PreFlightConflictResponse>& answer)
{
    // The report was replaced or dropped meanwhile, or a newer check runs: the answer is stale.
    if (check != m_conflictCheck || m_preFlightReport != asked)
        return;
    if (!answer) {
        setDestinationConflictCheck(DestinationConflictCheck::failed);
        return;
    }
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

// ---- Managed mode.

QCoro::Task<> AppState::bootstrapManagedModeIfNeeded()
{
    const ConfigurationProfileManager& profile = profileManager();
    // Starts only for a managed deployment with a factory and no existing coordinator, so a second
    // call does nothing.
    if (profile.resolvedManagedDeployment().deploymentMode != DeploymentMode::managed || m_managedCoordinator
        || !m_services.managedCoordinatorFactory)
        co_return;
    setManagedCoordinator(m_services.managedCoordinatorFactory(profile.resolvedManagedDeployment(), *this));
    if (m_managedCoordinator)
        co_await m_managedCoordinator->start();
}

// ---- The migration log.

void AppState::startMigrationLog()
{
    const QString connection = connectionText(connectionManager().activeTransport());
    const QString peerHostname = m_selectedPeer ? m_selectedPeer->hostname : QStringLiteral("Unknown");
    const QString localHostname = hostName();
    const QString localSerial = MigrationLogger::machineSerialNumber();
    const QString peerSerial = QStringLiteral("—");

    const ConfigurationProfileManager& profile = profileManager();
    // The log is always written source first, so on the destination the peer's name goes in the
    // source's place.
    if (m_deviceRole == DeviceRole::source) {
        migrationLogger().startLog(localSerial, localHostname, peerSerial, peerHostname, connection,
                                   profile.isProfilePresent(), profile.brandingName());
    } else {
        migrationLogger().startLog(peerSerial, peerHostname, localSerial, localHostname, connection,
                                   profile.isProfilePresent(), profile.brandingName());
    }
}

void AppState::completeMigrationLog()
{
    MigrationLogger& logger = migrationLogger();
    // Once finished, a record stays as it is, however often the completion is shown.
    if (!logger.currentLog() || logger.currentLog()->overallStatus != MigrationLog::Status::inProgress)
        return;

    const TransferProgress& progress = transferProgress();
    // Each category in the progress becomes one result, with its bytes, file count and mapped
    // status.
    for (const auto& [categoryID, entry] : progress.categoryProgress()) {
        MigrationLog::CategoryResult result;
        result.categoryID = categoryID;
        result.categoryName = entry.categoryName;
        result.sizeBytes = entry.bytesTransferred;
        result.filesCount = entry.filesCompleted;
        result.status = resultStatus(entry);
        logger.addCategoryResult(result);
    }
    logger.attachTelemetry(progress, profileManager());
    logger.attachAccount(migrationAccount());
    logger.attachIDEs(engToolsDetector().inventory().ides);

    // The record's result is the one the completion screen tells.
    const MigrationOutcome outcome = MigrationOutcome::of(progress);
    // Cancelled takes precedence over failed; any other unsuccessful outcome is failed, and the
    // rest completed.
    MigrationLog::Status status = MigrationLog::Status::completed;
    if (outcome.sentence == MigrationOutcome::Sentence::cancelled)
        status = MigrationLog::Status::cancelled;
    else if (!outcome.wasSuccessful)
        status = MigrationLog::Status::failed;
    logger.completeLog(status);
}

QCoro::Task<> AppState::postMigrationLog()
{
    // A demonstration never leaves this machine.
    if (m_demoMode)
        co_return;
    const std::optional<QUrl> endpoint = profileManager().logMigrationsToEndpoint();
    const std::optional<MigrationLog>& log = migrationLogger().currentLog();
    // Posts only a finished record, when an endpoint is configured, and at most once per log ID.
    if (!endpoint || !log || log->overallStatus == MigrationLog::Status::inProgress || m_postedLogID == log->id)
        co_return;
    // Recorded before the await, so a second call during the upload returns early instead of
    // posting again.
    m_postedLogID = log->id;
    co_await migrationLogger().postLog(*endpoint);
}

} // namespace zuvo
