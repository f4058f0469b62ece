/*
 * Tests PrefStager against a fake home inside a temporary folder. Staging moves received files
 * into a per-key folder under the store and writes a bundle.json record. Applying copies those
 * files back to their home-relative places, withdraw takes staged files back out, discardExpired
 * drops bundles past their window, and remove deletes a bundle without applying it. A FakeClock
 * fixed at kStagedAt sets stagedAt and expiresAt, so expiry can be stepped one second at a time.
 * Each test checks both the returned values and what is left on disk: modes, folders, record text,
 * and that nothing outside the store or the home is reached.
 */
#include "PrefRestoreFixture.h"
#include "PrefRestore/PrefStager.h"
#include "PrefRestore/PrefStagerError.h"
#include "support/FakeClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// The fixed "now" for every test; with kWeek the expiry is 2026-03-08T10:00:00Z, the value the
// record test expects.
const QDateTime kStagedAt(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
// The default staging window used by the stage helper.
constexpr std::chrono::seconds kWeek = 7 * 24h;

class PrefStagerTest : public test::PrefRestoreFixture {
protected:
    // Pinning the clock here makes every bundle's stagedAt equal kStagedAt unless a test advances
    // it.
    PrefStagerTest() { clock.setNow(kStagedAt); }

    // Writes "content of <tildePath>" at that place in the fake home and describes it as a stage
    // input. The size is read back from disk, so for "~/Library/Preferences/a.b.c.plist" it is 11
    // + 33 = 44 bytes. A missing mode means the record stores none.
    PrefStager::StageInput input(const QString& tildePath, std::optional<quint16> mode = std::nullopt)
    {
        const QString source = receive(tildePath, "content of " + tildePath.toUtf8());
        return {source, tildePath, quint64(QFileInfo(source).size()), mode};
    }

    // Uses the key as the id, the display name and the only trigger, with originatedFromMDM false.
    StagedPrefBundle stage(const QString& key, const QList<PrefStager::StageInput>& files,
                           std::chrono::seconds window = kWeek)
    {
        return stager.stage(key, key, {key}, files, window, false);
    }

    // Keeps the order listStaged returns, which the ordering test relies on.
    QStringList listedIDs() const
    {
        QStringList ids;
        for (const StagedPrefBundle& bundle : stager.listStaged())
            ids.append(bundle.id);
        return ids;
    }

    test::FakeClock clock;
    // Members initialise in declaration order, so the base's dir and the clock already exist when
    // the stager is built from them.
    PrefStager stager{storeRoot(), home(), clock};
};

TEST_F(PrefStagerTest, StagesFilesAtTheirHomeRelativePlacesWithAPrivateRecord)
{
    // An empty store is nothing on disk: the store is made, private, by its first bundle.
    EXPECT_FALSE(QFileInfo::exists(storeRoot()));
    // Listing must not create the store folder as a side effect.
    EXPECT_TRUE(stager.listStaged().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(storeRoot()));
    // Sub-second parts are not recorded, and the record returned is the one read back.
    clock.advance(400ms);
    const QString plist = QStringLiteral("~/Library/Preferences/a.b.c.plist");
    const StagedPrefBundle bundle = stager.stage(QStringLiteral("a.b.c"), QStringLiteral("Editor"),
                                                 {QStringLiteral("a.b.c")}, {input(plist, 0600)}, kWeek, false);
    // The store root is created with 0700 by the first stage.
    EXPECT_EQ(modeOf(storeRoot()), 0700u);

    // The staged copy lies at storeRoot/<key> plus the destination with its leading "~" dropped.
    const QString staged = storeRoot() + QStringLiteral("/a.b.c/Library/Preferences/a.b.c.plist");
    // Staging moves the file: the received copy is no longer in the home.
    EXPECT_FALSE(existsAt(plist));
    EXPECT_EQ(QFile(staged).size(), qint64(QByteArray("content of ~/Library/Preferences/a.b.c.plist").size()));
    // The 400ms advance is dropped, so stagedAt is exactly kStagedAt.
    EXPECT_EQ(bundle.stagedAt, kStagedAt);
    EXPECT_EQ(bundle.expiresAt, kStagedAt.addDays(7));
    EXPECT_EQ(stager.listStaged(), QList<StagedPrefBundle>{bundle});
    EXPECT_EQ(modeOf(storeRoot() + QStringLiteral("/a.b.c/bundle.json")), 0600u);

    QFile record(storeRoot() + QStringLiteral("/a.b.c/bundle.json"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // Exact record text: keys sorted, two-space indent, "/" escaped as "\/", mode 384 (0600 in
    // decimal) and size 44. The store path is escaped the same way before it is substituted.
    const QString expected = QStringLiteral(R"({
  "displayName": "Editor",
  "entries": [
    {
      "destinationRelativePath": "~\/Library\/Preferences\/a.b.c.plist",
      "mode": 384,
      "size": 44,
      "stagedPath": "%1\/a.b.c\/Library\/Preferences\/a.b.c.plist"
    }
  ],
  "expiresAt": "2026-03-08T10:00:00Z",
  "id": "a.b.c",
  "originatedFromMDM": false,
  "stagedAt": "2026-03-01T10:00:00Z",
  "triggers": [
    "a.b.c"
  ]
})")
                                 .arg(QString(storeRoot()).replace(QLatin1Char('/'), QStringLiteral("\\/")));
    // trimmed() drops the trailing newline the writer adds.
    EXPECT_EQ(QString::fromUtf8(record.readAll()).trimmed(), expected);
}

TEST_F(PrefStagerTest, ReadsRecordsWithoutModeAndRefusesIncompleteOnes)
{
    const StagedPrefBundle bundle = stage(QStringLiteral("a.b.c"), {input(QStringLiteral("~/Library/Preferences/x"))});
    // No mode was given, so the entry has none and the record omits the key.
    ASSERT_FALSE(bundle.entries[0].mode);
    const QString record = storeRoot() + QStringLiteral("/a.b.c/bundle.json");
    EXPECT_FALSE(dir.read(QStringLiteral("home/.zuvo-staged-prefs/a.b.c/bundle.json")).contains("\"mode\""));

    // Damaged records: a missing key, fractional seconds, a record naming another folder.
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    // Each damage makes the record unreadable. Listing skips it, apply throws PrefStagerError, and
    // discardExpired neither reports nor deletes it, even past its expiry.
    for (const auto& [from, to] : std::vector<std::pair<QByteArray, QByteArray>>{
             {"\"originatedFromMDM\": false,", ""},
             {"10:00:00Z\",\n  \"id\"", "10:00:00.5Z\",\n  \"id\""},
             {"\"id\": \"a.b.c\"", "\"id\": \"a.b.d\""},
         }) {
        // Each round starts from the good text, so only one damage is tested at a time.
        QByteArray damaged = good;
        damaged.replace(from, to);
        // Guards against a pattern that no longer matches, which would quietly test the good
        // record.
        ASSERT_NE(damaged, good) << from.toStdString();
        dir.write(QStringLiteral("home/.zuvo-staged-prefs/a.b.c/bundle.json"), damaged);
        EXPECT_TRUE(stager.listStaged().isEmpty()) << from.toStdString();
        EXPECT_THROW(stager.apply(QStringLiteral("a.b.c"), PrefStager::ApplyConflict::replace), PrefStagerError);
        // The clock moves one week and one second per round, so a readable record would be expired
        // here.
        clock.advance(kWeek + 1s);
        EXPECT_TRUE(stager.discardExpired().isEmpty());
        EXPECT_TRUE(QFileInfo::exists(record));
    }
}

TEST_F(PrefStagerTest, AppliesEntriesToTheHomeReplacingOrKeepingExistingFiles)
{
    const QString plist = QStringLiteral("~/Library/Preferences/a.b.c.plist");
    const QString state = QStringLiteral("~/Library/Application Support/a.b.c/state.json");
    // Each mode stages a fresh bundle, because a successful apply removes the bundle.
    for (const auto conflict : {PrefStager::ApplyConflict::replace, PrefStager::ApplyConflict::skip}) {
        SCOPED_TRACE(int(conflict));
        stage(QStringLiteral("a.b.c"), {input(plist, 0600), input(state)});
        // A file already at the destination, with a different mode, before apply runs.
        receive(plist, "installed by the application", 0644);

        const QStringList applied = stager.apply(QStringLiteral("a.b.c"), conflict);

        if (conflict == PrefStager::ApplyConflict::replace) {
            // replace returns absolute paths in entry order, overwrites the existing file and
            // restores the staged mode 0600.
            EXPECT_EQ(applied, (QStringList{inHome(plist), inHome(state)}));
            EXPECT_EQ(contentAt(plist), "content of " + plist.toUtf8());
            EXPECT_EQ(modeOf(inHome(plist)), 0600u);
        } else {
            // skip leaves the existing file untouched and reports only the file it placed.
            EXPECT_EQ(applied, QStringList{inHome(state)});
            EXPECT_EQ(contentAt(plist), "installed by the application");
        }
        EXPECT_EQ(contentAt(state), "content of " + state.toUtf8());
        // The skipped copy goes with the folder.
        EXPECT_FALSE(QFileInfo::exists(storeRoot() + QStringLiteral("/a.b.c")));
        EXPECT_TRUE(stager.listStaged().isEmpty());
        // Clears the home so the next mode starts with no files at either destination.
        QFile::remove(inHome(plist));
        QFile::remove(inHome(state));
    }
}

TEST_F(PrefStagerTest, ApplyingABundleWhoseFilesVanishedAppliesNothingAndDropsIt)
{
    stage(QStringLiteral("a.b.c"), {input(QStringLiteral("~/Library/Preferences/a.plist")),
                                    input(QStringLiteral("~/Library/Preferences/b.plist"))});
    // The staged files are gone, but the record still lists both entries.
    QDir(storeRoot() + QStringLiteral("/a.b.c/Library")).removeRecursively();

    // Entries whose staged file is missing are not placed, and the bundle folder is still removed.
    EXPECT_TRUE(stager.apply(QStringLiteral("a.b.c"), PrefStager::ApplyConflict::replace).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(storeRoot() + QStringLiteral("/a.b.c")));
}

TEST_F(PrefStagerTest, ApplyStopsAtAFailureAndKeepsTheBundle)
{
    const QString first = QStringLiteral("~/Library/Preferences/a.plist");
    const QString second = QStringLiteral("~/Library/Blocked/b.plist");
    stage(QStringLiteral("a.b.c"), {input(first), input(second)});
    // A file where the second entry needs a folder.
    QDir(inHome(QStringLiteral("~/Library/Blocked"))).removeRecursively();
    // A regular file at ~/Library/Blocked makes creating the second entry's parent folder fail.
    receive(QStringLiteral("~/Library/Blocked"), "not a folder");

    // The failure surfaces as std::system_error, not as PrefStagerError.
    EXPECT_THROW(stager.apply(QStringLiteral("a.b.c"), PrefStager::ApplyConflict::replace), std::system_error);
    // The first entry, placed before the failure, stays in the home.
    EXPECT_TRUE(existsAt(first));
    EXPECT_EQ(listedIDs(), QStringList{QStringLiteral("a.b.c")});
    // What was placed before the failure is remembered all the same.
    EXPECT_EQ(stager.placedDestinations(), QStringList{first});

    QFile::remove(inHome(QStringLiteral("~/Library/Blocked")));
    // The retry returns only the second path; the first, placed by the earlier try, is not listed
    // again.
    EXPECT_EQ(stager.apply(QStringLiteral("a.b.c"), PrefStager::ApplyConflict::replace), QStringList{inHome(second)});
    // Placed destinations are kept as tilde paths, in the order they were placed.
    EXPECT_EQ(stager.placedDestinations(), (QStringList{first, second}));
}

TEST_F(PrefStagerTest, RemembersEveryDestinationItPlacedOnceAndListsNoBundleForIt)
{
    const QString plist = QStringLiteral("~/Library/Preferences/a.b.c.plist");
    const QString state = QStringLiteral("~/Library/Application Support/a.b.c/state.json");
    EXPECT_TRUE(stager.placedDestinations().isEmpty());
    stage(QStringLiteral("a.b.c"), {input(plist, 0600), input(state)});
    // A file kept as it is, or one that vanished from the store, is not placed.
    receive(state, "the user's own");
    // skip keeps the user's state file, so only the plist is placed.
    EXPECT_EQ(stager.apply(QStringLiteral("a.b.c"), PrefStager::ApplyConflict::skip), QStringList{inHome(plist)});
    // The plist is staged and placed a second time by d.e.f, and one of that bundle's staged files
    // is deleted before apply.
    stage(QStringLiteral("d.e.f"), {input(plist), input(QStringLiteral("~/Library/Preferences/vanishing.plist"))});
    QFile::remove(storeRoot() + QStringLiteral("/d.e.f/Library/Preferences/vanishing.plist"));
    stager.apply(QStringLiteral("d.e.f"), PrefStager::ApplyConflict::replace);

    // The plist is listed once although it was placed twice; the skipped and vanished files are
    // not listed.
    EXPECT_EQ(stager.placedDestinations(), QStringList{plist});
    // The placed list lives at the store root with mode 0600.
    EXPECT_EQ(modeOf(storeRoot() + QStringLiteral("/.placed.json")), 0600u);
    EXPECT_TRUE(stager.listStaged().isEmpty());
    // After both bundles are applied, the store holds only the placed list, and listStaged does
    // not count it as a bundle.
    EXPECT_EQ(QDir(storeRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral(".placed.json")});
}

// A cancelled run takes the files it staged back out of their bundles: one still as staged goes
// from the store, one that is not stays where it lies but leaves the record all the same, so that
// nothing of either is ever applied; what the bundle held before stays applicable, and a bundle
// left with nothing goes with the folders it leaves empty. A file no bundle lists is not held.
TEST_F(PrefStagerTest, AWithdrawalTakesBackOnlyWhatWasStagedAndNothingOfItIsAppliedLater)
{
    // Snapshots a staged file with lstat, so a link is described as itself; mid(2) drops the "~/"
    // prefix.
    const auto stagedState = [this](const QString& key, const QString& tildePath) {
        struct stat status {};
        EXPECT_EQ(::lstat(QFile::encodeName(storeRoot() + "/" + key + "/" + tildePath.mid(2)).constData(), &status), 0);
        return DiskState::of(status);
    };
    const QString kept = QStringLiteral("~/.config/app/kept.ini");
    const QString taken = QStringLiteral("~/.config/app/deep/taken.ini");
    const QString changed = QStringLiteral("~/.config/other/changed.ini");
    stage(QStringLiteral("app"), {input(kept), input(taken)});
    stage(QStringLiteral("other"), {input(changed)});
    // Snapshots are taken straight after staging, before any change.
    const DiskState takenAsStaged = stagedState(QStringLiteral("app"), taken);
    const DiskState changedAsStaged = stagedState(QStringLiteral("other"), changed);
    const QString changedInStore = storeRoot() + QStringLiteral("/other/.config/other/changed.ini");
    // Appending to the staged copy makes it differ from its snapshot.
    QFile edited(changedInStore);
    ASSERT_TRUE(edited.open(QIODevice::Append));
    edited.write(" and more");
    edited.close();

    using Outcome = PrefStager::Withdrawn::Outcome;
    // Results come back in input order. The second path was never staged, so it is notHeld
    // whatever snapshot comes with it.
    const QList<PrefStager::Withdrawn> fromApp = stager.withdraw(
        QStringLiteral("app"), {{taken, takenAsStaged}, {QStringLiteral("~/.config/app/never.ini"), takenAsStaged}});
    ASSERT_EQ(fromApp.size(), 2);
    EXPECT_EQ(fromApp[0].outcome, Outcome::removed);
    EXPECT_EQ(fromApp[1].outcome, Outcome::notHeld);
    // The edited file is reported as changed, together with where it still lies in the store.
    const QList<PrefStager::Withdrawn> fromOther =
        stager.withdraw(QStringLiteral("other"), {{changed, changedAsStaged}});
    ASSERT_EQ(fromOther.size(), 1);
    EXPECT_EQ(fromOther[0].outcome, Outcome::changed);
    EXPECT_EQ(fromOther[0].stagedPath, changedInStore);
    // An unknown bundle id gives notHeld rather than an exception.
    EXPECT_EQ(stager.withdraw(QStringLiteral("gone"), {{changed, changedAsStaged}}).front().outcome, Outcome::notHeld);

    EXPECT_EQ(listedIDs(), QStringList{QStringLiteral("app")}) << "a bundle left with nothing goes";
    EXPECT_FALSE(QFileInfo::exists(storeRoot() + QStringLiteral("/app/.config/app/deep")))
        << "the folders the withdrawn file leaves empty go";
    EXPECT_TRUE(QFileInfo::exists(changedInStore)) << "what is not as staged is not removed";
    EXPECT_EQ(stager.apply(QStringLiteral("app"), PrefStager::ApplyConflict::replace), QStringList{inHome(kept)})
        << "what the bundle held besides is applied as before";
    // Neither withdrawn file reaches the home, whether it was removed or left in the store.
    EXPECT_FALSE(existsAt(taken));
    EXPECT_FALSE(existsAt(changed));
}

TEST_F(PrefStagerTest, UnknownBundlesAreReportedByKey)
{
    // A bundle folder with no record inside.
    dir.mkdir(QStringLiteral("home/.zuvo-staged-prefs/no.record.here"));
    // Unknown keys, "..", the empty key and a folder without a record all fail with the same
    // message, naming the key as given.
    for (const char* key : {"missing.key.x", "no.record.here", "..", ""}) {
        try {
            stager.apply(QString::fromUtf8(key), PrefStager::ApplyConflict::replace);
            ADD_FAILURE() << key;
        } catch (const PrefStagerError& e) {
            EXPECT_EQ(e.description(), QStringLiteral("No staged-prefs bundle named '%1'").arg(QString::fromUtf8(key)));
        }
    }
    // A failed apply leaves the folder without a record in place.
    EXPECT_TRUE(QFileInfo::exists(storeRoot() + QStringLiteral("/no.record.here")));
}

TEST_F(PrefStagerTest, ListsOldestFirstAndExpiresStrictlyAfterTheWindow)
{
    // c is staged at kStagedAt; b and a are staged two seconds later, in the same second as each
    // other.
    stage(QStringLiteral("c.later.one"), {input(QStringLiteral("~/Library/Preferences/c"))});
    clock.advance(2s);
    stage(QStringLiteral("b.latest.one"), {input(QStringLiteral("~/Library/Preferences/b"))});
    stage(QStringLiteral("a.latest.two"), {input(QStringLiteral("~/Library/Preferences/a"))});
    // Same second: listing (name) order.
    EXPECT_EQ(listedIDs(), (QStringList{QStringLiteral("c.later.one"), QStringLiteral("a.latest.two"),
                                        QStringLiteral("b.latest.one")}));

    // Expiry is stagedAt plus the window. At one second before it and at the instant itself,
    // nothing is discarded.
    clock.setNow(kStagedAt + kWeek - 1s);
    EXPECT_TRUE(stager.discardExpired().isEmpty());
    clock.setNow(kStagedAt + kWeek);
    EXPECT_TRUE(stager.discardExpired().isEmpty());
    // One second past c's expiry, only c goes, and its folder goes with it.
    clock.setNow(kStagedAt + kWeek + 1s);
    EXPECT_EQ(stager.discardExpired(), QStringList{QStringLiteral("c.later.one")});
    EXPECT_FALSE(QFileInfo::exists(storeRoot() + QStringLiteral("/c.later.one")));
    // a and b expire at kStagedAt + week + 2s. At +3s both go, returned in listing order.
    clock.setNow(kStagedAt + kWeek + 3s);
    EXPECT_EQ(stager.discardExpired(), (QStringList{QStringLiteral("a.latest.two"), QStringLiteral("b.latest.one")}));
    EXPECT_TRUE(stager.listStaged().isEmpty());
}

TEST_F(PrefStagerTest, AnEmptyOrMissingStoreListsNothing)
{
    EXPECT_TRUE(stager.listStaged().isEmpty());
    EXPECT_TRUE(stager.discardExpired().isEmpty());
    // A plain file in the store is not a bundle and is not listed.
    dir.write(QStringLiteral("home/.zuvo-staged-prefs/stray-file"), "x");
    EXPECT_TRUE(stager.listStaged().isEmpty());

    test::FakeClock otherClock;
    // A store root under /proc, which is not there, lists nothing rather than throwing.
    const PrefStager unwritable(QStringLiteral("/proc/zuvo-no-store"), home(), otherClock);
    EXPECT_TRUE(unwritable.listStaged().isEmpty());
}

TEST_F(PrefStagerTest, AWindowBeyondTheLastRecordableDateStillGivesAReadableRecord)
{
    // With the largest window, expiresAt is clamped to 9999-12-31T23:59:59Z, and the record still
    // parses when listed.
    const StagedPrefBundle bundle =
        stage(QStringLiteral("a.b.c"), {input(QStringLiteral("~/Library/Preferences/x"))},
              std::chrono::seconds(std::numeric_limits<qint64>::max()));
    EXPECT_EQ(bundle.expiresAt, QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC));
    EXPECT_EQ(listedIDs(), QStringList{QStringLiteral("a.b.c")});
}

TEST_F(PrefStagerTest, StagingAKeyAgainReusesItsFolderAndRecordsOnlyTheNewFiles)
{
    stage(QStringLiteral("a.b.c"), {input(QStringLiteral("~/Library/Preferences/one")),
                                    input(QStringLiteral("~/Library/Preferences/two"))});
    // Staging the key again writes a new record holding only this call's entries, and overwrites
    // "two" in the same folder.
    const StagedPrefBundle second = stage(QStringLiteral("a.b.c"), {input(QStringLiteral("~/Library/Preferences/two"))});

    ASSERT_EQ(second.entries.size(), 1);
    EXPECT_EQ(stager.listStaged(), QList<StagedPrefBundle>{second});
    // The earlier file stays without an entry until the bundle goes.
    EXPECT_TRUE(QFileInfo::exists(storeRoot() + QStringLiteral("/a.b.c/Library/Preferences/one")));
    EXPECT_EQ(stager.apply(QStringLiteral("a.b.c"), PrefStager::ApplyConflict::replace),
              QStringList{inHome(QStringLiteral("~/Library/Preferences/two"))});
    // "one" has no entry, so apply never places it.
    EXPECT_FALSE(existsAt(QStringLiteral("~/Library/Preferences/one")));
}

TEST_F(PrefStagerTest, RemoveDeletesWithoutApplyingAndFailsForAMissingBundle)
{
    stage(QStringLiteral("a.b.c"), {input(QStringLiteral("~/Library/Preferences/x"))});
    // remove drops the folder without placing anything in the home.
    stager.remove(QStringLiteral("a.b.c"));
    EXPECT_FALSE(QFileInfo::exists(storeRoot() + QStringLiteral("/a.b.c")));
    EXPECT_FALSE(existsAt(QStringLiteral("~/Library/Preferences/x")));

    try {
        // Removing a bundle that is not there throws std::system_error with ENOENT.
        stager.remove(QStringLiteral("a.b.c"));
        ADD_FAILURE();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST_F(PrefStagerTest, RefusesKeysAndDestinationsThatLeaveTheStoreOrTheHome)
{
    const QString keep = QStringLiteral("~/Library/Preferences/keep.plist");
    const PrefStager::StageInput good = input(keep);
    // Empty, ".", "..", slash, space, parent-escaping and store-file keys are refused by both
    // stage and remove.
    for (const char* key : {"", ".", "..", "a/b", "a b", "../outside", ".placed.json"}) {
        // The empty display name and trigger list are not what fails here; the key is.
        EXPECT_THROW(stager.stage(QString::fromUtf8(key), {}, {}, {good}, kWeek, false), std::system_error) << key;
        EXPECT_THROW(stager.remove(QString::fromUtf8(key)), std::system_error) << key;
    }
    // Refused destinations: the bare home, parent segments that climb out, an empty segment,
    // absolute paths, another user's home, a path without "~", the record's own name, and a path
    // inside the store.
    for (const char* destination : {"~", "~/", "~/../outside", "~/a/../../b", "~//x", "/etc/x", "~bob/x",
                                    "Library/x", "~/bundle.json", "~/.zuvo-staged-prefs/a.b.c/x"}) {
        PrefStager::StageInput bad = good;
        bad.destinationRelativePath = QString::fromUtf8(destination);
        // Refused before anything moves, even a good file listed first.
        EXPECT_THROW(stager.stage(QStringLiteral("a.b.c"), {}, {}, {good, bad}, kWeek, false), std::system_error)
            << destination;
    }
    // The good input, listed first, was never moved.
    EXPECT_TRUE(existsAt(keep));
    EXPECT_TRUE(stager.listStaged().isEmpty());
    // The test folder still holds only "home"; no escaping path created anything beside it.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).contains(QStringLiteral("home")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(PrefStagerTest, PlantedRecordsReachNothingOutsideTheStore)
{
    const QString victim = dir.write(QStringLiteral("outside/victim.txt"), "keep me");
    // Template with %1 for the entries and %2 for the id. Dates in 2000 make every record expired
    // at the fake now.
    const QString json = QStringLiteral(R"({"displayName":"x","entries":%1,"expiresAt":"2000-01-01T00:00:00Z",
        "id":"%2","originatedFromMDM":false,"stagedAt":"2000-01-01T00:00:00Z","triggers":["a.b.c"]})");
    // An entry whose staged file lies outside the store.
    const QString entryOutside =
        QStringLiteral(R"([{"destinationRelativePath":"~/x","size":1,"stagedPath":"%1"}])").arg(victim);
    // An entry whose staged path climbs out of the store through "..", with a destination that
    // climbs out of the home.
    const QString entryEscaping = QStringLiteral(R"([{"destinationRelativePath":"~/../outside/victim.txt",
        "size":1,"stagedPath":"%1/dot.dot/../outside/victim.txt"}])")
                                      .arg(storeRoot());
    // A record in folder dot.dot that claims the id "..".
    dir.write(QStringLiteral("home/.zuvo-staged-prefs/dot.dot/bundle.json"), json.arg(QStringLiteral("[]"), QStringLiteral("..")).toUtf8());
    dir.write(QStringLiteral("home/.zuvo-staged-prefs/elsewhere/bundle.json"),
              json.arg(entryOutside, QStringLiteral("elsewhere")).toUtf8());
    dir.write(QStringLiteral("home/.zuvo-staged-prefs/escaping/bundle.json"),
              json.arg(entryEscaping, QStringLiteral("escaping")).toUtf8());
    // A bundle folder that is a link to a folder outside, holding a record for its name.
    dir.write(QStringLiteral("outside/linked/bundle.json"), json.arg(QStringLiteral("[]"), QStringLiteral("linked")).toUtf8());
    // The store folder "linked" is a symbolic link to a folder outside that holds a well-formed
    // record.
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("outside/linked")), storeRoot() + QStringLiteral("/linked")));

    // None of the planted bundles is listed.
    EXPECT_TRUE(stager.listStaged().isEmpty());
    // Although every one is expired, none is discarded, so nothing outside the store is deleted.
    EXPECT_TRUE(stager.discardExpired().isEmpty());
    // Apply refuses each planted key, and "..", with PrefStagerError.
    for (const char* key : {"dot.dot", "elsewhere", "escaping", "linked", ".."})
        EXPECT_THROW(stager.apply(QString::fromUtf8(key), PrefStager::ApplyConflict::replace), PrefStagerError) << key;
    EXPECT_THROW(stager.remove(QStringLiteral("..")), std::system_error);
    // Removing "linked" succeeds; the check below shows the link's target and its record survive.
    stager.remove(QStringLiteral("linked"));

    // The outside file keeps its content, and no entry was placed at ~/x.
    EXPECT_EQ(dir.read(QStringLiteral("outside/victim.txt")), "keep me");
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("outside/linked/bundle.json"))));
    EXPECT_FALSE(existsAt(QStringLiteral("~/x")));
    EXPECT_TRUE(QFileInfo::exists(storeRoot()));
}

} // namespace
} // namespace zuvo
