// The role screen and the discovery screen on both sides.
#include "ScreenFixture.h"

#include "App/Demo/DemoPeerLink.h"
#include "UI/Components/Divider.h"
#include "UI/Discovery/DeviceRow.h"
#include "UI/Discovery/DiscoveryView.h"

namespace zuvo {
namespace {

using Step = MigrationStep;

// Each test builds a fresh state and window through the fixture's open(), so a second toRoleStep()
// in the same test starts over from a new state rather than continuing the first.
class RoleAndDiscoveryTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    // Opens with the given profile or none, then presses the welcome's button to reach the role
    // screen. Because open() drops the old window and state first, nothing chosen before the call
    // survives it.
    void toRoleStep(const std::optional<QByteArray>& profile = std::nullopt)
    {
        if (profile)
            open(*profile);
        else
            open();
        ASSERT_TRUE(click(QStringLiteral("getStartedButton")));
    }

    // findChildren searches the whole window, hidden widgets included, so only visible rows are
    // kept. The tests index the result as the on-screen order; for example, rows().at(1) is
    // expected to carry DemoPeerLink::peers().at(1).
    QList<DeviceRow*> rows() const
    {
        QList<DeviceRow*> visible;
        for (DeviceRow* row : window->findChildren<DeviceRow*>()) {
            if (row->isVisible())
                visible.append(row);
        }
        return visible;
    }

    // Returns -1 when no device list is visible, so "no list" cannot pass for "no dividers". With
    // n visible rows the tests expect n - 1 dividers: 3 rows give 2 and 1 row gives 0.
    int dividers() const
    {
        QWidget* list = find(QStringLiteral("deviceList"));
        if (!list)
            return -1;
        int count = 0;
        for (Divider* line : list->findChildren<Divider*>()) {
            if (line->isVisible())
                ++count;
        }
        return count;
    }

    // A second machine on the same network, without a window.
    std::unique_ptr<AppState> otherMachine(test::FakeClock& machineClock)
    {
        // The options keep the address of machineClock, so the caller's clock must outlive the
        // returned state.
        Options options;
        options.name = QStringLiteral("other");
        options.clock = &machineClock;
        return make(options);
    }
};

// The source side registers exactly one service and shows its own name while it waits. The
// destination side only starts discovering. Neither side shows the banner or a pairing code at
// this point.
TEST_F(RoleAndDiscoveryTest, TheSourceCardAdvertisesAndTheDestinationCardLooks)
{
    toRoleStep();
    ASSERT_TRUE(click(QStringLiteral("sourceCard")));
    EXPECT_EQ(state->deviceRole(), DeviceRole::source);
    EXPECT_EQ(state->currentStep(), Step::discovery);
    EXPECT_EQ(network->services().size(), 1);
    EXPECT_FALSE(state->pairing().pairingCode()) << "the code comes when a destination connects";
    EXPECT_EQ(textOf(QStringLiteral("discoveryTitle")), QStringLiteral("Waiting for Connection"));
    EXPECT_EQ(textOf(QStringLiteral("broadcasting")),
              QStringLiteral("Broadcasting as laptop\u2026"));
    // The source side never lists peers, so the banner must be absent here.
    EXPECT_FALSE(find(QStringLiteral("thunderboltBanner")));

    // This starts a new state and window, so the destination check below is not affected by the
    // source role chosen above.
    toRoleStep();
    ASSERT_TRUE(click(QStringLiteral("destinationCard")));
    EXPECT_EQ(state->deviceRole(), DeviceRole::destination);
    EXPECT_EQ(state->connectionManager().state(), ConnectionState::discovering());
    EXPECT_EQ(textOf(QStringLiteral("discoveryTitle")), QStringLiteral("Find Your Source Computer"));
    EXPECT_TRUE(find(QStringLiteral("searching")));
    EXPECT_TRUE(shows(QStringLiteral("Searching for nearby computers\u2026")));
}

// The first back goes from discovery to the role screen and the second goes to the welcome screen.
// Going back must leave the chosen role in place.
TEST_F(RoleAndDiscoveryTest, BackFromTheRoleStepKeepsTheRoleChosenEarlier)
{
    toRoleStep();
    ASSERT_TRUE(click(QStringLiteral("destinationCard")));
    ASSERT_TRUE(click(QStringLiteral("backButton")));
    ASSERT_EQ(state->currentStep(), Step::roleSelection);
    ASSERT_TRUE(click(QStringLiteral("backButton")));
    EXPECT_EQ(state->currentStep(), Step::welcome);
    EXPECT_EQ(state->deviceRole(), DeviceRole::destination);
}

// The demonstration runs in its own session, so the checks read shown() rather than state. The
// three demo peers are injected directly instead of being discovered.
TEST_F(RoleAndDiscoveryTest, TheDestinationListsItsSourcesAndAPickInADemonstrationOpensNoConnection)
{
    open(QByteArray("<key>zuvo.enableDemoMode</key><true/>"));
    ASSERT_TRUE(click(QStringLiteral("previewDemoButton")));
    ASSERT_TRUE(click(QStringLiteral("destinationCard")));
    shown().connectionManager().setDiscoveredPeers(DemoPeerLink::peers());
    settle();

    ASSERT_EQ(rows().size(), 3);
    // Three rows give two dividers, because no divider follows the last row.
    EXPECT_EQ(dividers(), 2) << "none after the last row";
    EXPECT_TRUE(find(QStringLiteral("thunderboltBanner"))) << "a source is listed over Thunderbolt";
    EXPECT_FALSE(find(QStringLiteral("searching")));
    const DeviceRow* second = rows().at(1);
    EXPECT_EQ(second->peer(), DemoPeerLink::peers().at(1));
    EXPECT_EQ(second->findChild<QLabel*>(QStringLiteral("transport"))->text(), QStringLiteral("Wi-Fi"));

    // Clicks the row itself at a fixed point near its corner, then lets the queued step change
    // run.
    QTest::mouseClick(rows().at(1), Qt::LeftButton, {}, QPoint(4, 4));
    settle();
    EXPECT_EQ(shown().currentStep(), Step::pairing);
    EXPECT_EQ(shown().pairing().selectedPeer(), DemoPeerLink::peers().at(1));
    // The demonstration's pairing uses a fixed code. A resolveCount of 0 shows that picking a peer
    // made no network resolution.
    EXPECT_EQ(shown().pairing().pairingCode(), QStringLiteral("737373"));
    EXPECT_EQ(network->resolveCount, 0);
}

// Unlike real discovery, where going back clears the peers, the demonstration's three sources must
// be listed again on each of the three visits. A pick after those visits must still select the
// matching peer.
TEST_F(RoleAndDiscoveryTest, ADemonstrationKeepsItsSourcesThroughBackAndDestinationAgain)
{
    open(QByteArray("<key>zuvo.enableDemoMode</key><true/>"));
    ASSERT_TRUE(click(QStringLiteral("previewDemoButton")));
    for (int visit = 0; visit < 3; ++visit) {
        ASSERT_TRUE(click(QStringLiteral("destinationCard")));
        ASSERT_EQ(rows().size(), 3) << "visit " << visit;
        EXPECT_FALSE(find(QStringLiteral("searching")));
        ASSERT_TRUE(click(QStringLiteral("backButton")));
        ASSERT_EQ(shown().currentStep(), Step::roleSelection);
    }
    ASSERT_TRUE(click(QStringLiteral("destinationCard")));
    ASSERT_EQ(rows().size(), 3);
    QTest::mouseClick(rows().at(2), Qt::LeftButton, {}, QPoint(4, 4));
    settle();
    EXPECT_EQ(shown().currentStep(), Step::pairing);
    EXPECT_EQ(shown().pairing().selectedPeer(), DemoPeerLink::peers().at(2));
}

// The fake network is armed to fail both browsing and registration, so one setup covers whichever
// side is clicked. The screen must replace the raw error with its own explanation and remove the
// side's progress widget. Clearing the failures then lets a retry succeed.
TEST_F(RoleAndDiscoveryTest, DiscoveryThatCannotStartSaysWhyOnBothSidesAndCanBeTriedAgain)
{
    const QString why = QStringLiteral("The local-network discovery service (avahi-daemon) is not running on this "
                                       "computer, so the two computers cannot find each other. Start it, make sure "
                                       "both computers are on the same network, then try again.");
    // card is the role card to click, title is the expected failure heading, and working is the
    // object name of the side's progress widget, which must disappear on failure and return after
    // a retry.
    struct Case {
        const char* card;
        const char* title;
        const char* working;
    };
    for (const Case& side : {Case{"destinationCard", "Cannot Look for Computers on the Network", "searching"},
                             Case{"sourceCard", "This Computer Cannot Be Announced on the Network", "broadcasting"}}) {
        SCOPED_TRACE(side.card);
        toRoleStep();
        // Only the readable sentence in why is expected on screen; this raw error text is not.
        network->failNextBrowse = QStringLiteral("DNS-SD error -65537 (is avahi-daemon running?)");
        network->failNextRegistration = QStringLiteral("DNS-SD error -65537 (is avahi-daemon running?)");
        ASSERT_TRUE(click(QString::fromLatin1(side.card)));
        // The failure appears asynchronously after the click, so the test polls for it instead of
        // checking at once.
        ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("discoveryFailure")) != nullptr; }));
        EXPECT_EQ(textOf(QStringLiteral("discoveryFailureTitle")), QString::fromLatin1(side.title));
        EXPECT_EQ(textOf(QStringLiteral("discoveryFailureText")), why);
        EXPECT_FALSE(find(QString::fromLatin1(side.working))) << "no endless spinner";

        // Without clearing both strings, the retry would fail again and the progress widget would
        // never return.
        network->failNextBrowse.clear();
        network->failNextRegistration.clear();
        ASSERT_TRUE(click(QStringLiteral("retryDiscoveryButton")));
        // The retry restarts discovery asynchronously, so the test waits for the progress widget
        // before checking that the failure panel is gone.
        ASSERT_TRUE(test::waitUntil([&] { return find(QString::fromLatin1(side.working)) != nullptr; }));
        EXPECT_FALSE(find(QStringLiteral("discoveryFailure")));
    }
}

// The single peer is the third demo peer with a lower-case, non-ASCII name. The avatar letter must
// therefore be upper-cased beyond ASCII, and no banner may appear for this peer.
TEST_F(RoleAndDiscoveryTest, OneSourceHasNoDividerAndItsInitialIsUpperCase)
{
    toRoleStep();
    ASSERT_TRUE(click(QStringLiteral("destinationCard")));
    DiscoveredPeer peer = DemoPeerLink::peers().at(2);
    peer.username = QStringLiteral("élodie");
    state->connectionManager().setDiscoveredPeers({peer});
    settle();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(dividers(), 0);
    // The avatar exposes its letter as a property, so the test reads that property instead of a
    // label.
    EXPECT_EQ(rows().first()->findChild<QWidget*>(QStringLiteral("deviceAvatar"))->property("letter"),
              QStringLiteral("É"));
    EXPECT_FALSE(find(QStringLiteral("thunderboltBanner")));
}

// A profile that allows only Wi-Fi must hide the banner even though a source on the other
// transport is listed. That source's row is disabled and states the refusal; the Wi-Fi row stays
// enabled and has no refusal label.
TEST_F(RoleAndDiscoveryTest, ALinkTheProfileRefusesHasNoBannerAndItsSourceCannotBeChosen)
{
    toRoleStep(QByteArray("<key>zuvo.allowedConnectionTypes</key><array><string>wifi</string></array>"));
    ASSERT_TRUE(click(QStringLiteral("destinationCard")));
    state->connectionManager().setDiscoveredPeers(DemoPeerLink::peers());
    settle();

    EXPECT_FALSE(find(QStringLiteral("thunderboltBanner")));
    ASSERT_EQ(rows().size(), 3);
    DeviceRow* thunderbolt = rows().at(0);
    EXPECT_FALSE(thunderbolt->isEnabled());
    const QLabel* reason = thunderbolt->findChild<QLabel*>(QStringLiteral("refusal"));
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->text(), QStringLiteral("Thunderbolt connections are not allowed by your organization."));
    EXPECT_TRUE(rows().at(1)->isEnabled());
    EXPECT_FALSE(rows().at(1)->findChild<QLabel*>(QStringLiteral("refusal")));

    // A click on the disabled row must neither select the peer nor leave the discovery step.
    QTest::mouseClick(thunderbolt, Qt::LeftButton, {}, QPoint(4, 4));
    settle();
    EXPECT_EQ(state->currentStep(), Step::discovery);
    EXPECT_FALSE(state->pairing().selectedPeer());
}

// Going back from discovery must undo what each role started. For the destination it clears the
// discovered peers and stops monitoring; for the source it removes the registered service and
// drops the pairing code. The chosen role is kept.
TEST_F(RoleAndDiscoveryTest, BackFromDiscoveryStopsLookingAndAdvertising)
{
    toRoleStep();
    ASSERT_TRUE(click(QStringLiteral("destinationCard")));
    // The peers are set before going back, so an empty list afterwards shows that going back
    // cleared them.
    state->connectionManager().setDiscoveredPeers(DemoPeerLink::peers());
    ASSERT_TRUE(click(QStringLiteral("backButton")));
    EXPECT_EQ(state->currentStep(), Step::roleSelection);
    EXPECT_TRUE(state->connectionManager().discoveredPeers().isEmpty());
    EXPECT_FALSE(state->connectionManager().thunderboltDetector().isMonitoring());
    EXPECT_EQ(state->deviceRole(), DeviceRole::destination);

    ASSERT_TRUE(click(QStringLiteral("sourceCard")));
    ASSERT_EQ(network->services().size(), 1);
    ASSERT_TRUE(click(QStringLiteral("backButton")));
    EXPECT_TRUE(network->services().isEmpty());
    EXPECT_FALSE(state->connectionManager().pairingManager().pairingCode());
}

// A second, headless state on the same fake network acts as the destination. Merely being
// discovered must leave the source at discovery; only a destination that selects it and connects
// moves the source to pairing.
TEST_F(RoleAndDiscoveryTest, TheSourceMovesOnOnlyWhenADestinationConnectsWhileItWaits)
{
    toRoleStep();
    ASSERT_TRUE(click(QStringLiteral("sourceCard")));
    test::FakeClock destinationClock;
    std::unique_ptr<AppState> destination = otherMachine(destinationClock);
    // Moves the other machine from the welcome step to role selection, so chooseRole below starts
    // its discovery.
    destination->goToNext();
    destination->pairing().chooseRole(DeviceRole::destination);
    ASSERT_TRUE(test::waitUntil([&] { return !destination->connectionManager().discoveredPeers().isEmpty(); }));
    EXPECT_EQ(state->currentStep(), Step::discovery);

    destination->pairing().selectPeer(destination->connectionManager().discoveredPeers().first());
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::pairing; }));
    ASSERT_TRUE(state->connectionManager().incomingPeerReady());

    // Back on the waiting screen with the destination still connected: that is no news.
    state->goBack();
    // Lets queued signals run after goBack.
    settle();
    ASSERT_EQ(state->currentStep(), Step::discovery);
    // Gives any late notification of the existing connection time to push the source forward
    // again. The step must still be discovery afterwards.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(state->currentStep(), Step::discovery);
}

} // namespace
} // namespace zuvo
