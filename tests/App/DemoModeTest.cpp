/*
 * Exercises the demonstration mode: an AppState that Demonstration::make builds beside a real
 * migration state, with made-up peers, accounts, categories, applications and a simulated
 * transfer. The fixture's fake clock drives the simulation: each tick advances by
 * DemoTransfer::kTickInterval and wakes the run's pending sleep, and a final pause then moves the
 * wizard to completion. The helpers atTransferStep and startBothRoles walk the wizard the way a
 * user would, so the tests can check that the progress figures add up, that both roles tell the
 * same numbers and names, and that nothing of this machine is read. The `migration` state is kept
 * to show that the demonstration leaves it untouched.
 */
#include "App/Demo/DemoHomeSurvey.h"
#include "App/Demo/DemoPeerLink.h"
#include "App/Demo/DemoStory.h"
#include "App/Demo/DemoTransfer.h"
#include "App/Demo/Demonstration.h"
#include "App/Sessions.h"
#include "AppStateFixture.h"
#include "support/RunTask.h"

#include <QPointer>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Step = MigrationStep;
using Status = CategoryProgress::Status;

// Members initialise in declaration order, so `migration` exists before `state` is built from it.
class DemoModeTest : public ::testing::Test, protected test::AppStateFixture {
protected:
    // The migration the demonstration is made beside, and the demonstration's session.
    std::unique_ptr<AppState> migration = make();
    std::unique_ptr<AppState> state = Demonstration::make(*migration);

    // The wizard at the transfer step of a demonstration with these categories selected.
    void atTransferStep(const QStringList& selected)
    {
        // The catalogue is loaded before DemoHomeSurvey measures it and before the selection flags
        // are set.
        state->categoryManager().loadCategories(state->profileManager());
        DemoHomeSurvey(*state).measureCategories();
        QList<DataCategory> categories = state->categoryManager().categories();
        for (DataCategory& category : categories)
            category.isSelected = selected.contains(category.id);
        state->categoryManager().setCategories(categories);
        // In the source role, stepping forward stops at the progress step.
        state->setDeviceRole(DeviceRole::source);
        while (state->currentStep() != Step::progress)
            state->goToNext();
    }

    // The transfer started in both roles: `state` as the source as its user finds it, every
    // choice left as it is, and `destination` receiving what that source sends.
    void startBothRoles(AppState& destination)
    {
        // As the source, the first actForPeer connects to the made-up destination and the second
        // enters its code, which leaves the wizard at the account step.
        state->pairing().chooseRole(DeviceRole::source);
        state->pairing().actForPeer();
        state->pairing().actForPeer();
        test::run(state->accounts().listAccounts());
        // Listing the accounts first gives confirmUserMapping a mapping to confirm, with every
        // choice left at its default.
        state->accounts().confirmUserMapping();
        state->selection().prepareManifestStep();
        while (state->currentStep() != Step::progress)
            state->goToNext();
        state->transfer().startTransfer();

        destination.pairing().chooseRole(DeviceRole::destination);
        destination.pairing().selectPeer(DemoPeerLink::peers().first());
        // An ASSERT here returns only from this helper, so callers check HasFatalFailure before
        // going on.
        ASSERT_TRUE(
            test::run(destination.pairing().submitPairingCode(QString::fromLatin1(DemoPeerLink::kPairingCode))));
        test::run(destination.accounts().listAccounts());
        destination.accounts().confirmUserMapping();
        // A destination moves from confirming the mapping straight to progress.
        ASSERT_EQ(destination.currentStep(), Step::progress);
        destination.transfer().startTransfer();
    }

    // The source's shared progress, dereferenced so the tests read its current figures.
    const TransferProgress& progress() const { return *state->transfer().sharedTransferProgress(); }

    // One tick of the simulation: its sleep ends and it writes.
    void tick() { clock.advance(DemoTransfer::kTickInterval); }

    // The five demo category ids, in the order the transfer's per-category progress lists them.
    static QStringList allFive()
    {
        return {"userFiles", "applicationData", "keychain", "systemSettings", "browserData"};
    }
};

TEST_F(DemoModeTest, ThreeMadeUpSourcesCarryTheDemoCode)
{
    const QList<DiscoveredPeer>& peers = DemoPeerLink::peers();
    ASSERT_EQ(peers.size(), 3);
    // Each peer's link, in the order the peers are listed.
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
    // All three peers carry the same pairing code.
    for (const DiscoveredPeer& peer : peers)
        EXPECT_EQ(peer.pairingCode, QStringLiteral("737373"));
}

TEST_F(DemoModeTest, TheDemoEntryListsTheMadeUpSourcesOverThunderbolt)
{
    EXPECT_TRUE(state->isDemonstration());
    // The demonstration sees the made-up peers and has an active link without any discovery. The
    // migration it sits beside has neither.
    EXPECT_EQ(state->connectionManager().discoveredPeers(), DemoPeerLink::peers());
    EXPECT_EQ(state->connectionManager().activeTransport(), ConnectionType::thunderbolt);
    EXPECT_EQ(state->currentStep(), Step::roleSelection);
    EXPECT_FALSE(migration->isDemonstration());
    EXPECT_TRUE(migration->connectionManager().discoveredPeers().isEmpty());
    EXPECT_FALSE(migration->connectionManager().activeTransport());
}

TEST_F(DemoModeTest, ADemonstrationRunsBesideTheMigrationAndEndsWholeWhicheverWayItEnds)
{
    Sessions sessions(*migration);
    // The spy counts currentChanged: one signal when the demonstration opens and one when it
    // closes.
    QSignalSpy switched(&sessions, &Sessions::currentChanged);
    for (const char* way : {"New Migration", "back to the welcome"}) {
        SCOPED_TRACE(way);
        switched.clear();
        // getStarted called with true opens a demonstration, while the migration itself stays on
        // the welcome step.
        migration->welcome().getStarted(true);
        EXPECT_EQ(migration->currentStep(), Step::welcome) << "the migration waits where it was";
        AppState* demo = sessions.demonstration();
        ASSERT_TRUE(demo);
        EXPECT_EQ(&sessions.current(), demo);
        EXPECT_EQ(switched.count(), 1);
        EXPECT_EQ(demo->currentStep(), Step::roleSelection);
        // QPointer becomes null once the AppState object is destroyed, which lets the test see
        // that the demonstration is thrown away.
        QPointer<AppState> gone(demo);
        if (QLatin1String(way) == QLatin1String("New Migration"))
            demo->reset();
        else
            demo->goBack();
        EXPECT_EQ(switched.count(), 2);
        EXPECT_FALSE(sessions.demonstration());
        EXPECT_EQ(&sessions.current(), migration.get());
        EXPECT_EQ(migration->currentStep(), Step::welcome);
        // The event loop is run briefly, because the state is only gone after that.
        test::spinFor(1ms);
        EXPECT_FALSE(gone) << "thrown away whole";
    }
}

TEST_F(DemoModeTest, TheMadeUpAccountsMapOneSenderOntoTheFirstOfTwoReceivers)
{
    // listAccounts yields true because the made-up accounts give an obvious mapping.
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
    // The sender's and receiver's homes differ, so the mapping carries two path rewrite rules.
    EXPECT_EQ(mapper.mapping()->pathRewriteRules.size(), 2) << "the homes differ, so paths are rewritten";
    EXPECT_EQ(mapper.selectedSourceAccount(), sender);
    EXPECT_EQ(mapper.selectedDestinationAccount(), receiver);

    // The receiver's check gives the encryption flag set and no warnings; these are the story's
    // answers for the receiving account.
    const std::optional<std::optional<MDMSafetyResult>> safety = test::run(state->accounts().checkDestinationSafety());
    ASSERT_TRUE(safety && *safety);
    EXPECT_TRUE((*safety)->isFileVaultEnabled);
    EXPECT_TRUE((*safety)->warnings.isEmpty());

    // The migration lists this machine's accounts.
    EXPECT_EQ(test::run(migration->accounts().listAccounts()), false);
    EXPECT_TRUE(migration->userMapper().sourceAccounts().isEmpty()) << "this machine has none";
}

TEST_F(DemoModeTest, ChoosingADemoSourcePairsWithItsCodeAndNothingGoesOverTheNetwork)
{
    state->setDeviceRole(DeviceRole::destination);
    // As the destination, the step after role selection is discovery. Selecting the second peer
    // then moves on to pairing, arms that peer's code and expiry, and makes the peer's link the
    // active one.
    state->goToNext();
    state->pairing().selectPeer(DemoPeerLink::peers().at(1));
    EXPECT_EQ(state->currentStep(), Step::pairing);
    EXPECT_EQ(state->pairing().selectedPeer(), DemoPeerLink::peers().at(1));
    EXPECT_EQ(state->pairing().pairingCode(), QStringLiteral("737373"));
    EXPECT_EQ(state->connectionManager().activeTransport(), ConnectionType::wifi);
    EXPECT_EQ(state->connectionManager().pairingManager().pairingCode(), QStringLiteral("737373"));
    EXPECT_TRUE(state->connectionManager().pairingManager().expiresAt()) << "the expiry is armed";
    // The fake network was never asked to resolve anything, so the pairing did not go over the
    // network.
    EXPECT_EQ(network->resolveCount, 0);

    // The task completes, but a wrong code leaves a mismatch error and keeps the wizard on
    // pairing.
    ASSERT_TRUE(test::run(state->pairing().submitPairingCode(QStringLiteral("123456"))));
    EXPECT_EQ(state->pairing().pairingError(), ConnectionError::pairingMismatch());
    EXPECT_EQ(state->currentStep(), Step::pairing);

    // The right code confirms both sides and moves on to the account step, and no transfer engine
    // or session is opened.
    ASSERT_TRUE(test::run(state->pairing().submitPairingCode(QStringLiteral("737373"))));
    EXPECT_FALSE(state->pairing().pairingError());
    EXPECT_EQ(state->currentStep(), Step::userMapping);
    EXPECT_TRUE(state->pairing().isPairingConfirmed());
    EXPECT_TRUE(state->connectionManager().pairingManager().isLocallyConfirmed());
    EXPECT_TRUE(state->connectionManager().pairingManager().isRemotelyConfirmed());
    EXPECT_FALSE(state->transferEngine());
    EXPECT_FALSE(state->connectionManager().transferSession());

    DiscoveredPeer withoutCode = DemoPeerLink::peers().first();
    // A peer without its own code is given another code instead of the shared one.
    withoutCode.pairingCode.reset();
    state->pairing().selectPeer(withoutCode);
    EXPECT_EQ(state->pairing().pairingCode(), QStringLiteral("650318"));
}

// Back from the accounts starts the demonstration's pairing again on discovery, in either role,
// never on a code screen that can no longer go on.
TEST_F(DemoModeTest, BackFromTheAccountsPairsAgainFromDiscovery)
{
    // Pairs in the given role. A destination selects the first peer and types the code; a source
    // acts twice for its peer. Either way the wizard must reach the account step.
    const auto pairOnce = [&](DeviceRole role) {
        if (role == DeviceRole::destination) {
            state->pairing().selectPeer(DemoPeerLink::peers().at(0));
            ASSERT_TRUE(test::run(state->pairing().submitPairingCode(QString::fromLatin1(DemoPeerLink::kPairingCode))));
        } else {
            state->pairing().actForPeer();
            state->pairing().actForPeer();
        }
        ASSERT_EQ(state->currentStep(), Step::userMapping);
    };
    for (const DeviceRole role : {DeviceRole::destination, DeviceRole::source}) {
        SCOPED_TRACE(enumToString(role).toStdString());
        // A fresh demonstration for each role, made beside the same migration.
        state = Demonstration::make(*migration);
        state->goToNext();
        state->pairing().chooseRole(role);
        pairOnce(role);

        // Going back from the account step returns to discovery and clears both confirmations, so
        // the second pairOnce can succeed again.
        state->goBack();
        EXPECT_EQ(state->currentStep(), Step::discovery);
        EXPECT_TRUE(state->isDemonstration());
        EXPECT_FALSE(state->pairing().isPairingConfirmed());
        EXPECT_FALSE(state->connectionManager().pairingManager().isLocallyConfirmed());
        pairOnce(role);
    }
}

TEST_F(DemoModeTest, ConfirmingTheMappingFillsInTheDemoSelection)
{
    // Confirming fills in the selection even though the accounts were never listed.
    state->accounts().confirmUserMapping();
    const QList<DataCategory>& categories = state->categoryManager().categories();
    ASSERT_EQ(categories.size(), 5);
    for (const DataCategory& category : categories)
        EXPECT_TRUE(category.isSelected) << category.id.toStdString();
    // The sum of the five categories' made-up sizes, 44,801,270,000 bytes.
    EXPECT_EQ(state->categoryManager().totalSelectedSize(), 34'500'000'000ULL + 8'200'000'000ULL + 450'000ULL
                                                              + 820'000ULL + 2'100'000'000ULL);
    const QList<AppCompatibilityEntry>& entries = state->appCompatibility().entries();
    // Five made-up applications, the third of which is missing on the receiving side.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[2].appName, QStringLiteral("Zoom"));
    EXPECT_EQ(entries[2].status, AppCompatibilityEntry::Status::missing);
    EXPECT_EQ(entries[2].dataPath, QStringLiteral("~/.var/app/us.zoom.Zoom"));
    EXPECT_EQ(entries[4].dataSize, 512'000'000u);
    // Every entry defaults to skip, has a bundle ID, and, where it has a store link, uses https.
    for (const AppCompatibilityEntry& entry : entries) {
        EXPECT_EQ(entry.userChoice, AppCompatibilityEntry::UserChoice::skip);
        EXPECT_TRUE(entry.bundleID);
        EXPECT_TRUE(!entry.storeURL || entry.storeURL->scheme() == QLatin1String("https"));
    }
}

TEST_F(DemoModeTest, ADemonstrationNeverMeasuresOrScansThisMachine)
{
    state->accounts().confirmUserMapping();
    // Chosen again, the application data lists the made-up applications, not this machine's.
    state->selection().toggleCategory(QStringLiteral("applicationData"));
    state->appCompatibility().setEntries({});
    state->selection().toggleCategory(QStringLiteral("applicationData"));
    ASSERT_EQ(state->appCompatibility().entries().size(), DemoHomeSurvey::applications().size());
    EXPECT_EQ(state->appCompatibility().entries().first().appName, QStringLiteral("Slack"));
    EXPECT_FALSE(state->appCompatibility().isScanning());

    // Preparing the manifest calculates no sizes, and the tool detector reports scanned at once
    // with the made-up tools.
    state->selection().prepareManifestStep();
    EXPECT_FALSE(state->categoryManager().isCalculatingSizes());
    EXPECT_TRUE(state->engToolsDetector().hasScanned()) << "the made-up tools, found at once";
    EXPECT_FALSE(state->engToolsDetector().isScanning());

    // The user files' folders are made up too, and hold the user files' made-up size.
    dir.write(QStringLiteral("laptop/home/Real/file.txt"), "of this machine");
    // The file just written in the fixture home must not change the user files' size. The folder
    // listing returns the survey's made-up folders for this state's home, and syncing keeps the
    // made-up size.
    const quint64 userFiles = state->categoryManager().categories().first().estimatedSize;
    state->selection().listHomeFolders();
    EXPECT_FALSE(state->homeFolderScanner().isScanning());
    EXPECT_EQ(state->homeFolderScanner().folders(), DemoHomeSurvey::homeFolders(state->homeFolder()));
    state->selection().syncUserFilesSize();
    EXPECT_EQ(state->categoryManager().categories().first().estimatedSize, userFiles);
    EXPECT_TRUE(migration->homeFolderScanner().folders().isEmpty()) << "the migration lists its own home";
}

TEST_F(DemoModeTest, TheSimulatedTransferMovesTheCategoriesInTurnAndEveryFigureIsTheirSum)
{
    atTransferStep(allFive());
    // The log is started here so that completeMigrationLog can finish it at the end.
    state->transfer().startMigrationLog();
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    const quint64 total = state->categoryManager().totalSelectedSize();
    EXPECT_EQ(progress().totalBytes(), total);
    // 14,231 is the total file count of the five made-up categories.
    EXPECT_EQ(progress().totalFiles(), 14'231) << "the five categories' files";
    EXPECT_EQ(progress().totalCategories(), 5);
    EXPECT_TRUE(progress().isTransferring());
    EXPECT_EQ(progress().startedAt(), clock.now());
    QStringList order;
    qint64 files = 0;
    // The per-category progress lists the categories in the same order as allFive, each pending
    // before the first tick.
    for (const auto& [id, entry] : progress().categoryProgress()) {
        order.append(id);
        files += entry.totalFiles;
        EXPECT_EQ(entry.status, Status::pending);
    }
    EXPECT_EQ(order, allFive());
    EXPECT_EQ(files, progress().totalFiles());

    // Whatever the moment, the whole is the sum of its parts, and the parts go one at a time.
    for (int t = 0; t < DemoTransfer::kTicks - 1; ++t) {
        SCOPED_TRACE(t);
        tick();
        ASSERT_TRUE(progress().isTransferring());
        quint64 bytes = 0;
        qint64 done = 0;
        int underWay = 0;
        bool pendingSeen = false;
        for (const auto& [id, entry] : progress().categoryProgress()) {
            bytes += entry.bytesTransferred;
            done += entry.filesCompleted;
            EXPECT_LE(entry.filesCompleted, entry.totalFiles);
            underWay += entry.status == Status::inProgress ? 1 : 0;
            if (entry.status == Status::pending) {
                pendingSeen = true;
            } else {
                // Once a pending category has been seen, no later category may have started, so
                // the categories move strictly in order.
                EXPECT_FALSE(pendingSeen) << id.toStdString() << " moves before the one above it";
            }
            if (entry.status == Status::completed) {
                EXPECT_EQ(entry.filesCompleted, entry.totalFiles);
            }
            if (entry.status == Status::inProgress) {
                EXPECT_EQ(progress().currentCategoryName(), entry.categoryName);
            }
        }
        EXPECT_EQ(progress().bytesTransferred(), bytes);
        // Bytes grow by total/60 per tick, capped at the total. For 44,801,270,000 bytes each tick
        // adds 746,687,833 (the remainder is dropped), so the exact total is reached only at the
        // end.
        EXPECT_EQ(progress().bytesTransferred(), std::min<quint64>(total, quint64(t + 1) * (total / 60)));
        EXPECT_EQ(progress().filesCompleted(), done);
        EXPECT_LE(underWay, 1);
    }

    tick();
    // After the last tick only the final pause is still asleep; the step moves to complete when it
    // ends.
    EXPECT_EQ(clock.pendingSleepers(), 1u) << "the final pause";
    EXPECT_FALSE(progress().isTransferring());
    EXPECT_TRUE(progress().isComplete());
    EXPECT_EQ(progress().bytesTransferred(), total);
    EXPECT_EQ(progress().completedAt(), clock.now());
    ASSERT_EQ(progress().fileErrors().size(), 1);
    EXPECT_EQ(progress().fileErrors().first().error, QStringLiteral("App not installed on destination"));
    // One application-data file is recorded as an error, so 14,231 − 1 = 14,230 files count as
    // completed.
    EXPECT_EQ(progress().filesCompleted(), 14'230) << "the file that stayed behind is not counted as moved";
    for (const auto& [id, entry] : progress().categoryProgress()) {
        EXPECT_EQ(entry.status, Status::completed);
        EXPECT_EQ(entry.bytesTransferred, entry.totalBytes);
        EXPECT_EQ(entry.filesCompleted, entry.totalFiles - (id == QLatin1String("applicationData") ? 1 : 0));
    }
    EXPECT_EQ(state->currentStep(), Step::progress);
    clock.advance(DemoTransfer::kFinalPause);
    EXPECT_EQ(state->currentStep(), Step::complete);

    state->transfer().completeMigrationLog();
    const MigrationLog& log = *state->migrationLogger().currentLog();
    EXPECT_EQ(log.overallStatus, MigrationLog::Status::completed);
    EXPECT_EQ(log.categoriesTransferred.size(), 5);
    // Both serial numbers belong to the story; the fixture's serial never appears.
    EXPECT_NE(log.sourceSerialNumber, QStringLiteral("SERIAL-OF-THIS-MACHINE")) << "this machine's firmware is not read";
    EXPECT_NE(log.destinationSerialNumber, QStringLiteral("SERIAL-OF-THIS-MACHINE"));
}

TEST_F(DemoModeTest, SmallSelectionsEndWhole)
{
    // One category is the current one throughout; without the application data nothing stays
    // behind.
    atTransferStep({QStringLiteral("keychain")});
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    for (int t = 0; t < DemoTransfer::kTicks - 1; ++t) {
        tick();
        // With one category selected, it is the current one (index 0) and in progress throughout.
        EXPECT_EQ(progress().currentCategoryIndex(), 0);
        EXPECT_EQ(progress().categoryProgress().at("keychain").status, Status::inProgress) << t;
    }
    tick();
    EXPECT_EQ(progress().categoryProgress().at("keychain").bytesTransferred, 450'000u);
    // The keychain's 400 made-up files are all completed by the end.
    EXPECT_EQ(progress().filesCompleted(), 400);
    EXPECT_TRUE(progress().fileErrors().isEmpty());

    // Under 60 bytes in all, nothing is recorded until the end.
    state->reset();
    atTransferStep({QStringLiteral("userFiles")});
    // With 59 bytes, 59/60 rounds down to 0 per tick. Nothing is written until the last tick,
    // which writes all 59 bytes and completes every file.
    state->categoryManager().overrideEstimatedSize(QStringLiteral("userFiles"), 59);
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    for (int t = 0; t < DemoTransfer::kTicks - 1; ++t) {
        tick();
        EXPECT_EQ(progress().bytesTransferred(), 0u);
        EXPECT_EQ(progress().filesCompleted(), 0);
    }
    tick();
    EXPECT_EQ(progress().bytesTransferred(), 59u);
    EXPECT_EQ(progress().filesCompleted(), progress().totalFiles());
}

TEST_F(DemoModeTest, AsTheSourceTheReviewTheTransferAndTheCompletionTellOneStoryAndReadNothingOfTheHome)
{
    // This machine's home holds files of its own; the demonstration must not count them.
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), QByteArray(4321, 'x'));
    dir.write(QStringLiteral("laptop/home/.config/app/settings.ini"), QByteArray(99, 'y'));
    // The user acts for the made-up destination: it connects, and it types the code.
    state->pairing().chooseRole(DeviceRole::source);
    state->pairing().actForPeer();
    ASSERT_EQ(state->currentStep(), Step::pairing);
    EXPECT_EQ(state->pairing().codeToShow(), QString::fromLatin1(DemoPeerLink::kPairingCode));
    state->pairing().actForPeer();
    ASSERT_EQ(state->currentStep(), Step::userMapping);
    // As the account screen does: the destination's accounts are those it tells.
    test::run(state->accounts().listAccounts());
    // As the source, the receiving account is the one the made-up destination tells, not one
    // chosen here.
    EXPECT_FALSE(state->accounts().choosesDestinationHere());
    ASSERT_TRUE(state->accounts().selectedDestinationAccount());
    EXPECT_EQ(state->accounts().selectedDestinationAccount()->username, QStringLiteral("maya.chen"));
    state->accounts().confirmUserMapping();
    ASSERT_EQ(state->currentStep(), Step::manifest);
    state->selection().prepareManifestStep();
    EXPECT_FALSE(state->selection().spaceQueryFailed()) << "the made-up new computer told its disk";
    state->goToNext();
    // The preflight checks read the story's destination disk, including its free space and
    // enrolment.
    test::run(state->review().runPreflightChecks());
    EXPECT_EQ(state->preflightChecker().result().destinationFreeBytes, DemoStory::destinationSpace().freeBytes);
    EXPECT_TRUE(state->preflightChecker().result().destinationEnrolmentKnown);
    state->goToNext();
    ASSERT_EQ(state->currentStep(), Step::preflightSummary);
    test::run(state->review().prepareReview());

    ASSERT_TRUE(state->review().preFlightReport());
    const PreFlightReport report = *state->review().preFlightReport();
    // The review lists no folder tree, overall or per category, so no folder of this machine is
    // walked.
    EXPECT_TRUE(report.rootNodes.isEmpty()) << "no folder of this machine is listed";
    qint64 reviewFiles = 0;
    qint64 reviewBytes = 0;
    for (const CategorySummary& category : report.categories) {
        EXPECT_TRUE(category.rootNodes.isEmpty()) << category.category.toStdString();
        reviewFiles += category.fileCount;
        reviewBytes += category.totalBytes;
    }
    EXPECT_EQ(report.totalFiles, reviewFiles);
    EXPECT_EQ(report.totalBytes, reviewBytes);
    // The total is well above the fixture home's few bytes, so it comes from the made-up home.
    EXPECT_GT(report.totalBytes, 40'000'000'000) << "the made-up home, not this one's few bytes";
    EXPECT_EQ(state->preflightChecker().result().requiredBytes, quint64(report.totalBytes))
        << "the checks measure the same migration";

    state->goToNext();
    ASSERT_EQ(state->currentStep(), Step::progress);
    state->transfer().startTransfer();
    // The transfer starts with exactly the reviewed totals, category by category.
    EXPECT_EQ(progress().totalFiles(), report.totalFiles);
    EXPECT_EQ(progress().totalBytes(), quint64(report.totalBytes));
    EXPECT_EQ(qsizetype(progress().categoryProgress().size()), report.categories.size());
    for (const CategorySummary& category : report.categories) {
        const CategoryProgress& entry = progress().categoryProgress().at(category.category);
        EXPECT_EQ(entry.totalFiles, category.fileCount);
        EXPECT_EQ(qint64(entry.totalBytes), category.totalBytes);
    }
    // Ticks until the wizard leaves the progress step, including the final pause.
    while (state->currentStep() == Step::progress)
        tick();

    const TransferAccount account = state->transfer().migrationAccount();
    EXPECT_EQ(account.bytesTransferred, std::uint64_t(report.totalBytes));
    EXPECT_EQ(account.totalFiles, report.totalFiles);
    // Completed and failed files together equal the reviewed file count.
    EXPECT_EQ(account.filesCompleted + account.filesFailed, report.totalFiles)
        << "what moved and what stayed behind make up what was reviewed";
}

TEST_F(DemoModeTest, BothRolesTellOneStory)
{
    const std::unique_ptr<AppState> destination = Demonstration::make(*migration);
    startBothRoles(*destination);
    // startBothRoles may have stopped early on an ASSERT; this check stops the test here if so.
    ASSERT_FALSE(HasFatalFailure());

    const TransferProgress& received = destination->transfer().transferProgress();
    // 14,316 − 14,231 = 85 files come from the developer tools, on top of the five categories.
    EXPECT_EQ(received.totalFiles(), 14'316) << "the five categories and the developer tools";
    EXPECT_EQ(received.totalFiles(), progress().totalFiles());
    EXPECT_EQ(received.totalBytes(), progress().totalBytes());
    EXPECT_EQ(received.categoryProgress(), progress().categoryProgress());
}

TEST_F(DemoModeTest, ADemonstrationNamesOnlyMadeUpComputers)
{
    const std::unique_ptr<AppState> destination = Demonstration::make(*migration);
    startBothRoles(*destination);
    ASSERT_FALSE(HasFatalFailure());
    // Ticks until both roles have left the progress step, so both logs and accounts are complete.
    while (state->currentStep() == Step::progress || destination->currentStep() == Step::progress)
        tick();

    // The real host name of the machine, given by the fixture, which must appear in neither role's
    // records.
    const QString here = migration->hostName();
    const QString madeUp = QString::fromUtf8(Demonstration::kHostName);
    for (AppState* session : {state.get(), destination.get()}) {
        const bool source = session == state.get();
        SCOPED_TRACE(source ? "source" : "destination");
        const TransferAccount account = session->transfer().migrationAccount();
        // Each role names itself with the demonstration's host name, and names the other side by
        // the made-up peer it paired with.
        EXPECT_EQ(source ? account.sourceHostname : account.destinationHostname, madeUp);
        ASSERT_TRUE(session->migrationLogger().currentLog());
        const MigrationLog& log = *session->migrationLogger().currentLog();
        EXPECT_EQ(source ? log.sourceHostname : log.destinationHostname, madeUp);
        // The other computer is the made-up one it paired with.
        const QString other = source ? QString::fromUtf8(DemoPeerLink::kDestinationHostName)
                                     : DemoPeerLink::peers().first().hostname;
        EXPECT_EQ(source ? account.destinationHostname : account.sourceHostname, other);
        EXPECT_EQ(source ? log.destinationHostname : log.sourceHostname, other);
        for (const QString& named : {account.sourceHostname, account.destinationHostname, log.sourceHostname,
                                     log.destinationHostname})
            EXPECT_NE(named, here) << "this computer's own name is not the story's";
    }
    EXPECT_EQ(destination->migrationLogger().currentLog()->sourceHostname, DemoPeerLink::peers().first().hostname);
}

TEST_F(DemoModeTest, ACancelStopsTheRunBeforeItsNextTick)
{
    atTransferStep(allFive());
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    for (int t = 0; t < 10; ++t)
        tick();
    // The run is cancelled after ten ticks, while a tick is already asleep.
    state->transfer().sharedTransferProgress()->setCancelled(true);
    const quint64 cancelledAt = progress().bytesTransferred();
    tick();
    EXPECT_GT(progress().bytesTransferred(), cancelledAt) << "the tick already asleep still writes";
    EXPECT_EQ(clock.pendingSleepers(), 0u) << "and the run ends";
    // Once the run has ended, time passing neither completes it, records errors nor leaves the
    // progress step.
    clock.advance(20s);
    EXPECT_EQ(state->currentStep(), Step::progress);
    EXPECT_TRUE(progress().fileErrors().isEmpty());
    EXPECT_FALSE(progress().isComplete());
}

TEST_F(DemoModeTest, WithNothingSelectedTheRunStillEnds)
{
    atTransferStep({});
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    // With nothing selected there are no category entries and no current name, yet the run still
    // sleeps through every tick and the final pause.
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
    // An inventory with one shell configuration file of 1,234 bytes, from which the plan is built.
    state->engToolsDetector().setInventory(inventory);
    state->engToolsPlan().buildFromInventory(inventory, false, true, true);
    atTransferStep({QStringLiteral("keychain")});

    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    // The detector has not been marked scanned, so only the keychain is in the run.
    EXPECT_EQ(progress().categoryProgress().size(), 1u) << "not before the detector has scanned";

    // The first run's progress is marked not transferring and the clock advanced one tick before a
    // fresh progress object replaces it, so the second run starts alone.
    state->transfer().sharedTransferProgress()->setTransferring(false);
    clock.advance(DemoTransfer::kTickInterval);
    state->engToolsDetector().markScanned();
    state->transfer().setTransferProgress(std::make_shared<TransferProgress>(clock));
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    ASSERT_EQ(progress().categoryProgress().size(), 2u);
    const CategoryProgress& last = (progress().categoryProgress().end() - 1)->second;
    // The developer tools come last, with the inventory's 1,234 bytes and nothing moved yet.
    EXPECT_EQ(last, (CategoryProgress{"engineeringTools", "Developer Tools", 1'234, 0, 85, 0, Status::pending}));
    // The tools entry does not count toward totalCategories, which counts only the selected
    // categories.
    EXPECT_EQ(progress().totalCategories(), 1) << "only the selected categories count";
}

TEST_F(DemoModeTest, ARunOfAnEarlierMigrationDoesNotMoveTheNextOne)
{
    atTransferStep(allFive());
    DemoTransfer::start(*state, state->transfer().sharedTransferProgress());
    for (int t = 0; t < 30; ++t)
        tick();
    // Resetting mid-run and stepping forward starts a new migration. The old run's remaining ticks
    // must neither move its wizard nor mark its progress as transferring.
    state->reset();
    state->goToNext();
    for (int t = 0; t < 40; ++t)
        tick();
    EXPECT_EQ(state->currentStep(), Step::roleSelection);
    EXPECT_FALSE(state->transfer().transferProgress().isTransferring());
}

} // namespace
} // namespace zuvo
