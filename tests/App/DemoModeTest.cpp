#include "App/Demo/DemoHomeSurvey.h"
#include "App/Demo/DemoPeerLink.h"
#include "App/Demo/DemoTransfer.h"
#include "AppStateFixture.h"
#include "support/RunTask.h"

#include <QSet>

#include <gtest/gtest.h>

#include <cmath>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Step = MigrationStep;
using Status = CategoryProgress::Status;

class DemoModeTest : public ::testing::Test, protected test::AppStateFixture {
protected:
    std::unique_ptr<AppState> state = make();

    // The wizard at the transfer step of a demonstration with these categories selected.
    void atTransferStep(const QStringList& selected)
    {
        state->setDemoMode(true);
        state->categoryManager().loadCategories(state->profileManager());
        DemoHomeSurvey(*state).measureCategories();
        QList<DataCategory> categories = state->categoryManager().categories();
        for (DataCategory& category : categories)
            category.isSelected = selected.contains(category.id);
        state->categoryManager().setCategories(categories);
        state->setDeviceRole(DeviceRole::source);
        while (state->currentStep() != Step::progress)
            state->goToNext();
    }

    const TransferProgress& progress() const { return *state->transfer().sharedTransferProgress(); }

    // One tick of the simulation: its sleep ends and it writes.
    void tick() { clock.advance(DemoTransfer::kTickInterval); }

    static QStringList allFive()
    {
        return {"userFiles", "applicationData", "keychain", "systemSettings", "browserData"};
    }
};

TEST_F(DemoModeTest, ThreeMadeUpSourcesCarryTheDemoCode)
{
    const QList<DiscoveredPeer>& peers = DemoPeerLink::peers();
    ASSERT_EQ(peers.size(), 3);
    const ConnectionType transports[] = {ConnectionType::thunderbolt, ConnectionType::wifi, ConnectionType::ethernet};
    const char* suffixes[] = {"_thunderbolt", "_wifi", "_ethernet"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(peers[i].transport, transports[i]);
        // Each is known by its host name without apostrophes and blanks, and its link.
        const QString host = QString(peers[i].hostname).remove(QLatin1Char('\'')).replace(QLatin1Char(' '), QLatin1Char('-'));
        EXPECT_EQ(peers[i].id, host + QLatin1String(suffixes[i]));
    }
    EXPECT_EQ(peers[0].hostname, QStringLiteral("Maya's Laptop"));
    EXPECT_EQ(peers[2].hostname, QStringLiteral("Office Desktop"));
    EXPECT_EQ(peers[2].username, QStringLiteral("Admin"));
    for (const DiscoveredPeer& peer : peers)
        EXPECT_EQ(peer.pairingCode, QStringLiteral("737373"));
}

TEST_F(DemoModeTest, TheDemoEntryListsTheMadeUpSourcesOverThunderbolt)
{
    state->startDemonstration();
    EXPECT_TRUE(state->demoMode());
    EXPECT_EQ(state->connectionManager().discoveredPeers(), DemoPeerLink::peers());
    EXPECT_EQ(state->connectionManager().activeTransport(), ConnectionType::thunderbolt);
    EXPECT_EQ(state->currentStep(), Step::welcome) << "the screen moves on itself";
}

TEST_F(DemoModeTest, LeavingADemonstrationEndsItBeforeTheWelcomeStepComes)
{
    std::optional<bool> demoOnArrival;
    QObject::connect(state.get(), &Session::currentStepChanged, state.get(), [&] {
        if (state->currentStep() == Step::welcome)
            demoOnArrival = state->demoMode();
    });
    for (const char* way : {"New Migration", "back to the welcome"}) {
        SCOPED_TRACE(way);
        demoOnArrival.reset();
        state->startDemonstration();
        state->goToNext();
        ASSERT_EQ(state->currentStep(), Step::roleSelection);
        if (QLatin1String(way) == QLatin1String("New Migration"))
            state->reset();
        else
            state->goBack();
        EXPECT_EQ(demoOnArrival, false);
        EXPECT_FALSE(state->demoMode());
    }
}

TEST_F(DemoModeTest, TheMadeUpAccountsMapOneSenderOntoTheFirstOfTwoReceivers)
{
    state->setDemoMode(true);
    EXPECT_EQ(test::run(state->accounts().listAccounts()), true);
    const UserAccountMapper& mapper = state->userMapper();
    ASSERT_EQ(mapper.sourceAccounts().size(), 1);
    ASSERT_EQ(mapper.destinationAccounts().size(), 2);
    const UserAccount& sender = mapper.sourceAccounts().first();
    const UserAccount& receiver = mapper.destinationAccounts().first();
    EXPECT_TRUE(sender.isCurrentUser);
    EXPECT_FALSE(sender.isMDMManaged);
    EXPECT_EQ(receiver.fullName, sender.fullName);
    EXPECT_TRUE(receiver.isMDMManaged);
    EXPECT_TRUE(receiver.isCurrentUser);
    EXPECT_EQ(mapper.destinationAccounts().at(1).username, QStringLiteral("admin"));
    EXPECT_EQ(mapper.destinationAccounts().at(1).fullName, QStringLiteral("IT Admin"));
    EXPECT_FALSE(mapper.destinationAccounts().at(1).isCurrentUser);

    ASSERT_TRUE(mapper.mapping());
    EXPECT_EQ(mapper.mapping()->sourceUsername, sender.username);
    EXPECT_EQ(mapper.mapping()->destinationUsername, receiver.username);
    EXPECT_NE(mapper.mapping()->sourceHomeFolder, mapper.mapping()->destinationHomeFolder);
    EXPECT_EQ(mapper.mapping()->pathRewriteRules.size(), 2) << "the homes differ, so paths are rewritten";
    EXPECT_EQ(mapper.selectedSourceAccount(), sender);
    EXPECT_EQ(mapper.selectedDestinationAccount(), receiver);

    const std::optional<std::optional<MDMSafetyResult>> safety = test::run(state->accounts().checkDestinationSafety());
    ASSERT_TRUE(safety && *safety);
    EXPECT_TRUE((*safety)->isFileVaultEnabled);
    EXPECT_TRUE((*safety)->warnings.isEmpty());

    // Leaving the demonstration lists this machine's accounts again.
    state->reset();
    EXPECT_EQ(test::run(state->accounts().listAccounts()), false);
    EXPECT_TRUE(mapper.sourceAccounts().isEmpty()) << "this machine has none";
}

TEST_F(DemoModeTest, ChoosingADemoSourcePairsWithItsCodeAndNothingGoesOverTheNetwork)
{
    state->setDemoMode(true);
    state->setDeviceRole(DeviceRole::destination);
    for (int i = 0; i < 2; ++i)
        state->goToNext();
    state->pairing().selectPeer(DemoPeerLink::peers().at(1));
    EXPECT_EQ(state->currentStep(), Step::pairing);
    EXPECT_EQ(state->pairing().selectedPeer(), DemoPeerLink::peers().at(1));
    EXPECT_EQ(state->pairing().pairingCode(), QStringLiteral("737373"));
    EXPECT_EQ(state->connectionManager().activeTransport(), ConnectionType::wifi);
    EXPECT_EQ(state->connectionManager().pairingManager().pairingCode(), QStringLiteral("737373"));
    EXPECT_TRUE(state->connectionManager().pairingManager().expiresAt()) << "the expiry is armed";
    EXPECT_EQ(network->resolveCount, 0);

    ASSERT_TRUE(test::run(state->pairing().submitPairingCode(QStringLiteral("123456"))));
    EXPECT_EQ(state->pairing().pairingError(), ConnectionError::pairingMismatch());
    EXPECT_EQ(state->currentStep(), Step::pairing);

    ASSERT_TRUE(test::run(state->pairing().submitPairingCode(QStringLiteral("737373"))));
    EXPECT_FALSE(state->pairing().pairingError());
    EXPECT_EQ(state->currentStep(), Step::userMapping);
    EXPECT_TRUE(state->pairing().isPairingConfirmed());
    EXPECT_TRUE(state->connectionManager().pairingManager().isLocallyConfirmed());
    EXPECT_TRUE(state->connectionManager().pairingManager().isRemotelyConfirmed());
    EXPECT_FALSE(state->transferEngine());
    EXPECT_FALSE(state->connectionManager().transferSession());

    DiscoveredPeer withoutCode = DemoPeerLink::peers().first();
    withoutCode.pairingCode.reset();
    state->pairing().selectPeer(withoutCode);
    EXPECT_EQ(state->pairing().pairingCode(), QStringLiteral("650318"));
}

TEST_F(DemoModeTest, ConfirmingTheMappingFillsInTheDemoSelection)
{
    state->setDemoMode(true);
    state->accounts().confirmUserMapping();
    const QList<DataCategory>& categories = state->categoryManager().categories();
    ASSERT_EQ(categories.size(), 5);
    for (const DataCategory& category : categories)
        EXPECT_TRUE(category.isSelected) << category.id.toStdString();
    EXPECT_EQ(state->categoryManager().totalSelectedSize(), 34'500'000'000ULL + 8'200'000'000ULL + 450'000ULL
                                                              + 820'000ULL + 2'100'000'000ULL);
    const QList<AppCompatibilityEntry>& entries = state->appCompatibility().entries();
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[2].appName, QStringLiteral("Zoom"));
    EXPECT_EQ(entries[2].status, AppCompatibilityEntry::Status::missing);
    EXPECT_EQ(entries[2].dataPath, QStringLiteral("~/.var/app/us.zoom.Zoom"));
    EXPECT_EQ(entries[4].dataSize, 512'000'000u);
    for (const AppCompatibilityEntry& entry : entries) {
        EXPECT_EQ(entry.userChoice, AppCompatibilityEntry::UserChoice::skip);
        EXPECT_TRUE(entry.bundleID);
        EXPECT_TRUE(!entry.storeURL || entry.storeURL->scheme() == QLatin1String("https"));
    }
}

TEST_F(DemoModeTest, ADemonstrationNeverMeasuresOrScansThisMachine)
{
    state->setDemoMode(true);
    state->accounts().confirmUserMapping();
    // Chosen again, the application data lists the made-up applications, not this machine's.
    state->selection().toggleCategory(QStringLiteral("applicationData"));
    state->appCompatibility().setEntries({});
    state->selection().toggleCategory(QStringLiteral("applicationData"));
    ASSERT_EQ(state->appCompatibility().entries().size(), DemoHomeSurvey::applications().size());
    EXPECT_EQ(state->appCompatibility().entries().first().appName, QStringLiteral("Slack"));
    EXPECT_FALSE(state->appCompatibility().isScanning());

    state->selection().prepareManifestStep();
    EXPECT_FALSE(state->categoryManager().isCalculatingSizes());
    EXPECT_TRUE(state->engToolsDetector().hasScanned()) << "the made-up tools, found at once";
    EXPECT_FALSE(state->engToolsDetector().isScanning());
}

TEST_F(DemoModeTest, TheSimulatedTransferWalksTheCategoriesAndFinishes)
{
    atTransferStep(allFive());
    state->transfer().startMigrationLog();
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    const quint64 total = state->categoryManager().totalSelectedSize();
    EXPECT_EQ(progress().totalBytes(), total);
    EXPECT_EQ(progress().totalFiles(), 14'231);
    EXPECT_EQ(progress().totalCategories(), 5);
    EXPECT_TRUE(progress().isTransferring());
    EXPECT_EQ(progress().startedAt(), clock.now());
    QStringList order;
    for (const auto& [id, entry] : progress().categoryProgress()) {
        order.append(id);
        EXPECT_EQ(entry.status, Status::pending);
    }
    EXPECT_EQ(order, allFive());
    EXPECT_EQ(progress().categoryProgress().at("userFiles").totalFiles, 9'800);
    EXPECT_EQ(progress().categoryProgress().at("keychain").totalFiles, 400);

    QList<qint64> filesReported;
    QObject::connect(&progress(), &TransferProgress::filesCompletedChanged, state.get(),
                     [&] { filesReported.append(progress().filesCompleted()); });
    std::map<qint64, int> firstTickOfCategory;
    bool fourthShownInProgress = false;
    // The last tick is followed at once by the finish, so it is looked at through what it reported.
    for (int t = 0; t < DemoTransfer::kTicks - 1; ++t) {
        tick();
        ASSERT_TRUE(progress().isTransferring()) << t;
        firstTickOfCategory.emplace(progress().currentCategoryIndex(), t);
        EXPECT_EQ(progress().bytesTransferred(), std::min<quint64>(total, quint64(t + 1) * (total / 60)));
        EXPECT_EQ(progress().currentFileIndex(), t * 237);
        EXPECT_EQ(progress().filesCompleted(), qint64(std::floor(double(t) / 60 * 14'231)));
        fourthShownInProgress |= progress().categoryProgress().at("systemSettings").status == Status::inProgress;
    }
    EXPECT_EQ(firstTickOfCategory, (std::map<qint64, int>{{0, 0}, {1, 13}, {2, 28}, {4, 43}}));
    EXPECT_FALSE(fourthShownInProgress) << "the fourth category goes from pending straight to completed";

    tick();
    EXPECT_EQ(progress().currentFile(), QStringLiteral("Music/demo-track.mp3"));
    ASSERT_GE(filesReported.size(), 2);
    EXPECT_EQ(filesReported.at(filesReported.size() - 2), 13'993) << "the last tick";
    EXPECT_EQ(clock.pendingSleepers(), 1u) << "the final pause";
    EXPECT_FALSE(progress().isTransferring());
    EXPECT_TRUE(progress().isComplete());
    EXPECT_EQ(progress().filesCompleted(), 14'231);
    EXPECT_EQ(progress().bytesTransferred(), total);
    EXPECT_EQ(progress().completedAt(), clock.now());
    ASSERT_EQ(progress().fileErrors().size(), 1);
    EXPECT_EQ(progress().fileErrors().first().error, QStringLiteral("App not installed on destination"));
    for (const auto& [id, entry] : progress().categoryProgress()) {
        EXPECT_EQ(entry.status, Status::completed);
        EXPECT_EQ(entry.bytesTransferred, entry.totalBytes);
        EXPECT_EQ(entry.filesCompleted, entry.totalFiles);
    }
    EXPECT_EQ(state->currentStep(), Step::progress);
    clock.advance(DemoTransfer::kFinalPause);
    EXPECT_EQ(state->currentStep(), Step::complete);

    state->transfer().completeMigrationLog();
    EXPECT_EQ(state->migrationLogger().currentLog()->overallStatus, MigrationLog::Status::completed);
    EXPECT_EQ(state->migrationLogger().currentLog()->categoriesTransferred.size(), 5);
}

TEST_F(DemoModeTest, SmallSelectionsFillAsTheArithmeticSays)
{
    // One category: it is the current one throughout and full from the eighteenth tick (f = 0.3).
    atTransferStep({QStringLiteral("keychain")});
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    for (int t = 0; t < 18; ++t) {
        tick();
        EXPECT_EQ(progress().currentCategoryIndex(), 0);
        EXPECT_LT(progress().categoryProgress().at("keychain").bytesTransferred, 450'000u) << t;
    }
    tick();
    EXPECT_EQ(progress().categoryProgress().at("keychain").bytesTransferred, 450'000u);
    EXPECT_EQ(progress().categoryProgress().at("keychain").status, Status::inProgress);

    // Under 60 bytes in all, nothing is recorded until the end.
    state->reset();
    atTransferStep({QStringLiteral("userFiles")});
    state->categoryManager().overrideEstimatedSize(QStringLiteral("userFiles"), 59);
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    for (int t = 0; t < DemoTransfer::kTicks - 1; ++t) {
        tick();
        EXPECT_EQ(progress().bytesTransferred(), 0u);
    }
    tick();
    EXPECT_EQ(progress().bytesTransferred(), 59u);
}

TEST_F(DemoModeTest, ACancelStopsTheRunBeforeItsNextTick)
{
    atTransferStep(allFive());
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    for (int t = 0; t < 10; ++t)
        tick();
    state->transfer().sharedTransferProgress()->setCancelled(true);
    const qint64 cancelledAt = progress().currentFileIndex();
    tick();
    EXPECT_EQ(progress().currentFileIndex(), cancelledAt + 237) << "the tick already asleep still writes";
    EXPECT_EQ(clock.pendingSleepers(), 0u) << "and the run ends";
    clock.advance(20s);
    EXPECT_EQ(state->currentStep(), Step::progress);
    EXPECT_TRUE(progress().fileErrors().isEmpty());
    EXPECT_FALSE(progress().isComplete());
}

TEST_F(DemoModeTest, WithNothingSelectedTheRunStillEnds)
{
    atTransferStep({});
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    EXPECT_TRUE(progress().categoryProgress().empty());
    for (int t = 0; t < DemoTransfer::kTicks; ++t) {
        tick();
        EXPECT_EQ(progress().currentCategoryName(), QString());
    }
    clock.advance(DemoTransfer::kFinalPause);
    EXPECT_TRUE(progress().isComplete());
    EXPECT_EQ(progress().bytesTransferred(), 0u);
    EXPECT_EQ(state->currentStep(), Step::complete);
}

TEST_F(DemoModeTest, ScannedDeveloperToolsJoinTheRunAsTheLastCategory)
{
    EngineeringToolsInventory inventory;
    ShellConfigFile zshrc;
    zshrc.filename = QStringLiteral(".zshrc");
    zshrc.size = 1'234;
    inventory.shellConfigs = {zshrc};
    state->engToolsDetector().setInventory(inventory);
    state->engToolsPlan().buildFromInventory(inventory, false, true, true);
    atTransferStep({QStringLiteral("keychain")});

    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    EXPECT_EQ(progress().categoryProgress().size(), 1u) << "not before the detector has scanned";

    state->transfer().sharedTransferProgress()->setTransferring(false);
    clock.advance(DemoTransfer::kTickInterval);
    state->engToolsDetector().markScanned();
    state->transfer().setTransferProgress(std::make_shared<TransferProgress>(clock));
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    ASSERT_EQ(progress().categoryProgress().size(), 2u);
    const CategoryProgress& last = (progress().categoryProgress().end() - 1)->second;
    EXPECT_EQ(last, (CategoryProgress{"engineeringTools", "Developer Tools", 1'234, 0, 85, 0, Status::pending}));
    EXPECT_EQ(progress().totalCategories(), 1) << "only the selected categories count";
}

TEST_F(DemoModeTest, ARunOfAnEarlierMigrationDoesNotMoveTheNextOne)
{
    atTransferStep(allFive());
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    for (int t = 0; t < 30; ++t)
        tick();
    state->reset();
    state->goToNext();
    for (int t = 0; t < 40; ++t)
        tick();
    EXPECT_EQ(state->currentStep(), Step::roleSelection);
    EXPECT_FALSE(state->transfer().transferProgress().isTransferring());
}

} // namespace
} // namespace zuvo
