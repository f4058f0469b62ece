#include "App/MigrationOutcome.h"

#include "Platform/ByteCountFormatter.h"
#include "Platform/CountText.h"
#include "Transfer/Model/TransferProgress.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace zuvo {

MigrationOutcome MigrationOutcome::of(const TransferProgress& progress)
{
    MigrationOutcome outcome;
    outcome.mismatchCount = std::max<qint64>(progress.verificationMismatches().size(), progress.mismatchCount());
    // Both sides tell the issues of the account they agreed.
    const TransferAccount account = progress.account();
    outcome.fileIssueCount = account.filesFailed;
    outcome.filesArrived = account.filesCompleted;
    outcome.totalFiles = account.totalFiles;
    outcome.filesKept = account.filesSkipped;
    outcome.bytesArrived = account.bytesTransferred;
    outcome.categoryIssueCount = account.entries ? account.entries->categoryIssues.size() : 0;
    const bool error = progress.error().has_value();
    outcome.error = progress.error().value_or(QString());
    // Files that all failed are no migration, whatever else was said of them.
    const bool nothingTransferred = account.filesCompleted == 0 && account.filesFailed > 0;
    outcome.wasSuccessful = !progress.isCancelled() && !error && outcome.mismatchCount == 0 && !nothingTransferred;
    if (progress.isCancelled())
        outcome.sentence = Sentence::cancelled;
    else if (outcome.mismatchCount > 0)
        outcome.sentence = Sentence::verificationFailed;
    // A failure that ended the transfer says more than the files it left behind.
    else if (error && progress.isOutOfSpace())
        outcome.sentence = Sentence::outOfSpace;
    // Both sides keep what arrived, and a new migration between them goes on from there.
    else if (error && progress.isResumable())
        outcome.sentence = Sentence::connectionLost;
    else if (error)
        outcome.sentence = Sentence::transferError;
    else if (nothingTransferred)
        outcome.sentence = Sentence::nothingTransferred;
    else if (outcome.fileIssueCount > 0 || outcome.categoryIssueCount > 0)
        outcome.sentence = Sentence::fileIssues;
    else
        outcome.sentence = Sentence::success;
    return outcome;
}

MigrationLog::Status MigrationOutcome::logStatus() const
{
    if (sentence == Sentence::cancelled)
        return MigrationLog::Status::cancelled;
    return wasSuccessful ? MigrationLog::Status::completed : MigrationLog::Status::failed;
}

QString MigrationOutcome::statusMessage() const
{
    switch (sentence) {
    case Sentence::cancelled:
        return QCoreApplication::translate("MigrationOutcome",
                                           "The migration was cancelled. You can start over at any time.");
    case Sentence::verificationFailed:
        return CountText::of(mismatchCount, QCoreApplication::translate("MigrationOutcome", "file"))
            + QCoreApplication::translate("MigrationOutcome", " did not pass verification.");
    case Sentence::outOfSpace:
        return error + QCoreApplication::translate("MigrationOutcome",
                                                   ". Free up space there, then start the migration again.");
    case Sentence::connectionLost: {
        QString lost = QCoreApplication::translate("MigrationOutcome", "The connection to the other computer was lost ");
        if (filesArrived > 0) {
            lost += QCoreApplication::translate("MigrationOutcome", "after ") + QString::number(filesArrived)
                + QCoreApplication::translate("MigrationOutcome", " of ")
                + CountText::of(totalFiles, QCoreApplication::translate("MigrationOutcome", "file"))
                + QCoreApplication::translate("MigrationOutcome", " arrived");
        } else if (bytesArrived > 0) {
            // Part of a file arrived, which a new migration continues.
            lost += QCoreApplication::translate("MigrationOutcome", "after ")
                + ByteCountFormatter::string(
                    qint64(std::min<quint64>(bytesArrived, quint64(std::numeric_limits<qint64>::max()))))
                + QCoreApplication::translate("MigrationOutcome", " arrived, before a whole file had");
        } else {
            lost += QCoreApplication::translate("MigrationOutcome", "before any file arrived");
        }
        if (filesKept > 0) {
            lost += QCoreApplication::translate("MigrationOutcome", "; ")
                + CountText::of(filesKept, QCoreApplication::translate("MigrationOutcome", "file"))
                + QCoreApplication::translate("MigrationOutcome", " the new computer already had ")
                + (filesKept == 1 ? QCoreApplication::translate("MigrationOutcome", "was")
                                  : QCoreApplication::translate("MigrationOutcome", "were"))
                + QCoreApplication::translate("MigrationOutcome", " kept");
        }
        lost += QLatin1Char('.');
        return lost
            + QCoreApplication::translate("MigrationOutcome",
                                          " Start a migration between the same two computers again to continue "
                                          "from there.");
    }
    case Sentence::transferError:
        return QCoreApplication::translate("MigrationOutcome", "Something went wrong. Check the log for details.");
    case Sentence::nothingTransferred:
        return QCoreApplication::translate("MigrationOutcome", "Nothing was transferred: ")
            + CountText::of(fileIssueCount, QCoreApplication::translate("MigrationOutcome", "file"))
            + QCoreApplication::translate("MigrationOutcome", " failed.");
    case Sentence::fileIssues:
        // The files' own issues as the sentence has always named them; issues of a category
        // besides are issues.
        if (categoryIssueCount == 0) {
            return QCoreApplication::translate("MigrationOutcome", "Completed with ")
                + CountText::of(fileIssueCount, QCoreApplication::translate("MigrationOutcome", "file issue"))
                + QLatin1Char('.');
        }
        return QCoreApplication::translate("MigrationOutcome", "Completed with ")
            + CountText::of(fileIssueCount + categoryIssueCount,
                            QCoreApplication::translate("MigrationOutcome", "issue"))
            + QLatin1Char('.');
    case Sentence::success:
        return QCoreApplication::translate("MigrationOutcome", "Your data has been transferred successfully.");
    }
    return {};
}

} // namespace zuvo
