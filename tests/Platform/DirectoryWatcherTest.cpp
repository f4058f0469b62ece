/*
 * Tests DirectoryWatcher: watch accepts only existing folders, changed names an entry that changed
 * directly inside a watched folder, and a removed folder is reported by its own path and no longer
 * watched. The fixture collects each changed path once, in order of first arrival.
 */
#include "Platform/DirectoryWatcher.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

class DirectoryWatcherTest : public ::testing::Test {
protected:
    DirectoryWatcherTest()
    {
        // Repeats of a path are dropped, so the tests compare which entries changed, not how many
        // events came.
        QObject::connect(&watcher, &DirectoryWatcher::changed, [this](const QString& path) {
            if (!changes.contains(path))
                changes.append(path);
        });
    }

    test::TempDir dir;
    DirectoryWatcher watcher;
    QStringList changes;
};

TEST_F(DirectoryWatcherTest, NamesTheChangedEntryOfAWatchedFolderOnly)
{
    const QString folder = dir.mkdir(QStringLiteral("watched"));
    dir.mkdir(QStringLiteral("other"));
    ASSERT_TRUE(watcher.watch(folder));
    EXPECT_FALSE(watcher.watch(dir.file(QStringLiteral("missing"))));
    EXPECT_FALSE(watcher.watch(dir.write(QStringLiteral("plain"), "x")));

    dir.write(QStringLiteral("watched/file"), "x");
    dir.mkdir(QStringLiteral("watched/sub"));
    dir.write(QStringLiteral("watched/sub/deeper"), "x");
    dir.write(QStringLiteral("other/file"), "x");
    // Waits for the two direct entries, then keeps the event loop turning a little so that late
    // reports of sub/deeper or other/file would still show up.
    ASSERT_TRUE(test::waitUntil([&] { return changes.size() >= 2; }));
    test::spinFor(50ms);
    EXPECT_EQ(changes, (QStringList{folder + QStringLiteral("/file"), folder + QStringLiteral("/sub")}));
}

TEST_F(DirectoryWatcherTest, StopsWhenUnwatchedOrWhenTheFolderGoes)
{
    const QString kept = dir.mkdir(QStringLiteral("kept"));
    const QString dropped = dir.mkdir(QStringLiteral("dropped"));
    ASSERT_TRUE(watcher.watch(kept));
    ASSERT_TRUE(watcher.watch(dropped));
    watcher.unwatch(kept);
    EXPECT_FALSE(watcher.isWatching(kept));
    dir.write(QStringLiteral("kept/file"), "x");

    QDir(dropped).removeRecursively();
    ASSERT_TRUE(test::waitUntil([&] { return changes.contains(dropped); }));
    test::spinFor(50ms);
    EXPECT_FALSE(watcher.isWatching(dropped));
    EXPECT_FALSE(changes.contains(kept + QStringLiteral("/file")));
}

} // namespace
} // namespace zuvo
