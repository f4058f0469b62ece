// The welcome screen: branding line, the migration window, the ways into the wizard and into a
// demonstration, and the sheet of unfinished transfers.
#include "ScreenFixture.h"

#include "App/Demo/DemoPeerLink.h"
#include "Transfer/Model/ResumeState.h"
#include "UI/Welcome/ResumeAttemptView.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>

namespace zuvo {
namespace {

using Step = MigrationStep;

// Turns on demo mode and sets a migration window from 22:00 to 06:00 that crosses midnight. With
// at(), tests put the clock at noon (blocked), at 23:30 (open) or at exactly 06:00 (open, so the
// end time counts as inside).
const QByteArray kNightWindow = "<key>zuvo.enableDemoMode</key><true/>"
                                "<key>zuvo.migrationWindowStart</key><string>22:00</string>"
                                "<key>zuvo.migrationWindowEnd</key><string>06:00</string>";

// The helpers used below without a declaration here (open, show, find, click, shows, textOf,
// settle, demo, screen, dir, clock, window, state, services) come from ScreenFixture. This class
// adds clock setting, checkpoint files and sheet lookups on top of them.
class WelcomeViewTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    // The day is fixed, so cases differ only in the time of day they put on the fixture clock.
    void at(int hour, int minute) { clock.setNow(QDateTime(QDate(2026, 1, 5), QTime(hour, minute))); }

    QPushButton* getStarted() const { return find<QPushButton>(QStringLiteral("getStartedButton")); }

    // Saves a checkpoint to disk, where the welcome screen will find it. updatedAt is createdAt
    // plus (600 − 60·minutesAgo) seconds. With minutesAgo 30 that is −1200 s, giving 08:40, and
    // with 5 it is +300 s, giving 09:05, so a smaller minutesAgo means a newer checkpoint. Each
    // file adds one Documents/N.txt entry and 1000 bytes, so 3 files give 3000 bytes. A failed
    // save is recorded as a test failure, but the state is still returned.
    static ResumeState checkpoint(const char* id, const char* host, int files, int minutesAgo)
    {
        ResumeState state;
        state.transferID = QString::fromLatin1(id);
        state.sourceHostname = QString::fromUtf8(host);
        state.createdAt = QDateTime(QDate(2026, 1, 4), QTime(9, 0), Qt::UTC);
        state.updatedAt = state.createdAt.addSecs(600 - minutesAgo * 60);
        for (int i = 0; i < files; ++i)
            state.completedFiles.append(QStringLiteral("Documents/%1.txt").arg(i));
        state.totalBytesReceived = quint64(files) * 1000;
        EXPECT_TRUE(state.save());
        return state;
    }

    // Null for as long as no widget named resumeSheet is found.
    ResumeAttemptView* sheet() const { return find<ResumeAttemptView>(QStringLiteral("resumeSheet")); }
    // The checkpoints are read off the main thread; the sheet comes once they are.
    bool offered() const { return test::waitUntil([&] { return sheet() != nullptr; }); }

    // Reads each visible card's transferID property in the order findChildren yields them. The
    // tests compare this order with newest-first. Hidden cards are skipped.
    QStringList cardIDs() const
    {
        QStringList ids;
        for (QWidget* card : window->findChildren<QWidget*>(QStringLiteral("resumeCard"))) {
            if (card->isVisible())
                ids.append(card->property("transferID").toString());
        }
        return ids;
    }

    // Deletes every checkpoint that is listed, not only the ones this test saved. The next test's
    // welcome screen, and WithoutCheckpointsNoSheetOpens in particular, then start with none.
    void TearDown() override
    {
        for (const ResumeState& state : ResumeState::listAll())
            ResumeState::remove(state.transferID);
    }
};

TEST_F(WelcomeViewTest, WithoutAProfileThereIsNoBrandingLineWarningOrDemoButton)
{
    open();
    EXPECT_TRUE(shows(QStringLiteral("zuvo")));
    EXPECT_TRUE(shows(QStringLiteral("Move your data to a new computer.")));
    EXPECT_FALSE(find(QStringLiteral("managedBy")));
    EXPECT_FALSE(find(QStringLiteral("migrationWindowWarning")));
    EXPECT_FALSE(find(QStringLiteral("previewDemoButton")));
    ASSERT_TRUE(getStarted());
    EXPECT_TRUE(getStarted()->isEnabled());
}

TEST_F(WelcomeViewTest, TheBrandingNameIsShownAsGivenEvenWhenEmpty)
{
    // An empty profile argument still gives a branding line naming Acme. The rest of the test
    // builds a profile whose name is set but empty.
    open(QByteArray());
    EXPECT_EQ(textOf(QStringLiteral("managedByText")), QStringLiteral("Managed by Acme"));

    // A profile whose only setting is an empty name.
    const QString path = dir.write(QStringLiteral("empty-name.plist"),
                                   test::plistDictionary("<key>zuvo.brandingName</key><string></string>"), 0644);
    // Builds the services again by hand so the profile manager reads only the file just written,
    // for the current effective user.
    AppServices services = this->services(Options{});
    services.profileManager = std::make_unique<ConfigurationProfileManager>(ManagedPreferences(path, ::geteuid()), clock);
    // The window is dropped before the state is replaced, so no window remains attached to the old
    // AppState. show() then builds the screen on the new state.
    window.reset();
    state = std::make_unique<AppState>(std::move(services));
    show();
    EXPECT_EQ(textOf(QStringLiteral("managedByText")), QStringLiteral("Managed by "));
}

TEST_F(WelcomeViewTest, OutsideTheMigrationWindowOnlyTheDemoGetsIn)
{
    at(12, 0);
    open(kNightWindow);
    ASSERT_TRUE(find(QStringLiteral("migrationWindowWarning")));
    EXPECT_TRUE(shows(QStringLiteral("Migration not available right now")));
    EXPECT_EQ(textOf(QStringLiteral("migrationWindowHours")), QStringLiteral("Available 22:00 \u2013 06:00"));
    ASSERT_TRUE(getStarted());
    EXPECT_FALSE(getStarted()->isEnabled());

    // Each way into the wizard is tried while the button is disabled: a plain click, an Alt+click
    // that would start a demo, and Ctrl+Return. None of them may leave the welcome step.
    click(QStringLiteral("getStartedButton"));
    click(QStringLiteral("getStartedButton"), Qt::AltModifier);
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_EQ(state->currentStep(), Step::welcome);
    EXPECT_FALSE(demo());

    // Only the preview button still gets in. It opens a demonstration at role selection with the
    // demo peers over thunderbolt, and the visible screen follows the demo.
    ASSERT_TRUE(click(QStringLiteral("previewDemoButton")));
    ASSERT_TRUE(demo());
    EXPECT_EQ(demo()->connectionManager().discoveredPeers(), DemoPeerLink::peers());
    EXPECT_EQ(demo()->connectionManager().activeTransport(), ConnectionType::thunderbolt);
    EXPECT_EQ(demo()->currentStep(), Step::roleSelection);
    EXPECT_EQ(screen()->objectName(), QStringLiteral("roleSelectionScreen"));
}

TEST_F(WelcomeViewTest, InsideTheWindowOrWithOneEndMissingNothingIsInTheWay)
{
    struct Case {
        const char* name;
        QByteArray profile;
        int hour;
        int minute;
    };
    // None of these cases may show the warning: two fall inside the night window, and two have
    // only one end set, so no window applies.
    const Case cases[] = {
        {"half past eleven at night", kNightWindow, 23, 30},
        {"six in the morning, the end included", kNightWindow, 6, 0},
        {"only a start", "<key>zuvo.migrationWindowStart</key><string>22:00</string>", 12, 0},
        {"only an end", "<key>zuvo.migrationWindowEnd</key><string>06:00</string>", 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        at(c.hour, c.minute);
        // Each case calls open() again with its own clock and profile, and SCOPED_TRACE names the
        // case in any failure.
        open(c.profile);
        EXPECT_FALSE(find(QStringLiteral("migrationWindowWarning")));
        ASSERT_TRUE(getStarted());
        EXPECT_TRUE(getStarted()->isEnabled());
    }
}

TEST_F(WelcomeViewTest, AltHeldAtGetStartedStartsADemonstration)
{
    open();
    // The Alt-modified click starts the demonstration while the app's own state stays on welcome.
    ASSERT_TRUE(click(QStringLiteral("getStartedButton"), Qt::AltModifier));
    ASSERT_TRUE(demo());
    EXPECT_EQ(demo()->connectionManager().discoveredPeers(), DemoPeerLink::peers());
    EXPECT_EQ(demo()->connectionManager().activeTransport(), ConnectionType::thunderbolt);
    EXPECT_EQ(demo()->currentStep(), Step::roleSelection);
    EXPECT_EQ(state->currentStep(), Step::welcome);

    // Back on the welcome step the demonstration is over, and its keys start another.
    demo()->goBack();
    settle();
    EXPECT_FALSE(demo());
    EXPECT_EQ(screen()->objectName(), QStringLiteral("welcomeScreen"));
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    ASSERT_TRUE(demo()) << "Ctrl+Shift+Return, for window managers that take Alt+click";
    EXPECT_EQ(demo()->currentStep(), Step::roleSelection);
}

TEST_F(WelcomeViewTest, GetStartedByClickOrCtrlReturnOnlyMovesOn)
{
    open();
    ASSERT_TRUE(click(QStringLiteral("getStartedButton")));
    EXPECT_EQ(state->currentStep(), Step::roleSelection);
    EXPECT_FALSE(demo());
    EXPECT_TRUE(state->connectionManager().discoveredPeers().isEmpty());
    EXPECT_FALSE(state->connectionManager().activeTransport());

    // The second open() puts the screen back on welcome. Ctrl+Return is sent to the screen widget
    // here, whereas the other tests send it to the window.
    open();
    QTest::keyClick(screen(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_EQ(state->currentStep(), Step::roleSelection);
    EXPECT_FALSE(demo());
}

TEST_F(WelcomeViewTest, OneUnfinishedTransferIsOfferedInTheSingular)
{
    // No files and no minutes ago, so the details end in zero KB and zero files. The host name
    // carries markup that must appear literally.
    const ResumeState only = checkpoint("AAAAAAAA-0000-0000-0000-000000000001", "Ann's <b>Mac</b>", 0, 0);
    open();
    ASSERT_TRUE(offered());
    // The sheet takes focus as the active window as soon as it is offered.
    EXPECT_EQ(QApplication::activeWindow(), sheet());
    EXPECT_EQ(textOf(QStringLiteral("resumeTitle")), QStringLiteral("Unfinished migration found"));
    EXPECT_TRUE(shows(QStringLiteral("From Ann's <b>Mac</b>"))) << "a host name is shown as plain text";
    const QString details = textOf(QStringLiteral("resumeDetails"));
    EXPECT_TRUE(details.startsWith(QStringLiteral("Last activity: "))) << details.toStdString();
    // A no-break space joins the file count to the word "files".
    EXPECT_TRUE(details.endsWith(QStringLiteral(" \u00B7 0 KB received \u00B7 0\u00A0files"))) << details.toStdString();
}

TEST_F(WelcomeViewTest, DiscardingDeletesTheListedCheckpointAndTheLastOneClosesTheSheet)
{
    // The older checkpoint was updated 30 minutes back and the newer one 5 minutes back (08:40
    // against 09:05), which is why the cards list newer first.
    const ResumeState older = checkpoint("AAAAAAAA-0000-0000-0000-000000000001", "Old Mac", 3, 30);
    const ResumeState newer = checkpoint("BBBBBBBB-0000-0000-0000-000000000002", "New Mac", 5, 5);
    open();
    ASSERT_TRUE(offered());
    EXPECT_EQ(textOf(QStringLiteral("resumeTitle")), QStringLiteral("Unfinished migrations found"));
    EXPECT_EQ(cardIDs(), (QStringList{newer.transferID, older.transferID})) << "newest first";

    // The first card's Discard belongs to the newest checkpoint.
    const QList<QPushButton*> discards = window->findChildren<QPushButton*>(QStringLiteral("discardButton"));
    ASSERT_EQ(discards.size(), 2);
    // The first button belongs to the first card, which is the newest. Discarding it removes only
    // that checkpoint's file, and the title turns singular.
    QTest::mouseClick(discards.first(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(QFile::exists(*ResumeState::filePath(newer.transferID)));
    EXPECT_TRUE(QFile::exists(*ResumeState::filePath(older.transferID)));
    ASSERT_TRUE(sheet()) << "one is left, so the sheet stays";
    EXPECT_EQ(cardIDs(), QStringList{older.transferID});
    EXPECT_EQ(textOf(QStringLiteral("resumeTitle")), QStringLiteral("Unfinished migration found"));

    // With one card left, click() finds the single remaining Discard. Removing the last checkpoint
    // closes the sheet without leaving the welcome step.
    ASSERT_TRUE(click(QStringLiteral("discardButton")));
    EXPECT_FALSE(QFile::exists(*ResumeState::filePath(older.transferID)));
    EXPECT_FALSE(sheet());
    EXPECT_EQ(state->currentStep(), Step::welcome);
}

TEST_F(WelcomeViewTest, SkippedCheckpointsStayAndAreOfferedAgainOnTheNextVisit)
{
    const ResumeState kept = checkpoint("AAAAAAAA-0000-0000-0000-000000000001", "Old Mac", 3, 30);
    open();
    ASSERT_TRUE(offered());
    // Skip closes the sheet but leaves the file on disk.
    ASSERT_TRUE(click(QStringLiteral("skipButton")));
    EXPECT_FALSE(sheet());
    EXPECT_TRUE(QFile::exists(*ResumeState::filePath(kept.transferID)));

    // Leaving for role selection and coming back makes the welcome screen look again, and the same
    // checkpoint is offered.
    ASSERT_TRUE(click(QStringLiteral("getStartedButton")));
    state->goBack();
    settle();
    ASSERT_TRUE(offered());
    EXPECT_EQ(cardIDs(), QStringList{kept.transferID});
}

TEST_F(WelcomeViewTest, WithoutCheckpointsNoSheetOpens)
{
    open();
    // The lookup runs off the main thread. The test waits for it to report done, then settles so
    // that any sheet it would have opened has had time to appear.
    ASSERT_TRUE(test::waitUntil([&] { return !state->welcome().isLookingForUnfinishedTransfers(); }));
    settle();
    EXPECT_FALSE(sheet());
}

} // namespace
} // namespace zuvo
