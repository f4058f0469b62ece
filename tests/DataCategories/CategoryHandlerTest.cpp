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
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using Item = TransferManifest::FileItem;

class CategoryHandlerTest : public test::HomeFixture {
protected:
    static QStringList paths(QList<Item> items)
    {
        QStringList out;
        for (const auto& item : items)
            out.append(item.relativePath);
        out.sort();
        return out;
    }
};

TEST_F(CategoryHandlerTest, TheWalkListsEveryRegularFileBelowTheGivenPaths)
{
    write("Documents/report.txt", "hello", 0640);
    write("Documents/.hidden", "h");
    write("Documents/Tools.app/Contents/Info.plist", "<plist/>");
    root.mkdir("home/ann/Documents/empty/deeper");
    write("Elsewhere/target.txt", "twelve bytes");
    ASSERT_EQ(::symlink(QFile::encodeName(home + "/Elsewhere/target.txt").constData(),
                        QFile::encodeName(home + "/Documents/link.txt").constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(home + "/Elsewhere").constData(),
                        QFile::encodeName(home + "/Documents/linked-folder").constData()),
              0);
    write("notes.txt", "n");
    ASSERT_EQ(::symlink(QFile::encodeName(home + "/Elsewhere/target.txt").constData(),
                        QFile::encodeName(home + "/shortcut.txt").constData()),
              0);

    const UserFilesHandler handler(QStringLiteral("userFiles"));
    const QList<Item> items = handler.enumerateFiles(
        {QStringLiteral("~/Documents"), QStringLiteral("~/notes.txt"), QStringLiteral("~/Missing"),
         QStringLiteral("~/shortcut.txt")});

    // Links inside a folder are neither listed nor followed; a link named directly is read through.
    EXPECT_EQ(paths(items), QStringList({"~/Documents/.hidden", "~/Documents/Tools.app/Contents/Info.plist",
                                         "~/Documents/report.txt", "~/notes.txt", "~/shortcut.txt"}));
    // The paths keep their order: the folder's files first, then the single files.
    EXPECT_EQ(items.at(3).relativePath, QStringLiteral("~/notes.txt"));
    EXPECT_EQ(items.at(4).relativePath, QStringLiteral("~/shortcut.txt"));

    const auto report = std::find_if(items.begin(), items.end(),
                                     [](const Item& item) { return item.relativePath.endsWith("report.txt"); });
    ASSERT_NE(report, items.end());
    EXPECT_EQ(report->absolutePath, home + "/Documents/report.txt");
    // Sizes are lengths, so every byte is sent.
    EXPECT_EQ(report->size, 5u);
    EXPECT_EQ(report->mode, quint16(0640));
    EXPECT_EQ(report->categoryID, QStringLiteral("userFiles"));
    EXPECT_FALSE(report->sha256Hash);
    EXPECT_FALSE(report->isTransferred);
    EXPECT_EQ(report->bytesTransferred, 0u);
    EXPECT_EQ(report->transferStatus, TransferManifest::FileTransferStatus::pending);
    EXPECT_FALSE(report->destinationPath);
    // The modification time, in the whole seconds the manifest carries.
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(report->absolutePath).constData(), &status), 0);
    EXPECT_EQ(report->sourceModified, QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec, Qt::UTC));
    EXPECT_EQ(items.at(4).size, 12u);
    EXPECT_EQ(items.at(4).absolutePath, home + "/shortcut.txt");
}

TEST_F(CategoryHandlerTest, TheWalkReportsWhatItCannotTakeInsteadOfLeavingItOutSilently)
{
    write("Documents/fine.txt", "f");
    // A name that is not UTF-8, made from its bytes.
    const QByteArray folder = QFile::encodeName(home + "/Documents");
    const QByteArray badName = folder + "/caf\xe9.txt";
    ASSERT_TRUE(QFile(QFile::decodeName(folder + "/x")).open(QIODevice::WriteOnly));
    ASSERT_EQ(::rename((folder + "/x").constData(), badName.constData()), 0);
    // A path longer than the system allows.
    root.writeTooDeep("home/ann/Documents");
    // A folder that cannot be read, unless this runs as root.
    write("Documents/locked/secret.txt", "s");
    ASSERT_EQ(::chmod(QFile::encodeName(home + "/Documents/locked").constData(), 0), 0);

    QList<TransferManifest::UnlistedEntry> unlisted;
    const QList<Item> items =
        CategoryTransferHandler::enumerateDirectory(home + "/Documents", "userFiles", "~/Documents", &unlisted);
    ::chmod(QFile::encodeName(home + "/Documents/locked").constData(), 0755);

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
    EXPECT_TRUE(bad->path.startsWith("~/Documents/caf")) << bad->path.toStdString();
    if (::geteuid() != 0)
        EXPECT_TRUE(reasons.contains("The folder cannot be read: Permission denied"));
    EXPECT_TRUE(paths(items).contains("~/Documents/fine.txt"));
    for (const auto& item : items)
        EXPECT_FALSE(item.relativePath.contains(QChar(0xFFFD))) << "no mangled name is sent";
}

TEST_F(CategoryHandlerTest, PathsOutsideTheHomeKeepTheirAbsoluteForm)
{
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
    for (const auto& testCase : cases)
        EXPECT_EQ(PathText::tildePath(testCase.absolute), testCase.expected);

    const auto item = CategoryTransferHandler::enumerateSingleFile(outside, QStringLiteral("userFiles"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->relativePath, outside);
    EXPECT_FALSE(CategoryTransferHandler::enumerateSingleFile(home + "/nothing", QStringLiteral("userFiles")));
    EXPECT_TRUE(CategoryTransferHandler::enumerateDirectory(home + "/nothing", "userFiles", "~/nothing").isEmpty());
}

TEST_F(CategoryHandlerTest, PermissionBitsKeepSetuidSetgidAndSticky)
{
    const QString file = write("script.sh", "#!/bin/sh\n", 0755);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 04755), 0);
    EXPECT_EQ(CategoryTransferHandler::posixMode(file), quint16(04755));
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
    EXPECT_EQ(handler.validateSourceAccess({readable, gone, alsoReadable, gone}),
              QStringList({gone.absolutePath, gone.absolutePath}));
    EXPECT_TRUE(handler.preflightDestination({readable, gone}).isEmpty());
}

TEST_F(CategoryHandlerTest, UserFilesPostImportMakesTheFoldersOfTheFilesWhereTheyWerePlaced)
{
    write("Blocked", "a file where a folder would go");
    // Another account's home, as a mapping places the files there.
    const QString other = root.mkdir("home/bea");
    const UserFilesHandler handler(QStringLiteral("userFiles"));
    handler.postImport({home + "/Blocked/inner/x.txt", other + "/Projects/site/index.html", home + "/Existing.txt"});

    EXPECT_TRUE(QFileInfo(other + "/Projects/site").isDir());
    EXPECT_FALSE(QFileInfo::exists(home + "/Projects")) << "not the running user's home";
    EXPECT_TRUE(QFileInfo(home + "/Blocked").isFile());
}

TEST_F(CategoryHandlerTest, HandlersWithoutStepsOfTheirOwnUseTheDefaults)
{
    write("Library/Preferences/com.example.plist", "p");
    const ApplicationDataHandler handler(QStringLiteral("applicationData"));
    EXPECT_EQ(handler.categoryID(), QStringLiteral("applicationData"));
    const auto items = handler.enumerateFiles({QStringLiteral("~/Library/Preferences")});
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.front().relativePath, QStringLiteral("~/Library/Preferences/com.example.plist"));
    EXPECT_EQ(items.front().categoryID, QStringLiteral("applicationData"));
    EXPECT_NO_THROW(handler.postImport({home + "/Library/Preferences/com.example.plist"}));
}

} // namespace
} // namespace zuvo
