#include "App/TransferController.h"

#include "App/AppStateLog.h"
#include "App/PairingController.h"
#include "App/PeerLink.h"
#include "App/ReviewController.h"
#include "App/SelectionController.h"
#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"
#include "Platform/Log.h"
#include "Platform/PropertyUpdate.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Accounts/SharedPlaces.h"

#include <QCoroThread>
#include <QThread>

#include <algorithm>
#include <limits>

namespace zuvo {

namespace {

std::optional<double> capForEngine(std::optional<int> megabitsPerSecond)
{
    return megabitsPerSecond ? std::optional<double>(*megabitsPerSecond) : std::nullopt;
}

// Received application preferences are handed to the service on the service's own thread.
QCoro::Task<> absorbOnServiceThread(QPointer<StagedPrefService> service, QString categoryID,
                                    QList<TransferManifest::FileItem> items)
{
    if (!service)
        co_return;
    co_await QCoro::moveToThread(service->thread());
    if (!service)
        co_return;
    co_await service->absorbCompletedFiles(std::move(categoryID), std::move(items));
}

// What a cancel takes back from the service, on the service's own thread.
QCoro::Task<QList<HandedOverFile::Withdrawn>> withdrawOnServiceThread(QPointer<StagedPrefService> service,
                                                                      QList<HandedOverFile> files)
{
    if (!service)
        co_return QList<HandedOverFile::Withdrawn>();
    co_await QCoro::moveToThread(service->thread());
    if (!service)
        co_return QList<HandedOverFile::Withdrawn>();
    co_return co_await service->withdrawStaged(std::move(files));
}

QString connectionText(const std::optional<ConnectionType>& transport)
{
    const QString name = transportName(transport);
    return name.isEmpty() ? QStringLiteral("Network") : name;
}

} // namespace

TransferController::TransferController(Session& session, PairingController& pairing, SelectionController& selection,
                                       ReviewController& review, QObject* parent)
    : StepController(session, parent)
    , m_pairing(pairing)
    , m_selection(selection)
    , m_review(review)
    , m_transferProgress(std::make_shared<TransferProgress>(session.clock()))
{
    connect(&m_session, &Session::managedStateChanged, this, &TransferController::managedStateChanged);
    const ConfigurationProfileManager& profile = m_session.profileManager();
    for (auto signal :
         {&ConfigurationProfileManager::brandingNameChanged, &ConfigurationProfileManager::userPrincipalChanged})
        connect(&profile, signal, this, &TransferController::managedDeploymentChanged);
    connect(&m_session, &Session::transferIDChanged, this, &TransferController::transferIDChanged);
    connect(&m_session, &Session::migrationReset, this, &TransferController::reset);
    // The destination's user may accept what becomes of their files while the engine waits.
    connect(&m_session, &Session::conflictPolicyChanged, this, [this] {
        if (m_transferEngine)
            m_transferEngine->setPromisedConflictPolicy(m_session.promisedConflictPolicy());
    });
    connect(&m_pairing, &PairingController::selectedPeerChanged, this, &TransferController::peerChanged);
    connect(&m_pairing, &PairingController::paired, this, [this](std::shared_ptr<TransferConnection> connection) {
        if (!m_transferEngine)
            createTransferEngine(std::move(connection));
    });
    connect(&m_review, &ReviewController::destinationAwaitsUserChanged, this,
            &TransferController::destinationAwaitsUserChanged);
    const StagedPrefService& staged = m_session.stagedPrefService();
    // The model first, so that whoever hears of the change reads it changed.
    connect(&staged, &StagedPrefService::stagedChanged, this,
            [this] { m_stagedBundleModel.setRows(stagedBundles()); });
    connect(&staged, &StagedPrefService::stagedChanged, this, &TransferController::stagedBundlesChanged);
    m_stagedBundleModel.setRows(stagedBundles());
    connect(&staged, &StagedPrefService::restoreModeChanged, this, &TransferController::restoreModeChanged);
    connect(&staged, &StagedPrefService::homebrewDetectedAtChanged, this,
            &TransferController::homebrewDetectedAtChanged);
    connect(&m_session.migrationLogger(), &MigrationLogger::currentLogChanged, this,
            &TransferController::migrationLogChanged);
    connect(&m_session.connectionManager(), &ConnectionManager::activeTransportChanged, this,
            &TransferController::linkChanged);
    // The source may still change the account it moves while this destination waits for its
    // manifest: the running engine takes the new mapping.
    connect(&m_session.userMapper(), &UserAccountMapper::mappingChanged, this, [this] {
        const std::optional<UserMapping>& mapping = m_session.userMapper().mapping();
        if (m_transferEngine && m_transferEngine->role() == DeviceRole::destination && mapping
            && m_transferEngine->userMapping() && *m_transferEngine->userMapping() != *mapping
            && m_transferEngine->userMapping()->destinationUsername == mapping->destinationUsername)
            m_transferEngine->setUserMapping(*mapping, &m_session.userMapper(), &m_session.permissionsCorrector());
    });
    connect(&m_session.connectionManager(), &ConnectionManager::pairedPeerLeft, this,
            &TransferController::hearPeerLeave);
}

TransferController::~TransferController() = default;

// ---- Fields.

void TransferController::setTransferProgress(std::shared_ptr<TransferProgress> progress)
{
    updateProperty(this, m_transferProgress, std::move(progress), &TransferController::transferProgressChanged);
}

void TransferController::setTransferEngine(std::unique_ptr<TransferEngine> engine)
{
    m_transferEngine = std::move(engine);
    // The source's manifest is ready to send, or has arrived: the run's record is kept.
    if (TransferEngine* running = m_transferEngine.get()) {
        connect(running, &TransferEngine::manifestChanged, this, [this, running] {
            if (running->manifest())
                m_logAwaitingManifest.reset();
        });
    }
    Q_EMIT transferEngineChanged();
}

const QString& TransferController::transferID() const
{
    return m_session.transferID();
}

void TransferController::setTransferID(const QString& id)
{
    m_session.setTransferID(id);
}

const std::optional<DiscoveredPeer>& TransferController::peer() const
{
    return m_pairing.selectedPeer();
}

bool TransferController::destinationAwaitsUser() const
{
    return m_review.destinationAwaitsUser();
}

QCoro::Task<> TransferController::bootstrapManagedModeIfNeeded()
{
    return m_session.bootstrapManagedModeIfNeeded();
}

const ManagedState& TransferController::managedState() const
{
    return m_session.managedState();
}

ManagedDeploymentConfig TransferController::managedDeployment() const
{
    return m_session.profileManager().resolvedManagedDeployment();
}

void TransferController::reset()
{
    setTransferProgress(std::make_shared<TransferProgress>(m_session.clock()));
    setTransferEngine(nullptr);
    setCancelOffered(false);
    m_cancelling = false;
}

void TransferController::hearPeerLeave(const ConnectionError& why)
{
    // From the accounts to the start of the transfer nothing else would notice; once the
    // transfer runs, its engine answers for the connection (and resumes after a loss). An
    // unattended migration ends by its own flow.
    const MigrationStep step = m_session.currentStep();
    const bool beforeTransfer = step >= MigrationStep::userMapping
        && (step < MigrationStep::progress
            || (step == MigrationStep::progress && (!m_transferEngine || !m_transferEngine->manifest())));
    if (!beforeTransfer || m_session.managedCoordinator())
        return;
    qCWarning(lcAppState, "The other computer left the migration before its transfer began: %s",
              qUtf8Printable(why.description()));
    if (m_session.deviceRole() == DeviceRole::source) {
        m_pairing.waitForDestinationAgain(why);
        return;
    }
    m_session.setPeerDeparture(why);
}

void TransferController::setCancelOffered(bool offered)
{
    updateProperty(this, m_cancelOffered, offered, &TransferController::isCancelOfferedChanged);
}

QCoro::Task<> TransferController::offerCancelLater(QPointer<TransferController> self, quint64 migration)
{
    co_await self->m_session.clock().sleep(kCancelOfferDelay);
    if (self && migration == self->m_session.migration())
        self->setCancelOffered(true);
}

// ---- The engine.

std::unique_ptr<TransferEngine> TransferController::makeTransferEngine(DeviceRole role,
                                                             std::shared_ptr<TransferConnection> connection)
{
    auto engine = std::make_unique<TransferEngine>(role, std::move(connection), m_session.transferID(),
                                                   m_session.clock());
    engine->setHelperInstaller(m_session.helper());
    engine->setRunningAccount(m_session.runningAccount());
    // The transfer key exists only on the source; with it the keychain category can be opened.
    const PairingManager& pairing = m_session.connectionManager().pairingManager();
    engine->setCategoryHandlers(defaultCategoryHandlers(pairing.deriveTransferKey()));
    return engine;
}

void TransferController::createTransferEngine(std::shared_ptr<TransferConnection> connection)
{
    if (!m_session.deviceRole())
        return;
    std::unique_ptr<TransferEngine> engine = makeTransferEngine(*m_session.deviceRole(), std::move(connection));

    const ConfigurationProfileManager& profile = m_session.profileManager();
    engine->setConflictPolicy(m_session.conflictPolicyInForce());
    if (profile.conflictPolicy())
        m_session.setConflictPolicy(engine->conflictPolicy());
    // A policy the profile fixes holds over the one a source sends.
    engine->setConflictPolicyFixed(profile.conflictPolicy().has_value());
    engine->setPromisedConflictPolicy(m_session.promisedConflictPolicy());
    if (const std::optional<qint64>& cap = profile.maxTransferMbps())
        m_session.setMaxTransferMbps(int(std::min<qint64>(*cap, std::numeric_limits<int>::max())));
    engine->setBandwidthCap(capForEngine(m_session.maxTransferMbps()));

    // Named from the start: the destination tells its name in its answers before the transfer.
    engine->setSides({m_session.hostName(), peerHostname(), QString()});
    if (*m_session.deviceRole() == DeviceRole::destination) {
        configureStagedPreferences(*engine);
        // What counts as installed is what is installed for the account received for.
        connect(engine.get(), &TransferEngine::userMappingChanged, this,
                [this, receiving = engine.get()] { followReceivingHome(*receiving); });
        // The source may ask which of its files exist here while this side's user still
        // chooses the receiving account: the answer goes by the account chosen so far.
        // Each answer tells the source this side's accounts; what the source tells of its own
        // stands on its side of the mapper.
        const QPointer<UserAccountMapper> mapper = &m_session.userMapper();
        engine->setAccountsExchange({
            [mapper] { return mapper ? mapper->accountsToTell(false) : MachineAccounts(); },
            [mapper](const MachineAccounts& told) {
                if (mapper)
                    mapper->takePeerAccounts(told, true);
            },
            // What this side says of its account's files is what the source's policy will do.
            [session = QPointer<Session>(&m_session)](ConflictPolicy told) {
                if (session)
                    session->setPeerConflictPolicy(told);
            },
            // A source that tells its accounts does so in its first question; its later ones
            // (about files) tell none.
            [session = QPointer<Session>(&m_session), mapper] {
                if (session && mapper && !mapper->peerAccounts())
                    session->setPeerTellsNoAccounts(true);
            },
        });
        engine->setEnrolmentCheck([check = m_session.services().destinationSafetyCheck](const QString& home) {
            return check(home).isEnrollmentIntact;
        });
        engine->answerPreFlightQuestions([self = QPointer<TransferController>(this)] {
            return ReceivedPathRule::forMapping(self ? self->m_session.userMapper().mapping() : std::nullopt);
        });
    }

    const std::shared_ptr<TransferProgress> progress = engine->sharedProgress();
    setTransferEngine(std::move(engine));
    setTransferProgress(progress);
}

void TransferController::configureStagedPreferences(TransferEngine& engine)
{
    const ConfigurationProfileManager& profile = m_session.profileManager();
    StagedPrefService& service = m_session.stagedPrefService();
    const std::optional<QString>& modeText = profile.prefRestoreMode();
    service.setRestoreMode(modeText ? enumFromString<PrefRestoreMode>(*modeText).value_or(PrefRestoreMode::staged)
                                    : PrefRestoreMode::staged);
    service.setRestoreWindowDays(
        std::max<qint64>(1, profile.prefRestoreWindowDays().value_or(StagedPrefService::kDefaultRestoreWindowDays)));
    if (const std::optional<MDMAppManifest> manifest = profile.loadMDMAppManifest())
        service.registerMDMManifest(*manifest);
    service.start();

    engine.setOnDestinationCategoryFinalized(
        [service = QPointer<StagedPrefService>(&service)](const QString& categoryID,
                                                          const QList<TransferManifest::FileItem>& items) {
            return absorbOnServiceThread(service, categoryID, items);
        });
    engine.setHandOverWithdrawal([service = QPointer<StagedPrefService>(&service)](const QList<HandedOverFile>& files) {
        return withdrawOnServiceThread(service, files);
    });
}

void TransferController::followReceivingHome(TransferEngine& engine)
{
    const std::optional<UserMapping>& mapping = engine.userMapping();
    if (!mapping)
        return;
    const PairingManager& pairing = m_session.connectionManager().pairingManager();
    engine.setCategoryHandlers(defaultCategoryHandlers(pairing.deriveTransferKey(), mapping->destinationHomeFolder));
}

void TransferController::applyTransferSettings()
{
    if (!m_transferEngine)
        return;
    m_transferEngine->setConflictPolicy(m_session.conflictPolicyInForce());
    const std::optional<qint64>& profileCap = m_session.profileManager().maxTransferMbps();
    m_transferEngine->setBandwidthCap(profileCap ? std::optional<double>(double(*profileCap))
                                                 : capForEngine(m_session.maxTransferMbps()));
}

// ---- The transfer.

void TransferController::startTransfer()
{
    // However often the transfer screen comes on screen, one transfer runs per identifier.
    if (isTransferStarted())
        return;
    m_startedTransferID = m_session.transferID();
    m_review.transferStarted();
    offerCancelLater(this, m_session.migration());

    m_transferProgress->setStartedAt(m_session.clock().now());
    startMigrationLog();
    if (m_transferEngine && !m_transferEngine->manifest()) {
        if (const std::optional<MigrationLog>& log = m_session.migrationLogger().currentLog())
            m_logAwaitingManifest = log->id;
    }
    if (!m_transferEngine) {
        // A made-up other computer plays the transfer with this side.
        if (m_session.peerLink().playTransfer(m_transferProgress))
            return;
        TransferProgress& progress = *m_transferProgress;
        progress.setTransferring(true);
        progress.setTotalBytes(m_session.categoryManager().totalSelectedSize());
        // Without a manifest there is no file count; the bar counts the selected categories.
        progress.setTotalFiles(m_session.categoryManager().selectedCategories().size());
        return;
    }
    runThenComplete(this, m_transferEngine.get(), m_session.migration());
}

QCoro::Task<> TransferController::runThenComplete(QPointer<TransferController> self, QPointer<TransferEngine> engine,
                                                  quint64 migration)
{
    // Kept here, so the end of the run can be read even when the engine has been dropped.
    const std::shared_ptr<TransferProgress> progress = engine->sharedProgress();
    const auto current = [&] { return self && migration == self->m_session.migration(); };
    // Nobody awaits this run: a failure it did not expect ends it as failed, shown, here.
    try {
        co_await runOnEngine(self, engine);
    } catch (...) {
        const QString text = TransferEngine::unexpectedFailureText(std::current_exception());
        qCCritical(lcAppState, "Transfer failed: %s", Log::privateUtf8(text).constData());
        progress->setError(text);
        progress->endRun();
    }

    if (!current())
        co_return;
    // A run that ended because the other computer left before the transfer began stays where
    // the departure is shown, which only a new migration leaves; one this side's user cancelled
    // moves on when the cancel is done.
    if (self->m_session.peerDeparture() || self->m_cancelling)
        co_return;
    if (!progress->isComplete() && !progress->isCancelled() && !progress->error())
        co_return;
    // A run that lost its connection ended with the other side's last frame.
    if (!self->m_transferProgress->completedAt())
        self->m_transferProgress->setCompletedAt(self->m_session.clock().now());
    self->m_session.goToNext();
}

QCoro::Task<> TransferController::runTransfer()
{
    if (QPointer<TransferEngine> engine = m_transferEngine.get())
        co_await runOnEngine(this, engine);
}

QCoro::Task<> TransferController::runOnEngine(QPointer<TransferController> self, QPointer<TransferEngine> engine)
{
    UserAccountMapper& mapper = self->m_session.userMapper();
    if (const std::optional<UserMapping>& mapping = mapper.mapping())
        engine->setUserMapping(*mapping, &mapper, &self->m_session.permissionsCorrector());
    engine->setSides({self->m_session.hostName(), self->peerHostname(),
                      transportName(self->m_session.connectionManager().activeTransport())});

    const std::shared_ptr<TransferProgress> progress = engine->sharedProgress();
    const quint64 migration = self->m_session.migration();
    const auto current = [&] { return self && migration == self->m_session.migration(); };
    if (self->m_session.deviceRole() == DeviceRole::source) {
        const QPointer<ReviewController> review = &self->m_review;
        // The plan the review showed.
        QCoro::Task<BuiltManifest> planning = self->m_selection.plan();
        BuiltManifest planned = co_await std::move(planning);
        TransferManifest manifest = std::move(planned.manifest);
        if (!current() || !engine)
            co_return;
        // The destination's user has not started that side yet: the manifest would wait there
        // for them, longer than an answer may take. The screens say so meanwhile.
        Clock& clock = self->m_session.clock();
        ConnectionManager& connection = self->m_session.connectionManager();
        // The other computer left (its user's word came, maybe in place of an answer, or the
        // connection ended): nothing is sent, and the screens show the departure. An unattended
        // run meets the connection as it is, and reports what it met.
        const bool attended = !self->m_session.managedCoordinator();
        const auto departed = [&] {
            return self->m_session.peerDeparture().has_value() || (attended && connection.hasPairedPeerLeft());
        };
        while (current() && engine && !departed() && review->destinationAwaitsUser() && !progress->isCancelled())
            co_await clock.sleep(ReviewController::kDestinationUserPoll);
        if (!current() || !engine || departed())
            co_return;
        // The destination answers a question before it reads the manifest, on the same
        // connection: no question is asked from now on, and the answer to one still on the
        // connection (it may have ended unanswered) is let come first, or the run would take it
        // for the manifest's.
        if (connection.isAskingPeer())
            qCInfo(lcAppState, "Waiting for the destination's answer to the open question");
        QCoro::Task<> handingOver = connection.handOverToTransfer();
        co_await std::move(handingOver);
        if (!current() || !engine || departed())
            co_return;
        // A cancel while the manifest was being built: starting the run now would clear it.
        if (!progress->isCancelled()) {
            SharedPlaces shared;
            if (const std::optional<UserMapping>& mapping = self->m_session.userMapper().mapping())
                shared = manifest.applyUserMapping(*mapping);
            // What the review screens chose last is what this transfer applies.
            self->applyTransferSettings();
            engine->prepare(manifest);
            // The files placed beside another, as this side's log names them whatever the end;
            // the destination tells where one whose name there was taken landed.
            progress->setSharedPlaces(shared.entries());
            self->setTransferProgress(progress);
            co_await engine->startTransfer();
        }
    } else {
        co_await engine->receiveTransfer();
        if (current())
            self->setTransferProgress(progress);
    }
}

QCoro::Task<> TransferController::resumeTransfer()
{
    if (QPointer<TransferEngine> engine = m_transferEngine.get())
        co_await engine->resumeTransfer();
}

QCoro::Task<> TransferController::cancelTransfer()
{
    QPointer<TransferController> self(this);
    const quint64 migration = m_session.migration();
    const std::shared_ptr<TransferProgress> progress = m_transferProgress;
    if (QPointer<TransferEngine> engine = m_transferEngine.get()) {
        m_cancelling = true;
        co_await engine->cancelAndCleanup();
        if (!self || migration != m_session.migration())
            co_return;
        m_cancelling = false;
    } else {
        progress->setCancelled(true);
        progress->endRun();
    }
    if (progress->isCancelled())
        qCInfo(lcAppState, "Transfer cancelled by the user");
    if (!progress->completedAt())
        progress->setCompletedAt(m_session.clock().now());
    m_session.goToNext();
}

QCoro::Task<> TransferController::endWithProgram()
{
    const QPointer<TransferController> self(this);
    const std::shared_ptr<TransferProgress> progress = m_transferProgress;
    Clock& clock = m_session.clock();
    const std::chrono::nanoseconds deadline = clock.monotonic() + kEndLimit;
    // Unattended, telemetry is the migration's only report: whatever stage the coordinator is
    // at, the end it posts is waited for, a while.
    if (ManagedCoordinator* managed = m_session.managedCoordinator())
        managed->endWithProgram();
    if (const QPointer<TransferEngine> engine = m_transferEngine.get()) {
        co_await engine->interrupt(MigrationOutcome::endedWithProgram(), kEndLimit);
        if (!self)
            co_return;
    }
    while (m_session.isManagedRunning() && clock.monotonic() < deadline) {
        co_await clock.sleep(kEndPoll);
        if (!self)
            co_return;
    }
    const std::optional<MigrationLog>& log = m_session.migrationLogger().currentLog();
    if (!log || log->overallStatus != MigrationLog::Status::inProgress)
        co_return;
    // Only waited (the source never sent its selection), now or in a migration left since: no
    // transfer to record, on either side.
    if (isLogOfRunWithoutManifest()) {
        qCInfo(lcAppState, "The program ends with no transfer begun; no migration log is written");
        co_return;
    }
    // A run this program's end cut short, or one that never reached its engine.
    if (!progress->isComplete() && !progress->isCancelled() && !progress->error()) {
        progress->setError(MigrationOutcome::endedWithProgram());
        progress->endRun();
    }
    if (!progress->completedAt())
        progress->setCompletedAt(m_session.clock().now());
    qCInfo(lcAppState, "Writing the migration log as the program ends");
    completeMigrationLog();
}

MigrationOutcome TransferController::migrationOutcome() const
{
    return MigrationOutcome::of(transferProgress());
}

TransferAccount TransferController::migrationAccount() const
{
    const TransferProgress& progress = transferProgress();
    TransferAccount account;
    // The settled account, with this side's lists when an earlier peer settled it without any.
    if (progress.agreedAccount()) {
        account = progress.account();
    } else {
        account = progress.ownAccount();
        // The source learns the destination's name from its answers, or from its engine, as the
        // destination told it.
        const QString told = peerHostname();
        const QString peerName =
            !told.isEmpty() ? told : (m_transferEngine ? m_transferEngine->sides().peerHostname : QString());
        account.nameMachines(m_session.deviceRole() == DeviceRole::source, m_session.hostName(), peerName);
        account.connectionType = transportName(m_session.connectionManager().activeTransport());
    }
    // The destination names each file where it is here, not by the source's folders.
    if (m_transferEngine && m_transferEngine->role() == DeviceRole::destination)
        account = account.withPathsAsPlaced([this](const QString& path) { return namedHere(path); });
    return account;
}

std::optional<QString> TransferController::appliedPolicyNote() const
{
    const std::optional<ConflictPolicy>& applied = transferProgress().appliedConflictPolicy();
    if (m_session.deviceRole() != DeviceRole::source || !applied || !m_transferEngine
        || *applied == m_transferEngine->conflictPolicy())
        return std::nullopt;
    return conflictPolicyName(*applied) + tr(", as the new computer decided; chosen here: ")
        + conflictPolicyName(m_transferEngine->conflictPolicy());
}

QString TransferController::conflictPolicyName(ConflictPolicy policy)
{
    switch (policy) {
    case ConflictPolicy::skip:
        return tr("Skip existing files");
    case ConflictPolicy::overwrite:
        return tr("Overwrite destination");
    case ConflictPolicy::keepNewer:
        return tr("Keep the newer file");
    case ConflictPolicy::ask:
        return tr("Ask for each conflict");
    }
    return {};
}

QString TransferController::peerHostname() const
{
    const std::optional<DiscoveredPeer>& peer = m_pairing.selectedPeer();
    return peer ? peer->hostname : m_session.peerHostname();
}

QString TransferController::namedHere(const QString& relativePath) const
{
    if (!m_transferEngine || m_transferEngine->role() != DeviceRole::destination)
        return relativePath;
    return m_transferEngine->placedPath(relativePath);
}

const QList<StagedPrefBundle>& TransferController::stagedBundles() const
{
    return m_session.stagedPrefService().staged();
}

PrefRestoreMode TransferController::restoreMode() const
{
    return m_session.stagedPrefService().restoreMode();
}

const std::optional<QString>& TransferController::homebrewDetectedAt() const
{
    return m_session.stagedPrefService().homebrewDetectedAt();
}

QDateTime TransferController::now() const
{
    return m_session.clock().now();
}

const std::optional<MigrationLog>& TransferController::migrationLog() const
{
    return m_session.migrationLogger().currentLog();
}

QStringList TransferController::userFolderLandings() const
{
    const std::optional<UserMapping>& mapping = m_session.userMapper().mapping();
    return mapping ? mapping->userFolders.landings() : QStringList();
}

bool TransferController::applyStagedPreferences(const QString& bundleKey)
{
    return m_session.stagedPrefService().applyManually(bundleKey);
}

void TransferController::discardStagedPreferences(const QString& bundleKey)
{
    StagedPrefService& service = m_session.stagedPrefService();
    try {
        service.stager().remove(bundleKey);
    } catch (const std::exception& error) {
        // Gone already, or not removable: the store's own listing says what is left.
        qCWarning(lcAppState, "Could not discard the staged preferences %s: %s",
                  Log::privateUtf8(bundleKey).constData(),
                  Log::privateUtf8(QString::fromUtf8(error.what())).constData());
    }
    service.setStaged(service.stager().listStaged());
}

// ---- The migration log.

void TransferController::startMigrationLog()
{
    const QString connection = connectionText(m_session.connectionManager().activeTransport());
    const QString peer = peerHostname();
    const QString peerName = peer.isEmpty() ? QStringLiteral("Unknown") : peer;
    const QString localHostname = m_session.hostName();
    const QString localSerial = m_session.serialNumber();
    const QString peerSerial = QStringLiteral("—");

    const ConfigurationProfileManager& profile = m_session.profileManager();
    if (m_session.deviceRole() == DeviceRole::source) {
        m_session.migrationLogger().startLog(localSerial, localHostname, peerSerial, peerName, connection,
                                   profile.isProfilePresent(), profile.brandingName());
    } else {
        m_session.migrationLogger().startLog(peerSerial, peerName, localSerial, localHostname, connection,
                                   profile.isProfilePresent(), profile.brandingName());
    }
}

void TransferController::completeMigrationLog()
{
    MigrationLogger& logger = m_session.migrationLogger();
    // Once finished, a record stays as it is, however often the completion is shown.
    if (!logger.currentLog() || logger.currentLog()->overallStatus != MigrationLog::Status::inProgress)
        return;
    // A run that only waited (the source never sent what it moves) has no transfer to record, on
    // either side; nor does the completion show a record of it.
    if (isLogOfRunWithoutManifest()) {
        qCInfo(lcAppState, "The migration ends before any transfer began; no migration log is written");
        logger.discardCurrentLog();
        return;
    }

    const TransferProgress& progress = transferProgress();
    const TransferAccount account = migrationAccount();
    logger.attachCategoryResults(progress);
    logger.attachTelemetry(progress, account, m_session.profileManager());
    // Both sides know the pair they agreed on; the rewrites are the destination's.
    if (const std::optional<UserMapping>& mapping = m_session.userMapper().mapping()) {
        const bool engine = m_transferEngine != nullptr;
        logger.attachUserMapping(*mapping, engine ? m_transferEngine->pathRewrites() : QList<PathRewriteLog>(),
                                 engine ? m_transferEngine->notRewritten() : QList<AccountedEntry>());
    }
    logger.attachAccount(account);
    logger.attachIDEs(m_session.engToolsDetector().inventory().ides);

    // The record's result is the one the completion screen tells.
    logger.completeLog(MigrationOutcome::of(progress).logStatus());
}

bool TransferController::isLogOfRunWithoutManifest() const
{
    const std::optional<MigrationLog>& log = m_session.migrationLogger().currentLog();
    return log && log->overallStatus == MigrationLog::Status::inProgress && log->id == m_logAwaitingManifest;
}

QCoro::Task<> TransferController::postMigrationLog()
{
    const std::optional<QUrl> endpoint = m_session.profileManager().logMigrationsToEndpoint();
    const std::optional<MigrationLog>& log = m_session.migrationLogger().currentLog();
    if (!endpoint || !log || log->overallStatus == MigrationLog::Status::inProgress || m_postedLogID == log->id)
        co_return;
    m_postedLogID = log->id;
    co_await m_session.migrationLogger().postLog(*endpoint);
}

} // namespace zuvo
