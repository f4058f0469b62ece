#include "Platform/UserFolderMove.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

const UserFolderMove::Folders kGerman{
    {"documents", "~/Dokumente"}, {"desktop", "~/Schreibtisch"}, {"pictures", "~/Bilder"},
    {"music", "~/Dokumente/Musik"}, {"download", "~/Downloads"}, {"videos", "~/Videos"},
};
const UserFolderMove::Folders kEnglish{
    {"documents", "~/Documents"}, {"desktop", "~/Desktop"}, {"pictures", "~/Pictures"},
    {"music", "~/Music"},         {"download", "~/Downloads"},
};

TEST(UserFolderMove, EachKindsFolderGoesToTheOtherHomesFolderOfThatKind)
{
    const UserFolderMove move(kGerman, kEnglish);
    const struct {
        const char* path;
        const char* lands;
    } cases[] = {
        {"~/Dokumente/a.txt", "~/Documents/a.txt"},
        {"~/Dokumente", "~/Documents"},
        {"~/Schreibtisch/notes/b.md", "~/Desktop/notes/b.md"},
        // The most specific folder wins: music kept inside the documents.
        {"~/Dokumente/Musik/song.ogg", "~/Music/song.ogg"},
        // Whole components only.
        {"~/Dokumente2/a.txt", "~/Dokumente2/a.txt"},
        {"~/Bilderrahmen", "~/Bilderrahmen"},
        // Kept in the same place on both, or a kind the other home does not have.
        {"~/Downloads/c.zip", "~/Downloads/c.zip"},
        {"~/Videos/d.webm", "~/Videos/d.webm"},
        // No kind at all: an added folder lands at the same home-relative place.
        {"~/Projects/e.c", "~/Projects/e.c"},
        {"~/.config/f", "~/.config/f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(move.apply(QString::fromUtf8(c.path)), QString::fromUtf8(c.lands)) << c.path;
    EXPECT_EQ(move.moves().size(), 4);
    // As the review and the completion screen show them.
    EXPECT_TRUE(move.landings().contains(QStringLiteral("Dokumente \u2192 Documents")));
}

TEST(UserFolderMove, FoldersThatAreNoFoldersOfTheHomeMoveNothing)
{
    const UserFolderMove move({{"documents", "~"}, {"desktop", "/etc"}, {"pictures", "~/a/../b"}, {"music", "~/M"}},
                              {{"documents", "~/Documents"}, {"desktop", "~/Desktop"}, {"pictures", "~/Pictures"},
                               {"music", "~/.."}});
    EXPECT_TRUE(move.isEmpty());
    EXPECT_EQ(move.apply(QStringLiteral("~/x")), QStringLiteral("~/x"));
    EXPECT_TRUE(UserFolderMove().isEmpty());
}

TEST(UserFolderMove, AFolderTwoKindsShareMovesOnce)
{
    const UserFolderMove move({{"desktop", "~/Stuff"}, {"documents", "~/Stuff"}},
                              {{"desktop", "~/Desktop"}, {"documents", "~/Documents"}});
    ASSERT_EQ(move.moves().size(), 1);
    EXPECT_EQ(move.apply(QStringLiteral("~/Stuff/a")), QStringLiteral("~/Desktop/a"));
}

} // namespace
} // namespace zuvo
