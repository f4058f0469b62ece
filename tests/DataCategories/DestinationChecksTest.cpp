/*
 * Exercises the destination checks and file listing of ApplicationDataHandler and
 * BrowserDataHandler inside the temporary tree set up by HomeFixture. Installed applications come
 * from .desktop entries under a fixture folder, and preflightDestination reports application
 * folders whose app is missing, once per folder. Listing application data leaves out places owned
 * by other categories, live stores and caches, and records which roots and folders it walked.
 * Running browsers come from a fake proc tree, so files of a browser that is open are reported
 * with its name. Browser listing ignores the paths it is given.
 */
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

// Only relativePath is set, so each check depends on the path alone.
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

// Keeps item order, so the browser tests pin the enumeration order, while the application-data
// test sorts the list first.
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
    // This entry has Hidden=true and no Name, and the expected problems show that such an app
    // counts as not installed.
    root.write("entries/org.example.Hidden.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
    // The "entries" folder under the fixture root is the only place searched for installed
    // applications.
    const ApplicationDataHandler handler(QStringLiteral("applicationData"), InstalledApplications({root.file("entries")}));

    const QString missing = QStringLiteral("App not installed on destination");
    // org.example.Gone has two files but is reported once. Viewer is installed, so it is not
    // reported. The google-chrome, a.b, com.example.tool.conf, not-an-id and Documents paths
    // produce no problem.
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
        // Firefox's Flatpak data where Debian's package is installed: the same application.
        "~/.var/app/org.mozilla.firefox/config/x",
        "~/.var/app/org.chromium.Chromium/config/x",
    });
    // This entry is written after the handler is built, yet it still keeps the Flatpak Firefox
    // data from being reported, so installed applications are read when the check runs.
    root.write("entries/firefox-esr.desktop", "[Desktop Entry]\nType=Application\nName=Firefox ESR\n");
    // Problems come in the order their folders first appear in the items, and each one names the
    // app's folder, not a file.
    EXPECT_EQ(handler.preflightDestination(items),
              (QList<Problem>{{"~/.var/app/org.example.Gone", missing, true},
                              {"~/.config/org.example.Hidden", missing, true},
                              {"~/.var/app/org.chromium.Chromium", missing, true}}))
        << "notes: the data is received all the same";
}

TEST_F(DestinationChecksTest, ApplicationDataLeavesOutThePlacesOfOtherCategoriesAndWhatNeverMoves)
{
    write(".config/editor/settings.json", "{}");
    write(".local/share/editor/recent.db", "r");
    write(".var/app/org.example.Editor/config/editor.ini", "e");
    // This Flatpak-internal dconf file is listed, while ~/.config/dconf/user is left out, so the
    // exclusion goes by path, not by file name.
    write(".var/app/org.mozilla.firefox/config/dconf/user", "the Flatpak's own settings");
    // other.toml is listed but config.toml in the same folder is not, so mise is filtered file by
    // file.
    write(".config/mise/other.toml", "[x]");
    // Other categories' places: the keyrings, the browsers', the developer tools', the
    // received settings copies.
    write(".local/share/keyrings/login.keyring", "k");
    write(".config/_zuvo_settings/desktop.ini", "[interface]\n");
    write(".config/google-chrome/Default/History", "h");
    write(".config/mozilla/firefox/profiles.ini", "[Profile0]\n");
    write(".var/app/org.mozilla.firefox/.mozilla/firefox/installs.ini", "[X]\n");
    write(".local/share/epiphany/ephy-history.db", "h");
    write(".config/Code/User/settings.json", "{}");
    write(".config/JetBrains/Fleet/ui.xml", "<ui/>");
    write(".config/git/ignore", "*.swp");
    write(".config/mise/config.toml", "[tools]");
    // A live store, the desktop's own files, and what never moves.
    write(".config/dconf/user", "live database");
    write(".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    write(".config/user-dirs.locale", "de_DE");
    write(".local/share/Trash/files/old.txt", "t");
    write(".local/share/zuvo/transfers/T.json", "{}");
    // Neither the Flatpak cache folder nor ~/.cache shows up in the listing.
    write(".var/app/org.example.Editor/cache/thumbs.db", "c");
    write(".cache/fontconfig/cache", "c");

    const ApplicationDataHandler handler(QStringLiteral("applicationData"));
    CategoryTransferHandler::ListingReport report;
    QStringList listed = relativePaths(
        handler.enumerateFiles({QStringLiteral("~/.local/share"), QStringLiteral("~/.config"),
                                QStringLiteral("~/.var/app"), QStringLiteral("~/.cache"), QStringLiteral("~/Missing")},
                               &report));
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"~/.config/editor/settings.json", "~/.config/mise/other.toml",
                                   "~/.local/share/editor/recent.db",
                                   "~/.var/app/org.example.Editor/config/editor.ini",
                                   "~/.var/app/org.mozilla.firefox/config/dconf/user"}));
    EXPECT_EQ(report.roots, (QStringList{"~/.local/share", "~/.config", "~/.var/app"}));
    // The folders are those the walk entered. ~/.config/Code and ~/.config/mozilla appear while
    // their subfolders do not, and the keyrings, browser, git, dconf, Trash and cache folders
    // never appear.
    QStringList folders;
    for (const auto& folder : report.folders)
        folders.append(folder.path);
    folders.sort();
    EXPECT_EQ(folders, (QStringList{"~/.config", "~/.config/Code", "~/.config/editor", "~/.config/mise", "~/.config/mozilla",
                                    "~/.local/share", "~/.local/share/editor", "~/.var/app",
                                    "~/.var/app/org.example.Editor", "~/.var/app/org.example.Editor/config",
                                    "~/.var/app/org.mozilla.firefox", "~/.var/app/org.mozilla.firefox/.mozilla",
                                    "~/.var/app/org.mozilla.firefox/config",
                                    "~/.var/app/org.mozilla.firefox/config/dconf"}));
}

class BrowserChecksTest : public test::HomeFixture {
protected:
    // Fakes a running process by writing its name, followed by a newline, and an empty command
    // line under proc/<pid>. These files stay for the rest of the test, so processes add up.
    void running(const QString& pid, const QByteArray& name) const
    {
        root.write("proc/" + pid + "/comm", name + "\n");
        root.write("proc/" + pid + "/cmdline", {});
    }

    // The proc folder is created first, so the check works even when no process has been faked.
    // Each call builds a new handler that reads the fake proc tree for the current effective user.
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

    // With no processes, no file is reported.
    EXPECT_TRUE(handler().preflightDestination(items).isEmpty());

    running("41", "epiphany");
    // A plain prefix test: a sibling folder whose name starts with the browser's counts.
    const QList<Problem> webOnly = {{"~/.local/share/epiphany/ephy-history.db", web},
                                    {"~/.local/share/epiphany-extra/notes.txt", web},
                                    {"~/.local/share/epiphany/bookmarks.gvdb", web}};
    // Results keep item order and contain only the epiphany paths; the Firefox paths stay clear.
    EXPECT_EQ(handler().preflightDestination(items), webOnly);

    // Process names compare exactly; Debian's Firefox runs as "firefox-esr".
    running("42", "Firefox");
    // "Firefox" with a capital letter matches nothing, so the result is unchanged.
    EXPECT_EQ(handler().preflightDestination(items), webOnly);
    running("43", "firefox-esr");
    QList<Problem> both = webOnly;
    both.append({{"~/.mozilla/firefox/p1/places.sqlite", firefox},
                 {"~/.var/app/org.mozilla.firefox/.mozilla/firefox/p2/places.sqlite", firefox}});
    // firefox-esr flags both the native profile and the Flatpak profile.
    EXPECT_EQ(handler().preflightDestination(items), both);

    // A file outside the browser folders is never reported, even when its name starts with the
    // browser's.
    EXPECT_TRUE(handler().preflightDestination(entries({"~/Documents/epiphany.txt"})).isEmpty());
}

TEST_F(BrowserChecksTest, ListsItsOwnBrowserFoldersWhateverPathsItIsGiven)
{
    write(".config/chromium/Default/Bookmarks", "{}");
    write(".mozilla/firefox/p1/places.sqlite", "db");
    write("snap/firefox/common/.mozilla/firefox/p2/places.sqlite", "snap");
    write(".var/app/org.mozilla.firefox/.mozilla/firefox/p3/places.sqlite", "flatpak");
    // Files under ~/.mozilla outside the firefox folder are not listed.
    write(".mozilla/other/x", "not a profile");
    write(".local/share/epiphany/ephy-history.db", "h");
    write(".config/google-chrome/Default/History", "c");
    // profiles.ini is listed even though the p4 folder it names does not exist.
    write(".config/mozilla/firefox/profiles.ini", "[Profile0]\nPath=p4\n");
    const BrowserDataHandler browsers = handler();
    const QStringList expected = {"~/.local/share/epiphany/ephy-history.db",
                                  "~/.config/google-chrome/Default/History",
                                  "~/.mozilla/firefox/p1/places.sqlite",
                                  "~/.config/mozilla/firefox/profiles.ini",
                                  "~/snap/firefox/common/.mozilla/firefox/p2/places.sqlite",
                                  "~/.var/app/org.mozilla.firefox/.mozilla/firefox/p3/places.sqlite",
                                  "~/.config/chromium/Default/Bookmarks"};
    // The expected order matches the browserData paths of the catalogue, with empty or unrelated
    // input.
    EXPECT_EQ(relativePaths(browsers.enumerateFiles({})), expected);
    EXPECT_EQ(relativePaths(browsers.enumerateFiles({QStringLiteral("~/Documents")})), expected);
}

} // namespace
} // namespace zuvo
