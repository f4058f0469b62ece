/*
 * Checks how the program reads a home's user-dirs.dirs into user folders written under "~". It
 * also checks how paths are matched against the places that are never moved, and how an
 * application is named by the folder its data lives in.
 */
#include "Platform/HomePlaces.h"

#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(HomePlaces, UserFoldersAreWhereUserDirsPutsThemInsideTheHome)
{
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("ann"));
    // With no user-dirs.dirs file, the six usual folders come back in this fixed order.
    EXPECT_EQ(HomePlaces::userDirectories(home),
              (QStringList{"~/Documents", "~/Desktop", "~/Downloads", "~/Pictures", "~/Music", "~/Videos"}))
        << "without the file, the usual folders";

    // The comment line is skipped, and spaces around "=" are allowed. The Documents folder is
    // written as an absolute path inside the home, with escaped quotes. Downloads is the home
    // itself, Pictures lies outside the home, and Music goes through "..". Templates is not one of
    // the six kinds.
    dir.write(QStringLiteral("ann/.config/user-dirs.dirs"),
              "# This file is written by xdg-user-dirs-update\n"
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
              "XDG_DOCUMENTS_DIR=\"" + home.toUtf8() + "/Papers and \\\"Notes\\\"\"\n"
              "  XDG_DOWNLOAD_DIR = \"$HOME/\"\n"
              "XDG_PICTURES_DIR=\"/srv/pictures\"\n"
              "XDG_MUSIC_DIR=\"$HOME/Media/../Music\"\n"
              "XDG_VIDEOS_DIR=\"$HOME/Schreibtisch\"\n"
              "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n");
    const QList<HomePlaces::UserDirectory> places = HomePlaces::userDirectoryPlaces(home);
    // There is one entry for each usual folder, in the usual order rather than the file's order:
    // Desktop is written first but comes second.
    ASSERT_EQ(places.size(), 6);
    const struct {
        const char* usual;
        std::optional<QString> folder;
    } expected[] = {
        {"~/Documents", QStringLiteral("~/Papers and \"Notes\"")},
        // Set to the home itself: disabled.
        {"~/Desktop", QStringLiteral("~/Schreibtisch")},
        {"~/Downloads", std::nullopt},
        // Outside the home, or not plainly written.
        {"~/Pictures", std::nullopt},
        {"~/Music", std::nullopt},
        {"~/Videos", QStringLiteral("~/Schreibtisch")},
    };
    // Entries are paired with expected by index, so the order checked at 521 matters here.
    for (qsizetype i = 0; i < places.size(); ++i) {
        EXPECT_EQ(places[i].usualPlace, QString::fromLatin1(expected[i].usual));
        EXPECT_EQ(places[i].folder, expected[i].folder) << expected[i].usual;
    }
    // Each folder once.
    EXPECT_EQ(HomePlaces::userDirectories(home), (QStringList{"~/Papers and \"Notes\"", "~/Schreibtisch"}));
    // By kind, the disabled ones left out.
    const std::map<QString, QString> byKind{
        {"documents", "~/Papers and \"Notes\""}, {"desktop", "~/Schreibtisch"}, {"videos", "~/Schreibtisch"}};
    // Desktop and Videos both name ~/Schreibtisch. Each keeps its own kind here, though
    // userDirectories lists that folder only once.
    EXPECT_EQ(HomePlaces::userFoldersByKind(home), byKind);
}

TEST(HomePlaces, PlacesMatchWholeComponentsAndStarsStandForOneName)
{
    // The matches show that a place matches whole path components: Trash does not match Trashcan.
    // A star needs exactly one name, so ~/.var/app/cache does not match. Places are anchored at
    // the home, so ~/Documents/.cache is outside, and so is "~" itself.
    const QStringList places = HomePlaces::neverMoved();
    const struct {
        const char* path;
        bool inside;
    } cases[] = {
        {"~/.local/share/Trash", true},         {"~/.local/share/Trash/files/a", true},
        {"~/.local/share/Trashcan/a", false},   {"~/.cache", true},
        {"~/.cached/a", false},                 {"~/.var/app/org.example.App/cache/x", true},
        {"~/.var/app/org.example.App/config", false}, {"~/.var/app/cache", false},
        {"~/.local/share/zuvo/logs", true},     {"~/.zuvo-staged-prefs/a", true},
        {"~/Documents/.cache", false},          {"~", false},
        // The live settings database and the files naming the desktop's own user folders.
        {"~/.config/dconf/user", true},         {"~/.config/dconfig/a", false},
        {"~/.config/user-dirs.dirs", true},     {"~/.config/user-dirs.locale", true},
        {"~/.config/user-dirs.conf", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HomePlaces::isInside(places, QString::fromLatin1(c.path)), c.inside) << c.path;
}

TEST(HomePlaces, AnApplicationIsNamedByTheFolderItsDataLivesIn)
{
    const struct {
        const char* path;
        std::optional<QString> folder;
        std::optional<QString> id;
    } cases[] = {
        {"~/.var/app/org.gnome.Maps/config/x", "~/.var/app/org.gnome.Maps", "org.gnome.Maps"},
        {"~/.var/app/notanid/x", "~/.var/app/notanid", std::nullopt},
        {"~/.config/org.example.Editor/a/b", "~/.config/org.example.Editor", "org.example.Editor"},
        {"~/.local/share/org.example.Editor/x", "~/.local/share/org.example.Editor", "org.example.Editor"},
        {"~/.config/google-chrome/Default/x", std::nullopt, std::nullopt},
        {"~/.config/org.example.Editor", std::nullopt, std::nullopt},
        {"~/.var/app/org.gnome.Maps", std::nullopt, std::nullopt},
        {"~/Documents/org.example.Editor/x", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Under ~/.var/app, any name gives the folder, but only a dotted one gives an id. Under
        // .config and .local/share, an undotted name gives neither. A path that is the folder
        // itself, with nothing below it, gives neither.
        EXPECT_EQ(HomePlaces::applicationFolderOf(QString::fromLatin1(c.path)), c.folder) << c.path;
        EXPECT_EQ(HomePlaces::applicationIDFromPath(QString::fromLatin1(c.path)), c.id) << c.path;
    }
}

} // namespace
} // namespace zuvo
