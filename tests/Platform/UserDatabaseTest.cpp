/*
 * Tests UserDatabase against a passwd file written to a temporary directory, with login.defs
 * setting the lowest uid of a personal account. Lines that are no records, and blank lines, are
 * skipped. Accounts at or above that uid are kept in file order. The real name is the first GECOS
 * field, trimmed, and the home is kept exactly as written.
 */
#include "Platform/UserDatabase.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

const QByteArray kPasswd = "root:x:0:0:root:/root:/bin/bash\n"
                           "bin:x:2:2:bin:/bin:/usr/sbin/nologin\n"
                           "this line is no record\n"
                           "ann:x:1000:1000:  Ann Example ,Room 1,555-0100,:/home/ann:/bin/zsh\n"
                           "bob:x:1001:1001::/home/bob/:/bin/bash\n"
                           "\n"
                           "svc:x:999:999:Service:/var/lib/svc:/usr/sbin/nologin\n"
                           "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";

QStringList namesOf(const QList<UserDatabase::Entry>& entries)
{
    QStringList names;
    for (const auto& entry : entries)
        names.append(entry.username);
    return names;
}

TEST(UserDatabase, ListsPeoplesAccountsFromAPasswdFileInItsOrder)
{
    test::TempDir dir;
    const QString passwd = dir.write("passwd", kPasswd);
    struct Case {
        const char* loginDefs; // nullptr: no such file
        uid_t firstUid;
        QStringList names;
    };
    // Without login.defs the first uid is 1000. A commented line is ignored, and spaces or tabs
    // may separate the value. 0x3E7 is read as hex 999, which brings in svc. A value that is no
    // number falls back to 1000. UID_MAX never drops nobody at 65534.
    const std::vector<Case> cases{
        {nullptr, 1000, {"ann", "bob", "nobody"}},
        {"# UID_MIN 5\nUID_MIN\t\t\t 1001\nUID_MAX 60000\n", 1001, {"bob", "nobody"}},
        {"UID_MIN 0x3E7\n", 999, {"ann", "bob", "svc", "nobody"}},
        {"UID_MIN lots\n", 1000, {"ann", "bob", "nobody"}},
        {"UID_MAX 60000\n", 1000, {"ann", "bob", "nobody"}},
    };
    for (const Case& c : cases) {
        UserDatabase::Locations locations{passwd, dir.file("login.defs")};
        // The same directory serves every case, so login.defs is rewritten or removed each time.
        if (c.loginDefs)
            dir.write("login.defs", c.loginDefs);
        else
            QFile::remove(locations.loginDefs);
        const UserDatabase database(locations);
        EXPECT_EQ(database.firstUserUid(), c.firstUid) << (c.loginDefs ? c.loginDefs : "no login.defs");
        EXPECT_EQ(namesOf(database.personalAccounts()), c.names) << (c.loginDefs ? c.loginDefs : "no login.defs");
    }
}

TEST(UserDatabase, ReadsTheRealNameAndTheHomeAsRecorded)
{
    test::TempDir dir;
    const UserDatabase database({dir.write("passwd", kPasswd), dir.file("absent")});
    const auto accounts = database.personalAccounts();
    ASSERT_EQ(accounts.size(), 3);
    EXPECT_EQ(accounts[0], (UserDatabase::Entry{"ann", 1000, "Ann Example", "/home/ann"}));
    // An empty GECOS field gives an empty name, and the home keeps its trailing slash.
    EXPECT_EQ(accounts[1], (UserDatabase::Entry{"bob", 1001, "", "/home/bob/"}));
}

TEST(UserDatabase, AMissingFileListsNothingAndTheSystemDatabaseListsOnlyPeople)
{
    test::TempDir dir;
    // A missing passwd file together with a missing login.defs yields no accounts.
    EXPECT_TRUE(UserDatabase({dir.file("absent"), dir.file("absent")}).personalAccounts().isEmpty());

    const UserDatabase system;
    // The host's own database differs per machine, so only the lower uid bound is checked.
    for (const auto& entry : system.personalAccounts())
        EXPECT_GE(entry.uid, system.firstUserUid()) << entry.username.toStdString();
}

} // namespace
} // namespace zuvo
