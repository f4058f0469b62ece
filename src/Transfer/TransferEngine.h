#pragma once

#include "Platform/Clock.h"
#include "Transfer/Wire/ConflictPolicy.h"
#include "Transfer/Model/DeviceRole.h"
#include "Transfer/LifetimeGuard.h"
#include "Transfer/Wire/MessageHeader.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/Files/SourceFileReader.h"
#include "Transfer/ThrottleBudget.h"
#include "Transfer/Wire/TransferConnection.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Model/TransferProgress.h"
#include "Transfer/Accounts/UserMapping.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zuvo {

class CategoryTransferHandler;
struct ConflictSummary;
class HelperInstaller;
class IncomingFileWriter;
class PermissionsCorrector;
class UserAccountMapper;

// One transfer on one machine. The same class serves both roles: on the source startTransfer()
// sends the manifest and every file, on the destination receiveTransfer() receives and writes
// them. Lives on the main thread; the loops are coroutines that suspend at every frame, so the
// screens and the controls run between those points and act on the flags the loops read.
// Reading and hashing files happen on the thread pool.
//
// The application state creates one engine per migration once pairing completes, configures it
// (session key, conflict policy, bandwidth cap, on the destination the category callback) and
// drops it when the user starts over. Dropping it while a loop waits is safe: the loop never
// resumes into the destroyed engine (see LifetimeGuard), and the progress object stays valid for
// whoever shares it.
//
// Frames the engine builds carry its own transfer identifier and a sequence number that starts
// at 1 and rises by one per frame built, re-sent chunks included.
class TransferEngine : public QObject {
    Q_OBJECT

public:
    using HandlerTable = std::map<QString, std::shared_ptr<const CategoryTransferHandler>>;
    // Run on the destination as the last step of finishing a category, with the category's
    // completed items in manifest order.
    using CategoryFinalizedCallback =
        std::function<QCoro::Task<>(const QString& categoryID, const QList<TransferManifest::FileItem>& items)>;

    // The chunk size of the wire: chunk k of a file holds the bytes from k × kChunkSize.
    static constexpr quint64 kChunkSize = 1'048'576;
    // A chunk goes out at most this many times.
    static constexpr int kMaxChunkAttempts = 3;
    // How often a paused loop looks at its flags again.
    static constexpr std::chrono::milliseconds kPausePollInterval{200};

    TransferEngine(DeviceRole role, std::shared_ptr<TransferConnection> connection, QString transferID,
                   Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~TransferEngine() override;

    DeviceRole role() const { return m_role; }
    const QString& transferID() const { return m_transferID; }
    const std::shared_ptr<TransferConnection>& connection() const { return m_connection; }

    // The progress of this transfer. Shared, so that the application state and the screens may
    // keep it after dropping the engine.
    TransferProgress& progress() const { return *m_progress; }
    const std::shared_ptr<TransferProgress>& sharedProgress() const { return m_progress; }

    // ---- Configuration, in the order the application state makes the calls.

    // Stores the transfer key derived from pairing; with a key, registers the keychain handler
    // under "keychain", replacing any handler there. No key changes nothing.
    void setSessionKey(const std::optional<QByteArray>& key);
    const std::optional<QByteArray>& sessionKey() const { return m_sessionKey; }

    ConflictPolicy conflictPolicy() const { return m_conflictPolicy; }
    void setConflictPolicy(ConflictPolicy policy);

    // No cap, 0 or a negative value removes the budget; otherwise the rate is the cap × 125,000
    // bytes per second (at least 1), starting now.
    void setBandwidthCap(std::optional<double> megabitsPerSecond);
    const std::optional<ThrottleBudget>& throttle() const { return m_throttle; }

    void setOnDestinationCategoryFinalized(CategoryFinalizedCallback callback);
    const CategoryFinalizedCallback& onDestinationCategoryFinalized() const { return m_onDestinationCategoryFinalized; }

    // The confirmed account mapping with the mapper and ownership corrector the destination
    // uses; both objects live as long as the application state.
    void setUserMapping(const UserMapping& mapping, UserAccountMapper* mapper, PermissionsCorrector* corrector);
    const std::optional<UserMapping>& userMapping() const { return m_userMapping; }
    UserAccountMapper* userMapper() const { return m_userMapper; }
    PermissionsCorrector* permissionsCorrector() const { return m_permissionsCorrector; }

    // ---- The handler table.

    // Registers `handler` under its category identifier, replacing any handler there.
    void registerHandler(std::shared_ptr<const CategoryTransferHandler> handler);
    const HandlerTable& categoryHandlers() const { return m_categoryHandlers; }
    // The handler of a category, or null.
    const CategoryTransferHandler* handler(const QString& categoryID) const;

    // Installs the manifest, lays out the progress (totals, one pending entry per category of
    // its order) and registers the default handlers where the table has none.
    void prepare(const TransferManifest& manifest);
    const std::optional<TransferManifest>& manifest() const { return m_manifest; }

    // ---- State the loops share with the controls and the screens.

    bool isCancelled() const { return m_isCancelled; }
    bool isPaused() const { return m_isPaused; }
    quint64 sequenceCounter() const { return m_sequenceCounter; }
    // Source: the destination's checkpoint as it came with the manifest's acknowledgement.
    const std::optional<ResumeState>& resumeState() const { return m_resumeState; }
    // Source: each sent file's relative path to the SHA-256 of the whole file as it was read.
    const QHash<QString, QString>& sourceFileHashes() const { return m_sourceFileHashes; }
    // Destination: absolute paths of the files this transfer created, in the order written.
    const QStringList& writtenPaths() const { return m_writtenPaths; }
    // Destination: relative paths, as they arrived, of the files the conflict policy skipped.
    const QSet<QString>& conflictSkippedPaths() const { return m_conflictSkippedPaths; }

    // ---- Source.

    // Sends the installed manifest and every file, asks for verification and ends the transfer.
    // Returns nothing and never fails: the outcome is in progress() and the log. Started once.
    QCoro::Task<> startTransfer();

    // ---- Destination and controls.

    // Receives and writes one transfer. Returns nothing and never fails. Started once.
    QCoro::Task<> receiveTransfer();

    // Sets the cancel flags; the running loop stops at its next check. Sends nothing.
    void cancelTransfer();
    // The cancel action of the progress screen: cancels, and on the destination removes what
    // this transfer wrote.
    QCoro::Task<> cancelAndCleanup();
    // Clears the pause flags and tells the peer with a "resume" frame.
    QCoro::Task<> resumeTransfer();

    // Free bytes on the volume of the running user's home folder; throws when it cannot be read.
    static quint64 availableDiskSpace();
    // Where a received path lands: with a root, "~" and "~/…" resolve against it; otherwise a
    // leading tilde is expanded against the running user's home.
    static QString resolveDestinationPath(const QString& path, const std::optional<QString>& root = std::nullopt);

    QCoro::Task<> respondToPreFlightConflictRequest(const MessageHeader& header,
                                                    const std::optional<QByteArray>& payload);
    QCoro::Task<> handleVerificationRequest();
    QCoro::Task<> applyFileMode(const QString& path, quint16 mode);

Q_SIGNALS:
    void conflictPolicyChanged();
    void throttleChanged();
    void userMappingChanged();
    void manifestChanged();
    // The progress stream: one signal after each change the loops make, and one finishing
    // signal when a loop ends (not when it stops for a lost connection or a full disk).
    void progressUpdated();
    void progressFinished();

protected:
    // A wait of a loop that resumes only while this engine lives.
    template<typename Awaited>
    auto whileAlive(Awaited awaited)
    {
        return zuvo::whileAlive(m_lifetime.token(), std::move(awaited));
    }

    quint64 nextSequence() { return ++m_sequenceCounter; }

    // Sends one header-only frame of this engine; `extra` may fill in the optional fields.
    QCoro::Task<> sendMessage(MessageType type, const std::function<void(MessageHeader&)>& extra = {});
    // Sends the manifest as the payload of a "manifest" frame.
    QCoro::Task<> sendManifest(const TransferManifest& manifest);
    // Sends a record that grows with the number of files as a frame's payload, refusing one
    // larger than the frame kind allows ("<what> too large: N") before anything is sent. Frames
    // that answer the connection manager pass sequence 0; the engine's own take the next number.
    QCoro::Task<> sendRecord(MessageType type, QByteArray payload, const char* what,
                             std::optional<quint64> sequence = std::nullopt);

    void emitProgress();
    void finishProgressStream();

    // Suspends while paused and not cancelled, looking again every kPausePollInterval.
    QCoro::Task<> waitWhilePaused();

    Clock& clock() const { return m_clock; }

private:
    friend class TransferEngineTestAccess;

    void registerDefaultHandlers();

    // Source.
    QCoro::Task<> runSource();
    // What happened to one category: the run goes on, or it ended inside the category.
    enum class CategoryOutcome { next, runEnded };
    QCoro::Task<CategoryOutcome> sendCategory(TransferManifest& working, qsizetype categoryIndex,
                                              const QString& categoryID, const QSet<QString>& completedByCheckpoint);
    struct NextFile {
        qsizetype index = -1;
        TransferManifest::FileItem item;
    };
    // Sends one file; true once the destination acknowledged all of it, false when the cancel
    // flag stopped it first. `next` is the file the loop sends after it, opened ahead.
    QCoro::Task<bool> transferFile(const TransferManifest::FileItem& item, qsizetype itemIndex,
                                   const QString& categoryID, std::optional<NextFile> next = std::nullopt);
    // Sends one chunk and awaits its answer, re-sending a rejected chunk.
    QCoro::Task<> sendChunk(const TransferManifest::FileItem& item, quint32 totalChunks,
                            const SourceFileReader::Chunk& chunk);
    QCoro::Task<> runVerification();
    QCoro::Task<> pace(quint64 acknowledgedBytes);
    QFuture<SourceFileReader::Opened> openFile(const TransferManifest::FileItem& item) const;
    static quint32 chunkCount(quint64 size);
    quint32 resumeChunk(const TransferManifest::FileItem& item) const;

    const DeviceRole m_role;
    const QString m_transferID;
    const std::shared_ptr<TransferConnection> m_connection;
    Clock& m_clock;
    std::shared_ptr<TransferProgress> m_progress;

    std::optional<TransferManifest> m_manifest;
    std::optional<ResumeState> m_resumeState;
    bool m_isCancelled = false;
    bool m_isPaused = false;
    quint64 m_sequenceCounter = 0;
    std::optional<QByteArray> m_sessionKey;
    HandlerTable m_categoryHandlers;
    QHash<QString, QString> m_sourceFileHashes;
    std::optional<UserMapping> m_userMapping;
    UserAccountMapper* m_userMapper = nullptr;
    PermissionsCorrector* m_permissionsCorrector = nullptr;
    QStringList m_writtenPaths;
    QSet<QString> m_conflictSkippedPaths;
    ConflictPolicy m_conflictPolicy = ConflictPolicy::skip;
    CategoryFinalizedCallback m_onDestinationCategoryFinalized;
    std::optional<ThrottleBudget> m_throttle;
    bool m_progressFinished = false;

    // Source: the next file to send, opened ahead while the current file's last answer is
    // awaited.
    struct Prefetch {
        qsizetype itemIndex = -1;
        QFuture<SourceFileReader::Opened> opened;
    };
    std::optional<Prefetch> m_prefetch;

    // Last member: destroyed first, so a waiting loop sees the engine gone before anything else.
    LifetimeGuard m_lifetime;

    // ---- Destination (private declarations of the destination's sources follow here).

public:
    // The privileged helper client the destination asks; the process's client unless a test
    // gives another.
    void setHelperInstaller(HelperInstaller& helper) { m_helper = &helper; }

private:
    // What the receive loop keeps of one run besides its checkpoint.
    struct ReceiveRun;

    QCoro::Task<> handleIncomingChunk(const MessageHeader& header, const std::optional<QByteArray>& payload,
                                      const std::optional<QFuture<QString>>& payloadSha256, ResumeState& resume);

    // The receive loop, from the first frame to the last; throws only ObjectDestroyed.
    QCoro::Task<> runReceive();
    // Ends a run that failed: log, progress, checkpoint, and the session is closed so the source
    // stops waiting.
    void endReceiveWithFailure(const QString& text, const ResumeState* resume);
    // Takes the manifest from its frame and answers it; the run's checkpoint.
    QCoro::Task<ResumeState> acceptManifest(const ReceivedMessage& message, TransferManifest& working);
    // Marks and counts the files an earlier run of the transfer completed.
    void countFilesOfEarlierRuns(const ResumeState& checkpoint, TransferManifest& working);
    // A checkpoint as it may be offered to the source: the file in progress is kept only when
    // its temporary file still holds what the checkpoint says.
    ResumeState usableCheckpoint(ResumeState state, const TransferManifest& manifest) const;
    // Sends a header-only frame of this engine: `header` with its identifier and next number.
    QCoro::Task<> sendAnswer(MessageHeader header);
    QCoro::Task<> handleFileComplete(const QString& path, TransferManifest& working, ResumeState& resume);
    void handleFileSkip(const MessageHeader& header, TransferManifest& working);
    void handleCategoryStart(const QString& categoryID, const TransferManifest& working);
    QCoro::Task<> handleCategoryComplete(const QString& categoryID, const TransferManifest& working,
                                         ResumeState& resume);

    // Category finalisation.
    void runDestinationChecks(const QString& categoryID, const TransferManifest& working);
    QCoro::Task<> finalizeCategory(const QString& categoryID, const TransferManifest& working);
    QCoro::Task<> correctOwnership(const TransferManifest& working);
    // The pre-flight answer: the asked paths that exist here. Safe on any thread.
    static QList<ConflictSummary> statConflicts(const ReceivedPathRule& rule, const QStringList& paths,
                                                const QDateTime& now);

    // The rule for received paths of this run, or of the current mapping outside a run.
    ReceivedPathRule placementRule() const;
    // Where received files land, as a value that any thread can use.
    struct FilePlacement {
        ReceivedPathRule rule;
        std::optional<UserMapping> mapping;

        // Where a received path lands: the mapping's rewrite rules, then the one rule for
        // received paths against the destination home. Nothing when the path is refused,
        // also when it is the home itself.
        std::optional<QString> target(const QString& receivedPath) const;
    };
    FilePlacement filePlacement() const;
    // The path of a received file that is about to be written or placed.
    std::optional<QString> fileTarget(const QString& receivedPath) const;
    // Whether files for the mapped account are written through the privileged helper.
    bool helperConsidered() const;
    // Applies the conflict policy to a file that is about to be written; false when it is
    // skipped (and recorded as such).
    bool admitByConflictPolicy(const QString& path, const QString& target);
    // How one file operation ended: its failure, if any.
    struct FileWriteResult {
        std::exception_ptr error;
    };
    // Runs one file operation off the main thread (or here, when it is small), after the last
    // one; failures come back as the result.
    QFuture<FileWriteResult> submitFileWrite(std::function<void(IncomingFileWriter&)> job, bool small);
    void recordWrittenPath(const QString& path);

    HelperInstaller& helperClient() const;
    // Free bytes where received files land.
    quint64 freeSpaceForReceivedFiles() const;

    HelperInstaller* m_helper = nullptr;
    // Replaces the free-space query in tests.
    std::function<quint64()> m_freeSpaceProbe;
    std::shared_ptr<ReceiveRun> m_receive;
};

} // namespace zuvo
