#include "App/MigrationOutcome.h"

#include "Platform/CountText.h"
#include "Transfer/Model/TransferProgress.h"

#include <QCoreApplication>

#include <algorithm>

namespace zuvo {

MigrationOutcome MigrationOutcome::of(const TransferProgress& progress)
{
    MigrationOutcome outcome;
    outcome.mismatchCount = std::max<qint64>(progress.verificationMismatches().size(), progress.mismatchCount());
    // Both sides tell the issues of the account they agreed.
    outcome.fileIssueCount = progress.account().filesFailed;
    const bool error = progress.error().has_value();
    outcome.wasSuccessful = !progress.isCancelled() && !error && outcome.mismatchCount == 0;
    if (progress.isCancelled())
        outcome.sentence = Sentence::cancelled;
    else if (outcome.mismatchCount > 0)
        outcome.sentence = Sentence::verificationFailed;
    // A failure that ended the transfer says more than the files it left behind.
    else if (error)
        outcome.sentence = Sentence::transferError;
    else if (outcome.fileIssueCount > 0)
        outcome.sentence = Sentence::fileIssues;
    else
        outcome.sentence = Sentence::success;
    return outcome;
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
    case Sentence::transferError:
        return QCoreApplication::translate("MigrationOutcome", "Something went wrong. Check the log for details.");
    case Sentence::fileIssues:
        return QCoreApplication::translate("MigrationOutcome", "Completed with ")
            + CountText::of(fileIssueCount, QCoreApplication::translate("MigrationOutcome", "file issue"))
            + QLatin1Char('.');
    case Sentence::success:
        return QCoreApplication::translate("MigrationOutcome", "Your data has been transferred successfully.");
    }
    return {};
}

} // namespace zuvo
