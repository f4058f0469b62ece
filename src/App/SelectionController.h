#pragma once

#include "App/StepController.h"
#include "DataCategories/DataCategoryManager.h"
#include "DataCategories/ManifestBuilder.h"
#include "DataCategories/Preflight/AppCompatibilityEntry.h"
#include "DataCategories/Preflight/IntendedWrites.h"
#include "DataCategories/Preflight/PreFlightReport.h"
#include "DataCategories/Preflight/PreFlightScanner.h"
#include "EngineeringTools/HomebrewStrategy.h"
#include "Platform/Completion.h"
#include "Platform/VolumeCapacity.h"
#include "Transfer/Accounts/UserAccount.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Files/MDMSafetyResult.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/ConflictPolicy.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace zuvo {


// The stage between pairing and the transfer: the account mapping, what moves (categories,
// folders, developer tools), the readiness checks, and the source's review with the
// destination's answer about the files it already has. Every field has a change signal, emitted
// only when a write changes it, except for the confirmed mapping and the pre-flight scanner,
// whose signals fire on every assignment.
//
// reset() drops the pre-flight report, its scanner and the destination-conflict check, and
// results of work started before a reset are dropped.
class SelectionController : public StepController {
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

    explicit SelectionController(AppState& state, QObject* parent = nullptr);

    // The peer does not tell its processor, so the developer-tools plan takes the destination to
    // have the source's.
    static std::optional<QString> destinationArchitecture() { return std::nullopt; }

    // ---- What the user chose.

    const std::optional<UserMapping>& confirmedUserMapping() const { return m_confirmedUserMapping; }
    void setConfirmedUserMapping(const std::optional<UserMapping>& mapping);
    ConflictPolicy conflictPolicy() const { return m_conflictPolicy; }
    void setConflictPolicy(ConflictPolicy policy);
    // Megabits per second; none for no limit.
    const std::optional<int>& maxTransferMbps() const { return m_maxTransferMbps; }
    void setMaxTransferMbps(std::optional<int> cap);
    // The conflict policy the transfer will apply: the profile's when it fixes one, else the
    // chosen one.
    ConflictPolicy conflictPolicyInForce() const;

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
    // A demonstration's made-up accounts, mapped.
    void loadDemonstrationAccounts();
    // Takes the mapper's mapping as the confirmed one, loads the categories afresh (filled with
    // made-up data in demo mode, else sized in the background) and moves on.
    void confirmUserMapping();

    // ---- Choosing what moves and the checks (the source's steps).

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
    // The user's choices in the developer-tools plan: an entry in or out, and how Homebrew moves.
    void toggleEngineeringItem(const QString& name);
    void setHomebrewStrategy(HomebrewStrategy strategy);
    // The user's choices of folders for the user files: one of the home's folders in or out, and
    // a folder of their own added (see DataCategoryManager::addCustomPath for what is refused).
    void toggleHomeFolder(const QString& name);
    // Lists the home's folders in the background unless they are listed or being listed.
    void listHomeFolders();
    // What the user chose for an application the destination lacks.
    void setApplicationChoice(AppCompatibilityEntry::UserChoice choice, const QString& id);
    // Opens the application's page in the software centre, where it has one.
    void openStorePage(const AppCompatibilityEntry& entry) const;
    std::optional<CustomFolderError> addCustomFolder(const QString& folder);
    // Sizes the manifest the transfer would send now and runs the readiness checks on it, for
    // the mapped destination home and the destination's reported space.
    QCoro::Task<> runPreflightChecks();
    // No blocker stands and no check runs.
    bool canLeavePreflightChecks() const;

    // ---- The review.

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
    // The files the current report's manifest would write, as the destination is asked about
    // them; none without a report.
    const IntendedWrites& intendedWrites() const { return m_intendedWrites; }

    // Source only: scans the selection into preFlightReport.
    QCoro::Task<> runPreFlightScan();
    // Source only: asks the destination which of the files the report's manifest would write
    // it already has (every file, each once) and puts its answer into the report, each conflict
    // with this side's size and time, unless the report changed meanwhile. Returns once the
    // answer came or kConflictCheckTimeout passed; a later answer still counts.
    QCoro::Task<> mergeDestinationConflictsIntoReport();
    // The review's report: scanned and checked against the destination unless there is one.
    QCoro::Task<> prepareReview();
    // A report exists, no scan runs and the destination's answer about existing files is not
    // awaited.
    bool canStartTransfer() const;

    // The source's manifest of the selection as it is now, built on the thread pool by the
    // categories' handlers, with what their listing found; the mapping is not applied. The
    // readiness checks, the review's report and the transfer all measure, show and send it.
    QCoro::Task<BuiltManifest> buildManifest() const;
    // Its manifest alone.
    QCoro::Task<TransferManifest> buildTransferManifest() const;

    // Going back from the review to the category choice: the report and its scanner go.
    void dropReport();
    // A new migration: no mapping, report, scanner, check or reported space, and no question
    // followed. The conflict policy and the cap stay.
    void reset();

Q_SIGNALS:
    void confirmedUserMappingChanged();
    void conflictPolicyChanged();
    void maxTransferMbpsChanged();
    void preFlightReportChanged();
    void preFlightScannerChanged();
    void preFlightScanRunningChanged();
    void destinationConflictCheckChanged();
    void destinationAwaitsUserChanged();
    void destinationQuestionOpenChanged();
    void destinationSpaceChanged();

private:
    void setPreFlightReport(const std::optional<PreFlightReport>& report);
    // A report from anywhere but the conflict check, with the files its manifest would write:
    // the check starts over for it.
    void replacePreFlightReport(const std::optional<PreFlightReport>& report, IntendedWrites writes = {});
    void setPreFlightScanner(std::shared_ptr<PreFlightScanner> scanner);
    void setPreFlightScanRunning(bool running);
    void setDestinationConflictCheck(DestinationConflictCheck check);
    void setDestinationAwaitsUser(bool awaits);
    void setDestinationQuestionOpen(bool open);

    // One question to the destination at a time: waits while another is open.
    static QCoro::Task<PreFlightConflictResponse> askDestination(QPointer<SelectionController> self,
                                                                 QStringList paths);
    // Asks whether the destination's user has started, until they have.
    static QCoro::Task<> followDestinationUser(QPointer<SelectionController> self, quint64 migration);
    static QCoro::Task<> askDestinationForConflicts(QPointer<SelectionController> self, IntendedWrites writes,
                                                    PreFlightReport asked, quint64 check, Completion<> settled);
    static QCoro::Task<> expireConflictCheck(QPointer<SelectionController> self, Clock& clock, quint64 check,
                                             Completion<> settled);
    void finishConflictCheck(quint64 check, const PreFlightReport& asked, const IntendedWrites& writes,
                             const std::optional<PreFlightConflictResponse>& answer);

    std::optional<UserMapping> m_confirmedUserMapping;
    ConflictPolicy m_conflictPolicy = ConflictPolicy::skip;
    std::optional<int> m_maxTransferMbps;
    std::optional<PreFlightReport> m_preFlightReport;
    IntendedWrites m_intendedWrites;
    // Shared with a scan that runs while the scanner is dropped.
    std::shared_ptr<PreFlightScanner> m_preFlightScanner;
    bool m_preFlightScanRunning = false;
    DestinationConflictCheck m_destinationConflictCheck = DestinationConflictCheck::notRun;
    bool m_destinationAwaitsUser = false;
    bool m_followingDestinationUser = false;
    bool m_destinationQuestionOpen = false;
    std::optional<VolumeCapacity> m_destinationSpace;

    // Rises whenever the report is replaced or a new conflict check starts.
    quint64 m_conflictCheck = 0;
    // Rises with every device-management check: only the newest reports its result.
    quint64 m_safetyCheck = 0;
};

} // namespace zuvo
