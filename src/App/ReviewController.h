#pragma once

#include "App/QuestionGate.h"
#include "App/StepController.h"
#include "DataCategories/Preflight/IntendedWrites.h"
#include "DataCategories/Preflight/PreFlightReport.h"
#include "DataCategories/Preflight/PreFlightScanner.h"
#include "DataCategories/Preflight/PreflightResult.h"
#include "Platform/Completion.h"
#include "Transfer/Wire/ConflictPolicy.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace zuvo {

class SelectionController;

// The source's last stage before the transfer: the readiness checks of what was chosen, the
// transfer settings, the pre-flight report and the destination's answer about the files it
// already has. Every field has a change signal, emitted only when a write changes it, except for
// the pre-flight scanner, whose signal fires on every assignment.
//
// Going back to the category choice drops the report and its scanner; reset() drops the report,
// its scanner and the destination-conflict check, and results of work started before a reset
// are dropped.
class ReviewController : public StepController {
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
    // How long the question about existing files waits for its answer: the check's time, and
    // what the destination may take to look up each path. An answer after the check's time and
    // within this one still counts.
    static std::chrono::milliseconds conflictQuestionDeadline(qsizetype paths);
    // How often the source asks again while the destination's user has not started.
    static constexpr std::chrono::seconds kDestinationUserPoll{2};
    // How long the readiness checks wait for the destination's disk-space figures; also how long
    // a question that names no file (the space, whether the user there has started) waits for
    // its answer.
    static constexpr std::chrono::seconds kDestinationSpaceTimeout{5};

    ReviewController(Session& session, SelectionController& selection, QObject* parent = nullptr);

    // ---- The checks.

    // Sizes the manifest the transfer would send now and runs the readiness checks on it, for
    // the mapped destination home and the destination's reported space. A paired source that
    // has no figures yet asks the destination for them first and waits up to
    // kDestinationSpaceTimeout; without an answer the space counts as unchecked.
    QCoro::Task<> runPreflightChecks();
    // No blocker stands and no check runs.
    bool canLeavePreflightChecks() const;
    // The transfer settings the user chooses here (see Session).
    ConflictPolicy conflictPolicy() const;
    void setConflictPolicy(ConflictPolicy policy);
    const std::optional<int>& maxTransferMbps() const;
    void setMaxTransferMbps(std::optional<int> cap);
    // The profile fixes the conflict policy, or the cap in megabits a second (nothing when it
    // leaves the cap to the user); the user's choice then stands aside.
    bool isConflictPolicyFixed() const;
    // Source: the policy that will decide about the destination's files when it is not the one in
    // force here, as the destination told: its profile fixes another, or its user was told that
    // their files are kept. Notifies as conflictPolicyChanged().
    std::optional<ConflictPolicy> destinationRuling() const;
    // Whether that is the destination's profile's.
    bool isDestinationPolicyFixed() const;
    const std::optional<qint64>& fixedMaxTransferMbps() const;
    // What the checks found last, and whether they run now.
    const PreflightResult& preflightResult() const;
    bool arePreflightChecksRunning() const;

    // ---- The review.

    const std::optional<PreFlightReport>& preFlightReport() const { return m_preFlightReport; }
    bool preFlightScanRunning() const { return m_preFlightScanRunning; }
    DestinationConflictCheck destinationConflictCheck() const { return m_destinationConflictCheck; }
    // Source: the destination said in its last answer that its user has not yet started that
    // side of the transfer (the receiving account is still being chosen there), so a transfer
    // would wait for them. Asked again every kDestinationUserPoll until they have; the
    // destination's answer about existing files is then asked anew, for the account they
    // confirmed, unless the transfer has started meanwhile. False after a reset.
    bool destinationAwaitsUser() const { return m_destinationAwaitsUser; }
    // A question to the destination is on the connection; another waits for its answer or its
    // end.
    bool isDestinationQuestionOpen() const { return m_destinationQuestion.isOpen(); }
    // Where the source's user folders land when the destination keeps that kind of folder under
    // another name ("Dokumente → Documents"); empty when each lands at its own place.
    QStringList userFolderLandings() const;
    // The files the current report's manifest would write, as the destination is asked about
    // them; none without a report.
    const IntendedWrites& intendedWrites() const { return m_intendedWrites; }

    // Source only: scans the selection into preFlightReport.
    QCoro::Task<> runPreFlightScan();
    // Source only: asks the destination which of the files the report's manifest would write
    // it already has (every file, each once) and puts its answer into the report, each conflict
    // with this side's size and time, unless the report changed meanwhile. Returns once the
    // answer came or kConflictCheckTimeout passed; a later answer still counts until the
    // question ends.
    QCoro::Task<> mergeDestinationConflictsIntoReport();
    // The review's report: scanned and checked against the destination unless there is one.
    QCoro::Task<> prepareReview();
    // A report exists, no scan runs, the destination's answer about existing files is not
    // awaited, and the destination did not say it cannot receive into its account.
    bool canStartTransfer() const;
    // Why the destination cannot receive into the mapped account, as it said; nothing while it
    // can or has not said. It follows the destination's current account at once: when it
    // changes, the checks on screen run again.
    std::optional<QString> destinationRefusal() const;
    // How many of the files the transfer would write the destination could not check (the
    // receiving account's folders cannot be read there): whether they exist is unknown. 0 until
    // it answered.
    qint64 destinationUncheckedFiles() const { return m_destinationUncheckedFiles; }
    // The transfer of this migration has started: the destination is asked nothing more about
    // its files.
    void transferStarted();

    // The name an export of the report proposes: "zuvo-preflight-<its time in UTC>.json".
    QString proposedExportName() const;
    // Writes the report as it is now to `path` as JSON, off the main thread, replacing a file
    // there; the message to show when it could not ("Couldn't write <name>: <reason>"). Nothing
    // is written without a report.
    QCoro::Task<std::optional<QString>> exportReport(QString path);

    // Going back from the review to the category choice: the report and its scanner go.
    void dropReport();
    // A new migration: no report, scanner or check, and no question followed.
    void reset();

Q_SIGNALS:
    void conflictPolicyChanged();
    void maxTransferMbpsChanged();
    void preflightResultChanged();
    void arePreflightChecksRunningChanged();
    void preFlightReportChanged();
    void preFlightScanRunningChanged();
    void destinationConflictCheckChanged();
    void destinationAwaitsUserChanged();
    void destinationQuestionOpenChanged();
    void destinationUncheckedFilesChanged();
    void destinationRefusalChanged();

private:
    void setPreFlightReport(const std::optional<PreFlightReport>& report);
    // A report from anywhere but the conflict check, with the files its manifest would write:
    // the check starts over for it.
    void replacePreFlightReport(const std::optional<PreFlightReport>& report, IntendedWrites writes = {});
    void setPreFlightScanRunning(bool running);
    void setDestinationConflictCheck(DestinationConflictCheck check);
    void setDestinationAwaitsUser(bool awaits);
    // The destination told another account, or another word on it.
    void followDestinationRefusal();

    // One question to the destination at a time: waits while another is open. The question
    // ends unanswered at `deadline` (ConnectionError::peerNotAnswering). `besideNames`: see
    // IntendedWrites.
    static QCoro::Task<PreFlightConflictResponse> askDestination(QPointer<ReviewController> self, QStringList paths,
                                                                 std::chrono::milliseconds deadline,
                                                                 QList<QStringList> besideNames = {});
    // Asks whether the destination's user has started, until they have.
    static QCoro::Task<> followDestinationUser(QPointer<ReviewController> self, quint64 migration);
    static QCoro::Task<> askDestinationForConflicts(QPointer<ReviewController> self, IntendedWrites writes,
                                                    PreFlightReport asked, quint64 check, Completion<> settled);
    // Asks the destination for its disk-space figures and takes them; returns once they came,
    // the question failed or kDestinationSpaceTimeout passed.
    static QCoro::Task<> askDestinationSpace(QPointer<ReviewController> self);
    static QCoro::Task<> expireConflictCheck(QPointer<ReviewController> self, Clock& clock, quint64 check,
                                             Completion<> settled);
    void finishConflictCheck(quint64 check, const PreFlightReport& asked, const IntendedWrites& writes,
                             const std::optional<PreFlightConflictResponse>& answer);

    SelectionController& m_selection;
    std::optional<PreFlightReport> m_preFlightReport;
    IntendedWrites m_intendedWrites;
    // Shared with a scan that runs while the scanner is dropped.
    std::shared_ptr<PreFlightScanner> m_preFlightScanner;
    bool m_preFlightScanRunning = false;
    DestinationConflictCheck m_destinationConflictCheck = DestinationConflictCheck::notRun;
    bool m_destinationAwaitsUser = false;
    bool m_followingDestinationUser = false;
    QuestionGate m_destinationQuestion;
    qint64 m_destinationUncheckedFiles = 0;
    bool m_transferStarted = false;
    // What destinationRefusal() said when it was last followed.
    std::optional<QString> m_destinationRefusal;

    // Rises whenever the report is replaced or a new conflict check starts.
    quint64 m_conflictCheck = 0;
};

} // namespace zuvo
