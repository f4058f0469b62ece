// The account-mapping step's decisions: which accounts are chosen and mapped, the device-management
// check of the receiving account, what may be confirmed and what confirming does.
#include "App/SelectionController.h"
#include "App/Demo/DemoAccountListing.h"
#include "App/Demo/Demonstration.h"
#include "AppStateFixture.h"
#include "support/FakeAccounts.h"
#include "support/RunTask.h"

#include <QFile>
#include <QSemaphore>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using Step = MigrationStep;

// Builds an account whose username and full name are both `name` and whose home is /home/<name>.
// Only the flag passed as `networkHome` varies; the other two flags are false. Tests build the
// same account twice and compare the copies by value.
UserAccount account(const QString& name, bool networkHome = false)
{
    return UserAccount{name, name, QStringLiteral("/home/") + name, false, networkHome, false};
}

// Each test begins with a state from the fixture's default scan, which lists no accounts. A test
// that needs another scan or safety check rebuilds `state` with make(options), and that destroys
// the earlier state.
class AccountMappingTest : public ::testing::Test, protected test::AppStateFixture {
protected:
    // Initialised before any test body runs, from the fixture members declared in the base class.
    std::unique_ptr<AppState> state = make();

    UserAccountMapper& mapper() { return state->userMapper(); }

    // Sets both account lists on the mapper directly, with no scan, so the tests choose from known
    // lists.
    void offer(const QList<UserAccount>& source, const QList<UserAccount>& destination)
    {
        mapper().setSourceAccounts(source);
        mapper().setDestinationAccounts(destination);
    }

    // Renders the mapping by username as "source→destination" so it can be compared with one
    // string. It is nullopt when nothing is mapped, which EXPECT_FALSE then checks.
    std::optional<QString> mappedPair() const
    {
        const std::optional<UserMapping>& mapping = state->userMapper().mapping();
        if (!mapping)
            return std::nullopt;
        return mapping->sourceUsername + QStringLiteral("→") + mapping->destinationUsername;
    }
};

TEST_F(AccountMappingTest, ASourceChoiceMapsOnlyOntoAChosenDestination)
{
    offer({account("ann"), account("bob")}, {account("ann"), account("bob")});

    // chooseSourceAccount returns whether a mapping resulted. Here no destination is chosen, so it
    // returns false, but the source selection is still recorded.
    EXPECT_FALSE(state->accounts().chooseSourceAccount(account("bob")));
    EXPECT_EQ(mapper().selectedSourceAccount(), account("bob"));
    EXPECT_FALSE(mappedPair()) << "no destination is chosen, and the first one is not assumed";

    // The source already selected, bob, is paired with the new destination. Choosing ann as the
    // source afterwards remaps to ann→ann, so the mapping follows the latest choice on either
    // side.
    EXPECT_TRUE(state->accounts().chooseDestinationAccount(account("ann")));
    EXPECT_EQ(mappedPair(), QStringLiteral("bob→ann"));

    EXPECT_TRUE(state->accounts().chooseSourceAccount(account("ann")));
    EXPECT_EQ(mappedPair(), QStringLiteral("ann→ann"));
}

TEST_F(AccountMappingTest, ADestinationChoiceFallsBackToTheFirstSourceAccount)
{
    // No source is chosen, so choosing destination bob pairs it with the first source listed, ann,
    // and also selects ann.
    offer({account("ann"), account("bob")}, {account("bob")});
    EXPECT_TRUE(state->accounts().chooseDestinationAccount(account("bob")));
    EXPECT_EQ(mappedPair(), QStringLiteral("ann→bob"));
    EXPECT_EQ(mapper().selectedSourceAccount(), account("ann")) << "the source list then marks it";

    // Choosing the chosen row again maps again.
    mapper().setMapping(std::nullopt);
    // setMapping(nullopt) clears only the mapping. The selections remain, so the repeated choice
    // rebuilds the mapping from them.
    EXPECT_TRUE(state->accounts().chooseDestinationAccount(account("bob")));
    EXPECT_EQ(mappedPair(), QStringLiteral("ann→bob"));

    // With an empty source list there is nothing to fall back to. The selected source is cleared
    // as well, so the result does not rest on the earlier choice of ann: the choice returns false
    // and nothing is mapped.
    offer({}, {account("bob")});
    mapper().setSelectedSourceAccount(std::nullopt);
    mapper().setMapping(std::nullopt);
    EXPECT_FALSE(state->accounts().chooseDestinationAccount(account("bob")));
    EXPECT_FALSE(mappedPair());
}

TEST_F(AccountMappingTest, TheScanMapsTheObviousPairOnly)
{
    test::FakeAccounts machine;
    machine.add("admin", "IT Admin");
    machine.add("jane", "Jane Doe");
    Options options;
    // The scan runs as jane, one of the two accounts on the fake machine. The obvious pair
    // jane→jane is mapped, and listAccounts yields true.
    options.accountScan = machine.scan("jane");
    state = make(options);
    const auto mapped = test::run(state->accounts().listAccounts());
    // The result of test::run is checked for a value before that value is read.
    ASSERT_TRUE(mapped);
    EXPECT_TRUE(*mapped);
    EXPECT_EQ(mapper().sourceAccounts().size(), 2);
    EXPECT_EQ(mappedPair(), QStringLiteral("jane→jane"));

    test::FakeAccounts shared;
    shared.add("ann");
    shared.add("bob");
    // The scanning user, someone-else, is not among the machine's accounts, so no pair is obvious.
    // The scan yields false, maps nothing and selects no destination.
    options.accountScan = shared.scan("someone-else");
    state = make(options);
    const auto unmapped = test::run(state->accounts().listAccounts());
    ASSERT_TRUE(unmapped);
    EXPECT_FALSE(*unmapped);
    EXPECT_FALSE(mappedPair());
    EXPECT_FALSE(mapper().selectedDestinationAccount());
}

TEST_F(AccountMappingTest, AScanThatEndsAfterAChoiceWasMadeKeepsTheChoice)
{
    // Each case makes a choice while the scan is still under way, then lets the scan finish. The
    // finished scan must not replace that choice with jane→jane.
    struct Case {
        const char* name;
        std::function<void(AppState&)> choose;
        const char* mapped;
    };
    const Case cases[] = {
        {"chosen by the person",
         [](AppState& chooser) {
             chooser.userMapper().setSourceAccounts({account("ann")});
             chooser.userMapper().setDestinationAccounts({account("bob")});
             chooser.accounts().chooseDestinationAccount(account("bob"));
         },
         "ann→bob"},
        {"written by managed mode",
         [](AppState& chooser) {
             chooser.userMapper().setMapping(UserMapping{"ann", "/home/ann", "carl", "/home/carl", false, {}});
         },
         "ann→carl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The obvious choice would be the logged-in jane on both sides.
        test::FakeAccounts machine;
        machine.add("jane");
        Options options;
        // heldScan keeps the scan from finishing until releaseHeldScan, so isScanning is true when
        // the case makes its choice.
        options.accountScan = machine.heldScan("jane");
        state = make(options);
        QCoro::Task<bool> scan = state->accounts().listAccounts();
        ASSERT_TRUE(mapper().isScanning());
        c.choose(*state);
        ASSERT_TRUE(machine.releaseHeldScan());
        const auto mapped = test::run(std::move(scan));
        ASSERT_TRUE(mapped);
        // The scan yields false because it mapped nothing itself. Its single account, jane, still
        // becomes the offered source list, replacing the one the first case set.
        EXPECT_FALSE(*mapped);
        EXPECT_EQ(mappedPair(), QString::fromUtf8(c.mapped));
        EXPECT_EQ(mapper().sourceAccounts().size(), 1) << "the scan's accounts are offered all the same";
    }
}

TEST_F(AccountMappingTest, TheSafetyCheckLooksAtTheChosenHomeOffTheMainThread)
{
    QString checkedHome;
    bool offMainThread = false;
    Options options;
    // Records the home the check was given and whether it ran away from the application's main
    // thread. It returns one warning so the result can be traced back to this check.
    options.safetyCheck = [&](const QString& home) {
        checkedHome = home;
        offMainThread = QThread::currentThread() != qApp->thread();
        MDMSafetyResult result;
        result.warnings = {QStringLiteral("a warning")};
        return result;
    };
    state = make(options);

    // With no receiving account chosen, the check is never called: the task yields an empty
    // optional and no home is recorded.
    const auto none = test::run(state->accounts().checkDestinationSafety());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << "no receiving account is chosen";
    EXPECT_TRUE(checkedHome.isEmpty());

    offer({account("ann")}, {account("bob")});
    state->accounts().chooseDestinationAccount(account("bob"));
    // Choosing bob passes bob's home, /home/bob, to the check, and the check's warning comes back
    // unchanged.
    const auto result = test::run(state->accounts().checkDestinationSafety());
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->warnings, QStringList{QStringLiteral("a warning")});
    EXPECT_EQ(checkedHome, QStringLiteral("/home/bob"));
    EXPECT_TRUE(offMainThread);
}

TEST_F(AccountMappingTest, ASafetyCheckOvertakenByANewerOneReportsNothing)
{
    QSemaphore firstMayFinish;
    Options options;
    // The check for bob blocks on the semaphore until the test releases it, so carl's later check
    // finishes first. Each result carries the checked home as its warning, which shows whose check
    // it was.
    options.safetyCheck = [&](const QString& home) {
        if (home.endsWith(QStringLiteral("/bob")))
            firstMayFinish.acquire();
        MDMSafetyResult result;
        result.warnings = {home};
        return result;
    };
    state = make(options);
    offer({account("ann")}, {account("bob"), account("carl")});

    state->accounts().chooseDestinationAccount(account("bob"));
    QCoro::Task<std::optional<MDMSafetyResult>> earlier = state->accounts().checkDestinationSafety();
    state->accounts().chooseDestinationAccount(account("carl"));
    const auto newer = test::run(state->accounts().checkDestinationSafety());
    ASSERT_TRUE(newer && *newer);
    EXPECT_EQ((*newer)->warnings, QStringList{QStringLiteral("/home/carl")});

    // Bob's check is released only after carl's has finished. Having been overtaken by a newer
    // check, it yields an empty optional rather than a result for an account that is no longer
    // chosen.
    firstMayFinish.release();
    const auto stale = test::run(std::move(earlier));
    ASSERT_TRUE(stale);
    EXPECT_FALSE(*stale);
}

TEST_F(AccountMappingTest, ANetworkHomeOnEitherSideBlocksTheConfirmation)
{
    struct Case {
        const char* name;
        bool sourceOnNetwork;
        bool destinationOnNetwork;
        bool mapped;
        bool networkHome;
        bool confirmable;
    };
    // Columns are: source home on the network, destination home on the network, whether a mapping
    // is made, the expected network-home answer, and whether confirming is allowed. Local homes
    // can be confirmed only when mapped.
    const Case cases[] = {
        {"local homes, mapped", false, false, true, false, true},
        {"local homes, not mapped", false, false, false, false, false},
        {"source on the network", true, false, true, true, false},
        {"destination on the network", false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = make();
        offer({account("ann", c.sourceOnNetwork)}, {account("bob", c.destinationOnNetwork)});
        // In the unmapped case the destination is selected directly, so both accounts end up
        // selected but no mapping exists.
        if (c.mapped)
            state->accounts().chooseDestinationAccount(account("bob", c.destinationOnNetwork));
        else
            mapper().setSelectedDestinationAccount(account("bob", c.destinationOnNetwork));
        // The source is selected afterwards in both cases, so the two cases differ only in whether
        // a mapping exists.
        mapper().setSelectedSourceAccount(account("ann", c.sourceOnNetwork));
        EXPECT_EQ(state->accounts().selectionHasNetworkHome(), c.networkHome);
        EXPECT_EQ(state->accounts().canConfirmUserMapping(), c.confirmable);
    }
    state = make();
    EXPECT_FALSE(state->accounts().selectionHasNetworkHome()) << "nothing chosen";
}

// The home's user-dirs.dirs puts the documents in `folder`, made empty.
void documentsIn(const QString& home, const char* folder)
{
    // The .config folder is made before the file inside it is opened, so that the open can
    // succeed.
    QDir(home).mkpath(QStringLiteral(".config"));
    QDir(home).mkpath(QString::fromLatin1(folder));
    QFile dirs(home + QStringLiteral("/.config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // Writes a single XDG_DOCUMENTS_DIR line that names the folder relative to $HOME.
    dirs.write(QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/") + folder + "\"\n");
}

TEST_F(AccountMappingTest, OnlyDocumentsWithSomethingOfTheAccountsInThemCountAsExistingFiles)
{
    struct Case {
        const char* name;
        std::function<void(const QString& home)> prepare;
        bool hasFiles;
    };
    // Only real content counts: a hidden entry or a subfolder does. The application's own data
    // folders, its staged preferences and a file carrying the interrupted-transfer suffix do not.
    // When user-dirs.dirs names a folder, that folder is checked instead of Documents.
    const Case cases[] = {
        {"no Documents folder", [](const QString&) {}, false},
        {"an empty Documents folder", [](const QString& home) { QDir(home).mkpath("Documents"); }, false},
        {"only a hidden entry",
         [](const QString& home) {
             QDir(home).mkpath("Documents");
             QFile(home + "/Documents/.localized").open(QIODevice::WriteOnly);
         },
         true},
        {"a document",
         [](const QString& home) {
             QDir(home).mkpath("Documents/Taxes");
         },
         true},
        {"Documents is a file", [](const QString& home) { QFile(home + "/Documents").open(QIODevice::WriteOnly); },
         false},
        // A fresh account where this application has run: its data folder with checkpoints and
        // logs, its staged preferences, an empty documents folder.
        {"only the application's own folders",
         [](const QString& home) {
             QDir(home).mkpath("Documents");
             QDir(home).mkpath(".local/share/zuvo/transfers");
             QFile(home + "/.local/share/zuvo/logs.json").open(QIODevice::WriteOnly);
             QDir(home).mkpath(".zuvo-staged-prefs/org.example.App");
         },
         false},
        {"only what an interrupted transfer left",
         [](const QString& home) {
             QDir(home).mkpath("Documents");
             QFile(home + "/Documents/.report.pdf.zuvo-00000000deadbeef").open(QIODevice::WriteOnly);
         },
         false},
        {"documents where user-dirs.dirs puts them",
         [](const QString& home) {
             documentsIn(home, "Dokumente");
             QDir(home).mkpath("Documents");
             QDir(home).mkpath("Dokumente/Steuern");
         },
         true},
        {"an empty documents folder where user-dirs.dirs puts it",
         [](const QString& home) {
             documentsIn(home, "Dokumente");
             QDir(home).mkpath("Documents/Taxes");
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own numbered home, so files from one case never reach the next.
        const QString home = dir.mkdir(QStringLiteral("homes/%1").arg(++n));
        c.prepare(home);
        // Only the receiving account's home is examined. The account is set as the selected
        // destination directly, with no mapping.
        mapper().setSelectedDestinationAccount(UserAccount{"bob", "Bob", home, false, false, false});
        EXPECT_EQ(state->accounts().destinationHasExistingFiles(), c.hasFiles);
    }
    // With no destination selected the answer is false.
    mapper().setSelectedDestinationAccount(std::nullopt);
    EXPECT_FALSE(state->accounts().destinationHasExistingFiles());
}

TEST_F(AccountMappingTest, ConfirmingKeepsTheMappingReloadsTheCategoriesAndMovesOnByRole)
{
    for (const DeviceRole role : {DeviceRole::source, DeviceRole::destination}) {
        state = make();
        state->setDeviceRole(role);
        // Advances through the wizard from its start until the account step is reached in the
        // given role.
        while (state->currentStep() != Step::userMapping)
            state->goToNext();
        offer({account("ann")}, {account("bob")});
        state->accounts().chooseDestinationAccount(account("bob"));

        DataCategoryManager& categories = state->categoryManager();
        categories.loadCategories(state->profileManager());
        QList<DataCategory> deselected = categories.categories();
        // Every category is deselected so the test can see that confirming reloads the catalogue
        // rather than keeping this choice.
        for (DataCategory& category : deselected)
            category.isSelected = false;
        categories.setCategories(deselected);

        state->accounts().confirmUserMapping();
        // The confirmed mapping equals the mapper's, and the mapper still holds its own
        // afterwards.
        EXPECT_EQ(state->accounts().confirmedUserMapping(), mapper().mapping());
        EXPECT_TRUE(mapper().mapping()) << "the mapper keeps its own";
        EXPECT_FALSE(categories.selectedCategories().isEmpty()) << "the earlier choice is discarded";
        // A source goes on to the manifest, and a destination goes straight to the transfer's
        // progress.
        EXPECT_EQ(state->currentStep(), role == DeviceRole::source ? Step::manifest : Step::progress);
    }
}

TEST_F(AccountMappingTest, ConfirmingADemonstrationFillsInTheDemoSizes)
{
    state = Demonstration::make(*state);
    // The made-up accounts are listed onto the mapper, so confirming has a mapping to work from.
    test::run(DemoAccountListing(state->userMapper()).list());
    state->accounts().confirmUserMapping();
    const QList<DataCategory> categories = state->categoryManager().categories();
    ASSERT_FALSE(categories.isEmpty());
    for (const DataCategory& category : categories)
        EXPECT_TRUE(category.isSelected) << category.id.toStdString();
    // Confirming sets the demonstration's fixed sizes at once, so the first category has its
    // made-up figure and no size calculation is left running.
    EXPECT_EQ(categories.first().estimatedSize, 34'500'000'000ULL);
    EXPECT_FALSE(state->categoryManager().isCalculatingSizes());
}

TEST_F(AccountMappingTest, ThePolicyInForceIsTheProfilesWhenItFixesOne)
{
    // Without a profile, the policy set in review is the one in force.
    state->review().setConflictPolicy(ConflictPolicy::overwrite);
    EXPECT_EQ(state->accounts().conflictPolicyInForce(), ConflictPolicy::overwrite);

    // A profile that fixes the policy takes precedence: its key gives keepNewer even though
    // overwrite was set in review.
    state = make(QByteArray("<key>zuvo.conflictPolicy</key><string>KEEPNEWER</string>"));
    state->review().setConflictPolicy(ConflictPolicy::overwrite);
    EXPECT_EQ(state->accounts().conflictPolicyInForce(), ConflictPolicy::keepNewer);
}

} // namespace
} // namespace zuvo
