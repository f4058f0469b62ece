/*
 * Turns a transfer's progress into a MigrationOutcome: counts from the account both sides agreed,
 * tallies of kept conflicts and notes, texts that group issues by reason, and one Sentence chosen
 * in a fixed priority order. of() fills the fields once; statusMessage() and logStatus() then only
 * read them, so they depend on the sentence and counts of() set. Helpers in the anonymous
 * namespace shorten paths and reasons and group entries for those texts.
 */
#include "App/MigrationOutcome.h"

#include "Platform/ByteCountFormatter.h"
#include "Platform/CountText.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Model/TransferProgress.h"
#include "Transfer/Wire/TransferError.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <iterator>
#include <limits>

namespace zuvo {

namespace {

// How many causes of one kind, and how many entries of one cause, the summary names.
constexpr qsizetype kCausesNamed = 3;
// With both limits at 3, a reason with 5 entries names 3 paths and then "and 2 more"; a fourth
// cause and beyond is only counted.
constexpr qsizetype kEntriesNamed = 3;

// Uses the MigrationOutcome context, the same one statusMessage passes directly, so both land in
// one translation group.
QString outcomeText(const char* text)
{
    return QCoreApplication::translate("MigrationOutcome", text);
}

// Trims whitespace, then drops every trailing full stop, so "Disk full.." becomes "Disk full";
// callers then add their own single stop.
QString withoutFullStop(QString text)
{
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// The most characters of a path, and of a reason (which may name a folder), a headline names: a
// longer one would push what follows it out of sight.
constexpr qsizetype kHeadlinePath = 60;
constexpr qsizetype kHeadlineReason = 160;

// `path` whole when it is no longer than `most`, else its start and its end around an ellipsis.
QString shortPath(const QString& path, qsizetype most = kHeadlinePath)
{
    if (path.size() <= most)
        return path;
    // Only reached when path is longer than most, so both indices below are in range. With most =
    // 60, head is 20 and tail 39, which with the one ellipsis character gives exactly 60.
    qsizetype head = most / 3;
    qsizetype tail = most - head - 1;
    // A character made of two code units stays whole.
    if (path.at(head).isLowSurrogate())
        --head;
    // If the tail would start on the low half of a pair, it takes one character fewer; the head is
    // trimmed the same way just above, so the result may be one or two shorter than most.
    if (path.at(path.size() - tail).isLowSurrogate())
        --tail;
    return path.left(head) + QChar(0x2026) + path.right(tail);
}

// How paths are named: whole, or shortened for a headline.
enum class Naming { whole, shortened };

// `entries` under `heading`, grouped by their reasons, the most frequent first (in order of
// appearance among equals), each with its first paths: "Not moved: Permission denied (~/a,
// ~/b and 3 more)." Nothing without entries.
QString grouped(const QString& heading, const QList<AccountedEntry>& entries, Naming naming = Naming::whole)
{
    if (entries.isEmpty())
        return {};
    // One reason's tally: count covers every entry with that reason, while named keeps at most
    // kEntriesNamed paths.
    struct Cause {
        QString reason;
        QStringList named;
        qsizetype count = 0;
    };
    QList<Cause> causes;
    // Maps a reason to its index in causes, so causes stay in order of first appearance until
    // sorted.
    QHash<QString, qsizetype> indexOf;
    for (const AccountedEntry& entry : entries) {
        const auto found = indexOf.constFind(entry.reason);
        const qsizetype index = found != indexOf.cend() ? *found : causes.size();
        if (found == indexOf.cend()) {
            indexOf.insert(entry.reason, index);
            causes.append({entry.reason, {}, 0});
        }
        Cause& cause = causes[index];
        ++cause.count;
        if (cause.named.size() < kEntriesNamed)
            cause.named.append(naming == Naming::shortened ? shortPath(entry.path) : entry.path);
    }
    // stable_sort keeps that first-appearance order among causes with equal counts, which the
    // heading's promise relies on.
    std::stable_sort(causes.begin(), causes.end(), [](const Cause& a, const Cause& b) { return a.count > b.count; });

    QStringList parts;
    qsizetype others = 0;
    for (qsizetype i = 0; i < causes.size(); ++i) {
        const Cause& cause = causes.at(i);
        // Causes past the first kCausesNamed are not named; their entries are only summed into
        // others.
        if (i >= kCausesNamed) {
            others += cause.count;
            continue;
        }
        QString named = cause.named.join(QStringLiteral(", "));
        // For a cause of 5 entries with 3 named, this appends " and 2 more".
        if (cause.count > cause.named.size())
            named += outcomeText(" and ") + QString::number(cause.count - cause.named.size()) + outcomeText(" more");
        // The reason is shortened before its stops are removed; a reason that is empty after
        // trimming is told as "No reason given".
        const QString reason =
            withoutFullStop(naming == Naming::shortened ? shortPath(cause.reason, kHeadlineReason) : cause.reason);
        parts.append((reason.isEmpty() ? outcomeText("No reason given") : reason) + QStringLiteral(" (") + named
                     + QLatin1Char(')'));
    }
    if (others > 0)
        parts.append(QString::number(others) + outcomeText(" more for other reasons"));
    // E.g. "Failed: Permission denied (~/a, ~/b); 4 more for other reasons." — the heading, the
    // named causes split by semicolons, one closing stop.
    return heading + QStringLiteral(": ") + parts.join(QStringLiteral("; ")) + QLatin1Char('.');
}

// Joins the three groupings in a fixed order, failed files, entries not moved, then category
// issues, with a space between. An empty grouping is dropped, so with no entries at all the result
// is empty.
QString leftBehindOf(const TransferAccount::Entries& entries, const QList<AccountedEntry>& notMoved)
{
    QStringList kinds;
    for (const QString& kind :
         {grouped(outcomeText("Failed"), entries.fileIssues), grouped(outcomeText("Not moved"), notMoved),
          grouped(outcomeText("Category issues"), entries.categoryIssues)}) {
        if (!kind.isEmpty())
            kinds.append(kind);
    }
    return kinds.join(QLatin1Char(' '));
}

// "1 file the new computer already had differs from the old computer's: it was kept as it was."
QString keptDifferingText(qsizetype kept)
{
    // Singular or plural wording is picked on the count alone; the count and noun in front come
    // from CountText::of.
    return CountText::of(kept, outcomeText("file"))
        + (kept == 1 ? outcomeText(" the new computer already had differs from the old computer's: it was kept as "
                                   "it was.")
                     : outcomeText(" the new computer already had differ from the old computer's: they were kept "
                                   "as they were."));
}

} // namespace

MigrationOutcome MigrationOutcome::of(const TransferProgress& progress)
{
    MigrationOutcome outcome;
    // The larger of the listed mismatches and the reported count is used, so a mismatch known from
    // either makes the outcome fail.
    outcome.mismatchCount = std::max<qint64>(progress.verificationMismatches().size(), progress.mismatchCount());
    // Both sides tell the issues of the account they agreed.
    const TransferAccount account = progress.account();
    outcome.fileIssueCount = account.filesFailed;
    outcome.filesArrived = account.filesCompleted;
    outcome.totalFiles = account.totalFiles;
    outcome.filesKept = account.filesSkipped;
    outcome.bytesArrived = account.bytesTransferred;
    // Without an entries list, category issues count as zero and no conflict, note or left-behind
    // text is produced.
    outcome.categoryIssueCount = account.entries ? account.entries->categoryIssues.size() : 0;
    QList<AccountedEntry> leftBehind;
    if (account.entries) {
        // Only conflicts resolved as kept count here. Each specific reason is also counted in its
        // own tally, and the cancelled message subtracts those from filesKeptAsChanged.
        for (const TransferAccount::Conflict& conflict : account.entries->conflicts) {
            if (conflict.resolution != QLatin1String(ConflictOutcome::kKept))
                continue;
            ++outcome.filesKeptAsChanged;
            if (conflict.reason == QLatin1String(ConflictOutcome::kHasAnotherName))
                ++outcome.filesKeptWithAnotherName;
            else if (conflict.reason == QLatin1String(ConflictOutcome::kNotWhereItLanded))
                ++outcome.filesNotWhereTheyLanded;
            else if (conflict.reason == QLatin1String(ConflictOutcome::kOpenElsewhere)
                     || conflict.reason == QLatin1String(ConflictOutcome::kNotHeld)
                     || conflict.reason == QLatin1String(ConflictOutcome::kCopiedBack)
                     || conflict.reason == QLatin1String(ConflictOutcome::kCopiedBackInPart))
                ++outcome.filesKeptOpen;
        }
        const std::optional<ConflictPolicy>& policy = progress.appliedConflictPolicy();
        // A missing policy also passes this test. Skipped conflicts are then listed as
        // kept-differing, but only those with no copy kept.
        if (policy != ConflictPolicy::keepNewer && policy != ConflictPolicy::overwrite) {
            for (const TransferAccount::Conflict& conflict : account.entries->conflicts) {
                const bool kept = conflict.resolution == QLatin1String(ConflictOutcome::kSkipped);
                if (kept && !conflict.keptCopy.value_or(false))
                    outcome.keptDiffering.append(conflict.relativePath);
            }
        }
        for (const AccountedEntry& note : account.entries->notes) {
            if (note.reason == QLatin1String(AccountedEntry::kAppliedBeforeCancel))
                outcome.appliedBeforeCancel.append(note.path);
        }
        // Only notMoved entries reporting isLeftBehind are taken; leftBehindCount below counts
        // these, not the whole notMoved list.
        std::copy_if(account.entries->notMoved.cbegin(), account.entries->notMoved.cend(),
                     std::back_inserter(leftBehind), [](const AccountedEntry& entry) { return entry.isLeftBehind(); });
        outcome.leftBehind = leftBehindOf(*account.entries, leftBehind);
    }
    outcome.leftBehindCount = leftBehind.size();
    const bool error = progress.error().has_value();
    // error holds the text or is empty; whether there was an error is taken from has_value, not
    // from emptiness.
    outcome.error = progress.error().value_or(QString());
    // Files that all failed are no migration, whatever else was said of them; unless each could
    // never move or is refused by design on every run, and the rest were there already.
    const bool failedAll = account.filesCompleted == 0 && account.filesFailed > 0;
    QList<AccountedEntry> cannotMove;
    QList<AccountedEntry> refused;
    // Starts true when there are no file issues to examine, so a total failure then counts as
    // nothing transferred. Any issue that is neither never-movable nor refused on every run also
    // sets it.
    bool mayMoveAnotherTime = !account.entries || account.entries->fileIssues.isEmpty();
    if (failedAll && account.entries) {
        for (const AccountedEntry& issue : account.entries->fileIssues) {
            if (issue.canNeverMove())
                cannotMove.append(issue);
            else if (issue.isRefusedEveryRun())
                refused.append(issue);
            else
                mayMoveAnotherTime = true;
        }
    }
    // E.g. 2 issues that can never move and 1 refused on every run, with no other issue, give
    // true; nothingTransferred below is then false.
    const bool neverMovable = failedAll && !mayMoveAnotherTime;
    if (neverMovable) {
        // Named as entries: a path too long to read may be a folder's.
        if (!cannotMove.isEmpty()) {
            outcome.neverMovable =
                grouped(CountText::of(cannotMove.size(), outcomeText("entry"), outcomeText("entries"))
                            + outcomeText(" can never move"),
                        cannotMove, Naming::shortened);
        }
        if (!refused.isEmpty()) {
            outcome.refusedEveryRun =
                grouped(CountText::of(refused.size(), outcomeText("file"))
                            + (refused.size() == 1 ? outcomeText(" is refused on every run")
                                                   : outcomeText(" are refused on every run")),
                        refused, Naming::shortened);
        }
    }
    const bool nothingTransferred = failedAll && !neverMovable;
    // File issues, left-behind entries and kept-differing files do not clear success; only a
    // cancel, an error, a mismatch or nothing transferred does.
    outcome.wasSuccessful = !progress.isCancelled() && !error && outcome.mismatchCount == 0 && !nothingTransferred;
    // The first matching case wins, so a cancelled run with mismatches still reads as cancelled,
    // and an error outranks every file count.
    if (progress.isCancelled())
        outcome.sentence = Sentence::cancelled;
    else if (outcome.mismatchCount > 0)
        outcome.sentence = Sentence::verificationFailed;
    // A failure that ended the transfer says more than the files it left behind.
    else if (error && progress.isOutOfSpace())
        outcome.sentence = Sentence::outOfSpace;
    else if (error && progress.isRefused())
        outcome.sentence = Sentence::refused;
    // Both sides keep what arrived, and a new migration between them goes on from there.
    else if (error && progress.isResumable())
        outcome.sentence = Sentence::connectionLost;
    else if (error)
        outcome.sentence = Sentence::transferError;
    else if (neverMovable)
        outcome.sentence = Sentence::nothingLeftToMove;
    else if (nothingTransferred)
        outcome.sentence = Sentence::nothingTransferred;
    else if (outcome.fileIssueCount > 0 || outcome.categoryIssueCount > 0 || outcome.leftBehindCount > 0)
        outcome.sentence = Sentence::fileIssues;
    else if (!outcome.keptDiffering.isEmpty())
        outcome.sentence = Sentence::keptDiffering;
    else
        outcome.sentence = Sentence::success;
    return outcome;
}

// statusMessage's connectionLost case also compares the error against this text, so changing it
// changes which sentence that case builds.
QString MigrationOutcome::endedWithProgram()
{
    return outcomeText("zuvo was closed on this computer before the transfer finished");
}

// A cancel logs as cancelled although wasSuccessful is false then. Every other sentence follows
// wasSuccessful, so nothingLeftToMove, fileIssues and keptDiffering log as completed.
MigrationLog::Status MigrationOutcome::logStatus() const
{
    if (sentence == Sentence::cancelled)
        return MigrationLog::Status::cancelled;
    return wasSuccessful ? MigrationLog::Status::completed : MigrationLog::Status::failed;
}

QString MigrationOutcome::statusMessage() const
{
    switch (sentence) {
    case Sentence::cancelled: {
        // What the cancel removed is not told as moved; what it left of the person's is told.
        QString cancelled = QCoreApplication::translate("MigrationOutcome", "The migration was cancelled.");
        // Kept conflicts with a specific reason get their own sentences, so they are subtracted:
        // 10 kept, 2 renamed, 1 moved and 3 open leave 4 told as changed.
        const qint64 changed = filesKeptAsChanged - filesKeptWithAnotherName - filesNotWhereTheyLanded - filesKeptOpen;
        // Adds a sentence only for a count above zero, using the singular text when the count is
        // 1.
        const auto told = [&cancelled](qint64 count, const char* one, const char* many) {
            if (count > 0) {
                cancelled += QLatin1Char(' ')
                    + CountText::of(count, QCoreApplication::translate("MigrationOutcome", "file"))
                    + QCoreApplication::translate("MigrationOutcome", count == 1 ? one : many);
            }
        };
        told(changed, " changed on the new computer after it arrived was kept.",
             " changed on the new computer after they arrived were kept.");
        told(filesKeptWithAnotherName, " given another name on the new computer after it arrived was kept under both.",
             " given another name on the new computer after they arrived were kept under both.");
        told(filesNotWhereTheyLanded,
             " no longer where it arrived (moved, renamed or deleted on the new computer) was left alone.",
             " no longer where they arrived (moved, renamed or deleted on the new computer) were left alone.");
        told(filesKeptOpen, " another program had open, or might have had, was kept.",
             " another program had open, or might have had, were kept.");
        if (!appliedBeforeCancel.isEmpty()) {
            cancelled += QCoreApplication::translate(
                "MigrationOutcome", " Settings it had already applied stay applied: the cancel cannot undo them.");
        }
        return cancelled + QCoreApplication::translate("MigrationOutcome", " You can start over at any time.");
    }
    case Sentence::verificationFailed:
        return CountText::of(mismatchCount, QCoreApplication::translate("MigrationOutcome", "file"))
            + QCoreApplication::translate("MigrationOutcome", " did not pass verification.");
    case Sentence::outOfSpace:
        return error + QCoreApplication::translate("MigrationOutcome",
                                                   ". Free up space there, then start the migration again.");
    case Sentence::refused:
        // Only the error text is shown, with any trailing stops replaced by a single one.
        return withoutFullStop(error) + QLatin1Char('.');
    case Sentence::connectionLost: {
        // The sentence tells the cause the log records: a connection that broke, whatever the
        // system called it, or an end that one of the two computers chose.
        const bool told = withoutFullStop(error) == withoutFullStop(endedWithProgram())
            || withoutFullStop(error) == withoutFullStop(TransferError::peerEnded().description());
        // A matching error leads the sentence, followed by a comma; any other error text is
        // replaced by the generic connection-lost wording.
        QString lost = told ? withoutFullStop(error) + outcomeText(", ")
                            : outcomeText("The connection to the other computer was lost ");
        // Whole files take precedence over bytes, and bytes are only told when no file arrived.
        // The byte count is capped at the largest qint64 before the cast, so the formatter is
        // never given a negative size.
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
        // Files the new computer already had are added after a semicolon, ahead of the closing
        // full stop.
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
    case Sentence::nothingLeftToMove: {
        // Only copies of the old computer's files are already on the new one.
        const qint64 copies = std::max<qint64>(0, filesKept - keptDiffering.size());
        QString said;
        if (copies > 0) {
            said = outcomeText("Everything that can move is already on the new computer: ")
                + CountText::of(copies, outcomeText("file")) + outcomeText(". ");
        } else if (keptDiffering.isEmpty()) {
            said = outcomeText("Nothing else was there to move. ");
        }
        if (!keptDiffering.isEmpty())
            said += keptDifferingText(keptDiffering.size()) + QLatin1Char(' ');
        // A space joins the two lists only when both are present; either may be empty, because
        // of() sets each only when its list has entries.
        if (!neverMovable.isEmpty() && !refusedEveryRun.isEmpty())
            return said + neverMovable + QLatin1Char(' ') + refusedEveryRun;
        return said + neverMovable + refusedEveryRun;
    }
    case Sentence::nothingTransferred:
        return QCoreApplication::translate("MigrationOutcome", "Nothing was transferred: ")
            + CountText::of(fileIssueCount, QCoreApplication::translate("MigrationOutcome", "file"))
            + QCoreApplication::translate("MigrationOutcome", " failed.");
    case Sentence::fileIssues:
        // The files' own issues as the sentence has always named them; issues of a category,
        // and files left behind, besides are issues.
        if (categoryIssueCount == 0 && leftBehindCount == 0) {
            return QCoreApplication::translate("MigrationOutcome", "Completed with ")
                + CountText::of(fileIssueCount, QCoreApplication::translate("MigrationOutcome", "file issue"))
                + QLatin1Char('.');
        }
        return QCoreApplication::translate("MigrationOutcome", "Completed with ")
            + CountText::of(fileIssueCount + categoryIssueCount + leftBehindCount,
                            QCoreApplication::translate("MigrationOutcome", "issue"))
            + QLatin1Char('.');
    case Sentence::keptDiffering:
        return outcomeText("Your data has been transferred, but ") + keptDifferingText(keptDiffering.size());
    case Sentence::success:
        return QCoreApplication::translate("MigrationOutcome", "Your data has been transferred successfully.");
    }
    // Reached only for a sentence value outside the cases above.
    return {};
}

} // namespace zuvo
