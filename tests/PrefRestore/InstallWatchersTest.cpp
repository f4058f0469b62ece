/*
 * Tests two watchers. AppInstallWatcher scans desktop-entry folders in a temporary directory, one
 * for applications and one for Flatpak exports. It reports each application id with the file it
 * came from, once, through onAppAppeared, and only after the event loop has been spun.
 * HomebrewWatcher checks candidate brew paths in their order, polling every 15 seconds on a fake
 * clock until an executable one appears. It then reports once and stops.
 */
#include "PrefRestoreFixture.h"
#include "PrefRestore/AppInstallWatcher.h"
#include "PrefRestore/HomebrewWatcher.h"
#include "support/FakeClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

using Reports = std::vector<std::pair<QString, QString>>;

class AppInstallWatcherTest : public test::PrefRestoreFixture {
protected:
    AppInstallWatcherTest()
    {
        watcher.setTiming({50ms});
        // Every report is recorded as the application id and the path of its entry file.
        watcher.onAppAppeared = [this](const QString& id, const QString& location) { reports.emplace_back(id, location); };
    }

    QString entries() const { return dir.file(QStringLiteral("applications")); }
    QString flatpaks() const { return dir.file(QStringLiteral("flatpak/exports/share/applications")); }

    // Lets the watcher see and report what changed.
    void settle() { test::spinFor(200ms); }

    // Members are built in declaration order, so both folders exist before the watcher member is
    // constructed.
    QString entriesFolder = dir.mkdir(QStringLiteral("applications"));
    QString flatpaksFolder = dir.mkdir(QStringLiteral("flatpak/exports/share/applications"));
    AppInstallWatcher watcher{{entries(), flatpaks()}, false};
    Reports reports;
};

TEST_F(AppInstallWatcherTest, ScansReportEachApplicationOnceFromTheEventLoop)
{
    const QString viewer = makeDesktopEntry(QStringLiteral("applications"), QStringLiteral("org.example.Viewer"));
    makeDesktopEntry(QStringLiteral("flatpak/exports/share/applications"), QStringLiteral("org.example.Viewer"));
    const QString maps = makeDesktopEntry(QStringLiteral("flatpak/exports/share/applications"), QStringLiteral("org.gnome.Maps"));
    // Not applications: a desktop file that is no entry, a link, a hidden entry, another suffix,
    // and the other platform's application bundle.
    dir.write(QStringLiteral("applications/broken.desktop"), "Name=broken\n");
    dir.write(QStringLiteral("applications/site.desktop"), "[Desktop Entry]\nType=Link\nURL=https://example.org\n");
    dir.write(QStringLiteral("applications/gone.desktop"), "[Desktop Entry]\nType=Application\nHidden=true\n");
    dir.write(QStringLiteral("applications/org.example.Shout.DESKTOP"), "[Desktop Entry]\nType=Application\n");
    makeBundle(QStringLiteral("applications"), QStringLiteral("Editor.app"), QStringLiteral("com.example.editor"));

    // The entries folder is scanned twice and Viewer exists in both folders, yet each id is
    // reported once, from the first file scanned.
    watcher.scanRoot(entries());
    watcher.scanRoot(flatpaks());
    watcher.scanRoot(entries());
    // Scanning marks an id as reported at once, as hasReported shows, but onAppAppeared is only
    // called once the event loop runs.
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(watcher.hasReported(QStringLiteral("org.gnome.Maps")));

    settle();
    // Only complete application entries count: the broken, link, hidden and uppercase-suffix files
    // and the bundle give no report.
    EXPECT_EQ(reports, (Reports{{QStringLiteral("org.example.Viewer"), viewer}, {QStringLiteral("org.gnome.Maps"), maps}}));
}

TEST_F(AppInstallWatcherTest, ReportsAnEntryOnceItIsComplete)
{
    watcher.startWatching();
    ASSERT_TRUE(watcher.isWatching());

    // An installer writes the entry in more than one step; the first names no application.
    dir.write(QStringLiteral("flatpak/exports/share/applications/org.gnome.Maps.desktop"), "# being written\n");
    // A file without an entry group gives no report yet; writing the full entry to the same path
    // then does.
    settle();
    EXPECT_TRUE(reports.empty());
    const QString maps =
        makeDesktopEntry(QStringLiteral("flatpak/exports/share/applications"), QStringLiteral("org.gnome.Maps"));

    ASSERT_TRUE(test::waitUntil([&] { return !reports.empty(); }));
    // The same application in another folder is the same application.
    makeDesktopEntry(QStringLiteral("applications"), QStringLiteral("org.gnome.Maps"));
    settle();
    EXPECT_EQ(reports, (Reports{{QStringLiteral("org.gnome.Maps"), maps}}));
}

TEST_F(AppInstallWatcherTest, AChangeInAFolderRescansIt)
{
    // Already there but never scanned.
    const QString old = makeDesktopEntry(QStringLiteral("applications"), QStringLiteral("org.example.Old"));
    watcher.startWatching();

    // Any change in the folder, here a file that is no entry, triggers a rescan, which finds the
    // entry made before watching began.
    dir.write(QStringLiteral("applications/mimeinfo.cache"), "x");
    ASSERT_TRUE(test::waitUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports, (Reports{{QStringLiteral("org.example.Old"), old}}));

    const QString viewer =
        makeDesktopEntry(QStringLiteral("flatpak/exports/share/applications"), QStringLiteral("org.example.Viewer"));
    // A new entry in the Flatpak folder is picked up while watching and appended after the first
    // report.
    ASSERT_TRUE(test::waitUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports.back(), std::pair(QStringLiteral("org.example.Viewer"), viewer));
}

TEST(AppInstallWatcherPaths, DefaultRootsAreTheDesktopEntryFoldersThatExist)
{
    test::TempDir home;
    // A folder that does not exist is left out of the roots.
    EXPECT_FALSE(AppInstallWatcher::defaultRoots(home.path()).contains(home.file(QStringLiteral(".local/share/applications"))));
    home.mkdir(QStringLiteral(".local/share/applications"));
    home.mkdir(QStringLiteral(".local/share/flatpak/exports/share/applications"));
    const QStringList roots = AppInstallWatcher::defaultRoots(home.path());
    EXPECT_EQ(roots.first(), home.file(QStringLiteral(".local/share/applications")));
    EXPECT_TRUE(roots.contains(home.file(QStringLiteral(".local/share/flatpak/exports/share/applications"))));
    // The plain applications folder comes first, and the other platform's /Applications is never a
    // root.
    EXPECT_FALSE(roots.contains(QStringLiteral("/Applications")));
}

class HomebrewWatcherTest : public ::testing::Test {
protected:
    HomebrewWatcherTest()
    {
        watcher.onBrewDetected = [this](const QString& path) { found.append(path); };
    }

    QString candidate(int index) const { return dir.file(QStringLiteral("prefix%1/bin/brew").arg(index)); }
    void install(int index, unsigned mode = 0755) const
    {
        dir.write(QStringLiteral("prefix%1/bin/brew").arg(index), "#!/bin/sh\n", mode);
    }

    test::TempDir dir;
    test::FakeClock clock;
    // Candidates are tried in the order given and polled every 15 s on the fake clock, which
    // stands in for real sleeping.
    HomebrewWatcher watcher{{candidate(1), candidate(2)}, 15s, clock};
    QStringList found;
};

TEST_F(HomebrewWatcherTest, PollsUntilFoundThenReportsOnceAndStops)
{
    watcher.start();
    // The poll at 15 s finds nothing; brew appears before the poll at 30 s, which detects it and
    // ends polling.
    clock.advance(15s);
    install(2);
    EXPECT_FALSE(watcher.isDetected());
    clock.advance(15s);
    EXPECT_TRUE(watcher.isDetected());
    EXPECT_FALSE(watcher.isPolling());

    install(1);
    clock.advance(60s);
    watcher.start();
    // Once detected, check finds nothing, and starting again neither reports a second time nor
    // leaves a sleeper on the clock.
    EXPECT_FALSE(watcher.check());
    test::spinFor(10ms);
    EXPECT_EQ(found, QStringList{candidate(2)});
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST_F(HomebrewWatcherTest, PrefersTheFirstCandidateAndNeedsAnExecutable)
{
    // Mode 0644 is not executable, so candidate 1 is passed over and candidate 2 wins. Once both
    // are executable, the order of the list decides.
    install(1, 0644);
    EXPECT_FALSE(watcher.check());
    install(2);
    EXPECT_EQ(watcher.check(), candidate(2));

    HomebrewWatcher both{{candidate(2), candidate(1)}, 15s, clock};
    install(1);
    HomebrewWatcher ordered{{candidate(1), candidate(2)}, 15s, clock};
    EXPECT_EQ(ordered.check(), candidate(1));
    EXPECT_EQ(both.check(), candidate(2));
}

TEST_F(HomebrewWatcherTest, ARestartLeavesOnePollLoop)
{
    // Starting twice leaves a single sleeper on the clock and gives a single report.
    watcher.start();
    watcher.start();
    clock.advance(15s);
    EXPECT_EQ(clock.pendingSleepers(), 1u);
    install(1);
    clock.advance(15s);
    test::spinFor(10ms);
    EXPECT_EQ(found, QStringList{candidate(1)});
}

} // namespace
} // namespace zuvo
