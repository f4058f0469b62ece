// The two computers agree on the accounts: each tells the other its own after pairing, both
// account stages show the source's account as "from" and the destination's as "into", and the
// destination's choice holds. A peer that tells nothing leaves each side to its own accounts.
#include "App/SelectionController.h"
#include "PairedMachines.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/WireFormat.h"
#include "support/FakeAccounts.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

QStringList namesOf(const QList<UserAccount>& accounts)
{
    QStringList names;
    for (const UserAccount& account : accounts)
        names.append(account.username);
    return names;
}

std::optional<QString> pairOf(const std::optional<UserMapping>& mapping)
{
    if (!mapping)
        return std::nullopt;
    return mapping->sourceUsername + QStringLiteral("→") + mapping->destinationUsername;
}

class AccountExchangeTest : public ::testing::Test, protected test::PairedMachines {
protected:
    AccountExchangeTest()
    {
        annHome = oldComputer.add("ann", "Ann Example");
        oldComputer.add("guest", "Guest");
        bobHome = newComputer.add("bob", "Bob Example");
        newComputer.add("carol", "Carol Example");
        // Ann's desktop is in German, Bob's in English.
        writeFile(annHome + "/.config/user-dirs.dirs",
                  "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
        writeFile(bobHome + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
        listAccountsOf(oldComputer.scan("ann"), newComputer.scan("bob"));
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Both list their accounts, the destination first as its user reaches the stage first.
    void listBoth()
    {
        ASSERT_TRUE(test::run(destination->accounts().listAccounts()));
        ASSERT_TRUE(test::run(source->accounts().listAccounts()));
    }

    bool bothShow(const char* pair)
    {
        return test::waitUntil([&] {
            return pairOf(source->userMapper().mapping()) == QString::fromUtf8(pair)
                && pairOf(destination->userMapper().mapping()) == QString::fromUtf8(pair);
        });
    }

    // The source asks again each time its clock passes the pause it waits in; the clock moves
    // until the condition holds, as a pause that began after one move would not end with it.
    // Each question has a while of real time to be answered before the next move, which would
    // otherwise pass its deadline on a busy machine.
    bool askedUntil(const std::function<bool()>& condition)
    {
        for (int pause = 0; pause < 40; ++pause) {
            sourceClock.advance(AccountsController::kPeerAccountsPoll);
            if (test::waitUntil(condition, std::chrono::milliseconds(250)))
                return true;
        }
        return false;
    }

    test::FakeAccounts oldComputer;
    test::FakeAccounts newComputer;
    QString annHome;
    QString bobHome;
};

TEST_F(AccountExchangeTest, BothScreensShowTheSourcesAccountIntoTheDestinationsChoice)
{
    pair();
    listBoth();
    ASSERT_TRUE(bothShow("ann→bob"));

    // The source lists its own accounts as "from" and the new computer's as "into".
    const AccountsController& sourceStage = source->accounts();
    EXPECT_EQ(namesOf(sourceStage.sourceAccounts()), (QStringList{"ann", "guest"}));
    EXPECT_EQ(namesOf(sourceStage.destinationAccounts()), (QStringList{"bob", "carol"}));
    EXPECT_TRUE(sourceStage.choosesSourceHere());
    EXPECT_FALSE(sourceStage.choosesDestinationHere());
    EXPECT_FALSE(sourceStage.awaitsPeerAccounts());
    EXPECT_TRUE(sourceStage.canConfirmUserMapping());
    // The destination the source's account as "from" and its own as "into".
    const AccountsController& destinationStage = destination->accounts();
    EXPECT_EQ(destinationStage.selectedSourceAccount()->username, "ann");
    EXPECT_EQ(destinationStage.selectedSourceAccount()->fullName, "Ann Example");
    EXPECT_EQ(namesOf(destinationStage.destinationAccounts()), (QStringList{"bob", "carol"}));
    EXPECT_FALSE(destinationStage.choosesSourceHere());
    EXPECT_TRUE(destinationStage.choosesDestinationHere());

    // The rules run from ann's home to bob's, her German documents folder into his English one.
    const UserMapping& mapping = *destination->userMapper().mapping();
    EXPECT_EQ(mapping.sourceHomeFolder, annHome);
    EXPECT_EQ(mapping.destinationHomeFolder, bobHome);
    EXPECT_TRUE(mapping.pathRewriteRules.contains(PathRewriteRule{annHome + "/Dokumente", bobHome + "/Documents"}));
    EXPECT_TRUE(mapping.pathRewriteRules.contains(PathRewriteRule{annHome, bobHome}));
    EXPECT_EQ(mapping.userFolders.apply("~/Dokumente/a.txt"), "~/Documents/a.txt");
    EXPECT_EQ(mapping.userFolders.apply("~/Schreibtisch/b.txt"), "~/Desktop/b.txt")
        << "bob's desktop names no folder of its own: the usual one";
    EXPECT_EQ(*source->userMapper().mapping(), mapping) << "both sides map the same pair the same way";
    // The answer names the new computer too, so that the source names it however the migration
    // ends, failures before its first file included.
    EXPECT_FALSE(destination->hostName().isEmpty());
    EXPECT_EQ(source->peerHostname(), destination->hostName());
}

// The destination answers before it has listed its own accounts: the source waits for them,
// saying so, rather than showing an empty list, and shows them once they come.
TEST_F(AccountExchangeTest, TheSourceWaitsForAccountsTheDestinationHasNotListedYet)
{
    pair();
    ASSERT_TRUE(test::run(source->accounts().listAccounts()));
    const AccountsController& sourceStage = source->accounts();
    // Its answer came: it names the new computer.
    ASSERT_TRUE(test::waitUntil([&] { return source->peerHostname() == destination->hostName(); }));
    EXPECT_TRUE(sourceStage.awaitsPeerAccounts()) << "an answer that lists no account is no word yet";
    EXPECT_TRUE(sourceStage.destinationAccountModel().isEmpty()) << "nothing stands for the new computer's";

    ASSERT_TRUE(test::run(destination->accounts().listAccounts()));
    ASSERT_TRUE(askedUntil([&] { return !sourceStage.awaitsPeerAccounts(); }));
    EXPECT_EQ(namesOf(sourceStage.destinationAccounts()), (QStringList{"bob", "carol"}));
    ASSERT_TRUE(bothShow("ann→bob"));
}

TEST_F(AccountExchangeTest, TheDestinationsChoiceHoldsAndTheSourceFollowsIt)
{
    pair();
    listBoth();
    ASSERT_TRUE(bothShow("ann→bob"));

    // Only the new computer chooses the account it receives into.
    const UserAccount carol = destination->accounts().destinationAccounts().at(1);
    EXPECT_FALSE(source->accounts().chooseDestinationAccount(carol));
    EXPECT_EQ(pairOf(source->userMapper().mapping()), "ann→bob");

    ASSERT_TRUE(destination->accounts().chooseDestinationAccount(carol));
    // The source asks again while the new computer's user has not confirmed.
    ASSERT_TRUE(askedUntil([&] { return pairOf(source->userMapper().mapping()) == "ann→carol"; }));
    ASSERT_TRUE(bothShow("ann→carol"));

    // The source's own choice reaches the destination as it is made.
    const UserAccount guest = source->accounts().sourceAccounts().at(1);
    ASSERT_TRUE(source->accounts().chooseSourceAccount(guest));
    ASSERT_TRUE(bothShow("guest→carol"));
    EXPECT_FALSE(destination->accounts().chooseSourceAccount(guest)) << "the source's side is the source's";
}

TEST_F(AccountExchangeTest, TheExistingFilesWarningIsAboutTheNewComputersAccount)
{
    // Ann's documents hold files; bob's hold none until one is written.
    writeFile(annHome + "/Dokumente/notes.txt", "ann's");
    pair();
    listBoth();
    ASSERT_TRUE(bothShow("ann→bob"));
    EXPECT_FALSE(source->accounts().destinationHasExistingFiles());

    writeFile(bobHome + "/Documents/letter.txt", "bob's");
    EXPECT_TRUE(askedUntil([&] { return source->accounts().destinationHasExistingFiles(); }));
    EXPECT_TRUE(destination->accounts().destinationHasExistingFiles());
}

// What the new computer says of its account's files is what the old one's policy will do: the
// policy goes with the questions, and again at once when the old computer's user changes it.
TEST_F(AccountExchangeTest, TheDestinationSaysWhatTheSourcesPolicyWillDo)
{
    source->setConflictPolicy(ConflictPolicy::overwrite);
    pair();
    listBoth();
    ASSERT_TRUE(bothShow("ann→bob"));
    EXPECT_EQ(destination->peerConflictPolicy(), ConflictPolicy::overwrite);
    EXPECT_EQ(destination->accounts().conflictPolicyInForce(), ConflictPolicy::overwrite);

    int told = 0;
    QObject::connect(&destination->accounts(), &AccountsController::conflictPolicyInForceChanged,
                     [&] { ++told; });
    source->setConflictPolicy(ConflictPolicy::keepNewer);
    ASSERT_TRUE(test::waitUntil([&] { return destination->peerConflictPolicy() == ConflictPolicy::keepNewer; }));
    EXPECT_EQ(destination->accounts().conflictPolicyInForce(), ConflictPolicy::keepNewer);
    EXPECT_GE(told, 1) << "its screen hears of it";

    destination->reset();
    EXPECT_FALSE(destination->peerConflictPolicy()) << "a new migration has heard nothing";
}

TEST_F(AccountExchangeTest, ADestinationThatTellsNoAccountsLeavesTheSourceToItsOwn)
{
    pairWithSilentDestination();
    QCoro::Task<bool> listing = source->accounts().listAccounts();
    // The older destination's answer: no word about accounts.
    const auto message = test::run(destination->connectionManager().transferSession()->receiveMessage());
    ASSERT_TRUE(message && message->payload);
    ASSERT_EQ(message->header.type, MessageType::preFlightConflictRequest);
    const auto question = json::decode<PreFlightConflictRequest>(*message->payload);
    ASSERT_TRUE(question.accounts) << "the source tells its accounts";
    EXPECT_EQ(question.accounts->chosen, "ann");
    EXPECT_TRUE(source->accounts().awaitsPeerAccounts());
    EXPECT_FALSE(source->accounts().canConfirmUserMapping()) << "the pair is not yet the one both show";

    PreFlightConflictResponse answer;
    answer.requestID = question.requestID;
    const QByteArray payload = json::encode(answer, json::Format::Compact);
    MessageHeader header;
    header.type = MessageType::preFlightConflictResponse;
    header.payloadSize = std::uint32_t(payload.size());
    ASSERT_TRUE(test::run(destination->connectionManager().transferSession()->send(header, payload)));

    ASSERT_TRUE(test::run(std::move(listing)));
    ASSERT_TRUE(test::waitUntil([&] { return !source->accounts().awaitsPeerAccounts(); }));
    // As before: this computer's accounts on both sides, the logged-in one mapped onto itself.
    EXPECT_EQ(namesOf(source->accounts().destinationAccounts()), (QStringList{"ann", "guest"}));
    EXPECT_EQ(pairOf(source->userMapper().mapping()), "ann→ann");
    EXPECT_TRUE(source->accounts().choosesDestinationHere());
    EXPECT_TRUE(source->accounts().canConfirmUserMapping());
    // Nothing more is asked.
    sourceClock.advance(AccountsController::kPeerAccountsPoll * 3);
    EXPECT_FALSE(source->connectionManager().isAskingPeer());
}

// A destination that has not answered yet may tell its accounts in its answer: until it did, none
// of the source's own accounts stands for it.
TEST_F(AccountExchangeTest, ADestinationThatDoesNotAnswerInTimeKeepsTheSourceWaiting)
{
    pairWithSilentDestination();
    QCoro::Task<bool> listing = source->accounts().listAccounts();
    const auto message = test::run(destination->connectionManager().transferSession()->receiveMessage());
    ASSERT_TRUE(message);
    ASSERT_TRUE(test::run(std::move(listing)));
    EXPECT_TRUE(source->accounts().awaitsPeerAccounts());

    sourceClock.advance(AccountsController::kPeerAccountsTimeout);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(source->connectionManager().isAskingPeer()) << "its answer may still come";
    const AccountsController& stage = source->accounts();
    EXPECT_TRUE(stage.awaitsPeerAccounts());
    EXPECT_TRUE(stage.destinationAccountModel().isEmpty()) << "nothing stands for the new computer's accounts";
    EXPECT_EQ(namesOf(stage.sourceAccounts()), (QStringList{"ann", "guest"}));
    EXPECT_FALSE(stage.canConfirmUserMapping());
}

TEST_F(AccountExchangeTest, ASourceThatTellsNoAccountsLeavesTheDestinationToItsOwn)
{
    pair();
    ASSERT_TRUE(test::run(destination->accounts().listAccounts()));
    // Until the source asked, nothing stands for its side, and the mapping waits.
    const AccountsController& stage = destination->accounts();
    EXPECT_TRUE(stage.awaitsPeerAccounts());
    EXPECT_TRUE(stage.sourceAccountModel().isEmpty());
    EXPECT_FALSE(stage.canConfirmUserMapping());
    // An older source asks without telling its accounts.
    const auto answer = test::run(source->connectionManager().requestPreFlightConflicts({}));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->accounts) << "the destination tells its own all the same";
    EXPECT_EQ(answer->accounts->chosen, "bob");
    EXPECT_EQ(namesOf(destination->accounts().sourceAccounts()), (QStringList{"bob", "carol"}));
    EXPECT_EQ(pairOf(destination->userMapper().mapping()), "bob→bob");
    EXPECT_TRUE(destination->accounts().choosesSourceHere());
    EXPECT_FALSE(stage.awaitsPeerAccounts());
    EXPECT_TRUE(stage.canConfirmUserMapping());
}

TEST(MachineAccountsCoding, AccountsThatCannotStandInAPathArePassedOver)
{
    const QByteArray text = R"({"accounts":[
        {"username":"ann","fullName":"Ann","homeFolder":"/home/ann","userFolders":{"documents":"~/Dokumente"}},
        {"username":"..","homeFolder":"/home/x"},
        {"username":"a/b","homeFolder":"/home/y"},
        {"username":"eve","homeFolder":"relative/home"},
        {"username":"dan","homeFolder":"/home/dan","laterField":1}],
        "chosen":"ann","laterKey":true})";
    const auto told = json::decode<MachineAccounts>(text);
    ASSERT_EQ(told.accounts.size(), 2);
    EXPECT_EQ(told.accounts.at(0).userFolders.at("documents"), "~/Dokumente");
    EXPECT_EQ(told.accounts.at(1).username, "dan");
    EXPECT_EQ(told.accounts.at(1).fullName, "dan") << "a missing full name reads as the user name";
    ASSERT_TRUE(told.chosenAccount());
    EXPECT_EQ(told.chosenAccount()->homeFolder, "/home/ann");
    EXPECT_EQ(json::decode<MachineAccounts>(json::encode(told, json::Format::Compact)), told);
}

// The destination tells the free space of the home it receives into, and its enrolment, with its
// answers about its accounts: the category step judges by those figures at once, and the checks
// by the same answer, without asking again.
TEST_F(AccountExchangeTest, WhatToMoveAndTheChecksJudgeTheSameFiguresOfTheDestination)
{
    pair();
    listBoth();
    ASSERT_TRUE(bothShow("ann→bob"));
    ASSERT_TRUE(askedUntil([&] { return source->selection().destinationSpace().has_value(); }));
    // The clock stands: the source asks nothing more of its own.
    ASSERT_TRUE(test::waitUntil([&] { return !source->connectionManager().isAskingPeer(); }));

    // Whatever the source asks the destination from here on.
    int questions = 0;
    ConnectionManager& connection = source->connectionManager();
    QObject::connect(&connection, &ConnectionManager::askingPeerChanged, &connection,
                     [&] { questions += connection.isAskingPeer() ? 1 : 0; });

    source->accounts().confirmUserMapping();
    ASSERT_EQ(source->currentStep(), MigrationStep::manifest);
    selectOnlyUserFiles(*source);
    source->selection().prepareManifestStep();
    EXPECT_FALSE(source->selection().spaceQueryFailed());
    ASSERT_TRUE(source->selection().spaceVerdict());

    source->goToNext();
    // The destination may tell its figures again of its own, as its disk fills with what other
    // programs write: the checks judge by the figure this side holds when they run.
    const std::optional<VolumeCapacity> held = source->selection().destinationSpace();
    ASSERT_TRUE(held);
    ASSERT_TRUE(test::run(source->review().runPreflightChecks()));
    const PreflightResult& checked = source->review().preflightResult();
    EXPECT_TRUE(checked.destinationSpaceChecked);
    EXPECT_EQ(checked.destinationFreeBytes, held->freeBytes) << "the same figure on both screens";
    EXPECT_TRUE(checked.destinationEnrolmentKnown) << "told with the same answer";
    EXPECT_EQ(questions, 0) << "asked once";
}

// The destination's user chooses an account its program cannot write into, which the source's
// checks block on, and then one it can: the checks on the source's screen follow at once, without
// a step back.
TEST_F(AccountExchangeTest, TheSourcesChecksFollowTheAccountTheDestinationChoosesNow)
{
    // The new computer's program runs as bob, without the privileged helper.
    destinationRunsAs(QStringLiteral("bob"), newComputer.scan("bob"));
    pair();
    listBoth();
    ASSERT_TRUE(bothShow("ann→bob"));

    const UserAccount carol = destination->accounts().destinationAccounts().at(1);
    const UserAccount bob = destination->accounts().destinationAccounts().at(0);
    ASSERT_TRUE(destination->accounts().chooseDestinationAccount(carol));
    ASSERT_TRUE(askedUntil([&] { return source->review().destinationRefusal().has_value(); }));
    EXPECT_TRUE(source->review().destinationRefusal()->contains(QStringLiteral("carol")));

    source->accounts().confirmUserMapping();
    selectOnlyUserFiles(*source);
    source->goToNext();
    ASSERT_EQ(source->currentStep(), MigrationStep::preflight);
    ASSERT_TRUE(test::run(source->review().runPreflightChecks()));
    const QString refusal = *source->review().destinationRefusal();
    EXPECT_TRUE(source->review().preflightResult().blockers.contains(refusal));
    EXPECT_FALSE(source->review().canLeavePreflightChecks());

    ASSERT_TRUE(destination->accounts().chooseDestinationAccount(bob));
    ASSERT_TRUE(askedUntil([&] { return !source->review().destinationRefusal(); }));
    EXPECT_EQ(pairOf(source->accounts().confirmedUserMapping()), "ann→bob");
    ASSERT_TRUE(test::waitUntil([&] {
        return !source->review().arePreflightChecksRunning()
            && !source->review().preflightResult().blockers.contains(refusal);
    })) << "the checks ran again for bob";
}

} // namespace
} // namespace zuvo
