// What the application state decides for the category, checks and review steps beyond what
// their screens show: the profile's limit in bytes, the space verdict on the destination's own
// figures, and the developer-tools inventory the category step brings about.
#include "App/Demo/DemoEngineeringTools.h"
#include "App/Demo/Demonstration.h"
#include "App/LocalAccountListing.h"
#include "App/LocalHomeSurvey.h"
#include "App/NetworkPeerLink.h"
#include "App/SelectionController.h"
#include "DataCategories/SizeCalculator.h"
#include "Platform/Completion.h"
#include "AppStateFixture.h"
#include "support/HeldPool.h"
#include "support/RunTask.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zuvo {
namespace {

using Step = MigrationStep;

// This home, but its first build of a manifest ends only once `release` is given, and fails then
// when `fails` says so, as one whose developer-tools part throws would.
class FirstBuildHeld final : public LocalHomeSurvey {
public:
    // The release is held by value, and the test keeps its own copy, so the test's succeed() is
    // what ends the wait here. Nothing else is needed beyond the session the base survey takes.
    FirstBuildHeld(Session& session, Completion<> release, bool fails)
        : LocalHomeSurvey(session)
        , m_release(std::move(release))
        , m_fails(fails)
    {
    }

    // Only the first call waits for the release and may throw. Every later call, including one
    // made while the first is still waiting, goes straight to the base survey's build.
    QCoro::Task<BuiltManifest> buildManifest(ManifestRequest request) override
    {
        // std::exchange returns the old flag and clears it in one step. So only the first call
        // takes this branch, and a retry after a failure builds normally.
        if (std::exchange(m_first, false)) {
            // This suspends the build until the test calls succeed() on its copy of the release,
            // which leaves the build under way for as long as the test needs.
            co_await m_release;
            // The throw comes only after the release. Askers that are already waiting on the plan
            // therefore see the failure as the end of their wait, not as an error when they start.
            if (m_fails)
                throw std::runtime_error("the developer tools changed while they were listed");
        }
        // The base survey's task is made here and awaited by move. Its result or exception passes
        // through unchanged, so after the first call this class behaves like the plain survey.
        QCoro::Task<BuiltManifest> building = LocalHomeSurvey::buildManifest(std::move(request));
        co_return co_await std::move(building);
    }

private:
    // The completion that, once succeeded, lets the first build go on.
    Completion<> m_release;
    // When true, the first build throws after its release instead of building.
    bool m_fails;
    // True until the first build starts, and false for every build after it.
    bool m_first = true;
};

// Each test starts from the fixture's default state. Some tests then replace it with make() and a
// profile or options, or with a state whose first plan build is held.
class SelectionStepsTest : public ::testing::Test, protected test::AppStateFixture {
protected:
    // The state made with no profile and default options; most tests use it directly.
    std::unique_ptr<AppState> state = make();

    // The state of this home whose first build of the plan is held until `release`.
    std::unique_ptr<AppState> stateWithFirstBuildHeld(const Completion<>& release, bool fails)
    {
        // The state is built with a session-world factory of its own. The lambda captures copies
        // of the release and the flag, and each session it makes gets a held survey.
        return std::make_unique<AppState>(services({}), [release, fails](Session& session) {
            // The peers and accounts parts are put together from the session's connection manager,
            // user mapper, safety check, running account and helper. Only the home survey is
            // swapped.
            SessionWorld world;
            world.peers = std::make_unique<NetworkPeerLink>(session.connectionManager());
            world.accounts = std::make_unique<LocalAccountListing>(session.userMapper(),
                                                                   session.services().destinationSafetyCheck,
                                                                   session.runningAccount(), session.helper());
            // This home survey holds its first manifest build until the release and fails then if
            // `fails` is set.
            world.home = std::make_unique<FirstBuildHeld>(session, release, fails);
            return world;
        });
    }

    // Only the user files selected, of `size` bytes.
    void selectUserFiles(quint64 size)
    {
        // The categories are loaded from the profile first, so the list edited below is the one
        // the selection counts against.
        DataCategoryManager& categories = state->categoryManager();
        categories.loadCategories(state->profileManager());
        QList<DataCategory> list = categories.categories();
        // Each category, selected or not, is given the same estimated size. Only the one whose id
        // is userFiles stays selected, so the selection totals exactly `size` bytes.
        for (DataCategory& category : list) {
            category.isSelected = category.id == QLatin1String("userFiles");
            category.estimatedSize = size;
        }
        categories.setCategories(list);
    }
};

// The limit comes from the profile's maxTransferSizeMB value in megabytes. With no such key there
// is no limit at all, not a limit of zero.
TEST_F(SelectionStepsTest, TheProfilesLimitInBytes)
{
    // Worked numbers: 1 MB is 1,000,000 bytes and 500000 MB is 500,000,000,000. 18446744073710 MB
    // is 18,446,744,073,710,000,000 bytes, which is just above 2^64−1
    // (18,446,744,073,709,551,615), so the limit saturates at the maximum.
    const std::pair<const char*, std::optional<quint64>> cases[] = {
        {"", std::nullopt},
        // Megabytes of a million bytes, as the screens count them.
        {"<key>zuvo.maxTransferSizeMB</key><integer>1</integer>", 1'000'000},
        {"<key>zuvo.maxTransferSizeMB</key><integer>500000</integer>", 500'000'000'000ULL},
        // Beyond what a byte count holds: as large as one can be, never wrapped round to a small one.
        {"<key>zuvo.maxTransferSizeMB</key><integer>18446744073710</integer>", std::numeric_limits<quint64>::max()},
    };
    // Each case builds a fresh state from its own profile, so no limit carries over from the case
    // before it.
    for (const auto& [profile, limit] : cases) {
        SCOPED_TRACE(profile);
        // An empty profile string means the state is made without any profile, not with an empty
        // one.
        state = *profile ? make(QByteArray(profile)) : make();
        EXPECT_EQ(state->selection().transferSizeLimit(), limit);
    }

    // The limit counts the categories; the space the developer tools need as well.
    state = make(QByteArray("<key>zuvo.maxTransferSizeMB</key><integer>1</integer>"));
    // With the limit at 1,000,000 and the user files at exactly 1,000,000, the selection sits
    // right on the limit.
    selectUserFiles(1'000'000);
    // The demonstration survey's developer-tools scan is run on this state, which the next
    // assertion needs to report a nonzero size.
    DemoHomeSurvey(*state).scanDeveloperTools();
    ASSERT_GT(state->selection().developerToolsSize(), 0u);
    // The developer tools push the required size past 1,000,000, yet the selection is not over the
    // limit. The limit is judged on the categories alone.
    EXPECT_FALSE(state->selection().selectionExceedsLimit());
    // The required size does add the developer tools on top of the categories.
    EXPECT_EQ(state->selection().requiredTransferSize(), 1'000'000 + state->selection().developerToolsSize());
    // One byte over the limit in the categories alone is enough to exceed it and block leaving the
    // manifest step.
    selectUserFiles(1'000'001);
    EXPECT_TRUE(state->selection().selectionExceedsLimit());
    EXPECT_FALSE(state->selection().canLeaveManifest());
}

TEST_F(SelectionStepsTest, TheSpaceVerdictGoesByTheDestinationsOwnFiguresAndANewMigrationForgetsThem)
{
    selectUserFiles(1000);
    const SpaceValidator& validator = state->spaceValidator();
    // With no figures received from the destination, the check does not fall back to this
    // machine's disk. It reports a failed query and leaves no result.
    state->selection().checkDestinationSpace();
    EXPECT_TRUE(validator.queryFailed()) << "this machine's disk says nothing about the destination's";
    EXPECT_FALSE(validator.result());

    QSignalSpy reported(&state->selection(), &SelectionController::destinationSpaceChanged);
    // The same capacity is set twice, and the change signal fires once, so an unchanged figure is
    // not reported again.
    state->selection().setDestinationSpace(VolumeCapacity{1099, 5000});
    state->selection().setDestinationSpace(VolumeCapacity{1099, 5000});
    EXPECT_EQ(reported.count(), 1);
    // Now the check works from the destination's figures: 1099 bytes available against the 1000
    // selected.
    state->selection().checkDestinationSpace();
    ASSERT_TRUE(validator.result());
    EXPECT_EQ(validator.result()->availableBytes, 1099);
    EXPECT_EQ(validator.result()->requiredBytes, 1000);
    // 1099 available against 1000 required is still judged not to fit, so fitting needs more than
    // the bare requirement. The manifest step cannot be left either.
    EXPECT_FALSE(validator.result()->willFit);
    EXPECT_FALSE(state->selection().canLeaveManifest());

    // A new migration drops the destination's figures, so a later check cannot go by the old
    // machine's space.
    state->reset();
    EXPECT_FALSE(state->selection().destinationSpace());
}

// Whoever asks for the plan while it is being built gets it once when the build ends, however
// often the choice changed meanwhile.
TEST_F(SelectionStepsTest, EachAskerWaitingForThePlanBeingBuiltIsAnsweredOnce)
{
    const Completion<> release;
    state = stateWithFirstBuildHeld(release, false);
    // The home needs a file so the build has something to list once it is released.
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), "numbers\n");
    state->setDeviceRole(DeviceRole::source);
    SelectionController& selection = state->selection();
    int answers = 0;
    // Each ask awaits the plan and counts one answer, so the count shows how many times waiters
    // were woken.
    auto ask = [&]() -> QCoro::Task<> {
        co_await selection.plan();
        ++answers;
    };
    // The first ask starts the held build. The next two find it under way and wait on the same
    // build instead of starting their own.
    QCoro::Task<> building = ask();
    QCoro::Task<> waiting = ask();
    QCoro::Task<> alsoWaiting = ask();
    // Four toggles while the build is held change the choice and end on the same selection. None
    // of them may add or double an answer.
    for (int change = 0; change < 4; ++change)
        selection.toggleCategory(QStringLiteral("userFiles"));
    release.succeed();
    EXPECT_TRUE(test::run(std::move(building)));
    EXPECT_TRUE(test::run(std::move(waiting)));
    EXPECT_TRUE(test::run(std::move(alsoWaiting)));
    // The spin gives any stray second answer, such as one from a rebuild after the toggles, time
    // to arrive before the count is checked.
    test::spinFor(std::chrono::milliseconds(50));
    // Exactly three answers, one for each asker, however often the choice changed.
    EXPECT_EQ(answers, 3);
    EXPECT_TRUE(selection.hasPlan());
}

// A build of the plan that fails ends every asker's wait with why, the checks that measure the
// plan say what could not be measured instead of running on, and the next need builds it anew.
TEST_F(SelectionStepsTest, APlanWhoseBuildFailsEndsEveryWaitWithWhy)
{
    const Completion<> release;
    state = stateWithFirstBuildHeld(release, true);
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), "numbers\n");
    state->setDeviceRole(DeviceRole::source);
    SelectionController& selection = state->selection();
    std::vector<QString> heard;
    auto ask = [&]() -> QCoro::Task<> {
        try {
            co_await selection.plan();
            heard.push_back(QStringLiteral("planned"));
        } catch (const std::exception& error) {
            heard.push_back(QString::fromUtf8(error.what()));
        }
    };
    QCoro::Task<> building = ask();
    QCoro::Task<> waiting = ask();
    // The checks also wait on the same held plan, so they must end when the build fails rather
    // than wait forever.
    QCoro::Task<> checking = state->review().runPreflightChecks();
    release.succeed();
    EXPECT_TRUE(test::run(std::move(building)));
    EXPECT_TRUE(test::run(std::move(waiting)));
    EXPECT_TRUE(test::run(std::move(checking)));
    // Both askers hear the survey's own message, since the exception from the one build reaches
    // each waiter.
    EXPECT_EQ(heard, std::vector<QString>(2, QStringLiteral("the developer tools changed while they were listed")));
    // A failed build leaves no plan behind, so the next need starts a new build.
    EXPECT_FALSE(selection.hasPlan());
    const PreflightChecker& checker = state->preflightChecker();
    EXPECT_FALSE(checker.isRunning());
    // The checks turn the failure into one blocker with the measuring prefix in front of the
    // survey's message, and they stop running.
    EXPECT_EQ(checker.result().blockers,
              QStringList{"What moves could not be measured: the developer tools changed while they were listed"});

    // The held survey's first call is spent, so this ask builds through the base survey and
    // succeeds.
    EXPECT_TRUE(test::run(ask()));
    EXPECT_EQ(heard.back(), QStringLiteral("planned"));
    EXPECT_TRUE(selection.hasPlan());
}

TEST_F(SelectionStepsTest, TheCategoryStepScansTheDeveloperToolsOnceAndBuildsThePlan)
{
    // One shell configuration gives the scan something to find and the plan something to list.
    dir.write(QStringLiteral("laptop/home/.zshrc"), "export PATH=/usr/local/bin:$PATH\n");
    state->setDeviceRole(DeviceRole::source);
    const EngineeringToolsDetector& detector = state->engToolsDetector();
    QSignalSpy scanning(&detector, &EngineeringToolsDetector::scanningChanged);
    // The step is prepared twice in a row. The second call finds the scan under way and leaves it
    // alone.
    state->selection().prepareManifestStep();
    state->selection().prepareManifestStep();
    ASSERT_TRUE(test::waitUntil([&] { return detector.hasScanned() && !detector.isScanning(); }));
    // Two signals mean one scan: once when it starts and once when it ends.
    EXPECT_EQ(scanning.count(), 2) << "a scan under way is not started twice";
    const QList<MigrationItem>& items = state->engToolsPlan().items();
    EXPECT_TRUE(std::any_of(items.begin(), items.end(),
                            [](const MigrationItem& item) { return item.name == QLatin1String(".zshrc"); }))
        << "the plan is built from what the scan found";

    // Once a scan has ended, preparing the step again does not scan a second time.
    state->selection().prepareManifestStep();
    test::spinFor(20ms);
    EXPECT_EQ(scanning.count(), 2) << "scanned once for the life of the application";
}

// Root's program moving dora's home (another account's than the one it runs as) lists the
// applications of her home, asks what is installed for her, and scans her developer tools in her
// home and under her name: nothing of the running user's home or name counts.
TEST_F(SelectionStepsTest, AnotherAccountsHomeIsListedAndScannedAsHersNotTheRunningUsers)
{
    // The running account tester has its home at laptop/home. The files written there next must
    // not show up in dora's listings.
    accounts.addAt(QStringLiteral("tester"), dir.mkdir(QStringLiteral("laptop/home")), QStringLiteral("Tester"));
    dir.write(QStringLiteral("laptop/home/.local/share/Ledger/books"), "the running user's");
    dir.write(QStringLiteral("laptop/home/.var/app/org.example.Chat/config/chat.conf"), "the running user's");
    dir.write(QStringLiteral("laptop/home/.cargo/bin/tool"), "the running user's");
    // Dora gets a separate home, and she is the account chosen to move.
    const QString doraHome = accounts.add(QStringLiteral("dora"), QStringLiteral("Dora"));
    const auto doraFile = [&](const char* relative, const QByteArray& content) {
        const QString path = doraHome + QLatin1Char('/') + QString::fromLatin1(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    };
    // One application under .local/share and one under .var/app; these are expected to be listed
    // as Game and Paint.
    doraFile(".local/share/Game/save", "level 3");
    doraFile(".var/app/org.example.Paint/config/paint.conf", "brush=round");
    // Her home named by its usual path, which only her name gives; the running user's is not hers.
    doraFile(".zshrc", "export PATH=/home/dora/bin:$PATH\nsource /home/dora/.aliases\nalias old=/home/tester/old\n");
    // Two cargo binaries, so the inventory's count of 2 can only come from her home.
    doraFile(".cargo/bin/rg", "x");
    doraFile(".cargo/bin/fd", "x");

    QStringList installedAskedFor;
    Options options;
    // The accounts are scanned as tester, so the program runs as tester and dora is another
    // account.
    options.accountScan = accounts.scan(QStringLiteral("tester"), true);
    // Every home the installed-applications query is asked for is recorded, to check it was asked
    // only for dora's.
    options.installedApplications = [&installedAskedFor](const QString& home) {
        installedAskedFor.append(home);
        return InstalledAppSet{};
    };
    options.applicationFolderSize = &SizeCalculator::measureApplicationFolder;
    state = make(options);
    state->setDeviceRole(DeviceRole::source);
    AccountsController& stage = state->accounts();
    ASSERT_TRUE(test::run(stage.listAccounts()));
    // The loop walks a copy of the account list, so choosing an account cannot change the list
    // being walked.
    for (const UserAccount& account : QList<UserAccount>(stage.sourceAccounts())) {
        if (account.username == QLatin1String("dora"))
            stage.chooseSourceAccount(account);
    }
    // Choosing dora makes her home the one the state moves.
    ASSERT_EQ(state->homeFolder(), doraHome);

    state->homeSurvey().listApplications();
    SelectionController& selection = state->selection();
    ASSERT_TRUE(test::waitUntil(
        [&] { return !selection.applications().isEmpty() && !selection.isCheckingApplications(); }));
    QStringList listed;
    for (const AppCompatibilityEntry& entry : selection.applications())
        listed.append(entry.appName);
    // Only her two applications are listed. Ledger and Chat belong to the running user's home and
    // are left out.
    EXPECT_EQ(listed, (QStringList{QStringLiteral("Game"), QStringLiteral("Paint")}));
    // The installed-applications query ran once, for her home.
    EXPECT_EQ(installedAskedFor, QStringList{doraHome});

    ASSERT_TRUE(test::run(state->homeSurvey().scanDeveloperTools()));
    const EngineeringToolsInventory& inventory = selection.engineeringInventory();
    ASSERT_EQ(inventory.shellConfigs.size(), 1);
    EXPECT_EQ(inventory.shellConfigs.first().path, doraHome + QStringLiteral("/.zshrc"));
    // Her .zshrc names /home/dora twice and /home/tester once. Only the two references to her home
    // by her name count.
    EXPECT_EQ(inventory.shellConfigs.first().hardcodedPathCount, 2) << "her home by her name, not the running user's";
    ASSERT_TRUE(inventory.globalPackages);
    EXPECT_EQ(inventory.globalPackages->cargoPackagesCount, 2) << "her cargo binaries";
}

// Root's program is to move ann's home, lists and measures it on What to Move, then its user goes
// back and chooses dora's: what the step lists and measures is hers, and nothing of ann's stays,
// not even what a listing of ann's home still under way finds afterwards. Choosing dora again
// lists and scans nothing anew.
TEST_F(SelectionStepsTest, ChoosingAnotherAccountToMoveForgetsWhatWasListedOfTheFirst)
{
    // The helper writes under any home, creating the folders first, so two homes can be set up
    // side by side.
    const auto write = [](const QString& home, const char* relative, const QByteArray& content) {
        const QString path = home + QLatin1Char('/') + QString::fromLatin1(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    };
    accounts.addAt(QStringLiteral("tester"), dir.mkdir(QStringLiteral("laptop/home")), QStringLiteral("Tester"));
    const QString annHome = accounts.add(QStringLiteral("ann"), QStringLiteral("Ann"));
    const QString doraHome = accounts.add(QStringLiteral("dora"), QStringLiteral("Dora"));
    // A 5000-byte thesis makes ann's user files measurably larger than dora's 300-byte song.
    write(annHome, "Documents/thesis.txt", QByteArray(5000, 'a'));
    write(annHome, "Projects/plan.txt", "ann's plan");
    write(annHome, ".local/share/Atlas/maps", "ann's maps");
    write(annHome, ".zshrc", "export EDITOR=vim\n");
    write(doraHome, "Music/song.ogg", QByteArray(300, 'd'));
    write(doraHome, "Sketches/cat.txt", "dora's cat");
    write(doraHome, ".local/share/Game/save", "level 3");
    write(doraHome, ".bashrc", "export EDITOR=nano\n");

    QStringList installedAskedFor;
    Options options;
    options.accountScan = accounts.scan(QStringLiteral("tester"), true);
    options.installedApplications = [&installedAskedFor](const QString& home) {
        installedAskedFor.append(home);
        return InstalledAppSet{};
    };
    options.applicationFolderSize = &SizeCalculator::measureApplicationFolder;
    state = make(options);
    state->setDeviceRole(DeviceRole::source);
    AccountsController& stage = state->accounts();
    SelectionController& selection = state->selection();
    ASSERT_TRUE(test::run(stage.listAccounts()));
    // The state steps forward until the account screen is reached, where the account to move is
    // chosen.
    while (state->currentStep() != Step::userMapping)
        state->goToNext();
    // Choosing walks a copy of the source accounts and picks the one with this username.
    const auto choose = [&](const char* name) {
        for (const UserAccount& account : QList<UserAccount>(stage.sourceAccounts())) {
            if (account.username == QLatin1String(name))
                stage.chooseSourceAccount(account);
        }
    };
    // What to Move as its screen prepares it, the user-files folders listed as their picker
    // does, once everything is listed and measured.
    const auto whatToMove = [&] {
        // Confirming the pair moves to What to Move. The waits below cover sizes, applications,
        // developer tools and home folders, so nothing is still running.
        stage.confirmUserMapping();
        ASSERT_EQ(state->currentStep(), Step::manifest);
        selection.prepareManifestStep();
        selection.listHomeFolders();
        ASSERT_TRUE(test::waitUntil([&] {
            return !selection.isCalculatingSizes() && !state->categoryManager().hasUnmeasuredCategories()
                && !selection.applications().isEmpty() && !selection.isCheckingApplications()
                && selection.hasScannedEngineeringTools() && !selection.isScanningEngineeringTools()
                && !selection.homeFolders().isEmpty() && !selection.isListingHomeFolders();
        }));
    };
    // The userFiles category's estimate, or 0 if there is no such category.
    const auto userFilesSize = [&] {
        for (const DataCategory& category : selection.categories()) {
            if (category.id == QLatin1String("userFiles"))
                return category.estimatedSize;
        }
        return quint64(0);
    };
    const auto applications = [&] {
        QStringList names;
        for (const AppCompatibilityEntry& entry : selection.applications())
            names.append(entry.appName);
        return names;
    };
    const auto shellConfigs = [&] {
        QStringList paths;
        for (const ShellConfigFile& config : selection.engineeringInventory().shellConfigs)
            paths.append(config.path);
        return paths;
    };
    const auto homeFolders = [&] {
        QStringList paths;
        for (const HomeFolder& folder : selection.homeFolders())
            paths.append(folder.absolutePath);
        return paths;
    };

    choose("ann");
    whatToMove();
    ASSERT_FALSE(HasFatalFailure());
    // Adding a custom folder is required to give a false result here, and the test goes on to
    // check what is listed of ann's home.
    ASSERT_FALSE(selection.addCustomFolder(annHome + QStringLiteral("/Projects")));
    ASSERT_EQ(applications(), QStringList{QStringLiteral("Atlas")});
    ASSERT_EQ(shellConfigs(), QStringList{annHome + QStringLiteral("/.zshrc")});
    ASSERT_GE(userFilesSize(), 5000u);
    ASSERT_FALSE(selection.engineeringItems().isEmpty());

    // Going back returns to the account screen with ann's listings still held.
    state->goBack();
    ASSERT_EQ(state->currentStep(), Step::userMapping);
    {
        // Listings of ann's home under way when dora is chosen.
        test::HeldPool held;
        QCoro::Task<> folders = state->homeFolderScanner().scan();
        QCoro::Task<> listing = state->appCompatibility().scan(annHome);
        QCoro::Task<> tools = state->homeSurvey().scanDeveloperTools();
        // Dora is chosen while all three listings of ann's home are still under way.
        choose("dora");
        EXPECT_EQ(state->homeFolder(), doraHome);
        // The listings of ann's home finish only now. What they find arrives after the switch and
        // must be dropped.
        held.release();
        EXPECT_TRUE(test::run(std::move(folders)));
        EXPECT_TRUE(test::run(std::move(listing)));
        EXPECT_TRUE(test::run(std::move(tools)));
    }
    // Nothing of ann's is left in the selection: neither what was listed before nor what the late
    // listings found.
    test::expectNothingListed(selection);

    // The record is cleared so that only dora's query counts from here.
    installedAskedFor.clear();
    whatToMove();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(applications(), QStringList{QStringLiteral("Game")});
    EXPECT_EQ(installedAskedFor, QStringList{doraHome});
    EXPECT_EQ(shellConfigs(), QStringList{doraHome + QStringLiteral("/.bashrc")});
    EXPECT_GE(userFilesSize(), 300u);
    // At least her 300-byte song and under ann's 5000-byte thesis, so the measure is of her files.
    EXPECT_LT(userFilesSize(), 5000u) << "her files, not ann's";
    const QStringList doraFolders = homeFolders();
    EXPECT_TRUE(doraFolders.contains(doraHome + QStringLiteral("/Sketches")));
    // Every listed home folder lies inside her home.
    EXPECT_TRUE(std::all_of(doraFolders.cbegin(), doraFolders.cend(),
                            [&](const QString& folder) { return folder.startsWith(doraHome + QLatin1Char('/')); }));
    // The folder is kept in the home-relative form ~/Sketches, as the end of the test checks.
    ASSERT_FALSE(selection.addCustomFolder(doraHome + QStringLiteral("/Sketches")));

    // Dora again: everything listed of her home stays as it is, and nothing is listed anew.
    state->goBack();
    // Snapshots of the inventory and items, to compare after dora is chosen again.
    const EngineeringToolsInventory inventory = selection.engineeringInventory();
    const QList<MigrationItem> items = selection.engineeringItems();
    // The spies are attached before the second choice, so any rescan of tools, applications or
    // folders would be counted.
    QSignalSpy toolScans(&state->engToolsDetector(), &EngineeringToolsDetector::scanningChanged);
    QSignalSpy applicationScans(&state->appCompatibility(), &AppCompatibilityManager::isScanningChanged);
    QSignalSpy folderScans(&state->homeFolderScanner(), &HomeFolderScanner::isScanningChanged);
    installedAskedFor.clear();
    // Choosing the same account again keeps everything listed of her home.
    choose("dora");
    whatToMove();
    ASSERT_FALSE(HasFatalFailure());
    // The spin gives any late scan a chance to start before the counts are checked.
    test::spinFor(20ms);
    EXPECT_EQ(toolScans.count(), 0);
    EXPECT_EQ(applicationScans.count(), 0);
    EXPECT_EQ(folderScans.count(), 0);
    EXPECT_TRUE(installedAskedFor.isEmpty());
    EXPECT_EQ(selection.engineeringInventory(), inventory);
    EXPECT_EQ(selection.engineeringItems(), items);
    EXPECT_EQ(applications(), QStringList{QStringLiteral("Game")});
    EXPECT_EQ(homeFolders(), doraFolders);
    EXPECT_EQ(selection.customFolders(), QStringList{QStringLiteral("~/Sketches")});
}

// What to Move measures the developer tools as the review counts them: the lengths of the files
// that move (a 110-byte file is 110 bytes, not a disk block), hidden ones and a repository's
// history included, with the generated lists and the git configuration that always travels.
TEST_F(SelectionStepsTest, WhatToMoveAndTheReviewGiveTheDeveloperToolsTheSameSize)
{
    // The source lists the home it moves.
    const test::ScopedEnv home{"HOME", QFile::encodeName(homeOf())};
    // 110 bytes is smaller than a disk block, so a block-based measure would not give 110.
    dir.write(QStringLiteral("laptop/home/.zshrc"), QByteArray(110, '#'));
    dir.write(QStringLiteral("laptop/home/.gitconfig"), "[user]\n\tname = Ann\n");
    dir.write(QStringLiteral("laptop/home/.config/git/ignore"), "*.o\n");
    dir.write(QStringLiteral("laptop/home/.docker/config.json"), QByteArray(110, '{'));
    // A hidden file inside .docker, 6 bytes. It brings .docker to 110 + 6 = 116 bytes.
    dir.write(QStringLiteral("laptop/home/.docker/.token"), "secret");
    dir.write(QStringLiteral("laptop/home/.nvm/alias/default"), "20\n");
    dir.write(QStringLiteral("laptop/home/.config/Code/User/settings.json"), "{}\n");
    // An extension folder that is empty.
    dir.mkdir(QStringLiteral("laptop/home/.vscode/extensions/ms-python.python-1"));
    dir.write(QStringLiteral("laptop/home/Projects/app/main.c"), "int main;\n");
    // The repository's history inside .git counts toward Projects.
    dir.write(QStringLiteral("laptop/home/Projects/app/.git/HEAD"), "ref: refs/heads/main\n");
    state->setDeviceRole(DeviceRole::source);
    selectUserFiles(0);
    SelectionController& selection = state->selection();
    selection.prepareManifestStep();
    const EngineeringToolsDetector& detector = state->engToolsDetector();
    ASSERT_TRUE(test::waitUntil([&] { return detector.hasScanned() && !detector.isScanning(); }));
    // The items that start switched off, on.
    for (const char* name : {".docker", "Projects"})
        selection.toggleEngineeringItem(QString::fromLatin1(name));

    // The engineeringTools items of the transfer manifest are the figures that every size below is
    // held against.
    const QList<TransferManifest::FileItem> listed =
        test::run(selection.buildTransferManifest()).value().itemsForCategory(QStringLiteral("engineeringTools"));
    // Sums the sizes of the manifest items at `place` or below it. Paths are home-relative with a
    // leading ~.
    const auto listedBelow = [&](const QString& place) {
        quint64 bytes = 0;
        for (const TransferManifest::FileItem& item : listed) {
            if (item.relativePath == place || item.relativePath.startsWith(place + QLatin1Char('/')))
                bytes += item.size;
        }
        return bytes;
    };
    const EngineeringMigrationPlan& plan = state->engToolsPlan();
    QList<MigrationItem> rows = plan.items() + plan.devDirectoryItems();
    // Each plan row's name is paired with the manifest place that row stands for.
    const std::map<QString, QString> places{{".zshrc", "~/.zshrc"},
                                            {".gitconfig", "~/.gitconfig"},
                                            {".docker", "~/.docker"},
                                            {"VSCode", "~/.config/Code/User"},
                                            {"Projects", "~/Projects"}};
    for (const auto& [name, place] : places) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const MigrationItem& item) { return item.name == name; });
        ASSERT_NE(row, rows.end()) << name.toStdString();
        // Each row's size equals the bytes the manifest moves under its place.
        EXPECT_EQ(row->sizeBytes, listedBelow(place)) << name.toStdString();
    }
    EXPECT_EQ(listedBelow(QStringLiteral("~/.zshrc")), 110u);
    EXPECT_EQ(listedBelow(QStringLiteral("~/.docker")), 116u);

    quint64 total = 0;
    for (const TransferManifest::FileItem& item : listed)
        total += item.size;
    // The selection's developer-tools size is the total of every engineeringTools item the
    // manifest lists.
    EXPECT_EQ(selection.developerToolsSize(), total);
    ASSERT_TRUE(test::run(state->review().runPreFlightScan()));
    const std::optional<PreFlightReport>& report = state->review().preFlightReport();
    ASSERT_TRUE(report);
    const auto summary = std::find_if(report->categories.begin(), report->categories.end(),
                                      [](const CategorySummary& c) { return c.category == QLatin1String("engineeringTools"); });
    ASSERT_NE(summary, report->categories.end());
    // The review's summary for engineeringTools gives the same figure as What to Move.
    EXPECT_EQ(quint64(summary->totalBytes), selection.developerToolsSize()) << "the review's figure";

    // Switched off, an entry leaves both alike; the git configuration travels all the same.
    for (const char* name : {".gitconfig", "Projects", "nvm"})
        selection.toggleEngineeringItem(QString::fromLatin1(name));
    // The manifest is built again after the three entries are switched off, and its
    // engineeringTools items are summed.
    quint64 after = 0;
    for (const TransferManifest::FileItem& item : test::run(selection.buildTransferManifest())
                                                      .value()
                                                      .itemsForCategory(QStringLiteral("engineeringTools")))
        after += item.size;
    // The selection's size follows the manifest's, and it drops below the first total.
    EXPECT_EQ(selection.developerToolsSize(), after);
    EXPECT_LT(after, total);
}

TEST_F(SelectionStepsTest, ADemonstrationShowsItsOwnDeveloperToolsAndADisabledProfileNone)
{
    // A demonstration made from this state uses its own developer-tools inventory rather than
    // scanning.
    const std::unique_ptr<AppState> demo = Demonstration::make(*state);
    QSignalSpy scanning(&demo->engToolsDetector(), &EngineeringToolsDetector::scanningChanged);
    demo->selection().prepareManifestStep();
    // No scan signal fires: the demonstration's inventory is set without any scan.
    EXPECT_EQ(scanning.count(), 0) << "nothing of this machine is probed";
    EXPECT_TRUE(demo->engToolsDetector().hasScanned());
    // The demonstration's inventory is the one made for the clock's current time.
    EXPECT_EQ(demo->engToolsDetector().inventory(), demoEngineeringInventory(clock.now()));
    QStringList optIn;
    for (const MigrationItem& item : demo->engToolsPlan().items()) {
        if (item.requiresOptIn)
            optIn.append(item.name);
    }
    // The demonstration's plan marks exactly these three items as needing opt-in, in this order.
    EXPECT_EQ(optIn, (QStringList{".ssh", ".aws", ".docker"}));

    // A profile that turns the developer tools off.
    state = make(QByteArray("<key>zuvo.engineeringToolsEnabled</key><false/>"));
    state->selection().prepareManifestStep();
    // The spin gives a scan time to start if one were going to. None has run or is running.
    test::spinFor(20ms);
    EXPECT_FALSE(state->engToolsDetector().hasScanned());
    EXPECT_FALSE(state->engToolsDetector().isScanning());
}

} // namespace
} // namespace zuvo
