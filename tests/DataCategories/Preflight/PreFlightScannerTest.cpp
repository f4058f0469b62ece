#include "DataCategories/Preflight/PreFlightScanner.h"
#include "Platform/ExtendedAttributes.h"
#include "support/FakeClock.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/xattr.h>
#include <unistd.h>

namespace zuvo {
namespace {

using Node = PreFlightDirectoryNode;
using NodeStatus = PreFlightDirectoryNode::NodeStatus;

DataCategory category(const QString& id, QStringList paths)
{
    DataCategory c;
    c.id = id;
    c.paths = std::move(paths);
    return c;
}

const Node* child(const Node& folder, const QString& name)
{
    if (!folder.children)
        return nullptr;
    for (const Node& node : *folder.children) {
        if (node.name == name)
            return &node;
    }
    return nullptr;
}

QStringList childNames(const Node& folder)
{
    QStringList names;
    for (const Node& node : folder.children.value_or(std::vector<Node>{}))
        names.append(node.name);
    return names;
}

class PreFlightScannerTest : public ::testing::Test {
protected:
    PreFlightScannerTest()
        : home(dir.mkdir(QStringLiteral("home")))
    {
    }

    QString write(const QString& relative, qint64 size) const
    {
        return dir.write(QStringLiteral("home/") + relative, QByteArray(size, 'x'));
    }
    QString mkdir(const QString& relative) const { return dir.mkdir(QStringLiteral("home/") + relative); }

    PreFlightReport scan(const QList<DataCategory>& categories, const QStringList& picked = {},
                         ConnectionType type = ConnectionType::wifi)
    {
        PreFlightScanner scanner(home, type, false, clock);
        return test::run(scanner.scan(categories, picked, {}, {})).value_or(PreFlightReport{});
    }

    // Marks a file as a cloud provider's placeholder; false where the file system keeps no
    // extended attributes.
    static bool markGhost(const QString& path, const char* attribute)
    {
        const QByteArray name = ExtendedAttributes::platformName(QString::fromLatin1(attribute));
        return ::setxattr(QFile::encodeName(path).constData(), name.constData(), "1", 1, 0) == 0;
    }

    test::TempDir dir;
    QString home;
    test::FakeClock clock;
};

TEST_F(PreFlightScannerTest, CountsEveryFileAndKeepsThreeLevels)
{
    write("Documents/a.txt", 5);
    write("Documents/.hidden", 3);
    write("Documents/.secret/inside.txt", 3);
    write("Documents/Level1/b.txt", 7);
    write("Documents/Level1/Level2/c.txt", 11);
    write("Documents/Level1/Level2/Level3/d.txt", 13);
    mkdir("Documents/Empty");
    ASSERT_EQ(::symlink("../Level1", QFile::encodeName(dir.file("home/Documents/Empty/link")).constData()), 0);

    const PreFlightReport report = scan({category(QStringLiteral("userFiles"), {QStringLiteral("~/Documents")})});

    ASSERT_EQ(report.categories.size(), 1);
    const CategorySummary& summary = report.categories[0];
    // Four files and the link, which is counted as what it is rather than followed.
    EXPECT_EQ(summary.fileCount, 5);
    EXPECT_EQ(summary.totalBytes, 5 + 7 + 11 + 13 + qint64(qstrlen("../Level1")));
    EXPECT_EQ(report.totalFiles, 5);
    EXPECT_EQ(report.totalBytes, summary.totalBytes);

    ASSERT_EQ(summary.rootNodes.size(), 1);
    EXPECT_EQ(report.rootNodes, summary.rootNodes);
    const Node& root = summary.rootNodes[0];
    EXPECT_EQ(root.path, QStringLiteral("~/Documents"));
    EXPECT_EQ(root.name, QStringLiteral("Documents"));
    EXPECT_TRUE(root.isDirectory);
    EXPECT_EQ(root.fileCount, 5);
    EXPECT_FALSE(root.modifiedDate.has_value());
    // Sorted by code point: capitals before small letters; hidden entries are not listed.
    EXPECT_EQ(childNames(root), (QStringList{QStringLiteral("Empty"), QStringLiteral("Level1"), QStringLiteral("a.txt")}));

    const Node* file = child(root, QStringLiteral("a.txt"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, QStringLiteral("~/Documents/a.txt"));
    EXPECT_FALSE(file->isDirectory);
    EXPECT_EQ(file->fileCount, 1);
    EXPECT_EQ(file->totalBytes, 5);
    EXPECT_TRUE(file->modifiedDate.has_value());
    EXPECT_FALSE(file->children.has_value());
    EXPECT_EQ(file->status, NodeStatus::included);

    const Node* link = child(*child(root, QStringLiteral("Empty")), QStringLiteral("link"));
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->isDirectory);

    const Node* level1 = child(root, QStringLiteral("Level1"));
    ASSERT_TRUE(level1);
    EXPECT_EQ(level1->path, QStringLiteral("~/Documents/Level1"));
    EXPECT_EQ(level1->fileCount, 3);
    EXPECT_EQ(level1->totalBytes, 31);
    EXPECT_EQ(childNames(*level1), (QStringList{QStringLiteral("Level2"), QStringLiteral("b.txt")}));

    const Node* level2 = child(*level1, QStringLiteral("Level2"));
    ASSERT_TRUE(level2);
    EXPECT_EQ(level2->path, QStringLiteral("~/Documents/Level1/Level2"));
    EXPECT_FALSE(level2->children.has_value()) << "the third level keeps its totals only";
    EXPECT_EQ(level2->fileCount, 2);
    EXPECT_EQ(level2->totalBytes, 24);
}

TEST_F(PreFlightScannerTest, ResolvesCategoryPathsAgainstTheHomeFolder)
{
    write("Documents/one", 1);
    write("Relative/two", 2);
    dir.write(QStringLiteral("Absolute/three"), QByteArray(3, 'x'));
    // "~" followed directly by a name is the home path with the name appended, no separator.
    dir.write(QStringLiteral("homeJoined/four"), QByteArray(4, 'x'));
    write("Library/Preferences/settings.plist", 9);

    const QStringList paths{QStringLiteral("~/Documents"), QStringLiteral("Relative"), dir.file(QStringLiteral("Absolute")),
                            QStringLiteral("~Joined"), QStringLiteral("~/Missing"),
                            QStringLiteral("~/Library/Preferences/settings.plist")};
    const PreFlightReport report = scan({category(QStringLiteral("systemSettings"), paths),
                                         category(QStringLiteral("keychain"), {QStringLiteral("~/Nowhere")})});

    ASSERT_EQ(report.categories.size(), 2);
    const CategorySummary& settings = report.categories[0];
    ASSERT_EQ(settings.rootNodes.size(), 5) << "a path with nothing at it has no node";
    EXPECT_EQ(settings.rootNodes[0].totalBytes, 1);
    EXPECT_EQ(settings.rootNodes[1].path, QStringLiteral("Relative"));
    EXPECT_EQ(settings.rootNodes[1].totalBytes, 2);
    EXPECT_EQ(settings.rootNodes[2].path, dir.file(QStringLiteral("Absolute")));
    EXPECT_EQ(settings.rootNodes[2].children->at(0).path, dir.file(QStringLiteral("Absolute/three")));
    EXPECT_EQ(settings.rootNodes[3].totalBytes, 4);

    const Node& plist = settings.rootNodes[4];
    EXPECT_EQ(plist.name, QStringLiteral("settings.plist"));
    EXPECT_FALSE(plist.isDirectory);
    EXPECT_EQ(plist.fileCount, 1);
    EXPECT_EQ(plist.totalBytes, 9);
    EXPECT_TRUE(plist.modifiedDate.has_value());
    EXPECT_FALSE(plist.children.has_value());
    EXPECT_EQ(settings.fileCount, 5);
    EXPECT_EQ(settings.totalBytes, 19);

    const CategorySummary& keychain = report.categories[1];
    EXPECT_EQ(keychain.category, QStringLiteral("keychain"));
    EXPECT_EQ(keychain.fileCount, 0);
    EXPECT_EQ(keychain.totalBytes, 0);
    EXPECT_TRUE(keychain.rootNodes.isEmpty());
}

TEST_F(PreFlightScannerTest, UserFilesWalkThePickedFoldersWhenThereAreAny)
{
    write("Documents/d", 1);
    write("Music/m", 2);
    const QList<DataCategory> categories{category(QStringLiteral("userFiles"), {QStringLiteral("~/Documents")}),
                                         category(QStringLiteral("applicationData"), {QStringLiteral("~/Documents")})};

    const PreFlightReport own = scan(categories);
    EXPECT_EQ(own.categories[0].rootNodes[0].path, QStringLiteral("~/Documents"));

    const PreFlightReport picked = scan(categories, {QStringLiteral("~/Music")});
    ASSERT_EQ(picked.categories[0].rootNodes.size(), 1);
    EXPECT_EQ(picked.categories[0].rootNodes[0].path, QStringLiteral("~/Music"));
    EXPECT_EQ(picked.categories[1].rootNodes[0].path, QStringLiteral("~/Documents")) << "other categories keep theirs";
    EXPECT_EQ(picked.totalBytes, 3);
}

TEST_F(PreFlightScannerTest, RecognisesRegenerableFoldersByNameAndNeighbour)
{
    // One project per case: the folder, what lies next to it, and whether a rule applies.
    struct Case {
        const char* project;
        const char* folder;
        QStringList neighbours; // a trailing "/" makes a folder
        std::optional<const char*> rule;
        std::optional<const char*> parentProject;
    };
    const std::vector<Case> cases{
        {"js", "node_modules", {"package.json"}, "node_modules/", "js"},
        {"loose", "node_modules", {}, "node_modules/", std::nullopt},
        {"py", "__pycache__", {}, "__pycache__/", std::nullopt},
        {"swift", "build", {"Package.swift"}, "build/", "swift"},
        {"xcode", "build", {"Shop.xcodeproj/"}, "build/", "Shop"},
        {"plain", "build", {"Makefile"}, std::nullopt, std::nullopt},
        {"cased", "Build", {"Package.swift"}, std::nullopt, std::nullopt},
        {"rust", "target", {"Cargo.lock"}, "target/", std::nullopt},
        {"rust2", "target", {"Cargo.toml"}, "target/", "rust2"},
        {"notrust", "target", {"cargo.toml"}, std::nullopt, std::nullopt},
        {"pods", "Pods", {"Podfile"}, "Pods/", "pods"},
        {"nopods", "Pods", {}, std::nullopt, std::nullopt},
        {"derived", "DerivedData", {}, "DerivedData/", std::nullopt},
    };
    for (const Case& c : cases) {
        const QString project = QStringLiteral("Code/") + QLatin1String(c.project);
        write(project + QLatin1Char('/') + QLatin1String(c.folder) + QStringLiteral("/lib/x.js"), 10);
        write(project + QLatin1Char('/') + QLatin1String(c.folder) + QStringLiteral("/y.js"), 5);
        for (const QString& neighbour : c.neighbours) {
            if (neighbour.endsWith(QLatin1Char('/')))
                mkdir(project + QLatin1Char('/') + neighbour);
            else
                write(project + QLatin1Char('/') + neighbour, 0);
        }
    }

    const PreFlightReport report = scan({category(QStringLiteral("engineeringTools"), {QStringLiteral("~/Code")})});

    const Node& code = report.rootNodes[0];
    QStringList found;
    for (const ExclusionSummary& e : report.exclusions)
        found.append(e.path);
    for (const Case& c : cases) {
        const QString name = QLatin1String(c.project);
        const QString path = QStringLiteral("~/Code/") + name + QLatin1Char('/') + QLatin1String(c.folder);
        const Node* folder = child(*child(code, name), QLatin1String(c.folder));
        ASSERT_TRUE(folder) << c.project;
        EXPECT_EQ(folder->fileCount, 2) << c.project;
        EXPECT_EQ(folder->totalBytes, 15) << c.project;
        if (!c.rule) {
            EXPECT_EQ(folder->status, NodeStatus::included) << c.project;
            EXPECT_FALSE(found.contains(path)) << c.project;
            continue;
        }
        EXPECT_EQ(folder->status, NodeStatus::excluded) << c.project;
        EXPECT_EQ(folder->children, std::vector<Node>{}) << c.project;
        const auto it = std::find_if(report.exclusions.begin(), report.exclusions.end(),
                                     [&](const ExclusionSummary& e) { return e.path == path; });
        ASSERT_NE(it, report.exclusions.end()) << c.project;
        EXPECT_EQ(it->rule, QLatin1String(*c.rule)) << c.project;
        EXPECT_EQ(it->fileCount, 2) << c.project;
        EXPECT_EQ(it->totalBytes, 15) << c.project;
        EXPECT_FALSE(it->regenerationHint.isEmpty()) << c.project;
        EXPECT_EQ(it->parentProject, c.parentProject ? std::optional(QString::fromLatin1(*c.parentProject))
                                                     : std::nullopt)
            << c.project;
    }
    // Walk order: projects by name, so the exclusions come sorted by path here.
    QStringList sorted = found;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(found, sorted);
    EXPECT_EQ(report.exclusions.size(), 9);
    EXPECT_EQ(report.exclusions[0].regenerationHint, QStringLiteral("Xcode rebuilds DerivedData on next project open."));
}

TEST_F(PreFlightScannerTest, RegenerableFoldersAreNamedAndStillCountedAsMoving)
{
    for (int i = 0; i < 20; ++i)
        write(QStringLiteral("Code/web/node_modules/pkg%1/index.js").arg(i), 100);
    write("Code/web/node_modules/.package-lock.json", 7);
    write("Code/web/node_modules/.bin/tool", 7);
    write("Code/web/index.js", 1);
    write("Code/web/.git/HEAD", 23);
    write(".cache/tool/blob", 50);

    const PreFlightReport report = scan({category(QStringLiteral("engineeringTools"), {QStringLiteral("~/Code")}),
                                         category(QStringLiteral("applicationData"), {QStringLiteral("~/.cache")})});

    ASSERT_EQ(report.exclusions.size(), 2);
    const ExclusionSummary& modules = report.exclusions[0];
    EXPECT_EQ(modules.path, QStringLiteral("~/Code/web/node_modules"));
    EXPECT_EQ(modules.fileCount, 20) << "hidden files and folders are left out";
    EXPECT_EQ(modules.totalBytes, 2000);
    EXPECT_EQ(modules.parentProject, std::nullopt);

    // A hidden rule name applies only to a category path: ".git" below a root is not listed.
    const Node* web = child(report.rootNodes[0], QStringLiteral("web"));
    ASSERT_TRUE(web);
    EXPECT_EQ(childNames(*web), (QStringList{QStringLiteral("index.js"), QStringLiteral("node_modules")}));
    EXPECT_EQ(web->fileCount, 21);
    EXPECT_EQ(report.categories[0].fileCount, 21) << "regenerable files move with the rest";
    EXPECT_EQ(report.categories[0].totalBytes, 2001);

    const Node& cache = report.rootNodes[1];
    EXPECT_EQ(cache.path, QStringLiteral("~/.cache"));
    EXPECT_EQ(cache.status, NodeStatus::excluded);
    EXPECT_EQ(cache.children, std::vector<Node>{});
    EXPECT_EQ(report.exclusions[1].path, QStringLiteral("~/.cache"));
    EXPECT_EQ(report.exclusions[1].rule, QStringLiteral(".cache/"));
    EXPECT_EQ(report.exclusions[1].fileCount, 1);

    EXPECT_EQ(report.excludedFiles, 21);
    EXPECT_EQ(report.excludedBytes, 2050);
    EXPECT_EQ(report.totalFiles, 22);
    EXPECT_EQ(report.totalBytes, 2051);
}

TEST_F(PreFlightScannerTest, CountsCloudPlaceholdersPerProvider)
{
    const QString dropbox = write("Documents/cloud.pdf", 40);
    if (!markGhost(dropbox, "com.dropbox.attrs"))
        GTEST_SKIP() << "this file system keeps no extended attributes";
    const QString both = write("Documents/both.pdf", 1);
    ASSERT_TRUE(markGhost(both, "com.microsoft.OneDrive"));
    ASSERT_TRUE(markGhost(both, "com.apple.icloud.itemDownloadStatus"));
    const QString onedrive = write("Documents/deep/er/still/one.doc", 2);
    ASSERT_TRUE(markGhost(onedrive, "com.microsoft.OneDrive"));
    // Only the platform's namespace counts, and roots are not looked at.
    const QString other = write("Documents/other.txt", 1);
    ASSERT_EQ(::setxattr(QFile::encodeName(other).constData(), "user.com.dropbox", "1", 1, 0), 0);
    const QString root = write("Desktop.pdf", 1);
    ASSERT_TRUE(markGhost(root, "com.dropbox.attrs"));

    const PreFlightReport report = scan({category(QStringLiteral("userFiles"),
                                                  {QStringLiteral("~/Documents"), QStringLiteral("~/Desktop.pdf")})});

    EXPECT_EQ(report.totalFiles, 5) << "placeholders are counted with the rest";
    EXPECT_EQ(report.totalBytes, 45);
    const Node& documents = report.rootNodes[0];
    EXPECT_EQ(child(documents, QStringLiteral("cloud.pdf"))->status, NodeStatus::ghost);
    EXPECT_EQ(child(documents, QStringLiteral("other.txt"))->status, NodeStatus::included);
    EXPECT_EQ(report.rootNodes[1].status, NodeStatus::included);

    ASSERT_EQ(report.ghostFiles.size(), 3);
    EXPECT_EQ(report.ghostFiles[0], (GhostFileSummary{QStringLiteral("Dropbox"), 1, {dropbox}}));
    EXPECT_EQ(report.ghostFiles[1], (GhostFileSummary{QStringLiteral("OneDrive"), 1, {onedrive}}));
    // A file with two markers belongs to the provider listed first.
    EXPECT_EQ(report.ghostFiles[2], (GhostFileSummary{QStringLiteral("iCloud"), 1, {both}}));
}

TEST_F(PreFlightScannerTest, KeepsTheFirstHundredPlaceholderPathsAcrossCategories)
{
    QStringList first;
    for (int i = 0; i < 60; ++i) {
        first.append(write(QStringLiteral("A/f%1").arg(i, 3, 10, QLatin1Char('0')), 0));
        if (!markGhost(first.last(), "com.apple.icloud.itemDownloadStatus"))
            GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    QStringList second;
    for (int i = 0; i < 190; ++i) {
        second.append(write(QStringLiteral("B/g%1").arg(i, 3, 10, QLatin1Char('0')), 0));
        ASSERT_TRUE(markGhost(second.last(), "com.apple.icloud.itemDownloadStatus"));
    }

    const PreFlightReport report = scan({category(QStringLiteral("userFiles"), {QStringLiteral("~/A")}),
                                         category(QStringLiteral("applicationData"), {QStringLiteral("~/B")})});

    ASSERT_EQ(report.ghostFiles.size(), 1);
    EXPECT_EQ(report.ghostFiles[0].provider, QStringLiteral("iCloud"));
    EXPECT_EQ(report.ghostFiles[0].count, 250);
    EXPECT_EQ(report.ghostFiles[0].paths, first + second.mid(0, 40));
}

TEST_F(PreFlightScannerTest, AssemblesTheReport)
{
    write("Documents/a", 10);
    const QList<StagedPrefSummary> staged{StagedPrefSummary{QStringLiteral("Tool"), QStringLiteral("com.example.Tool"), 3, 60}};
    const QStringList apps{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma"), QStringLiteral("Delta")};
    const QList<DataCategory> categories{category(QStringLiteral("applicationData"), {QStringLiteral("~/Documents")}),
                                         category(QStringLiteral("userFiles"), {QStringLiteral("~/Documents")})};
    clock.setNow(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC));

    PreFlightScanner scanner(home, ConnectionType::thunderbolt, true, clock);
    const PreFlightReport report = test::run(scanner.scan(categories, {}, staged, apps)).value_or(PreFlightReport{});

    EXPECT_EQ(report.generatedAt, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    EXPECT_EQ(report.connectionType, ConnectionType::thunderbolt);
    EXPECT_TRUE(report.thunderboltAvailable);
    EXPECT_EQ(report.stagedPrefs, staged);
    EXPECT_TRUE(report.conflicts.isEmpty());
    EXPECT_EQ(report.categories[0].details, QStringLiteral("Alpha, Beta, Gamma"));
    EXPECT_EQ(report.categories[1].details, std::nullopt);
    EXPECT_EQ(report.rootNodes.size(), 2);
    EXPECT_EQ(report.totalFiles, 2);
    EXPECT_EQ(report.totalBytes, 20);
    EXPECT_EQ(json::decode<PreFlightReport>(json::encode(report, json::Format::Pretty)), report);

    const auto details = [&](QStringList names) {
        return test::run(scanner.scan({categories[0]}, {}, {}, names))->categories[0].details;
    };
    EXPECT_EQ(details({QStringLiteral("Solo")}), QStringLiteral("Solo"));
    EXPECT_EQ(details({}), std::nullopt);

    // Nothing is kept between scans.
    PreFlightReport again = test::run(scanner.scan(categories, {}, staged, apps)).value_or(PreFlightReport{});
    again.generatedAt = report.generatedAt;
    EXPECT_EQ(again, report);

    const PreFlightReport none = test::run(scanner.scan({}, {}, {}, {})).value_or(PreFlightReport{});
    EXPECT_TRUE(none.categories.isEmpty());
    EXPECT_EQ(none.totalFiles, 0);
    EXPECT_EQ(none.estimatedSeconds, 0);
}

TEST(PreFlightEstimate, UsesTheRateOfTheLink)
{
    struct Case {
        qint64 bytes;
        ConnectionType type;
        qint64 seconds;
    };
    const std::vector<Case> cases{
        {0, ConnectionType::wifi, 0},
        {-5, ConnectionType::wifi, 0},
        {49'999'999, ConnectionType::wifi, 0},
        {50'000'000, ConnectionType::wifi, 1},
        {1'000'000'000, ConnectionType::thunderbolt, 2},
        {150'000'000, ConnectionType::ethernet, 2},
        {149'999'999, ConnectionType::ethernet, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreFlightScanner::estimateSeconds(c.bytes, c.type), c.seconds) << c.bytes;
}

TEST_F(PreFlightScannerTest, EstimatesFromWhatMoves)
{
    QFile big(write("Movies/film.mov", 0));
    ASSERT_TRUE(big.resize(150'000'000)) << "a sparse file";
    write("Code/app/node_modules/blob", 0);
    QFile modules(dir.file(QStringLiteral("home/Code/app/node_modules/blob")));
    ASSERT_TRUE(modules.resize(75'000'000));

    const PreFlightReport report = scan({category(QStringLiteral("userFiles"), {QStringLiteral("~/Movies")}),
                                         category(QStringLiteral("engineeringTools"), {QStringLiteral("~/Code")})},
                                        {}, ConnectionType::ethernet);
    EXPECT_EQ(report.totalBytes, 225'000'000);
    EXPECT_EQ(report.estimatedSeconds, 3);
}

} // namespace
} // namespace zuvo
