// Managed machines meeting each other: a source and a destination that share the pairing
// secret migrate the profile's categories into the right account; a machine without the
// secret gets nothing.
#include "App/TransferController.h"
#include "ConnectionManager/CertificateManager.h"
#include "ConnectionManager/TlsListener.h"
#include "ManagedMachines.h"
#include "Platform/CountText.h"
#include "support/FakeAccounts.h"
#include "support/PrivateDconf.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>

namespace zuvo {
namespace {

using State = ManagedModeCoordinator::State;

class ManagedMigrationTest : public ::testing::Test, protected test::ManagedMachines {
protected:
    // Writes every entry of annFiles into ann-home before any test starts, plus one settings file
    // outside the profile's categories. A run that moves only userFiles must therefore leave
    // settings.conf behind, which the first test checks through the exact file list in bob's home.
    // The member initialisers above have already run when this body executes, so annHome and
    // annFiles are ready here.
    ManagedMigrationTest()
    {
        // QMap iterates in key order; key() is the path relative to the home and value() is the
        // content written there.
        for (auto file = annFiles.cbegin(); file != annFiles.cend(); ++file)
            dir.write(QStringLiteral("ann-home/") + file.key(), file.value());
        // Not one of the profile's categories.
        dir.write(QStringLiteral("ann-home/.config/app/settings.conf"), "theme=dark\n");
    }

    // The source user's home, where the source's manifest is read from.
    QString annHome = dir.mkdir(QStringLiteral("ann-home"));
    // Sets HOME to the source user's home for the fixture's lifetime, so the source reads its
    // manifest from there. Members are initialised in declaration order, so this line must stay
    // below annHome; moved above it, it would be given an empty string.
    test::ScopedEnv home{"HOME", annHome.toLocal8Bit()};
    // Four relative paths and their contents. Later tests rely on that count: the failed-file
    // cases expect 4 minus the moved files to fail. notes.md names ann's old home inside its text,
    // and archive.bin carries the bulk of the bytes.
    const QMap<QString, QByteArray> annFiles = {
        {QStringLiteral("Documents/report.txt"), "quarterly numbers\n"},
        {QStringLiteral("Documents/Projects/notes.md"), "see /home/ann/Documents/report.txt\n"},
        {QStringLiteral("Desktop/todo.txt"), "water the plants\n"},
        // More than two chunks.
        {QStringLiteral("Documents/archive.bin"), archive()},
    };

    // Builds 2,600,000 bytes of a repeating pattern, so a truncated or reordered copy shows up as
    // a content mismatch. Each byte is (i * 7919) % 251, so values run from 0 to 250; for example,
    // i = 1 gives 7919 - 31 * 251 = 138. With a 64-bit qsizetype the product cannot overflow for
    // any i below the size.
    static QByteArray archive()
    {
        // Qt::Uninitialized skips zero-filling, because the loop below overwrites every byte.
        QByteArray bytes(2'600'000, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) % 251);
        return bytes;
    }

    // Totals the sizes of the four annFiles entries only, since settings.conf is not part of
    // userFiles. For example, 18 + 35 + 17 + 2,600,000 gives 2,600,070, the "bytes" value expected
    // in the complete event.
    quint64 annBytes() const
    {
        quint64 total = 0;
        for (const QByteArray& content : annFiles)
            total += quint64(content.size());
        return total;
    }

    // A source profile: the role, the principal used for account mapping and carried on every
    // source event, the pairing secret, and a plist fragment that names the migration categories.
    // Tests replace extra to add categories. Passing another secret makes the source fail the
    // managed proof.
    static Profile sourceProfile(const QByteArray& secret = kSecret)
    {
        Profile profile;
        profile.role = "source";
        profile.principal = QByteArray("ann@example.org");
        profile.secret = secret;
        profile.extra = "<key>zuvo.migrationCategories</key><array><string>userFiles</string></array>";
        return profile;
    }

    // Starts the destination, lets it look once and find nothing, then starts the sources: the
    // destination takes them at its next look, half a second on.
    std::unique_ptr<test::ManagedMachine> startDestination(std::function<void(ManagedModeCoordinator&)> configure = {})
    {
        // An empty profile starts the machine as a destination. configure is applied to its
        // coordinator before it runs, which lets tests hook stateChanged or shorten timeouts.
        auto destination = start("new-laptop", {}, std::move(configure));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_TRUE(destination->awaitPoll());
        return destination;
    }

    // Waits until the destination has discovered exactly `sources` peers, then wakes it so it
    // looks at once instead of at its next poll. A fatal failure here returns only from this
    // helper, so the calling test goes on.
    static void wakeWhenSeen(test::ManagedMachine& destination, qsizetype sources)
    {
        ASSERT_TRUE(test::waitUntil(
            [&] { return destination.state->connectionManager().discoveredPeers().size() == sources; }));
        destination.wake();
    }

    // Lists the regular files under folder, hidden ones included, recursively and relative to
    // folder. It sorts them so the list compares directly with a sorted list of expected keys; a
    // folder holding no files gives an empty list.
    QStringList filesIn(const QString& folder) const
    {
        QStringList files;
        const QDir root(folder);
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(root.relativeFilePath(it.next()));
        files.sort();
        return files;
    }

    // A file that cannot be opened reads as the text "<missing>". A file that never arrived then
    // fails EXPECT_EQ with a visible value instead of comparing as empty bytes.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // The details each role posts with its start event. Every value is a JSON string, booleans
    // included.
    const QByteArray sourceStart = R"({"requireManagedSource":"false","role":"source","source":"auto"})";
    const QByteArray destinationStart = R"({"requireManagedSource":"false","role":"destination","source":"auto"})";
};

// The whole happy path: one source, one destination, only userFiles, and a complete run on both
// sides.
TEST_F(ManagedMigrationTest, TheSourceSendsTheProfilesCategoriesIntoTheDestinationsAccount)
{
    // The destination is started first, and has already looked once and found nothing, before any
    // source exists.
    const auto destination = startDestination();
    const auto source = start("old-laptop", sourceProfile());
    wakeWhenSeen(*destination, 1);
    // The destination is driven to its end here; the source finishes on its own loop, so the test
    // waits for its finished flag separately.
    ASSERT_TRUE(destination->runToEnd());
    ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));

    EXPECT_EQ(destination->managedState(), State::complete());
    EXPECT_EQ(source->managedState(), State::complete());
    EXPECT_TRUE(network->services().isEmpty()) << "the source's run has ended: it is advertised no more";
    // Exactly the four annFiles, no more. This is where the absence of .config/app/settings.conf
    // is proved.
    QStringList expectedFiles = annFiles.keys();
    expectedFiles.sort();
    EXPECT_EQ(filesIn(bobHome), expectedFiles);
    for (auto file = annFiles.cbegin(); file != annFiles.cend(); ++file)
        EXPECT_EQ(readFile(bobHome + QLatin1Char('/') + file.key()), file.value()) << file.key().toStdString();

    // From the account the source told it moves into the one the principal names.
    ASSERT_TRUE(destination->state->transferEngine());
    const std::optional<UserMapping>& mapping = destination->state->transferEngine()->userMapping();
    ASSERT_TRUE(mapping);
    EXPECT_EQ(std::tuple(mapping->sourceUsername, mapping->sourceHomeFolder, mapping->destinationUsername,
                         mapping->destinationHomeFolder),
              std::tuple(QStringLiteral("ann"), annHome, QStringLiteral("bob"), bobHome));
    // The same mapping must be held in three places: the engine, the confirmed account mapping and
    // the user mapper. A copy that differs in any of them fails here.
    EXPECT_EQ(destination->state->accounts().confirmedUserMapping(), mapping);
    EXPECT_EQ(destination->state->userMapper().mapping(), mapping);
    // The engine must use the state's own permissions corrector rather than one of its own.
    EXPECT_EQ(destination->state->transferEngine()->permissionsCorrector(),
              &destination->state->permissionsCorrector());
    // The manifest's categories are exactly those the profile listed.
    EXPECT_EQ(source->state->transferEngine()->manifest()->categoryIDs, QStringList{QStringLiteral("userFiles")});

    // Built as {"bytes":"<annBytes>","files":"<count>"}, for example bytes "2600070" and files
    // "4". Both sides post the same totals.
    const QByteArray totals =
        R"({"bytes":")" + QByteArray::number(annBytes()) + R"(","files":")" + QByteArray::number(annFiles.size()) + "\"}";
    // The destination's full event sequence, in order. It has no source_advertising step, and its
    // ready event names the peer by device name.
    EXPECT_EQ(eventsOf(*destination), (QList<QByteArray>{
                                          envelope("new-laptop", "start", destinationStart),
                                          envelope("new-laptop", "awaiting_peer"),
                                          envelope("new-laptop", "ready", R"({"peer":"old-laptop"})"),
                                          envelope("new-laptop", "transfer_start"),
                                          envelope("new-laptop", "complete", totals),
                                      }));
    // Every source event carries the principal. Its ready event names the peer by loopback
    // address, because that is where the destination connected from.
    EXPECT_EQ(eventsOf(*source), (QList<QByteArray>{
                                     envelope("old-laptop", "start", sourceStart, "ann@example.org"),
                                     envelope("old-laptop", "source_advertising", {}, "ann@example.org"),
                                     envelope("old-laptop", "ready", R"({"peer":"127.0.0.1"})", "ann@example.org"),
                                     envelope("old-laptop", "transfer_start", {}, "ann@example.org"),
                                     envelope("old-laptop", "complete", totals, "ann@example.org"),
                                 }));
    // Telemetry is the only report of a managed migration.
    EXPECT_FALSE(destination->state->migrationLogger().currentLog());
    // Neither side keeps a migration log in managed mode.
    EXPECT_FALSE(source->state->migrationLogger().currentLog());
}

// No screen shows the developer tools in managed mode: the source builds their plan from the
// profile, as the screen would, so the shell's start-up files and the editor's settings arrive
// with the git configuration.
TEST_F(ManagedMigrationTest, AProfileNamingTheDeveloperToolsMovesThemAsTheScreenWouldHavePlannedThem)
{
    // Three developer-tool files, written into ann's home in addition to annFiles.
    const QMap<QString, QByteArray> tools = {
        {QStringLiteral(".bashrc"), "export EDITOR=vim\n"},
        {QStringLiteral(".gitconfig"), "[user]\n\tname = Ann\n"},
        {QStringLiteral(".config/Code/User/settings.json"), "{\"editor.fontSize\": 13}\n"},
    };
    for (auto file = tools.cbegin(); file != tools.cend(); ++file)
        dir.write(QStringLiteral("ann-home/") + file.key(), file.value());
    // The profile adds engineeringTools after userFiles, so the source plans both categories.
    Profile profile = sourceProfile();
    profile.extra = "<key>zuvo.migrationCategories</key><array><string>userFiles</string>"
                    "<string>engineeringTools</string></array>";

    const auto destination = startDestination();
    const auto source = start("old-laptop", profile);
    wakeWhenSeen(*destination, 1);
    ASSERT_TRUE(destination->runToEnd());
    ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));

    EXPECT_EQ(destination->managedState(), State::complete());
    EXPECT_EQ(source->managedState(), State::complete());
    // Each tool file must arrive in bob's home byte for byte, at the same relative path.
    for (auto file = tools.cbegin(); file != tools.cend(); ++file)
        EXPECT_EQ(readFile(bobHome + QLatin1Char('/') + file.key()), file.value()) << file.key().toStdString();
    // The source's manifest must contain the added category, not only userFiles.
    EXPECT_TRUE(source->state->transferEngine()->manifest()->categoryIDs.contains(QStringLiteral("engineeringTools")));
}

// The source tells, as the account it moves, the owner of the home it runs in, also when root
// runs it there: the destination rewrites from that home, wherever it is, where alone it would
// guess the users' root.
TEST_F(ManagedMigrationTest, TheSourceTellsTheOwnerOfTheHomeItMovesSoTheRewritesRunFromThere)
{
    // An application's settings name the old home; they are rewritten whatever the lengths.
    const QString paths = QStringLiteral(".config/app/recent.conf");
    // The file's text contains ann's home path. After the run the test expects the same line with
    // bob's home in its place, whichever of the two paths is longer.
    dir.write(QStringLiteral("ann-home/") + paths, "open=" + annHome.toUtf8() + "/Documents/report.txt\n");
    Profile profile = sourceProfile();
    profile.extra = "<key>zuvo.migrationCategories</key><array><string>userFiles</string>"
                    "<string>applicationData</string></array>";
    // Runs twice, once as ann and once as root. Each pass builds fresh machines and ends by
    // emptying bob's home, so the second pass starts from nothing.
    for (const bool asRoot : {false, true}) {
        SCOPED_TRACE(asRoot ? "as root" : "as ann");
        // A fake account list for the source machine, rebuilt on each pass.
        test::FakeAccounts oldLaptop;
        // Listed first, and a home root could move too.
        oldLaptop.add(QStringLiteral("aaron"));
        // ann's home is placed at annHome, the HOME the fixture set.
        oldLaptop.addAt(QStringLiteral("ann"), annHome, QStringLiteral("Ann Example"));
        Runner runner;
        // The scan is taken as root in one pass and as ann in the other. The mapping asserted
        // below must be identical in both.
        runner.accountScan =
            asRoot ? oldLaptop.scan(QStringLiteral("root"), true) : oldLaptop.scan(QStringLiteral("ann"));
        // Only the root pass changes the login name and marks the runner as running as root.
        if (asRoot) {
            runner.loginName = QStringLiteral("root");
            runner.runsAsRoot = true;
        }
        const auto destination = startDestination();
        // The runner is passed as start's fourth argument; the third, the configure hook, is left
        // empty.
        const auto source = start("old-laptop", profile, {}, runner);
        wakeWhenSeen(*destination, 1);
        ASSERT_TRUE(destination->runToEnd());
        ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));
        EXPECT_EQ(destination->managedState(), State::complete());

        ASSERT_TRUE(destination->state->transferEngine());
        const std::optional<UserMapping>& mapping = destination->state->transferEngine()->userMapping();
        ASSERT_TRUE(mapping);
        EXPECT_EQ(mapping->sourceUsername, QStringLiteral("ann"));
        EXPECT_EQ(mapping->sourceHomeFolder, annHome);
        EXPECT_EQ(mapping->destinationUsername, QStringLiteral("bob"));
        EXPECT_EQ(mapping->destinationHomeFolder, bobHome);
        // The destination account derived from the principal stays marked as managed by the
        // organisation.
        EXPECT_TRUE(mapping->destinationIsMDMManaged) << "the derived destination account stays";
        // The rewrite from ann's home to bob's home must be among the rules, whether the source
        // ran as ann or as root.
        EXPECT_TRUE(mapping->pathRewriteRules.contains(PathRewriteRule{annHome, bobHome}));
        EXPECT_EQ(destination->state->accounts().confirmedUserMapping(), mapping);
        EXPECT_EQ(readFile(bobHome + QLatin1Char('/') + paths), "open=" + bobHome.toUtf8() + "/Documents/report.txt\n");

        // Empties bob's home and recreates the folder, so the next pass's file checks see only
        // that pass's results.
        ASSERT_TRUE(QDir(bobHome).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(bobHome));
    }
}

// A managed source stays in awaitingPeer indefinitely, and a destination that appears much later
// still completes a run with it.
TEST_F(ManagedMigrationTest, ASourceWaitsAsLongAsItTakesForADestinationThatComesLater)
{
    const auto source = start("old-laptop", sourceProfile());
    PairingManager& pairing = source->state->connectionManager().pairingManager();
    // Waits until the source is advertising and idle before moving its clock.
    ASSERT_TRUE(test::waitUntil([&] { return source->managedState() == State::awaitingPeer(); }));
    // Moves the source's clock past two session lifetimes. If a pairing session had begun at
    // advertising time it would expire here, so the missing pairing code below shows that none has
    // begun.
    source->clock.advance(2 * PairingManager::kSessionLifetime);
    // Lets timers triggered by the clock jump run before the state is checked.
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(pairing.pairingCode()) << "a session begins only when a destination connects";
    EXPECT_EQ(source->managedState(), State::awaitingPeer());

    // Started directly rather than through startDestination, because the source is already
    // advertising and there is no empty first look to wait for.
    const auto destination = start("new-laptop", {});
    ASSERT_TRUE(destination->runToEnd());
    ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));
    EXPECT_EQ(destination->managedState(), State::complete());
    EXPECT_EQ(source->managedState(), State::complete());
    // The same five events as in the happy path; the long wait adds none.
    EXPECT_EQ(eventsOf(*source).size(), 5) << "advertising anew is no step of its own";
}

// A source that cannot prove the organisation's secret gets no engine, no session and no files,
// and the destination ends as rejected.
TEST_F(ManagedMigrationTest, ASourceWithAnotherSecretIsRejectedAndGetsNothing)
{
    // A one-second discovery timeout lets the destination give up after the rejection. That is why
    // discovery_timeout appears in the event list below, before failed.
    const auto destination = startDestination([](ManagedModeCoordinator& coordinator) {
        coordinator.setDiscoveryTimeout(std::chrono::seconds(1));
    });
    // The only difference from a valid source is the secret.
    const auto source = start("old-laptop", sourceProfile("a secret of another organisation"));
    wakeWhenSeen(*destination, 1);
    ASSERT_TRUE(destination->runToEnd());

    // No code is typed in managed mode: what failed is the secret's proof.
    const QString mismatch = QStringLiteral("The other computer did not prove the managed pairing secret.");
    // The state shown to the person uses the organisation's wording. The posted pairing_failed
    // event carries the more technical mismatch text instead.
    EXPECT_EQ(destination->managedState(),
              State::sourceRejected(QStringLiteral("It did not prove your organisation's pairing secret.")));
    // No engine was created, because the source never passed the proof.
    EXPECT_FALSE(destination->state->transferEngine());
    EXPECT_EQ(eventsOf(*destination),
              (QList<QByteArray>{
                  envelope("new-laptop", "start", destinationStart),
                  envelope("new-laptop", "awaiting_peer"),
                  envelope("new-laptop", "pairing_failed", R"({"err":")" + mismatch.toUtf8() + "\"}"),
                  envelope("new-laptop", "discovery_timeout", {}, "bob@example.org", "2026-01-05T12:00:01Z"),
                  envelope("new-laptop", "failed",
                           R"({"error":"It did not prove your organisation's pairing secret.","mismatches":"0"})",
                           "bob@example.org", "2026-01-05T12:00:01Z"),
              }));

    // The source counts exactly one failed pairing attempt from the rejected proof.
    ASSERT_TRUE(test::waitUntil(
        [&] { return source->state->connectionManager().pairingManager().failedAttempts() == 1; }));
    // The code the source would show a person opens nothing either.
    const auto person = make(QByteArray());
    // A further instance goes the way a person would: it chooses the destination role, selects the
    // discovered source and types a code.
    person->pairing().chooseRole(DeviceRole::destination);
    ASSERT_TRUE(test::waitUntil([&] { return !person->connectionManager().discoveredPeers().isEmpty(); }));
    person->pairing().selectPeer(person->connectionManager().discoveredPeers().first());
    // Reads the source's current pairing code directly. value_or gives an empty string if there is
    // none, so the size check below fails cleanly instead of dereferencing an empty optional.
    const QString code = source->state->connectionManager().pairingManager().pairingCode().value_or(QString());
    ASSERT_EQ(code.size(), 6);
    // Even the code the source actually holds ends in pairingMismatch; the right code alone does
    // not open a managed source.
    ASSERT_TRUE(test::run(person->pairing().submitPairingCode(code)));
    EXPECT_EQ(person->pairing().pairingError(), ConnectionError::pairingMismatch());

    // Gives any late reaction time to happen before checking that the source is still only
    // waiting.
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(source->managedState(), State::awaitingPeer());
    EXPECT_FALSE(source->state->transferEngine());
    EXPECT_FALSE(source->state->connectionManager().transferSession());
    // The source posts nothing about either failed attempt, only its start and advertising.
    EXPECT_EQ(eventsOf(*source), (QList<QByteArray>{
                                     envelope("old-laptop", "start", sourceStart, "ann@example.org"),
                                     envelope("old-laptop", "source_advertising", {}, "ann@example.org"),
                                 }));
    // Nothing reached bob's home.
    EXPECT_TRUE(filesIn(bobHome).isEmpty());
}

// With two sources announced, a rejected one is skipped and the search continues to the next,
// which completes the run.
TEST_F(ManagedMigrationTest, ARejectedSourceIsPassedOverForOneThatProvesTheSecret)
{
    // Shared so that the copy held by the connected lambda keeps the list alive, and this test can
    // still read it afterwards.
    std::shared_ptr<QList<State>> states = std::make_shared<QList<State>>();
    const auto destination = startDestination([states](ManagedModeCoordinator& coordinator) {
        // The coordinator is also the connection's context, so the slot is disconnected when the
        // coordinator is destroyed.
        QObject::connect(&coordinator, &ManagedModeCoordinator::stateChanged, &coordinator,
                         [states, &coordinator] { states->append(coordinator.state()); });
    });
    // Listed first.
    const auto rogue = start("aaa-laptop", sourceProfile("a secret of another organisation"));
    // The valid source is started second and announced alongside the rogue, so the destination
    // meets the rogue first.
    const auto source = start("old-laptop", sourceProfile());
    // Waits until both sources have been discovered before waking the destination, so it sees both
    // in one look.
    wakeWhenSeen(*destination, 2);
    ASSERT_TRUE(destination->runToEnd());
    ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));

    const QString aaa = QStringLiteral("aaa-laptop");
    const QString old = QStringLiteral("old-laptop");
    // Turned away, the search goes on and is what is shown.
    EXPECT_EQ(*states, (QList<State>{State::awaitingPeer(), State::attestating(aaa), State::pairing(aaa),
                                     State::awaitingPeer(), State::attestating(old), State::pairing(old),
                                     State::ready(old), State::transferring(), State::complete()}));
    // The valid source's files arrived.
    EXPECT_EQ(readFile(bobHome + QStringLiteral("/Documents/report.txt")), "quarterly numbers\n");
    // The rogue is left waiting, with no engine and one failed attempt of its own.
    EXPECT_EQ(rogue->managedState(), State::awaitingPeer());
    EXPECT_FALSE(rogue->state->transferEngine());
    EXPECT_EQ(rogue->state->connectionManager().pairingManager().failedAttempts(), 1);
}

// The source's program was killed and its goodbye lost: the destination first finds its old
// announcement, which leads to a port that refuses. It keeps looking, and takes the source as
// soon as it is announced again, or, when the old entry is only refreshed in place, when it
// tries the entry again a while later.
TEST_F(ManagedMigrationTest, AStaleAnnouncementIsPassedOverUntilTheSourceIsThereAgain)
{
    // Opens a listening socket only to learn a free local port, then closes it, so a connection to
    // that port is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 refusing = closed.serverPort();
    closed.close();
    // The detail the destination posts when it cannot reach the announced port.
    const QByteArray unreachable = R"({"err":"Could not connect to the source computer."})";

    // The destination's events of the cases before.
    qsizetype posted = 0;
    // Two ways of serving a stale entry. Either a dead announcement exists first and the source is
    // announced again later, or the live source's own entry resolves to the refusing port until
    // the override is cleared.
    for (const bool announcedAgain : {true, false}) {
        SCOPED_TRACE(announcedAgain ? "announced again" : "refreshed in place");
        auto states = std::make_shared<QList<State>>();
        int stale = 0;
        std::unique_ptr<test::ManagedMachine> source;
        // The stale entry is added before the destination starts, so its first real attempt goes
        // to the refusing port.
        if (announcedAgain)
            stale = network->addService({{QStringLiteral("old-laptop|ann|"), QStringLiteral("_zuvo._tcp"),
                                          QStringLiteral("local."), 1u},
                                         refusing});
        else
            network->resolvePortOverride = refusing;
        const auto destination = startDestination([states](ManagedModeCoordinator& coordinator) {
            QObject::connect(&coordinator, &ManagedModeCoordinator::stateChanged, &coordinator,
                             [states, &coordinator] { states->append(coordinator.state()); });
        });
        // In the refreshed case the real source is already announced; only its resolved port is
        // wrong.
        if (!announcedAgain) {
            source = start("old-laptop", sourceProfile());
            ASSERT_TRUE(test::waitUntil([&] { return source->state->pairing().isAdvertised(); }));
            wakeWhenSeen(*destination, 1);
        }
        // Advances the destination's poll until it has shown awaitingPeer twice. The second time
        // means it went back to searching after the refused connection.
        while (states->count(State::awaitingPeer()) < 2)
            ASSERT_TRUE(destination->advancePoll());
        // The destination's clock at the moment it was turned away; the time taken to retry is
        // measured from here.
        const std::chrono::nanoseconds turnedAway = destination->clock.monotonic();
        if (announcedAgain) {
            // Withdraws the dead entry and announces the real source, which is a new entry the
            // destination can take at once.
            network->removeService(stale);
            source = start("old-laptop", sourceProfile());
            ASSERT_TRUE(test::waitUntil([&] { return source->state->pairing().isAdvertised(); }));
            wakeWhenSeen(*destination, 1);
        } else {
            // Only the port the same entry resolves to changes. The destination must come back to
            // that entry after its unreachable-retry delay.
            network->resolvePortOverride.reset();
        }
        ASSERT_TRUE(destination->runToEnd());
        ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));

        EXPECT_EQ(destination->managedState(), State::complete());
        EXPECT_EQ(source->managedState(), State::complete());
        EXPECT_EQ(readFile(bobHome + QStringLiteral("/Documents/report.txt")), "quarterly numbers\n");
        // In the refreshed case, one poll interval of slack is allowed, because the retry is
        // noticed only at the next poll after the delay has passed.
        const std::chrono::nanoseconds waited = destination->clock.monotonic() - turnedAway;
        if (announcedAgain)
            EXPECT_LT(waited, ManagedModeCoordinator::kUnreachableRetry) << "tried as soon as it was announced";
        else
            EXPECT_GE(waited + ManagedModeCoordinator::kPollInterval, ManagedModeCoordinator::kUnreachableRetry)
                << "tried again a while later";
        const QString old = QStringLiteral("old-laptop");
        // Both cases start the same way: try old-laptop, pair, be refused, and return to
        // searching.
        EXPECT_EQ(states->mid(0, 4), (QList<State>{State::awaitingPeer(), State::attestating(old),
                                                  State::pairing(old), State::awaitingPeer()}));
        const QList<QByteArray> events = eventsOf(*destination).mid(posted);
        posted += events.size();
        // Six events per pass. The third must be the unreachable pairing failure and the sixth the
        // completion; the three in between are not checked here.
        ASSERT_EQ(events.size(), 6);
        EXPECT_TRUE(events[2].contains(R"("event":"managed.pairing_failed")")) << events[2].toStdString();
        EXPECT_TRUE(events[2].contains(unreachable)) << events[2].toStdString();
        EXPECT_TRUE(events[5].contains(R"("event":"managed.complete")")) << events[5].toStdString();

        // Resets bob's home so the next pass's checks see only that pass's files.
        ASSERT_TRUE(QDir(bobHome).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(bobHome));
    }
}

// Files that cannot land where a file stands in place of their folder: while others land, no
// side calls the run complete; when none does, the failure says why. Either way the files, and
// the folders that could not be made for them, are named, grouped by what kept them, the most
// frequent first.
TEST_F(ManagedMigrationTest, ARunWithAFailedFileIsNotCalledComplete)
{
    // One blocking setup per case, and the state and last event it must produce on both sides.
    struct Case {
        const char* name;
        // Files in bob's home where the source's folders must go.
        QStringList blocking;
        // partial when some files moved, failed when none did.
        State::Kind kind;
        // What the reason says before it names the failed files.
        QString counts;
        // The number of files that landed. 4 - moved is the number of file errors expected.
        qsizetype moved;
        QByteArray event;
    };
    const std::vector<Case> cases = {
        {"one file failed", {QStringLiteral("Desktop")}, State::Kind::partial,
         CountText::of(3, QStringLiteral("file")) + QStringLiteral(" moved, ")
             + CountText::of(1, QStringLiteral("file")) + QStringLiteral(" failed, ")
             + CountText::of(1, QStringLiteral("category issue")) + QStringLiteral("."),
         3, "partial"},
        {"every file failed", {QStringLiteral("Desktop"), QStringLiteral("Documents")}, State::Kind::failed,
         QStringLiteral("Nothing was transferred: ") + CountText::of(4, QStringLiteral("file"))
             + QStringLiteral(" failed."),
         0, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A regular file is put where the source's folder must be created, so nothing can land
        // under it.
        for (const QString& file : c.blocking)
            dir.write(QStringLiteral("accounts/bob/") + file, "a file where the folder should be\n");
        const auto destination = startDestination();
        const auto source = start("old-laptop", sourceProfile());
        wakeWhenSeen(*destination, 1);
        ASSERT_TRUE(destination->runToEnd());
        ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));

        // Each failed file, and each folder that could not be made, by what kept it, as its own
        // issue says it: the folder that stood in the way named, never a temporary file. The
        // blocked Documents held more of them than the Desktop.
        const TransferProgress& received = destination->state->transfer().transferProgress();
        // Builds the "named" part of the reason. For Documents and then Desktop, it gathers the
        // entries whose reason mentions bob's home, that folder and a colon. It keeps the last
        // such reason, minus its final period, and lists the paths in parentheses. Groups are
        // joined with "; " and end with ".". An empty list gives just ".". The Documents-first
        // order matches the reason's most-frequent-first order in these cases.
        const auto named = [&](const QList<AccountedEntry>& entries) {
            QStringList groups;
            for (const QString& blocked : {QStringLiteral("Documents"), QStringLiteral("Desktop")}) {
                QString cause;
                QStringList paths;
                for (const AccountedEntry& entry : entries) {
                    // Checks every entry, grouped or not: no reason may name a temporary file.
                    EXPECT_FALSE(entry.reason.contains(QStringLiteral(".zuvo-"))) << entry.reason.toStdString();
                    if (entry.reason.contains(bobHome + QLatin1Char('/') + blocked + QLatin1Char(':'))) {
                        cause = entry.reason;
                        paths.append(entry.path);
                    }
                }
                if (cause.endsWith(QLatin1Char('.')))
                    cause.chop(1);
                if (!paths.isEmpty())
                    groups.append(cause + QStringLiteral(" (") + paths.join(QStringLiteral(", ")) + ')');
            }
            return groups.join(QStringLiteral("; ")) + '.';
        };
        // File errors are converted to AccountedEntry so that both lists go through the same
        // naming lambda.
        QList<AccountedEntry> failed;
        for (const FileError& failure : received.fileErrors())
            failed.append({failure.filePath, failure.categoryID, failure.error});
        ASSERT_EQ(failed.size(), 4 - c.moved);
        // The full expected reason: counts, then " Failed: " with the file groups, then " Category
        // issues: " with the folder groups.
        const QString reason = c.counts + QStringLiteral(" Failed: ") + named(failed)
            + QStringLiteral(" Category issues: ") + named(received.categoryIssues());
        // Source and destination must show the same state and post the same reason as the error of
        // their last event.
        for (const test::ManagedMachine* machine : {destination.get(), source.get()}) {
            SCOPED_TRACE(machine->device.toStdString());
            EXPECT_EQ(machine->managedState(), (State{c.kind, {}, {}, reason}));
            const QJsonObject last = QJsonDocument::fromJson(eventsOf(*machine).last()).object();
            EXPECT_EQ(last.value(QStringLiteral("event")).toString(),
                      QStringLiteral("managed.") + QLatin1String(c.event));
            const QJsonObject details = last.value(QStringLiteral("details")).toObject();
            EXPECT_EQ(details.value(QStringLiteral("error")).toString(), machine->managedState().reason);
            // Only a partial run posts its failed and moved counts, 1 and 3 here.
            if (c.kind == State::Kind::partial) {
                EXPECT_EQ(details.value(QStringLiteral("failed")).toString(), QStringLiteral("1"));
                EXPECT_EQ(details.value(QStringLiteral("files")).toString(), QStringLiteral("3"));
            }
        }

        // Removes the blocking files along with the rest of bob's home before the next case.
        ASSERT_TRUE(QDir(bobHome).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(bobHome));
    }
}

// What a run leaves of the person's on the source makes it no complete one either: both sides
// say what stayed and why, naming it, whether the source could not take it (a link, a pipe), the
// conflict policy kept the new computer's own file in its place, or the destination could not
// apply it (settings received for an account other than the one its program runs as). What an
// administrator set never moves, and is no such thing.
TEST_F(ManagedMigrationTest, WhatARunLeftBehindMakesItPartialOnBothSidesNamingIt)
{
    // A private dconf whose data sits under ann's .config, pointed at by this process. Settings
    // loaded below are then what the source reads.
    test::PrivateDconf annSettings(annHome + QStringLiteral("/.config"));
    ASSERT_TRUE(annSettings.isRunning());
    annSettings.applyToThisProcess();
    // Loads one interface setting and one lockdown setting. The expected reasons below name
    // neither, in line with the rule that what an administrator set is not reported as left
    // behind.
    ASSERT_TRUE(annSettings.dconf({QStringLiteral("load"), QStringLiteral("/org/gnome/desktop/")},
                                  "[interface]\ncolor-scheme='prefer-dark'\n\n"
                                  "[lockdown]\ndisable-command-line=true\n"));
    // Where the destination keeps settings it cannot apply, written as a path relative to the
    // home.
    const QString settingsFile = QStringLiteral("~/.config/_zuvo_settings/desktop.ini");
    const QString kept = QStringLiteral("Kept, not applied: only bob can apply these settings. Logged in as bob, run: "
                                        "dconf load /org/gnome/desktop/ < ")
        + settingsFile;
    // Prefix shared by the link and pipe cases: all four annFiles moved and one more entry did
    // not.
    const QString four = CountText::of(4, QStringLiteral("file")) + QStringLiteral(" moved, ");

    // Each case changes one home before its run through leave, may add one category to the
    // profile, and expects this reason on both sides.
    struct Case {
        const char* name;
        std::function<void()> leave;
        const char* category;
        QString reason;
    };
    const std::vector<Case> cases = {
        {"a link",
         [&] {
             // A relative symbolic link to report.txt. The source does not follow it and names it
             // as not moved.
             ASSERT_TRUE(QFile::link(QStringLiteral("report.txt"), annHome + QStringLiteral("/Documents/shortcut")));
         },
         nullptr,
         four + CountText::of(1, QStringLiteral("entry"), QStringLiteral("entries"))
             + QStringLiteral(" not moved. Not moved: A symbolic link is not followed (~/Documents/shortcut).")},
        {"a pipe",
         [&] {
             // A named pipe with mode 0600; mkfifo returns 0 on success. The source does not copy
             // it.
             ASSERT_EQ(::mkfifo(QFile::encodeName(annHome + QStringLiteral("/Desktop/pipe")).constData(), 0600), 0);
         },
         nullptr,
         four + CountText::of(1, QStringLiteral("entry"), QStringLiteral("entries"))
             + QStringLiteral(" not moved. Not moved: A named pipe is not copied (~/Desktop/pipe).")},
        {"a file of the new computer's kept by the policy, though the source's differs",
         [&] { dir.write(QStringLiteral("accounts/bob/Documents/report.txt"), "bob's own numbers, not ann's\n"); },
         nullptr,
         CountText::of(3, QStringLiteral("file")) + QStringLiteral(" moved, ")
             + CountText::of(1, QStringLiteral("file"))
             + QStringLiteral(" kept. Kept: \u201CSkip existing files\u201D kept the new computer's own file where the "
                              "old computer's differs (~/Documents/report.txt); copy the old computer's over by hand "
                              "where it is wanted.")},
        {"settings kept for another account", [] {}, "systemSettings",
         CountText::of(5, QStringLiteral("file")) + QStringLiteral(" moved, ")
             + CountText::of(1, QStringLiteral("category issue")) + QStringLiteral(". Category issues: ") + kept
             + QStringLiteral(" (") + settingsFile + QStringLiteral(").")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only this case's change is applied. Earlier cases' links, pipes and destination files
        // are removed at the end of each pass.
        c.leave();
        Profile profile = sourceProfile();
        // Only the settings case adds a category. The others run on userFiles alone.
        if (c.category) {
            profile.extra = "<key>zuvo.migrationCategories</key><array><string>userFiles</string><string>"
                + QByteArray(c.category) + "</string></array>";
        }
        const auto destination = startDestination();
        const auto source = start("old-laptop", profile);
        wakeWhenSeen(*destination, 1);
        ASSERT_TRUE(destination->runToEnd());
        ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));

        for (const test::ManagedMachine* machine : {destination.get(), source.get()}) {
            SCOPED_TRACE(machine->device.toStdString());
            // Both sides must end partial with exactly the case's reason, and post it as the error
            // of a managed.partial event.
            EXPECT_EQ(machine->managedState(), State::partial(c.reason));
            const QJsonObject last = QJsonDocument::fromJson(eventsOf(*machine).last()).object();
            EXPECT_EQ(last.value(QStringLiteral("event")).toString(), QStringLiteral("managed.partial"));
            EXPECT_EQ(last.value(QStringLiteral("details")).toObject().value(QStringLiteral("error")).toString(),
                      c.reason);
        }

        // Removes the link and the pipe whether or not this case made them. QFile::remove only
        // returns false for a path that does not exist.
        QFile::remove(annHome + QStringLiteral("/Documents/shortcut"));
        QFile::remove(annHome + QStringLiteral("/Desktop/pipe"));
        ASSERT_TRUE(QDir(bobHome).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(bobHome));
    }
}

// A file the new computer already has as a copy of the source's (the same size and time), kept
// by the policy, leaves nothing behind: the run is complete.
TEST_F(ManagedMigrationTest, AFileKeptAsACopyOfTheSourcesLeavesTheRunComplete)
{
    // Puts a byte-identical copy of report.txt in bob's home before the run.
    const QString copy = dir.write(QStringLiteral("accounts/bob/Documents/report.txt"),
                                   annFiles.value(QStringLiteral("Documents/report.txt")));
    struct stat original {};
    // Reads the original's access and modification times so the copy can be given the same ones.
    ASSERT_EQ(::stat(QFile::encodeName(annHome + QStringLiteral("/Documents/report.txt")).constData(), &original), 0);
    // utimensat takes the access time first and the modification time second. The copy then
    // matches the source's file in size and time.
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0), 0);

    const auto destination = startDestination();
    const auto source = start("old-laptop", sourceProfile());
    wakeWhenSeen(*destination, 1);
    ASSERT_TRUE(destination->runToEnd());
    ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));

    for (const test::ManagedMachine* machine : {destination.get(), source.get()}) {
        SCOPED_TRACE(machine->device.toStdString());
        EXPECT_EQ(machine->managedState(), State::complete());
        const QJsonObject last = QJsonDocument::fromJson(eventsOf(*machine).last()).object();
        EXPECT_EQ(last.value(QStringLiteral("event")).toString(), QStringLiteral("managed.complete"));
        // Three files moved. The copy kept in place is not counted, yet the run is still complete.
        EXPECT_EQ(last.value(QStringLiteral("details")).toObject().value(QStringLiteral("files")).toString(),
                  QStringLiteral("3"));
    }
}

TEST_F(ManagedMigrationTest, WithoutAnEngineTheDestinationFailsPostsWhyAndLetsTheSourceGo)
{
    const auto destination = startDestination();
    // Something takes the role away while pairing.
    QObject::connect(&destination->coordinator(), &ManagedModeCoordinator::stateChanged, destination->state.get(),
                     [&] {
                         if (destination->managedState().kind == State::Kind::pairing)
                             destination->state->setDeviceRole(std::nullopt);
                     });
    const auto source = start("old-laptop", sourceProfile());
    wakeWhenSeen(*destination, 1);
    ASSERT_TRUE(destination->runToEnd());
    ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));

    // The destination fails with the engine error and no engine.
    EXPECT_EQ(destination->managedState(), State::failed(QStringLiteral("Failed to create transfer engine")));
    EXPECT_FALSE(destination->state->transferEngine());
    // The destination posts failed directly after awaiting_peer, with no ready or pairing_failed
    // event between them.
    EXPECT_EQ(eventsOf(*destination),
              (QList<QByteArray>{
                  envelope("new-laptop", "start", destinationStart),
                  envelope("new-laptop", "awaiting_peer"),
                  envelope("new-laptop", "failed", R"({"error":"Failed to create transfer engine","mismatches":"0"})"),
              }));
    // The source is let go as failed, with five events of which the last is managed.failed, and
    // bob's home stays empty.
    EXPECT_EQ(source->managedState().kind, State::Kind::failed);
    const QList<QByteArray> sourceEvents = eventsOf(*source);
    ASSERT_EQ(sourceEvents.size(), 5);
    EXPECT_TRUE(sourceEvents[4].contains(R"("event":"managed.failed")")) << sourceEvents[4].toStdString();
    EXPECT_TRUE(filesIn(bobHome).isEmpty());
}

// The destination's program is asked to end while it pairs with a source that does not answer:
// one whose address does not resolve (its link is down), one that takes the connection and never
// completes the handshake (its program stopped), or one that completes it and never answers the
// proof. The end is posted at once, whatever the source does.
TEST_F(ManagedMigrationTest, ADestinationEndedWhilePairingPostsItsEndWhateverItsSourceDoes)
{
    // Each case stops the source at a different point of pairing: before the address resolves, in
    // the TLS handshake, or after it.
    struct Case {
        const char* what;
        bool resolves;
        bool completesTls;
    };
    for (const Case& c : {Case{"unresolved", false, false}, Case{"frozen in the handshake", true, false},
                          Case{"silent after the handshake", true, true}}) {
        SCOPED_TRACE(c.what);
        // Listens and so accepts TCP connections, but nothing here ever handshakes on them.
        QTcpServer frozen;
        ASSERT_TRUE(frozen.listen(QHostAddress::LocalHost));
        // A TLS listener with its own temporary identity, for the case that gets through the
        // handshake and then never answers.
        CertificateManager certificates(clock);
        certificates.createEphemeralIdentity();
        TlsListener silent(certificates.makeTLSParameters(true));
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
        std::vector<std::shared_ptr<TransferSession>> accepted;
        // Accepted sessions are stored so they stay alive after this slot returns, and each is
        // connected.
        QObject::connect(&silent, &TlsListener::sessionAccepted, &silent,
                         [&](std::shared_ptr<TransferSession> session) {
                             accepted.push_back(session);
                             session->connect();
                         });
        const auto destination = startDestination();
        // The frozen port serves both the unresolved case and the handshake case. In the
        // unresolved case it is never reached, because resolution is held.
        const quint16 port = c.completesTls ? silent.serverPort() : frozen.serverPort();
        const int token = network->addService(
            {{QStringLiteral("old-laptop|ann|"), QStringLiteral("_zuvo._tcp"), QStringLiteral("local."), 1u}, port});
        ASSERT_TRUE(test::waitUntil([&] { return destination->state->connectionManager().discoveredPeers().size() == 1; }));
        // Holding resolution keeps the address from ever resolving in the first case.
        network->holdResolve = !c.resolves;
        destination->wake();
        // Waits until the destination is in pairing, then spins a little longer so it is really
        // waiting on the source.
        ASSERT_TRUE(test::waitUntil([&] { return destination->managedState().kind == State::Kind::pairing; }));
        test::spinFor(std::chrono::milliseconds(50));

        // The program waits for the flow's end a while, on its clock.
        bool over = false;
        // The coroutine lambda has no captures and takes its references as parameters. Parameters
        // are kept in the coroutine frame; captures would live in the lambda object, which is
        // destroyed at the end of this statement while the task is still suspended.
        QCoro::Task<> ending = [](TransferController& transfer, bool& over) -> QCoro::Task<> {
            co_await transfer.endWithProgram();
            over = true;
        }(destination->state->transfer(), over);
        // Spins and then moves the destination's clock one poll step at a time, until the ending
        // finishes or the clock has gone past the end limit, so every possible ending time is
        // covered.
        for (auto passed = std::chrono::milliseconds(0); !over && passed <= TransferController::kEndLimit;
             passed += TransferController::kEndPoll) {
            test::spinFor(std::chrono::milliseconds(20));
            destination->clock.advance(TransferController::kEndPoll);
        }
        // Runs the ending task to completion. The destination's state and last event must both
        // name the close before transfer.
        ASSERT_TRUE(test::run(std::move(ending)));
        const QString ended = QStringLiteral("zuvo was closed on this computer before the transfer started.");
        EXPECT_EQ(destination->managedState(), State::failed(ended));
        EXPECT_EQ(eventsOf(*destination).last(),
                  envelope("new-laptop", "failed", R"({"error":")" + ended.toUtf8() + R"(","mismatches":"0"})"));
        // Withdraws the fake announcement and lets resolution run again, so the next case starts
        // from scratch.
        network->removeService(token);
        network->holdResolve = false;
    }
}

// A file that differs here from the source's after it landed fails the verification: both sides
// say which file, and what to do about it, in what they show and post. Someone here wrote to it
// (it is no longer as it landed): it is kept, and copying the source's over it is left to a
// person. Its bytes changed and nothing else did: copying it again, or a migration that replaces
// files, mends it.
struct Differing {
    // The name is used as the parameter's test name and as its printed name.
    const char* name;
    // The bytes change, and the length and the time stay.
    bool damagedInPlace;
    // The advice that must follow the named file in the verification failure's reason.
    const char* advice;
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const Differing& differing, std::ostream* out)
{
    *out << differing.name;
}

// Runs the fixture once for each entry of kDiffering.
class DifferingFileTest : public ManagedMigrationTest, public ::testing::WithParamInterface<Differing> {
};

TEST_P(DifferingFileTest, FailsTheVerificationByNameWithAdviceThatFits)
{
    const Differing& c = GetParam();
    const auto destination = startDestination();
    // The first file to land is changed behind the engine's back.
    QString tampered;
    // Each time the engine changes, a hook is attached to its progress, provided an engine now
    // exists.
    QObject::connect(&destination->state->transfer(), &TransferController::transferEngineChanged, destination->state.get(), [&] {
        TransferEngine* engine = destination->state->transferEngine();
        if (!engine)
            return;
        // Acts only when exactly one file has completed. It changes the first of annFiles in key
        // order that exists in bob's home and opens, then records it as "~/" plus its relative
        // path and stops.
        const auto tamper = [this, engine, &tampered, &c] {
            if (engine->progress().filesCompleted() != 1)
                return;
            for (const QString& relative : annFiles.keys()) {
                QFile landed(bobHome + QLatin1Char('/') + relative);
                if (!landed.exists() || !landed.open(QIODevice::ReadWrite))
                    continue;
                // Flips one bit of the first byte, then restores the modification time, so the
                // length and time match while the content does not.
                if (c.damagedInPlace) {
                    const QDateTime modified = landed.fileTime(QFileDevice::FileModificationTime);
                    const char first = landed.read(1).at(0);
                    landed.seek(0);
                    landed.write(QByteArray(1, char(first ^ 0x20)));
                    landed.flush();
                    landed.setFileTime(modified, QFileDevice::FileModificationTime);
                } else {
                    // Appends text, which changes both the length and the modification time.
                    landed.seek(landed.size());
                    landed.write("tampered");
                }
                tampered = QStringLiteral("~/") + relative;
                return;
            }
        };
        QObject::connect(&engine->progress(), &TransferProgress::filesCompletedChanged, engine, tamper);
    });
    const auto source = start("old-laptop", sourceProfile());
    wakeWhenSeen(*destination, 1);
    ASSERT_TRUE(destination->runToEnd());
    ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));

    // The tamper hook must have found and changed a file, or the checks below would prove nothing.
    ASSERT_FALSE(tampered.isEmpty());
    EXPECT_TRUE(network->services().isEmpty()) << "the source's run has ended: it is advertised no more";
    // A no-break space separates the count from "file". The path and the case's advice follow.
    const QString reason =
        QStringLiteral("1\u00A0file did not pass verification: ") + tampered + QLatin1Char('.') + QString::fromUtf8(c.advice);
    // The source records exactly the tampered file as a verification mismatch.
    EXPECT_EQ(source->state->transfer().transferProgress().verificationMismatches(), QStringList{tampered});
    for (const auto* machine : {source.get(), destination.get()}) {
        SCOPED_TRACE(machine->device.toStdString());
        EXPECT_EQ(machine->managedState(), State::failed(reason));
        const QByteArray last = eventsOf(*machine).last();
        EXPECT_TRUE(last.contains(R"("event":"managed.failed")")) << last.toStdString();
        // Slashes travel escaped.
        EXPECT_TRUE(last.contains(R"("details":{"error":")" + reason.toUtf8().replace("/", "\\/")
                                  + R"(","mismatches":"1"})"))
            << last.toStdString();
    }
}

// A file written to after it landed is kept, with advice to copy the old file over by hand. A file
// damaged in place can be copied again, or fixed by a run that overwrites.
const Differing kDiffering[] = {
    {"WrittenToHere", false,
     " It was changed on the new computer after it arrived and is kept as it is there: copy the old computer's over "
     "by hand where it is wanted."},
    {"DamagedInPlace", true,
     " The copies on the new computer differ from the files on the old computer: copy them again from the old "
     "computer, or start the migration again with the conflict policy \u201COverwrite destination\u201D."},
};
// Names each instantiated test after its parameter's name.
INSTANTIATE_TEST_SUITE_P(Verification, DifferingFileTest, ::testing::ValuesIn(kDiffering),
                         [](const auto& info) { return std::string(info.param.name); });

// The source closes its end of the connection in the middle of the transfer, as its program
// does when it ends: the destination's screen and post say that the other computer ended the
// session, and that the migration goes on once both programs start again.
TEST_F(ManagedMigrationTest, AnEndedSessionSaysTheMigrationGoesOnWhenBothStartAgain)
{
    const auto destination = startDestination();
    const auto source = start("old-laptop", sourceProfile());
    // After the destination's first file completes, the source is told to disconnect with
    // connectionLost. singleShot defers the disconnect to the source's event loop instead of
    // running it inside the progress signal.
    QObject::connect(&destination->state->transfer(), &TransferController::transferEngineChanged, destination->state.get(), [&] {
        TransferEngine* engine = destination->state->transferEngine();
        if (!engine)
            return;
        QObject::connect(&engine->progress(), &TransferProgress::filesCompletedChanged, engine, [&source, engine] {
            if (engine->progress().filesCompleted() == 1)
                QTimer::singleShot(0, source->state.get(), [&source] {
                    source->state->connectionManager().disconnect(DisconnectionReason::connectionLost);
                });
        });
    });
    wakeWhenSeen(*destination, 1);
    ASSERT_TRUE(destination->runToEnd());

    // The reason shown and posted on the destination; the source's side is not checked here.
    const QString reason = QStringLiteral("The other computer ended the session. The migration goes on from "
                                          "where it stopped once zuvo is started again on both computers.");
    EXPECT_EQ(destination->managedState(), State::failed(reason));
    // The destination's last event is failed, with this reason and no mismatches.
    EXPECT_EQ(eventsOf(*destination).last(),
              envelope("new-laptop", "failed", R"({"error":")" + reason.toUtf8() + R"(","mismatches":"0"})"));
}

} // namespace
} // namespace zuvo
