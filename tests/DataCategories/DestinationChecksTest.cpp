#include "DataCategories/CategoryHandlers/ApplicationDataHandler.h"
#include "DataCategories/CategoryHandlers/BrowserDataHandler.h"
#include "HomeFixture.h"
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

TEST_F(DestinationChecksTest, ApplicationsWhoseDataComesButWhichAreNotInstalledAreFlaggedOnce)
{
    root.write("entries/org.gnome.Maps.desktop", "[Desktop Entry]\nType=Application\nName=Maps\n");
    root.write("entries/org.example.Viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\n");
    root.write("entries/org.example.Hidden.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
    const ApplicationDataHandler handler(QStringLiteral("applicationData"), InstalledApplications({root.file("entries")}));

    const QString missing = QStringLiteral("App not installed on destination");
    const QList<Item> items = entries({
        "~/.var/app/org.gnome.Maps/config/maps.ini",
        "~/.var/app/org.example.Gone/data/a.db",
        "~/.var/app/org.example.Gone/config/b.ini",
        "~/.config/org.example.Hidden/settings.ini",
        "~/.local/share/org.example.Viewer/state",
        "~/.config/google-chrome/Default/Preferences",
        "~/.config/a.b/settings",
        "~/.config/com.example.tool.conf",
        "~/.var/app/not-an-id/x",
        "~/Documents/org.example.Gone/x",
    });
    EXPECT_EQ(handler.preflightDestination(items),
              (QList<Problem>{{"~/.var/app/org.example.Gone", missing}, {"~/.config/org.example.Hidden", missing}}));
}

TEST_F(DestinationChecksTest, ApplicationDataLeavesOutTheKeyringsTheSettingsDatabaseAndWhatNeverMoves)
{
    write(".config/editor/settings.json", "{}");
    write(".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    write(".local/share/editor/recent.db", "r");
    write(".var/app/org.example.Editor/config/editor.ini", "e");
    // Another category's, a live store, and what never moves.
    write(".local/share/keyrings/login.keyring", "k");
    write(".config/dconf/user", "live database");
    write(".config/_zuvo_settings/desktop.ini", "[interface]\n");
    write(".local/share/Trash/files/old.txt", "t");
    write(".local/share/zuvo/transfers/T.json", "{}");
    write(".var/app/org.example.Editor/cache/thumbs.db", "c");
    write(".cache/fontconfig/cache", "c");

    const ApplicationDataHandler handler(QStringLiteral("applicationData"));
    CategoryTransferHandler::ListingReport report;
    QStringList listed = relativePaths(
        handler.enumerateFiles({QStringLiteral("~/.local/share"), QStringLiteral("~/.config"),
                                QStringLiteral("~/.var/app"), QStringLiteral("~/.cache"), QStringLiteral("~/Missing")},
                               &report));
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"~/.config/editor/settings.json", "~/.config/user-dirs.dirs",
                                   "~/.local/share/editor/recent.db",
                                   "~/.var/app/org.example.Editor/config/editor.ini"}));
    EXPECT_EQ(report.roots, (QStringList{"~/.local/share", "~/.config", "~/.var/app"}));
    for (const auto& folder : report.folders)
        EXPECT_FALSE(folder.path.contains("keyrings") || folder.path.contains("Trash")) << folder.path.toStdString();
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
        "~/.local/share/epiphany/ephy-history.db",
        "~/.mozilla/firefox/p1/places.sqlite",
        "~/.local/share/epiphany-extra/notes.txt",
        "~/.var/app/org.mozilla.firefox/.mozilla/firefox/p2/places.sqlite",
        "~/.local/share/epiphany/bookmarks.gvdb",
    });
    const QString web = QStringLiteral("GNOME Web must be closed before transferring its data");
    const QString firefox = QStringLiteral("Firefox must be closed before transferring its data");

    EXPECT_TRUE(handler().preflightDestination(items).isEmpty());

    running("41", "epiphany");
    // A plain prefix test: a sibling folder whose name starts with the browser's counts.
    const QList<Problem> webOnly = {{"~/.local/share/epiphany/ephy-history.db", web},
                                    {"~/.local/share/epiphany-extra/notes.txt", web},
                                    {"~/.local/share/epiphany/bookmarks.gvdb", web}};
    EXPECT_EQ(handler().preflightDestination(items), webOnly);

    // Process names compare exactly; Debian's Firefox runs as "firefox-esr".
    running("42", "Firefox");
    EXPECT_EQ(handler().preflightDestination(items), webOnly);
    running("43", "firefox-esr");
    QList<Problem> both = webOnly;
    both.append({{"~/.mozilla/firefox/p1/places.sqlite", firefox},
                 {"~/.var/app/org.mozilla.firefox/.mozilla/firefox/p2/places.sqlite", firefox}});
    EXPECT_EQ(handler().preflightDestination(items), both);

    EXPECT_TRUE(handler().preflightDestination(entries({"~/Documents/epiphany.txt"})).isEmpty());
}

TEST_F(BrowserChecksTest, ListsItsOwnBrowserFoldersWhateverPathsItIsGiven)
{
    write(".config/chromium/Default/Bookmarks", "{}");
    write(".mozilla/firefox/p1/places.sqlite", "db");
    write("snap/firefox/common/.mozilla/firefox/p2/places.sqlite", "snap");
    write(".var/app/org.mozilla.firefox/.mozilla/firefox/p3/places.sqlite", "flatpak");
    write(".mozilla/other/x", "not a profile");
    write(".local/share/epiphany/ephy-history.db", "h");
    write(".config/google-chrome/Default/History", "c");
    const BrowserDataHandler browsers = handler();
    const QStringList expected = {"~/.local/share/epiphany/ephy-history.db",
                                  "~/.config/google-chrome/Default/History",
                                  "~/.mozilla/firefox/p1/places.sqlite",
                                  "~/snap/firefox/common/.mozilla/firefox/p2/places.sqlite",
                                  "~/.var/app/org.mozilla.firefox/.mozilla/firefox/p3/places.sqlite",
                                  "~/.config/chromium/Default/Bookmarks"};
    EXPECT_EQ(relativePaths(browsers.enumerateFiles({})), expected);
    EXPECT_EQ(relativePaths(browsers.enumerateFiles({QStringLiteral("~/Documents")})), expected);
}

} // namespace
} // namespace zuvo
