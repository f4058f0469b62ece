// The new computer's program receives into another account than the one it runs as: it can only
// through the privileged helper. Whether it can is the pre-flight answer's to tell, so that both
// account screens say so and the source's checks block before anything moves.
#include "PairedMachines.h"

#include "Helpers/DBusHelperConnector.h"
#include "support/FakeAccounts.h"
#include "support/FakePolkitAuthority.h"
#include "support/PrivateSystemBus.h"
#include "support/ScopedEnv.h"
#include "support/TestAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using Step = MigrationStep;

class ReceivingAccountTest : public ::testing::Test, protected test::PairedMachines {
protected:
    ReceivingAccountTest()
    {
        annHome = oldComputer.add("ann", "Ann Example");
        bobHome = newComputer.add("bob", "Bob Example");
        writeFile(annHome + "/Documents/report.txt", "quarterly numbers\n");
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Both machines, the new computer's program running as bob, not as root, with `helper` as its
    // client of the privileged helper (none: one that finds no helper).
    void start(HelperInstaller* helper = nullptr)
    {
        source = machine("source", sourceClock, oldComputer.scan("ann"));
        destinationRunsAs(QStringLiteral("bob"), newComputer.scan("bob"), bobHome, helper);
        followIncomingPeer();
        pair();
        ASSERT_TRUE(test::run(destination->accounts().listAccounts()));
        ASSERT_TRUE(test::run(source->accounts().listAccounts()));
    }

    // The new computer's user chooses `name` to receive into; both screens follow.
    void receiveInto(const QString& name)
    {
        for (const UserAccount& account : destination->accounts().destinationAccounts()) {
            if (account.username == name)
                destination->accounts().chooseDestinationAccount(account);
        }
        ASSERT_TRUE(askedUntil([&] {
            const std::optional<UserMapping>& mapping = source->userMapper().mapping();
            return mapping && mapping->destinationUsername == name;
        }));
    }

    // The source asks again each time its clock passes the pause it waits in.
    bool askedUntil(const std::function<bool()>& condition)
    {
        return test::waitUntil([&] {
            sourceClock.advance(AccountsController::kPeerAccountsPoll);
            return condition();
        });
    }

    // What the row of the chosen receiving account in the list says stands in its way.
    static std::optional<QString> chosenRowRefusal(const AccountsController& accounts)
    {
        for (const AccountChoice& row : accounts.destinationAccountModel().rows()) {
            if (row.isSelected)
                return row.refusal;
        }
        return std::nullopt;
    }

    // The source's user confirms the pair, keeps the user files and runs the checks.
    void checkOnTheSource()
    {
        source->accounts().confirmUserMapping();
        ASSERT_EQ(source->currentStep(), Step::manifest);
        selectOnlyUserFiles(*source);
        source->goToNext();
        ASSERT_EQ(source->currentStep(), Step::preflight);
        ASSERT_TRUE(test::run(source->review().runPreflightChecks()));
    }

    test::FakeAccounts oldComputer;
    test::FakeAccounts newComputer;
    QString annHome;
    QString bobHome;
    // The source reads the home it moves.
    std::optional<test::ScopedEnv> sourceHome;
};

TEST_F(ReceivingAccountTest, WithoutTheHelperTheChecksBlockAndNothingIsSent)
{
    const QString carolHome = newComputer.add("carol", "Carol Example");
    sourceHome.emplace("HOME", QFile::encodeName(annHome));
    start();
    receiveInto(QStringLiteral("carol"));

    // The new computer says so on its account screen, and its user cannot confirm carol.
    const QString here = QStringLiteral("zuvo on this computer runs as bob and cannot write into carol's home. "
                                        "Install the privileged helper, or run zuvo as carol.");
    ASSERT_TRUE(test::waitUntil([&] { return destination->accounts().receivingHomeRefusal() == here; }));
    EXPECT_FALSE(destination->accounts().canConfirmUserMapping());
    EXPECT_EQ(chosenRowRefusal(destination->accounts()), here);
    // The old computer hears it and says it of the new one.
    const QString there = QStringLiteral("zuvo on the new computer runs as bob and cannot write into carol's home. "
                                         "Install the privileged helper there, or run zuvo there as carol.");
    ASSERT_TRUE(askedUntil([&] { return source->accounts().receivingHomeRefusal() == there; }));
    EXPECT_EQ(chosenRowRefusal(source->accounts()), there);

    checkOnTheSource();
    const PreflightResult& result = source->review().preflightResult();
    EXPECT_TRUE(result.blockers.contains(there)) << result.blockers.join("\n").toStdString();
    EXPECT_FALSE(source->review().canLeavePreflightChecks());
    EXPECT_FALSE(source->review().canStartTransfer());
    ASSERT_TRUE(destination->transferEngine());
    EXPECT_FALSE(destination->transferEngine()->manifest()) << "no manifest was sent";
    EXPECT_FALSE(QFileInfo::exists(carolHome + "/Documents"));

    // Choosing the account the program runs as lifts it.
    for (const UserAccount& account : destination->accounts().destinationAccounts()) {
        if (account.username == QLatin1String("bob"))
            destination->accounts().chooseDestinationAccount(account);
    }
    ASSERT_TRUE(test::waitUntil([&] { return !destination->accounts().receivingHomeRefusal(); }));
    EXPECT_TRUE(destination->accounts().canConfirmUserMapping());
    EXPECT_EQ(chosenRowRefusal(destination->accounts()), std::nullopt);
}

// The helper of the tests' own system bus writes into the account's home for the program: the
// checks pass and the file lands there, the account's own.
TEST_F(ReceivingAccountTest, WithTheHelperTheChecksPassAndTheFileLandsInTheAccountsHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper runs as root and gives files to a test account: needs root";
    test::PrivateSystemBus bus;
    ASSERT_TRUE(bus.isRunning());
    test::FakePolkitAuthority polkit{bus};
    polkit.setAllowed(true);
    test::TestAccount carol;
    ASSERT_TRUE(carol.isValid());
    newComputer.addAt(carol.name(), carol.home(), QStringLiteral("Carol Example"));
    HelperInstaller helper{std::make_shared<DBusHelperConnector>(), Clock::system(),
                           test::PrivateSystemBus::kHelperStartTime};
    sourceHome.emplace("HOME", QFile::encodeName(annHome));
    start(&helper);
    receiveInto(carol.name());

    // Judged once the helper answered: nothing stands in the way on either side.
    ASSERT_TRUE(
        test::waitUntil([&] { return destination->accounts().canConfirmUserMapping(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(destination->accounts().receivingHomeRefusal());
    destination->accounts().confirmUserMapping();
    ASSERT_EQ(destination->currentStep(), Step::progress);
    destination->transfer().startTransfer();

    checkOnTheSource();
    EXPECT_TRUE(source->review().preflightResult().blockers.isEmpty())
        << source->review().preflightResult().blockers.join("\n").toStdString();
    EXPECT_TRUE(source->review().canLeavePreflightChecks());
    source->goToNext();
    ASSERT_TRUE(test::run(source->review().prepareReview()));
    ASSERT_TRUE(source->review().canStartTransfer());
    source->goToNext();
    ASSERT_EQ(source->currentStep(), Step::progress);
    source->transfer().startTransfer();

    ASSERT_TRUE(
        test::waitUntil([&] { return destination->currentStep() == Step::complete; }, std::chrono::seconds(60)));
    ASSERT_TRUE(test::waitUntil([&] { return source->currentStep() == Step::complete; }, std::chrono::seconds(30)));
    EXPECT_TRUE(destination->transfer().migrationOutcome().wasSuccessful);
    QFile landed(carol.file(QStringLiteral("Documents/report.txt")));
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), "quarterly numbers\n");
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(landed.fileName()).constData(), &status), 0);
    EXPECT_EQ(status.st_uid, carol.uid());
}

} // namespace
} // namespace zuvo
