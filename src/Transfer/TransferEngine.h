#pragma once

#include "Platform/Clock.h"
#include "Platform/Completion.h"
#include "Transfer/Accounts/PathRewriteLog.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Destination/ReceivingHomeAccess.h"
#include "Transfer/LifetimeGuard.h"
#include "Transfer/Model/CategoryHandlerTable.h"
#include "Transfer/Model/DeviceRole.h"
#include "Transfer/Model/HandedOverFile.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Model/TransferProgress.h"
#include "Transfer/ThrottleBudget.h"
#include "Transfer/TransferChannel.h"
#include "Transfer/Wire/ConflictPolicy.h"
#include "Transfer/Wire/MachineAccounts.h"
#include "Transfer/Wire/TransferAccount.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zuvo {

class DestinationRun;
class HelperInstaller;
class PreFlightResponder;
class PermissionsCorrector;
class SourceRun;
class UserAccountMapper;

// One transfer on one machine, the face the application, the screens and the managed
// coordinator use: configuration, progress, the cancel and resume controls, startTransfer() on
// the source and receiveTransfer() on the destination. Behind it each role's run is an object
// of its own (SourceRun, DestinationRun) that owns the state of that run; the engine keeps the
// configuration, the flags the controls set, the progress, and its end of the connection.
//
// Lives on the main thread; the runs are coroutines that suspend at every frame, so the screens
// and the controls run between those points and act on the flags the runs read. Reading,
// writing and hashing files happen on the thread pool.
//
// The application state creates one engine per migration once pairing completes, configures it
// (conflict policy, bandwidth cap, the category handlers, on the destination the category
// callback) and drops it when the user starts over. Dropping it while a run waits is safe: the
// run never resumes into the destroyed engine (LifetimeGuard), and the progress, which others
// may share, shows nothing in flight any more.
class TransferEngine : public QObject {
    Q_OBJECT

public:
    // Run on the destination as the last step of finishing a category, with the category's
    // completed items in manifest order.
    using CategoryFinalizedCallback =
        std::function<QCoro::Task<>(const QString& categoryID, const QList<TransferManifest::FileItem>& items)>;
    // Run on the destination when a cancel undoes a run that placed files, before it removes
    // them: takes back whatever the hand-over holds of `files` (the files the run placed that
    // their category's hand-over took from where they landed; maybe none), so that none of it
    // acts later, and tells what became of each it held; those it does not name it no longer
    // holds.
    using HandOverWithdrawal =
        std::function<QCoro::Task<QList<HandedOverFile::Withdrawn>>(const QList<HandedOverFile>& files)>;

    // The chunk size of the wire: chunk k of a file holds the bytes from k × kChunkSize.
    static constexpr quint64 kChunkSize = 1'048'576;
    // How long the source waits for the answer to a chunk, a finished file or the manifest
    // before it takes the destination as gone: longer than the destination's slowest answer,
    // a write through the privileged helper.
    static constexpr std::chrono::milliseconds kReplyLimit{120'000};
    // A chunk goes out at most this many times.
    static constexpr int kMaxChunkAttempts = 3;
    // How long a side that cancelled waits for the other side's answer to its cancel, which
    // brings the account both then show; a side that has not answered by then is left, and the
    // connection closed.
    static constexpr std::chrono::milliseconds kCancelAnswerLimit{10'000};
    // How long the source waits, after the cancel was answered, for the destination's account
    // once it removed what the transfer placed: longer than that clean-up takes through the
    // privileged helper.
    static constexpr std::chrono::milliseconds kCleanUpLimit{120'000};

    TransferEngine(DeviceRole role, std::shared_ptr<TransferConnection> connection, QString transferID,
                   Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~TransferEngine() override;

    DeviceRole role() const { return m_role; }
    const QString& transferID() const { return m_channel.transferID(); }
    const std::shared_ptr<TransferConnection>& connection() const { return m_channel.connection(); }

    // The progress of this transfer. Shared, so that the application state and the screens may
    // keep it after dropping the engine.
    TransferProgress& progress() const { return *m_progress; }
    const std::shared_ptr<TransferProgress>& sharedProgress() const { return m_progress; }

    // ---- Configuration, in the order the application state makes the calls.

    // The categories as the builder of the engine knows them: their handlers (keychain only
    // with the transfer key of the pairing) and their display names.
    void setCategoryHandlers(CategoryHandlerTable table);
    // Registers `handler` under its category identifier, replacing any handler there.
    void registerHandler(std::shared_ptr<const CategoryTransferHandler> handler);
    const CategoryHandlerTable& categoryHandlers() const { return m_categories; }
    // The handler of a category, or null.
    const CategoryTransferHandler* handler(const QString& categoryID) const;

    ConflictPolicy conflictPolicy() const { return m_conflictPolicy; }
    void setConflictPolicy(ConflictPolicy policy);
    // Destination: the policy was fixed by this machine's profile, so the one the source sends
    // with its manifest does not replace it.
    bool isConflictPolicyFixed() const { return m_conflictPolicyFixed; }
    void setConflictPolicyFixed(bool fixed) { m_conflictPolicyFixed = fixed; }
    // Destination: what this side's user was told would become of the receiving account's own
    // files; a policy the source sends that replaces more is held to it.
    const std::optional<ConflictPolicy>& promisedConflictPolicy() const { return m_promisedConflictPolicy; }
    void setPromisedConflictPolicy(std::optional<ConflictPolicy> policy) { m_promisedConflictPolicy = policy; }
    // Destination: the policy that decides about the files here when the source tells `told`
    // (conflictPolicyRuling); this side's own when the source tells none.
    ConflictPolicy conflictPolicyFor(std::optional<ConflictPolicy> told) const;

    // No cap, 0 or a negative value removes the budget; otherwise the rate is the cap × 125,000
    // bytes per second (at least 1), starting now.
    void setBandwidthCap(std::optional<double> megabitsPerSecond);
    const std::optional<ThrottleBudget>& throttle() const { return m_throttle; }

    std::chrono::milliseconds replyLimit() const { return m_replyLimit; }
    void setReplyLimit(std::chrono::milliseconds limit) { m_replyLimit = limit; }

    void setOnDestinationCategoryFinalized(CategoryFinalizedCallback callback);
    const CategoryFinalizedCallback& onDestinationCategoryFinalized() const { return m_onDestinationCategoryFinalized; }
    void setHandOverWithdrawal(HandOverWithdrawal withdrawal) { m_handOverWithdrawal = std::move(withdrawal); }
    const HandOverWithdrawal& handOverWithdrawal() const { return m_handOverWithdrawal; }

    // The confirmed account mapping with the mapper and ownership corrector the destination
    // uses; both objects live as long as the application state.
    void setUserMapping(const UserMapping& mapping, UserAccountMapper* mapper, PermissionsCorrector* corrector);
    const std::optional<UserMapping>& userMapping() const { return m_userMapping; }
    UserAccountMapper* userMapper() const { return m_userMapper; }
    PermissionsCorrector* permissionsCorrector() const { return m_permissionsCorrector; }
    // Destination: the values the mapper rewrote in received files since the mapping was set,
    // and the received files it left as they were though they name the old home; but those of
    // files no longer here.
    QList<PathRewriteLog> pathRewrites() const;
    QList<AccountedEntry> notRewritten() const;
    // Destination: the received files `relativePaths`, landed at `targets`, are gone again (a
    // cancel removed them): what was rewritten in them is said no more.
    void forgetRewritesOf(const QSet<QString>& relativePaths, const QSet<QString>& targets);
    // Destination: a received path as it is named here, in this home's user folders or beside
    // another file that takes its place; unchanged before a manifest came.
    QString placedPath(const QString& receivedPath) const;

    // The privileged helper client the destination asks; the process's client unless a test
    // gives another.
    void setHelperInstaller(HelperInstaller& helper) { m_helper = &helper; }

    // Destination: who runs this program, which decides whose homes it can write into; this
    // process's unless the application says otherwise.
    void setRunningAccount(ReceivingHomeAccess::RunningAccount running) { m_runningAccount = std::move(running); }
    const ReceivingHomeAccess::RunningAccount& runningAccount() const { return m_runningAccount; }

    // The two machines as this side names them in the account of the transfer: its own host
    // name, the peer's (empty when not known) and the link as its interface for it is
    // ("Thunderbolt", "Ethernet", "Wi-Fi"; empty when it cannot be named).
    struct Sides {
        QString localHostname;
        QString peerHostname;
        QString connectionType;
    };
    void setSides(Sides sides) { m_sides = std::move(sides); }
    const Sides& sides() const { return m_sides; }
    // An account that only names the two machines and the link, as this side names them: what
    // a destination tells with its first answer to the manifest, refusal or not, so that the
    // source names it however the run ends.
    TransferAccount namedSides() const;

    // Installs the manifest and lays out the progress: totals, and one pending entry per
    // category of its order, named from the handler table.
    void prepare(const TransferManifest& manifest);
    const std::optional<TransferManifest>& manifest() const { return m_manifest; }

    // ---- Running.

    // Source: sends the installed manifest and every file, asks for verification and ends the
    // transfer. Returns nothing and never fails: the outcome is in progress() and the log.
    QCoro::Task<> startTransfer();
    // Destination: receives and writes one transfer. Returns nothing and never fails.
    QCoro::Task<> receiveTransfer();
    // Destination, from the end of pairing: answers the source's pre-flight questions until
    // receiveTransfer() takes the connection over, against the home `homeRule` gives at each
    // question, telling the source that this side's user has not yet started the transfer.
    void answerPreFlightQuestions(std::function<ReceivedPathRule()> homeRule);

    // Destination: what the answers to the source's questions tell of this side's accounts, and
    // who hears of the source's. Before the first answer; without it the accounts are not told.
    struct AccountsExchange {
        // This side's accounts and the one chosen so far, at the moment of an answer.
        std::function<MachineAccounts()> ownAccounts;
        // The source told its accounts, in a question.
        std::function<void(const MachineAccounts&)> sourceAccountsTold;
        // The source told the conflict policy its transfer will carry, in a question.
        std::function<void(ConflictPolicy)> sourcePolicyTold;
        // The source asked without telling its accounts.
        std::function<void()> sourceAccountsUntold;
    };
    void setAccountsExchange(AccountsExchange exchange) { m_accountsExchange = std::move(exchange); }
    const AccountsExchange& accountsExchange() const { return m_accountsExchange; }

    // Destination: this computer's device-management check of the receiving home, whose answer
    // goes with each answer to the source's pre-flight questions; without one nothing is told.
    // Called off the main thread, once for each home the answers are given against: the source
    // asks again and again while this side's user chooses the account, and the check runs the
    // platform's tools.
    using EnrolmentCheck = std::function<bool(const QString& homeFolder)>;
    void setEnrolmentCheck(EnrolmentCheck check);
    const EnrolmentCheck& enrolmentCheck() const { return m_enrolmentCheck; }
    // The check's answer for `homeFolder` when it has run for that home already.
    std::optional<bool> checkedEnrolment(const QString& homeFolder) const;
    void rememberEnrolment(const QString& homeFolder, bool enrolled);

    // Sets the cancel flags; the running loop stops at its next check, tells the other side and
    // waits for its answer.
    void cancelTransfer();
    // The cancel action of the progress screen: cancels, tells the other side at once with this
    // side's account so far, and returns once the run has ended: with the other side's answer,
    // or kCancelAnswerLimit after the cancel when it did not come, when the connection is
    // closed. A cancelled destination run removes what it placed before it ends, as after the
    // source's cancel, unless the source completed the transfer before it heard the cancel. A
    // destination still waiting for the source's manifest ends at once: it closes the
    // connection after the cancel, as its user leaving before the transfer does, and the source
    // hears that this side ended the session. A second call does nothing.
    QCoro::Task<> cancelAndCleanup();
    // Clears the pause flags and tells the peer with a "resume" frame.
    QCoro::Task<> resumeTransfer();
    // This program ends while the run goes on: once the exchange in flight is done (the source's
    // chunk answered, the destination's frame in hand answered), within `limit`, the connection
    // closes and the run ends as it does when the connection is lost, keeping what arrived for
    // a later transfer (on the destination, with its checkpoint on disk), both sides counting
    // the same. Its error is then `why`. Returns once the run has ended, or after `limit`.
    // Nothing when no run goes on.
    QCoro::Task<> interrupt(QString why, std::chrono::milliseconds limit);

    // ---- State of the runs, for the screens and the log.

    bool isCancelled() const { return m_isCancelled; }
    bool isPaused() const { return m_isPaused; }
    quint64 sequenceCounter() const { return m_channel.sequenceCounter(); }
    // Source: the destination's checkpoint as it came with the manifest's acknowledgement.
    std::optional<ResumeState> resumeState() const;
    // Source: each sent file's relative path to the SHA-256 of the whole file as it was read.
    QHash<QString, QString> sourceFileHashes() const;
    // Destination: absolute paths of the files this run placed (a cancel removes them while they
    // are as placed), in the order placed.
    QStringList writtenPaths() const;
    // Destination: relative paths, as they arrived, of the files the conflict policy skipped.
    QSet<QString> conflictSkippedPaths() const;

    // Free bytes on the volume of `homeFolder` (the receiving account's home); throws when it
    // cannot be read.
    static quint64 availableDiskSpace(const QString& homeFolder);

    // What the user reads of a failure that ended a run where nothing expected it.
    static QString unexpectedFailureText(const std::exception_ptr& failure);

Q_SIGNALS:
    void conflictPolicyChanged();
    void throttleChanged();
    void userMappingChanged();
    void manifestChanged();
    // The progress stream: one signal after each change the runs make, and one finishing signal
    // when a run ends (not when it stops for a lost connection or a full disk).
    void progressUpdated();
    void progressFinished();

private:
    friend class SourceRun;
    friend class FileSender;
    friend class DestinationRun;
    friend class DestinationRunEnd;
    friend class FileReceiver;
    friend class CategoryFinalizer;
    friend class PreFlightResponder;
    friend class TransferEngineTestAccess;

    // A wait of a run that resumes only while this engine lives.
    template<typename Awaited>
    auto whileAlive(Awaited awaited)
    {
        return zuvo::whileAlive(m_lifetime.token(), std::move(awaited));
    }

    TransferChannel& channel() { return m_channel; }
    HelperInstaller& helperClient() const;
    Clock& clock() const { return m_clock; }
    void emitProgress();
    void finishProgressStream();
    // A run starts: flags cleared, the progress shows it running.
    void beginRun();
    // The run has returned, however it ended: whoever waits for its end goes on.
    void runEnded();
    // Returns when the run has ended, or after `limit` when one is given; whether it has ended.
    // At once without a run.
    QCoro::Task<bool> runEnds(std::optional<std::chrono::milliseconds> limit);
    // Returns when the run has ended, or after `limit`, when the connection is closed so that a
    // run waiting on it ends; at once without a run.
    QCoro::Task<> awaitRunEnd(std::chrono::milliseconds limit);
    // Tells the other side that the transfer is cancelled here, with `account` (this side's own,
    // or the one it settled from the other side's cancel), once; a failed send is no failure.
    // The frame says that this side deals in the account after the destination's clean-up: the
    // source asks for it, the destination promises it.
    QCoro::Task<> tellCancel(TransferAccount account);
    // The other side's cancel, `frame`: this side ends cancelled too. When this side had not
    // cancelled, it settles the account both show from the one the frame carries and answers
    // with it; otherwise the frame is that answer, and its account is the one both show.
    QCoro::Task<> hearCancel(const MessageHeader& frame);
    // Whether the other side's cancel or answer dealt in the account after the destination's
    // clean-up.
    bool peerSettlesAfterCleanUp() const { return m_peerSettlesAfterCleanUp; }
    // A run ended by a failure it did not expect: shown as its error, never lost.
    void endRunUnexpectedly(const std::exception_ptr& failure);
    // Suspends while paused and not cancelled, until a control changes the flags.
    QCoro::Task<> waitWhilePaused();
    void setPausedFlag(bool paused);
    void setCancelledFlag(bool cancelled);
    // Stores the run's manifest as the engine's.
    void storeManifest(const TransferManifest& manifest);
    // Charges the bandwidth budget and waits as it says.
    QCoro::Task<> pace(quint64 acknowledgedBytes);
    // Whether the mapped account is another than the one running this program: its files are
    // written through the privileged helper, or given to it by root, wherever its home is.
    bool writesForAnotherAccount() const;
    // This side's own account of the transfer so far, with the machines as it names them.
    TransferAccount ownAccount() const;
    // The account this side told with its cancel, or its own so far before it told one: the run's
    // start and end both computers log after a cancel.
    TransferAccount accountAsTold() const;
    // An account the other computer told, kept within what the transfer holds once this side
    // knows the transfer; what it told beyond that is logged.
    TransferAccount withinTransfer(const TransferAccount& told) const;
    // The same, told with or after a cancel: its lists of files keep only the transfer's own
    // paths, and a place shared only places in the home.
    TransferAccount withinTransferPaths(const TransferAccount& told) const;

    const DeviceRole m_role;
    Clock& m_clock;
    std::shared_ptr<TransferProgress> m_progress;

    CategoryHandlerTable m_categories;
    ConflictPolicy m_conflictPolicy = ConflictPolicy::skip;
    bool m_conflictPolicyFixed = false;
    std::optional<ConflictPolicy> m_promisedConflictPolicy;
    std::optional<ThrottleBudget> m_throttle;
    std::chrono::milliseconds m_replyLimit = kReplyLimit;
    CategoryFinalizedCallback m_onDestinationCategoryFinalized;
    HandOverWithdrawal m_handOverWithdrawal;
    std::optional<UserMapping> m_userMapping;
    UserAccountMapper* m_userMapper = nullptr;
    // How many rewrites the mapper had logged before this engine's mapping was set.
    EnrolmentCheck m_enrolmentCheck;
    // The home the check last ran for, and its answer.
    std::optional<std::pair<QString, bool>> m_checkedEnrolment;
    qsizetype m_rewritesBefore = 0;
    qsizetype m_notRewrittenBefore = 0;
    // The received files gone again, by relative path and where they landed.
    QSet<QString> m_goneFiles;
    QSet<QString> m_goneTargets;
    PermissionsCorrector* m_permissionsCorrector = nullptr;
    HelperInstaller* m_helper = nullptr;
    ReceivingHomeAccess::RunningAccount m_runningAccount = ReceivingHomeAccess::RunningAccount::ofProcess();
    Sides m_sides;
    // Replace the free-space query and the flush of received files in tests.
    std::function<quint64()> m_freeSpaceProbe;
    std::function<void(const QString& folder)> m_syncProbe;

    std::optional<TransferManifest> m_manifest;
    bool m_isCancelled = false;
    bool m_isPaused = false;
    // Filled when a control changes the flags, while a run waits in a pause.
    std::optional<Completion<>> m_flagsChanged;
    bool m_running = false;
    // Destination: the run waits for the source's manifest. No transfer runs on the source to
    // answer a cancel meanwhile.
    bool m_awaitingManifest = false;
    // Why interrupt() ended the run: the run's error once it has ended.
    std::optional<QString> m_interruption;
    bool m_progressFinished = false;
    // The other side was told of the cancel, by this side's cancel or its answer to the other's.
    bool m_cancelTold = false;
    std::optional<TransferAccount> m_accountTold;
    // Both sides have told each other of the cancel: the run no longer waits for the other side's
    // answer to it.
    bool m_cancelHeard = false;
    bool m_peerSettlesAfterCleanUp = false;
    std::vector<Completion<>> m_runEndWaiters;

    std::unique_ptr<SourceRun> m_source;
    std::unique_ptr<DestinationRun> m_destination;
    std::unique_ptr<PreFlightResponder> m_preFlightResponder;
    AccountsExchange m_accountsExchange;

    // Destroyed before the runs: a run that waits sees the engine gone before anything else.
    LifetimeGuard m_lifetime;
    TransferChannel m_channel;
};

} // namespace zuvo
