// The completion screen: the outcome and its sentence, the figures of the
// transfer, the lists of mismatches and issues, the log finished and posted
// once, the log sheet, the staged preferences sheet over a store of its own,
// and starting over.
#include "ScreenFixture.h"

#include "App/Demo/DemoPeerLink.h"
#include "StagedBundles.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Wire/TransferError.h"
#include "UI/Complete/CompleteView.h"
#include "UI/Complete/MigrationLogSheet.h"
#include "UI/Components/DisclosureGroup.h"
#include "UI/Components/ElidedLabel.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "support/HttpTestServer.h"
#include "support/QtPrinters.h"
#include "support/SampleAccount.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

#include <functional>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Step = MigrationStep;

// Steps the fixture's wizard to the completion screen. Tests then change the shared
// TransferProgress and settle so the view shows the change.
class CompleteViewTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    // This machine in `role` at the completion step, its transfer started without an engine.
    void atCompletion(DeviceRole role, const std::optional<QByteArray>& profile = std::nullopt)
    {
        // The optional profile carries preferences such as the log endpoint.
        Options options;
        options.profile = profile;
        open(options);
        state->setDeviceRole(role);
        // Advances one step at a time; every path from the first step must reach complete.
        while (state->currentStep() != Step::complete)
            state->goToNext();
        // Settles so the completion screen has been built before it is looked up.
        settle();
        ASSERT_TRUE(view());
    }

    // Null whenever the current screen is not a CompleteView.
    CompleteView* view() const { return qobject_cast<CompleteView*>(screen()); }
    // The progress object the view reads. Tests change it after the view exists.
    TransferProgress& progress() const { return *state->transfer().sharedTransferProgress(); }

    // Adds count errors named f1 to fN, all with the same reason and stamped with the fixture's
    // clock.
    void addFileErrors(int count)
    {
        for (int i = 1; i <= count; ++i)
            progress().addFileError(FileError::make(QStringLiteral("~/Documents/f%1").arg(i), QStringLiteral("userFiles"),
                                                    QStringLiteral("Permission denied"), clock.now()));
    }

    QString titleOf(const char* list) const
    {
        const auto* group = find<DisclosureGroup>(QString::fromLatin1(list));
        // A placeholder instead of null, so that a missing list fails the comparison with a
        // readable value.
        return group ? group->title() : QStringLiteral("<no list>");
    }

    // Expands the group and settles before collecting lines. Each line is read by its accessible
    // name, and a missing list gives a single placeholder line.
    QStringList linesOf(const char* list)
    {
        auto* group = find<DisclosureGroup>(QString::fromLatin1(list));
        if (!group)
            return {QStringLiteral("<no list>")};
        group->setExpanded(true);
        settle();
        QStringList lines;
        for (const QLabel* line : group->findChildren<QLabel*>(QStringLiteral("disclosureLine")))
            lines.append(line->accessibleName());
        return lines;
    }

    // Looks a sheet up by object name; once the sheet has closed the result is null.
    QDialog* sheet(const char* name) const { return find<QDialog>(QString::fromLatin1(name)); }
};

TEST_F(CompleteViewTest, TheOutcomeAndItsSentenceTakeTheFirstRuleThatApplies)
{
    struct Case {
        const char* name;
        bool cancelled;
        // The source's own list of mismatches.
        int mismatches;
        // The count the source reported to the destination.
        int reported;
        int fileErrors;
        // Files that landed.
        int completed;
        bool error;
        bool successful;
        const char* sentence;
    };
    // The cases show the order of the rules: a cancel comes first, then mismatches, then an error,
    // then every file failed, then file issues, then a clean run. For example, "mismatches" also
    // has an error and a file issue, yet it reads as mismatches.
    const Case cases[] = {
        {"a clean transfer", false, 0, 0, 0, 5, false, true, "Your data has been transferred successfully."},
        {"file issues alone", false, 0, 0, 3, 5, false, true, "Completed with 3\u00A0file issues."},
        {"every file failed", false, 0, 0, 3, 0, false, false, "Nothing was transferred: 3\u00A0files failed."},
        {"a failure", false, 0, 0, 0, 5, true, false, "Something went wrong. Check the log for details."},
        {"a failure says more than the files it left", false, 0, 0, 2, 0, true, false,
         "Something went wrong. Check the log for details."},
        {"mismatches", false, 2, 0, 1, 5, true, false, "2\u00A0files did not pass verification."},
        {"a destination told of mismatches", false, 0, 4, 0, 5, false, false,
         "4\u00A0files did not pass verification."},
        {"one file issue", false, 0, 0, 1, 5, false, true, "Completed with 1\u00A0file issue."},
        {"a cancel wins over everything", true, 8, 0, 3, 0, true, false,
         "The migration was cancelled. You can start over at any time."},
        {"a destination's cancel wins too", true, 0, 2, 0, 0, false, false,
         "The migration was cancelled. You can start over at any time."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A reported count is what a source tells the destination, so those cases run as the
        // destination.
        atCompletion(c.reported > 0 ? DeviceRole::destination : DeviceRole::source);
        progress().setCancelled(c.cancelled);
        for (int i = 0; i < c.mismatches; ++i)
            progress().addVerificationMismatch(QStringLiteral("~/Documents/m%1").arg(i));
        progress().setMismatchCount(c.reported);
        progress().setFilesCompleted(c.completed);
        addFileErrors(c.fileErrors);
        if (c.error)
            progress().setError(QStringLiteral("Connection lost"));
        settle();

        EXPECT_EQ(textOf(QStringLiteral("statusMessage")), QString::fromUtf8(c.sentence));
        // A run with no cancel, no error and no mismatches that still is not successful is the
        // all-failed case. For example, 3 errors and 0 completed give "Migration Failed".
        const bool nothingTransferred = !c.cancelled && !c.error && c.mismatches + c.reported == 0 && !c.successful;
        // The title follows the same order: a cancel, then nothing transferred, then success,
        // otherwise "Finished with Issues".
        EXPECT_EQ(textOf(QStringLiteral("completionTitle")),
                  c.cancelled            ? QStringLiteral("Migration Cancelled")
                  : nothingTransferred   ? QStringLiteral("Migration Failed")
                  : c.successful         ? QStringLiteral("Migration Complete")
                                         : QStringLiteral("Migration Finished with Issues"));
        const auto* icon = find<SymbolIcon>(QStringLiteral("headerIcon"));
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->symbol(), c.successful ? QStringLiteral("checkmark.circle.fill")
                                               : QStringLiteral("exclamationmark.triangle.fill"));
        EXPECT_EQ(icon->color(), c.successful ? SystemColors::green() : SystemColors::orange());
        // The failed row and the issue list appear only when there are file errors.
        EXPECT_EQ(find(QStringLiteral("failedValue")) != nullptr, c.fileErrors > 0);
        EXPECT_FALSE(find(QStringLiteral("skippedValue"))) << "a failed file was not skipped";
        EXPECT_EQ(find(QStringLiteral("issueList")) != nullptr, c.fileErrors > 0);
        // A destination lists what the source reported, by name when the source names them.
        EXPECT_EQ(find(QStringLiteral("mismatchList")) != nullptr, c.mismatches > 0 || c.reported > 0);
    }
}

// A transfer the new computer had no room for says where and how much, and what to do.
TEST_F(CompleteViewTest, AFullDiskNamesTheFolderAndTheRoomItLacked)
{
    // Both roles give the same out-of-space wording.
    for (const DeviceRole role : {DeviceRole::source, DeviceRole::destination}) {
        atCompletion(role);
        const QString full = QStringLiteral("Not enough disk space in ~/Documents on the new computer. Need 3.7 MB, "
                                            "only 1 MB available");
        // Being out of space adds advice to the error's own text. The title stays "Finished with
        // Issues" rather than failed.
        progress().setOutOfSpace(true);
        progress().setError(full);
        settle();
        EXPECT_EQ(textOf(QStringLiteral("statusMessage")),
                  full + ". Free up space there, then start the migration again.");
        EXPECT_EQ(textOf(QStringLiteral("completionTitle")), QStringLiteral("Migration Finished with Issues"));
    }
}

// Both sides keep what arrived when the connection is lost, and a new migration between the two
// computers goes on from there: the screen says so, and what arrived. Files the new computer
// kept, and part of a file, are work done too.
TEST_F(CompleteViewTest, ALostConnectionSaysWhatArrivedAndHowToGoOn)
{
    const struct {
        const char* name;
        int arrived;
        int kept;
        quint64 bytes;
        const char* sentence;
    } cases[] = {
        {"nothing arrived", 0, 0, 0,
         "The connection to the other computer was lost before any file arrived. Start a migration between the same "
         "two computers again to continue from there."},
        {"some arrived", 3, 0, 300,
         "The connection to the other computer was lost after 3 of 11\u00A0files arrived. Start a migration between "
         "the same two computers again to continue from there."},
        {"part of a file arrived, and files were kept", 0, 2, 6'300'000,
         "The connection to the other computer was lost after 6.3 MB arrived, before a whole file had; "
         "2\u00A0files the new computer already had were kept. Start a migration between the same two computers "
         "again to continue from there."},
        {"one file was kept, nothing arrived", 0, 1, 0,
         "The connection to the other computer was lost before any file arrived; 1\u00A0file the new computer "
         "already had was kept. Start a migration between the same two computers again to continue from there."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        atCompletion(DeviceRole::destination);
        // With 11 files in total, the sentence and the files row can say "N of 11".
        progress().setTotalFiles(11);
        progress().setFilesCompleted(c.arrived);
        // Bytes count as work done even when no whole file arrived: 6,300,000 bytes are shown as
        // 6.3 MB.
        progress().recordProgress(c.bytes);
        for (int i = 0; i < c.kept; ++i) {
            // Each file kept as the new computer had it is a skipped conflict outcome. It is added
            // to the sentence after what arrived.
            progress().addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/kept%1").arg(i), "userFiles",
                                                                QString::fromLatin1(ConflictOutcome::kSkipped),
                                                                QDateTime::currentDateTimeUtc()));
        }
        progress().setError(QStringLiteral("Connection to the other computer was lost"));
        // A resumable error reads as an interrupted migration that starting again continues.
        progress().setResumable(true);
        settle();
        EXPECT_EQ(textOf(QStringLiteral("completionTitle")), QStringLiteral("Migration Interrupted"));
        EXPECT_EQ(textOf(QStringLiteral("statusMessage")), QString::fromUtf8(c.sentence));
        EXPECT_EQ(textOf(QStringLiteral("filesValue")), QStringLiteral("%1 of 11").arg(c.arrived));
    }
}

// Each end is told as what it was: a refusal is no lost connection that starting again would
// continue, an end the other computer chose is its end, and files kept as the new computer had
// them though they differ are no plain success.
TEST_F(CompleteViewTest, EachEndIsToldAsWhatHappened)
{
    const struct {
        const char* name;
        std::function<void(TransferProgress&)> ending;
        const char* title;
        bool successful;
        QString sentence;
    } cases[] = {
        {"a record refused for its size",
         [](TransferProgress& run) {
             // A record of 57,000,000 bytes is described as 57 MB. Marking the run refused gives
             // "Refused" and says a retry meets the same refusal.
             run.setError(TransferError::recordTooLarge(57'000'000).description());
             run.setRefused(true);
         },
         "Migration Refused", false,
         QStringLiteral("The other computer sent a record too large to accept (57 MB), and this computer refused it: "
                        "starting again would meet the same refusal.")},
        {"the other computer ended the session",
         [](TransferProgress& run) {
             // The peer's own end is resumable, so it reads as interrupted but names the other
             // computer as the one that ended it.
             run.setError(TransferError::peerEnded().description());
             run.setResumable(true);
         },
         "Migration Interrupted", false,
         QStringLiteral("The other computer ended the session, after 3 of 5\u00A0files arrived. Start a migration "
                        "between the same two computers again to continue from there.")},
        {"differing files kept under Skip",
         [this](TransferProgress& run) {
             // Under Skip, a differing file kept as it was still counts as success with a green
             // icon, but the sentence says it differs.
             run.setAppliedConflictPolicy(ConflictPolicy::skip);
             run.addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/Documents/plan.txt"),
                                                          QStringLiteral("userFiles"),
                                                          QString::fromLatin1(ConflictOutcome::kSkipped), clock.now()));
         },
         "Migration Complete", true,
         QStringLiteral("Your data has been transferred, but 1\u00A0file the new computer already had differs from "
                        "the old computer's: it was kept as it was.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        atCompletion(DeviceRole::destination);
        progress().setTotalFiles(5);
        progress().setFilesCompleted(3);
        c.ending(progress());
        settle();
        EXPECT_EQ(textOf(QStringLiteral("completionTitle")), QString::fromUtf8(c.title));
        EXPECT_EQ(textOf(QStringLiteral("statusMessage")), c.sentence);
        const auto* icon = find<SymbolIcon>(QStringLiteral("headerIcon"));
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->color(), c.successful ? SystemColors::green() : SystemColors::orange());
    }
}

TEST_F(CompleteViewTest, TheListsCountEverythingAndShowTheFirstFive)
{
    atCompletion(DeviceRole::source);
    // Eight mismatches and six errors: each title counts all of them, while each list shows only
    // the first five, in the order they were added.
    for (int i = 1; i <= 8; ++i)
        progress().addVerificationMismatch(QStringLiteral("~/Documents/m%1").arg(i));
    addFileErrors(6);
    settle();
    EXPECT_EQ(titleOf("mismatchList"), QStringLiteral("8\u00A0verification mismatches"));
    EXPECT_EQ(linesOf("mismatchList"),
              QStringList({"~/Documents/m1", "~/Documents/m2", "~/Documents/m3", "~/Documents/m4", "~/Documents/m5"}));
    EXPECT_EQ(titleOf("issueList"), QStringLiteral("6\u00A0file issues"));
    EXPECT_EQ(linesOf("issueList").size(), 5);
    // An issue line is the path and the reason joined by ": ".
    EXPECT_EQ(linesOf("issueList").first(), QStringLiteral("~/Documents/f1: Permission denied"));
    EXPECT_EQ(textOf(QStringLiteral("failedValue")), QStringLiteral("6"));
}

// The files' count has the failed files among the files meant to move, so it never sits beside
// failures it silently counts; what of a category did not come out as it should is listed with
// the failed files, and notes apart, neither counted as failed.
TEST_F(CompleteViewTest, FailedFilesAreAmongTheFilesCountedAndIssuesAndNotesAreListedApart)
{
    atCompletion(DeviceRole::source);
    progress().setTotalFiles(70);
    progress().setFilesCompleted(68);
    addFileErrors(2);
    // A category issue joins the issue list, so it holds 3 entries, but the failed count stays at
    // the 2 file errors. The sentence says "issues" rather than "file issues".
    progress().addCategoryIssue({QStringLiteral("~/.config/_zuvo_settings/desktop.ini"),
                                 QStringLiteral("systemSettings"), QStringLiteral("Kept, not applied")});
    // A note is listed on its own and counts neither as an issue nor as a failure.
    progress().addNote({QStringLiteral("~/.var/app/org.example.Atlas"), QStringLiteral("applicationData"),
                        QStringLiteral("App not installed on destination")});
    settle();
    EXPECT_EQ(textOf(QStringLiteral("filesValue")), QStringLiteral("68 of 70"));
    EXPECT_EQ(textOf(QStringLiteral("failedValue")), QStringLiteral("2"));
    EXPECT_EQ(textOf(QStringLiteral("statusMessage")), QStringLiteral("Completed with 3\u00A0issues."));
    EXPECT_EQ(titleOf("issueList"), QStringLiteral("3\u00A0issues"));
    EXPECT_EQ(linesOf("issueList"),
              (QStringList{"~/Documents/f1: Permission denied", "~/Documents/f2: Permission denied",
                           "~/.config/_zuvo_settings/desktop.ini: Kept, not applied"}));
    EXPECT_EQ(titleOf("notesList"), QStringLiteral("1\u00A0note"));
    EXPECT_EQ(linesOf("notesList"), QStringList{"~/.var/app/org.example.Atlas: App not installed on destination"});
    // Issues and notes do not stop the title from reading complete.
    EXPECT_EQ(textOf(QStringLiteral("completionTitle")), QStringLiteral("Migration Complete"));
}

TEST_F(CompleteViewTest, TheSummaryShowsTheRowsThatHaveSomethingToSay)
{
    atCompletion(DeviceRole::source);
    // A start time with no end gives a duration of 0s.
    EXPECT_EQ(textOf(QStringLiteral("durationValue")), QStringLiteral("0s")) << "started, and no end stamped";
    EXPECT_FALSE(find(QStringLiteral("verificationValue")));
    EXPECT_FALSE(find(QStringLiteral("placeholdersValue")));
    EXPECT_FALSE(find(QStringLiteral("conflictsValue")));
    EXPECT_FALSE(find(QStringLiteral("skippedValue")));
    EXPECT_FALSE(find(QStringLiteral("failedValue")));
    EXPECT_EQ(textOf(QStringLiteral("sourceValue")), QStringLiteral("laptop")) << "this machine's own name";
    EXPECT_FALSE(find(QStringLiteral("destinationValue"))) << "the source chose no peer";
    // With no chosen link, the connection is shown generically as Network.
    EXPECT_EQ(textOf(QStringLiteral("connectionValue")), QStringLiteral("Network"));

    progress().setTotalFiles(340);
    progress().setFilesCompleted(12);
    // 3,725 seconds is 1h 2m 5s, shown as "1h 2m": seconds are dropped once hours show.
    progress().setStartedAt(clock.now().addSecs(-3'725));
    progress().setCompletedAt(clock.now());
    progress().setVerificationFilesSkipped(2);
    progress().setICloudStubsSkipped(3);
    progress().setICloudStubsBytesSkipped(2'000'000);
    // One conflict kept and one overwritten: only the overwritten one is a conflict, and the kept
    // one joins the skipped.
    progress().addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/a"), QStringLiteral("userFiles"), QStringLiteral("skipped"), clock.now()));
    progress().addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/b"), QStringLiteral("userFiles"),
                                                        QStringLiteral("overwritten"), clock.now()));
    settle();
    EXPECT_EQ(textOf(QStringLiteral("filesValue")), QStringLiteral("12 of 340"));
    EXPECT_EQ(textOf(QStringLiteral("durationValue")), QStringLiteral("1h 2m"));
    EXPECT_EQ(textOf(QStringLiteral("verificationValue")), QStringLiteral("0 verified \u00B7 2 skipped (>500 MB)"));
    EXPECT_EQ(textOf(QStringLiteral("placeholdersValue")), QStringLiteral("3 (2 MB)"));
    // Each file counted once: the one kept among the skipped, the one replaced among the conflicts.
    EXPECT_EQ(textOf(QStringLiteral("conflictsValue")), QStringLiteral("1"));
    // The skipped count is 3 placeholders plus 1 kept file, giving 4.
    EXPECT_EQ(textOf(QStringLiteral("skippedValue")), QStringLiteral("4")) << "the file kept and the placeholders";
    progress().setVerificationFilesSkipped(0);
    progress().setVerificationFilesChecked(5);
    // With none skipped, the verification row reads as a plain count.
    EXPECT_EQ(textOf(QStringLiteral("verificationValue")), QStringLiteral("5\u00A0files verified"));
    progress().setStartedAt(std::nullopt);
    // Without a start time the duration row disappears.
    EXPECT_FALSE(find(QStringLiteral("durationValue")));

    // The destination names its source, as plain text, and the link to it.
    state->setDeviceRole(DeviceRole::destination);
    DiscoveredPeer peer = DemoPeerLink::peers().at(2);
    // A hostname containing HTML is shown literally: the label is plain text, so the tags are not
    // rendered.
    peer.hostname = QStringLiteral("<b>Build</b> Mac");
    state->pairing().setSelectedPeer(peer);
    // A chosen link replaces the generic Network label.
    state->connectionManager().setActiveTransport(ConnectionType::ethernet);
    EXPECT_EQ(textOf(QStringLiteral("sourceValue")), QStringLiteral("<b>Build</b> Mac"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("sourceValue"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(textOf(QStringLiteral("destinationValue")), QStringLiteral("laptop"));
    EXPECT_EQ(textOf(QStringLiteral("connectionValue")), QStringLiteral("Ethernet"));

    // Once both sides settled the account, it is what shows, whatever this side counted.
    TransferAccount agreed = test::sampleAccount();
    agreed.connectionType = QStringLiteral("Wi-Fi");
    // The agreed account's figures, taken from the sample account, replace this side's counts in
    // every row. Its eight kept files count only as skipped.
    progress().setAgreedAccount(agreed);
    EXPECT_EQ(textOf(QStringLiteral("dataTransferredValue")), QStringLiteral("9 bytes"));
    EXPECT_EQ(textOf(QStringLiteral("filesValue")), QStringLiteral("1 of 9"));
    EXPECT_EQ(textOf(QStringLiteral("durationValue")), QStringLiteral("1m 9s"));
    EXPECT_EQ(textOf(QStringLiteral("skippedValue")), QStringLiteral("8"));
    EXPECT_FALSE(find(QStringLiteral("conflictsValue"))) << "the eight kept are the skipped, not counted again";
    EXPECT_EQ(textOf(QStringLiteral("sourceValue")), QStringLiteral("old-laptop"));
    EXPECT_EQ(textOf(QStringLiteral("destinationValue")), QStringLiteral("new-desktop"));
    EXPECT_EQ(textOf(QStringLiteral("connectionValue")), QStringLiteral("Wi-Fi"));
}

TEST_F(CompleteViewTest, TheUserFoldersThatLandedUnderAnotherNameAreNamed)
{
    atCompletion(DeviceRole::destination);
    // The row is absent while there is no user mapping.
    EXPECT_FALSE(find(QStringLiteral("userFoldersValue"))) << "nothing is mapped";

    // A German desktop's folders into an English one's.
    const UserAccount ann{"ann", "Ann", "/home/ann", false, false, false,
                          {{"documents", "~/Dokumente"}, {"pictures", "~/Bilder"}, {"music", "~/Music"}}};
    const UserAccount bob{"bob", "Bob", "/home/bob", false, false, true,
                          {{"documents", "~/Documents"}, {"pictures", "~/Pictures"}, {"music", "~/Music"}}};
    state->userMapper().setMapping(UserAccountMapper::mappingOf(ann, bob));
    progress().setFilesCompleted(1);
    settle();
    const auto* landings = find<ElidedLabel>(QStringLiteral("userFoldersValue"));
    ASSERT_TRUE(landings);
    // Only folders whose names differ are listed, each as old → new, joined by commas.
    EXPECT_EQ(landings->fullText(), QStringLiteral("Dokumente \u2192 Documents, Bilder \u2192 Pictures"));
}

TEST_F(CompleteViewTest, LongFolderNamesAndLongIssuesShowWholeOrEndInAnEllipsis)
{
    atCompletion(DeviceRole::destination);
    // Long folder names and a long path and reason, to check that the layout neither clips nor
    // hides text.
    const UserAccount ann{"ann", "Ann", "/home/ann", false, false, false,
                          {{"documents", "~/Persönliche Dokumente und Unterlagen"},
                           {"pictures", "~/Bilder und Fotos der ganzen Familie"}, {"music", "~/Musik"}}};
    const UserAccount bob{"bob", "Bob", "/home/bob", false, false, true,
                          {{"documents", "~/Documents"}, {"pictures", "~/Pictures"}, {"music", "~/Music"}}};
    state->userMapper().setMapping(UserAccountMapper::mappingOf(ann, bob));
    const QString path = QStringLiteral("~/.local/share/an-application-with-a-long-name/profiles/default/storage/"
                                        "settings-of-the-whole-profile.sqlite");
    const QString reason = QStringLiteral("Set by an administrator: these settings are managed by your organisation "
                                          "and were left as they are on this computer");
    progress().addFileError(FileError::make(path, QStringLiteral("applicationData"), reason, clock.now()));
    progress().setFilesCompleted(1);
    settle();
    auto* issues = find<DisclosureGroup>(QStringLiteral("issueList"));
    ASSERT_TRUE(issues);
    issues->setExpanded(true);
    settle();

    int labels = 0;
    // Checks every visible label that has text. One that does not wrap must fit without eliding.
    // One that wraps must be as tall as its heightForWidth, and no word in it may be wider than
    // the label.
    for (const QLabel* label : screen()->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        ++labels;
        SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
        const QFontMetrics metrics = label->fontMetrics();
        const int width = label->contentsRect().width();
        if (!label->wordWrap()) {
            EXPECT_EQ(metrics.elidedText(label->text(), Qt::ElideRight, width), label->text()) << "it fits its width";
            continue;
        }
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "all its lines show";
        // Words are split at whitespace and at U+200B, so a long path passes when each piece
        // between those characters fits.
        for (const QString& word : label->text().split(QRegularExpression(QStringLiteral("[\\s\\x{200B}]")),
                                                       Qt::SkipEmptyParts))
            EXPECT_LE(metrics.horizontalAdvance(word), width) << qPrintable(word) << " fits a line";
    }
    // More than ten labels must have been checked, so the loop cannot pass vacuously.
    EXPECT_GT(labels, 10);

    const auto* folders = find<ElidedLabel>(QStringLiteral("userFoldersValue"));
    ASSERT_TRUE(folders);
    const QString landings = QStringLiteral("Persönliche Dokumente und Unterlagen \u2192 Documents, Musik \u2192 Music, "
                                            "Bilder und Fotos der ganzen Familie \u2192 Pictures");
    // The elided label shows the start and ends in an ellipsis. The full text is kept for the
    // tooltip and for accessibility.
    EXPECT_TRUE(folders->text().startsWith(QStringLiteral("Persönliche"))) << "its start shows";
    EXPECT_TRUE(folders->text().endsWith(QChar(0x2026))) << "it ends in an ellipsis";
    EXPECT_EQ(folders->toolTip(), landings);
    EXPECT_EQ(folders->accessibleName(), landings);
    // The long issue still reads as one whole line of path and reason.
    EXPECT_EQ(linesOf("issueList"), QStringList{path + QStringLiteral(": ") + reason});
}

TEST_F(CompleteViewTest, ShownTwiceTheLogIsFinishedSavedAndPostedOnce)
{
    // The server answers 200, and the profile points the log endpoint at it.
    test::HttpTestServer server(200);
    atCompletion(DeviceRole::destination,
                 "<key>zuvo.logMigrationsToEndpoint</key><string>" + server.url().toString().toUtf8() + "</string>");
    // Reaching completion posts the log once.
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; }));
    // Hiding and re-showing the window, and building a second view on the same transfer, must not
    // post or save again. Spinning for 50 ms leaves time for any extra request.
    window->hide();
    settle();
    show();
    auto again = std::make_unique<CompleteView>(state->transfer());
    again->show();
    test::spinFor(50ms);

    ASSERT_EQ(server.requests().size(), 1);
    const test::HttpTestServer::Request& post = server.requests().first();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.headers.value("content-type"), "application/json");
    // The body decodes as the current log, marked completed.
    const MigrationLog sent = MigrationLog::decoded(post.body);
    EXPECT_EQ(sent.id, state->migrationLogger().currentLog()->id);
    EXPECT_EQ(sent.overallStatus, MigrationLog::Status::completed);
    EXPECT_EQ(state->migrationLogger().allLogs().size(), 1) << "saved once";
    // One log is kept in memory and one file is written under the machine's logs folder.
    EXPECT_EQ(QDir(dir.file(QStringLiteral("laptop/logs"))).entryList(QDir::Files).size(), 1);
}

TEST_F(CompleteViewTest, WithoutAnEndpointTheLogIsFinishedAndKept)
{
    // Without an endpoint the log is still finished and kept.
    atCompletion(DeviceRole::source);
    ASSERT_TRUE(state->migrationLogger().currentLog());
    EXPECT_EQ(state->migrationLogger().currentLog()->overallStatus, MigrationLog::Status::completed);
    EXPECT_EQ(state->migrationLogger().allLogs().size(), 1);
}

TEST_F(CompleteViewTest, TheLogSheetShowsTheRecordAsItIsNow)
{
    open();
    {
        // A sheet opened before any log exists shows a notice instead of the record.
        MigrationLogSheet none(state->transfer(), window.get());
        none.show();
        settle();
        EXPECT_TRUE(find(QStringLiteral("noLogText")));
        EXPECT_FALSE(find(QStringLiteral("logScroll")));
    }

    state->setDeviceRole(DeviceRole::destination);
    // The peer and the link give the log its source name and its connection.
    state->pairing().setSelectedPeer(DemoPeerLink::peers().at(1));
    state->connectionManager().setActiveTransport(ConnectionType::wifi);
    while (state->currentStep() != Step::progress)
        state->goToNext();
    using Status = CategoryProgress::Status;
    // For each category, the second byte figure is the size shown: 3000 as 3 KB, 200 as 200 bytes
    // and 0 as 0 KB. A pending category shows no size.
    TransferProgress::CategoryMap categories;
    for (const CategoryProgress& entry :
         {CategoryProgress{"userFiles", "User Files", 3000, 3000, 2, 2, Status::completed},
          CategoryProgress{"browserData", "Browser Data", 10, 0, 1, 0, Status::pending},
          CategoryProgress{"applicationData", "Application Data & Preferences", 500, 200, 3, 1, Status::inProgress},
          CategoryProgress{"keychain", "Passwords", 100, 0, 1, 0, Status::failed}})
        categories[entry.categoryID] = entry;
    progress().setCategoryProgress(categories);
    // Marking the run complete and stepping on leads to the completion screen and finishes the
    // log.
    progress().setComplete(true);
    state->goToNext();
    settle();
    ASSERT_TRUE(click(QStringLiteral("viewLogButton")));
    ASSERT_TRUE(sheet("migrationLogSheet"));
    EXPECT_TRUE(view()->isShowingLog());
    const MigrationLog& log = *state->migrationLogger().currentLog();
    EXPECT_EQ(textOf(QStringLiteral("logIDValue")), log.id);
    EXPECT_EQ(textOf(QStringLiteral("logSourceValue")), DemoPeerLink::peers().at(1).hostname)
        << "a machine named without a serial number it never learns";
    EXPECT_EQ(textOf(QStringLiteral("logStatusValue")), QStringLiteral("Completed"));
    EXPECT_EQ(textOf(QStringLiteral("logConnectionValue")), QStringLiteral("Wi-Fi"));
    EXPECT_TRUE(find(QStringLiteral("logCompletedValue")));
    QStringList lines;
    for (QWidget* line : sheet("migrationLogSheet")->findChildren<QWidget*>(QStringLiteral("categoryResult"))) {
        const QLabel* result = line->findChild<QLabel*>(QStringLiteral("resultStatus"));
        // A result counts as red when its text colour is the red adjusted for the application
        // palette.
        const bool red = result->palette().color(QPalette::WindowText)
            == SystemColors::textIn(SystemColors::red(), QApplication::palette());
        const QLabel* size = line->findChild<QLabel*>(QStringLiteral("resultSize"));
        lines.append(line->property("categoryID").toString() + QLatin1Char(' ')
                     + (size ? size->text() + QLatin1Char(' ') : QString()) + result->text()
                     + (red ? QStringLiteral(" red") : QString()));
    }
    // Each result in words. A category the run never reached moved nothing, and failed in
    // nothing of its own.
    lines.sort();
    EXPECT_EQ(lines, QStringList({"applicationData 200 bytes Partly moved red", "browserData Not moved",
                                  "keychain 0 KB Failed red", "userFiles 3 KB Moved"}));

    // A new record shows at once, while it is still in progress.
    state->transfer().startMigrationLog();
    settle();
    EXPECT_EQ(textOf(QStringLiteral("logIDValue")), state->migrationLogger().currentLog()->id);
    EXPECT_EQ(textOf(QStringLiteral("logStatusValue")), QStringLiteral("In progress"));
    EXPECT_FALSE(find(QStringLiteral("logCompletedValue")));
    // Every end in words, never as the record stores it.
    for (const auto& [status, words] : {std::pair{MigrationLog::Status::failed, "Failed"},
                                        std::pair{MigrationLog::Status::cancelled, "Cancelled"}}) {
        state->migrationLogger().completeLog(status);
        settle();
        EXPECT_EQ(textOf(QStringLiteral("logStatusValue")), QString::fromLatin1(words));
        state->transfer().startMigrationLog();
    }

    // Done closes the sheet, and the view stops reporting that it is showing the log.
    ASSERT_TRUE(click(QStringLiteral("doneButton")));
    EXPECT_FALSE(sheet("migrationLogSheet"));
    EXPECT_FALSE(view()->isShowingLog());
}

// Each file a cancel kept is named with what became of it; one the other computer told no reason
// for reads as changed. The screen and the log sheet say the same.
TEST_F(CompleteViewTest, EachFileACancelKeptIsNamedWithItsOwnReason)
{
    open();
    state->setDeviceRole(DeviceRole::destination);
    while (state->currentStep() != Step::progress)
        state->goToNext();
    // Each kept file carries a reason. The one without a reason shows keptAsChangedReason.
    const struct {
        const char* path;
        std::optional<QString> reason;
        QString shown;
    } cases[] = {
        {"~/Documents/edited.txt", QString::fromLatin1(ConflictOutcome::kChangedSinceItLanded),
         QString::fromLatin1(ConflictOutcome::kChangedSinceItLanded)},
        {"~/Documents/renamed.txt", QString::fromLatin1(ConflictOutcome::kHasAnotherName),
         QString::fromLatin1(ConflictOutcome::kHasAnotherName)},
        {"~/Documents/moved.txt", QString::fromLatin1(ConflictOutcome::kNotWhereItLanded),
         QString::fromLatin1(ConflictOutcome::kNotWhereItLanded)},
        {"~/Documents/untold.txt", std::nullopt, CompleteView::keptAsChangedReason()},
    };
    QStringList expected;
    for (const auto& c : cases) {
        progress().addConflictOutcome(ConflictOutcome::make(QString::fromLatin1(c.path), QStringLiteral("userFiles"),
                                                            QString::fromLatin1(ConflictOutcome::kKept), clock.now(),
                                                            c.reason));
        expected.append(QString::fromLatin1(c.path) + QStringLiteral(": ") + c.shown);
    }
    // A file kept as found before the transfer wrote it is no file the cancel kept.
    progress().addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/Documents/there.txt"),
                                                        QStringLiteral("userFiles"),
                                                        QString::fromLatin1(ConflictOutcome::kSkipped), clock.now()));
    progress().setComplete(true);
    state->goToNext();
    settle();
    ASSERT_TRUE(view());

    EXPECT_EQ(titleOf("keptList"), QStringLiteral("4\u00A0files kept by the cancel"));
    EXPECT_EQ(linesOf("keptList"), expected);
    ASSERT_TRUE(click(QStringLiteral("viewLogButton")));
    ASSERT_TRUE(sheet("migrationLogSheet"));
    // The log sheet joins the same lines with newlines.
    EXPECT_EQ(textOf(QStringLiteral("logKeptValue")), expected.join(QLatin1Char('\n')));
}

TEST_F(CompleteViewTest, ApplyAndDiscardChangeTheStoreTheSheetShows)
{
    atCompletion(DeviceRole::destination);
    EXPECT_FALSE(find(QStringLiteral("stagedNotice")));
    // Two bundles are staged: one with a single file, and one with two files and further
    // arguments.
    test::stageBundle(*state, QStringLiteral("com.example.Editor"), QStringLiteral("Example Editor"),
                      {{QStringLiteral("com.example.Editor.plist"), "<plist>editor</plist>"}});
    test::stageBundle(*state, QStringLiteral("com.example.Mail"), QStringLiteral("Example Mail"),
                      {{QStringLiteral("com.example.Mail.plist"), "mail"}, {QStringLiteral("accounts.plist"), "more"}},
                      1h, true);
    // After two more hours the second bundle shows as expired, while the first still has six days.
    clock.advance(2h);
    settle();
    ASSERT_TRUE(find<QPushButton>(QStringLiteral("stagedNotice")));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("stagedNotice"))->text(),
              QStringLiteral("2\u00A0preference bundles waiting on apps"));

    ASSERT_TRUE(click(QStringLiteral("stagedNotice")));
    QDialog* staged = sheet("stagedPrefsSheet");
    ASSERT_TRUE(staged);
    EXPECT_TRUE(view()->isShowingStagedPrefs());
    EXPECT_EQ(textOf(QStringLiteral("modeLine")),
              QStringLiteral("Restore mode: staged \u2014 applies automatically when each app appears."));
    EXPECT_FALSE(find(QStringLiteral("homebrewLine")));
    QList<QWidget*> rows = staged->findChildren<QWidget*>(QStringLiteral("bundleRow"));
    ASSERT_EQ(rows.size(), 2);
    // Rows are ordered by their position on screen, since the order of the children need not be
    // the order shown.
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    const auto labelIn = [](QWidget* row, const char* name) {
        return row->findChild<QLabel*>(QString::fromLatin1(name))->text();
    };
    EXPECT_EQ(labelIn(rows[0], "bundleName"), QStringLiteral("Example Editor"));
    EXPECT_EQ(labelIn(rows[0], "bundleFiles"), QStringLiteral("1\u00A0file"));
    EXPECT_EQ(labelIn(rows[0], "bundleExpiry"), QStringLiteral("expires in 6 days"));
    EXPECT_EQ(rows[0]->findChild<SymbolIcon*>(QStringLiteral("bundleIcon"))->symbol(), QStringLiteral("shippingbox"));
    EXPECT_EQ(labelIn(rows[1], "bundleFiles"), QStringLiteral("2\u00A0files"));
    EXPECT_EQ(labelIn(rows[1], "bundleExpiry"), QStringLiteral("Expired \u2014 pending discard"));
    const SymbolIcon* expiredIcon = rows[1]->findChild<SymbolIcon*>(QStringLiteral("bundleIcon"));
    EXPECT_EQ(expiredIcon->symbol(), QStringLiteral("building.2.crop.circle"));
    EXPECT_EQ(expiredIcon->color(), SystemColors::orange());
    // An expired bundle can only be discarded: Apply is disabled and Discard is enabled.
    EXPECT_FALSE(rows[1]->findChild<QPushButton*>(QStringLiteral("applyButton"))->isEnabled());
    EXPECT_TRUE(rows[1]->findChild<QPushButton*>(QStringLiteral("discardButton"))->isEnabled());

    // Apply writes the staged file into the home's Preferences folder and drops the bundle from
    // both the store and the sheet.
    QTest::mouseClick(rows[0]->findChild<QPushButton*>(QStringLiteral("applyButton")), Qt::LeftButton);
    settle();
    EXPECT_EQ(dir.read(QStringLiteral("laptop/home/Library/Preferences/com.example.Editor.plist")), "<plist>editor</plist>");
    ASSERT_EQ(state->stagedPrefService().stager().listStaged().size(), 1);
    EXPECT_EQ(staged->findChildren<QWidget*>(QStringLiteral("bundleRow")).size(), 1);

    // Discarding the last bundle writes nothing. The empty state replaces the list, and the notice
    // on the screen disappears.
    QTest::mouseClick(staged->findChildren<QWidget*>(QStringLiteral("bundleRow")).first()->findChild<QPushButton*>(
                          QStringLiteral("discardButton")),
                      Qt::LeftButton);
    settle();
    EXPECT_TRUE(state->stagedPrefService().stager().listStaged().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("laptop/home/Library/Preferences/com.example.Mail.plist"))))
        << "a discarded bundle is not applied";
    EXPECT_TRUE(find(QStringLiteral("emptyState")));
    EXPECT_FALSE(find(QStringLiteral("bundleScroll")));
    EXPECT_FALSE(find(QStringLiteral("stagedNotice")));

    // The shortcut only reaches a window that is active, so the test waits for the sheet to be
    // active first.
    staged->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(staged));
    QTest::keyClick(staged, Qt::Key_Return, Qt::ControlModifier);
    // A shortcut presses its button as a click does, over a tenth of a second.
    EXPECT_TRUE(test::waitUntil([&] { return !sheet("stagedPrefsSheet"); }));
    EXPECT_FALSE(view()->isShowingStagedPrefs());
}

TEST_F(CompleteViewTest, TheStagedSheetTellsTheModeHomebrewAndOutlivesABundleGoneFromDisk)
{
    atCompletion(DeviceRole::destination);
    // The button opens the sheet even when nothing is staged.
    ASSERT_TRUE(click(QStringLiteral("stagedPrefsButton")));
    EXPECT_TRUE(find(QStringLiteral("emptyState"))) << "the button opens the sheet with nothing staged too";
    StagedPrefService& service = state->stagedPrefService();
    // The mode line follows the service's restore mode while the sheet is open.
    service.setRestoreMode(PrefRestoreMode::immediate);
    EXPECT_EQ(textOf(QStringLiteral("modeLine")), QStringLiteral("Restore mode: immediate \u2014 staging is disabled."));
    service.setRestoreMode(PrefRestoreMode::manual);
    EXPECT_EQ(textOf(QStringLiteral("modeLine")),
              QStringLiteral("Restore mode: manual \u2014 use the Apply button to restore each bundle."));
    // The Homebrew line is rich text, so the path is escaped and its tags show literally. The
    // command sits in a span that does not wrap.
    service.setHomebrewDetectedAt(QStringLiteral("/opt/<i>brew</i>/bin/brew"));
    const QString homebrew = textOf(QStringLiteral("homebrewLine"));
    EXPECT_TRUE(homebrew.startsWith(QStringLiteral("Homebrew detected at /opt/&lt;i&gt;brew&lt;/i&gt;/bin/brew \u2014 run ")))
        << homebrew.toStdString();
    EXPECT_TRUE(homebrew.contains(QStringLiteral("white-space: nowrap;\">brew bundle install</span>")));
    EXPECT_TRUE(homebrew.endsWith(QStringLiteral(" on your Brewfile to restore packages.")));

    const StagedPrefBundle bundle = test::stageBundle(*state, QStringLiteral("com.example.Tool"),
                                                      QStringLiteral("Example Tool"),
                                                      {{QStringLiteral("com.example.Tool.plist"), "tool"}});
    settle();
    // Removing the bundle's folder from disk must not stop a discard: the service still drops the
    // bundle and the sheet shows the empty state.
    ASSERT_TRUE(QDir(service.stager().stagingRoot() + QStringLiteral("/com.example.Tool")).removeRecursively());
    ASSERT_TRUE(click(QStringLiteral("discardButton")));
    EXPECT_TRUE(service.staged().isEmpty());
    EXPECT_TRUE(find(QStringLiteral("emptyState")));
}

TEST_F(CompleteViewTest, NewMigrationStartsOverAndCtrlReturnPressesQuit)
{
    atCompletion(DeviceRole::source);
    // The spy counts clicks, so Ctrl+Return must press Quit exactly once.
    QSignalSpy quit(find<QPushButton>(QStringLiteral("quitButton")), &QPushButton::clicked);
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(test::waitUntil([&] { return quit.count() == 1; }));
    const QString transferID = state->transfer().transferID();
    // Starting a new migration returns to welcome with a new transfer ID and a progress that is
    // not transferring.
    ASSERT_TRUE(click(QStringLiteral("newMigrationButton")));
    EXPECT_EQ(state->currentStep(), Step::welcome);
    EXPECT_NE(state->transfer().transferID(), transferID);
    EXPECT_FALSE(state->transfer().transferProgress().isTransferring()) << "a fresh progress";
}

} // namespace
} // namespace zuvo
