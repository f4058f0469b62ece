/*
 * Tests `ManagedAccountMapping::derive`, which takes a source's user name, a destination account
 * name and an account database, and returns either a mapping or an error text. The fixture writes
 * a small passwd file into a temporary folder. Each test runs a table of cases through `derive`
 * and checks the mapping and the error together. So a case that yields a mapping must carry an
 * empty error, and a case with an error must yield no mapping.
 */
#include "Managed/ManagedAccountMapping.h"

#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

class ManagedAccountMappingTest : public ::testing::Test {
protected:
    // "bob" lives outside the users' root, "daemon" is a system account, "ann" has a home
    // written with a trailing slash.
    test::TempDir dir;
    // The database reads the written passwd and a login.defs path in the same folder that nothing
    // writes. ann's home, written as "/home/ann/", is expected back without the slash in the first
    // test.
    UserDatabase accounts{{dir.write(QStringLiteral("passwd"),
                                     "daemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n"
                                     "ann:x:1000:1000:Ann:/home/ann/:/bin/bash\n"
                                     "bob:x:1001:1001:Bob:/srv/homes/bob:/bin/bash\n"),
                           dir.file(QStringLiteral("login.defs"))}};
};

TEST_F(ManagedAccountMappingTest, TheDestinationHomeComesFromTheAccountDatabase)
{
    struct Case {
        const char* name;
        QString peer;
        QString destination;
        // Positional fields as the cases fill them: source name, source home, destination name,
        // destination home, a flag that is true in every case, then the path rewrite rules.
        UserMapping expected;
    };
    // The one rewrite expected when ann moves into bob: her home prefix becomes bob's home as the
    // database records it.
    const QList<PathRewriteRule> annIntoBob{{QStringLiteral("/home/ann"), QStringLiteral("/srv/homes/bob")}};
    // With an empty peer name, the destination name stands in for the source name and the old home
    // is taken as /home/<name>. For example, bob gets /home/bob, though passwd says
    // /srv/homes/bob. A rewrite rule is expected only when the two homes differ.
    const std::vector<Case> cases = {
        {"another account", QStringLiteral("ann"), QStringLiteral("bob"),
         {QStringLiteral("ann"), QStringLiteral("/home/ann"), QStringLiteral("bob"), QStringLiteral("/srv/homes/bob"),
          true, annIntoBob}},
        {"the same account", QStringLiteral("ann"), QStringLiteral("ann"),
         {QStringLiteral("ann"), QStringLiteral("/home/ann"), QStringLiteral("ann"), QStringLiteral("/home/ann"), true,
          {}}},
        {"a source without a user name", QString(), QStringLiteral("ann"),
         {QStringLiteral("ann"), QStringLiteral("/home/ann"), QStringLiteral("ann"), QStringLiteral("/home/ann"), true,
          {}}},
        // Same name, but the account's real home is elsewhere: the old home still moves.
        {"the same name in another root", QString(), QStringLiteral("bob"),
         {QStringLiteral("bob"), QStringLiteral("/home/bob"), QStringLiteral("bob"), QStringLiteral("/srv/homes/bob"),
          true, {{QStringLiteral("/home/bob"), QStringLiteral("/srv/homes/bob")}}}},
    };
    for (const Case& c : cases) {
        const ManagedAccountMapping::Result result = ManagedAccountMapping::derive(c.peer, c.destination, accounts);
        EXPECT_EQ(result.mapping, c.expected) << c.name;
        EXPECT_TRUE(result.error.isEmpty()) << c.name;
    }
}

TEST_F(ManagedAccountMappingTest, NoMappingWithoutARealAccountOrWithAPeerNameThatIsNoAccountName)
{
    struct Case {
        QString peer;
        QString destination;
        QString error;
    };
    const QString noDestination =
        QStringLiteral("No destination account: the profile's user principal names no account");
    const QString badPeer = QStringLiteral("The source's user name is not a valid account name");
    // daemon and "Bob" fail like an absent name: a system account and a name differing only in
    // case are not accepted. Peer names that are "." or "..", hold a slash or a control character
    // get the bad-peer text.
    const std::vector<Case> cases = {
        {QStringLiteral("ann"), QString(), noDestination},
        {QStringLiteral("ann"), QStringLiteral("carol"), QStringLiteral("No local account named \"carol\" to migrate into")},
        {QStringLiteral("ann"), QStringLiteral("daemon"),
         QStringLiteral("No local account named \"daemon\" to migrate into")},
        {QStringLiteral("ann"), QStringLiteral("Bob"), QStringLiteral("No local account named \"Bob\" to migrate into")},
        {QStringLiteral(".."), QStringLiteral("bob"), badPeer},
        {QStringLiteral("."), QStringLiteral("bob"), badPeer},
        {QStringLiteral("../etc"), QStringLiteral("bob"), badPeer},
        {QStringLiteral("ann/.ssh"), QStringLiteral("bob"), badPeer},
        {QStringLiteral("ann\nbob"), QStringLiteral("bob"), badPeer},
        {QStringLiteral("ann") + QChar(0x7f), QStringLiteral("bob"), badPeer},
    };
    for (const Case& c : cases) {
        const ManagedAccountMapping::Result result = ManagedAccountMapping::derive(c.peer, c.destination, accounts);
        // The mapping is tested as a boolean: every failing case must leave it empty.
        EXPECT_FALSE(result.mapping) << c.peer.toStdString() << " → " << c.destination.toStdString();
        EXPECT_EQ(result.error, c.error) << c.peer.toStdString() << " → " << c.destination.toStdString();
    }
}

} // namespace
} // namespace zuvo
