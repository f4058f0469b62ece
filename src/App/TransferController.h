#pragma once

#include "App/StepController.h"
#include "App/ManagedCoordinator.h"
#include "App/MigrationOutcome.h"
#include "ConfigurationProfile/ManagedDeploymentConfig.h"
#include "Logging/MigrationLog.h"
#include "PrefRestore/PrefRestoreMode.h"
#include "App/ListModel.h"
#include "PrefRestore/StagedPrefBundle.h"
#include "ConnectionManager/DiscoveredPeer.h"
#include "Transfer/Model/DeviceRole.h"
#include "Transfer/Model/TransferProgress.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/Wire/TransferAccount.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

#include <memory>
#include <optional>

namespace zuvo {

class PairingController;
class ReviewController;
class SelectionController;

// The stage from the start of the transfer to its completion: this side's engine, the progress
// the screens observe, the run itself, its cancel and resume, the outcome, the migration log and
// the staged preferences the completion offers. Every field has a change signal, emitted only
// when a write changes it, except for the engine, whose signal fires on every assignment.
class TransferController : public StepController {
    Q_OBJECT

public:
    // How long a started transfer runs before its cancel is offered.
    static constexpr std::chrono::seconds kCancelOfferDelay{30};

    TransferController(Session& session, PairingController& pairing, SelectionController& selection,
                       ReviewController& review, QObject* parent = nullptr);
    ~TransferController() override;

    // The progress the screens observe: a fresh one, the engine's own once an engine exists,
    // or whatever the transfer screen puts in place.
    const TransferProgress& transferProgress() const { return *m_transferProgress; }
    const std::shared_ptr<TransferProgress>& sharedTransferProgress() const { return m_transferProgress; }
    void setTransferProgress(std::shared_ptr<TransferProgress> progress);
    // This side has an engine to run the transfer on.
    bool hasTransferEngine() const { return m_transferEngine != nullptr; }
    // The session's (see Session::transferID).
    const QString& transferID() const;
    void setTransferID(const QString& id);

    // Builds, configures and stores this side's engine: the transfer key, the profile's or the
    // chosen conflict policy and cap, and on the destination the staged-preference service and
    // the category callback. Nothing without a role. Made by itself when the pairing completes.
    void createTransferEngine(std::shared_ptr<TransferConnection> connection);
    // Hands the conflict policy and cap in force now to the engine (the profile's when it fixes
    // them), as the transfer starts.
    void applyTransferSettings();

    // The transfer screen's start, once per transfer identifier however often the screen
    // appears. Opens the migration log. Without an engine a made-up other computer plays the
    // transfer (see PeerLink::playTransfer), and otherwise only the totals of the selection are
    // shown. Otherwise the transfer runs on in the
    // background (runTransfer()); a run that ends complete, cancelled or failed is stamped with
    // its end and the wizard moves on to the completion, unless a new migration began meanwhile.
    // What the run did not expect ends it as failed.
    void startTransfer();
    // Runs this side's transfer on its engine and returns when it has ended, however it ended
    // (the progress tells): the engine gets the account mapping and the names of the machines;
    // the source builds its manifest off the main thread, waits for the destination's user and
    // for an open question's answer, applies the mapping, hands the engine the conflict policy
    // and cap in force and sends; the destination receives. Nothing without an engine. Throws
    // only what the run did not expect.
    QCoro::Task<> runTransfer();
    bool isTransferStarted() const { return m_startedTransferID == transferID(); }
    // The transfer's cancel is offered: kCancelOfferDelay after it started, until a new
    // migration begins.
    bool isCancelOffered() const { return m_cancelOffered; }
    // Resumes a paused transfer; nothing without an engine.
    QCoro::Task<> resumeTransfer();
    // The user's cancel, unconfirmed: the run stops and the other side hears of it at once; once
    // it answered (or did not in time) and the destination removed what it received, the wizard
    // moves on to the completion unless a new migration began meanwhile. Without an engine the
    // progress shows the cancel, so no simulated or idle transfer ends as a success.
    QCoro::Task<> cancelTransfer();
    // How the migration went, from the progress; on the destination the verification is the
    // count of mismatches the source reported when it ended. The log's result is the same.
    MigrationOutcome migrationOutcome() const;
    // The account of the transfer both sides settled, or until then this side's own with the
    // machines and the link as this side knows them; its files named as namedHere() names them.
    TransferAccount migrationAccount() const;
    // Source: the conflict policy the destination applied to the files it already had, when it
    // is not the one chosen here ("Skip existing files, as the new computer decided; chosen here:
    // Keep the newer file"); nothing otherwise.
    std::optional<QString> appliedPolicyNote() const;
    // "Skip existing files", ...
    static QString conflictPolicyName(ConflictPolicy policy);
    // Where the source's user folders landed under another name ("Dokumente → Documents").
    QStringList userFolderLandings() const;
    // A file of the transfer as this side names it: the destination by where it landed, in its
    // own user folders; the source by its path.
    QString namedHere(const QString& relativePath) const;
    // The other computer's name: the source this side chose, or the destination as its answers
    // told it; empty when not known.
    QString peerHostname() const;
    // Takes a staged bundle out of the store, whether or not it is still there, and lists the
    // store again.
    void discardStagedPreferences(const QString& bundleKey);
    // Restores a staged bundle now, as the user asked; false when it could not be.
    bool applyStagedPreferences(const QString& bundleKey);
    // The preference bundles staged for applications not yet ready on this machine, how they
    // restore, and where Homebrew was found here (nothing when it was not).
    const QList<StagedPrefBundle>& stagedBundles() const;
    // The same as a model that changes bundle by bundle, each known by its key.
    const ListModel<StagedPrefBundle>& stagedBundleModel() const { return m_stagedBundleModel; }
    PrefRestoreMode restoreMode() const;
    const std::optional<QString>& homebrewDetectedAt() const;
    // The time now as this migration's clock tells it, which the bundles' expiry is read against.
    QDateTime now() const;
    // The record of this migration as the log holds it now; nothing before one was started.
    const std::optional<MigrationLog>& migrationLog() const;

    // A new record in progress for this migration, as the logger's current log.
    void startMigrationLog();
    // Fills the current record from the progress and finishes it; only a record in progress.
    // A run on an engine that never sent or received its manifest keeps no record: it is dropped.
    void completeMigrationLog();
    // Posts the finished current record to the profile's log endpoint, once per record; a record
    // kept in memory only (a demonstration's) never.
    QCoro::Task<> postMigrationLog();

    // The peer of this migration as the destination chose it; nothing on the source, which is
    // chosen.
    const std::optional<DiscoveredPeer>& peer() const;
    // The source's transfer waits for the destination's user to start that side.
    bool destinationAwaitsUser() const;

    // Managed deployment mode runs the whole migration through its coordinator, made once and
    // started here.
    QCoro::Task<> bootstrapManagedModeIfNeeded();
    // Where the coordinator says the unattended migration stands; validating until there is one.
    const ManagedState& managedState() const;
    // The unattended deployment as the profile sets it: the branding and the user it runs for.
    ManagedDeploymentConfig managedDeployment() const;

    // A new migration: no engine and a fresh progress.
    void reset();

    // The program ends (its window closed, Quit, or a signal that ends it) with this stage where
    // it is: a transfer still running ends as interrupted by this program's end, keeping what
    // arrived (the destination its checkpoint), and a migration log in progress is written with
    // what arrived and why it ended, unless its run never sent or received its manifest, however
    // long ago that run ended; unattended, the coordinator posts that end. Returns once all is
    // done, at the latest about kEndLimit after the call.
    QCoro::Task<> endWithProgram();
    static constexpr std::chrono::seconds kEndLimit{5};
    static constexpr std::chrono::milliseconds kEndPoll{50};

Q_SIGNALS:
    void managedStateChanged();
    void managedDeploymentChanged();
    void peerChanged();
    void destinationAwaitsUserChanged();
    void transferProgressChanged();
    void transferEngineChanged();
    void transferIDChanged();
    void isCancelOfferedChanged();
    void stagedBundlesChanged();
    void restoreModeChanged();
    void homebrewDetectedAtChanged();
    void migrationLogChanged();
    // The link in use changed, which the account names until both sides settled it.
    void linkChanged();

private:
    // The one place where engines are made.
    std::unique_ptr<TransferEngine> makeTransferEngine(DeviceRole role, std::shared_ptr<TransferConnection> connection);
    void configureStagedPreferences(TransferEngine& engine);
    // Destination: the engine's mapping names the home received into, whose account's installed
    // applications the received application data is judged by.
    void followReceivingHome(TransferEngine& engine);
    void setTransferEngine(std::unique_ptr<TransferEngine> engine);
    void setCancelOffered(bool offered);
    // The current record is in progress for a run on an engine that has sent or received no
    // manifest: nothing was transferred, and no migration log is kept.
    bool isLogOfRunWithoutManifest() const;
    // The paired connection ended without this side ending it: before the transfer began, the
    // migration cannot go on. The source waits for a destination again at once; the destination
    // records why for every screen to show.
    void hearPeerLeave(const ConnectionError& why);
    static QCoro::Task<> offerCancelLater(QPointer<TransferController> self, quint64 migration);

    // The interactive run: runTransfer(), then on to the completion.
    static QCoro::Task<> runThenComplete(QPointer<TransferController> self, QPointer<TransferEngine> engine,
                                         quint64 migration);
    // The run itself: on the source the manifest built from the selection, then the engine's run.
    static QCoro::Task<> runOnEngine(QPointer<TransferController> self, QPointer<TransferEngine> engine);

    PairingController& m_pairing;
    SelectionController& m_selection;
    ReviewController& m_review;
    std::shared_ptr<TransferProgress> m_transferProgress;
    // Reached by the composition that owns this controller, never through it.
    friend class AppState;
    std::unique_ptr<TransferEngine> m_transferEngine;
    // The transfer identifier whose transfer was started, so a transfer starts once.
    std::optional<QString> m_startedTransferID;
    // The record last posted, so a record is posted once.
    std::optional<QString> m_postedLogID;
    bool m_cancelOffered = false;
    // The record started for a run on an engine, until that engine has a manifest.
    std::optional<QString> m_logAwaitingManifest;
    // This side's user cancelled: the cancel moves on to the completion once the other side
    // answered and what was received is removed, not the end of the run.
    bool m_cancelling = false;
    ListModel<StagedPrefBundle> m_stagedBundleModel{[](const StagedPrefBundle& bundle) { return bundle.id; }};
};

} // namespace zuvo
