/*
 * Tests StagedPrefService, which takes the completed files of the "applicationData" category
 * through absorbCompletedFiles, groups them per application by path, and stages each group with
 * PrefStager. It then applies a bundle when the install watcher reports one of the bundle's
 * triggers, when the restore mode allows it, or when the user asks. The fixture wires one
 * PrefStager, an AppInstallWatcher on a temporary applications folder, a watcher polling
 * brew/bin/brew and a FakeClock into the service. stagedNotifications counts stagedChanged.
 * Asynchronous steps are driven with test::run, waitUntil and spinFor.
 */
#include "PrefRestoreFixture.h"
#include "PrefRestore/StagedPrefService.h"
#include "support/FakeClock.h"
#include "support/RunTask.h"
#include "Transfer/TransferEngine.h"


#include <gtest/gtest.h>

#include <set>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Status = TransferManifest::FileTransferStatus;

// The fixed "now" when files are absorbed; bundles then expire seven days later.
const QDateTime kAbsorbedAt(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
// The tests stage kEditorPlist and kEditorState together in the org.example.Editor bundle, and
// kWordPlist and kExcelPlist together in one shared bundle.
const QString kEditorPlist = QStringLiteral("~/.var/app/org.example.Editor/config/editor.ini");
const QString kEditorState = QStringLiteral("~/.local/share/org.example.Editor/state.json");
const QString kWordPlist = QStringLiteral("~/.config/JetBrains/IntelliJIdea2024.1/options/ide.xml");
const QString kExcelPlist = QStringLiteral("~/.local/share/JetBrains/Toolbox/state.json");

class StagedPrefServiceTest : public test::PrefRestoreFixture {
protected:
    StagedPrefServiceTest()
    {
        clock.setNow(kAbsorbedAt);
        // A 50ms watcher delay lets reports arrive within short spins.
        watcher.setTiming({50ms});
        QObject::connect(&service, &StagedPrefService::stagedChanged, [this] { ++stagedNotifications; });
    }

    QString apps() const { return dir.file(QStringLiteral("applications")); }

    // A file the transfer wrote and the manifest item that says so.
    TransferManifest::FileItem received(const QString& tildePath, Status status = Status::completed)
    {
        receive(tildePath, "received " + tildePath.toUtf8(), 0600);
        TransferManifest::FileItem item;
        item.relativePath = tildePath;
        item.categoryID = QStringLiteral("applicationData");
        item.size = quint64(tildePath.size());
        item.mode = 0100600;
        item.transferStatus = status;
        return item;
    }

    // Hands the items over as the destination does when it has finished a category.
    void finish(const QList<TransferManifest::FileItem>& items, const QString& category = QStringLiteral("applicationData"))
    {
        const TransferEngine::CategoryFinalizedCallback finalized =
            [this](const QString& categoryID, const QList<TransferManifest::FileItem>& completed) {
                return service.absorbCompletedFiles(categoryID, completed);
            };
        ASSERT_TRUE(test::run(finalized(category, items)));
    }

    // A desktop entry whose ID is org.example.Editor, the editor bundle's only trigger.
    void installEditor() const
    {
        makeDesktopEntry(QStringLiteral("applications"), QStringLiteral("org.example.Editor"));
    }

    std::set<QString> stagedIDs() const
    {
        std::set<QString> ids;
        for (const StagedPrefBundle& bundle : service.staged())
            ids.insert(bundle.id);
        return ids;
    }

    // Finds a bundle in the service's listing by id, or returns null when none matches.
    const StagedPrefBundle* stagedBundle(const QString& id) const
    {
        for (const StagedPrefBundle& bundle : service.staged()) {
            if (bundle.id == id)
                return &bundle;
        }
        return nullptr;
    }

    test::FakeClock clock;
    // Declared before the watcher, so the applications folder exists before the watcher is built
    // on it.
    QString appsFolder = dir.mkdir(QStringLiteral("applications"));
    PrefStager stager{storeRoot(), home(), clock};
    AppInstallWatcher watcher{{dir.file(QStringLiteral("applications"))}, false};
    // Polls for brew/bin/brew on the fake clock every 15 seconds.
    HomebrewWatcher homebrew{{dir.file(QStringLiteral("brew/bin/brew"))}, 15s, clock};
    StagedPrefService service{stager, watcher, homebrew};
    int stagedNotifications = 0;
};

TEST_F(StagedPrefServiceTest, LeavesOtherCategoriesAndTheImmediateModeAlone)
{
    const QList<TransferManifest::FileItem> items{received(kEditorPlist), received(kWordPlist)};
    // Any category other than "applicationData" is ignored, including a spelling that differs only
    // in case.
    for (const char* category : {"userFiles", "keychain", "browserData", "ApplicationData"})
        finish(items, QString::fromUtf8(category));
    // In immediate mode the files stay where the transfer wrote them.
    service.setRestoreMode(PrefRestoreMode::immediate);
    finish(items);

    EXPECT_TRUE(existsAt(kEditorPlist));
    EXPECT_TRUE(existsAt(kWordPlist));
    EXPECT_TRUE(stager.listStaged().isEmpty());
    EXPECT_EQ(stagedNotifications, 0);
}

TEST_F(StagedPrefServiceTest, StagesCompletedFilesPerApplicationAndLeavesTheRestInPlace)
{
    const QString unclassified = QStringLiteral("~/.config/editor/settings.json");
    // The manifest says complete, but the file is no longer on disk.
    TransferManifest::FileItem gone = received(QStringLiteral("~/.config/org.example.Gone/x.ini"));
    QFile::remove(inHome(gone.relativePath));
    QList<TransferManifest::FileItem> items{received(kWordPlist), received(kEditorPlist), received(kExcelPlist),
                                            received(kEditorState), received(unclassified), gone};
    // Only completed items are staged; every other status is left in place.
    const Status unfinished[] = {Status::failed, Status::skipped, Status::pending, Status::inProgress};
    for (const Status status : unfinished)
        items.append(received(QStringLiteral("~/.config/org.example.S%1/x.ini").arg(int(status)), status));

    finish(items);

    // Exactly two bundles result: the unclassified path and the vanished file form none.
    EXPECT_EQ(stagedIDs(), (std::set<QString>{QStringLiteral("_jetbrains-ides"), QStringLiteral("org.example.Editor")}));
    EXPECT_EQ(service.staged(), stager.listStaged());
    // One notification for the whole batch, not one per bundle.
    EXPECT_EQ(stagedNotifications, 1);
    const StagedPrefBundle* office = stagedBundle(QStringLiteral("_jetbrains-ides"));
    ASSERT_TRUE(office);
    EXPECT_EQ(office->displayName, QStringLiteral("JetBrains IDEs"));
    EXPECT_EQ(office->triggers.size(), 23);
    // Entries keep the order the items arrived in.
    ASSERT_EQ(office->entries.size(), 2);
    EXPECT_EQ(office->entries[0].destinationRelativePath, kWordPlist);
    EXPECT_EQ(office->entries[1].destinationRelativePath, kExcelPlist);
    // Only the permission bits of what the source sent.
    EXPECT_EQ(office->entries[0].mode, quint16(0600));
    const StagedPrefBundle* editor = stagedBundle(QStringLiteral("org.example.Editor"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->triggers, QStringList{QStringLiteral("org.example.Editor")});
    EXPECT_EQ(editor->entries.size(), 2);
    // The default window is seven days from kAbsorbedAt.
    EXPECT_EQ(editor->expiresAt, kAbsorbedAt.addDays(7));

    for (const QString& path : {kWordPlist, kEditorPlist, kExcelPlist, kEditorState})
        EXPECT_FALSE(existsAt(path)) << path.toStdString();
    EXPECT_TRUE(existsAt(unclassified));
    for (const Status status : unfinished)
        EXPECT_TRUE(existsAt(QStringLiteral("~/.config/org.example.S%1/x.ini").arg(int(status))));
}

TEST_F(StagedPrefServiceTest, AFailedGroupDoesNotStopTheOthers)
{
    // A folder where the editor's record must go.
    dir.mkdir(QStringLiteral("home/.zuvo-staged-prefs/org.example.Editor/bundle.json/x"));
    finish({received(kEditorPlist), received(kWordPlist)});
    // The other group is still staged, and finish still reports success.
    EXPECT_EQ(stagedIDs(), std::set<QString>{QStringLiteral("_jetbrains-ides")});
}

TEST_F(StagedPrefServiceTest, AppliesAtOnceWhatAnAlreadyInstalledApplicationTriggers)
{
    installEditor();
    service.start();
    // Waits until the watcher has reported the installed editor, so that it is known before the
    // files arrive.
    ASSERT_TRUE(test::waitUntil([&] { return watcher.hasReported(QStringLiteral("org.example.Editor")); }));

    finish({received(kEditorPlist), received(kEditorState), received(kWordPlist)});

    // The editor bundle is applied at once, with its content and mode 0600 restored, and only the
    // shared bundle stays staged.
    EXPECT_EQ(contentAt(kEditorPlist), "received " + kEditorPlist.toUtf8());
    EXPECT_EQ(modeOf(inHome(kEditorPlist)), 0600u);
    EXPECT_TRUE(existsAt(kEditorState));
    EXPECT_EQ(stagedIDs(), std::set<QString>{QStringLiteral("_jetbrains-ides")});
    EXPECT_EQ(service.staged(), stager.listStaged());
}

TEST_F(StagedPrefServiceTest, AnApplicationFoundByTheRescanAfterStagingGetsItsBundle)
{
    // Starting before the entry exists means the editor is found by a later scan, after its files
    // are staged.
    service.start();
    installEditor();
    finish({received(kEditorPlist)});
    EXPECT_TRUE(test::waitUntil([&] { return existsAt(kEditorPlist); }));
    EXPECT_TRUE(service.staged().isEmpty());
}

TEST_F(StagedPrefServiceTest, ManualModeAppliesOnlyWhenTheUserAsks)
{
    // Manual mode: even installed or newly reported applications do not trigger an apply.
    service.setRestoreMode(PrefRestoreMode::manual);
    installEditor();
    service.start();
    test::spinFor(50ms);
    finish({received(kEditorPlist), received(kWordPlist)});
    makeDesktopEntry(QStringLiteral("applications"), QStringLiteral("jetbrains-idea"));
    // A forced rescan after a second entry appears still applies nothing in manual mode.
    watcher.scanRoot(apps());
    test::spinFor(50ms);

    EXPECT_FALSE(existsAt(kEditorPlist));
    EXPECT_FALSE(existsAt(kWordPlist));
    EXPECT_EQ(stagedIDs(), (std::set<QString>{QStringLiteral("_jetbrains-ides"), QStringLiteral("org.example.Editor")}));

    // Returns true and places the bundle's files.
    EXPECT_TRUE(service.applyManually(QStringLiteral("org.example.Editor")));
    EXPECT_TRUE(existsAt(kEditorPlist));
    EXPECT_EQ(stagedIDs(), std::set<QString>{QStringLiteral("_jetbrains-ides")});

    const QList<StagedPrefBundle> before = service.staged();
    // false both for a bundle already applied and for a key like "..", and the listing is left
    // unchanged.
    EXPECT_FALSE(service.applyManually(QStringLiteral("org.example.Editor")));
    EXPECT_FALSE(service.applyManually(QStringLiteral("..")));
    EXPECT_EQ(service.staged(), before);
}

TEST_F(StagedPrefServiceTest, FilesTheUserAppliedStayWhenALaterRunWritesThemAgain)
{
    const QString flatpak = QStringLiteral("~/.var/app/org.example.Editor/data/history.db");
    // With no installed editor, the bundle stays staged until applyManually places it.
    finish({received(kEditorPlist), received(kWordPlist)});
    ASSERT_TRUE(service.applyManually(QStringLiteral("org.example.Editor")));
    ASSERT_TRUE(existsAt(kEditorPlist));

    // A second transfer overwrites the placed file and brings one the store never placed.
    const QList<TransferManifest::FileItem> again{received(kEditorPlist), received(flatpak), received(kWordPlist)};
    finish(again);

    // The overwritten file was placed before, so it stays where the second transfer wrote it
    // instead of being staged again.
    EXPECT_EQ(contentAt(kEditorPlist), "received " + kEditorPlist.toUtf8());
    // A file that was never placed is staged, as is kWordPlist, whose bundle was never applied.
    EXPECT_FALSE(existsAt(flatpak));
    EXPECT_FALSE(existsAt(kWordPlist));
    const StagedPrefBundle* editor = stagedBundle(QStringLiteral("org.example.Editor"));
    ASSERT_TRUE(editor);
    // The editor bundle is made again holding only the new file.
    ASSERT_EQ(editor->entries.size(), 1);
    EXPECT_EQ(editor->entries.front().destinationRelativePath, flatpak);
    EXPECT_EQ(stagedIDs(), (std::set<QString>{QStringLiteral("_jetbrains-ides"), QStringLiteral("org.example.Editor")}));
}

TEST_F(StagedPrefServiceTest, StartDiscardsBundlesOneSecondAfterTheyExpire)
{
    // Expiry is then 2026-03-08T10:00:00Z.
    service.setRestoreWindowDays(7);
    finish({received(kEditorPlist)});
    ASSERT_EQ(service.staged().size(), 1);

    // One second before expiry, start keeps the bundle.
    clock.setNow(QDateTime(QDate(2026, 3, 8), QTime(9, 59, 59), Qt::UTC));
    service.start();
    EXPECT_EQ(service.staged().size(), 1);

    // One second after expiry, start discards it, and the staged file never reaches the home.
    clock.setNow(QDateTime(QDate(2026, 3, 8), QTime(10, 0, 1), Qt::UTC));
    service.start();
    EXPECT_TRUE(service.staged().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(storeRoot() + QStringLiteral("/org.example.Editor")));
    EXPECT_FALSE(existsAt(kEditorPlist));
}

TEST_F(StagedPrefServiceTest, AnApplicationInstalledLaterAppliesItsBundleOnce)
{
    // The watcher's own delay: changes gathered for a second.
    watcher.setTiming({});
    // Wraps the watcher's callback to count reports, while still passing each one on to the
    // service.
    int reports = 0;
    const auto deliver = watcher.onAppAppeared;
    watcher.onAppAppeared = [&](const QString& id, const QString& location) {
        ++reports;
        deliver(id, location);
    };
    service.start();
    finish({received(kEditorPlist)});
    ASSERT_FALSE(existsAt(kEditorPlist));

    // The installer writes the entry, then refreshes the folder's cache.
    dir.write(QStringLiteral("applications/org.example.Editor.desktop"), "# being written\n");
    installEditor();
    // Allows up to 20 seconds, since the watcher gathers changes before it reports.
    ASSERT_TRUE(test::waitUntil([&] { return existsAt(kEditorPlist); }, 20s));
    EXPECT_TRUE(service.staged().isEmpty());

    // Another change in the same folder, then a spin longer than the one-second gathering, must
    // not report the editor again.
    dir.write(QStringLiteral("applications/mimeinfo.cache"), "x");
    test::spinFor(1200ms);
    EXPECT_EQ(reports, 1);
}

TEST_F(StagedPrefServiceTest, ADesktopEntryAppearingTriggersTheBundleOfItsIdentifier)
{
    // The folder already exists from the fixture; mkdir returns its path.
    const QString entries = dir.mkdir(QStringLiteral("applications"));
    // A second watcher and service share the fixture's stager.
    AppInstallWatcher desktop{{entries}, false};
    desktop.setTiming({50ms});
    StagedPrefService linuxService{stager, desktop, homebrew};
    const QString state = QStringLiteral("~/.local/share/org.example.Viewer/state");
    linuxService.start();
    ASSERT_TRUE(test::run(linuxService.absorbCompletedFiles(QStringLiteral("applicationData"), {received(state)})));
    ASSERT_FALSE(existsAt(state));

    // The entry's ID matches the bundle key, so the state file is applied.
    makeDesktopEntry(QStringLiteral("applications"), QStringLiteral("org.example.Viewer"));
    EXPECT_TRUE(test::waitUntil([&] { return existsAt(state); }));
}

TEST_F(StagedPrefServiceTest, RecordsHomebrewFoundOnTheSecondPoll)
{
    int notified = 0;
    QObject::connect(&service, &StagedPrefService::homebrewDetectedAtChanged, [&] { ++notified; });
    service.start();
    // The first poll, at 15 seconds, finds nothing; the file is written after it.
    clock.advance(15s);
    dir.write(QStringLiteral("brew/bin/brew"), "#!/bin/sh\n", 0755);
    test::spinFor(10ms);
    // Nothing is recorded until the next poll.
    EXPECT_FALSE(service.homebrewDetectedAt());

    clock.advance(15s);
    test::spinFor(10ms);
    // The recorded value is the path where brew was found, and the change notifies once.
    EXPECT_EQ(service.homebrewDetectedAt(), dir.file(QStringLiteral("brew/bin/brew")));
    EXPECT_EQ(notified, 1);
}

TEST_F(StagedPrefServiceTest, PropertiesNotifyOnlyOnChange)
{
    int mode = 0;
    int apps = 0;
    QObject::connect(&service, &StagedPrefService::restoreModeChanged, [&] { ++mode; });
    QObject::connect(&service, &StagedPrefService::mdmIncomingAppsChanged, [&] { ++apps; });
    // staged matches the current mode, so only the switch to manual notifies.
    service.setRestoreMode(PrefRestoreMode::staged);
    service.setRestoreMode(PrefRestoreMode::manual);
    service.setRestoreMode(PrefRestoreMode::manual);

    const auto manifest = MDMAppManifest::decoded(QStringLiteral(R"({"apps":[{"bundleID":"org.example.Editor"}]})"));
    ASSERT_TRUE(manifest);
    // Registering the same manifest twice notifies once.
    service.registerMDMManifest(*manifest);
    service.registerMDMManifest(*manifest);

    EXPECT_EQ(mode, 1);
    EXPECT_EQ(apps, 1);
    EXPECT_EQ(service.mdmIncomingApps(), manifest->apps);
}

} // namespace
} // namespace zuvo
