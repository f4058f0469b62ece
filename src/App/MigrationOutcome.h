#pragma once

#include "Logging/MigrationLog.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace zuvo {

class TransferProgress;

// How a finished migration went, as the completion screen tells it: whether it succeeded and
// the one sentence that sums it up. Files that failed, files left behind on the source and
// issues of a category do not count against success while something was transferred, but they
// are issues; a run in which files failed and none landed failed, unless every file that failed
// can never move or is refused by design on every run, and the rest were there already.
struct MigrationOutcome {
    // What the sentence speaks of, the first that applies in this order.
    enum class Sentence {
        cancelled,
        verificationFailed,
        // The destination had no room: the error names the folder and the room missing.
        outOfSpace,
        // One computer refused what the other sent, or the transfer itself: the error says what.
        refused,
        // The connection to the other computer was lost: the transfer can go on from what
        // arrived.
        connectionLost,
        transferError,
        // Nothing needed to land: what can move was there already, and what failed can never move
        // or is refused on every run.
        nothingLeftToMove,
        nothingTransferred,
        fileIssues,
        // Everything moved but files the new computer already had and kept, though they differ
        // from the old computer's.
        keptDiffering,
        success,
    };

    bool wasSuccessful = true;
    Sentence sentence = Sentence::success;
    // Files that failed verification: the source's own list, or on the destination the count
    // the source reported when it ended the transfer.
    qint64 mismatchCount = 0;
    // The files that failed.
    qint64 fileIssueCount = 0;
    // What of the categories did not come out as it should although their files landed.
    qint64 categoryIssueCount = 0;
    // The entries not moved that are still on the source: unreadable, links, no regular files
    // (not those gone by their turn, nor what an administrator set, which never moves).
    qint64 leftBehindCount = 0;
    // What the run left behind, each kind grouped by cause, the most frequent first, each cause
    // naming its first entries by the paths the account gives them: "Failed: Cannot write the
    // file: Read-only file system (~/Music/a.ogg, ~/Music/b.ogg). Not moved: ...". Bounded
    // however many there are; empty when nothing was left.
    QString leftBehind;
    // When nothing was left to move: the files that can never move, grouped by why, as
    // leftBehind groups them ("2 files can never move: The name is not valid UTF-8 (~/a, ~/b).").
    QString neverMovable;
    // When nothing was left to move: the files refused by design on every run, grouped by why
    // ("2 files are refused on every run: The folder /home/carol/x belongs to another account
    // (root): nothing is put in it (~/x/a, ~/x/b).").
    QString refusedEveryRun;
    // The text of the error that ended the transfer.
    QString error;
    // The files that arrived, of those the transfer was meant to move.
    qint64 filesArrived = 0;
    qint64 totalFiles = 0;
    // The files the destination kept as it had them, and the bytes that arrived, whole files or
    // not: work done before an interruption, as much as the files that arrived.
    qint64 filesKept = 0;
    quint64 bytesArrived = 0;
    // Of the files kept, those a cancel left because the person made them theirs on the
    // destination after they arrived: changed, given another name, moved or renamed, or open.
    qint64 filesKeptAsChanged = 0;
    // Of those, the ones given another name, kept under both; and the ones no longer where they
    // landed (moved, renamed or deleted since), left wherever they are.
    qint64 filesKeptWithAnotherName = 0;
    qint64 filesNotWhereTheyLanded = 0;
    // And the ones another program had open, or might have had, kept as they were or put back as
    // a copy.
    qint64 filesKeptOpen = 0;
    // The files the conflict policy kept as the new computer had them though they are no copy
    // of the old computer's: the old computer's are still only there. None under a policy that
    // keeps the newer file or replaces.
    QStringList keptDiffering;
    // What a cancelled run had applied before the cancel, which stays (settings), by name.
    QStringList appliedBeforeCancel;

    static MigrationOutcome of(const TransferProgress& progress);
    // Why a transfer ended that this program's end interrupted.
    static QString endedWithProgram();

    QString statusMessage() const;
    // The result the migration log records: the one the sentence tells.
    MigrationLog::Status logStatus() const;
};

} // namespace zuvo
