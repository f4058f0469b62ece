// One managed machine on its own: the checks before any network activity, discovery and the
// choice of a source.
#include "ManagedMachines.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using State = ManagedModeCoordinator::State;
using Kind = State::Kind;

constexpr const char* kManagedLog = "com.zuvo.app.ManagedModeCoordinator";

// Fixture joining gtest with test::ManagedMachines, which supplies start(), the shared sink and
// fake network, envelope(), eventsOf(), dir and bobHome used by every test below.
class ManagedModeCoordinatorTest : public ::testing::Test, protected test::ManagedMachines {
protected:
    // Records every state the machine's coordinator enters.
    static std::shared_ptr<QList<State>> recordStates(ManagedModeCoordinator& coordinator)
    {
        // Held through a shared_ptr that the lambda captures by value, so the list lives on after
        // this helper returns and can still be read once the machine has finished.
        auto states = std::make_shared<QList<State>>();
        // The coordinator is both sender and context, so Qt drops the connection when it is
        // destroyed and the captured reference is never used after that; the slot reads state() at
        // emission time, not a signal argument.
        QObject::connect(&coordinator, &ManagedModeCoordinator::stateChanged, &coordinator,
                         [states, &coordinator] { states->append(coordinator.state()); });
        return states;
    }
};

TEST_F(ManagedModeCoordinatorTest, MissingKeysStopBeforeAnythingElse)
{
    // Fifteen bytes, and the case below expects zuvo.managedPairingSecret reported as missing, so
    // a secret this short counts as absent, not just an unset one.
    const QByteArray shortSecret = "fifteen chars!!";
    struct Case {
        const char* name;
        Profile profile;
        QStringList keys;
        QByteArray keysDetail;
        // Posted last, as every failure is.
        QByteArray failedDetail;
    };
    // Each failed detail is missing + the keys + none; e.g. "neither" gives an error ending
    // "zuvo.userPrincipal, zuvo.managedPairingSecret" with ", " between keys, while keysDetail
    // joins them with a bare ",".
    const QByteArray missing = R"({"error":"The configuration profile is missing required keys: )";
    const QByteArray none = R"(","mismatches":"0"})";
    // "blank principal" shows a whitespace-only principal ("   ") counts as missing even on a
    // source; "no telemetry" passes false as the profile's telemetry flag, so its two expected
    // details stay empty and nothing at all is posted.
    const std::vector<Case> cases = {
        {"neither", {"destination", std::nullopt, std::nullopt}, {"zuvo.userPrincipal", "zuvo.managedPairingSecret"},
         R"({"keys":"zuvo.userPrincipal,zuvo.managedPairingSecret"})",
         missing + "zuvo.userPrincipal, zuvo.managedPairingSecret" + none},
        {"blank principal", {"source", QByteArray("   "), QByteArray(kSecret)}, {"zuvo.userPrincipal"},
         R"({"keys":"zuvo.userPrincipal"})", missing + "zuvo.userPrincipal" + none},
        {"short secret", {"destination", QByteArray("bob@example.org"), shortSecret}, {"zuvo.managedPairingSecret"},
         R"({"keys":"zuvo.managedPairingSecret"})", missing + "zuvo.managedPairingSecret" + none},
        {"no telemetry", {"destination", std::nullopt, QByteArray(kSecret), {}, false}, {"zuvo.userPrincipal"}, {}, {}},
    };
    // Every case starts a new machine, but the sink is shared across cases, hence the request
    // count taken before each start.
    for (const Case& c : cases) {
        int attested = 0;
        const qsizetype posted = sink.requests().size();
        // The setup callback installs an attestation hook that only counts calls; attested staying
        // 0 shows the key check runs before any enrolment test.
        const auto machine = start("new-laptop", c.profile, [&](ManagedModeCoordinator& coordinator) {
            coordinator.setAttestLocalDevice([&] {
                ++attested;
                return SourceAttestation::Outcome::enrolled();
            });
        });
        // ASSERT rather than EXPECT, so a machine that never finishes ends the test instead of
        // checking a half-run state.
        ASSERT_TRUE(test::waitUntil([&] { return *machine->finished; })) << c.name;

        EXPECT_EQ(machine->managedState(), State::missingKeys(c.keys)) << c.name;
        EXPECT_EQ(attested, 0) << c.name;
        // No role is assigned, nothing is discovered and no categories are loaded: the missing
        // keys stop the run before any of these steps.
        EXPECT_FALSE(machine->state->deviceRole()) << c.name;
        EXPECT_EQ(machine->state->connectionManager().state(), ConnectionState::idle()) << c.name;
        EXPECT_TRUE(machine->state->categoryManager().categories().isEmpty()) << c.name;

        const QByteArray principal = c.profile.principal.value_or(QByteArray());
        // An absent principal is sent as nullptr, while a blank one ("   ") is still passed as
        // given, so the envelopes differ between "neither" and "blank principal".
        const char* sentPrincipal = c.profile.principal ? principal.constData() : nullptr;
        const QByteArray role = c.profile.role;
        // With telemetry off the expected list is empty: not even the start envelope is posted.
        const QList<QByteArray> expected = c.profile.telemetry
            ? QList<QByteArray>{envelope("new-laptop", "start",
                                         R"({"requireManagedSource":"false","role":")" + role + R"(","source":"auto"})",
                                         sentPrincipal),
                                envelope("new-laptop", "missing_keys", c.keysDetail, sentPrincipal),
                                envelope("new-laptop", "failed", c.failedDetail, sentPrincipal)}
            : QList<QByteArray>{};
        // Counts only requests added by this case; the next line relies on eventsOf() lining up
        // with sink.requests() so mid(posted) skips earlier cases' events.
        EXPECT_EQ(sink.requests().size() - posted, expected.size()) << c.name;
        EXPECT_EQ(eventsOf(*machine).mid(posted), expected) << c.name;
    }
}

TEST_F(ManagedModeCoordinatorTest, AnUnenrolledMachineStopsWhateverItsRole)
{
    // The reason holds a '/', which the expected JSON details below carry escaped as "\/".
    const QString reason = QStringLiteral("MDM enrollment: No (not /Users-approved)");
    for (const char* role : {"destination", "source"}) {
        const qsizetype posted = sink.requests().size();
        Profile profile;
        profile.role = role;
        // extra is a raw plist fragment added to the profile; requireManagedSource true is what
        // makes the coordinator call the attestation hook at all.
        profile.extra = "<key>zuvo.requireManagedSource</key><true/>";
        const auto machine = start("new-laptop", profile, [&](ManagedModeCoordinator& coordinator) {
            coordinator.setAttestLocalDevice([&] { return SourceAttestation::Outcome::notEnrolled(reason); });
        });
        ASSERT_TRUE(test::waitUntil([&] { return *machine->finished; })) << role;

        // The state keeps the attestation reason; the posted events repeat it as
        // attestation_failed, then as the failed error with mismatches "0".
        EXPECT_EQ(machine->managedState(), State::attestationFailed(reason)) << role;
        EXPECT_FALSE(machine->state->deviceRole()) << role;
        EXPECT_EQ(machine->state->connectionManager().state(), ConnectionState::idle()) << role;
        EXPECT_EQ(eventsOf(*machine).mid(posted),
                  (QList<QByteArray>{
                      envelope("new-laptop", "start",
                               R"({"requireManagedSource":"true","role":")" + QByteArray(role) + R"(","source":"auto"})"),
                      envelope("new-laptop", "attestation_failed",
                               R"x({"reason":"MDM enrollment: No (not \/Users-approved)"})x"),
                      envelope("new-laptop", "failed",
                               R"x({"error":"MDM enrollment: No (not \/Users-approved)","mismatches":"0"})x"),
                  }))
            << role;
    }

    // Enrolled, it goes on to its flow.
    Profile profile;
    // The default Profile has the destination role, as deviceRole at the end confirms.
    profile.extra = "<key>zuvo.requireManagedSource</key><true/>";
    const auto enrolled = start("new-laptop", profile, [](ManagedModeCoordinator& coordinator) {
        coordinator.setAttestLocalDevice([] { return SourceAttestation::Outcome::enrolled(); });
    });
    // Waits for awaitingPeer rather than finished, since an enrolled machine goes on to discovery
    // and would only end at its time-out.
    ASSERT_TRUE(test::waitUntil([&] { return enrolled->managedState() == State::awaitingPeer(); }));
    EXPECT_EQ(enrolled->state->deviceRole(), DeviceRole::destination);
}

// A destination that has no account to receive into stops before it looks for anyone, and says
// why, posting the failure as every failure does; so does one whose principal names no account
// at all.
TEST_F(ManagedModeCoordinatorTest, ADestinationWithoutItsAccountFailsBeforeDiscovering)
{
    struct Case {
        const char* device;
        const char* principal;
        const char* reason;
    } cases[] = {
        {"new-laptop", "carol@example.org", R"(No local account named "carol" to migrate into)"},
        {"other-laptop", "@example.org", "No destination account: the profile's user principal names no account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.principal);
        Profile profile;
        profile.principal = QByteArray(c.principal);
        const auto machine = start(c.device, profile);
        ASSERT_TRUE(test::waitUntil([&] { return *machine->finished; }));

        EXPECT_EQ(machine->managedState(), State::failed(QString::fromUtf8(c.reason)));
        // Connection state still idle shows discovery was never started.
        EXPECT_EQ(machine->state->connectionManager().state(), ConnectionState::idle()) << "nobody was looked for";
        // json::dump quotes and escapes the reason, so the inner quotes around carol arrive as \"
        // inside the JSON string.
        EXPECT_EQ(eventsOf(*machine),
                  (QList<QByteArray>{
                      envelope(c.device, "start",
                               R"({"requireManagedSource":"false","role":"destination","source":"auto"})", c.principal),
                      envelope(c.device, "account_missing", R"({"reason":)" + json::dump(Json(c.reason)) + "}",
                               c.principal),
                      envelope(c.device, "failed",
                               R"({"error":)" + json::dump(Json(c.reason)) + R"(,"mismatches":"0"})", c.principal),
                  }));
    }
}

TEST_F(ManagedModeCoordinatorTest, NoSourceWithinTheDiscoveryTimeout)
{
    // Captures the coordinator's log lines so the state transitions can be compared at the end.
    test::LogCapture log(kManagedLog);
    int attested = 0;
    const auto machine = start("new-laptop", {}, [&](ManagedModeCoordinator& coordinator) {
        coordinator.setDiscoveryTimeout(1s);
        coordinator.setAttestLocalDevice([&] {
            ++attested;
            return SourceAttestation::Outcome::enrolled();
        });
    });
    // First poll: the machine reaches awaitingPeer with the connection manager discovering; the
    // second poll carries it past the 1s time-out.
    ASSERT_TRUE(machine->advancePoll());
    EXPECT_EQ(machine->managedState(), State::awaitingPeer());
    EXPECT_EQ(machine->state->connectionManager().state(), ConnectionState::discovering());
    ASSERT_TRUE(machine->advancePoll());
    ASSERT_TRUE(test::waitUntil([&] { return *machine->finished; }));

    EXPECT_EQ(machine->managedState(), State::failed(QStringLiteral("No peer discovered within 1s")));
    EXPECT_EQ(machine->state->deviceRole(), DeviceRole::destination);
    EXPECT_EQ(attested, 0) << "enrolment is tested only when the profile asks";
    EXPECT_EQ(eventsOf(*machine),
              (QList<QByteArray>{
                  envelope("new-laptop", "start", R"({"requireManagedSource":"false","role":"destination","source":"auto"})"),
                  envelope("new-laptop", "awaiting_peer"),
                  envelope("new-laptop", "discovery_timeout", {}, "bob@example.org", "2026-01-05T12:00:01Z"),
                  envelope("new-laptop", "failed", R"({"error":"No peer discovered within 1s","mismatches":"0"})",
                           "bob@example.org", "2026-01-05T12:00:01Z"),
              }));
    // Only the two state changes are logged.
    EXPECT_EQ(log.texts(), (QStringList{QStringLiteral("Managed state: awaitingPeer"),
                                        QStringLiteral("Managed state: failed(No peer discovered within 1s)")}));
}

// Without the network's discovery service neither machine can ever meet the other: each ends at
// once with the service's reason, shown and posted, instead of waiting (the source for ever, the
// destination for its discovery time-out).
TEST_F(ManagedModeCoordinatorTest, ADiscoveryServiceThatIsNotRunningEndsEitherSideAtOnce)
{
    const QString why = QStringLiteral("the local-network discovery service (avahi-daemon) is not running or cannot be reached");
    struct Case {
        const char* device;
        const char* role;
        const char* principal;
        QString reason;
        QList<QByteArray> events;
    };
    const std::vector<Case> cases = {
        {"new-laptop", "destination", "bob@example.org", QStringLiteral("Could not look for the source computer: ") + why,
         {"start", "awaiting_peer", "failed"}},
        // Nothing says it advertises when it could not.
        {"old-laptop", "source", "ann@example.org", QStringLiteral("Could not advertise this computer: ") + why,
         {"start", "failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        // Both failures are armed in each case: the destination only browses and the source only
        // registers, so each case meets just one of them.
        network->failNextBrowse = why;
        network->failNextRegistration = why;
        Profile profile;
        profile.role = c.role;
        profile.principal = QByteArray(c.principal);
        const auto machine = start(c.device, profile);
        // Never woken from a poll: the end comes without the discovery time-out's passing.
        ASSERT_TRUE(test::waitUntil([&] { return *machine->finished; }));

        EXPECT_EQ(machine->managedState(), State::failed(c.reason));
        const QList<QByteArray> events = eventsOf(*machine);
        ASSERT_EQ(events.size(), c.events.size());
        for (qsizetype i = 0; i < events.size(); ++i)
            EXPECT_TRUE(events[i].contains(R"("event":"managed.)" + c.events[i] + "\"")) << events[i].toStdString();
        // The error detail starts with the dumped reason and is followed by a comma, as the
        // mismatches field comes after it.
        EXPECT_TRUE(events.last().contains(R"("details":{"error":)" + json::dump(Json(c.reason.toStdString())) + ","))
            << events.last().toStdString();
        // Cleared so later tests sharing this network do not meet the failures.
        network->failNextBrowse.clear();
        network->failNextRegistration.clear();
    }
}

// A source moves the home it runs in under the name of the account whose home it is: a profile
// naming anyone else, or a home that is no account's, stops it before it advertises anything.
TEST_F(ManagedModeCoordinatorTest, ASourceWhosePrincipalIsNotItsHomesOwnerStopsBeforeAdvertising)
{
    const QString annHome = dir.mkdir(QStringLiteral("ann-home"));
    const QString elsewhere = dir.mkdir(QStringLiteral("elsewhere"));
    test::FakeAccounts oldLaptop;
    // ann lives at annHome; carol is added with a home of the fake's choosing, so annHome belongs
    // to ann alone.
    oldLaptop.addAt(QStringLiteral("ann"), annHome);
    oldLaptop.add(QStringLiteral("carol"));
    // Suffix shared by the three cases run in ann's home; the fourth case, run in a folder no
    // account owns, gets its own message.
    const QString inAnnsHome = QStringLiteral(", but zuvo runs in ann's home, %1. Nothing is moved under another "
                                              "account's name: correct zuvo.userPrincipal, or start zuvo in the home "
                                              "of the account it names.")
                                   .arg(annHome);
    struct Case {
        const char* principal;
        QString home;
        QString reason;
    };
    const std::vector<Case> cases = {
        {"carol@example.org", annHome, QStringLiteral("The profile's user principal names carol") + inAnnsHome},
        {"dave@example.org", annHome,
         QStringLiteral("The profile's user principal names dave, who has no account on this computer") + inAnnsHome},
        {"@example.org", annHome, QStringLiteral("The profile's user principal names no account") + inAnnsHome},
        {"ann@example.org", elsewhere,
         QStringLiteral("zuvo runs in %1, which is the home of no account on this computer. Start zuvo as the account "
                        "whose home is to move, or as root with that home as its home folder.")
             .arg(elsewhere)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.principal);
        Profile profile;
        profile.role = "source";
        profile.principal = QByteArray(c.principal);
        Runner runner;
        runner.accountScan = oldLaptop.scan(QStringLiteral("ann"));
        runner.home = c.home;
        std::shared_ptr<QList<State>> states;
        const qsizetype posted = sink.requests().size();
        const auto machine = start("old-laptop", profile,
                                   [&](ManagedModeCoordinator& coordinator) { states = recordStates(coordinator); },
                                   runner);
        ASSERT_TRUE(test::waitUntil([&] { return *machine->finished; }));

        // The only state entered is failed: the source never reaches awaitingPeer, so it never
        // advertises.
        EXPECT_EQ(*states, QList<State>{State::failed(c.reason)});
        const QList<QByteArray> events = eventsOf(*machine).mid(posted);
        // Exactly start and failed are posted, with nothing between them.
        ASSERT_EQ(events.size(), 2);
        EXPECT_TRUE(events[0].contains(R"("event":"managed.start")")) << events[0].toStdString();
        const QJsonObject failed = QJsonDocument::fromJson(events[1]).object();
        EXPECT_EQ(failed.value(QStringLiteral("event")).toString(), QStringLiteral("managed.failed"));
        EXPECT_EQ(failed.value(QStringLiteral("details")).toObject().value(QStringLiteral("error")).toString(),
                  c.reason);
        EXPECT_TRUE(network->services().isEmpty()) << "nothing was advertised";
    }
}

TEST_F(ManagedModeCoordinatorTest, TheSourcesThatTheProfileAllowsAreTriedInTheListsOrder)
{
    // Nothing listens there: connecting to whichever source is chosen fails.
    QTcpServer closed;
    // Listening and then closing yields a local port that nothing listens on, so each connection
    // attempt fails.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // Interface indexes the fake network reports; sources added on 2 and 3 carry these names and
    // kinds, those on 1 do not.
    network->interfaces[2] = {QStringLiteral("thunderbolt0"), InterfaceKind::other};
    network->interfaces[3] = {QStringLiteral("eth0"), InterfaceKind::wiredEthernet};
    const auto source = [&](const char* name, std::uint32_t interface) {
        return test::FakeDiscoveryBackend::Service{
            {QString::fromLatin1(name), QStringLiteral("_zuvo._tcp"), QStringLiteral("local."), interface}, port};
    };

    struct Case {
        const char* migrationSource;
        QList<test::FakeDiscoveryBackend::Service> sources;
        // The sources tried, in order: each passed over since it cannot be reached.
        QStringList tried;
    };
    const std::vector<Case> cases = {
        {"auto", {source("b-laptop|ann|", 1), source("a-laptop|ann|", 2)}, {"a-laptop", "b-laptop"}},
        {"bonjour",
         {source("a-laptop|ann|", 2), source("b-laptop|ann|", 1), source("c-laptop|ann|", 3)},
         {"b-laptop", "c-laptop"}},
        {"bonjour", {source("a-laptop|ann|", 2)}, {}},
        {"thunderbolt", {source("a-laptop|ann|", 1), source("b-laptop|ann|", 3)}, {}},
        {"thunderbolt", {source("a-laptop|ann|", 3), source("b-laptop|ann|", 2)}, {"b-laptop"}},
    };
    for (const Case& c : cases) {
        std::vector<int> tokens;
        for (const auto& service : c.sources)
            tokens.push_back(network->addService(service));
        Profile profile;
        // The profile's migrationSource key picks which discovered sources may be tried.
        profile.extra = "<key>zuvo.migrationSource</key><string>" + QByteArray(c.migrationSource) + "</string>";
        const qsizetype posted = sink.requests().size();
        std::shared_ptr<QList<State>> states;
        const auto machine = start("new-laptop", profile, [&](ManagedModeCoordinator& coordinator) {
            // A 1s time-out keeps each case short; the final reason quotes this figure.
            coordinator.setDiscoveryTimeout(1s);
            states = recordStates(coordinator);
        });
        // runToEnd drives the machine's polls until it finishes.
        ASSERT_TRUE(machine->runToEnd()) << c.migrationSource;

        const QByteArray start = envelope("new-laptop", "start", R"({"requireManagedSource":"false","role":"destination","source":")"
                                                                  + QByteArray(c.migrationSource) + R"("})");
        if (!c.tried.isEmpty()) {
            // Every source the profile allows is tried in the list's order; the last one passed
            // over ends the search with why.
            const QString last = c.tried.last();
            // Only the last source tried is named: earlier failures return to awaitingPeer without
            // ending the search.
            const QString reason = QStringLiteral("zuvo found %1 on the network but could not connect to it within 1s. "
                                                  "Check that zuvo is running on %1 and that the network lets this "
                                                  "computer reach it, then start zuvo again on this computer.")
                                       .arg(last);
            // Each tried source adds attestating, pairing, awaitingPeer; e.g. tried {a-laptop,
            // b-laptop} gives eight states ending in failed.
            QList<State> expected{State::awaitingPeer()};
            for (const QString& tried : c.tried)
                expected << State::attestating(tried) << State::pairing(tried) << State::awaitingPeer();
            expected << State::failed(reason);
            EXPECT_EQ(*states, expected) << c.migrationSource;
            // The pairing's selected peer stays at the last source tried after the failure.
            EXPECT_EQ(machine->state->pairing().selectedPeer()->hostname, last);
            const QList<QByteArray> events = eventsOf(*machine).mid(posted);
            // start, awaiting_peer, one pairing_failed per source tried, discovery_timeout and
            // failed: 4 + n; with two tried that is six.
            ASSERT_EQ(events.size(), 4 + c.tried.size()) << c.migrationSource;
            EXPECT_EQ(events.mid(0, 3),
                      (QList<QByteArray>{start, envelope("new-laptop", "awaiting_peer"),
                                         envelope("new-laptop", "pairing_failed",
                                                  R"({"err":"Could not connect to the source computer."})")}))
                << c.migrationSource;
            EXPECT_TRUE(events[events.size() - 2].contains(R"("event":"managed.discovery_timeout")"))
                << events[events.size() - 2].toStdString();
            const QJsonObject failed = QJsonDocument::fromJson(events.last()).object();
            EXPECT_EQ(failed.value(QStringLiteral("event")).toString(), QStringLiteral("managed.failed"));
            EXPECT_EQ(failed.value(QStringLiteral("details")).toObject().value(QStringLiteral("error")).toString(),
                      reason);
        } else {
            // With no allowed source nothing is selected and only four events are posted, as in
            // the plain time-out test.
            EXPECT_EQ(*states, (QList<State>{State::awaitingPeer(),
                                             State::failed(QStringLiteral("No peer discovered within 1s"))}))
                << c.migrationSource;
            EXPECT_FALSE(machine->state->pairing().selectedPeer());
            EXPECT_EQ(eventsOf(*machine).mid(posted).size(), 4);
        }
        // Removes this case's services so the next case sees only its own.
        for (const int token : tokens)
            network->removeService(token);
    }
}

TEST_F(ManagedModeCoordinatorTest, TheProfilesCategoriesAreTheOnlyOnesSelected)
{
    struct Case {
        const char* role;
        QByteArray categories;
        QStringList selected;
        QStringList logged;
    };
    // The logged set drops the repeated userFiles and lists nonsense before userFiles, the reverse
    // of the profile's order; the unknown id is logged yet never selected.
    const QString line = QStringLiteral("Managed category set: nonsense,userFiles");
    const std::vector<Case> cases = {
        // A source loads the catalogue it is to send from.
        {"source",
         "<string>userFiles</string><string>nonsense</string><string>userFiles</string>",
         {QStringLiteral("userFiles")},
         {line}},
        // Without a profile list the catalogue's own selection stands: everything but the keychain.
        {"source",
         {},
         {QStringLiteral("userFiles"), QStringLiteral("applicationData"), QStringLiteral("systemSettings"),
          QStringLiteral("browserData")},
         {}},
        // A destination sends nothing and loads nothing.
        {"destination", "<string>userFiles</string><string>nonsense</string>", {}, {line}},
    };
    for (const Case& c : cases) {
        // A fresh capture per case, so lines from an earlier case are not counted.
        test::LogCapture log(kManagedLog);
        Profile profile;
        profile.role = c.role;
        // With no list the key is left out entirely, rather than given an empty array.
        if (!c.categories.isEmpty())
            profile.extra = "<key>zuvo.migrationCategories</key><array>" + c.categories + "</array>";
        const auto machine = start("old-laptop", profile);
        // Waits for awaitingPeer, the point by which the category selection has been made.
        ASSERT_TRUE(test::waitUntil([&] { return machine->managedState() == State::awaitingPeer(); })) << c.role;

        QStringList selected;
        for (const DataCategory& category : machine->state->categoryManager().selectedCategories())
            selected.append(category.id);
        EXPECT_EQ(selected, c.selected) << c.role;
        QStringList categoryLines = log.texts();
        // Keeps only category lines, dropping the state-change lines the same category also logs.
        categoryLines.removeIf([](const QString& text) { return !text.startsWith(QLatin1String("Managed category")); });
        EXPECT_EQ(categoryLines, c.logged) << c.role;
    }
}

} // namespace
} // namespace zuvo
