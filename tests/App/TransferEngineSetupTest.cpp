/*
 * Checks how TransferController::createTransferEngine sets up an engine for one machine: the
 * conflict policy and the rate cap, where a value in the profile replaces and fixes what the
 * review chose; the staged preferences service, which only a destination configures and starts;
 * and the engine's role, transfer ID, connection, handlers and shared progress. Each test builds a
 * Machine through machine(), which takes the fixture's services with an optional profile made of
 * key() fragments, sets the role and keeps one end of an in-memory connection. engineRate() reads
 * the engine's throttle back. Two more tests cover the pairing handshake with and without a
 * demonstration, and the engineering tools that a ManifestSnapshot puts in the manifest.
 */
#include "App/Demo/Demonstration.h"
#include "App/SelectionController.h"
#include "App/TransferController.h"
#include "AppStateFixture.h"
#include "App/ManifestSnapshot.h"
#include "support/MemoryConnection.h"
#include "support/RunTask.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// A state of one role with an engine on an in-memory connection, and the parts of the staged
// preferences that the state does not show.
struct Machine {
    // Owns the state; the two members below are kept next to it because the tests inspect them
    // directly.
    std::unique_ptr<AppState> state;
    // Points at the watcher the state took over from its services; it is read before the services
    // are moved in and stays valid only while state lives.
    HomebrewWatcher* homebrew = nullptr;
    // Only one end of a fresh pair is kept; nothing here reads the other end, so no transfer runs
    // over it.
    std::shared_ptr<test::MemoryConnection> connection;
};

class TransferEngineSetupTest : public ::testing::Test, protected test::AppStateFixture {
protected:
    // Names each machine laptop1, laptop2 and so on in the order made, so the first machine of a
    // test has its home under laptop1, as TheDestinationHandsReceivedPreferencesToTheService
    // relies on; the profile bytes, if any, go to the options as they are.
    Machine machine(std::optional<DeviceRole> role, std::optional<QByteArray> profile = std::nullopt)
    {
        Options options;
        options.profile = std::move(profile);
        options.name = QStringLiteral("laptop%1").arg(++m_machines);
        AppServices parts = services(options);
        Machine m;
        // Taken before the move below, while parts still holds the watcher.
        m.homebrew = parts.homebrewWatcher.get();
        m.state = std::make_unique<AppState>(std::move(parts));
        // A nullopt role is allowed: TheEngineBelongsToThisMigration uses it to show that no
        // engine is made.
        m.state->setDeviceRole(role);
        m.connection = test::MemoryConnection::makePair().first;
        return m;
    }

    // Builds one property-list entry under the zuvo. prefix, for example key("maxTransferMbps",
    // 80) gives <key>zuvo.maxTransferMbps</key><integer>80</integer>; fragments are concatenated
    // to make a profile with several keys.
    static QByteArray key(const char* name, const QString& value)
    {
        return "<key>zuvo." + QByteArray(name) + "</key><string>" + value.toUtf8() + "</string>";
    }
    static QByteArray key(const char* name, int value)
    {
        return "<key>zuvo." + QByteArray(name) + "</key><integer>" + QByteArray::number(value) + "</integer>";
    }

    // Returns the engine's throttle in bytes per second, or nullopt when it has none, so a test
    // can tell no cap from any number; it dereferences transferEngine(), so an engine must exist.
    static std::optional<double> engineRate(const AppState& state)
    {
        const auto& throttle = state.transferEngine()->throttle();
        return throttle ? std::optional<double>(throttle->bytesPerSecond) : std::nullopt;
    }

private:
    // Counts the machines made in this test; each test gets a new fixture, so names restart at
    // laptop1.
    int m_machines = 0;
};

TEST_F(TransferEngineSetupTest, AProfilePolicyIsReadWithoutRegardToCaseAndFixesTheChosenOne)
{
    struct Case {
        const char* text;
        ConflictPolicy expected;
    };
    // Every spelling is tried for both roles; the text "newest" names no policy and is expected to
    // read as skip.
    const std::vector<Case> cases{
        {"OVERWRITE", ConflictPolicy::overwrite}, {"keepnewer", ConflictPolicy::keepNewer},
        {"KeepNewer", ConflictPolicy::keepNewer}, {"Ask", ConflictPolicy::ask},
        {"skip", ConflictPolicy::skip},           {"newest", ConflictPolicy::skip},
    };
    for (const Case& c : cases) {
        for (const DeviceRole role : {DeviceRole::source, DeviceRole::destination}) {
            SCOPED_TRACE(c.text);
            Machine m = machine(role, key("conflictPolicy", QString::fromUtf8(c.text)));
            // Chooses a policy other than the one expected, so only the profile can produce the
            // expected value: for OVERWRITE the review holds keepNewer, for every other row
            // overwrite.
            m.state->review().setConflictPolicy(c.expected == ConflictPolicy::overwrite ? ConflictPolicy::keepNewer
                                                                                : ConflictPolicy::overwrite);
            m.state->transfer().createTransferEngine(m.connection);
            ASSERT_TRUE(m.state->transferEngine());
            EXPECT_EQ(m.state->transferEngine()->conflictPolicy(), c.expected);
            // The profile's value is also written back to the review, so the screen shows the
            // policy the engine uses.
            EXPECT_EQ(m.state->review().conflictPolicy(), c.expected);
            EXPECT_TRUE(m.state->transferEngine()->isConflictPolicyFixed()) << "a source's policy does not replace it";
        }
    }
}

TEST_F(TransferEngineSetupTest, WithoutAProfilePolicyTheEngineTakesTheChosenOneAsItIsNow)
{
    Machine m = machine(DeviceRole::source);
    m.state->review().setConflictPolicy(ConflictPolicy::keepNewer);
    // Spied after the choice, so only an emission caused by making the engine would count; none is
    // expected when the engine just takes the current choice.
    QSignalSpy policyChanged(&m.state->review(), &ReviewController::conflictPolicyChanged);
    m.state->transfer().createTransferEngine(m.connection);
    EXPECT_EQ(m.state->transferEngine()->conflictPolicy(), ConflictPolicy::keepNewer);
    EXPECT_FALSE(m.state->transferEngine()->isConflictPolicyFixed());
    EXPECT_EQ(policyChanged.count(), 0);

    // What is chosen later reaches the engine when the transfer starts.
    m.state->review().setConflictPolicy(ConflictPolicy::overwrite);
    m.state->review().setMaxTransferMbps(25);
    // Until applyTransferSettings the engine keeps the policy it had when it was made.
    EXPECT_EQ(m.state->transferEngine()->conflictPolicy(), ConflictPolicy::keepNewer);
    m.state->transfer().applyTransferSettings();
    EXPECT_EQ(m.state->transferEngine()->conflictPolicy(), ConflictPolicy::overwrite);
    // Megabits to bytes: 25 Mbps is 25 × 1,000,000 / 8 = 3,125,000 bytes per second.
    EXPECT_EQ(engineRate(*m.state), 25 * 125'000.0);
    // Clearing the cap and applying again removes the throttle altogether rather than setting a
    // rate of zero.
    m.state->review().setMaxTransferMbps(std::nullopt);
    m.state->transfer().applyTransferSettings();
    EXPECT_FALSE(engineRate(*m.state));
}

TEST_F(TransferEngineSetupTest, WhatTheProfileFixesStaysFixedWhenTheTransferStarts)
{
    // Two concatenated fragments fix both the policy and an 80 Mbps cap.
    Machine m = machine(DeviceRole::source, key("conflictPolicy", QStringLiteral("ask")) + key("maxTransferMbps", 80));
    m.state->transfer().createTransferEngine(m.connection);
    m.state->review().setConflictPolicy(ConflictPolicy::overwrite);
    m.state->review().setMaxTransferMbps(25);
    m.state->transfer().applyTransferSettings();
    EXPECT_EQ(m.state->transferEngine()->conflictPolicy(), ConflictPolicy::ask);
    // 80 × 125,000 = 10,000,000 bytes per second, the profile's cap, although 25 was chosen
    // afterwards.
    EXPECT_EQ(engineRate(*m.state), 80 * 125'000.0);
}

TEST_F(TransferEngineSetupTest, AProfileCapReplacesTheChosenOne)
{
    struct Case {
        std::optional<int> profileCap;
        std::optional<int> chosen;
        std::optional<int> expected;
    };
    // Each row is the profile's cap, the user's choice, and the cap expected on both the review
    // and the engine.
    const std::vector<Case> cases{
        {100, 50, 100},
        {100, std::nullopt, 100},
        {std::nullopt, 25, 25},
        {std::nullopt, std::nullopt, std::nullopt},
        // A cap below 1 is no cap.
        {0, 50, 50},
    };
    for (const Case& c : cases) {
        // -1 stands for an absent value in the trace.
        SCOPED_TRACE(testing::Message() << c.profileCap.value_or(-1) << " " << c.chosen.value_or(-1));
        Machine m = machine(DeviceRole::source, c.profileCap ? std::optional(key("maxTransferMbps", *c.profileCap))
                                                             : std::nullopt);
        m.state->review().setMaxTransferMbps(c.chosen);
        m.state->transfer().createTransferEngine(m.connection);
        // The review itself reports the profile's cap, so a chosen 50 under a profile cap of 100
        // reads back as 100.
        EXPECT_EQ(m.state->review().maxTransferMbps(), c.expected);
        EXPECT_EQ(engineRate(*m.state),
                  c.expected ? std::optional<double>(*c.expected * 125'000.0) : std::nullopt);
    }
}

TEST_F(TransferEngineSetupTest, TheDestinationConfiguresAndStartsItsStagedPreferences)
{
    struct Case {
        std::optional<QByteArray> profile;
        PrefRestoreMode mode;
        qint64 days;
    };
    // With no usable profile entry the mode is staged with a 7-day window; manual with 3 days is
    // taken as written.
    const std::vector<Case> cases{
        {std::nullopt, PrefRestoreMode::staged, 7},
        {key("prefRestoreMode", QStringLiteral("immediate")), PrefRestoreMode::immediate, 7},
        {key("prefRestoreMode", QStringLiteral("manual")) + key("prefRestoreWindowDays", 3), PrefRestoreMode::manual,
         3},
        // The mode's text must match exactly.
        {key("prefRestoreMode", QStringLiteral("Manual")), PrefRestoreMode::staged, 7},
        {key("prefRestoreMode", QStringLiteral("later")) + key("prefRestoreWindowDays", 0), PrefRestoreMode::staged, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.value_or("no profile").toStdString());
        Machine m = machine(DeviceRole::destination, c.profile);
        // Set to a mode other than the expected one, so only making the engine can produce the
        // expected value; with no profile this sets immediate, which making the engine must reset
        // to staged.
        m.state->stagedPrefService().setRestoreMode(PrefRestoreMode::immediate == c.mode ? PrefRestoreMode::manual
                                                                                         : PrefRestoreMode::immediate);
        m.state->transfer().createTransferEngine(m.connection);
        EXPECT_EQ(m.state->stagedPrefService().restoreMode(), c.mode);
        // In the last row, the unknown mode "later" and a window of 0 days leave the defaults,
        // staged and 7.
        EXPECT_EQ(m.state->stagedPrefService().restoreWindowDays(), c.days);
        // Making a destination's engine starts the homebrew watcher.
        EXPECT_TRUE(m.homebrew->isPolling()) << "the service is started";
        // The destination's engine gets a callback for finalized categories, which
        // TheDestinationHandsReceivedPreferencesToTheService calls directly.
        EXPECT_TRUE(m.state->transferEngine()->onDestinationCategoryFinalized());
    }

    const QString expected = QStringLiteral(R"({"apps":[{"bundleID":"com.example.Tool"}]})");
    // The profile's JSON list of incoming apps is parsed into the service: one entry with that
    // bundle ID.
    Machine expecting = machine(DeviceRole::destination, key("mdmAppManifestJSON", expected));
    expecting.state->transfer().createTransferEngine(expecting.connection);
    ASSERT_EQ(expecting.state->stagedPrefService().mdmIncomingApps().size(), 1);
    EXPECT_EQ(expecting.state->stagedPrefService().mdmIncomingApps().first().bundleID,
              QStringLiteral("com.example.Tool"));
}

TEST_F(TransferEngineSetupTest, TheSourceLeavesStagedPreferencesAlone)
{
    // A profile asking for immediate restore still leaves a source at the default staged mode.
    Machine m = machine(DeviceRole::source, key("prefRestoreMode", QStringLiteral("immediate")));
    m.state->transfer().createTransferEngine(m.connection);
    EXPECT_EQ(m.state->stagedPrefService().restoreMode(), PrefRestoreMode::staged);
    // A source starts no watcher, and its engine gets no finalize callback.
    EXPECT_FALSE(m.homebrew->isPolling());
    EXPECT_FALSE(m.state->transferEngine()->onDestinationCategoryFinalized());
}

TEST_F(TransferEngineSetupTest, TheDestinationHandsReceivedPreferencesToTheService)
{
    Machine m = machine(DeviceRole::destination);
    m.state->transfer().createTransferEngine(m.connection);
    const QString tildePath = QStringLiteral("~/.var/app/com.example.Tool/config/tool.ini");
    // Written under laptop1, the home of the only machine in this test, with mode 0600; the item's
    // relative path names the same file with ~.
    dir.write(QStringLiteral("laptop1/home/.var/app/com.example.Tool/config/tool.ini"), "[tool]\n", 0600);
    TransferManifest::FileItem item;
    item.relativePath = tildePath;
    item.categoryID = QStringLiteral("applicationData");
    item.size = 8;
    item.transferStatus = TransferManifest::FileTransferStatus::completed;

    // The callback is called directly with one completed applicationData item, as at the end of
    // that category, and its task is run to completion.
    ASSERT_TRUE(test::run(m.state->transferEngine()->onDestinationCategoryFinalized()(
        QStringLiteral("applicationData"), {item})));
    // One staged group holding that one entry.
    ASSERT_EQ(m.state->stagedPrefService().staged().size(), 1);
    EXPECT_EQ(m.state->stagedPrefService().staged().first().entries.size(), 1);
}

TEST_F(TransferEngineSetupTest, TheEngineBelongsToThisMigration)
{
    // With no role, asking for an engine is expected to leave none.
    Machine none = machine(std::nullopt);
    none.state->transfer().createTransferEngine(none.connection);
    EXPECT_FALSE(none.state->transferEngine()) << "no role, no engine";

    Machine source = machine(DeviceRole::source);
    // The source has a pairing session before its engine is made.
    source.state->connectionManager().pairingManager().generateSession();
    // Both spies start before the engine is made, so each must see exactly one emission from
    // making it.
    QSignalSpy engineChanged(&source.state->transfer(), &TransferController::transferEngineChanged);
    QSignalSpy progressChanged(&source.state->transfer(), &TransferController::transferProgressChanged);
    source.state->transfer().createTransferEngine(source.connection);
    TransferEngine* engine = source.state->transferEngine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->role(), DeviceRole::source);
    EXPECT_EQ(engine->transferID(), source.state->transfer().transferID());
    EXPECT_EQ(engine->connection(), source.connection);
    // The source's transfer key opens the keychain category.
    EXPECT_TRUE(engine->categoryHandlers().find(QStringLiteral("keychain")));
    EXPECT_TRUE(engine->categoryHandlers().find(QStringLiteral("userFiles")));
    // The controller's progress is the engine's own object, not a copy, hence the address
    // comparison.
    EXPECT_EQ(&source.state->transfer().transferProgress(), &engine->progress());
    EXPECT_EQ(engineChanged.count(), 1);
    EXPECT_EQ(progressChanged.count(), 1);

    Machine destination = machine(DeviceRole::destination);
    destination.state->transfer().createTransferEngine(destination.connection);
    EXPECT_FALSE(destination.state->transferEngine()->categoryHandlers().find(QStringLiteral("keychain")))
        << "the destination holds no transfer key";
}

TEST_F(TransferEngineSetupTest, PairingCompletesOnlyWithASessionOutsideDemoMode)
{
    Machine m = machine(DeviceRole::destination);
    // reset returns the wizard to its start, so the three steps below reach pairing from there.
    m.state->reset();
    m.state->setDeviceRole(DeviceRole::destination);
    for (int i = 0; i < 3; ++i)
        m.state->goToNext();
    ASSERT_EQ(m.state->currentStep(), MigrationStep::pairing);

    // Without a pairing session the handshake changes nothing: the wizard stays at pairing,
    // unconfirmed, with no engine.
    m.state->pairing().completePairingHandshake();
    EXPECT_EQ(m.state->currentStep(), MigrationStep::pairing);
    EXPECT_FALSE(m.state->pairing().isPairingConfirmed());
    EXPECT_FALSE(m.state->transferEngine());

    // A demonstration built from this state; two steps reach its pairing step where the plain
    // state took three.
    const std::unique_ptr<AppState> demo = Demonstration::make(*m.state);
    demo->setDeviceRole(DeviceRole::destination);
    for (int i = 0; i < 2; ++i)
        demo->goToNext();
    ASSERT_EQ(demo->currentStep(), MigrationStep::pairing);
    // In a demonstration the handshake alone confirms pairing and moves on to userMapping, still
    // without an engine.
    demo->pairing().completePairingHandshake();
    EXPECT_EQ(demo->currentStep(), MigrationStep::userMapping);
    EXPECT_TRUE(demo->pairing().isPairingConfirmed());
    EXPECT_FALSE(demo->transferEngine());
}

TEST_F(TransferEngineSetupTest, TheManifestsDeveloperToolsAreThePlansEntriesAsLastScanned)
{
    Machine m = machine(DeviceRole::source);
    const QString home = homeOf(QStringLiteral("laptop1"));
    dir.write(QStringLiteral("laptop1/home/.zshrc"), "export A=1\n", 0644);
    dir.write(QStringLiteral("laptop1/home/.bashrc"), "export B=1\n", 0644);
    EngineeringToolsInventory inventory;
    // Two shell configs are found; the plan is built from them and .bashrc is then toggled, which
    // takes it out, as the last check shows.
    inventory.shellConfigs = {{QStringLiteral(".zshrc")}, {QStringLiteral(".bashrc")}};
    m.state->engToolsDetector().setInventory(inventory);
    m.state->engToolsPlan().buildFromInventory(inventory, false, true, true);
    m.state->engToolsPlan().toggleItem(QStringLiteral(".bashrc"));

    QStringList paths;
    // The snapshot joins the plan with the detector's inventory; its items follow the plan's
    // entries, not every file the inventory lists.
    const ManifestSnapshot snapshot(m.state->engToolsPlan(), m.state->engToolsDetector().inventory());
    for (const TransferManifest::FileItem& item : snapshot.buildManifestItems(home, std::nullopt)) {
        EXPECT_EQ(item.categoryID, QStringLiteral("engineeringTools"));
        paths.append(item.relativePath);
    }
    EXPECT_TRUE(paths.contains(QStringLiteral("~/.zshrc")));
    EXPECT_FALSE(paths.contains(QStringLiteral("~/.bashrc"))) << "left out of the plan";
}

} // namespace
} // namespace zuvo
