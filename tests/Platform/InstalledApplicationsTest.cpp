#include "Platform/InstalledApplications.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

QByteArray desktopEntry(const QByteArray& mainGroup)
{
    return "# written by a test\n[Desktop Entry]\n" + mainGroup
        + "\n\n[Desktop Action Window]\nName=New Window\nType=Link\nHidden=true\n";
}

class InstalledApplicationsTest : public ::testing::Test {
protected:
    InstalledApplicationsTest()
    {
        dir.write("user-entries/org.example.Viewer.desktop", desktopEntry("Type=Application\nName=Viewer\n"));
        dir.write("user-entries/org.example.Removed.desktop",
                  desktopEntry("Type=Application\nName=Removed\nHidden=true"));
        dir.write("system-entries/org.example.Removed.desktop", desktopEntry("Type=Application\nName=Removed"));
        dir.write("system-entries/org.example.Site.desktop", desktopEntry("Type=Link\nURL=https://example.org"));
        dir.write("system-entries/kde/org.example.Nested.desktop", desktopEntry("Type=Application"));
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
    for (const auto& c : cases)
        EXPECT_EQ(InstalledApplications::identifierOf(dir.file(c.path)), c.identifier) << c.path;
}

TEST(InstalledApplications, TheFoldersStartWithTheUsersOwnAndIncludeFlatpakExports)
{
    QStringList folders = InstalledApplications::defaultDesktopEntryFolders(QStringLiteral("/home/ann"));
    EXPECT_EQ(folders.front(), QStringLiteral("/home/ann/.local/share/applications"));
    EXPECT_TRUE(folders.contains(QStringLiteral("/home/ann/.local/share/flatpak/exports/share/applications")));
    EXPECT_TRUE(folders.contains(QStringLiteral("/var/lib/flatpak/exports/share/applications")));
    EXPECT_TRUE(folders.contains(QStringLiteral("/usr/share/applications")));
    EXPECT_EQ(folders.removeDuplicates(), 0);
}

} // namespace
} // namespace zuvo
