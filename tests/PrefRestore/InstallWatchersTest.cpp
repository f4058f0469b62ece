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
        watcher.setTiming({50ms, 20ms});
        watcher.onAppAppeared = [this](const QString& id, const QString& location) { reports.emplace_back(id, location); };
    }

    QString apps() const { return dir.file(QStringLiteral("Applications")); }
    QString entries() const { return dir.file(QStringLiteral("applications")); }

    // Lets the watcher see and report what changed.
    void settle() { test::spinFor(200ms); }

    QString appsFolder = dir.mkdir(QStringLiteral("Applications"));
    QString entriesFolder = dir.mkdir(QStringLiteral("applications"));
    AppInstallWatcher watcher{{apps(), entries()}, false};
    Reports reports;
};

TEST_F(AppInstallWatcherTest, ScansReportEachApplicationOnceFromTheEventLoop)
{
    const QString editor = makeBundle(QStringLiteral("Applications"), QStringLiteral("Editor.app"),
                                      QStringLiteral("com.example.editor"));
    makeBundle(QStringLiteral("applications"), QStringLiteral("Editor Copy.app"), QStringLiteral("com.example.editor"));
    const QString viewer = makeDesktopEntry(QStringLiteral("applications"), QStringLiteral("org.example.Viewer"));
    // Not applications: a plain file and a folder without an identifier named like bundles, a
    // bundle whose suffix is in capitals and a desktop file that is no desktop entry.
    dir.write(QStringLiteral("Applications/Notes.app"), "plain file");
    dir.mkdir(QStringLiteral("Applications/Empty.app/Contents"));
    makeBundle(QStringLiteral("Applications"), QStringLiteral("Shout.APP"), QStringLiteral("com.example.shout"));
    dir.write(QStringLiteral("applications/broken.desktop"), "Name=broken\n");

    watcher.scanRoot(apps());
    watcher.scanRoot(entries());
    watcher.scanRoot(apps());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(watcher.hasReported(QStringLiteral("com.example.editor")));

    settle();
    EXPECT_EQ(reports, (Reports{{QStringLiteral("com.example.editor"), editor},
                                {QStringLiteral("org.example.Viewer"), viewer}}));
}

TEST_F(AppInstallWatcherTest, ReportsABundleCopiedInOnceItIsComplete)
{
    watcher.startWatching();
    ASSERT_TRUE(watcher.isWatching());

    // The copy makes the bundle's folders first and its Info.plist last, in several events.
    dir.mkdir(QStringLiteral("Applications/Editor.app/Contents/MacOS"));
    settle();
    dir.write(QStringLiteral("Applications/Editor.app/Contents/MacOS/editor"), "binary");
    settle();
    EXPECT_TRUE(reports.empty());
    makeBundle(QStringLiteral("Applications"), QStringLiteral("Editor.app"), QStringLiteral("com.example.editor"));
    dir.write(QStringLiteral("Applications/Editor.app/Contents/PkgInfo"), "APPL????");

    ASSERT_TRUE(test::waitUntil([&] { return !reports.empty(); }, 2s));
    // A second copy under another name is the same application.
    makeBundle(QStringLiteral("Applications"), QStringLiteral("Editor 2.app"), QStringLiteral("com.example.editor"));
    settle();
    EXPECT_EQ(reports, (Reports{{QStringLiteral("com.example.editor"), dir.file(QStringLiteral("Applications/Editor.app"))}}));
}

TEST_F(AppInstallWatcherTest, AChangeOutsideABundleRescansItsFolder)
{
    // Already there but never scanned.
    const QString old =
        makeBundle(QStringLiteral("Applications"), QStringLiteral("Old.app"), QStringLiteral("com.example.old"));
    watcher.startWatching();

    dir.write(QStringLiteral("Applications/.DS_Store"), "x");
    ASSERT_TRUE(test::waitUntil([&] { return !reports.empty(); }, 2s));
    EXPECT_EQ(reports, (Reports{{QStringLiteral("com.example.old"), old}}));

    const QString viewer = makeDesktopEntry(QStringLiteral("applications"), QStringLiteral("org.example.Viewer"));
    ASSERT_TRUE(test::waitUntil([&] { return reports.size() == 2; }, 2s));
    EXPECT_EQ(reports.back(), std::pair(QStringLiteral("org.example.Viewer"), viewer));
}

TEST(AppInstallWatcherPaths, TheContainingBundleIsTheOutermost)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/Applications/Editor.app/Contents/Info.plist", "/Applications/Editor.app"},
        {"/Applications/Editor.app", "/Applications/Editor.app"},
        {"/Applications/Suite.app/Contents/Helpers/Helper.app/x", "/Applications/Suite.app"},
        {"/Applications/.DS_Store", nullptr},
        {"/usr/share/applications/org.example.Viewer.desktop", nullptr},
    };
    for (const auto& [path, bundle] : cases) {
        const auto found = AppInstallWatcher::containingAppBundle(QString::fromUtf8(path));
        if (bundle)
            EXPECT_EQ(found, QString::fromUtf8(bundle)) << path;
        else
            EXPECT_FALSE(found) << path;
    }
}

TEST(AppInstallWatcherPaths, DefaultRootsAreTheApplicationFoldersThatExist)
{
    test::TempDir home;
    EXPECT_FALSE(AppInstallWatcher::defaultRoots(home.path()).contains(home.file(QStringLiteral("Applications"))));
    home.mkdir(QStringLiteral("Applications"));
    home.mkdir(QStringLiteral(".local/share/applications"));
    const QStringList roots = AppInstallWatcher::defaultRoots(home.path());
    EXPECT_EQ(roots.first(), QStringLiteral("/Applications"));
    EXPECT_EQ(roots.at(1), home.file(QStringLiteral("Applications")));
    EXPECT_TRUE(roots.contains(home.file(QStringLiteral(".local/share/applications"))));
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
    HomebrewWatcher watcher{{candidate(1), candidate(2)}, 15s, clock};
    QStringList found;
};

TEST_F(HomebrewWatcherTest, PollsUntilFoundThenReportsOnceAndStops)
{
    watcher.start();
    clock.advance(15s);
    install(2);
    EXPECT_FALSE(watcher.isDetected());
    clock.advance(15s);
    EXPECT_TRUE(watcher.isDetected());
    EXPECT_FALSE(watcher.isPolling());

    install(1);
    clock.advance(60s);
    watcher.start();
    EXPECT_FALSE(watcher.check());
    test::spinFor(10ms);
    EXPECT_EQ(found, QStringList{candidate(2)});
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST_F(HomebrewWatcherTest, PrefersTheFirstCandidateAndNeedsAnExecutable)
{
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
