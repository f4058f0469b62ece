#include "Platform/InstalledApplications.h"

#include "support/PlistFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

QByteArray infoWithIdentifier(const QByteArray& identifier)
{
    return test::plistDictionary("<key>CFBundleIdentifier</key><string>" + identifier
                                 + "</string><key>CFBundleName</key><string>App</string>");
}

QByteArray desktopEntry(const QByteArray& mainGroup)
{
    return "# written by a test\n[Desktop Entry]\n" + mainGroup
        + "\n\n[Desktop Action Window]\nName=New Window\nType=Link\nHidden=true\n";
}

class InstalledApplicationsTest : public ::testing::Test {
protected:
    InstalledApplicationsTest()
    {
        dir.write("Applications/Editor.app/Contents/Info.plist", infoWithIdentifier("com.example.editor"));
        dir.write("Applications/NoInfo.app/Contents/MacOS/tool", "bin");
        dir.write("Applications/Broken.app/Contents/Info.plist", "not a property list");
        dir.write("Applications/Utilities/Nested.app/Contents/Info.plist", infoWithIdentifier("com.example.nested"));
        dir.write("Applications/Loose.app", "a file, not a bundle");
        dir.write("home/Applications/Mine.app/Contents/Info.plist", infoWithIdentifier("org.example.mine"));
        dir.write("home/Applications/Again.app/Contents/Info.plist", infoWithIdentifier("com.example.editor"));

        dir.write("user-entries/org.example.Viewer.desktop", desktopEntry("Type=Application\nName=Viewer\n"));
        dir.write("user-entries/org.example.Removed.desktop",
                  desktopEntry("Type=Application\nName=Removed\nHidden=true"));
        dir.write("system-entries/org.example.Removed.desktop", desktopEntry("Type=Application\nName=Removed"));
        dir.write("system-entries/org.example.Site.desktop", desktopEntry("Type=Link\nURL=https://example.org"));
        dir.write("system-entries/kde/org.example.Nested.desktop", desktopEntry("Type=Application"));
        dir.write("system-entries/org.example.Tool.desktop", desktopEntry("Name=Tool\nType = Application"));
        dir.write("system-entries/readme.txt", "not an entry");
    }

    test::TempDir dir;
};

TEST_F(InstalledApplicationsTest, ListsBundlesThenDesktopEntriesDirectlyInTheirFolders)
{
    const InstalledApplications installed(
        {dir.file("Applications"), dir.file("home/Applications"), dir.file("missing")},
        {dir.file("user-entries"), dir.file("system-entries")});

    // A bundle needs an identifier; a desktop entry must describe an application, and the
    // user's hidden entry removes the system's one of the same name; sub-folders are not
    // searched; an identifier is listed once.
    EXPECT_EQ(installed.identifiers(),
              (QStringList{"com.example.editor", "org.example.mine", "org.example.Viewer", "org.example.Tool"}));
}

TEST_F(InstalledApplicationsTest, NamesTheApplicationAtOnePath)
{
    const struct {
        const char* path;
        std::optional<QString> identifier;
    } cases[] = {
        {"Applications/Editor.app", QStringLiteral("com.example.editor")},
        {"Applications/NoInfo.app", std::nullopt},
        {"Applications/Loose.app", std::nullopt},
        {"Applications/Utilities", std::nullopt},
        {"user-entries/org.example.Viewer.desktop", QStringLiteral("org.example.Viewer")},
        {"user-entries/org.example.Removed.desktop", std::nullopt},
        {"system-entries/org.example.Site.desktop", std::nullopt},
        {"system-entries/readme.txt", std::nullopt},
        {"nothing.app", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstalledApplications::identifierOf(dir.file(c.path)), c.identifier) << c.path;
}

TEST(InstalledApplications, TheSystemFoldersIncludeTheUsersOwn)
{
    const QStringList bundles = InstalledApplications::defaultBundleFolders();
    ASSERT_EQ(bundles.size(), 2);
    EXPECT_EQ(bundles.front(), QStringLiteral("/Applications"));
    EXPECT_TRUE(bundles.back().endsWith(QLatin1String("/Applications")));
    EXPECT_FALSE(InstalledApplications::defaultDesktopEntryFolders().isEmpty());
}

} // namespace
} // namespace zuvo
