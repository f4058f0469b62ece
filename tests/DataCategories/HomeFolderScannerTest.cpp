#include "DataCategories/HomeFolderScanner.h"
#include "HomeFixture.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zuvo {
namespace {

QStringList namesOf(const QList<HomeFolder>& folders)
{
    QStringList names;
    for (const HomeFolder& folder : folders)
        names.append(folder.name);
    return names;
}

class HomeFolderScannerTest : public test::HomeFixture {
protected:
    HomeFolderScanner scanner;
};

TEST_F(HomeFolderScannerTest, ListsVisibleTopLevelFoldersInNameOrderWithTheUserFoldersSelected)
{
    write("Music/song.mp3", QByteArray(6000, 's'));
    write("music/lower.txt", "l");
    write("Documents/a.txt", QByteArray(9000, 'a'));
    write("Projects/.git/HEAD", "ref");
    mkdir("Videos");
    mkdir("Public");
    mkdir("snap/firefox/common");
    mkdir(".ssh");
    mkdir(".hidden-folder");
    write("Desktop", "a file where a folder would be");
    write("Elsewhere/e.txt", "e");
    link(home + "/Elsewhere", home + "/Linked");
    QSignalSpy scanning(&scanner, &HomeFolderScanner::isScanningChanged);

    ASSERT_TRUE(test::run(scanner.scan()));

    EXPECT_FALSE(scanner.isScanning());
    EXPECT_EQ(scanning.count(), 2);
    // Upper-case initials sort before lower-case ones; a link to a folder is listed.
    EXPECT_EQ(namesOf(scanner.folders()),
              (QStringList{"Documents", "Elsewhere", "Linked", "Music", "Projects", "Videos", "music"}));
    EXPECT_EQ(namesOf(scanner.selectedFolders()), (QStringList{"Documents", "Music", "Videos"}));

    const HomeFolder& documents = scanner.folders().front();
    EXPECT_EQ(documents.path, QStringLiteral("~/Documents"));
    EXPECT_EQ(documents.absolutePath, home + "/Documents");
    // What the user files would move of it.
    EXPECT_EQ(documents.size, 9000u);
    EXPECT_TRUE(documents.isDefault);
    const HomeFolder& lower = scanner.folders().back();
    EXPECT_FALSE(lower.isDefault);
    EXPECT_FALSE(lower.isSelected);
    // An empty folder is listed with nothing in it; hidden content moves, and counts.
    EXPECT_EQ(scanner.folders().at(4).size, 3u);
    EXPECT_EQ(scanner.folders().at(5).size, 0u);

    EXPECT_EQ(scanner.selectedPaths(), (QStringList{"~/Documents", "~/Music", "~/Videos"}));
    EXPECT_EQ(scanner.totalSelectedSize(), 9000u + 6000u);
}

// Root scanning another account's home offers no link of hers as a folder, nor measures what it
// leads to.
TEST_F(HomeFolderScannerTest, RootInAnotherAccountsHomeOffersNoLinkAsAFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's home is read as root";
    // The account reaches its home: root looks there as the account.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    constexpr uid_t kOwner = 4242;
    const QString roots = root.mkdir("roots");
    root.write("roots/secret.bin", QByteArray(5000, 'r'));
    write("Music/song.mp3", QByteArray(600, 's'));
    link(roots, home + "/Documents");
    for (const char* path : {"", "/Music", "/Music/song.mp3", "/Documents"})
        ASSERT_EQ(::lchown(QFile::encodeName(home + QString::fromLatin1(path)).constData(), kOwner, kOwner), 0);

    ASSERT_TRUE(test::run(scanner.scan()));

    EXPECT_EQ(namesOf(scanner.folders()), QStringList{"Music"});
    EXPECT_EQ(scanner.folders().value(0).size, 600u);
}

TEST_F(HomeFolderScannerTest, TheUserFoldersAreThoseUserDirsNames)
{
    write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_VIDEOS_DIR=\"$HOME/Media/Clips\"\n"
                                    "XDG_MUSIC_DIR=\"$HOME\"\nXDG_PICTURES_DIR=\"/srv/pictures\"\n");
    for (const char* folder : {"Dokumente", "Documents", "Media/Clips", "Music", "Pictures", "Downloads"})
        mkdir(QString::fromLatin1(folder));

    ASSERT_TRUE(test::run(scanner.scan()));
    EXPECT_EQ(namesOf(scanner.selectedFolders()), (QStringList{"Dokumente", "Downloads", "Media"}));
    EXPECT_EQ(HomeFolderScanner::defaultFolderNames(home), (QStringList{"Dokumente", "Desktop", "Downloads", "Media"}));
}

TEST_F(HomeFolderScannerTest, SelectionEditsLastUntilTheNextScan)
{
    mkdir("Documents");
    mkdir("Downloads");
    mkdir("Projects");
    ASSERT_TRUE(test::run(scanner.scan()));
    QSignalSpy changed(&scanner, &HomeFolderScanner::foldersChanged);

    scanner.toggleFolder(QStringLiteral("projects"));
    EXPECT_EQ(changed.count(), 0);
    scanner.toggleFolder(QStringLiteral("Downloads"));
    EXPECT_EQ(scanner.selectedPaths(), QStringList{"~/Documents"});
    scanner.toggleFolder(QStringLiteral("Projects"));
    EXPECT_EQ(scanner.selectedPaths(), (QStringList{"~/Documents", "~/Projects"}));

    scanner.selectAll();
    EXPECT_EQ(scanner.selectedPaths(), (QStringList{"~/Documents", "~/Downloads", "~/Projects"}));
    scanner.selectDefaultsOnly();
    EXPECT_EQ(scanner.selectedPaths(), (QStringList{"~/Documents", "~/Downloads"}));

    scanner.toggleFolder(QStringLiteral("Downloads"));
    ASSERT_TRUE(test::run(scanner.scan()));
    EXPECT_EQ(scanner.selectedPaths(), (QStringList{"~/Documents", "~/Downloads"}));
}

TEST_F(HomeFolderScannerTest, AHomeWithNothingToOfferListsNothing)
{
    mkdir("snap/chromium/common");
    mkdir("Public");
    mkdir(".config/app");
    write(".zshrc", "export A=1");
    ASSERT_TRUE(test::run(scanner.scan()));
    EXPECT_TRUE(scanner.folders().isEmpty());
    EXPECT_EQ(scanner.totalSelectedSize(), 0u);

    qputenv("HOME", QFile::encodeName(root.file("no-such-home")));
    ASSERT_TRUE(test::run(scanner.scan()));
    EXPECT_TRUE(scanner.folders().isEmpty());
}

} // namespace
} // namespace zuvo
