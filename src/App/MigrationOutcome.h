#pragma once

#include <QString>
#include <QtGlobal>

namespace zuvo {

class TransferProgress;

// How a finished migration went, as the completion screen tells it: whether it succeeded and
// the one sentence that sums it up. File issues alone do not count against success.
struct MigrationOutcome {
    // What the sentence speaks of, the first that applies in this order.
    enum class Sentence {
        cancelled,
        verificationFailed,
        transferError,
        fileIssues,
        success,
    };

    bool wasSuccessful = true;
    Sentence sentence = Sentence::success;
    // Files that failed verification: the source's own list, or on the destination the count
    // the source reported when it ended the transfer.
    qint64 mismatchCount = 0;
    qint64 fileIssueCount = 0;

    static MigrationOutcome of(const TransferProgress& progress);

    QString statusMessage() const;
};

} // namespace zuvo
