#include "DataCategories/Preflight/IntendedWrites.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using Item = TransferManifest::FileItem;

Item item(const char* path, const char* category, quint64 size, std::optional<QDateTime> modified = std::nullopt)
{
    Item file;
    file.relativePath = QString::fromUtf8(path);
    file.categoryID = QString::fromUtf8(category);
    file.size = size;
    file.sourceModified = std::move(modified);
    return file;
}

ConflictSummary answered(const char* path, qint64 destSize, const QDateTime& now)
{
    return ConflictSummary{QString::fromUtf8(path), 0, destSize, now, now.addDays(-30), std::nullopt};
}

TEST(IntendedWrites, AskAboutEveryFileOnceWhereItLandsAndFillInTheSourceSide)
{
    const QDateTime written(QDate(2026, 3, 1), QTime(9, 30, 15), Qt::UTC);
    const QDateTime now(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
    TransferManifest manifest;
    manifest.setItems({
        item("~/Documents/a.txt", "userFiles", 4, written),
        // Four folders deep, hidden, derived content: all of them move, so all are asked about.
        item("~/Documents/one/two/three/deep.txt", "userFiles", 2, written),
        item("~/Documents/.hidden", "userFiles", 1, written),
        item("~/Projects/site/node_modules/x/index.js", "userFiles", 9, written),
        // A browser's folder under the settings belongs to two categories and travels once.
        item("~/.config/chromium/Default/Bookmarks", "applicationData", 50, written),
        item("~/.config/chromium/Default/Bookmarks", "browserData", 50, written),
        item("~/.config/tool/settings.ini", "applicationData", 7),
    });
    UserMapping mapping;
    mapping.sourceHomeFolder = QStringLiteral("/home/ann");
    mapping.destinationHomeFolder = QStringLiteral("/home/bob");
    mapping.userFolders = UserFolderMove({{QStringLiteral("documents"), QStringLiteral("~/Projects")}},
                                         {{QStringLiteral("documents"), QStringLiteral("~/Work")}});
    manifest.applyUserMapping(mapping);

    const IntendedWrites writes(manifest);
    EXPECT_EQ(writes.paths(),
              (QStringList{"~/Documents/a.txt", "~/Documents/one/two/three/deep.txt", "~/Documents/.hidden",
                           "~/Work/site/node_modules/x/index.js", "~/.config/chromium/Default/Bookmarks",
                           "~/.config/tool/settings.ini"}));

    // The destination knows only its side; what it was not asked about is not taken.
    const QList<ConflictSummary> answer{
        answered("~/Documents/one/two/three/deep.txt", 3, now), answered("~/Documents/a.txt", 4, now),
        answered("~/.config/chromium/Default/Bookmarks", 50, now),
        answered("~/.config/chromium/Default/Bookmarks", 50, now), answered("~/.config/tool/settings.ini", 7, now),
        answered("~/Projects/site/node_modules/x/index.js", 9, now), answered("~/.ssh/id_ed25519", 1, now)};
    const QList<ConflictSummary> merged = writes.withSourceSides(answer);
    QStringList paths;
    for (const ConflictSummary& conflict : merged)
        paths.append(conflict.path);
    EXPECT_EQ(paths, (QStringList{"~/Documents/one/two/three/deep.txt", "~/Documents/a.txt",
                                  "~/.config/chromium/Default/Bookmarks", "~/.config/tool/settings.ini"}));
    EXPECT_EQ(merged[0].sourceSize, 2);
    EXPECT_EQ(merged[0].destSize, 3);
    EXPECT_EQ(merged[0].sourceModified, written);
    EXPECT_EQ(merged[0].destModified, now.addDays(-30));
    EXPECT_EQ(merged[1].sourceSize, 4);
    // A source file without a known time keeps the time the answer gave.
    EXPECT_EQ(merged[3].sourceSize, 7);
    EXPECT_EQ(merged[3].sourceModified, now);

    EXPECT_TRUE(IntendedWrites().paths().isEmpty());
    EXPECT_TRUE(IntendedWrites().withSourceSides(answer).isEmpty());
}

} // namespace
} // namespace zuvo
