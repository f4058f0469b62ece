/*
 * Tests the plan that finds received files which a user-folder move would land on one destination
 * path, and decides which file keeps that path and where the other goes. find takes the manifest's
 * files, the migration's folders, the move and optionally what an earlier run placed. From the
 * plan, beside maps each displaced path to its new name, entries lists each contested place,
 * placed gives a file's final path, besideNames offers fallback names and placedAt records a
 * fallback that was used. givesWay tells which destination folders merge into a moved one. The
 * outcome must not depend on the order the manifest lists the files in.
 */
#include "Transfer/Accounts/SharedPlaces.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zuvo {
namespace {

// A German desktop's folders onto an English one's; its music was kept inside its documents.
const UserFolderMove kGermanToEnglish(
    {{"documents", "~/Dokumente"}, {"music", "~/Dokumente/Musik"}, {"pictures", "~/Bilder"}},
    {{"documents", "~/Documents"}, {"music", "~/Music"}, {"pictures", "~/Pictures"}});

// Tags each path with the 'userFiles' category, the one every case here shares.
QList<SharedPlaces::File> filesOf(const QStringList& paths)
{
    // Returned by value, so each call builds a fresh list.
    QList<SharedPlaces::File> files;
    for (const QString& path : paths)
        files.append({path, QStringLiteral("userFiles")});
    return files;
}

TEST(SharedPlaces, TheFileThatMovedWithItsKindKeepsThePlaceAndTheOtherLandsBesideItNamedForItsFolder)
{
    // Each case lists manifest paths and the exact expected map from displaced path to new name;
    // an empty map means nothing collides. For example, '~/Dokumente/x.txt' moves with its kind
    // onto '~/Documents/x.txt', so it keeps that place, and the file already there becomes 'x
    // (from Documents).txt', labelled with the folder it came from. Collisions are found without
    // regard to letter case, the label keeps the displaced file's own folder spelling, a second
    // displaced file adds ', 2', and a folder of the migration wins over a file.
    const struct {
        const char* what;
        QStringList files;
        std::map<QString, QString> beside;
    } cases[] = {
        {"a leftover documents folder",
         {"~/Dokumente/x.txt", "~/Documents/x.txt"},
         {{"~/Documents/x.txt", "~/Documents/x (from Documents).txt"}}},
        {"further down",
         {"~/Dokumente/Briefe/x.txt", "~/Documents/Briefe/x.txt", "~/Documents/Briefe/y.txt"},
         {{"~/Documents/Briefe/x.txt", "~/Documents/Briefe/x (from Documents).txt"}}},
        {"a kind kept inside another kind's folder",
         {"~/Dokumente/Musik/song.ogg", "~/Music/song.ogg"},
         {{"~/Music/song.ogg", "~/Music/song (from Music).ogg"}}},
        {"no extension, and a hidden file",
         {"~/Dokumente/README", "~/Documents/README", "~/Dokumente/.notes", "~/Documents/.notes"},
         {{"~/Documents/README", "~/Documents/README (from Documents)"},
          {"~/Documents/.notes", "~/Documents/.notes (from Documents)"}}},
        {"names apart, and a kind the destination keeps in place",
         {"~/Dokumente/a.txt", "~/Documents/b.txt", "~/Downloads/a.txt"},
         {}},
        // Where two folders merge, the merged folder may not tell letter case apart.
        {"names that differ in case only",
         {"~/Dokumente/Notes.txt", "~/Documents/notes.txt"},
         {{"~/Documents/notes.txt", "~/Documents/notes (from Documents).txt"}}},
        {"a leftover folder named in lower case",
         {"~/Dokumente/x.txt", "~/documents/x.txt"},
         {{"~/documents/x.txt", "~/documents/x (from documents).txt"}}},
        {"case within one source folder is the source's own",
         {"~/Documents/a.txt", "~/Documents/A.txt"},
         {}},
        {"three files, the second name numbered",
         {"~/Dokumente/x.txt", "~/Documents/x.txt", "~/documents/x.txt"},
         {{"~/Documents/x.txt", "~/Documents/x (from Documents).txt"},
          {"~/documents/x.txt", "~/documents/x (from documents, 2).txt"}}},
        {"a name the migration already has",
         {"~/Dokumente/x.txt", "~/Documents/x.txt", "~/Documents/x (from Documents).txt"},
         {{"~/Documents/x.txt", "~/Documents/x (from Documents, 2).txt"}}},
        // A folder of the migration takes the place; the file lands beside it.
        {"a file where a moved folder goes",
         {"~/Dokumente/x/a.txt", "~/Documents/x"},
         {{"~/Documents/x", "~/Documents/x (from Documents)"}}},
        {"a moved file where a folder stays",
         {"~/Dokumente/y", "~/Documents/y/b.txt"},
         {{"~/Dokumente/y", "~/Documents/y (from Dokumente)"}}},
    };
    for (const auto& c : cases) {
        // Whatever order the manifest lists them in.
        QStringList reversed = c.files;
        // Each case runs on the listed order and on its reverse, and both must give the same map.
        std::reverse(reversed.begin(), reversed.end());
        for (const QStringList& files : {c.files, reversed}) {
            const SharedPlaces plan = SharedPlaces::find(filesOf(files), {}, kGermanToEnglish);
            EXPECT_EQ(plan.beside(), c.beside) << c.what;
        }
    }
}

TEST(SharedPlaces, NamesEachFileWithThePlaceItWouldShareAndWhatKeepsIt)
{
    // Of these five files only two places are contested: '~/Documents/x.txt', wanted by the moved
    // Dokumente file and the leftover, and '~/Documents/x', wanted by the moved folder
    // 'Dokumente/x' and the plain file at that path.
    const SharedPlaces plan = SharedPlaces::find(
        filesOf({"~/Documents/x.txt", "~/Dokumente/x.txt", "~/Dokumente/x/a.txt", "~/Documents/x", "~/Bilder/p.png"}),
        {}, kGermanToEnglish);
    // The entries come in path order. Each names the displaced file, its category, the shared
    // place, the name it is placed as, and the file that keeps the place, or nullopt where a
    // folder of the migration keeps it.
    const QList<SharedPlace> expected{
        {"~/Documents/x", "userFiles", "~/Documents/x", "~/Documents/x (from Documents)", std::nullopt},
        {"~/Documents/x.txt", "userFiles", "~/Documents/x.txt", "~/Documents/x (from Documents).txt",
         QStringLiteral("~/Dokumente/x.txt")},
    };
    EXPECT_EQ(plan.entries(), expected);
    // placed maps a file that keeps its place through the move, which is why '~/Bilder/p.png',
    // which shares nothing, still becomes '~/Pictures/p.png'.
    EXPECT_EQ(plan.placed("~/Documents/x.txt", kGermanToEnglish), "~/Documents/x (from Documents).txt");
    EXPECT_EQ(plan.placed("~/Dokumente/x.txt", kGermanToEnglish), "~/Documents/x.txt");
    EXPECT_EQ(plan.placed("~/Bilder/p.png", kGermanToEnglish), "~/Pictures/p.png");

    // Without a move no two files share a place.
    EXPECT_TRUE(SharedPlaces::find(filesOf({"~/Documents/x.txt", "~/Dokumente/x.txt"}), {}, UserFolderMove())
                    .entries()
                    .isEmpty());
}

TEST(SharedPlaces, ANameTooLongForTheFileSystemIsShortenedKeepingWhereItCameFromAndItsExtension)
{
    // A stem of 500 UTF-8 bytes is far over the 255-byte name limit checked below.
    const QString stem(250, QChar(0x00E9)); // two bytes each
    const SharedPlaces plan = SharedPlaces::find(
        filesOf({"~/Dokumente/" + stem + ".txt", "~/Documents/" + stem + ".txt"}), {}, kGermanToEnglish);
    const QString placed = plan.placed("~/Documents/" + stem + ".txt", kGermanToEnglish);
    // The limit applies to the file name after the last slash, not to the whole path.
    const QString name = placed.mid(placed.lastIndexOf('/') + 1);
    EXPECT_LE(name.toUtf8().size(), 255);
    // The shortened name keeps its label and extension whole and at least its first 100 characters
    // of stem.
    EXPECT_TRUE(name.endsWith(" (from Documents).txt")) << name.toStdString();
    EXPECT_TRUE(name.startsWith(stem.left(100)));
}

// A later run of the transfer may list files the earlier one did not: what is in place stays.
TEST(SharedPlaces, FilesAnEarlierRunPlacedStayWhereTheyAre)
{
    // Earlier.placed lists paths an earlier run already wrote at their place; Earlier.beside
    // records where an earlier run put displaced files.
    const QList<SharedPlaces::File> both = filesOf({"~/Dokumente/x.txt", "~/Documents/x.txt"});
    // The earlier run had only the leftover, and placed it at the place.
    SharedPlaces::Earlier leftoverFirst;
    leftoverFirst.placed = {"~/Documents/x.txt"};
    // The leftover already sits at the place, so it keeps it although the moved file would
    // normally win, and the moved file is named for its own folder, 'Dokumente', instead.
    EXPECT_EQ(SharedPlaces::find(both, {}, kGermanToEnglish, leftoverFirst).beside(),
              (std::map<QString, QString>{{"~/Dokumente/x.txt", "~/Documents/x (from Dokumente).txt"}}));

    // It placed the leftover beside; the other file is gone since: the leftover stays beside.
    SharedPlaces::Earlier placedBeside;
    placedBeside.placed = {"~/Documents/x.txt"};
    placedBeside.beside = {{"~/Documents/x.txt", "~/Documents/x (from Documents).txt"}};
    // Only the leftover remains in the manifest, yet its recorded beside name is kept, and it
    // still has an entry with no file keeping the place.
    const SharedPlaces plan = SharedPlaces::find(filesOf({"~/Documents/x.txt"}), {}, kGermanToEnglish, placedBeside);
    EXPECT_EQ(plan.beside(), placedBeside.beside);
    EXPECT_EQ(plan.entries(), (QList<SharedPlace>{{"~/Documents/x.txt", "userFiles", "~/Documents/x.txt",
                                                   "~/Documents/x (from Documents).txt", std::nullopt}}));

    // One it placed nowhere yet goes by the rule.
    SharedPlaces::Earlier notYetPlaced;
    // A beside name recorded for a file that was never placed is ignored, so the moved Dokumente
    // file wins as usual.
    notYetPlaced.beside = {{"~/Dokumente/x.txt", "~/Documents/x (from Dokumente).txt"}};
    EXPECT_EQ(SharedPlaces::find(both, {}, kGermanToEnglish, notYetPlaced).beside(),
              (std::map<QString, QString>{{"~/Documents/x.txt", "~/Documents/x (from Documents).txt"}}));
}

// The destination may hold a file at a name beside: the file then takes the next name that no
// file or folder of the migration claims, the numbers going on from its own.
TEST(SharedPlaces, TheNamesBesideAFileMayTakeSkipThoseTheMigrationClaims)
{
    // The manifest itself holds the ', 3' name, and the folder list holds ', 4' spelt in other
    // letter case, so claimed names are matched without regard to case.
    const SharedPlaces plan = SharedPlaces::find(filesOf({"~/Dokumente/x.txt", "~/Documents/x.txt", "~/documents/x.txt",
                                                          "~/Documents/x (from Documents, 3).txt"}),
                                                 {"~/Documents/X (From Documents, 4).txt"}, kGermanToEnglish);
    // besideNames(path, n) gives up to n names: the file's planned name first, then the following
    // numbers that nothing in the migration claims.
    EXPECT_EQ(plan.besideNames("~/Documents/x.txt", 3),
              (QStringList{"~/Documents/x (from Documents).txt", "~/Documents/x (from Documents, 5).txt",
                           "~/Documents/x (from Documents, 6).txt"}))
        << "2 is the other leftover's, 3 a file's and 4 a folder's of the migration";
    EXPECT_EQ(plan.besideNames("~/documents/x.txt", 2),
              (QStringList{"~/documents/x (from documents, 2).txt", "~/documents/x (from documents, 5).txt"}));
    // A file that keeps its place gets no fallback names.
    EXPECT_TRUE(plan.besideNames("~/Dokumente/x.txt", 3).isEmpty()) << "it keeps its place";

    // Where it landed instead, the plan names it, and no other file of it is offered that name.
    const SharedPlaces moved = plan.placedAt("~/Documents/x.txt", "~/Documents/x (from Documents, 5).txt");
    EXPECT_EQ(moved.placed("~/Documents/x.txt", kGermanToEnglish), "~/Documents/x (from Documents, 5).txt");
    const auto entry = std::find_if(moved.entries().cbegin(), moved.entries().cend(),
                                    [](const SharedPlace& e) { return e.relativePath == "~/Documents/x.txt"; });
    ASSERT_NE(entry, moved.entries().cend());
    EXPECT_EQ(entry->placedAs, "~/Documents/x (from Documents, 5).txt");
    EXPECT_EQ(moved.besideNames("~/documents/x.txt", 2),
              (QStringList{"~/documents/x (from documents, 2).txt", "~/documents/x (from documents, 6).txt"}));
    EXPECT_EQ(plan.placed("~/Documents/x.txt", kGermanToEnglish), "~/Documents/x (from Documents).txt")
        << "the plan it came from stays as it was";

    // One an earlier run placed stays where it is.
    SharedPlaces::Earlier earlier;
    earlier.placed = {"~/Documents/x.txt"};
    earlier.beside = {{"~/Documents/x.txt", "~/Documents/x (from Documents, 2).txt"}};
    // A name an earlier run recorded wins over any fallback: only that name is offered, however
    // many are asked for.
    EXPECT_EQ(SharedPlaces::find(filesOf({"~/Documents/x.txt"}), {}, kGermanToEnglish, earlier)
                  .besideNames("~/Documents/x.txt", 3),
              QStringList{"~/Documents/x (from Documents, 2).txt"});
}

TEST(SharedPlaces, FoldersThatShareAPlaceMergeWithTheModeOfTheOneThatMovedWithItsKind)
{
    // 'Dokumente' and 'Dokumente/a' move onto 'Documents' and 'Documents/a', so those destination
    // folders give way and merge into the moved ones. 'b' and 'B' belong to one source, so they
    // are not a collision, and x.txt and y.txt have different names, so nothing is placed beside.
    const SharedPlaces plan =
        SharedPlaces::find(filesOf({"~/Dokumente/a/x.txt", "~/Documents/a/y.txt"}),
                           {"~/Dokumente", "~/Documents", "~/Dokumente/a", "~/Documents/a", "~/Documents/b",
                            "~/Documents/B"},
                           kGermanToEnglish);
    EXPECT_TRUE(plan.beside().empty());
    EXPECT_TRUE(plan.givesWay("~/Documents"));
    EXPECT_TRUE(plan.givesWay("~/Documents/a"));
    for (const char* keeps : {"~/Dokumente", "~/Dokumente/a", "~/Documents/b", "~/Documents/B"})
        EXPECT_FALSE(plan.givesWay(keeps)) << keeps;
}

} // namespace
} // namespace zuvo
