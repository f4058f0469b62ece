/*
 * Checks how installed applications are found from desktop entries in a list of folders. A user's
 * hidden entry hides the system entry of the same name, and only entries of Type=Application
 * directly in a folder count. It also checks how one path is named, that a link flipped to a
 * device during reads never opens it, and which default folders a given home gets.
 */
#include "Platform/InstalledApplications.h"

#include "support/LogCapture.h"
#include "support/OpenWatch.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zuvo {
namespace {

// Adds a second group whose Type=Link and Hidden=true must not count, so only keys in [Desktop
// Entry] decide.
QByteArray desktopEntry(const QByteArray& mainGroup)
{
    return "# written by a test\n[Desktop Entry]\n" + mainGroup
        + "\n\n[Desktop Action Window]\nName=New Window\nType=Link\nHidden=true\n";
}

class InstalledApplicationsTest : public ::testing::Test {
protected:
    InstalledApplicationsTest()
    {
        // The fixture's folders stand for user entries, system entries and Flatpak exports.
        // Between them they hold a hidden duplicate, a Link, an entry in a sub-folder, keys
        // written in another order and with spaces, a repeat, a non-entry and an empty name.
        dir.write("user-entries/org.example.Viewer.desktop", desktopEntry("Type=Application\nName=Viewer\n"));
        dir.write("user-entries/org.example.Removed.desktop",
                  desktopEntry("Type=Application\nName=Removed\nHidden=true"));
        dir.write("system-entries/org.example.Removed.desktop", desktopEntry("Type=Application\nName=Removed"));
        dir.write("system-entries/org.example.Site.desktop", desktopEntry("Type=Link\nURL=https://example.org"));
        dir.write("system-entries/kde/org.example.Nested.desktop", desktopEntry("Type=Application"));
        // Type comes after Name and has spaces around "=", and is still read as an application.
        dir.write("system-entries/org.example.Tool.desktop", desktopEntry("Name=Tool\nType = Application"));
        dir.write("system-entries/org.example.Viewer.desktop", desktopEntry("Type=Application\nName=Viewer\n"));
        dir.write("system-entries/readme.txt", "not an entry");
        dir.write("system-entries/.desktop", desktopEntry("Type=Application"));
        // A Flatpak application's entry is named by its application identifier.
        dir.write("flatpak-exports/org.gnome.Maps.desktop", desktopEntry("Type=Application\nName=Maps"));
    }

    test::TempDir dir;
};

TEST_F(InstalledApplicationsTest, ListsTheDesktopEntriesOfApplicationsDirectlyInTheirFolders)
{
    // The missing folder is passed over. Tracing the expected list: user-entries gives Viewer,
    // since Removed is hidden. system-entries adds only Tool, because Removed is hidden by the
    // user's entry, Site is a Link, Viewer is already listed, readme.txt and .desktop are no
    // entries, and kde is not searched. flatpak-exports adds Maps.
    const InstalledApplications installed(
        {dir.file("user-entries"), dir.file("missing"), dir.file("system-entries"), dir.file("flatpak-exports")});

    // An entry must describe an application, and the user's hidden entry removes the system's
    // one of the same name; sub-folders are not searched; an identifier is listed once.
    EXPECT_EQ(installed.identifiers(), (QStringList{"org.example.Viewer", "org.example.Tool", "org.gnome.Maps"}));
}

TEST_F(InstalledApplicationsTest, NamesTheApplicationAtOnePath)
{
    const struct {
        const char* path;
        std::optional<QString> identifier;
    } cases[] = {
        {"user-entries/org.example.Viewer.desktop", QStringLiteral("org.example.Viewer")},
        {"flatpak-exports/org.gnome.Maps.desktop", QStringLiteral("org.gnome.Maps")},
        {"user-entries/org.example.Removed.desktop", std::nullopt},
        {"system-entries/org.example.Site.desktop", std::nullopt},
        {"system-entries/readme.txt", std::nullopt},
        {"system-entries/.desktop", std::nullopt},
        {"system-entries/kde", std::nullopt},
        {"nothing.desktop", std::nullopt},
    };
    // identifierOf judges a single path on its own. A hidden entry, a Link, a folder or a missing
    // file gives nullopt.
    for (const auto& c : cases)
        EXPECT_EQ(InstalledApplications::identifierOf(dir.file(c.path)), c.identifier) << c.path;
}

// Root reads desktop entries wherever their links lead, and an account can flip the link of its
// own entry between a real entry and a device while root reads: the device is never opened.
TEST_F(InstalledApplicationsTest, AnEntryFlippedToADeviceNeverOpensIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    // Of the kind of /dev/null, which does nothing when opened.
    const QByteArray device = QFile::encodeName(dir.file("device"));
    ASSERT_EQ(::mknod(device.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    const QByteArray real = QFile::encodeName(dir.file("system-entries/org.example.Viewer.desktop"));
    const QString entry = dir.file("user-entries/org.example.Flipped.desktop");
    const QByteArray flipped = QFile::encodeName(entry);
    const QByteArray next = QFile::encodeName(dir.file("user-entries/next"));
    // The entry starts as a link to a real entry, so a read can succeed before the flipping thread
    // first runs.
    ASSERT_EQ(::symlink(real.constData(), flipped.constData()), 0);
    test::OpenWatch watch(dir.file("device"));
    ASSERT_TRUE(watch.isValid());
    const test::LogCapture log("com.zuvo.app.HomeFiles");

    std::atomic<bool> done{false};
    // Each flip makes a new link at next and renames it over the entry, so the entry is replaced
    // in one step. The unlink clears a leftover next so that symlink does not fail because the
    // name exists.
    std::thread flipping([&] {
        for (bool toDevice = true; !done; toDevice = !toDevice) {
            ::unlink(next.constData());
            if (::symlink((toDevice ? device : real).constData(), next.constData()) == 0)
                ::rename(next.constData(), flipped.constData());
        }
    });
    // Each read either finds nothing or names the entry by its own file name, Flipped, never by
    // the name Viewer of the file the link points to.
    for (int read = 0; read < 20'000; ++read) {
        const std::optional<QString> identifier = InstalledApplications::identifierOf(entry);
        EXPECT_TRUE(!identifier || *identifier == QStringLiteral("org.example.Flipped"));
    }
    done = true;
    flipping.join();
    // The device was never opened during any of the 20,000 reads.
    EXPECT_EQ(watch.opens(), 0);
    // The entry the link leads to is read.
    ASSERT_EQ(::unlink(flipped.constData()), 0);
    ASSERT_EQ(::symlink(real.constData(), flipped.constData()), 0);
    EXPECT_EQ(InstalledApplications::identifierOf(entry), QStringLiteral("org.example.Flipped"));

    test::expectWatchSeesAnOpen(watch, QFile::decodeName(device));
}

TEST(InstalledApplications, TheFoldersStartWithTheUsersOwnAndIncludeFlatpakExports)
{
    // removeDuplicates returns how many it removed, so 0 means no folder is listed twice.
    QStringList folders = InstalledApplications::defaultDesktopEntryFolders(QStringLiteral("/home/ann"));
    EXPECT_EQ(folders.front(), QStringLiteral("/home/ann/.local/share/applications"));
    EXPECT_TRUE(folders.contains(QStringLiteral("/home/ann/.local/share/flatpak/exports/share/applications")));
    EXPECT_TRUE(folders.contains(QStringLiteral("/var/lib/flatpak/exports/share/applications")));
    EXPECT_TRUE(folders.contains(QStringLiteral("/usr/share/applications")));
    EXPECT_EQ(folders.removeDuplicates(), 0);
}

// Another account's home (root's program reading a user's) takes none of the running user's own
// folders, however the environment names them; the running user's home keeps them.
TEST(InstalledApplications, AnotherAccountsHomeTakesNoneOfTheRunningUsersFolders)
{
    test::TempDir dir;
    const QString own = dir.mkdir(QStringLiteral("root"));
    // The environment names the running user's home, with an empty XDG_DATA_HOME, and
    // XDG_DATA_DIRS holds that home's Flatpak exports. This way any folder taken from the
    // environment would point into own.
    const test::ScopedEnv home{"HOME", QFile::encodeName(own)};
    const test::ScopedEnv dataHome{"XDG_DATA_HOME", QByteArray()};
    const test::ScopedEnv dataDirs{"XDG_DATA_DIRS",
                                   QFile::encodeName(own + QStringLiteral("/.local/share/flatpak/exports/share"))
                                       + ":/usr/local/share:/usr/share"};
    const QString ownEntries = own + QStringLiteral("/.local/share/applications");
    const QString ownFlatpaks = own + QStringLiteral("/.local/share/flatpak/exports/share/applications");

    // For dora's home, her own folders and the system folders are listed, but nothing under own.
    const QStringList another = InstalledApplications::defaultDesktopEntryFolders(QStringLiteral("/home/dora"));
    EXPECT_EQ(another.front(), QStringLiteral("/home/dora/.local/share/applications"));
    EXPECT_TRUE(another.contains(QStringLiteral("/home/dora/.local/share/flatpak/exports/share/applications")));
    EXPECT_TRUE(another.contains(QStringLiteral("/usr/share/applications")));
    EXPECT_FALSE(another.contains(ownEntries)) << qPrintable(another.join(QLatin1Char('\n')));
    EXPECT_FALSE(another.contains(ownFlatpaks)) << qPrintable(another.join(QLatin1Char('\n')));

    // For the running user's own home, its entries folder still comes first, and its Flatpak
    // exports are still listed.
    const QStringList itself = InstalledApplications::defaultDesktopEntryFolders(own);
    EXPECT_EQ(itself.front(), ownEntries);
    EXPECT_TRUE(itself.contains(ownFlatpaks));
}

} // namespace
} // namespace zuvo
