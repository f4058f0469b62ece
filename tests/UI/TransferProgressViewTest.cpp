// The transfer screen: the state it names, the bar, counts and figures, the categories and the
// file issues, when Resume and Cancel Transfer show and what they do, and following a progress
// object that is replaced.
#include "ScreenFixture.h"

#include "App/Demo/DemoHomeSurvey.h"
#include "Platform/ByteCountFormatter.h"
#include "Platform/Json.h"
#include "UI/Components/DisclosureGroup.h"
#include "UI/Components/ElidedLabel.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Progress/TransferProgressView.h"
#include "support/MemoryConnection.h"
#include "support/QtPrinters.h"

#include <QProgressBar>
#include <QPushButton>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Step = MigrationStep;

// The cases read the screen right after a setter on the progress object, without settling, so they
// hold the view to updating at once.
class TransferProgressViewTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    // This machine in `role` at the transfer step, without an engine.
    void atTransferStep(std::optional<DeviceRole> role, bool demo = false)
    {
        open();
        if (demo) {
            // In a demonstration the shown state is the demonstration's own, so its categories are
            // loaded and measured before the steps are walked, giving the screen categories to
            // list.
            AppState& demonstration = startDemonstration();
            demonstration.categoryManager().loadCategories(demonstration.profileManager());
            DemoHomeSurvey(demonstration).measureCategories();
        }
        // The role is set on the shown state before the walk, and the walk goes one step at a time
        // until the progress screen is current.
        shown().setDeviceRole(role);
        while (shown().currentStep() != Step::progress)
            shown().goToNext();
        settle();
        ASSERT_TRUE(qobject_cast<TransferProgressView*>(screen()));
    }

    // Read afresh on each call, so after `setTransferProgress` it returns the replacement and not
    // the object the test began with.
    TransferProgress& progress() const { return *shown().transfer().sharedTransferProgress(); }

    const SymbolIcon* statusIcon() const { return find<SymbolIcon>(QStringLiteral("statusIcon")); }

    // `find` gives nothing for a widget that exists but is hidden, as the category box check
    // shows, so this means shown on screen, not merely built.
    bool visible(const char* name) const { return find(QString::fromLatin1(name)) != nullptr; }

    // The category rows from top to bottom: identifier, name, count (or "-" when hidden), bar in
    // thousandths, dot's state.
    QStringList categoryRows() const
    {
        QStringList rows;
        // `findChildren` gives the rows in object order, not screen order, and hidden rows are
        // left out; the sort below puts them in the order the user sees.
        for (QWidget* row : window->findChildren<QWidget*>(QStringLiteral("categoryRow"))) {
            if (!row->isVisible())
                continue;
            const QLabel* files = row->findChild<QLabel*>(QStringLiteral("categoryFiles"));
            rows.append(QStringList{row->property("categoryID").toString(),
                                    row->findChild<QLabel*>(QStringLiteral("categoryName"))->text(),
                                    files->isVisible() ? files->text() : QStringLiteral("-"),
                                    QString::number(row->findChild<QProgressBar*>()->value()),
                                    row->findChild<QWidget*>(QStringLiteral("statusDot"))->property("status").toString()}
                            .join(QLatin1Char('|')));
        }
        // Each row is ordered by its top edge in window coordinates, looked up again from the
        // identifier before the first '|'.
        std::sort(rows.begin(), rows.end(), [&](const QString& a, const QString& b) {
            return rowY(a) < rowY(b);
        });
        return rows;
    }

    int rowY(const QString& row) const
    {
        for (QWidget* widget : window->findChildren<QWidget*>(QStringLiteral("categoryRow"))) {
            if (widget->property("categoryID").toString() == row.section(QLatin1Char('|'), 0, 0))
                return widget->mapTo(window.get(), QPoint()).y();
        }
        // A row whose identifier matches no widget sorts first.
        return -1;
    }
};

TEST_F(TransferProgressViewTest, TheHeaderAndSymbolNameTheStateTheFirstTestThatMatchesWins)
{
    struct Case {
        const char* name;
        std::optional<DeviceRole> role;
        quint64 totalBytes;
        bool complete, cancelled, verifying, paused;
        const char* header;
        const char* symbol;
        bool orange;
    };
    // Each case sets all five inputs, so nothing carries over from the one before. The order of
    // fields decides the header: waiting for the manifest (destination, no total, not complete)
    // comes before verifying and paused, and verifying before paused; the symbol turns to the
    // pause symbol in orange even when the header says verifying, but stays the hourglass while
    // waiting.
    const Case cases[] = {
        {"a destination before the manifest", DeviceRole::destination, 0, false, false, false, false,
         "Waiting for the Source Computer", "hourglass", false},
        {"a destination whose empty transfer ended", DeviceRole::destination, 0, true, false, false, false,
         "Receiving Your Data", "arrow.up.arrow.down.circle.fill", false},
        {"a destination once the total is known", DeviceRole::destination, 100, false, false, false, false,
         "Receiving Your Data", "arrow.up.arrow.down.circle.fill", false},
        {"a source before its manifest", DeviceRole::source, 0, false, false, false, false, "Transferring Your Data",
         "arrow.up.arrow.down.circle.fill", false},
        {"no role", std::nullopt, 100, false, false, false, false, "Transferring Your Data",
         "arrow.up.arrow.down.circle.fill", false},
        {"verifying", DeviceRole::source, 100, false, false, true, false, "Verifying Files\u2026", "checkmark.shield",
         false},
        {"a paused verification", DeviceRole::source, 100, false, false, true, true, "Verifying Files\u2026",
         "pause.circle.fill", true},
        {"paused", DeviceRole::destination, 100, false, false, false, true, "Transfer Paused", "pause.circle.fill",
         true},
        {"a waiting destination that is paused", DeviceRole::destination, 0, false, false, false, true,
         "Waiting for the Source Computer", "hourglass", true},
    };
    // The role comes from each case, so the screen is reached with none.
    atTransferStep(std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->setDeviceRole(c.role);
        progress().setTotalBytes(c.totalBytes);
        progress().setComplete(c.complete);
        progress().setCancelled(c.cancelled);
        progress().setVerifying(c.verifying);
        progress().setPaused(c.paused);
        EXPECT_EQ(textOf(QStringLiteral("headerText")), QString::fromUtf8(c.header));
        // While waiting there is no estimate, so the remaining time shows an em dash; every other
        // state shows something else.
        const bool waiting = QString::fromUtf8(c.header).startsWith(QLatin1String("Waiting"));
        EXPECT_EQ(textOf(QStringLiteral("remainingValue")) == QStringLiteral("\u2014"), waiting)
            << "no estimate while waiting";
        ASSERT_TRUE(statusIcon());
        EXPECT_EQ(statusIcon()->symbol(), QString::fromLatin1(c.symbol));
        // Orange marks any paused state; every other state takes the accent colour of the icon's
        // own palette.
        EXPECT_EQ(statusIcon()->color(),
                  c.orange ? SystemColors::orange() : SystemColors::accent(statusIcon()->palette()));
    }
}

TEST_F(TransferProgressViewTest, TheBarCountsAndFiguresFollowTheProgress)
{
    atTransferStep(DeviceRole::source);
    // With a total of zero the percentage is 0 % rather than a division by zero.
    EXPECT_EQ(textOf(QStringLiteral("percentText")), QStringLiteral("0%")) << "nothing to move is 0 %";
    EXPECT_EQ(find<QProgressBar>(QStringLiteral("overallBar"))->value(), 0);
    EXPECT_FALSE(visible("currentFile"));
    EXPECT_FALSE(visible("currentCategory"));

    progress().setTotalBytes(100'000'000);
    progress().setTotalFiles(340);
    progress().setFilesCompleted(12);
    // A first sample at zero bytes with no time passed gives no speed, so the estimate cannot be
    // made yet.
    progress().recordProgress(0);
    EXPECT_EQ(textOf(QStringLiteral("remainingValue")), QStringLiteral("Calculating\u2026")) << "no speed yet";
    clock.advance(30s);
    // 30,000,000 bytes in 30 s is 1,000,000 bytes a second; the 70,000,000 left take 70 s, shown
    // as "1m 10s". 30,000,000 of 100,000,000 is 30 %.
    progress().recordProgress(30'000'000);
    progress().setCurrentFile(QStringLiteral("report.txt"));
    progress().setCurrentCategoryName(QStringLiteral("User Files"));
    EXPECT_EQ(textOf(QStringLiteral("percentText")), QStringLiteral("30%"));
    EXPECT_EQ(textOf(QStringLiteral("filesText")), QStringLiteral("12/340\u00A0files"));
    EXPECT_EQ(textOf(QStringLiteral("transferredValue")),
              ByteCountFormatter::string(30'000'000) + " / " + ByteCountFormatter::string(100'000'000));
    EXPECT_EQ(textOf(QStringLiteral("speedValue")),
              ByteCountFormatter::string(1'000'000, ByteCountFormatter::MB | ByteCountFormatter::GB) + "/s");
    EXPECT_EQ(textOf(QStringLiteral("remainingValue")), QStringLiteral("1m 10s"));
    EXPECT_EQ(textOf(QStringLiteral("currentFile")), QStringLiteral("report.txt"));
    EXPECT_EQ(textOf(QStringLiteral("currentCategory")), QStringLiteral("User Files"));

    // The percentage is cut, not rounded: 100 % needs every byte.
    clock.advance(1s);
    // 99,600,000 of 100,000,000 is 99.6 %, shown as 99 %.
    progress().recordProgress(99'600'000);
    EXPECT_EQ(textOf(QStringLiteral("percentText")), QStringLiteral("99%"));
    clock.advance(1s);
    progress().recordProgress(100'000'000);
    EXPECT_EQ(textOf(QStringLiteral("percentText")), QStringLiteral("100%"));
    // The bar runs in thousandths, so 30 % would be 300 and all bytes are 1000.
    EXPECT_EQ(find<QProgressBar>(QStringLiteral("overallBar"))->value(), 1000);
    // With nothing left to move there is no time to estimate, and the text returns to
    // "Calculating…".
    EXPECT_EQ(textOf(QStringLiteral("remainingValue")), QStringLiteral("Calculating\u2026")) << "all bytes are there";
}

TEST_F(TransferProgressViewTest, CategoriesAreListedByIdentifierWithTheirCountsBarsAndStates)
{
    atTransferStep(DeviceRole::destination);
    ASSERT_TRUE(window->findChild<QWidget*>(QStringLiteral("categoryBox")));
    // The box is built but kept hidden until a category map arrives.
    EXPECT_FALSE(find(QStringLiteral("categoryBox"))) << "no empty box while the categories are unknown";
    using Status = CategoryProgress::Status;
    // The fields after the name are bytes in all, bytes done, files in all, files done: User Files
    // has 250 of 1000 bytes, so its bar is 250, and 10 of 40 files.
    TransferProgress::CategoryMap categories;
    // In the order of the transfer, which is not the order shown.
    for (const CategoryProgress& entry :
         {CategoryProgress{"userFiles", "User Files", 1000, 250, 40, 10, Status::inProgress},
          CategoryProgress{"keychain", "Keychain", 0, 0, 0, 0, Status::pending},
          CategoryProgress{"applicationData", "Application Data & Preferences", 500, 500, 3, 3, Status::completed},
          CategoryProgress{"browserData", "Browser Data", 200, 20, 1, 0, Status::failed}})
        categories[entry.categoryID] = entry;
    progress().setCategoryProgress(categories);
    settle();
    EXPECT_TRUE(find(QStringLiteral("categoryBox")));
    // Rows are sorted by identifier. Browser Data's bar is 20 of 200 bytes, 100, while its files
    // read 0/1, so the bar follows bytes, not files. Keychain has no files, so its count is hidden
    // and shown here as "-".
    EXPECT_EQ(categoryRows(), QStringList({"applicationData|Application Data & Preferences|3/3|1000|completed",
                                           "browserData|Browser Data|0/1|100|failed",
                                           "keychain|Keychain|-|0|pending",
                                           "userFiles|User Files|10/40|250|inProgress"}));

    progress().updateCategory(QStringLiteral("keychain"), [](CategoryProgress& entry) {
        entry.totalFiles = 2;
        entry.status = Status::inProgress;
    });
    // Giving the keychain two files shows its count as 0/2; its bar stays 0 with no bytes done,
    // and the row keeps its third place.
    EXPECT_EQ(categoryRows().at(2), QStringLiteral("keychain|Keychain|0/2|0|inProgress"));
}

TEST_F(TransferProgressViewTest, FileIssuesAreCountedWholeAndTheFirstFiveListed)
{
    atTransferStep(DeviceRole::source);
    EXPECT_FALSE(visible("fileIssues"));
    for (int i = 1; i <= 7; ++i) {
        progress().addFileError(FileError::make(QStringLiteral("~/Documents/f%1").arg(i), QStringLiteral("userFiles"),
                                                QStringLiteral("Permission denied"), clock.now()));
    }
    auto* issues = find<DisclosureGroup>(QStringLiteral("fileIssues"));
    ASSERT_TRUE(issues);
    // The title counts all seven issues, though only five are listed below.
    EXPECT_EQ(issues->title(), QStringLiteral("7\u00A0files had issues"));
    EXPECT_FALSE(issues->isExpanded());
    // The group starts collapsed and no line is shown until it is opened.
    EXPECT_FALSE(find(QStringLiteral("disclosureLine")));
    QTest::mouseClick(issues->toggle(), Qt::LeftButton);
    settle();
    QStringList lines;
    for (const QLabel* line : issues->findChildren<QLabel*>(QStringLiteral("disclosureLine")))
        lines.append(line->accessibleName());
    // The first five in the order they were added, each as path, colon and reason, read from the
    // accessible name.
    EXPECT_EQ(lines, QStringList({"~/Documents/f1: Permission denied", "~/Documents/f2: Permission denied",
                                  "~/Documents/f3: Permission denied", "~/Documents/f4: Permission denied",
                                  "~/Documents/f5: Permission denied"}));
}

TEST_F(TransferProgressViewTest, ResumeShowsWhilePausedAndCancelAlsoForGoodAfterHalfAMinute)
{
    atTransferStep(DeviceRole::source);
    // Neither button shows while the transfer runs and the offer delay has not passed.
    EXPECT_FALSE(visible("buttonBar"));

    progress().setPaused(true);
    // Pausing offers both Resume and Cancel Transfer at once, without waiting for the delay.
    EXPECT_TRUE(visible("resumeButton")) << "at once, before the half minute";
    EXPECT_TRUE(visible("cancelTransferButton"));
    progress().setPaused(false);
    EXPECT_FALSE(visible("buttonBar"));

    // One second short of the delay nothing is offered; the last second brings Cancel Transfer
    // alone, since nothing is paused.
    clock.advance(TransferController::kCancelOfferDelay - 1s);
    EXPECT_FALSE(visible("buttonBar"));
    clock.advance(1s);
    EXPECT_TRUE(visible("cancelTransferButton"));
    EXPECT_FALSE(visible("resumeButton"));
    progress().setPaused(true);
    progress().setPaused(false);
    // A pause and resume after the offer leaves Cancel Transfer in place: once offered it stays.
    EXPECT_TRUE(visible("cancelTransferButton")) << "it does not go away";
}

TEST_F(TransferProgressViewTest, TheDestinationWaitingForTheSourceOffersCancelAfterHalfAMinuteToo)
{
    atTransferStep(DeviceRole::destination);
    ASSERT_EQ(textOf(QStringLiteral("headerText")), QStringLiteral("Waiting for the Source Computer"));
    EXPECT_FALSE(visible("cancelTransferButton"));
    clock.advance(TransferController::kCancelOfferDelay);
    EXPECT_TRUE(visible("cancelTransferButton")) << "the wait can end";
    // Before any total is known the button reads "Cancel", as there is only the wait to end.
    EXPECT_EQ(find<QPushButton>(QStringLiteral("cancelTransferButton"))->text(), QStringLiteral("Cancel"))
        << "no transfer has begun";

    // A known total means the source has sent its transfer, and the button becomes "Cancel
    // Transfer".
    progress().setTotalBytes(100);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("cancelTransferButton"))->text(), QStringLiteral("Cancel Transfer"))
        << "the source's transfer has begun";
}

TEST_F(TransferProgressViewTest, WithoutAnEngineResumeDoesNothingAndCancelEndsAsCancelled)
{
    // Each round opens the screen afresh through `atTransferStep`.
    for (const bool demo : {false, true}) {
        SCOPED_TRACE(demo ? "a demonstration" : "no engine");
        atTransferStep(DeviceRole::source, demo);
        progress().setPaused(true);
        ASSERT_TRUE(click(QStringLiteral("resumeButton")));
        EXPECT_EQ(shown().currentStep(), Step::progress);
        // Without an engine, Resume leaves the transfer paused and the screen where it is.
        EXPECT_TRUE(progress().isPaused());

        ASSERT_TRUE(click(QStringLiteral("cancelTransferButton")));
        // Cancelling reaches the completion step only later, so the test waits for it rather than
        // checking at once.
        ASSERT_TRUE(test::waitUntil([&] { return shown().currentStep() == Step::complete; }));
        EXPECT_TRUE(progress().isCancelled());
        settle();
        EXPECT_EQ(textOf(QStringLiteral("statusMessage")),
                  QStringLiteral("The migration was cancelled. You can start over at any time."));
    }
}

TEST_F(TransferProgressViewTest, ResumeAndCancelReachTheEngine)
{
    open();
    // The peer end plays the source: it reads what this destination sends and answers it.
    auto [own, peer] = test::MemoryConnection::makePair();
    state->setDeviceRole(DeviceRole::destination);
    state->transfer().createTransferEngine(own);
    while (state->currentStep() != Step::progress)
        state->goToNext();
    settle();
    ASSERT_TRUE(state->transfer().isTransferStarted());

    progress().setPaused(true);
    // A paused destination with no total still names the wait, as in the header table.
    EXPECT_EQ(textOf(QStringLiteral("headerText")), QStringLiteral("Waiting for the Source Computer"));
    ASSERT_TRUE(click(QStringLiteral("resumeButton")));
    // Resume is sent over the connection, and the pause is lifted here as well.
    const std::optional<ReceivedMessage> told = test::run(peer->receiveMessage());
    ASSERT_TRUE(told);
    EXPECT_EQ(told->header.type, MessageType::resume) << "the source is told";
    EXPECT_FALSE(progress().isPaused());
    EXPECT_FALSE(visible("buttonBar"));

    // The clock moves past the offer delay so Cancel Transfer can show once the manifest makes a
    // transfer of it.
    clock.advance(TransferController::kCancelOfferDelay);
    // The source's manifest arrives: there is a transfer to cancel.
    TransferManifest manifest;
    manifest.transferID = state->transfer().transferID();
    manifest.sourceHostname = QStringLiteral("ann-laptop");
    manifest.categoryIDs = {QStringLiteral("userFiles")};
    manifest.categoryOrder = manifest.categoryIDs;
    manifest.createdAt = clock.now();
    TransferManifest::FileItem item;
    item.relativePath = QStringLiteral("~/Documents/a.txt");
    item.absolutePath = QStringLiteral("/home/ann/Documents/a.txt");
    item.size = 100;
    item.categoryID = QStringLiteral("userFiles");
    // One item of 100 bytes, so the manifest's total is that item's size.
    manifest.totalSize = item.size;
    manifest.appendItem(item);
    MessageHeader sent;
    sent.type = MessageType::manifest;
    sent.transferID = manifest.transferID;
    sent.sequenceNumber = 1;
    const QByteArray payload = json::encode(manifest, json::Format::Compact);
    // The header carries the length of the encoded payload that follows it.
    sent.payloadSize = std::uint32_t(payload.size());
    ASSERT_TRUE(test::run(peer->send(sent, payload)));
    // The destination's acknowledgement shows the manifest was taken in before Cancel is pressed.
    const std::optional<ReceivedMessage> acknowledged = test::run(peer->receiveMessage());
    ASSERT_TRUE(acknowledged);
    ASSERT_EQ(acknowledged->header.type, MessageType::manifestAck);
    ASSERT_TRUE(click(QStringLiteral("cancelTransferButton")));
    const std::optional<ReceivedMessage> cancel = test::run(peer->receiveMessage());
    ASSERT_TRUE(cancel);
    // The source is told through the error code "cancelled" in the message header.
    EXPECT_EQ(cancel->header.errorCode, QStringLiteral("cancelled")) << "the source is told";
    // A source that does not answer is waited for no longer than the limit.
    test::spinFor(20ms);
    EXPECT_EQ(state->currentStep(), Step::progress);
    // Moving the test clock by the answer limit ends the wait for the silent source, and the
    // migration moves on to completion as cancelled.
    clock.advance(TransferEngine::kCancelAnswerLimit);
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::complete; }));
    EXPECT_TRUE(state->transferEngine()->progress().isCancelled());
}

// The source's screens say which policy decided about the files the new computer already had,
// as it told, when it is not the one chosen here; the progress and the completion alike.
TEST_F(TransferProgressViewTest, TheSourceShowsThePolicyTheDestinationAppliedWhenItIsNotTheOneChosen)
{
    open();
    auto [own, peer] = test::MemoryConnection::makePair();
    state->setDeviceRole(DeviceRole::source);
    state->transfer().createTransferEngine(own);
    while (state->currentStep() != Step::progress)
        state->goToNext();
    settle();
    // Keep Newer is the policy chosen here; a note shows only when the destination reports a
    // different one.
    state->transferEngine()->setConflictPolicy(ConflictPolicy::keepNewer);
    EXPECT_FALSE(visible("appliedPolicyNote")) << "nothing told yet";

    progress().setAppliedConflictPolicy(ConflictPolicy::keepNewer);
    EXPECT_FALSE(visible("appliedPolicyNote")) << "the one chosen";
    progress().setAppliedConflictPolicy(ConflictPolicy::skip);
    const QString told =
        QStringLiteral("Skip existing files, as the new computer decided; chosen here: Keep the newer file");
    // The note names the destination's policy first and the chosen one after it, behind "Existing
    // files: ".
    EXPECT_EQ(textOf(QStringLiteral("appliedPolicyNote")), QStringLiteral("Existing files: ") + told);

    state->goToNext();
    settle();
    ASSERT_EQ(state->currentStep(), Step::complete);
    const auto* row = find<ElidedLabel>(QStringLiteral("appliedPolicyValue"));
    ASSERT_TRUE(row);
    // The completion row holds the same text as the note; `fullText` reads it whole, whatever the
    // label cuts to fit.
    EXPECT_EQ(row->fullText(), told);
}

TEST_F(TransferProgressViewTest, AReplacedProgressObjectIsTheOneShown)
{
    atTransferStep(DeviceRole::destination);
    const std::shared_ptr<TransferProgress> earlier = state->transfer().sharedTransferProgress();
    // The replacement has 50 of 200 bytes, so the screen should show 25 % and, with a total known,
    // the receiving header.
    auto replacement = std::make_shared<TransferProgress>(clock);
    replacement->setTotalBytes(200);
    replacement->recordProgress(50);
    state->transfer().setTransferProgress(replacement);
    EXPECT_EQ(textOf(QStringLiteral("headerText")), QStringLiteral("Receiving Your Data"));
    EXPECT_EQ(textOf(QStringLiteral("percentText")), QStringLiteral("25%"));

    // On the old object, a total of zero and a pause would show the waiting header and the pause;
    // that the header is unchanged shows the screen no longer listens to it.
    earlier->setTotalBytes(0);
    earlier->setPaused(true);
    EXPECT_EQ(textOf(QStringLiteral("headerText")), QStringLiteral("Receiving Your Data")) << "the old one is not followed";
    // 100 of 200 bytes is 50 %, so the screen keeps following the replacement.
    replacement->recordProgress(100);
    EXPECT_EQ(textOf(QStringLiteral("percentText")), QStringLiteral("50%"));
}

} // namespace
} // namespace zuvo
