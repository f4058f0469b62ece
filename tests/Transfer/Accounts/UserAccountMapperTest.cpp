/*
 * Tests the account layer. LocalAccountScan reads a passwd-format file and a managed-preferences
 * folder built in a temporary directory, and lists people's accounts with their homes and user
 * folders. UserAccountMapper holds the source and destination lists, the selected accounts and the
 * mapping, and signals only on real changes. The AutomaticChoice tests pin when
 * autoSelectIfObvious chooses by itself, and MappingRules pins how createMapping normalises homes
 * and builds path rewrite rules. Scans run as tasks driven by test::run, so the scanning flag and
 * a mapper destroyed mid-scan are checked too.
 */
#include "Transfer/Accounts/UserAccountMapper.h"

#include "Platform/HomePlaces.h"

#include "support/FakeAccounts.h"
#include "support/PipeWatchdog.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace zuvo {
namespace {

// Lets gtest print a failing account as its name and home.
inline void PrintTo(const UserAccount& account, std::ostream* out)
{
    *out << account.username.toStdString() << " (" << account.homeFolder.toStdString() << ")";
}

// Usernames in list order, so one comparison checks both which accounts are kept and their order.
QStringList namesOf(const QList<UserAccount>& accounts)
{
    QStringList names;
    for (const UserAccount& account : accounts)
        names.append(account.username);
    return names;
}

// A machine with its user database, homes and managed preferences in a folder of the test's own.
class AccountScan : public ::testing::Test {
protected:
    // One passwd record whose home is the folder homes/<name>, made unless `withHome` is false.
    void account(const char* name, unsigned uid, const char* realName, bool withHome = true)
    {
        // The home is relative to the temporary folder; dir.file turns it into the absolute path
        // written into the record.
        const QString home = QStringLiteral("homes/") + QString::fromUtf8(name);
        if (withHome)
            dir.mkdir(home);
        // The record holds the name, a password placeholder, the uid used as both uid and gid, the
        // real name as comment text, the home and a shell. Records build up until scan writes the
        // file.
        m_passwd += QStringLiteral("%1:x:%2:%2:%3:%4:/bin/sh\n")
                        .arg(QString::fromUtf8(name))
                        .arg(uid)
                        .arg(QString::fromUtf8(realName), dir.file(home))
                        .toUtf8();
    }

    // A folder under managed/ named for a user marks that user's account as managed; 'guest-not'
    // matches no account.
    void managed(const char* name) { dir.mkdir(QStringLiteral("managed/") + QString::fromUtf8(name)); }

    LocalAccountScan scan(const QString& currentUser = QStringLiteral("jane"))
    {
        // The passwd file is rewritten on each scan, so every account added before the call is
        // seen.
        dir.write(QStringLiteral("passwd"), m_passwd);
        DeviceManagementProbe::Locations probe;
        probe.managedPreferences = dir.file(QStringLiteral("managed/com.zuvo.config.plist"));
        // login.defs is named here but the fixture never creates it.
        const UserDatabase database({dir.file(QStringLiteral("passwd")), dir.file(QStringLiteral("login.defs"))});
        return LocalAccountScan(database, DeviceManagementProbe(probe), currentUser);
    }

    test::TempDir dir;

private:
    // Passwd records, one line per account() call.
    QByteArray m_passwd;
};

TEST_F(AccountScan, KeepsPeoplesAccountsWithAHomeInDatabaseOrderLeavingOutTheExcludedNames)
{
    // Only guest, jane and ann are kept: the underscore names, daemon, root, nobody, 'Guest' spelt
    // with a capital, sys with uid 3 and nohome without a home folder are all left out.
    account("_mbsetupuser", 1100, "Setup");
    account("daemon", 1101, "");
    account("Guest", 1102, "");
    account("guest", 1103, "Guest User");
    account("jane", 1104, "Jane Doe,,,");
    account("nohome", 1105, "", false);
    account("root", 1106, "");
    account("nobody", 65534, "");
    account("sys", 3, "");
    account("ann", 1107, "");
    account("_ann", 1108, "");
    managed("ann");
    managed("guest-not");

    const auto accounts = scan().run();
    ASSERT_EQ(namesOf(accounts), QStringList({"guest", "jane", "ann"}));
    // Each with the user folders its desktop names, the usual ones here.
    const auto folders = [&](const char* name) { return HomePlaces::userFoldersByKind(dir.file(name)); };
    // The fields are name, real name, home, managed, a flag these tests leave false, current user
    // and user folders. jane is current because scan defaults to her.
    EXPECT_EQ(accounts[0], (UserAccount{"guest", "Guest User", dir.file("homes/guest"), false, false, false,
                                        folders("homes/guest")}));
    EXPECT_EQ(accounts[1],
              (UserAccount{"jane", "Jane Doe", dir.file("homes/jane"), false, false, true, folders("homes/jane")}));
    EXPECT_EQ(accounts[2], (UserAccount{"ann", "ann", dir.file("homes/ann"), true, false, false, folders("homes/ann")}))
        << "no real name recorded: the user name; managed preferences of its name: managed";
}

// Another account can make its user folders' file anything: a named pipe that never answers, a
// link to a device that never ends. The listing goes on without the file, as if it were missing,
// and names the account all the same.
TEST_F(AccountScan, AUserFoldersFileThatIsNoRegularFileIsPassedOver)
{
    account("ann", 1100, "Ann");
    account("bob", 1101, "Bob");
    // Only bob gets the special file; the expected folders below are the ones listed when no file
    // is read.
    const QString file = dir.mkdir(QStringLiteral("homes/bob/.config")) + QStringLiteral("/user-dirs.dirs");
    const std::map<QString, QString> usual{{"documents", "~/Documents"}, {"desktop", "~/Desktop"},
                                           {"download", "~/Downloads"},  {"pictures", "~/Pictures"},
                                           {"music", "~/Music"},         {"videos", "~/Videos"}};
    const struct {
        const char* name;
        std::function<bool()> make;
    } cases[] = {
        {"a named pipe", [&] { return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0; }},
        {"a link to a device", [&] { return QFile::link(QStringLiteral("/dev/zero"), file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first lets each case make its own kind of file at the same path.
        QFile::remove(file);
        ASSERT_TRUE(c.make());
        // If the scan still blocks on the file after 30 seconds, the watchdog acts and fired()
        // reports it, so a hang becomes a failure rather than a stuck test.
        const test::PipeWatchdog watchdog(file, std::chrono::seconds(30));
        const QList<UserAccount> accounts = scan(QStringLiteral("ann")).run();
        EXPECT_FALSE(watchdog.fired()) << "the listing waited on the file";
        ASSERT_EQ(namesOf(accounts), (QStringList{"ann", "bob"}));
        EXPECT_EQ(accounts[1].userFolders, usual);
    }
}

TEST_F(AccountScan, FillsBothListsAndNotifiesOnlyChanges)
{
    account("jane", 1000, "Jane");
    UserAccountMapper mapper(scan());
    // A selection that is not among the scanned accounts shows that a scan leaves selections
    // alone.
    const UserAccount other{"x", "X", "/home/x", false, false, false};
    mapper.setSelectedSourceAccount(other);

    QList<bool> scanning;
    // Records isScanning at each change, so the order true then false is checked, not just the
    // count.
    QObject::connect(&mapper, &UserAccountMapper::isScanningChanged, [&] { scanning.append(mapper.isScanning()); });
    QSignalSpy sources(&mapper, &UserAccountMapper::sourceAccountsChanged);
    QSignalSpy destinations(&mapper, &UserAccountMapper::destinationAccountsChanged);

    ASSERT_TRUE(test::run(mapper.scanLocalAccounts()));
    EXPECT_EQ(scanning, QList<bool>({true, false}));
    EXPECT_EQ(namesOf(mapper.sourceAccounts()), QStringList({"jane"}));
    // Both lists come from the same scan, so they are equal.
    EXPECT_EQ(mapper.destinationAccounts(), mapper.sourceAccounts());
    EXPECT_EQ(sources.count(), 1);
    EXPECT_EQ(destinations.count(), 1);
    EXPECT_EQ(mapper.selectedSourceAccount(), other) << "a scan keeps the selections";
    EXPECT_FALSE(mapper.mapping());

    // A second scan of the same database changes neither list, so no list signal fires, though the
    // scanning flag still toggles twice more.
    ASSERT_TRUE(test::run(mapper.scanLocalAccounts()));
    EXPECT_EQ(sources.count(), 1) << "the same accounts again notify no one";
    EXPECT_EQ(destinations.count(), 1);
    EXPECT_EQ(scanning.size(), 4);
}

TEST_F(AccountScan, AMapperDestroyedDuringItsScanIsNotTouchedWhenTheScanEnds)
{
    test::FakeAccounts machine;
    machine.add("jane");
    // The fake holds its scan until released, so the mapper can be destroyed while the scan is
    // still running.
    auto mapper = std::make_unique<UserAccountMapper>(machine.heldScan("jane"));
    auto scanning = mapper->scanLocalAccounts();
    EXPECT_TRUE(mapper->isScanning());
    mapper.reset();
    ASSERT_TRUE(machine.releaseHeldScan());
    // Once released, the scan's task must still finish without touching the destroyed mapper.
    EXPECT_TRUE(test::run(std::move(scanning)));
}

TEST_F(AccountScan, AnUnreadableDatabaseOffersNoAccountsAndNothingIsChosen)
{
    UserAccountMapper mapper(scan());
    // scan() has already written the passwd file, so removing it makes the later read fail; the
    // scan still completes with both lists empty.
    QFile::remove(dir.file("passwd"));
    ASSERT_TRUE(test::run(mapper.scanLocalAccounts()));
    EXPECT_TRUE(mapper.sourceAccounts().isEmpty());
    EXPECT_TRUE(mapper.destinationAccounts().isEmpty());
    EXPECT_FALSE(mapper.isScanning());
    // With no accounts nothing is chosen automatically, and no mapping or selection appears.
    EXPECT_FALSE(mapper.autoSelectIfObvious());
    EXPECT_FALSE(mapper.mapping());
    EXPECT_FALSE(mapper.selectedSourceAccount());
}

UserAccount person(const char* name, bool current = false, bool managed = false)
{
    // Real name equals the name and the home is /home/<name>; the last two arguments set managed
    // and current.
    return {QString::fromUtf8(name), QString::fromUtf8(name), QStringLiteral("/home/") + QString::fromUtf8(name),
            managed, false, current};
}

TEST(AutomaticChoice, ChoosesOnlyWhatIsObvious)
{
    struct Case {
        const char* name;
        QList<UserAccount> sources;
        QList<UserAccount> destinations;
        const char* source; // nullptr: no choice is made
        const char* destination;
    };
    // The source is the current user if any, else the first one. The destination is the current
    // user, else the only managed account, else the only account. With no source, no destination
    // or an ambiguous destination nothing is chosen and no signal fires.
    const std::vector<Case> cases{
        {"the current user on both sides", {person("a"), person("b", true)}, {person("a"), person("b", true)}, "b",
         "b"},
        {"the current user before a managed account", {person("a")}, {person("m", false, true), person("c", true)},
         "a", "c"},
        {"the first source, the only managed destination", {person("a"), person("b")},
         {person("a"), person("m", false, true)}, "a", "m"},
        {"the only destination", {person("a"), person("b")}, {person("c")}, "a", "c"},
        {"two managed destinations", {person("a")}, {person("m", false, true), person("n", false, true)}, nullptr,
         nullptr},
        {"two plain destinations", {person("a")}, {person("c"), person("d")}, nullptr, nullptr},
        {"no source", {}, {person("c")}, nullptr, nullptr},
        {"no destination", {person("a")}, {}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        UserAccountMapper mapper;
        mapper.setSourceAccounts(c.sources);
        mapper.setDestinationAccounts(c.destinations);
        QSignalSpy mapping(&mapper, &UserAccountMapper::mappingChanged);
        QSignalSpy sourceSelection(&mapper, &UserAccountMapper::selectedSourceAccountChanged);

        const bool chosen = mapper.autoSelectIfObvious();
        EXPECT_EQ(chosen, c.source != nullptr) << c.name;
        if (!c.source) {
            EXPECT_FALSE(mapper.mapping()) << c.name;
            EXPECT_FALSE(mapper.selectedSourceAccount()) << c.name;
            EXPECT_FALSE(mapper.selectedDestinationAccount()) << c.name;
            // A refusal must leave the mapper untouched, not set and then clear a choice.
            EXPECT_EQ(mapping.count() + sourceSelection.count(), 0) << c.name;
            continue;
        }
        ASSERT_TRUE(mapper.mapping()) << c.name;
        EXPECT_EQ(mapper.mapping()->sourceUsername, c.source) << c.name;
        EXPECT_EQ(mapper.mapping()->destinationUsername, c.destination) << c.name;
        EXPECT_EQ(mapper.selectedSourceAccount()->username, c.source) << c.name;
        EXPECT_EQ(mapper.selectedDestinationAccount()->username, c.destination) << c.name;
    }
}

TEST(AutomaticChoice, NeverReplacesAMappingAlreadyMade)
{
    UserAccountMapper mapper;
    mapper.setSourceAccounts({person("a", true)});
    mapper.setDestinationAccounts({person("a", true)});
    // As managed mode writes it: no account is selected.
    const UserMapping chosen{"ann", "/home/ann", "bob", "/home/bob", false, {}};
    mapper.setMapping(chosen);
    QSignalSpy mapping(&mapper, &UserAccountMapper::mappingChanged);
    QSignalSpy sourceSelection(&mapper, &UserAccountMapper::selectedSourceAccountChanged);
    QSignalSpy destinationSelection(&mapper, &UserAccountMapper::selectedDestinationAccountChanged);

    // An existing mapping blocks the automatic choice, though the lists alone would make it
    // obvious, and no selection is added.
    EXPECT_FALSE(mapper.autoSelectIfObvious());
    EXPECT_EQ(mapper.mapping(), chosen);
    EXPECT_FALSE(mapper.selectedSourceAccount());
    EXPECT_FALSE(mapper.selectedDestinationAccount());
    EXPECT_EQ(mapping.count() + sourceSelection.count() + destinationSelection.count(), 0);
}

TEST(AutomaticChoice, SelectsTheChosenAccountsEvenWhenAnObserverReplacesTheLists)
{
    UserAccountMapper mapper;
    const UserAccount ann = person("ann", true);
    const UserAccount bob = person("bob", true);
    mapper.setSourceAccounts({ann});
    mapper.setDestinationAccounts({bob});
    // The observer replaces both lists from inside mappingChanged; the selections made afterwards
    // must still be the accounts chosen before the signal, not looked up in the new lists.
    QObject::connect(&mapper, &UserAccountMapper::mappingChanged, [&] {
        mapper.setSourceAccounts({person("other")});
        mapper.setDestinationAccounts({});
    });
    ASSERT_TRUE(mapper.autoSelectIfObvious());
    EXPECT_EQ(mapper.selectedSourceAccount(), ann);
    EXPECT_EQ(mapper.selectedDestinationAccount(), bob);
}

UserAccount at(const char* name, const char* home, bool managed = false)
{
    // Real name and current flag are left empty and false; only name, home and managed vary.
    return {QString::fromUtf8(name), QString(), QString::fromUtf8(home), managed, false, false};
}

TEST(MappingRules, RewriteTheSourceHomeThenTheSourceFolderOfTheUsersRoot)
{
    using Rules = QList<PathRewriteRule>;
    struct Case {
        UserAccount source;
        UserAccount destination;
        const char* sourceHome;
        const char* destinationHome;
        Rules rules;
    };
    // Homes are normalised, with trailing and doubled slashes removed. The first rule maps the
    // source home to the destination home, the second maps the source name under /home to it; both
    // are kept even when equal, as for ann to bob. When the normalised homes are equal no rules
    // are made, even for different user names.
    const std::vector<Case> cases{
        {at("ann", "/home/ann"), at("bob", "/home/bob"), "/home/ann", "/home/bob",
         {{"/home/ann", "/home/bob"}, {"/home/ann", "/home/bob"}}},
        {at("ann", "/srv/people/ann"), at("anne", "/home/anne"), "/srv/people/ann", "/home/anne",
         {{"/srv/people/ann", "/home/anne"}, {"/home/ann", "/home/anne"}}},
        {at("ann", "/home/ann/"), at("bob", "/home//bob"), "/home/ann", "/home/bob",
         {{"/home/ann", "/home/bob"}, {"/home/ann", "/home/bob"}}},
        {at("ann", "/home/ann"), at("ann", "/home/ann"), "/home/ann", "/home/ann", {}},
        {at("ann", "/home/ann/"), at("bob", "/home/ann"), "/home/ann", "/home/ann", {}},
    };
    for (const Case& c : cases) {
        UserAccountMapper mapper;
        const UserMapping made = mapper.createMapping(c.source, c.destination);
        const QString label = c.source.homeFolder + " -> " + c.destination.homeFolder;
        EXPECT_EQ(made.sourceHomeFolder, c.sourceHome) << label.toStdString();
        EXPECT_EQ(made.destinationHomeFolder, c.destinationHome) << label.toStdString();
        EXPECT_EQ(made.pathRewriteRules, c.rules) << label.toStdString();
        EXPECT_EQ(made.sourceUsername, c.source.username);
        EXPECT_EQ(made.destinationUsername, c.destination.username);
        EXPECT_EQ(mapper.mapping(), made) << "stored, rules or not";
    }
}

TEST(MappingRules, CreatingAMappingSelectsBothAccountsAndNotifiesOnlyChanges)
{
    UserAccountMapper mapper;
    QSignalSpy mapping(&mapper, &UserAccountMapper::mappingChanged);
    QSignalSpy source(&mapper, &UserAccountMapper::selectedSourceAccountChanged);
    QSignalSpy destination(&mapper, &UserAccountMapper::selectedDestinationAccountChanged);
    const UserAccount ann = at("ann", "/home/ann");
    const UserAccount bob = at("bob", "/home/bob", true);

    // A managed destination account sets the mapping's destinationIsMDMManaged flag.
    EXPECT_TRUE(mapper.createMapping(ann, bob).destinationIsMDMManaged);
    EXPECT_EQ(mapper.selectedSourceAccount(), ann);
    EXPECT_EQ(mapper.selectedDestinationAccount(), bob);
    // Making the same mapping again emits nothing, so each count stays at one.
    mapper.createMapping(ann, bob);
    EXPECT_EQ(mapping.count(), 1);
    EXPECT_EQ(source.count(), 1);
    EXPECT_EQ(destination.count(), 1);

    // Changing only the destination fires mappingChanged and the destination selection signal, but
    // not the source selection signal.
    mapper.createMapping(ann, at("carl", "/home/carl"));
    EXPECT_EQ(mapper.mapping()->destinationUsername, "carl") << "a new choice replaces the mapping";
    EXPECT_EQ(mapping.count(), 2);
    EXPECT_EQ(source.count(), 1);
    EXPECT_EQ(destination.count(), 2);
}

} // namespace
} // namespace zuvo
