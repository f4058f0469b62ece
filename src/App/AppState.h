#pragma once

#include "App/AppServices.h"
#include "App/ManagedCoordinator.h"
#include "App/MigrationOutcome.h"
#include "App/MigrationStep.h"
#include "ConnectionManager/ConnectionError.h"
#include "ConnectionManager/DisconnectionReason.h"
#include "ConnectionManager/DiscoveredPeer.h"
#include "DataCategories/Preflight/IntendedWrites.h"
#include "DataCategories/Preflight/PreFlightDirectoryNode.h"
#include "DataCategories/Preflight/PreFlightReport.h"
#include "DataCategories/Preflight/PreFlightScanner.h"
#include "Platform/Completion.h"
#include "Platform/VolumeCapacity.h"
#include "Transfer/Accounts/UserAccount.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Files/MDMSafetyResult.h"
#include "Transfer/Model/DeviceRole.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Model/TransferProgress.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/Wire/ConflictPolicy.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/TransferAccount.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace zuvo {

// The one application state: it owns the long-lived services, holds what the user has chosen
// so far and the objects of the migration under way, and walks the wizard. Only goToNext(),
// goBack() and reset() change the step. Lives on the main thread; every field has a change
// signal, emitted only when a write changes the field, except for the confirmed mapping, the
// engine, the pre-flight scanner and the managed coordinator, whose signals fire on every
// assignment.
//
// Pairing finishes only when it happened: the destination's typed code is proved to the source
// over the live session, the source completes once the connection manager recorded both
// confirmations (after it published the session), and outside demo mode nothing advances past
// pairing without a session. A new migration starts clean: reset() also drops the pre-flight
// report, its scanner and the destination-conflict check, and results of work started before a
// reset are dropped.
class AppState : public QObject {
    Q_OBJECT

public:
    // Where the question to the destination about files it already has stands.
    enum class DestinationConflictCheck {
        // Not asked for the current report.
        notRun,
        // Asked; the answer is awaited. The migration should not start yet.
        pending,
        // The report carries the destination's answer.
        done,
        // No usable answer came (an error, or none within kConflictCheckTimeout).
        failed,
    };
    static constexpr std::chrono::seconds kConflictCheckTimeout{30};
    // How often the source asks again while the destination's user has not started.
    static constexpr std::chrono::seconds kDestinationUserPoll{2};

    // Demo mode.
    static constexpr const char* kDemoPairingCode = "737373";
    static constexpr const char* kFallbackDemoPairingCode = "650318";
    static constexpr qint64 kDemoTotalFiles = 14'231;
    static constexpr int kDemoTicks = 60;
    static constexpr std::chrono::milliseconds kDemoTickInterval{200};
    static constexpr std::chrono::milliseconds kDemoFinalPause{500};

    explicit AppState(AppServices services, QObject* parent = nullptr);
    ~AppState() override;

    // ---- The services, made once and kept for the life of the state.

    ConfigurationProfileManager& profileManager() const { return *m_services.profileManager; }
    DataCategoryManager& categoryManager() const { return *m_services.categoryManager; }
    ConnectionManager& connectionManager() const { return *m_services.connectionManager; }
    MigrationLogger& migrationLogger() const { return *m_services.migrationLogger; }
    StagedPrefService& stagedPrefService() const { return *m_services.stagedPrefService; }
    AppCompatibilityManager& appCompatibility() const { return *m_services.appCompatibility; }
    UserAccountMapper& userMapper() const { return *m_services.userMapper; }
    PermissionsCorrector& permissionsCorrector() const { return *m_services.permissionsCorrector; }
    HomeFolderScanner& homeFolderScanner() const { return *m_services.homeFolderScanner; }
    EngineeringToolsDetector& engToolsDetector() const { return *m_services.engToolsDetector; }
    EngineeringMigrationPlan& engToolsPlan() const { return *m_services.engToolsPlan; }
    SpaceValidator& spaceValidator() const { return *m_services.spaceValidator; }
    PreflightChecker& preflightChecker() const { return *m_services.preflightChecker; }
    // The home folder of the user running the application.
    const QString& homeFolder() const { return m_services.homeFolder; }
    // This machine's name and the user running the application, as the peer sees them.
    const QString& hostName() const { return m_services.hostName; }
    const QString& loginName() const { return m_services.loginName; }
    Clock& clock() const { return *m_services.clock; }

    // ---- Wizard state.

    MigrationStep currentStep() const { return m_currentStep; }
    const std::optional<DeviceRole>& deviceRole() const { return m_deviceRole; }
    void setDeviceRole(std::optional<DeviceRole> role);
    const std::optional<DiscoveredPeer>& selectedPeer() const { return m_selectedPeer; }
    // A peer with the identifier of the stored one replaces it without a notification.
    void setSelectedPeer(const std::optional<DiscoveredPeer>& peer);
    const std::optional<QString>& pairingCode() const { return m_pairingCode; }
    void setPairingCode(const std::optional<QString>& code);
    bool isPairingConfirmed() const { return m_isPairingConfirmed; }
    bool demoMode() const { return m_demoMode; }
    void setDemoMode(bool on);
    const std::optional<UserMapping>& confirmedUserMapping() const { return m_confirmedUserMapping; }
    void setConfirmedUserMapping(const std::optional<UserMapping>& mapping);

    // The progress the screens observe: a fresh one, the engine's own once an engine exists,
    // or whatever the transfer screen puts in place.
    TransferProgress& transferProgress() const { return *m_transferProgress; }
    const std::shared_ptr<TransferProgress>& sharedTransferProgress() const { return m_transferProgress; }
    void setTransferProgress(std::shared_ptr<TransferProgress> progress);
    TransferEngine* transferEngine() const { return m_transferEngine.get(); }
    // An upper-case UUID, new at start and at every reset.
    const QString& transferID() const { return m_transferID; }
    // Takes up an unfinished transfer under its identifier, before its engine is made.
    void setTransferID(const QString& id);

    ConflictPolicy conflictPolicy() const { return m_conflictPolicy; }
    void setConflictPolicy(ConflictPolicy policy);
    // Megabits per second; none for no limit.
    const std::optional<int>& maxTransferMbps() const { return m_maxTransferMbps; }
    void setMaxTransferMbps(std::optional<int> cap);

    const std::optional<PreFlightReport>& preFlightReport() const { return m_preFlightReport; }
    PreFlightScanner* preFlightScanner() const { return m_preFlightScanner.get(); }
    bool preFlightScanRunning() const { return m_preFlightScanRunning; }
    DestinationConflictCheck destinationConflictCheck() const { return m_destinationConflictCheck; }
    // Source: the destination said in its last answer that its user has not yet started that
    // side of the transfer (the receiving account is still being chosen there), so a transfer
    // would wait for them. Asked again every kDestinationUserPoll until they have; the
    // destination's answer about existing files is then asked anew, for the account they
    // confirmed. False after a reset.
    bool destinationAwaitsUser() const { return m_destinationAwaitsUser; }
    // A question to the destination is on the connection; another waits for its answer.
    bool isDestinationQuestionOpen() const { return m_destinationQuestionOpen; }

    ManagedCoordinator* managedCoordinator() const { return m_managedCoordinator.get(); }

    // Why this machine's last pairing attempt failed (a connect, the exchange, an expired
    // session), until the next attempt; nothing while none failed.
    const std::optional<ConnectionError>& pairingError() const { return m_pairingError; }
    // True while the destination connects for or proves the typed code.
    bool isPairingInProgress() const { return m_isPairingInProgress; }

    // ---- The step machine.

    // One step on; the destination goes from the account mapping straight to the transfer.
    // Nothing at the last step.
    void goToNext();
    // One step back; the destination skips the source's review steps. Leaving the review for
    // the account mapping drops the confirmed mapping; leaving the checks for the category
    // choice drops the pre-flight report and its scanner. Nothing at the first step.
    void goBack();
    // Back to the welcome step for a new migration on the same services: role, peer, code,
    // pairing, demo flag, mapping, engine, pre-flight results and the destination's reported
    // space go, progress and transfer identifier are new, and the connection manager stops,
    // disconnects and is idle. The conflict policy, the cap and the services' own state stay.
    void reset();

    // ---- What the onboarding screens do.

    // The welcome screen's demo entry: demo mode on, the made-up sources listed and Thunderbolt as
    // the link.
    void startDemoMode();
    // Why the profile does not let this machine reach a source over `transport`; nothing when it
    // may.
    std::optional<QString> transportRefusal(TransportType transport) const;
    // The role screen's choice: the source advertises this machine under its host and user
    // names (its code comes when a destination connects), the destination browses (in a
    // demonstration it lists the made-up sources instead, however often it comes back here); then
    // on to discovery.
    void chooseRole(DeviceRole role);
    // Discovery could not start, or stopped working: advertising (the source) or browsing (the
    // destination) starts again. A demonstration's destination lists its made-up sources again.
    void retryDiscovery();
    // The destination's choice of a source: selected, on to pairing, and (outside demo mode)
    // connected in the background; a failed connect is kept in pairingError.
    void selectPeer(const DiscoveredPeer& peer);
    // The destination's typed code. In demo mode it must equal the demo code. Otherwise it is
    // proved to the source over the connection (a new one when the last attempt closed it):
    // paired, the handshake completes and the wizard moves to the account mapping; not paired,
    // pairingError says why and the step stays. Ignored while an attempt runs.
    QCoro::Task<> submitPairingCode(QString code);
    // Try Again after the pairing session ended: the source starts a new session with a new
    // code and all its attempts, the destination connects anew to its chosen source (whose new
    // session starts with that connection).
    void retryPairing();
    // Cancel on the pairing step, on either side: the connection and the pairing session end,
    // advertising or browsing go on, and the wizard steps back to discovery.
    void cancelPairing(DisconnectionReason reason);

    // ---- The account mapping.

    // Lists this machine's accounts for both sides and, when the choice is obvious and nothing
    // is mapped yet, chooses and maps them. True when it made a mapping.
    QCoro::Task<bool> scanAccountsAndChooseObvious();
    // The account the data comes from; mapped onto the chosen receiving account when there is
    // one. True when it made a mapping.
    bool chooseSourceAccount(const UserAccount& account);
    // The account that receives the data; mapped from the chosen source account, else from the
    // first one listed. True when it made a mapping.
    bool chooseDestinationAccount(const UserAccount& account);
    // The device-management check of the machine for the chosen receiving account, run off the
    // main thread. Nothing when no account is chosen, or when a newer check started meanwhile
    // (its result is the one that counts).
    QCoro::Task<std::optional<MDMSafetyResult>> checkDestinationSafety();
    // Whether either chosen account has its home on a network server, which is not supported.
    bool selectionHasNetworkHome() const;
    // Whether the mapper's mapping may be confirmed: there is one and no home is on the network.
    bool canConfirmUserMapping() const;
    // Whether the chosen receiving account's documents folder (where its user-dirs.dirs puts it)
    // holds anything of the account's own, hidden entries included: what this application keeps
    // or leaves in a home does not count. A missing or unreadable folder holds nothing.
    bool destinationHasExistingFiles() const;
    // The conflict policy the transfer will apply: the profile's when it fixes one, else the
    // chosen one.
    ConflictPolicy conflictPolicyInForce() const;
    // Takes the mapper's mapping as the confirmed one, loads the categories afresh (filled with
    // made-up data in demo mode, else sized in the background) and moves on.
    void confirmUserMapping();

    // ---- Migration operations.

    // Builds this side's engine on the connection manager's session unless one exists, marks the
    // pairing confirmed and moves on. Outside demo mode nothing happens without a live session.
    void completePairingHandshake();
    // Builds, configures and stores this side's engine: the transfer key, the profile's or the
    // chosen conflict policy and cap, and on the destination the staged-preference service and
    // the category callback. Nothing without a role.
    void createTransferEngine(std::shared_ptr<TransferConnection> connection);
    // Hands the conflict policy and cap in force now to the engine (the profile's when it fixes
    // them), as the transfer starts.
    void applyTransferSettings();
    // Source only: scans the selection into preFlightReport.
    QCoro::Task<> runPreFlightScan();
    // Source only: asks the destination which of the files the report's manifest would write
    // it already has (every file, each once) and puts its answer into the report, each conflict
    // with this side's size and time, unless the report changed meanwhile. Returns once the
    // answer came or kConflictCheckTimeout passed; a later answer still counts.
    QCoro::Task<> mergeDestinationConflictsIntoReport();
    // The files the current report's manifest would write, as the destination is asked about
    // them; none without a report.
    const IntendedWrites& intendedWrites() const { return m_intendedWrites; }
    // In managed deployment mode: makes the coordinator once and runs it.
    QCoro::Task<> bootstrapManagedModeIfNeeded();
    // A new record in progress for this migration, as the logger's current log.
    void startMigrationLog();
    // Fills the current record from the progress and finishes it; only a record in progress.
    void completeMigrationLog();
    // Posts the finished current record to the profile's log endpoint, once per record; never in
    // demo mode.
    QCoro::Task<> postMigrationLog();

    // ---- Choosing what moves, the checks and the review (the source's steps).

    // The file system of the destination home as the destination last reported it; nothing
    // until it did and after a reset. Space verdicts go by these figures only: this machine's
    // disk says nothing about the destination's.
    const std::optional<VolumeCapacity>& destinationSpace() const { return m_destinationSpace; }
    void setDestinationSpace(const std::optional<VolumeCapacity>& space);
    // What the transfer needs room for: the selected categories and the developer-tools plan.
    quint64 requiredTransferSize() const;
    // The profile's limit on the selected categories in bytes; nothing without one.
    std::optional<quint64> transferSizeLimit() const;
    // The selected categories (the developer-tools plan aside) are strictly over the limit.
    bool selectionExceedsLimit() const;
    // Judges requiredTransferSize() against destinationSpace() in the space validator.
    void checkDestinationSpace();
    // Once the home-folder scanner has listed the home, the user files' estimate is its selected
    // folders and the folders added to them.
    void syncUserFilesSize();
    // Selecting this category needs the user's explicit consent first: secrets move only by
    // choice.
    bool categoryNeedsConsent(const QString& categoryID) const;
    // Flips a category, consent given where it is needed. Selecting application data lists the
    // applications anew, in the background.
    void toggleCategory(const QString& categoryID);
    // What the category step does whenever it is shown: the space check, the size estimates of
    // categories that have none and are not being measured (not in demo mode), the application list
    // when application data is selected and none is listed (not in demo mode), and the
    // developer-tools scan (the demo inventory in demo mode) until one has been made.
    void prepareManifestStep();
    // Whether the category step may move on: something selected, sizes known, within the
    // profile's limit and, when the destination's space is known, enough of it.
    bool canLeaveManifest() const;
    // Fills the developer-tools detector and plan for the screens that show them, once per
    // process: the demo inventory in demo mode, else a scan in the background. Nothing once a
    // scan has been made or while one runs, so the user's choices in the plan stay.
    void loadEngineeringTools();
    // Scans the developer tools in the background and rebuilds the plan from what it found.
    void startEngineeringToolsScan();
    // Demo mode: the made-up developer tools, as if scanned, and the plan built from them.
    void loadDemoEngineeringTools();
    // Sizes the manifest the transfer would send now and runs the readiness checks on it, for
    // the mapped destination home and the destination's reported space.
    QCoro::Task<> runPreflightChecks();
    // No blocker stands and no check runs.
    bool canLeavePreflightChecks() const;
    // The review's report: scanned and checked against the destination unless there is one.
    QCoro::Task<> prepareReview();
    // A report exists, no scan runs and the destination's answer about existing files is not
    // awaited.
    bool canStartTransfer() const;

    // ---- The transfer and its end.

    // The transfer screen's start, once per transfer identifier however often the screen
    // appears. Opens the migration log; in demo mode runs the simulation instead. Without an
    // engine only the totals of the selection are shown. Otherwise the engine gets the account
    // mapping and runs on in the background: the source builds its manifest off the main thread,
    // applies the mapping, hands the engine the conflict policy and cap in force and sends; the
    // destination receives. A run that ends complete, cancelled or failed is stamped with its end
    // and the wizard moves on to the completion, unless a new migration began meanwhile.
    void startTransfer();
    bool isTransferStarted() const { return m_startedTransferID == m_transferID; }
    // The source's manifest of the selection as it is now, built on the thread pool by the
    // categories' handlers, with what their listing found; the mapping is not applied. The
    // readiness checks, the review's report and the transfer all measure, show and send it.
    QCoro::Task<BuiltManifest> buildManifest() const;
    // Its manifest alone.
    QCoro::Task<TransferManifest> buildTransferManifest() const;
    // Resumes a paused transfer; nothing without an engine.
    QCoro::Task<> resumeTransfer();
    // The user's cancel, unconfirmed: the run stops (the destination removes what it received)
    // and the wizard moves on to the completion unless a new migration began meanwhile. Without
    // an engine the progress shows the cancel, so no simulated or idle transfer ends as a
    // success.
    QCoro::Task<> cancelTransfer();
    // How the migration went, from the progress; on the destination the verification is the
    // count of mismatches the source reported when it ended. The log's result is the same.
    MigrationOutcome migrationOutcome() const;
    // The account of the transfer both sides settled, or until then this side's own with the
    // machines and the link as this side knows them.
    TransferAccount migrationAccount() const;
    // Takes a staged bundle out of the store, whether or not it is still there, and lists the
    // store again.
    void discardStagedPreferences(const QString& bundleKey);

    // ---- Demo mode.

    // Three made-up sources, all with the demo code.
    static const QList<DiscoveredPeer>& demoPeers();
    void demoSelectPeer(const DiscoveredPeer& peer);
    void demoConfirmPairing();
    // Selects every category and fills in made-up sizes and compatibility entries.
    void demoConfirmUserMapping();
    // Made-up accounts, one to send from and two to receive into, with a mapping between the
    // first of each.
    void demoLoadAccounts();
    // The device-management check as a managed, encrypted machine would pass it.
    static MDMSafetyResult demoSafetyResult();
    // Fills the progress as a twelve-second transfer would, then moves on to the completion.
    // Stops when the progress is cancelled or no longer transferring.
    void demoStartTransfer();

Q_SIGNALS:
    void currentStepChanged();
    void deviceRoleChanged();
    void selectedPeerChanged();
    void pairingCodeChanged();
    void isPairingConfirmedChanged();
    void demoModeChanged();
    void confirmedUserMappingChanged();
    void transferProgressChanged();
    void transferEngineChanged();
    void transferIDChanged();
    void conflictPolicyChanged();
    void maxTransferMbpsChanged();
    void preFlightReportChanged();
    void preFlightScannerChanged();
    void preFlightScanRunningChanged();
    void destinationConflictCheckChanged();
    void destinationAwaitsUserChanged();
    void destinationQuestionOpenChanged();
    void destinationSpaceChanged();
    void managedCoordinatorChanged();
    void pairingErrorChanged();
    void isPairingInProgressChanged();

private:
    struct DemoCategory {
        QString id;
        QString name;
        quint64 totalBytes = 0;
        qint64 fileCount = 0;
    };

    // The one place where engines are made.
    std::unique_ptr<TransferEngine> makeTransferEngine(DeviceRole role, std::shared_ptr<TransferConnection> connection);
    void configureStagedPreferences(TransferEngine& engine);
    bool hasLiveSession() const;
    void observePairingConfirmations();
    void showSessionCode();
    // True once connected; a failure is kept in pairingError.
    QCoro::Task<bool> connectToSelectedPeer();
    void startConnectingToSelectedPeer();
    // Advertising on the source, browsing on the destination.
    void startLooking();

    void setCurrentStep(MigrationStep step);
    void setPairingConfirmed(bool confirmed);
    void setTransferEngine(std::unique_ptr<TransferEngine> engine);
    void setPreFlightReport(const std::optional<PreFlightReport>& report);
    // A report from anywhere but the conflict check, with the files its manifest would write:
    // the check starts over for it.
    void replacePreFlightReport(const std::optional<PreFlightReport>& report, IntendedWrites writes = {});
    void setPreFlightScanner(std::shared_ptr<PreFlightScanner> scanner);
    void setPreFlightScanRunning(bool running);
    void setDestinationConflictCheck(DestinationConflictCheck check);
    void setDestinationAwaitsUser(bool awaits);
    void setDestinationQuestionOpen(bool open);
    void setManagedCoordinator(std::unique_ptr<ManagedCoordinator> coordinator);
    void setPairingError(const std::optional<ConnectionError>& error);
    void setPairingInProgress(bool inProgress);

    // One question to the destination at a time: waits while another is open.
    static QCoro::Task<PreFlightConflictResponse> askDestination(QPointer<AppState> self, QStringList paths);
    // Asks whether the destination's user has started, until they have.
    static QCoro::Task<> followDestinationUser(QPointer<AppState> self, quint64 migration);
    static QCoro::Task<> askDestinationForConflicts(QPointer<AppState> self, IntendedWrites writes,
                                                    PreFlightReport asked, quint64 check, Completion<> settled);
    static QCoro::Task<> expireConflictCheck(QPointer<AppState> self, Clock& clock, quint64 check,
                                             Completion<> settled);
    void finishConflictCheck(quint64 check, const PreFlightReport& asked, const IntendedWrites& writes,
                             const std::optional<PreFlightConflictResponse>& answer);

    static QCoro::Task<> runTransfer(QPointer<AppState> self, QPointer<TransferEngine> engine, quint64 migration);
    // The run itself: on the source the manifest built from the selection, then the engine's run.
    static QCoro::Task<> runStartedTransfer(QPointer<AppState> self, QPointer<TransferEngine> engine,
                                            std::shared_ptr<TransferProgress> progress);

    QList<DemoCategory> demoTransferCategories() const;
    static QCoro::Task<> runDemoTransfer(QPointer<AppState> self, std::shared_ptr<TransferProgress> progress,
                                         QList<DemoCategory> categories, quint64 total, quint64 migration);

    AppServices m_services;

    MigrationStep m_currentStep = MigrationStep::welcome;
    std::optional<DeviceRole> m_deviceRole;
    std::optional<DiscoveredPeer> m_selectedPeer;
    std::optional<QString> m_pairingCode;
    bool m_isPairingConfirmed = false;
    bool m_demoMode = false;
    std::optional<UserMapping> m_confirmedUserMapping;
    std::shared_ptr<TransferProgress> m_transferProgress;
    std::unique_ptr<TransferEngine> m_transferEngine;
    QString m_transferID;
    ConflictPolicy m_conflictPolicy = ConflictPolicy::skip;
    std::optional<PreFlightReport> m_preFlightReport;
    IntendedWrites m_intendedWrites;
    // Shared with a scan that runs while the scanner is dropped.
    std::shared_ptr<PreFlightScanner> m_preFlightScanner;
    bool m_preFlightScanRunning = false;
    std::optional<int> m_maxTransferMbps;
    std::unique_ptr<ManagedCoordinator> m_managedCoordinator;
    DestinationConflictCheck m_destinationConflictCheck = DestinationConflictCheck::notRun;
    bool m_destinationAwaitsUser = false;
    bool m_followingDestinationUser = false;
    bool m_destinationQuestionOpen = false;
    std::optional<ConnectionError> m_pairingError;
    bool m_isPairingInProgress = false;
    std::optional<VolumeCapacity> m_destinationSpace;

    // Rises at every reset: work started for an earlier migration finds it changed and drops
    // its result.
    quint64 m_migration = 0;
    // Rises whenever the report is replaced or a new conflict check starts.
    quint64 m_conflictCheck = 0;
    // Rises with every connection attempt: a superseded attempt reports nothing.
    quint64 m_connectAttempt = 0;
    // Rises with every device-management check: only the newest reports its result.
    quint64 m_safetyCheck = 0;
    bool m_bothPairingConfirmations = false;
    // The transfer identifier whose transfer was started, so a transfer starts once.
    std::optional<QString> m_startedTransferID;
    // The record last posted, so a record is posted once.
    std::optional<QString> m_postedLogID;
};

} // namespace zuvo
