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

// A German desktop's documents and a leftover English folder both hold x.txt: the leftover lands
// beside the other. The destination is asked where it would land, and a name beside that the
// destination has is no conflict then: nothing there is replaced.
TEST(IntendedWrites, AFileBesideAnotherIsAskedAboutByTheNamesItMayTake)
{
    const QDateTime now(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
    TransferManifest manifest;
    manifest.setItems({item("~/Dokumente/x.txt", "userFiles", 4), item("~/Documents/x.txt", "userFiles", 5)});
    manifest.userFolders = {{QStringLiteral("documents"), QStringLiteral("~/Dokumente")}};
    UserMapping mapping;
    mapping.userFolders = UserFolderMove(manifest.userFolders, {{QStringLiteral("documents"), QStringLiteral("~/Documents")}});
    const SharedPlaces shared = manifest.applyUserMapping(mapping);
    const IntendedWrites writes(manifest, shared);
    const QString planned = QStringLiteral("~/Documents/x (from Documents).txt");
    EXPECT_TRUE(writes.paths().contains(planned));
    ASSERT_EQ(writes.besideNames().size(), 1);
    EXPECT_EQ(writes.besideNames().first().size(), SharedPlaces::kNamesBeside) << "as many as placing tries";
    EXPECT_EQ(writes.besideNames().first().first(), planned);
    EXPECT_EQ(writes.besideNames().first().at(1), "~/Documents/x (from Documents, 2).txt");

    const QList<ConflictSummary> answer{answered("~/Documents/x (from Documents).txt", 9, now),
                                        answered("~/Documents/x.txt", 3, now)};
    const struct {
        const char* what;
        std::optional<QStringList> placedBeside;
        QString placedAs;
        qsizetype conflicts;
    } cases[] = {
        {"a destination that names the next name", QStringList{"~/Documents/x (from Documents, 2).txt"},
         "~/Documents/x (from Documents, 2).txt", 1},
        {"one that has nothing at the planned name", QStringList{planned}, planned, 1},
        // It applies its policy at the name: the review says the file there meets the leftover.
        {"an earlier destination", std::nullopt, planned, 2},
        {"an answer for other files", QStringList{}, planned, 2},
        {"a name it was not offered", QStringList{"~/Documents/elsewhere.txt"}, planned, 1},
        {"one where every name beside is taken", QStringList{QString()}, QString(), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writes.withSourceSides(answer, c.placedBeside).size(), c.conflicts) << c.what;
        const QList<SharedPlace> placed = writes.placedBeside(shared.entries(), c.placedBeside);
        ASSERT_EQ(placed.size(), 1) << c.what;
        EXPECT_EQ(placed.first().placedAs, c.placedAs) << c.what;
    }
}

} // namespace
} // namespace zuvo
