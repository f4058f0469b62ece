/*
 * Checks the application state's step machine: each step's raw value and title, where next and
 * back lead for each role, and what leaving a step, a reset or a fresh construction keeps or
 * drops. Each test works on one AppState made by the fixture. It moves that state with goToNext,
 * goBack, reset or the pairing controller's role choice, then reads the controllers the state
 * owns: accounts, review, transfer, pairing, selection and connection. Signal spies count
 * notifications, so a field that really changed can be told from one merely assigned again. Scans
 * and listings are coroutine tasks, either run to their end with the test helpers or left pending
 * across a reset.
 */
#include "App/Demo/DemoPeerLink.h"
#include "App/Demo/Demonstration.h"
#include "App/PairingController.h"
#include "App/SelectionController.h"
#include "App/TransferController.h"
#include "AppStateFixture.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

namespace zuvo {
namespace {

using Step = MigrationStep;

// Starts a pre-flight scan that the caller does not await, and sets `finished` once the scan
// returns. `finished` is a reference, so the caller must keep it alive until then;
// AResetDuringAScanDropsItsReport does this by waiting on the flag.
QCoro::Task<> scanAndMark(AppState& state, bool& finished)
{
    co_await state.review().runPreFlightScan();
    finished = true;
}

class StepMachineTest : public ::testing::Test, protected test::AppStateFixture {
protected:
    // Each test starts from a state made with the fixture's defaults; tests that need a profile or
    // an account scan replace it through make(options).
    std::unique_ptr<AppState> state = make();

    // Walks the source's road from the start up to `step`, then takes `role`.
    void placeAt(Step step, std::optional<DeviceRole> role)
    {
        // The reset makes every walk begin at welcome. The walk is made as the source because the
        // destination's road jumps from userMapping to progress, so under that role the loop would
        // never reach manifest, preflight or preflightSummary; the requested role, or none, is
        // applied only after arriving.
        state->reset();
        state->setDeviceRole(DeviceRole::source);
        // Next on the source's road visits all ten steps in order, so each step in the tables
        // below is reachable from welcome.
        while (state->currentStep() != step)
            state->goToNext();
        state->setDeviceRole(role);
    }

    // One account, ann, mapped onto a destination account of the same name; the tests only check
    // whether a mapping is held and how often it is announced.
    UserMapping mapping() const
    {
        UserMapping m;
        m.sourceUsername = QStringLiteral("ann");
        m.destinationUsername = QStringLiteral("ann");
        return m;
    }
};

TEST_F(StepMachineTest, StepsCarryTheirRawValuesAndTitles)
{
    const std::vector<std::pair<Step, const char*>> titles{
        {Step::welcome, "Welcome"},        {Step::roleSelection, "Role"},
        {Step::discovery, "Discovery"},    {Step::pairing, "Pairing"},
        {Step::userMapping, "User Mapping"}, {Step::manifest, "What to Move"},
        {Step::preflight, "Pre-flight Check"}, {Step::preflightSummary, "Review"},
        {Step::progress, "Transfer"},      {Step::complete, "Complete"},
    };
    // The table must cover every step, so a step added without a title here makes this assertion
    // fail.
    ASSERT_EQ(titles.size(), kAllMigrationSteps.size());
    // A step's raw value is its index in the table, welcome 0 through complete 9; that is why -1
    // and 10, one past each end, give no step.
    for (std::size_t raw = 0; raw < titles.size(); ++raw) {
        EXPECT_EQ(migrationStepFromRawValue(int(raw)), titles[raw].first);
        EXPECT_EQ(displayName(titles[raw].first), QString::fromUtf8(titles[raw].second));
    }
    EXPECT_FALSE(migrationStepFromRawValue(-1));
    EXPECT_FALSE(migrationStepFromRawValue(10));
}

TEST_F(StepMachineTest, NextAndBackFollowEachRolesRoad)
{
    struct Row {
        Step from;
        Step nextSource;
        Step nextDestination;
        Step backSource;
        Step backDestination;
    };
    // Each row gives where next and back lead from `from`, first as the source, then as the
    // destination. The destination skips from userMapping straight to progress, and going back
    // from manifest through progress returns it to userMapping. From complete, next stays where it
    // is.
    const std::vector<Row> rows{
        {Step::welcome, Step::roleSelection, Step::roleSelection, Step::welcome, Step::welcome},
        {Step::roleSelection, Step::discovery, Step::discovery, Step::welcome, Step::welcome},
        {Step::discovery, Step::pairing, Step::pairing, Step::roleSelection, Step::roleSelection},
        {Step::pairing, Step::userMapping, Step::userMapping, Step::discovery, Step::discovery},
        // Back from the accounts leaves the pairing: a new migration in the same role, looking
        // again (without a role, a new migration).
        {Step::userMapping, Step::manifest, Step::progress, Step::discovery, Step::discovery},
        {Step::manifest, Step::preflight, Step::progress, Step::userMapping, Step::userMapping},
        {Step::preflight, Step::preflightSummary, Step::progress, Step::manifest, Step::userMapping},
        {Step::preflightSummary, Step::progress, Step::progress, Step::preflight, Step::userMapping},
        {Step::progress, Step::complete, Step::complete, Step::preflightSummary, Step::userMapping},
        {Step::complete, Step::complete, Step::complete, Step::progress, Step::progress},
    };
    struct Role {
        std::optional<DeviceRole> role;
        const char* name;
    };
    // With no role the source's road is followed.
    const std::vector<Role> roles{{DeviceRole::source, "source"}, {DeviceRole::destination, "destination"},
                                  {std::nullopt, "none"}};
    for (const Row& row : rows) {
        for (const Role& role : roles) {
            const bool destination = role.role == DeviceRole::destination;
            for (const bool forward : {true, false}) {
                SCOPED_TRACE(testing::Message() << enumToString(row.from).toStdString() << " " << role.name
                                                << (forward ? " next" : " back"));
                // Every case starts from a fresh walk, so one case's move cannot leave anything
                // behind for the next.
                placeAt(row.from, role.role);
                QSignalSpy changed(state.get(), &AppState::currentStepChanged);
                forward ? state->goToNext() : state->goBack();
                // Going back from userMapping leaves the pairing. With a role, the state looks for
                // peers again at discovery; with no role it lands on welcome instead. For example,
                // role none, from userMapping, back gives welcome, not the discovery written in
                // the row.
                const bool leavesPairing = !forward && row.from == Step::userMapping;
                Step expected = forward ? (destination ? row.nextDestination : row.nextSource)
                                        : (destination ? row.backDestination : row.backSource);
                if (leavesPairing && !role.role)
                    expected = Step::welcome;
                EXPECT_EQ(state->currentStep(), expected);
                // Leaving the pairing starts a new migration, so that case checks that the role
                // survives. Every other case expects exactly one step signal when the step moves
                // and none when it stays, as with next from complete.
                if (leavesPairing)
                    EXPECT_EQ(state->deviceRole(), role.role);
                else
                    EXPECT_EQ(changed.count(), expected == row.from ? 0 : 1);
            }
        }
    }
}

TEST_F(StepMachineTest, LeavingTheCategoryChoiceDropsTheConfirmedMappingOnBothRoles)
{
    // Back from manifest to userMapping drops the confirmed mapping and announces it exactly once,
    // under either role; placeAt can put the destination on manifest because it walks the source's
    // road.
    for (const DeviceRole role : {DeviceRole::source, DeviceRole::destination}) {
        placeAt(Step::manifest, role);
        state->accounts().setConfirmedUserMapping(mapping());
        QSignalSpy dropped(&state->accounts(), &AccountsController::confirmedUserMappingChanged);
        state->goBack();
        EXPECT_EQ(state->currentStep(), Step::userMapping);
        EXPECT_FALSE(state->accounts().confirmedUserMapping());
        EXPECT_EQ(dropped.count(), 1);
    }

    // The destination's step back from the transfer keeps it.
    placeAt(Step::progress, DeviceRole::destination);
    state->accounts().setConfirmedUserMapping(mapping());
    state->goBack();
    EXPECT_EQ(state->currentStep(), Step::userMapping);
    EXPECT_TRUE(state->accounts().confirmedUserMapping());

    // Every assignment is told, also of an equal mapping.
    QSignalSpy assigned(&state->accounts(), &AccountsController::confirmedUserMappingChanged);
    // This mapping equals the one set before, yet the assignment is still announced once.
    state->accounts().setConfirmedUserMapping(mapping());
    EXPECT_EQ(assigned.count(), 1);
}

// A scanner reports with what it was made with (here the transport then), for as long as its
// report stays: going back past the checks drops both, and the next scan is made for what stands
// then; back from the review keeps them.
TEST_F(StepMachineTest, LeavingTheChecksDropsTheReportAndItsScannerOnlyWhenThereIsAReport)
{
    state->categoryManager().loadCategories(state->profileManager());
    placeAt(Step::preflight, DeviceRole::source);
    // A report records the transport its scanner was made with. Ethernet here and wifi later tell
    // apart the scanner that produced each report.
    state->connectionManager().setActiveTransport(ConnectionType::ethernet);
    ASSERT_TRUE(test::run(state->review().runPreFlightScan()));
    ASSERT_TRUE(state->review().preFlightReport());
    EXPECT_EQ(state->review().preFlightReport()->connectionType, ConnectionType::ethernet);

    // The transport changes before going back to manifest. The scan after returning reports wifi,
    // which shows that a new scanner was made.
    state->connectionManager().setActiveTransport(ConnectionType::wifi);
    state->goBack();
    EXPECT_EQ(state->currentStep(), Step::manifest);
    EXPECT_FALSE(state->review().preFlightReport());
    state->goToNext();
    ASSERT_TRUE(test::run(state->review().runPreFlightScan()));
    ASSERT_TRUE(state->review().preFlightReport());
    EXPECT_EQ(state->review().preFlightReport()->connectionType, ConnectionType::wifi) << "a new scanner";

    // This time next to preflightSummary and back to preflight keeps both the report and its
    // scanner, so the rescan still reports wifi although ethernet is now active.
    state->connectionManager().setActiveTransport(ConnectionType::ethernet);
    state->goToNext();
    state->goBack();
    EXPECT_EQ(state->currentStep(), Step::preflight);
    EXPECT_TRUE(state->review().preFlightReport()) << "back from the review keeps the report";
    ASSERT_TRUE(test::run(state->review().runPreFlightScan()));
    EXPECT_EQ(state->review().preFlightReport()->connectionType, ConnectionType::wifi) << "and its scanner";
}

TEST_F(StepMachineTest, ResetStartsANewMigrationCleanAndKeepsTheConflictPolicy)
{
    state->categoryManager().loadCategories(state->profileManager());
    placeAt(Step::preflight, DeviceRole::source);
    ASSERT_TRUE(test::run(state->review().runPreFlightScan()));
    // Everything from here on is a field that reset must clear or keep: peer, code, confirmations
    // on both sides, mapping, policy, bandwidth limit, discovery and transport.
    state->pairing().setSelectedPeer(DemoPeerLink::peers().first());
    state->pairing().setPairingCode(QStringLiteral("123456"));
    state->pairing().setPairingConfirmed(true);
    state->connectionManager().pairingManager().confirmLocally();
    state->connectionManager().pairingManager().confirmRemotely();
    state->accounts().setConfirmedUserMapping(mapping());
    state->review().setConflictPolicy(ConflictPolicy::overwrite);
    state->review().setMaxTransferMbps(50);
    state->connectionManager().startDiscovery();
    state->connectionManager().setActiveTransport(ConnectionType::ethernet);
    const QString oldID = state->transfer().transferID();
    // Only the old progress object's address is kept. Reset must replace the object rather than
    // clear it, so the new address has to differ.
    const TransferProgress* oldProgress = &state->transfer().transferProgress();

    QSignalSpy stepChanged(state.get(), &AppState::currentStepChanged);
    QSignalSpy progressChanged(&state->transfer(), &TransferController::transferProgressChanged);
    QSignalSpy engineChanged(&state->transfer(), &TransferController::transferEngineChanged);
    QSignalSpy reportChanged(&state->review(), &ReviewController::preFlightReportChanged);
    state->reset();

    EXPECT_EQ(state->currentStep(), Step::welcome);
    // Each spy expects a single announcement from the reset, however many fields it touched.
    EXPECT_EQ(stepChanged.count(), 1);
    EXPECT_FALSE(state->deviceRole());
    EXPECT_FALSE(state->pairing().selectedPeer());
    EXPECT_FALSE(state->pairing().pairingCode());
    EXPECT_FALSE(state->pairing().isPairingConfirmed());
    EXPECT_FALSE(state->accounts().confirmedUserMapping());
    EXPECT_FALSE(state->transferEngine());
    EXPECT_EQ(engineChanged.count(), 1);
    EXPECT_NE(&state->transfer().transferProgress(), oldProgress);
    EXPECT_EQ(progressChanged.count(), 1);
    EXPECT_NE(state->transfer().transferID(), oldID);

    // The last migration's pre-flight results are gone.
    EXPECT_FALSE(state->review().preFlightReport());
    EXPECT_EQ(reportChanged.count(), 1);
    EXPECT_FALSE(state->review().preFlightScanRunning());
    EXPECT_EQ(state->review().destinationConflictCheck(), ReviewController::DestinationConflictCheck::notRun);

    // The conflict policy stays; the bandwidth limit starts again from none.
    EXPECT_EQ(state->review().conflictPolicy(), ConflictPolicy::overwrite);
    // Both parts of the review's configuration were set above; only the conflict policy survives
    // the reset.
    EXPECT_EQ(state->review().maxTransferMbps(), std::nullopt);

    // Never connected: still stopped, disconnected, reset and idle.
    ConnectionManager& connection = state->connectionManager();
    // Discovery was started and a transport set, but nothing ever connected. Reset brings the
    // manager back to idle with no transport, a Thunderbolt detector that is not monitoring and no
    // pairing confirmation or code.
    EXPECT_EQ(connection.state(), ConnectionState::idle());
    EXPECT_FALSE(connection.activeTransport());
    EXPECT_FALSE(connection.thunderboltDetector().isMonitoring());
    EXPECT_FALSE(connection.pairingManager().isLocallyConfirmed());
    EXPECT_FALSE(connection.pairingManager().pairingCode());
}

// A new migration starts from nothing: no account is chosen on either side, and nothing the last
// one chose, listed or measured is left (categories and the folders added to them, the home's
// folders, the applications, the developer tools and the choices among them), not even what a
// listing begun before the reset finds after it. Choosing the same account again reads its home
// again: another one than the running user's, as root moves a user's.
TEST_F(StepMachineTest, ANewMigrationStartsFromNothingWhateverTheLastOneChoseListedOrMeasured)
{
    // Tester, whose home sits under the test directory, is the account the scan below is made for.
    // Dora is another account; her home gets files in user folders, a project folder and two
    // dotfiles, so each listing has something of hers to find.
    accounts.addAt(QStringLiteral("tester"), dir.mkdir(QStringLiteral("laptop/home")), QStringLiteral("Tester"));
    const QString doraHome = accounts.add(QStringLiteral("dora"), QStringLiteral("Dora"));
    for (const char* file : {"Documents/letter.txt", "Music/song.ogg", "Projects/notes.txt", ".gitconfig", ".zshrc"}) {
        const QString path = doraHome + QLatin1Char('/') + QString::fromLatin1(file);
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("dora's own\n");
    }
    Options options;
    options.accountScan = accounts.scan(QStringLiteral("tester"), true);
    state = make(options);
    SelectionController& selection = state->selection();
    AccountsController& stage = state->accounts();
    const auto chooseDora = [&] {
        state->setDeviceRole(DeviceRole::source);
        EXPECT_TRUE(test::run(stage.listAccounts()));
        // The loop runs over a copy, so it is unaffected if choosing an account changes the source
        // account list.
        for (const UserAccount& account : QList<UserAccount>(stage.sourceAccounts())) {
            if (account.username == QLatin1String("dora"))
                stage.chooseSourceAccount(account);
        }
        ASSERT_EQ(stage.selectedSourceAccount()->username, QStringLiteral("dora"));
        EXPECT_EQ(state->homeFolder(), doraHome) << "her home is the one read";
    };
    // The size of her user files, as What to Move shows it.
    const auto measured = [&] {
        // Gives 0 when no userFiles category exists; the first measurement then fails its
        // ASSERT_GT instead of passing silently.
        selection.loadCategoriesUnlessLoaded();
        EXPECT_TRUE(test::run(state->categoryManager().calculateSizes()));
        for (const DataCategory& category : selection.categories()) {
            if (category.id == QLatin1String("userFiles"))
                return category.estimatedSize;
        }
        return quint64(0);
    };

    chooseDora();
    const quint64 first = measured();
    ASSERT_GT(first, 0u);
    // The result is expected to be false, and customFolders is checked below not to be empty, so
    // here false goes with the folder being added.
    ASSERT_FALSE(selection.addCustomFolder(doraHome + QStringLiteral("/Projects")));
    ASSERT_TRUE(test::run(state->homeFolderScanner().scan()));
    selection.toggleHomeFolder(QStringLiteral("Music"));
    // One application with a user choice, so both the application list and a choice among
    // applications exist for the reset to drop.
    state->appCompatibility().setEntries({AppCompatibilityEntry{
        QStringLiteral("Example"), std::nullopt, 4096, QStringLiteral("~/.local/share/Example"),
        AppCompatibilityEntry::Status::missing, std::nullopt, AppCompatibilityEntry::UserChoice::transferAnyway}});
    ASSERT_TRUE(test::run(state->homeSurvey().scanDeveloperTools()));
    ASSERT_FALSE(selection.engineeringItems().isEmpty());
    // Toggling the first developer tool leaves a choice among them that the new migration must not
    // inherit.
    selection.toggleEngineeringItem(selection.engineeringItems().first().name);
    ASSERT_FALSE(selection.customFolders().isEmpty());
    ASSERT_FALSE(selection.homeFolders().isEmpty());
    ASSERT_FALSE(selection.applications().isEmpty());

    // Listings begun just before the new migration.
    QCoro::Task<> folders = state->homeFolderScanner().scan();
    // The three tasks are created before the reset and run only after it. Whatever they find then
    // must not show up in the listings that expectNothingListed checks.
    QCoro::Task<> applications = state->appCompatibility().scan(state->homeFolder());
    QCoro::Task<> tools = state->homeSurvey().scanDeveloperTools();
    state->reset();
    ASSERT_TRUE(test::run(std::move(folders)));
    ASSERT_TRUE(test::run(std::move(applications)));
    ASSERT_TRUE(test::run(std::move(tools)));

    EXPECT_FALSE(stage.selectedSourceAccount());
    EXPECT_FALSE(stage.selectedDestinationAccount());
    EXPECT_FALSE(stage.proposedMapping());
    // With no account chosen, the home folder falls back to the running user's.
    EXPECT_EQ(state->homeFolder(), homeOf()) << "the running user's home until an account is chosen";
    test::expectNothingListed(selection);

    // The same choice again reads the same home, and measures what the first migration did.
    chooseDora();
    // An equal size shows that neither the custom folder nor the toggled choices from the first
    // migration changed the measurement.
    EXPECT_EQ(measured(), first);
    selection.listHomeFolders();
    ASSERT_TRUE(test::waitUntil([&] { return !selection.homeFolders().isEmpty(); }));
    // Every listed home folder lies under dora's home, so the second listing read her home and not
    // the running user's.
    EXPECT_TRUE(std::all_of(selection.homeFolders().cbegin(), selection.homeFolders().cend(),
                            [&](const HomeFolder& folder) { return folder.absolutePath.startsWith(doraHome); }));
}

TEST_F(StepMachineTest, AResetDuringAScanDropsItsReport)
{
    state->categoryManager().loadCategories(state->profileManager());
    state->setDeviceRole(DeviceRole::source);
    bool finished = false;
    // The task is not awaited. It suspends inside the scan, which is why the running flag is
    // already true on the next line.
    scanAndMark(*state, finished);
    EXPECT_TRUE(state->review().preFlightScanRunning());
    // Reset while the scan is suspended. The scan still runs to its end afterwards, but no report
    // from it remains and the running flag ends false.
    state->reset();
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_FALSE(state->review().preFlightReport());
    EXPECT_FALSE(state->review().preFlightScanRunning());
}

TEST_F(StepMachineTest, FieldsNotifyOnlyOnChangeExceptWhereEveryAssignmentCounts)
{
    QSignalSpy peerChanged(&state->pairing(), &PairingController::selectedPeerChanged);
    DiscoveredPeer peer = DemoPeerLink::peers().first();
    // Peers are compared by identifier. Setting the same peer again with a changed code gives no
    // second signal, but the newer code replaces the stored one.
    state->pairing().setSelectedPeer(peer);
    peer.pairingCode = QStringLiteral("111111");
    state->pairing().setSelectedPeer(peer);
    EXPECT_EQ(peerChanged.count(), 1) << "the same peer, by its identifier";
    EXPECT_EQ(state->pairing().selectedPeer()->pairingCode, QStringLiteral("111111")) << "but the newer details are kept";

    QSignalSpy policyChanged(&state->review(), &ReviewController::conflictPolicyChanged);
    // Skip is the starting policy, as ConstructionStartsNothing shows, so this call signals
    // nothing. Keepnewer then signals once, and repeating keepNewer signals nothing, so the count
    // is 1.
    state->review().setConflictPolicy(ConflictPolicy::skip);
    state->review().setConflictPolicy(ConflictPolicy::keepNewer);
    state->review().setConflictPolicy(ConflictPolicy::keepNewer);
    EXPECT_EQ(policyChanged.count(), 1);

    QSignalSpy progressChanged(&state->transfer(), &TransferController::transferProgressChanged);
    // The progress object handed back is the one already held, so nothing is announced.
    state->transfer().setTransferProgress(state->transfer().sharedTransferProgress());
    EXPECT_EQ(progressChanged.count(), 0) << "the same progress object";
}

TEST_F(StepMachineTest, ChoosingARoleMakesThisMachineVisibleOrStartsLooking)
{
    // Welcome to roleSelection; choosing the role then moves on to discovery.
    state->goToNext();
    state->pairing().chooseRole(DeviceRole::source);
    EXPECT_EQ(state->currentStep(), Step::discovery);
    // A source advertises exactly one service. Going back and choosing source again leaves one
    // service, not a second.
    ASSERT_EQ(network->services().size(), 1);
    EXPECT_EQ(network->services().first().endpoint.name, QStringLiteral("laptop|tester|"));
    EXPECT_FALSE(state->pairing().pairingCode()) << "the code comes when a destination connects";

    state->goBack();
    state->pairing().chooseRole(DeviceRole::source);
    EXPECT_FALSE(state->pairing().pairingCode());
    EXPECT_EQ(network->services().size(), 1);

    state->reset();
    state->goToNext();
    // After the reset the destination advertises nothing of its own; instead it discovers peers
    // and watches for Thunderbolt links.
    state->pairing().chooseRole(DeviceRole::destination);
    EXPECT_EQ(state->currentStep(), Step::discovery);
    EXPECT_EQ(state->deviceRole(), DeviceRole::destination);
    EXPECT_EQ(state->connectionManager().state(), ConnectionState::discovering());
    EXPECT_TRUE(state->connectionManager().thunderboltDetector().isMonitoring());
    EXPECT_FALSE(state->pairing().pairingCode());
}

TEST_F(StepMachineTest, ASourceReachedOverATransportTheProfileRefusesIsNotChosen)
{
    for (const bool demo : {false, true}) {
        SCOPED_TRACE(demo ? "demo" : "real");
        // The profile allows only wifi. The same checks run on a real state and on the
        // demonstration built from it.
        state = make(QByteArray("<key>zuvo.allowedConnectionTypes</key><array><string>wifi</string></array>"));
        if (demo)
            state = Demonstration::make(*state);
        else
            state->goToNext();
        state->pairing().chooseRole(DeviceRole::destination);
        EXPECT_FALSE(state->pairing().transportRefusal(ConnectionType::wifi));
        const std::optional<QString> refusal = state->pairing().transportRefusal(ConnectionType::thunderbolt);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(*refusal, QStringLiteral("Thunderbolt connections are not allowed by your organization."));
        EXPECT_EQ(state->pairing().transportRefusal(ConnectionType::ethernet),
                  QStringLiteral("Ethernet connections are not allowed by your organization."));

        // The error carries the Thunderbolt refusal, so the first demo peer is refused before it
        // is chosen, and before any resolution is attempted.
        state->pairing().selectPeer(DemoPeerLink::peers().first());
        EXPECT_EQ(state->currentStep(), Step::discovery);
        EXPECT_FALSE(state->pairing().selectedPeer());
        EXPECT_EQ(state->pairing().pairingError(), ConnectionError::connectionFailed(*refusal));
        EXPECT_EQ(network->resolveCount, 0);
    }

    // A state made without a profile, so it carries no transport restriction.
    state = make();
    for (const ConnectionType transport : kAllConnectionTypes)
        EXPECT_FALSE(state->pairing().transportRefusal(transport)) << "without a profile every link is allowed";
}

TEST_F(StepMachineTest, ConstructionStartsNothing)
{
    EXPECT_EQ(state->currentStep(), Step::welcome);
    EXPECT_FALSE(state->deviceRole());
    EXPECT_EQ(state->review().conflictPolicy(), ConflictPolicy::skip);
    EXPECT_FALSE(state->review().maxTransferMbps());
    EXPECT_FALSE(state->transferEngine());
    // The transfer ID is a UUID written in upper-case hexadecimal.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(state->transfer().transferID())
                    .hasMatch());
    EXPECT_TRUE(network->services().isEmpty()) << "nothing advertised";
    EXPECT_EQ(state->connectionManager().state(), ConnectionState::idle());
    // The local identity already exists once construction returns.
    EXPECT_TRUE(state->connectionManager().certificateManager().hasLocalIdentity());
    EXPECT_TRUE(state->categoryManager().categories().isEmpty());
    // The fake clock has no waiting sleepers, so construction started no timer or poll.
    EXPECT_EQ(clock.pendingSleepers(), 0u) << "no timer or poll";
}

} // namespace
} // namespace zuvo
