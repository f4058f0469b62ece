#include "DataCategories/CategoryHandlers/ApplicationDataHandler.h"
#include "DataCategories/CategoryHandlers/BrowserDataHandler.h"
#include "HomeFixture.h"
#include "support/PlistFixture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zuvo {
namespace {

using Item = TransferManifest::FileItem;
using Problem = CategoryTransferHandler::DestinationProblem;

QList<Item> entries(const QStringList& paths)
{
    QList<Item> items;
    for (const QString& path : paths) {
        Item item;
        item.relativePath = path;
        items.append(item);
    }
    return items;
}

QStringList relativePaths(const QList<Item>& items)
{
    QStringList paths;
    for (const Item& item : items)
        paths.append(item.relativePath);
    return paths;
}

class DestinationChecksTest : public test::HomeFixture {};

TEST_F(DestinationChecksTest, PreferencesOfApplicationsMissingHereAreFlagged)
{
    root.write("Applications/Tool.app/Contents/Info.plist",
               test::plistDictionary("<key>CFBundleIdentifier</key><string>com.example.tool</string>"));
    root.write("Applications/Utilities/Nested.app/Contents/Info.plist",
               test::plistDictionary("<key>CFBundleIdentifier</key><string>com.example.nested</string>"));
    root.write("entries/org.example.Viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\n");
    const ApplicationDataHandler handler(QStringLiteral("applicationData"),
                                         InstalledApplications({root.file("Applications")}, {root.file("entries")}));

    const QString missing = QStringLiteral("App not installed on destination");
    const struct {
        const char* path;
        bool flagged;
    } cases[] = {
        {"~/Library/Preferences/a.b.c.plist", true},
        {"~/Library/Preferences/ByHost/com.example.editor.0A1B.plist", true},
        {"~/Library/Preferences/com.example.nested.plist", true},
        {"~/Library/Preferences/com.example.tool.plist", false},
        {"~/Library/Preferences/org.example.Viewer.plist", false},
        {"~/Library/Preferences/com.apple.dock.plist", false},
        {"~/Library/Preferences/com.apple.security.agent.plist", false},
        {"~/Library/Preferences/.GlobalPreferences.plist", false},
        {"~/Library/Preferences/NSGlobalDomain.plist", false},
        {"~/Library/Preferences/a.b.plist", false},
        {"~/Library/Preferences/b.plist", false},
        {"~/Library/Preferences/a.b.c.d.txt", false},
        {"~/Library/Application Support/com.example.gone.data.plist", false},
    };
    QStringList paths;
    QList<Problem> expected;
    for (const auto& c : cases) {
        paths.append(QString::fromUtf8(c.path));
        if (c.flagged)
            expected.append({QString::fromUtf8(c.path), missing});
    }
    EXPECT_EQ(handler.preflightDestination(entries(paths)), expected);
}

TEST_F(DestinationChecksTest, ApplicationDataWalksEveryPathAsAFolder)
{
    write("Library/Preferences/com.example.tool.plist", "p");
    write("Library/Application Support/Tool/state.db", "s");
    const ApplicationDataHandler handler(QStringLiteral("applicationData"));
    const QList<Item> items = handler.enumerateFiles(
        {QStringLiteral("~/Library/Application Support"),
         QStringLiteral("~/Library/Preferences/com.example.tool.plist"), QStringLiteral("~/Library/Missing"),
         QStringLiteral("~/Library/Preferences")});
    EXPECT_EQ(relativePaths(items), (QStringList{"~/Library/Application Support/Tool/state.db",
                                                 "~/Library/Preferences/com.example.tool.plist"}));
    EXPECT_EQ(items.front().categoryID, QStringLiteral("applicationData"));
}

class BrowserChecksTest : public test::HomeFixture {
protected:
    void running(const QString& pid, const QByteArray& name) const
    {
        root.write("proc/" + pid + "/comm", name + "\n");
        root.write("proc/" + pid + "/cmdline", {});
    }

    BrowserDataHandler handler() const
    {
        root.mkdir("proc");
        return BrowserDataHandler(QStringLiteral("browserData"), RunningProcesses(root.file("proc"), ::geteuid()));
    }
};

TEST_F(BrowserChecksTest, FilesOfARunningBrowserAreFlaggedWithItsName)
{
    const QList<Item> items = entries({
        "~/Library/Safari/History.db",
        "~/Library/Application Support/Firefox/Profiles/p1/places.sqlite",
        "~/Library/SafariExtra/notes.txt",
        "~/Library/Application Support/Firefox/installs.ini",
        "~/Library/Safari/Bookmarks.plist",
    });
    const QString safari = QStringLiteral("Safari must be closed before transferring its data");
    const QString firefox = QStringLiteral("Firefox must be closed before transferring its data");

    EXPECT_TRUE(handler().preflightDestination(items).isEmpty());

    running("41", "Safari");
    // A plain prefix test: a sibling folder whose name starts with the browser's counts.
    const QList<Problem> safariOnly = {{"~/Library/Safari/History.db", safari},
                                       {"~/Library/SafariExtra/notes.txt", safari},
                                       {"~/Library/Safari/Bookmarks.plist", safari}};
    EXPECT_EQ(handler().preflightDestination(items), safariOnly);

    // Process names compare exactly; Firefox runs as "firefox".
    running("42", "Firefox");
    EXPECT_EQ(handler().preflightDestination(items), safariOnly);
    running("43", "firefox");
    QList<Problem> both = safariOnly;
    both.append({"~/Library/Application Support/Firefox/Profiles/p1/places.sqlite", firefox});
    EXPECT_EQ(handler().preflightDestination(items), both);

    EXPECT_TRUE(handler().preflightDestination(entries({"~/Documents/Safari.txt"})).isEmpty());
}

TEST_F(BrowserChecksTest, ListsItsOwnBrowserFoldersWhateverPathsItIsGiven)
{
    write("Library/Application Support/Arc/User Data/prefs.json", "{}");
    write("Library/Application Support/Firefox/Profiles/p1/places.sqlite", "db");
    write("Library/Application Support/Firefox/installs.ini", "ini");
    write("Library/Safari/History.db", "h");
    const BrowserDataHandler browsers = handler();
    const QStringList expected = {"~/Library/Safari/History.db",
                                  "~/Library/Application Support/Firefox/Profiles/p1/places.sqlite",
                                  "~/Library/Application Support/Arc/User Data/prefs.json"};
    EXPECT_EQ(relativePaths(browsers.enumerateFiles({})), expected);
    EXPECT_EQ(relativePaths(browsers.enumerateFiles({QStringLiteral("~/Documents")})), expected);
}

} // namespace
} // namespace zuvo
