#include "AppStateFixture.h"
#include "support/RunTask.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using Step = MigrationStep;

QCoro::Task<> scanAndMark(AppState& state, bool& finished)
{
    co_await state.runPreFlightScan();
    finished = true;
}

class StepMachineTest : public ::testing::Test, protected test::AppStateFixture {
protected:
    std::unique_ptr<AppState> state = make();

    // Walks the source's road from the start up to `step`, then takes `role`.
    void placeAt(Step step, std::optional<DeviceRole> role)
    {
        state->reset();
        state->setDeviceRole(DeviceRole::source);
        while (state->currentStep() != step)
            state->goToNext();
        state->setDeviceRole(role);
    }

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
    ASSERT_EQ(titles.size(), kAllMigrationSteps.size());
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
    const std::vector<Row> rows{
        {Step::welcome, Step::roleSelection, Step::roleSelection, Step::welcome, Step::welcome},
        {Step::roleSelection, Step::discovery, Step::discovery, Step::welcome, Step::welcome},
        {Step::discovery, Step::pairing, Step::pairing, Step::roleSelection, Step::roleSelection},
        {Step::pairing, Step::userMapping, Step::userMapping, Step::discovery, Step::discovery},
        {Step::userMapping, Step::manifest, Step::progress, Step::pairing, Step::pairing},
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
                placeAt(row.from, role.role);
                QSignalSpy changed(state.get(), &AppState::currentStepChanged);
                forward ? state->goToNext() : state->goBack();
                const Step expected = forward ? (destination ? row.nextDestination : row.nextSource)
                                              : (destination ? row.backDestination : row.backSource);
                EXPECT_EQ(state->currentStep(), expected);
                EXPECT_EQ(changed.count(), expected == row.from ? 0 : 1);
            }
        }
    }
}

TEST_F(StepMachineTest, LeavingTheCategoryChoiceDropsTheConfirmedMappingOnBothRoles)
{
    for (const DeviceRole role : {DeviceRole::source, DeviceRole::destination}) {
        placeAt(Step::manifest, role);
        state->setConfirmedUserMapping(mapping());
        QSignalSpy dropped(state.get(), &AppState::confirmedUserMappingChanged);
        state->goBack();
        EXPECT_EQ(state->currentStep(), Step::userMapping);
        EXPECT_FALSE(state->confirmedUserMapping());
        EXPECT_EQ(dropped.count(), 1);
    }

    // The destination's step back from the transfer keeps it.
    placeAt(Step::progress, DeviceRole::destination);
    state->setConfirmedUserMapping(mapping());
    state->goBack();
    EXPECT_EQ(state->currentStep(), Step::userMapping);
    EXPECT_TRUE(state->confirmedUserMapping());

    // Every assignment is told, also of an equal mapping.
    QSignalSpy assigned(state.get(), &AppState::confirmedUserMappingChanged);
    state->setConfirmedUserMapping(mapping());
    EXPECT_EQ(assigned.count(), 1);
}

TEST_F(StepMachineTest, LeavingTheChecksDropsTheReportAndItsScannerOnlyWhenThereIsAReport)
{
    state->categoryManager().loadCategories(state->profileManager());
    placeAt(Step::preflight, DeviceRole::source);
    ASSERT_TRUE(test::run(state->runPreFlightScan()));
    ASSERT_TRUE(state->preFlightReport());
    ASSERT_TRUE(state->preFlightScanner());

    QSignalSpy scannerChanged(state.get(), &AppState::preFlightScannerChanged);
    state->goBack();
    EXPECT_EQ(state->currentStep(), Step::manifest);
    EXPECT_FALSE(state->preFlightReport());
    EXPECT_FALSE(state->preFlightScanner());
    EXPECT_EQ(scannerChanged.count(), 1);

    // A scanner without a report stays.
    state->goToNext();
    ASSERT_TRUE(test::run(state->runPreFlightScan()));
    const PreFlightScanner* scanner = state->preFlightScanner();
    state->goToNext();
    state->goBack();
    EXPECT_EQ(state->currentStep(), Step::preflight);
    EXPECT_TRUE(state->preFlightReport()) << "back from the review keeps the report";
    EXPECT_EQ(state->preFlightScanner(), scanner);
}

TEST_F(StepMachineTest, ResetStartsANewMigrationCleanAndKeepsTheTransferChoices)
{
    state->categoryManager().loadCategories(state->profileManager());
    placeAt(Step::preflight, DeviceRole::source);
    ASSERT_TRUE(test::run(state->runPreFlightScan()));
    state->setSelectedPeer(AppState::demoPeers().first());
    state->setPairingCode(QStringLiteral("123456"));
    state->setDemoMode(true);
    state->demoConfirmPairing();
    state->setConfirmedUserMapping(mapping());
    state->setConflictPolicy(ConflictPolicy::overwrite);
    state->setMaxTransferMbps(50);
    state->connectionManager().startDiscovery();
    state->connectionManager().setActiveTransport(TransportType::ethernet);
    const QString oldID = state->transferID();
    const TransferProgress* oldProgress = &state->transferProgress();

    QSignalSpy stepChanged(state.get(), &AppState::currentStepChanged);
    QSignalSpy progressChanged(state.get(), &AppState::transferProgressChanged);
    QSignalSpy engineChanged(state.get(), &AppState::transferEngineChanged);
    QSignalSpy reportChanged(state.get(), &AppState::preFlightReportChanged);
    state->reset();

    EXPECT_EQ(state->currentStep(), Step::welcome);
    EXPECT_EQ(stepChanged.count(), 1);
    EXPECT_FALSE(state->deviceRole());
    EXPECT_FALSE(state->selectedPeer());
    EXPECT_FALSE(state->pairingCode());
    EXPECT_FALSE(state->isPairingConfirmed());
    EXPECT_FALSE(state->demoMode());
    EXPECT_FALSE(state->confirmedUserMapping());
    EXPECT_FALSE(state->transferEngine());
    EXPECT_EQ(engineChanged.count(), 1);
    EXPECT_NE(&state->transferProgress(), oldProgress);
    EXPECT_EQ(progressChanged.count(), 1);
    EXPECT_NE(state->transferID(), oldID);

    // The last migration's pre-flight results are gone.
    EXPECT_FALSE(state->preFlightReport());
    EXPECT_EQ(reportChanged.count(), 1);
    EXPECT_FALSE(state->preFlightScanner());
    EXPECT_FALSE(state->preFlightScanRunning());
    EXPECT_EQ(state->destinationConflictCheck(), AppState::DestinationConflictCheck::notRun);

    // The choices for the transfer stay.
    EXPECT_EQ(state->conflictPolicy(), ConflictPolicy::overwrite);
    EXPECT_EQ(state->maxTransferMbps(), 50);

    // Never connected: still stopped, disconnected, reset and idle.
    ConnectionManager& connection = state->connectionManager();
    EXPECT_EQ(connection.state(), ConnectionState::idle());
    EXPECT_FALSE(connection.activeTransport());
    EXPECT_FALSE(connection.thunderboltDetector().isMonitoring());
    EXPECT_FALSE(connection.pairingManager().isLocallyConfirmed());
    EXPECT_FALSE(connection.pairingManager().pairingCode());
}

TEST_F(StepMachineTest, AResetDuringAScanDropsItsReport)
{
    state->categoryManager().loadCategories(state->profileManager());
    state->setDeviceRole(DeviceRole::source);
    bool finished = false;
    scanAndMark(*state, finished);
    EXPECT_TRUE(state->preFlightScanRunning());
    state->reset();
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_FALSE(state->preFlightReport());
    EXPECT_FALSE(state->preFlightScanRunning());
}

TEST_F(StepMachineTest, FieldsNotifyOnlyOnChangeExceptWhereEveryAssignmentCounts)
{
    QSignalSpy peerChanged(state.get(), &AppState::selectedPeerChanged);
    DiscoveredPeer peer = AppState::demoPeers().first();
    state->setSelectedPeer(peer);
    peer.pairingCode = QStringLiteral("111111");
    state->setSelectedPeer(peer);
    EXPECT_EQ(peerChanged.count(), 1) << "the same peer, by its identifier";
    EXPECT_EQ(state->selectedPeer()->pairingCode, QStringLiteral("111111")) << "but the newer details are kept";

    QSignalSpy policyChanged(state.get(), &AppState::conflictPolicyChanged);
    state->setConflictPolicy(ConflictPolicy::skip);
    state->setConflictPolicy(ConflictPolicy::keepNewer);
    state->setConflictPolicy(ConflictPolicy::keepNewer);
    EXPECT_EQ(policyChanged.count(), 1);

    QSignalSpy progressChanged(state.get(), &AppState::transferProgressChanged);
    state->setTransferProgress(state->sharedTransferProgress());
    EXPECT_EQ(progressChanged.count(), 0) << "the same progress object";
}

TEST_F(StepMachineTest, ChoosingARoleMakesThisMachineVisibleOrStartsLooking)
{
    state->goToNext();
    state->chooseRole(DeviceRole::source);
    EXPECT_EQ(state->currentStep(), Step::discovery);
    ASSERT_EQ(network->services().size(), 1);
    EXPECT_EQ(network->services().first().endpoint.name, QStringLiteral("mac|tester|"));
    EXPECT_FALSE(state->pairingCode()) << "the code comes when a destination connects";

    state->goBack();
    state->chooseRole(DeviceRole::source);
    EXPECT_FALSE(state->pairingCode());
    EXPECT_EQ(network->services().size(), 1);

    state->reset();
    state->goToNext();
    state->chooseRole(DeviceRole::destination);
    EXPECT_EQ(state->currentStep(), Step::discovery);
    EXPECT_EQ(state->deviceRole(), DeviceRole::destination);
    EXPECT_EQ(state->connectionManager().state(), ConnectionState::discovering());
    EXPECT_TRUE(state->connectionManager().thunderboltDetector().isMonitoring());
    EXPECT_FALSE(state->pairingCode());
}

TEST_F(StepMachineTest, ASourceReachedOverATransportTheProfileRefusesIsNotChosen)
{
    for (const bool demo : {false, true}) {
        SCOPED_TRACE(demo ? "demo" : "real");
        state = make(QByteArray("<key>zuvo.allowedConnectionTypes</key><array><string>wifi</string></array>"));
        state->setDemoMode(demo);
        state->goToNext();
        state->chooseRole(DeviceRole::destination);
        EXPECT_FALSE(state->transportRefusal(TransportType::wifi));
        const std::optional<QString> refusal = state->transportRefusal(TransportType::thunderbolt);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(*refusal, QStringLiteral("Thunderbolt connections are not allowed by your organization."));
        EXPECT_EQ(state->transportRefusal(TransportType::ethernet),
                  QStringLiteral("Ethernet connections are not allowed by your organization."));

        state->selectPeer(AppState::demoPeers().first());
        EXPECT_EQ(state->currentStep(), Step::discovery);
        EXPECT_FALSE(state->selectedPeer());
        EXPECT_EQ(state->pairingError(), ConnectionError::connectionFailed(*refusal));
        EXPECT_EQ(network->resolveCount, 0);
    }

    state = make();
    for (const TransportType transport : kAllTransportTypes)
        EXPECT_FALSE(state->transportRefusal(transport)) << "without a profile every link is allowed";
}

TEST_F(StepMachineTest, ConstructionStartsNothing)
{
    EXPECT_EQ(state->currentStep(), Step::welcome);
    EXPECT_FALSE(state->deviceRole());
    EXPECT_EQ(state->conflictPolicy(), ConflictPolicy::skip);
    EXPECT_FALSE(state->maxTransferMbps());
    EXPECT_FALSE(state->transferEngine());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(state->transferID())
                    .hasMatch());
    EXPECT_TRUE(network->services().isEmpty()) << "nothing advertised";
    EXPECT_EQ(state->connectionManager().state(), ConnectionState::idle());
    EXPECT_TRUE(state->connectionManager().certificateManager().hasLocalIdentity());
    EXPECT_TRUE(state->categoryManager().categories().isEmpty());
    EXPECT_EQ(clock.pendingSleepers(), 0u) << "no timer or poll";
}

} // namespace
} // namespace zuvo
