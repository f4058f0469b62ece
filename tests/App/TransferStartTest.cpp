// The start of the transfer from the transfer step: once per transfer, the source's manifest
// from a copy of the selection, the choices made on the review screens, the mapping handed to
// the engine, and the end of the run moving the wizard on; the user's cancel; the outcome.
#include "App/Demo/DemoHomeSurvey.h"
#include "App/Demo/Demonstration.h"
#include "App/Demo/DemoTransfer.h"
#include "AppStateFixture.h"
#include "App/ManifestSnapshot.h"
#include "Platform/HostIdentity.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/ScriptedDestination.h"
#include "Transfer/ScriptedSource.h"
#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"
#include "support/MemoryConnection.h"
#include "support/RunTask.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <algorithm>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Step = MigrationStep;

// Fixture for the start of a transfer: a temporary home at laptop/home, HOME pointed at it, a
// fresh AppState, and the far end of the in-memory connection that a scripted peer drives. Members
// are initialized in declaration order, so home and HOME are set before make() builds the state.
// Tests that replace the state, with make(options) or a demonstration, call atTransferStep again
// or walk the steps themselves.
class TransferStartTest : public ::testing::Test, protected test::AppStateFixture {
protected:
    // The home folder the source reads, as the running user's.
    QString home = dir.mkdir(QStringLiteral("laptop/home"));
    // Held for the fixture's lifetime, so every state made in a test reads this home as the
    // running user's.
    test::ScopedEnv homeVariable{"HOME", home.toLocal8Bit()};

    std::unique_ptr<AppState> state = make();
    // Set by each atTransferStep; a ScriptedDestination or ScriptedSource built on it plays the
    // other computer.
    std::shared_ptr<test::MemoryConnection> peerEnd;

    // This machine in `role` with an engine, at the transfer step, its selection the user files
    // alone.
    void atTransferStep(DeviceRole role)
    {
        // A new pair on each call, so after state->reset() a second call gets a connection of its
        // own.
        auto [own, peer] = test::MemoryConnection::makePair();
        peerEnd = peer;
        state->setDeviceRole(role);
        // The engine is made before the selection and the steps, so it already exists when the
        // transfer step is reached.
        state->transfer().createTransferEngine(own);
        DataCategoryManager& categories = state->categoryManager();
        categories.loadCategories(state->profileManager());
        for (const DataCategory& category : categories.categories()) {
            // Toggles each category whose selection differs from whether it is userFiles: an
            // unselected userFiles is switched on and any other selected one off, so userFiles
            // alone remains whatever the defaults were.
            if (category.isSelected != (category.id == QLatin1String("userFiles")))
                categories.toggleCategory(category.id);
        }
        // Walks the wizard forward to the transfer step, where startTransfer is called.
        while (state->currentStep() != Step::progress)
            state->goToNext();
    }

    // Sorted, so comparisons do not depend on the order of the manifest's items.
    static QStringList pathsOf(const TransferManifest& manifest)
    {
        QStringList paths;
        for (const TransferManifest::FileItem& item : manifest.items())
            paths.append(item.relativePath);
        paths.sort();
        return paths;
    }

    // The controller's shared progress; tests compare its address with the engine's to show they
    // are one object.
    TransferProgress& progress() const { return *state->transfer().sharedTransferProgress(); }

    // A whole run of one file in one category from `peer`, the source; whether its file was
    // received.
    static bool sendOneFile(test::ScriptedSource& peer, const TransferManifest& manifest, const QString& path,
                            const QByteArray& content, const QString& category)
    {
        // Plays a whole run in order: the manifest, the category start, the file, the category end
        // and the transfer end; only the file's result is returned.
        const auto script = [&]() -> QCoro::Task<bool> {
            co_await peer.sendManifest(manifest);
            co_await peer.send(test::ScriptedSource::header(MessageType::categoryStart, category));
            const bool ok = co_await peer.sendFile(path, content);
            co_await peer.send(test::ScriptedSource::header(MessageType::categoryComplete, category));
            co_await peer.send(test::ScriptedSource::header(MessageType::transferComplete));
            co_return ok;
        };
        // A task that yields no value counts as not received.
        return test::run(script()).value_or(false);
    }
};

TEST_F(TransferStartTest, TheSourceSendsItsSelectionOnceWithTheChoicesMadeLastAndMovesOnAtTheEnd)
{
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), "numbers\n");
    dir.write(QStringLiteral("laptop/home/Desktop/todo.txt"), "plants\n");
    // A preference file outside userFiles, the only selected category, so it must stay out of the
    // manifest.
    dir.write(QStringLiteral("laptop/home/Library/Preferences/com.example.plist"), "<plist/>");
    atTransferStep(DeviceRole::source);
    test::ScriptedDestination destination(peerEnd);
    destination.start();
    // Chosen on the review screens after the engine was made.
    state->review().setConflictPolicy(ConflictPolicy::keepNewer);

    // Started twice in a row; exactly one manifest is expected below.
    state->transfer().startTransfer();
    state->transfer().startTransfer();
    // The fixture's clock is never advanced here, so start and completion both carry clock.now().
    EXPECT_EQ(progress().startedAt(), clock.now());
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::complete; }));

    const std::vector<ReceivedMessage> manifests = destination.framesOf(MessageType::manifest);
    ASSERT_EQ(manifests.size(), 1u);
    ASSERT_TRUE(manifests.front().payload);
    // The policy chosen after the engine was made travels in the manifest, so the destination
    // hears the latest choice.
    EXPECT_EQ(TransferManifest::decoded(*manifests.front().payload).conflictPolicy, ConflictPolicy::keepNewer)
        << "the destination is told the policy chosen last";
    TransferEngine& engine = *state->transferEngine();
    EXPECT_EQ(engine.conflictPolicy(), ConflictPolicy::keepNewer);
    ASSERT_TRUE(engine.manifest());
    // Sorted paths: only the Desktop and Documents files, the user files.
    EXPECT_EQ(pathsOf(*engine.manifest()),
              QStringList({QStringLiteral("~/Desktop/todo.txt"), QStringLiteral("~/Documents/report.txt")}));
    EXPECT_EQ(&progress(), &engine.progress());
    EXPECT_TRUE(progress().isComplete());
    EXPECT_EQ(progress().completedAt(), clock.now());
    ASSERT_TRUE(state->migrationLogger().currentLog());
    // Kept to show that later starts reuse this log rather than opening another.
    const QString logID = state->migrationLogger().currentLog()->id;

    // Coming back to the step, or starting again, sends nothing more.
    state->transfer().startTransfer();
    test::spinFor(20ms);
    // Still one manifest after a third start and a short spin of the event loop.
    EXPECT_EQ(destination.framesOf(MessageType::manifest).size(), 1u);
    EXPECT_EQ(state->migrationLogger().currentLog()->id, logID);
    EXPECT_TRUE(state->transfer().isTransferStarted());

    // reset begins a new migration, whose transfer is not started.
    state->reset();
    EXPECT_FALSE(state->transfer().isTransferStarted()) << "a new migration has a transfer of its own";
}

// The checks measure, the review shows and the transfer sends one plan: what appears in the
// home after it was made does not move unless the user steps back to the choice.
TEST_F(TransferStartTest, TheTransferSendsThePlanTheReviewShowedAndAStepBackToTheChoiceMakesItAnew)
{
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), "numbers\n");
    atTransferStep(DeviceRole::source);
    // The review's plan is built once here; its createdAt identifies it later.
    const std::optional<BuiltManifest> reviewed = test::run(state->selection().plan());
    ASSERT_TRUE(reviewed);
    EXPECT_TRUE(state->selection().hasPlan());
    // A file written after the plan was made; the transfer must not send it.
    dir.write(QStringLiteral("laptop/home/Documents/later.txt"), "new\n");
    test::ScriptedDestination destination(peerEnd);
    destination.start();

    state->transfer().startTransfer();
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::complete; }));
    const std::vector<ReceivedMessage> manifests = destination.framesOf(MessageType::manifest);
    ASSERT_EQ(manifests.size(), 1u);
    ASSERT_TRUE(manifests.front().payload);
    const TransferManifest sent = TransferManifest::decoded(*manifests.front().payload);
    EXPECT_EQ(pathsOf(sent), QStringList{QStringLiteral("~/Documents/report.txt")});
    // Equal creation times show that the manifest sent is the reviewed plan itself, not one built
    // again.
    EXPECT_EQ(sent.createdAt, reviewed->manifest.createdAt) << "the very plan, not one built again";

    // Stepping back to the manifest step drops the plan, so the next plan() scans again and finds
    // later.txt.
    while (state->currentStep() != Step::manifest)
        state->goBack();
    EXPECT_FALSE(state->selection().hasPlan());
    const std::optional<BuiltManifest> again = test::run(state->selection().plan());
    ASSERT_TRUE(again);
    EXPECT_EQ(pathsOf(again->manifest),
              QStringList({QStringLiteral("~/Documents/later.txt"), QStringLiteral("~/Documents/report.txt")}));
}

TEST_F(TransferStartTest, TheManifestIsBuiltFromTheSelectionAsItWasWhenAsked)
{
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), "numbers\n");
    dir.write(QStringLiteral("laptop/home/Music/song.mp3"), "la");
    dir.write(QStringLiteral("laptop/home/Projects/site/index.html"), "<p>");
    dir.write(QStringLiteral("laptop/home/.zshrc"), "export A=1\n");
    atTransferStep(DeviceRole::source);
    HomeFolderScanner& folders = state->homeFolderScanner();
    // Two home folders are declared with their sizes and flags; Music's song is expected to stay
    // out of the manifest.
    folders.setFolders({{QStringLiteral("Documents"), QStringLiteral("~/Documents"), home + "/Documents", 8, true, true},
                        {QStringLiteral("Music"), QStringLiteral("~/Music"), home + "/Music", 2, true, false}});
    // A falsy result is expected, and the custom folder's file then appears in the manifest.
    ASSERT_FALSE(state->categoryManager().addCustomPath(home + QStringLiteral("/Projects")));
    EngineeringToolsInventory inventory;
    inventory.shellConfigs = {{QStringLiteral(".zshrc"), home + QStringLiteral("/.zshrc"), 11, std::nullopt, 0, 0}};
    state->engToolsDetector().setInventory(inventory);
    state->engToolsPlan().buildFromInventory(inventory, false, true, true);

    // The expected manifest is built straight from a snapshot of the state as it is now, before
    // any change below.
    const TransferManifest expected = ManifestBuilder().build(ManifestSnapshot::requestOf(*state)).manifest;
    // The request is made here; the three changes that follow come after it and must not reach
    // this manifest.
    QCoro::Task<TransferManifest> building = state->selection().buildTransferManifest();
    // Changes after the request reach the next manifest, not this one.
    state->categoryManager().toggleCategory(QStringLiteral("userFiles"));
    state->engToolsPlan().toggleItem(QStringLiteral(".zshrc"));
    folders.toggleFolder(QStringLiteral("Music"));
    // Run only now, after the changes, yet it still matches the earlier snapshot.
    const std::optional<TransferManifest> built = test::run(std::move(building));
    ASSERT_TRUE(built);

    EXPECT_EQ(pathsOf(*built), QStringList({QStringLiteral("~/.zshrc"), QStringLiteral("~/Documents/report.txt"),
                                            QStringLiteral("~/Projects/site/index.html")}));
    // Equal encodings, byte for byte, not just the same paths.
    EXPECT_EQ(built->encoded(), expected.encoded());
}

TEST_F(TransferStartTest, TheSourceMovesTheHomeOfTheAccountItMayReadAndChose)
{
    dir.write(QStringLiteral("laptop/home/Documents/testers.txt"), "the running user's\n");
    // tester is the running user's account with the fixture home; carl has a home of his own
    // holding one file.
    accounts.addAt(QStringLiteral("tester"), home, QStringLiteral("Test User"));
    const QString carl = accounts.add(QStringLiteral("carl"), QStringLiteral("Carl"));
    QDir().mkpath(carl + QStringLiteral("/Documents"));
    QFile letter(carl + QStringLiteral("/Documents/carls.txt"));
    ASSERT_TRUE(letter.open(QIODevice::WriteOnly) && letter.write("carl's\n") > 0);
    letter.close();

    // The same choice is tried by an ordinary process and by one running as root.
    for (const bool asRoot : {false, true}) {
        Options options;
        options.accountScan = accounts.scan(QStringLiteral("tester"), asRoot);
        // A fresh state per pass, made with the account scan for that pass.
        state = make(options);
        state->setDeviceRole(DeviceRole::source);
        test::run(state->accounts().listAccounts());
        const QList<UserAccount>& listed = state->accounts().sourceAccounts();
        const auto carlsRow = std::find_if(listed.cbegin(), listed.cend(),
                                           [](const UserAccount& account) { return account.username == "carl"; });
        ASSERT_NE(carlsRow, listed.cend());
        const UserAccount chosen = *carlsRow;
        if (asRoot) {
            EXPECT_FALSE(chosen.unavailableReason);
            state->accounts().chooseSourceAccount(chosen);
        } else {
            // Another account's home is not this process's to read whole: the row says why.
            EXPECT_EQ(chosen.unavailableReason, "zuvo runs as tester: log in as carl to move carl's home");
            EXPECT_FALSE(state->accounts().chooseSourceAccount(chosen));
        }
        // A refused choice leaves the running user's account selected; as root, carl is taken.
        EXPECT_EQ(state->accounts().selectedSourceAccount()->username, asRoot ? "carl" : "tester");

        // Set up after the account was chosen, so the manifest reads from that account's home.
        atTransferStep(DeviceRole::source);
        const std::optional<TransferManifest> built = test::run(state->selection().buildTransferManifest());
        ASSERT_TRUE(built);
        ASSERT_EQ(pathsOf(*built), QStringList({asRoot ? "~/Documents/carls.txt" : "~/Documents/testers.txt"}));
        // The trailing slash keeps a sibling folder whose name starts with the same home path from
        // counting as a match.
        EXPECT_TRUE(built->item(0).absolutePath.startsWith((asRoot ? carl : home) + QLatin1Char('/')));
    }
}

TEST_F(TransferStartTest, TheDestinationReceivesIntoTheMappedAccountAndMovesOnAtTheEnd)
{
    const QString otherHome = dir.mkdir(QStringLiteral("accounts/anne"));
    // ann on the source maps to the running login name here, but with a home under accounts/anne,
    // so received files must land there rather than in HOME.
    const UserAccount source{QStringLiteral("ann"), QStringLiteral("Ann"), QStringLiteral("/home/ann"), false, false,
                             false};
    const UserAccount destination{HostIdentity::loginName(), QStringLiteral("Anne"), otherHome, false, false, true};
    state->userMapper().createMapping(source, destination);
    atTransferStep(DeviceRole::destination);

    state->transfer().startTransfer();
    // Once started, the engine holds the mapper's mapping, the mapper itself and the permissions
    // corrector.
    EXPECT_EQ(state->transferEngine()->userMapping(), state->userMapper().mapping());
    EXPECT_EQ(state->transferEngine()->userMapper(), &state->userMapper());
    EXPECT_EQ(state->transferEngine()->permissionsCorrector(), &state->permissionsCorrector());

    test::ScriptedSource peer(peerEnd);
    const QString path = QStringLiteral("~/Documents/report.txt");
    const QByteArray content = "numbers\n";
    // The manifest carries this transfer's ID, so the destination takes it as its own run.
    const TransferManifest manifest = test::manifestOf(state->transfer().transferID(), {{path, content}});
    const QString category = QStringLiteral("userFiles");
    ASSERT_TRUE(sendOneFile(peer, manifest, path, content, category));
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::complete; }));
    // The file arrived in the mapped home, not in the fixture home.
    EXPECT_EQ(dir.read(QStringLiteral("accounts/anne/Documents/report.txt")), "numbers\n");
    EXPECT_EQ(progress().completedAt(), clock.now());
    EXPECT_TRUE(state->transfer().migrationOutcome().wasSuccessful);
}

// The destination names each file where it landed, in its own user folders, on its screens and
// in its log: a German desktop's documents that landed in ~/Documents are named there.
TEST_F(TransferStartTest, TheDestinationNamesItsFilesWhereTheyLanded)
{
    atTransferStep(DeviceRole::destination);
    state->transfer().startTransfer();
    test::ScriptedSource peer(peerEnd);
    // The source's manifest names its documents folder ~/Dokumente, and userFolders says that this
    // folder is its documents.
    TransferManifest manifest = test::manifestOf(state->transfer().transferID(),
                                                 {{QStringLiteral("~/Dokumente/a.txt"), "a"},
                                                  {QStringLiteral("~/Dokumente/b.txt"), "b"}});
    manifest.userFolders = {{QStringLiteral("documents"), QStringLiteral("~/Dokumente")}};
    const QString category = QStringLiteral("userFiles");
    const auto script = [&]() -> QCoro::Task<bool> {
        co_await peer.sendManifest(manifest);
        co_await peer.send(test::ScriptedSource::header(MessageType::categoryStart, category));
        const bool ok = co_await peer.sendFile(QStringLiteral("~/Dokumente/a.txt"), "a");
        // The second file is skipped with the notMoved code, so it is reported, not received.
        MessageHeader gone = test::ScriptedSource::header(MessageType::fileSkip, QStringLiteral("~/Dokumente/b.txt"));
        gone.errorCode = QString::fromLatin1(ErrorCode::notMoved);
        gone.errorMessage = QStringLiteral("Gone since it was listed");
        co_await peer.send(gone);
        co_await peer.send(test::ScriptedSource::header(MessageType::categoryComplete, category));
        co_await peer.send(test::ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    };
    ASSERT_TRUE(test::run(script()).value_or(false));
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::complete; }));
    // With no mapping the destination's home is the fixture home, and a.txt lands in its
    // Documents, not in a Dokumente folder.
    EXPECT_EQ(dir.read(QStringLiteral("laptop/home/Documents/a.txt")), "a");

    const TransferAccount account = state->transfer().migrationAccount();
    ASSERT_TRUE(account.entries);
    ASSERT_EQ(account.entries->notMoved.size(), 1);
    // The skipped file is reported under the path it would have landed at, first in the account
    // and then in the log.
    EXPECT_EQ(account.entries->notMoved.front().path, QStringLiteral("~/Documents/b.txt"));
    // The log is completed before it is read.
    state->transfer().completeMigrationLog();
    ASSERT_TRUE(state->transfer().migrationLog() && state->transfer().migrationLog()->notMoved);
    EXPECT_EQ(state->transfer().migrationLog()->notMoved->front().path, QStringLiteral("~/Documents/b.txt"));
}

// Preferences received into another account's home stay there as received: nothing of them is
// staged in, or looked for in, the home of the user running the application.
TEST_F(TransferStartTest, PreferencesReceivedForAnotherAccountAreNeverStagedInTheRunningUsersHome)
{
    const QString otherHome = dir.mkdir(QStringLiteral("accounts/anne"));
    const UserAccount source{QStringLiteral("ann"), QStringLiteral("Ann"), QStringLiteral("/home/ann"), false, false,
                             false};
    const UserAccount destination{HostIdentity::loginName(), QStringLiteral("Anne"), otherHome, false, false, true};
    state->userMapper().createMapping(source, destination);
    // The running user's own copy of the same preferences.
    dir.write(QStringLiteral("laptop/home/Library/Preferences/com.example.editor.plist"), "the running user's own");
    atTransferStep(DeviceRole::destination);
    state->transfer().startTransfer();

    test::ScriptedSource peer(peerEnd);
    const QString path = QStringLiteral("~/Library/Preferences/com.example.editor.plist");
    const QByteArray content = "<plist version=\"1.0\"><dict/></plist>\n";
    const QString category = QStringLiteral("applicationData");
    const TransferManifest manifest = test::manifestOf(state->transfer().transferID(), {{path, content}}, category);
    ASSERT_TRUE(sendOneFile(peer, manifest, path, content, category));
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::complete; }));

    // The received preferences are written into anne's home exactly as sent.
    EXPECT_EQ(dir.read(QStringLiteral("accounts/anne/Library/Preferences/com.example.editor.plist")), content);
    EXPECT_EQ(dir.read(QStringLiteral("laptop/home/Library/Preferences/com.example.editor.plist")),
              "the running user's own");
    // Hidden entries count and . and .. do not, so any file staged under the running user's root
    // would fail this.
    EXPECT_TRUE(QDir(PrefStager::stagingRootFor(home)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << "the running user's store holds nothing of it";
    // No staging root is made inside the other account's home either.
    EXPECT_FALSE(QFileInfo::exists(PrefStager::stagingRootFor(otherHome)));
    // The service holds nothing staged.
    EXPECT_TRUE(state->stagedPrefService().staged().isEmpty());
}

// Whether the application of data received into another account's home is installed is asked of
// that account's applications: one installed only for the running user does not count.
TEST_F(TransferStartTest, ApplicationDataForAnotherAccountIsJudgedByTheApplicationsInstalledForIt)
{
    // Points the data folder at the running user's .local/share, so Mine's desktop entry counts as
    // installed for the running user only; Hers is installed only in anne's home.
    const test::ScopedEnv dataHome{"XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share"))};
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Example\n";
    dir.write(QStringLiteral("laptop/home/.local/share/applications/org.example.Mine.desktop"), entry);
    dir.write(QStringLiteral("accounts/anne/.local/share/applications/org.example.Hers.desktop"), entry);
    const QString otherHome = dir.file(QStringLiteral("accounts/anne"));
    const UserAccount source{QStringLiteral("ann"), QStringLiteral("Ann"), QStringLiteral("/home/ann"), false, false,
                             false};
    const UserAccount destination{HostIdentity::loginName(), QStringLiteral("Anne"), otherHome, false, false, true};
    state->userMapper().createMapping(source, destination);
    atTransferStep(DeviceRole::destination);
    state->transfer().startTransfer();

    test::ScriptedSource peer(peerEnd);
    const QString mine = QStringLiteral("~/.var/app/org.example.Mine/config/mine.ini");
    const QString hers = QStringLiteral("~/.var/app/org.example.Hers/config/hers.ini");
    const QString category = QStringLiteral("applicationData");
    const TransferManifest manifest =
        test::manifestOf(state->transfer().transferID(), {{mine, "m=1\n"}, {hers, "h=1\n"}}, category);
    const auto script = [&]() -> QCoro::Task<bool> {
        co_await peer.sendManifest(manifest);
        co_await peer.send(test::ScriptedSource::header(MessageType::categoryStart, category));
        bool ok = co_await peer.sendFile(mine, "m=1\n");
        // The send is evaluated before && ok, so the second file is sent even if the first failed.
        ok = co_await peer.sendFile(hers, "h=1\n") && ok;
        co_await peer.send(test::ScriptedSource::header(MessageType::categoryComplete, category));
        co_await peer.send(test::ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    };
    ASSERT_TRUE(test::run(script()).value_or(false));
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::complete; }));

    // Hers's data landed in anne's home.
    EXPECT_EQ(dir.read(QStringLiteral("accounts/anne/.var/app/org.example.Hers/config/hers.ini")), "h=1\n");
    const TransferAccount account = state->transfer().migrationAccount();
    ASSERT_TRUE(account.entries);
    // The only note is for Mine, keyed by its application folder: installed for the running user
    // but not for anne; Hers raises none.
    EXPECT_EQ(account.entries->notes,
              (QList<TransferAccount::Entry>{{QStringLiteral("~/.var/app/org.example.Mine"), category,
                                              QStringLiteral("App not installed on destination")}}));
}

// Preferences of an application not installed here are staged for it: they count as moved, the
// application's absence is a note, and the category succeeds, on the screen and in the log.
TEST_F(TransferStartTest, StagedPreferencesOfAMissingApplicationAreNoFailure)
{
    atTransferStep(DeviceRole::destination);
    state->transfer().startTransfer();
    test::ScriptedSource peer(peerEnd);
    // No application org.example.Atlas is installed, so its preferences are staged.
    const QString path = QStringLiteral("~/.var/app/org.example.Atlas/config/atlas.ini");
    const QByteArray content = "zoom=3\n";
    const QString category = QStringLiteral("applicationData");
    const TransferManifest manifest = test::manifestOf(state->transfer().transferID(), {{path, content}}, category);
    ASSERT_TRUE(sendOneFile(peer, manifest, path, content, category));
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::complete; }));
    // Staging may end after the wizard reaches the completion, so this waits for it as well.
    ASSERT_TRUE(test::waitUntil([&] { return !state->stagedPrefService().staged().isEmpty(); }))
        << "the preferences wait for their application";

    const TransferAccount account = state->transfer().migrationAccount();
    // The staged file counts as completed, and none as failed.
    EXPECT_EQ(account.filesCompleted, 1);
    EXPECT_EQ(account.filesFailed, 0);
    ASSERT_TRUE(account.entries);
    // No category issue: the application's absence is only a note.
    EXPECT_TRUE(account.entries->categoryIssues.isEmpty());
    EXPECT_EQ(account.entries->notes,
              (QList<TransferAccount::Entry>{{QStringLiteral("~/.var/app/org.example.Atlas"), category,
                                              QStringLiteral("App not installed on destination")}}));
    const MigrationOutcome outcome = state->transfer().migrationOutcome();
    EXPECT_TRUE(outcome.wasSuccessful);
    // The success sentence, although a note was raised.
    EXPECT_EQ(outcome.sentence, MigrationOutcome::Sentence::success);
    state->transfer().completeMigrationLog();
    const MigrationLog& log = *state->transfer().migrationLog();
    ASSERT_EQ(log.categoriesTransferred.size(), 1);
    EXPECT_EQ(log.categoriesTransferred.front().status, MigrationLog::CategoryResult::Status::success);
    // Both the category and the whole log say success.
    EXPECT_EQ(log.overallStatus, MigrationLog::Status::completed);
}

TEST_F(TransferStartTest, AFailedRunMovesOnAndARunOfAnEarlierMigrationDoesNot)
{
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), "numbers\n");
    atTransferStep(DeviceRole::source);
    test::ScriptedDestination destination(peerEnd);
    // Closes the connection as soon as the manifest arrives; other frames get no scripted action.
    destination.onFrame([](const ReceivedMessage& frame, const auto&) -> std::optional<test::ScriptedDestination::Action> {
        if (frame.header.type == MessageType::manifest)
            return test::ScriptedDestination::Action::closeConnection();
        return std::nullopt;
    });
    destination.start();
    state->transfer().startTransfer();
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::complete; }));
    // The run ends with an error, yet the wizard still reaches the completion.
    EXPECT_TRUE(progress().error());
    EXPECT_EQ(progress().completedAt(), clock.now());
    // A closed connection is told as a lost connection.
    EXPECT_EQ(state->transfer().migrationOutcome().sentence, MigrationOutcome::Sentence::connectionLost);

    // A destination that never answers; the user starts over while the source waits.
    state->reset();
    // A new connection pair for the new migration.
    atTransferStep(DeviceRole::source);
    test::ScriptedDestination silent(peerEnd);
    // Takes every frame and answers none, so the source stays waiting after its manifest.
    silent.onFrame([](const ReceivedMessage&, const auto&) { return test::ScriptedDestination::Action::silent(); });
    silent.start();
    state->transfer().startTransfer();
    ASSERT_TRUE(test::waitUntil([&] { return silent.framesOf(MessageType::manifest).size() == 1u; }));
    // The reset comes while the earlier run still waits.
    state->reset();
    test::spinFor(20ms);
    // The earlier run's end must neither move the new migration's wizard from welcome nor stamp
    // its progress as completed.
    EXPECT_EQ(state->currentStep(), Step::welcome);
    EXPECT_FALSE(progress().completedAt());
}

// Checks access by throwing what no part of the run expects.
class BrokenHandler final : public CategoryTransferHandler {
public:
    // Registered under userFiles, the only selected category, so the source's access check reaches
    // it.
    QString categoryID() const override { return QStringLiteral("userFiles"); }
    // Throws an int rather than a std::exception, so only a catch-all handler stops it.
    QStringList validateSourceAccess(const QList<TransferManifest::FileItem>&) const override { throw 7; }
};

// Nobody awaits the run the transfer step starts: a failure it did not expect still ends it, as
// failed, with the error shown, and the wizard moves on.
TEST_F(TransferStartTest, AFailureTheRunDidNotExpectEndsItAsFailedWithTheErrorShown)
{
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), "numbers\n");
    atTransferStep(DeviceRole::source);
    state->transferEngine()->registerHandler(std::make_shared<BrokenHandler>());
    test::ScriptedDestination destination(peerEnd);
    destination.start();
    // Spied before the start; the run must report its end exactly once.
    QSignalSpy finished(state->transferEngine(), &TransferEngine::progressFinished);

    state->transfer().startTransfer();

    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::complete; }));
    // The fixed text shown for any failure the run did not expect.
    EXPECT_EQ(progress().error(), QStringLiteral("An unexpected error ended the transfer"));
    EXPECT_FALSE(progress().isTransferring());
    EXPECT_FALSE(progress().isComplete());
    // progressFinished fires once even though the run ended by an exception.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(state->transfer().migrationOutcome().sentence, MigrationOutcome::Sentence::transferError);
}

TEST_F(TransferStartTest, TheUsersCancelEndsOnTheCompletionAsCancelled)
{
    struct Case {
        const char* name;
        bool demo;
        bool engine;
    };
    // Three cases: a source with an engine in the middle of a run, a destination without an
    // engine, and a demonstration.
    for (const Case& c : {Case{"with an engine", false, true}, Case{"without an engine", false, false},
                          Case{"in a demonstration", true, false}}) {
        SCOPED_TRACE(c.name);
        // A new state per case; the demonstration wraps a fresh one.
        state = c.demo ? Demonstration::make(*make()) : make();
        dir.write(QStringLiteral("laptop/home/Documents/report.txt"), "numbers\n");
        std::optional<test::ScriptedDestination> destination;
        if (c.engine) {
            atTransferStep(DeviceRole::source);
            destination.emplace(peerEnd);
            // The first chunk is never acknowledged: the run waits until cancelled.
            destination->onFrame([](const ReceivedMessage& frame, const auto&) -> std::optional<test::ScriptedDestination::Action> {
                // Only chunk frames are left unanswered, so the run is still waiting for the first
                // chunk's acknowledgement when the cancel comes.
                if (frame.header.type == MessageType::chunkData)
                    return test::ScriptedDestination::Action::silent();
                return std::nullopt;
            });
            destination->start();
        } else {
            // Without an engine the step is reached as a destination and the categories are loaded
            // afterwards.
            state->setDeviceRole(DeviceRole::destination);
            while (state->currentStep() != Step::progress)
                state->goToNext();
            state->categoryManager().loadCategories(state->profileManager());
        }
        state->transfer().startTransfer();
        if (c.engine) {
            // Waits until the run has sent its first chunk, so the cancel meets a transfer under
            // way.
            ASSERT_TRUE(test::waitUntil([&] { return !destination->framesOf(MessageType::chunkData).empty(); }));
        }
        if (!c.demo && !c.engine) {
            EXPECT_TRUE(progress().isTransferring());
            // Without an engine the progress is filled from the categories: their total selected
            // size, and one file for each selected category.
            EXPECT_EQ(progress().totalBytes(), state->categoryManager().totalSelectedSize());
            EXPECT_EQ(progress().totalFiles(), state->categoryManager().selectedCategories().size());
        }

        // The cancel completes with the wizard already on the completion.
        ASSERT_TRUE(test::run(state->transfer().cancelTransfer()));
        EXPECT_EQ(state->currentStep(), Step::complete);
        EXPECT_TRUE(progress().isCancelled());
        EXPECT_FALSE(progress().isTransferring());
        EXPECT_EQ(state->transfer().migrationOutcome().sentence, MigrationOutcome::Sentence::cancelled);
        // A step already under way may still land; nothing follows it.
        clock.advance(1s);
        test::spinFor(10ms);
        // Taken after the first second has let any step already under way land; the next 20
        // seconds must add nothing.
        const quint64 moved = progress().bytesTransferred();
        clock.advance(20s);
        test::spinFor(10ms);
        EXPECT_EQ(progress().bytesTransferred(), moved);
        // A cancelled run never reports itself complete.
        EXPECT_FALSE(progress().isComplete());
    }
}

TEST_F(TransferStartTest, TheDestinationsCancelRemovesWhatItReceivedBeforeMovingOn)
{
    const QString otherHome = dir.mkdir(QStringLiteral("accounts/anne"));
    // Mapped to accounts/anne, so the received file's place is known.
    state->userMapper().createMapping(
        UserAccount{QStringLiteral("ann"), QStringLiteral("Ann"), QStringLiteral("/home/ann"), false, false, false},
        UserAccount{HostIdentity::loginName(), QStringLiteral("Anne"), otherHome, false, false, true});
    atTransferStep(DeviceRole::destination);
    state->transfer().startTransfer();
    test::ScriptedSource peer(peerEnd);
    const QString first = QStringLiteral("~/Documents/first.txt");
    const QString second = QStringLiteral("~/Documents/second.txt");
    const TransferManifest manifest = test::manifestOf(state->transfer().transferID(), {{first, "one\n"}, {second, "two\n"}});
    const QString category = QStringLiteral("userFiles");
    const auto script = [&]() -> QCoro::Task<bool> {
        co_await peer.sendManifest(manifest);
        co_await peer.send(test::ScriptedSource::header(MessageType::categoryStart, category));
        // Only the first of two files is sent, leaving the transfer in the middle of its category.
        co_return co_await peer.sendFile(first, "one\n");
    };
    ASSERT_TRUE(test::run(script()).value_or(false));
    // Where the first file landed, in the mapped home.
    const QString received = dir.file(QStringLiteral("accounts/anne/Documents/first.txt"));
    ASSERT_TRUE(QFile::exists(received));

    std::optional<bool> presentWhenMovedOn;
    // Records whether the received file still existed at the moment the wizard moved on.
    QObject::connect(state.get(), &AppState::currentStepChanged, state.get(),
                     [&] { presentWhenMovedOn = QFile::exists(received); });
    // The cancel's task is kept and run only after the scripted source has read the cancel and
    // replied.
    QCoro::Task<> cancelling = state->transfer().cancelTransfer();
    // The source hears of it at once and answers.
    const auto answer = [&]() -> QCoro::Task<bool> {
        const ReceivedMessage cancel = co_await peer.receive();
        MessageHeader reply = test::ScriptedSource::header(MessageType::error);
        reply.errorCode = QString::fromLatin1(ErrorCode::cancelled);
        co_await peer.send(reply);
        // True only if what the source read carried the cancelled code.
        co_return cancel.header.errorCode == QLatin1String(ErrorCode::cancelled);
    };
    ASSERT_TRUE(test::run(answer()).value_or(false));
    ASSERT_TRUE(test::run(std::move(cancelling)));
    EXPECT_EQ(state->currentStep(), Step::complete);
    // false, not nullopt: the wizard did move, and the file was already gone by then.
    EXPECT_EQ(presentWhenMovedOn, false);
    EXPECT_EQ(state->transfer().migrationOutcome().sentence, MigrationOutcome::Sentence::cancelled);
}

// The program ends (its window closed, or a signal that ends programs) while the destination
// receives: the run ends as interrupted by that end, its checkpoint vouches for what arrived, and
// its log is written with what arrived and why the transfer ended, which its outcome tells too.
TEST_F(TransferStartTest, ADestinationThatEndsMidTransferKeepsItsCheckpointAndWritesItsLog)
{
    atTransferStep(DeviceRole::destination);
    state->transfer().startTransfer();
    test::ScriptedSource peer(peerEnd);
    const QString first = QStringLiteral("~/Documents/first.txt");
    const QString second = QStringLiteral("~/Documents/second.txt");
    const TransferManifest manifest =
        test::manifestOf(state->transfer().transferID(), {{first, "one\n"}, {second, "two\n"}});
    const auto script = [&]() -> QCoro::Task<bool> {
        co_await peer.sendManifest(manifest);
        co_await peer.send(test::ScriptedSource::header(MessageType::categoryStart, QStringLiteral("userFiles")));
        co_return co_await peer.sendFile(first, "one\n");
    };
    ASSERT_TRUE(test::run(script()).value_or(false));

    // Ends as when the program ends, after the first of two files arrived.
    ASSERT_TRUE(test::run(state->transfer().endWithProgram()));
    const QString why = MigrationOutcome::endedWithProgram();
    EXPECT_EQ(progress().error(), why);
    // Unlike a refusal, this end can be resumed.
    EXPECT_TRUE(progress().isResumable());
    EXPECT_FALSE(progress().isTransferring());
    // The connection is closed, so the other side learns of the end.
    EXPECT_FALSE(state->transferEngine()->connection()->isConnected()) << "the source hears that it ended";

    // The checkpoint stored under this transfer's ID lists only the file that arrived.
    const std::optional<ResumeState> checkpoint = ResumeState::load(state->transfer().transferID());
    ASSERT_TRUE(checkpoint) << "a later transfer goes on from it";
    EXPECT_EQ(checkpoint->completedFiles, QStringList{first});

    const std::optional<MigrationLog>& log = state->transfer().migrationLog();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->overallStatus, MigrationLog::Status::failed);
    EXPECT_EQ(log->failureReason, why);
    EXPECT_EQ(log->filesCompleted, 1);
    ASSERT_EQ(log->categoriesTransferred.size(), 1);
    // One of the category's two files arrived, so the category is partial.
    EXPECT_EQ(log->categoriesTransferred.front().status, MigrationLog::CategoryResult::Status::partial);
    // The log is saved as migration_<id>.json in the logs directory.
    EXPECT_TRUE(QFile::exists(state->migrationLogger().logsDirectory() + QStringLiteral("/migration_") + log->id
                              + QStringLiteral(".json")))
        << "written to disk";
    // The message joins the ending's reason with the count, a no-break space before files: after 1
    // of 2 files arrived.
    EXPECT_EQ(state->transfer().migrationOutcome().statusMessage(),
              why + QStringLiteral(", after 1 of 2\u00A0files arrived. Start a migration between the same two "
                                   "computers again to continue from there."));

    // Ending again writes nothing more.
    const QString id = log->id;
    // A second end keeps the log already written.
    ASSERT_TRUE(test::run(state->transfer().endWithProgram()));
    EXPECT_EQ(state->transfer().migrationLog()->id, id);
}

// The source sends a record larger than its kind allows: the destination refuses it, and its
// screen and log say so, not that a connection was lost that starting again would continue.
TEST_F(TransferStartTest, ARecordRefusedForItsSizeIsToldAsARefusal)
{
    atTransferStep(DeviceRole::destination);
    state->transfer().startTransfer();
    test::ScriptedSource peer(peerEnd);
    const QString first = QStringLiteral("~/Documents/first.txt");
    const TransferManifest manifest = test::manifestOf(state->transfer().transferID(), {{first, "one\n"}});
    const auto script = [&]() -> QCoro::Task<> {
        co_await peer.sendManifest(manifest);
        co_await peer.send(test::ScriptedSource::header(MessageType::categoryStart, QStringLiteral("userFiles")));
    };
    ASSERT_TRUE(test::run(script()));
    MessageHeader oversized = test::ScriptedSource::chunkHeader(first, 0, "one\n");
    // A size of 57,000,000 bytes is declared for a chunk of four.
    oversized.payloadSize = 57'000'000;
    // Only the encoded head is sent, with no payload, so the refusal must come from the declared
    // size alone.
    peerEnd->sendRaw(WireFormat::encodeHead(oversized));
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::complete; }));

    // The refusal's own description, with the declared size, is the error.
    const QString refusal = TransferError::recordTooLarge(57'000'000).description();
    EXPECT_EQ(progress().error(), refusal);
    // Not resumable: starting again would meet the same refusal.
    EXPECT_FALSE(progress().isResumable());
    const MigrationOutcome outcome = state->transfer().migrationOutcome();
    EXPECT_EQ(outcome.sentence, MigrationOutcome::Sentence::refused);
    // 57,000,000 bytes are shown as 57 MB.
    EXPECT_EQ(outcome.statusMessage(),
              "The other computer sent a record too large to accept (57 MB), and this computer refused it: "
              "starting again would meet the same refusal.");
    // The log is completed before it is read.
    state->transfer().completeMigrationLog();
    const std::optional<MigrationLog>& log = state->transfer().migrationLog();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->overallStatus, MigrationLog::Status::failed);
    EXPECT_EQ(log->failureReason, refusal);
}

// A destination that only waited for the source's selection, and ends: no transfer began, so
// no migration log is written, as the source writes none.
TEST_F(TransferStartTest, ADestinationThatOnlyWaitedWritesNoLogWhenItEnds)
{
    atTransferStep(DeviceRole::destination);
    state->transfer().startTransfer();
    // A short wait: the destination only waits for the manifest, which never comes.
    test::spinFor(5ms);

    ASSERT_TRUE(test::run(state->transfer().endWithProgram()));
    // The connection is closed even though no transfer began.
    EXPECT_FALSE(state->transferEngine()->connection()->isConnected()) << "the source hears that it ended";
    const std::optional<MigrationLog>& log = state->transfer().migrationLog();
    // Either no log, or one never finished.
    EXPECT_TRUE(!log || log->overallStatus == MigrationLog::Status::inProgress);
    EXPECT_TRUE(QDir(state->migrationLogger().logsDirectory()).entryList(QDir::Files).isEmpty())
        << "nothing written to disk";
    EXPECT_TRUE(state->migrationLogger().allLogs().isEmpty());
}

TEST_F(TransferStartTest, ACancelWhileTheManifestIsBuiltSendsTheCancelAlone)
{
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), "numbers\n");
    atTransferStep(DeviceRole::source);
    test::ScriptedDestination destination(peerEnd);
    destination.start();
    state->transfer().startTransfer();
    // The cancel comes straight after the start, while the manifest is still being built, and
    // returns with the wizard on the completion.
    ASSERT_TRUE(test::run(state->transfer().cancelTransfer()));
    EXPECT_EQ(state->currentStep(), Step::complete);
    // The run ends once the manifest is built, however long that takes, without sending it; the
    // destination, waiting for it, hears of the cancel at once.
    ASSERT_TRUE(test::waitUntil([&] { return progress().completedAt().has_value(); }));
    // The destination reads nothing after the cancel.
    ASSERT_TRUE(test::waitUntil([&] { return destination.finished(); }));
    // The error frame is the only frame the destination received: the manifest was never sent.
    EXPECT_EQ(destination.receivedTypes(), QStringList{"error"});
    EXPECT_EQ(destination.received().front().header.errorCode, QLatin1String(ErrorCode::cancelled));
    EXPECT_TRUE(progress().isCancelled());
    EXPECT_FALSE(progress().isTransferring());
    // Stamped when the run ended, at the unadvanced clock's time.
    EXPECT_EQ(progress().completedAt(), clock.now());
}

TEST_F(TransferStartTest, ADemonstrationStartsOnceAndEndsOnTheCompletion)
{
    state = Demonstration::make(*state);
    // The demonstration's survey measures the categories before the role is chosen and the wizard
    // is walked.
    DemoHomeSurvey(*state).measureCategories();
    state->setDeviceRole(DeviceRole::source);
    while (state->currentStep() != Step::progress)
        state->goToNext();
    state->transfer().startTransfer();
    const QString logID = state->migrationLogger().currentLog()->id;
    // A second start keeps the same log, so only one simulation runs.
    state->transfer().startTransfer();
    EXPECT_EQ(state->migrationLogger().currentLog()->id, logID);
    // Advances the clock one tick at a time, at most kTicks + 1 times, stopping early once the
    // wizard leaves the transfer step.
    for (int tick = 0; tick <= DemoTransfer::kTicks && state->currentStep() == Step::progress; ++tick) {
        clock.advance(DemoTransfer::kTickInterval);
        test::spinFor(1ms);
    }
    // Then the pause after the last tick, after which the wizard moves to the completion.
    clock.advance(DemoTransfer::kFinalPause);
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::complete; }));
    const qint64 storyFiles = DemoStory::of(*state).totalFiles();
    EXPECT_EQ(progress().totalFiles(), storyFiles) << "one simulation only";
    // Every file of the story ends either completed or in the error list.
    EXPECT_EQ(progress().filesCompleted() + progress().fileErrors().size(), storyFiles);
}

TEST_F(TransferStartTest, TheDestinationCountsTheMismatchesTheSourceReported)
{
    struct Case {
        qint64 reported;
        qint64 ownMismatches;
        bool successful;
        const char* sentence;
    };
    // Rows: mismatches the source reported, mismatches found here, whether the outcome succeeds,
    // and its sentence.
    const std::vector<Case> cases{
        {0, 0, true, "Your data has been transferred successfully."},
        {3, 0, false, "3\u00A0files did not pass verification."},
        {1, 0, false, "1\u00A0file did not pass verification."},
        {0, 2, false, "2\u00A0files did not pass verification."},
    };
    for (const Case& c : cases) {
        TransferProgress progress(clock);
        // The source's reported count is set directly; the destination's own mismatches are added
        // one at a time.
        progress.setMismatchCount(c.reported);
        for (qint64 i = 0; i < c.ownMismatches; ++i)
            progress.addVerificationMismatch(QStringLiteral("~/Documents/%1").arg(i));
        const MigrationOutcome outcome = MigrationOutcome::of(progress);
        EXPECT_EQ(outcome.wasSuccessful, c.successful) << c.sentence;
        // Any mismatch, reported or found here, makes the outcome fail; the sentence says file for
        // 1 and files otherwise, after a no-break space.
        EXPECT_EQ(outcome.statusMessage(), QString::fromUtf8(c.sentence));
    }
}

} // namespace
} // namespace zuvo
