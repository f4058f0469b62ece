/*
 * Checks how the category handlers and the shared CategoryTransferHandler walk a home built by
 * HomeFixture. Each test writes a small tree under home and calls enumerateFiles,
 * enumerateDirectory, enumeratePaths or enumerateSingleFile. It then compares three results
 * against fixed lists, each sorted first: which regular files become manifest items, which entries
 * the ListingReport puts in notTaken (links, pipes, sockets, devices) or in unlisted (names that
 * are not UTF-8, paths that are too long, folders that cannot be read), and which roots and
 * folders it records. Further tests cover tildePath, posixMode, the default access and destination
 * checks, and the folders postImport makes. Tests that need root skip themselves.
 */
#include "DataCategories/CategoryHandlers/ApplicationDataHandler.h"
#include "DataCategories/CategoryHandlers/UserFilesHandler.h"
#include "HomeFixture.h"
#include "Platform/PathText.h"
#include "Transfer/Model/CategoryTransferHandler.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using Item = TransferManifest::FileItem;

// Adds only a helper that reduces items to their relative paths. Home, root and the write and
// mkdir helpers used below come from HomeFixture.
class CategoryHandlerTest : public test::HomeFixture {
protected:
    // The paths are sorted so that a comparison does not depend on the order of the walk.
    // Duplicates are kept, so a file listed twice still makes the comparison fail.
    static QStringList paths(QList<Item> items)
    {
        QStringList out;
        for (const auto& item : items)
            out.append(item.relativePath);
        out.sort();
        return out;
    }
};

// Builds a mixed tree: a plain file with mode 0640, a hidden file, a folder named like a bundle,
// nested empty folders, and a link to a file and a link to a folder inside Documents. Outside
// Documents it adds a single file, a link at the top level, and a requested path that does not
// exist.
TEST_F(CategoryHandlerTest, TheWalkListsEveryRegularFileBelowTheGivenPaths)
{
    write("Documents/report.txt", "hello", 0640);
    write("Documents/.hidden", "h");
    write("Documents/Tools.app/Contents/Info.plist", "<plist/>");
    root.mkdir("home/ann/Documents/empty/deeper");
    write("Elsewhere/target.txt", "twelve bytes");
    // Both link.txt and linked-folder lie inside the walked folder. They must show up in notTaken
    // and must not show up in the items or the folders.
    ASSERT_EQ(::symlink(QFile::encodeName(home + "/Elsewhere/target.txt").constData(),
                        QFile::encodeName(home + "/Documents/link.txt").constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(home + "/Elsewhere").constData(),
                        QFile::encodeName(home + "/Documents/linked-folder").constData()),
              0);
    write("notes.txt", "n");
    // shortcut.txt is named directly in the request, so it is read through. Its item carries the
    // target's absolute path and the target's size of 12, the length of "twelve bytes".
    ASSERT_EQ(::symlink(QFile::encodeName(home + "/Elsewhere/target.txt").constData(),
                        QFile::encodeName(home + "/shortcut.txt").constData()),
              0);

    const UserFilesHandler handler(QStringLiteral("userFiles"));
    CategoryTransferHandler::ListingReport listing;
    // ~/Missing does not exist. As the expectations below show, it yields no item, no root and no
    // notTaken entry.
    const QList<Item> items = handler.enumerateFiles(
        {QStringLiteral("~/Documents"), QStringLiteral("~/notes.txt"), QStringLiteral("~/Missing"),
         QStringLiteral("~/shortcut.txt")},
        &listing);

    // Links inside a folder are neither listed nor followed, but said so; a link named
    // directly is read where it leads.
    EXPECT_EQ(paths(items), QStringList({"~/Documents/.hidden", "~/Documents/Tools.app/Contents/Info.plist",
                                         "~/Documents/report.txt", "~/notes.txt", "~/shortcut.txt"}));
    // Each entry is flattened to "path: reason" and the list is sorted, so the check does not
    // depend on the order in which the walk met the links.
    QStringList notTaken;
    for (const auto& entry : listing.notTaken)
        notTaken.append(entry.path + ": " + entry.reason);
    notTaken.sort();
    EXPECT_EQ(notTaken, (QStringList{"~/Documents/link.txt: A symbolic link is not followed",
                                     "~/Documents/linked-folder: A symbolic link is not followed"}));
    // Roots keep the request order but include only the requested paths that produced something,
    // so ~/Missing is absent.
    EXPECT_EQ(listing.roots, (QStringList{"~/Documents", "~/notes.txt", "~/shortcut.txt"}));
    QStringList folders;
    for (const auto& folder : listing.folders)
        folders.append(folder.path);
    folders.sort();
    // Every folder walked, empty ones too.
    EXPECT_EQ(folders, (QStringList{"~/Documents", "~/Documents/Tools.app", "~/Documents/Tools.app/Contents",
                                    "~/Documents/empty", "~/Documents/empty/deeper"}));
    // The paths keep their order: the folder's files first, then the single files.
    EXPECT_EQ(items.at(3).relativePath, QStringLiteral("~/notes.txt"));
    // Items 3 and 4 are the two single files. Items 0 to 2 are the three files found in the
    // folder, which was named first.
    EXPECT_EQ(items.at(4).relativePath, QStringLiteral("~/shortcut.txt"));

    const auto report = std::find_if(items.begin(), items.end(),
                                     [](const Item& item) { return item.relativePath.endsWith("report.txt"); });
    ASSERT_NE(report, items.end());
    EXPECT_EQ(report->absolutePath, home + "/Documents/report.txt");
    // Sizes are lengths, so every byte is sent.
    EXPECT_EQ(report->size, 5u);
    EXPECT_EQ(report->mode, quint16(0640));
    EXPECT_EQ(report->categoryID, QStringLiteral("userFiles"));
    // A fresh item from the walk has no hash and no destination, has moved no bytes and is
    // pending.
    EXPECT_FALSE(report->sha256Hash);
    EXPECT_FALSE(report->isTransferred);
    EXPECT_EQ(report->bytesTransferred, 0u);
    EXPECT_EQ(report->transferStatus, TransferManifest::FileTransferStatus::pending);
    EXPECT_FALSE(report->destinationPath);
    // The modification time, in the whole seconds the manifest carries.
    struct stat status {};
    // Only the whole seconds from stat are compared. The walk must drop any sub-second part of the
    // modification time, or the two values differ.
    ASSERT_EQ(::stat(QFile::encodeName(report->absolutePath).constData(), &status), 0);
    EXPECT_EQ(report->sourceModified, QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec, Qt::UTC));
    // Item 4 is shortcut.txt. Its size of 12 is the target's content length, not the size of the
    // link.
    EXPECT_EQ(items.at(4).size, 12u);
    EXPECT_EQ(items.at(4).absolutePath, home + "/Elsewhere/target.txt");
}

// Three faults sit in one walk: a name that is not UTF-8, a path that is too long, and a folder
// that cannot be read. Each must appear in unlisted with its own reason, while fine.txt beside
// them is still listed.
TEST_F(CategoryHandlerTest, TheWalkReportsWhatItCannotTakeInsteadOfLeavingItOutSilently)
{
    write("Documents/fine.txt", "f");
    // A name that is not UTF-8, made from its bytes.
    const QByteArray folder = QFile::encodeName(home + "/Documents");
    // The file is made under a plain name and then renamed with raw bytes. A QString path could
    // not carry the bad byte unchanged.
    const QByteArray badName = folder + "/caf\xe9.txt";
    ASSERT_TRUE(QFile(QFile::decodeName(folder + "/x")).open(QIODevice::WriteOnly));
    ASSERT_EQ(::rename((folder + "/x").constData(), badName.constData()), 0);
    // A path longer than the system allows.
    root.writeTooDeep("home/ann/Documents");
    // A folder that cannot be read, unless this runs as root.
    write("Documents/locked/secret.txt", "s");
    // Mode 0 blocks non-root users from reading the folder, but root reads it anyway, so the
    // permission reason is checked only when geteuid is not 0. The mode is set back to 0755 right
    // after the walk.
    ASSERT_EQ(::chmod(QFile::encodeName(home + "/Documents/locked").constData(), 0), 0);

    // The static walk takes the absolute folder, the category id, and the tilde form from which
    // each reported path is built.
    CategoryTransferHandler::ListingReport listing;
    const QList<Item> items =
        CategoryTransferHandler::enumerateDirectory(home + "/Documents", "userFiles", "~/Documents", &listing);
    ::chmod(QFile::encodeName(home + "/Documents/locked").constData(), 0755);
    const QList<TransferManifest::UnlistedEntry>& unlisted = listing.unlisted;

    QStringList reasons;
    for (const auto& entry : unlisted) {
        EXPECT_EQ(entry.categoryID, "userFiles");
        reasons.append(entry.reason);
    }
    EXPECT_TRUE(reasons.contains("The name is not valid UTF-8")) << reasons.join("; ").toStdString();
    EXPECT_TRUE(reasons.contains("The path is longer than the system allows")) << reasons.join("; ").toStdString();
    const auto bad = std::find_if(unlisted.begin(), unlisted.end(),
                                  [](const auto& entry) { return entry.reason.contains("UTF-8"); });
    ASSERT_NE(bad, unlisted.end());
    // Only the readable prefix is checked here. How the bad byte is written out is checked in the
    // next test.
    EXPECT_TRUE(bad->path.startsWith("~/Documents/caf")) << bad->path.toStdString();
    if (::geteuid() != 0) {
        EXPECT_TRUE(reasons.contains("The folder cannot be read: Permission denied"));
    }
    EXPECT_TRUE(paths(items).contains("~/Documents/fine.txt"));
    // A U+FFFD in a path would mean a bad name had been decoded lossily and would be sent under a
    // name that is not its own.
    for (const auto& item : items)
        EXPECT_FALSE(item.relativePath.contains(QChar(0xFFFD))) << "no mangled name is sent";
}

// Names that are not UTF-8 cannot be named on the other computer: each such file is listed by
// itself, by a name that keeps its bytes apart, also every file below such a folder; nothing of
// them is taken.
TEST_F(CategoryHandlerTest, EachFileTheListingCannotNameIsListedByItsOwnName)
{
    write("Documents/fine.txt", "f");
    const QByteArray folder = QFile::encodeName(home + "/Documents");
    // Makes each entry from a raw byte path with mkdir or open, so no name passes through QString.
    const auto make = [&](const QByteArray& relative, bool isFolder) {
        const QByteArray path = folder + '/' + relative;
        if (isFolder)
            ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
        else
            ASSERT_EQ(::close(::open(path.constData(), O_WRONLY | O_CREAT, 0644)), 0);
    };
    // These two names differ only in their bad byte and must stay two distinct entries. Replacing
    // both bytes with one shared character would merge them.
    make("caf\xe9.txt", false);
    make("caf\xe8.txt", false);
    // In the output a real backslash is doubled and the bad byte is written as \xFF. That way an
    // escaped byte cannot be mistaken for a literal backslash followed by x.
    make("back\\slash\xff", false);
    // Files below a folder whose name is not UTF-8 are listed one by one, with the reason about
    // their folder; the folder d\xff and its subfolder two get no entry of their own. The empty
    // folder empty\xfe has no file below it, so it is listed itself, with the name reason.
    make("d\xff", true);
    make("d\xff/one.txt", false);
    make("d\xff/two", true);
    make("d\xff/two/three.txt", false);
    make("empty\xfe", true);

    CategoryTransferHandler::ListingReport listing;
    const QList<Item> items =
        CategoryTransferHandler::enumerateDirectory(home + "/Documents", "userFiles", "~/Documents", &listing);
    QStringList unlisted;
    for (const TransferManifest::UnlistedEntry& entry : listing.unlisted)
        unlisted.append(entry.path + ": " + entry.reason);
    unlisted.sort();
    EXPECT_EQ(unlisted, QStringList({
                            "~/Documents/back\\\\slash\\xFF: The name is not valid UTF-8",
                            "~/Documents/caf\\xE8.txt: The name is not valid UTF-8",
                            "~/Documents/caf\\xE9.txt: The name is not valid UTF-8",
                            "~/Documents/d\\xFF/one.txt: The name of a folder it is in is not valid UTF-8",
                            "~/Documents/d\\xFF/two/three.txt: The name of a folder it is in is not valid UTF-8",
                            "~/Documents/empty\\xFE: The name is not valid UTF-8",
                        }));
    // Nothing at or below a name that is not UTF-8 becomes an item.
    EXPECT_EQ(paths(items), QStringList{"~/Documents/fine.txt"});
}

TEST_F(CategoryHandlerTest, PathsOutsideTheHomeKeepTheirAbsoluteForm)
{
    // As text, home/annex starts with the path home/ann, so tildePath must compare whole path
    // components. Otherwise this path would wrongly become a tilde path.
    const QString outside = root.write("home/annex/file.txt", "x");
    const QString inside = write("file.txt", "y");
    const struct {
        QString absolute;
        QString expected;
    } cases[] = {
        {inside, "~/file.txt"},
        {home, "~"},
        {outside, outside},
        {"/etc/hosts", "/etc/hosts"},
    };
    // The home itself becomes ~ with no trailing slash. Paths outside the home, like /etc/hosts,
    // pass through unchanged.
    for (const auto& testCase : cases)
        EXPECT_EQ(PathText::tildePath(testCase.absolute), testCase.expected);

    // A single file outside the home keeps its absolute path as its relative path.
    const auto item = CategoryTransferHandler::enumerateSingleFile(outside, QStringLiteral("userFiles"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->relativePath, outside);
    // A missing path gives an empty optional for a file and an empty list for a folder, not an
    // error.
    EXPECT_FALSE(CategoryTransferHandler::enumerateSingleFile(home + "/nothing", QStringLiteral("userFiles")));
    EXPECT_TRUE(CategoryTransferHandler::enumerateDirectory(home + "/nothing", "userFiles", "~/nothing").isEmpty());
}

TEST_F(CategoryHandlerTest, PermissionBitsKeepSetuidSetgidAndSticky)
{
    const QString file = write("script.sh", "#!/bin/sh\n", 0755);
    // posixMode must return the bits above the rwx bits too: 04755 keeps the setuid bit 04000.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 04755), 0);
    EXPECT_EQ(CategoryTransferHandler::posixMode(file), quint16(04755));
    // A missing file gives an empty optional rather than a mode of 0.
    EXPECT_FALSE(CategoryTransferHandler::posixMode(home + "/missing"));
}

TEST_F(CategoryHandlerTest, TheDefaultAccessCheckReportsWhatCannotBeRead)
{
    const UserFilesHandler handler(QStringLiteral("userFiles"));
    Item readable;
    readable.absolutePath = write("a.txt", "a");
    Item gone;
    gone.absolutePath = home + "/gone.txt";
    Item alsoReadable;
    alsoReadable.absolutePath = write("b.txt", "b");

    EXPECT_TRUE(handler.validateSourceAccess({readable, alsoReadable}).isEmpty());
    // Each unreadable item is reported once per occurrence, in input order, so gone appears twice.
    // Readable items are skipped without breaking that order.
    EXPECT_EQ(handler.validateSourceAccess({readable, gone, alsoReadable, gone}),
              QStringList({gone.absolutePath, gone.absolutePath}));
    // The default destination preflight reports nothing, even for an item that does not exist.
    EXPECT_TRUE(handler.preflightDestination({readable, gone}).isEmpty());
}

TEST_F(CategoryHandlerTest, UserFilesPostImportMakesTheFoldersOfTheFilesWhereTheyWerePlaced)
{
    // A file named Blocked stands where Blocked/inner would need a folder. postImport must leave
    // that file as it is and still handle the other paths.
    write("Blocked", "a file where a folder would go");
    // Another account's home, as a mapping places the files there.
    const QString other = root.mkdir("home/bea");
    const UserFilesHandler handler(QStringLiteral("userFiles"));
    // The second argument is the home the files were placed in. Folders are made only below it:
    // Projects/site appears under bea's home, while ann's ~/Outside is not made.
    handler.postImport({home + "/Blocked/inner/x.txt", other + "/Projects/site/index.html", home + "/Existing.txt",
                        home + "/Outside/x.txt"},
                       other);

    EXPECT_TRUE(QFileInfo(other + "/Projects/site").isDir());
    EXPECT_FALSE(QFileInfo::exists(home + "/Outside")) << "nothing outside the home the files were placed in";
    EXPECT_TRUE(QFileInfo(home + "/Blocked").isFile());
}

// A folder another account swapped for a link after its files landed is not made again
// through the link.
TEST_F(CategoryHandlerTest, UserFilesPostImportMakesNoFolderThroughALinkOfAnotherAccount)
{
    // lchown to another uid needs root, so the test skips without it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another account's is made by root";
    constexpr uid_t kOther = 4242;
    const QString elsewhere = root.mkdir("elsewhere");
    const QByteArray link = QFile::encodeName(home + "/Projects");
    // The Projects link leads out of the home and, after the lchown below, belongs to uid 4242.
    // postImport must not create site inside the elsewhere folder by following it.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), link.constData()), 0);
    ASSERT_EQ(::lchown(link.constData(), kOther, kOther), 0);
    const UserFilesHandler handler(QStringLiteral("userFiles"));
    handler.postImport({home + "/Projects/site/index.html"}, home);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(CategoryHandlerTest, HandlersWithoutStepsOfTheirOwnUseTheDefaults)
{
    write(".config/example/settings.ini", "p");
    const ApplicationDataHandler handler(QStringLiteral("applicationData"));
    EXPECT_EQ(handler.categoryID(), QStringLiteral("applicationData"));
    // ApplicationDataHandler uses the base walk. enumerateFiles called without a report pointer
    // still lists the file and stamps it with this category id.
    const auto items = handler.enumerateFiles({QStringLiteral("~/.config")});
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.front().relativePath, QStringLiteral("~/.config/example/settings.ini"));
    EXPECT_EQ(items.front().categoryID, QStringLiteral("applicationData"));
    // postImport with only the default steps must not throw.
    EXPECT_NO_THROW(handler.postImport({home + "/.config/example/settings.ini"}, home));
}

TEST_F(CategoryHandlerTest, ACategoryFolderThatIsALinkIsFollowedAtItsRootOnly)
{
    // Documents kept on another disk, with a link inside it that must still not be followed.
    const QString disk = root.mkdir("disk/Documents");
    root.write("disk/Documents/report.txt", "on the other disk", 0640);
    root.write("disk/Documents/Sub/inner.txt", "inner");
    // The mode 0750 and the modification time of Sub must show up in its folder record below.
    ASSERT_EQ(::chmod(QFile::encodeName(disk + "/Sub").constData(), 0750), 0);
    root.write("disk/Elsewhere/big.bin", "not below the root");
    // A link inside the linked folder: below the root, links are still not followed, so big.bin
    // must not be listed.
    link(root.file("disk/Elsewhere"), disk + "/elsewhere");
    // Documents itself is a link to the other disk. Because it is the category root, it is
    // followed.
    link(disk, home + "/Documents");

    const UserFilesHandler handler(QStringLiteral("userFiles"));
    CategoryTransferHandler::ListingReport listing;
    const QList<Item> items = handler.enumerateFiles({QStringLiteral("~/Documents")}, &listing);

    // Only the two files really inside the disk folder are listed; big.bin behind the elsewhere
    // link is not.
    EXPECT_EQ(paths(items), (QStringList{"~/Documents/Sub/inner.txt", "~/Documents/report.txt"}));
    for (const Item& item : items) {
        // Read through the link, and sent under the category's own path.
        EXPECT_TRUE(item.absolutePath.startsWith(home + "/Documents/")) << item.absolutePath.toStdString();
        EXPECT_TRUE(QFileInfo(item.absolutePath).isReadable());
    }
    EXPECT_EQ(listing.roots, QStringList{"~/Documents"});
    ASSERT_EQ(listing.notTaken.size(), 1);
    EXPECT_EQ(listing.notTaken.front().path, QStringLiteral("~/Documents/elsewhere"));
    // Two folder records: Documents first, then Sub. The elsewhere link appears only in notTaken.
    ASSERT_EQ(listing.folders.size(), 2);
    EXPECT_EQ(listing.folders.at(1).path, QStringLiteral("~/Documents/Sub"));
    EXPECT_EQ(listing.folders.at(1).mode, quint16(0750));
    EXPECT_TRUE(listing.folders.at(1).modified);
}

// Root listing another account's home walks it from the home and follows none of its links: not
// at a category's folder, not on the way to a path, not at a file named directly. What lies
// behind them (root's own folder, here) is neither listed nor measured, and the links are named.
TEST_F(CategoryHandlerTest, RootInAnotherAccountsHomeFollowsNoLinkOfItsAnywhere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's home is read as root";
    // The account reaches its home: root looks there as the account.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    // Every path in this list, the home itself included (the empty suffix), is chowned to uid
    // 4242. Root therefore walks a home it does not own.
    constexpr uid_t kOwner = 4242;
    const QString roots = root.mkdir("roots");
    root.write("roots/secret.txt", "root's own", 0600);
    write("Projects/real/file.txt", "hers");
    // Three links into root's own folder: one as a category root, one on the way to a named path,
    // and one as a file named directly.
    link(roots, home + "/Documents");
    link(roots, home + "/Projects/way");
    link(roots + "/secret.txt", home + "/.gitconfig");
    for (const char* path :
         {"", "/Projects", "/Projects/real", "/Projects/real/file.txt", "/Documents", "/Projects/way", "/.gitconfig"}) {
        ASSERT_EQ(::lchown(QFile::encodeName(home + QString::fromLatin1(path)).constData(), kOwner, kOwner), 0)
            << path;
    }

    CategoryTransferHandler::ListingReport listing;
    // ~/Projects/way/secret.txt reaches its file across the link way. The link is reported twice:
    // once while walking ~/Projects and once for the named path.
    const QList<Item> items = CategoryTransferHandler::enumeratePaths(
        {QStringLiteral("~/Documents"), QStringLiteral("~/Projects"), QStringLiteral("~/Projects/way/secret.txt"),
         QStringLiteral("~/.gitconfig")},
        QStringLiteral("userFiles"), &listing);

    // Only the real file is listed; secret.txt behind the links is neither listed nor measured.
    EXPECT_EQ(paths(items), QStringList{"~/Projects/real/file.txt"});
    for (const Item& item : items)
        EXPECT_TRUE(item.absolutePath.startsWith(home + "/")) << item.absolutePath.toStdString();
    QStringList notTaken;
    for (const auto& entry : listing.notTaken)
        notTaken.append(entry.path + ": " + entry.reason);
    notTaken.sort();
    EXPECT_EQ(notTaken, (QStringList{"~/.gitconfig: A symbolic link is not followed",
                                     "~/Documents: A symbolic link is not followed",
                                     "~/Projects/way/secret.txt: A symbolic link is not followed",
                                     "~/Projects/way: A symbolic link is not followed"}));
    // Only ~/Projects produced items. ~/Documents is a link here and is not a root, unlike the
    // case where the home's own account follows a linked Documents.
    EXPECT_EQ(listing.roots, QStringList{"~/Projects"});
    // Even enumerateDirectory pointed straight at the linked folder returns nothing in this home.
    EXPECT_EQ(CategoryTransferHandler::enumerateDirectory(home + "/Documents", "userFiles", "~/Documents"),
              QList<Item>());

}

TEST_F(CategoryHandlerTest, PipesSocketsAndDevicesAreNotTakenButSaidSo)
{
    write("Documents/plain.txt", "p");
    ASSERT_EQ(::mkfifo(QFile::encodeName(home + "/Documents/pipe").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(home + "/queue").constData(), 0600), 0);
    // Binding a Unix socket leaves a socket file at socketPath for the walk to meet. The socket
    // stays open until the walk has run.
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(home + "/Documents/socket");
    // The path must fit in sun_path with room left for the terminating zero; the address is
    // zero-filled, so that byte is already 0.
    ASSERT_LT(size_t(socketPath.size()), sizeof(address.sun_path));
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // Only root may make a device node, and not in every container.
    const bool device = ::mknod(QFile::encodeName(home + "/Documents/null").constData(), S_IFCHR | 0600,
                                makedev(1, 3)) == 0;

    const UserFilesHandler handler(QStringLiteral("userFiles"));
    CategoryTransferHandler::ListingReport listing;
    // ~/queue is a named pipe that is named directly. It is refused just like the pipe found
    // inside the folder.
    const QList<Item> items = handler.enumerateFiles({QStringLiteral("~/Documents"), QStringLiteral("~/queue")}, &listing);
    ::close(server);

    EXPECT_EQ(paths(items), QStringList{"~/Documents/plain.txt"});
    QStringList notTaken;
    for (const auto& entry : listing.notTaken) {
        EXPECT_EQ(entry.categoryID, QStringLiteral("userFiles"));
        notTaken.append(entry.path + ": " + entry.reason);
    }
    notTaken.sort();
    QStringList expected{"~/Documents/pipe: A named pipe is not copied", "~/Documents/socket: A socket is not copied",
                         "~/queue: A named pipe is not copied"};
    // prepend keeps the list sorted, because ~/Documents/null sorts before the pipe and socket
    // entries.
    if (device)
        expected.prepend("~/Documents/null: A device is not copied");
    EXPECT_EQ(notTaken, expected);
    // These are refusals by kind, recorded in notTaken. None of them is a read failure in
    // unlisted.
    EXPECT_TRUE(listing.unlisted.isEmpty());
}

TEST_F(CategoryHandlerTest, WhatNeverMovesIsNeitherWalkedNorListedWhereverItIsMet)
{
    write("keep.txt", "k");
    write(".local/share/Trash/files/deleted.txt", "t");
    // The program's own logs folder and its staged-preferences folder are never walked.
    write(".local/share/zuvo/logs/log.json", "l");
    write(".zuvo-staged-prefs/bundle/bundle.json", "s");
    write(".cache/thumbnails/a.png", "c");
    // Under .var/app/<id>, the cache folder is skipped while the data folder beside it is kept.
    write(".var/app/org.example.App/cache/x", "c");
    write(".var/app/org.example.App/data/kept.db", "d");
    // Trashcan only starts like Trash, so the exclusion must match whole folder names, not
    // prefixes.
    write(".local/share/Trashcan/kept.txt", "a folder only named like it");

    const UserFilesHandler handler(QStringLiteral("userFiles"));
    CategoryTransferHandler::ListingReport listing;
    // ~/.cache/thumbnails is named directly and still yields nothing, so only ~ becomes a root.
    EXPECT_EQ(paths(handler.enumerateFiles({QStringLiteral("~"), QStringLiteral("~/.cache/thumbnails")}, &listing)),
              (QStringList{"~/.local/share/Trashcan/kept.txt", "~/.var/app/org.example.App/data/kept.db",
                           "~/keep.txt"}));
    EXPECT_EQ(listing.roots, QStringList{"~"});
    // No excluded place is recorded as a walked folder either.
    for (const auto& folder : listing.folders) {
        EXPECT_FALSE(folder.path.startsWith("~/.cache") || folder.path.contains("/Trash/")
                     || folder.path.endsWith("/Trash") || folder.path.contains("zuvo"))
            << folder.path.toStdString();
    }
    // Excluded places are left out silently, unlike links and pipes, which get notTaken entries.
    EXPECT_TRUE(listing.notTaken.isEmpty());
}

} // namespace
} // namespace zuvo
