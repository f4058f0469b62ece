/*
 * Runs PreFlightScanner against a throwaway home folder. Each test writes files under a temporary
 * directory that HOME points to, builds a manifest with ManifestBuilder and checks the report the
 * scanner makes from that manifest. The fixture's write, manifestOf and scan helpers are the
 * shared path; scan runs the scan to completion and falls back to an empty report when it yields
 * nothing. The tests cover counting and the three-level tree, roots for walked paths and for
 * provider items, regenerable folders, cloud placeholders marked by extended attributes, report
 * assembly, agreement with the manifest, and the time estimate.
 */
#include "DataCategories/Preflight/PreFlightScanner.h"
#include "ConfigurationProfile/ConfigurationProfileManager.h"
#include "DataCategories/DataCategoryManager.h"
#include "DataCategories/HomeFolderScanner.h"
#include "DataCategories/ManifestBuilder.h"
#include "Platform/ExtendedAttributes.h"
#include "support/FakeClock.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace zuvo {
namespace {

using Node = PreFlightDirectoryNode;
using NodeStatus = PreFlightDirectoryNode::NodeStatus;

// Sets only id and paths; every other field keeps its DataCategory default.
DataCategory category(const QString& id, QStringList paths)
{
    DataCategory c;
    c.id = id;
    c.paths = std::move(paths);
    return c;
}

// Returns the first direct child with that name, or nullptr when the folder has no children list
// or no match. The pointer aims into folder's vector and is valid only while folder is unchanged.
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

// Names in stored order; a node without a children list gives an empty list.
QStringList childNames(const Node& folder)
{
    QStringList names;
    for (const Node& node : folder.children.value_or(std::vector<Node>{}))
        names.append(node.name);
    return names;
}

class PreFlightScannerTest : public ::testing::Test {
protected:
    // Members initialise in declaration order (dir, home, homeVariable), so the home folder exists
    // before HOME is set to it.
    PreFlightScannerTest()
        : home(dir.mkdir(QStringLiteral("home")))
        , homeVariable("HOME", QFile::encodeName(home))
    {
    }

    // The manifest of `categories`, each listed from its own paths by the shared walk.
    static BuiltManifest manifestOf(const QList<DataCategory>& categories,
                                    std::shared_ptr<const EngineeringItemsProvider> engineering = nullptr)
    {
        // Only the userFiles category's paths are copied into userFilesPaths; other categories are
        // listed from their own paths.
        ManifestRequest request;
        request.transferID = QStringLiteral("T-1");
        request.categories = categories;
        for (const DataCategory& c : categories) {
            if (c.id == QLatin1String("userFiles"))
                request.userFilesPaths = c.paths;
        }
        request.engineering = std::move(engineering);
        return ManifestBuilder(CategoryHandlerTable()).build(request);
    }

    // Writes size bytes of 'x' under home and returns the absolute path, so the file's size equals
    // size.
    QString write(const QString& relative, qint64 size) const
    {
        return dir.write(QStringLiteral("home/") + relative, QByteArray(size, 'x'));
    }
    QString mkdir(const QString& relative) const { return dir.mkdir(QStringLiteral("home/") + relative); }

    // A new scanner for each call, with the thunderbolt flag off and the fixture's fake clock.
    PreFlightReport scan(const QList<DataCategory>& categories, ConnectionType type = ConnectionType::wifi)
    {
        PreFlightScanner scanner(home, type, false, clock);
        return test::run(scanner.scan(manifestOf(categories), {}, {})).value_or(PreFlightReport{});
    }

    // Marks a file as a cloud provider's placeholder; false where the file system keeps no
    // extended attributes.
    static bool markGhost(const QString& path, const char* attribute)
    {
        // Turns the bare attribute name into the platform's namespaced form; test 548 shows that
        // an unprefixed name is not recognised.
        const QByteArray name = ExtendedAttributes::platformName(QString::fromLatin1(attribute));
        // setxattr returns 0 on success; flags 0 creates the attribute or replaces it.
        return ::setxattr(QFile::encodeName(path).constData(), name.constData(), "1", 1, 0) == 0;
    }

    test::TempDir dir;
    QString home;
    test::ScopedEnv homeVariable;
    test::FakeClock clock;
};

TEST_F(PreFlightScannerTest, CountsEveryFileThatMovesAndKeepsThreeLevels)
{
    // Sizes 5, 3, 3, 7, 11 and 13 bytes: six files and 42 bytes in total.
    write("Documents/a.txt", 5);
    write("Documents/.hidden", 3);
    write("Documents/.secret/inside.txt", 3);
    write("Documents/Level1/b.txt", 7);
    write("Documents/Level1/Level2/c.txt", 11);
    write("Documents/Level1/Level2/Level3/d.txt", 13);
    mkdir("Documents/Empty");
    // A relative link inside Empty points back at Level1; links do not move, so Empty holds no
    // moving file and gets no node.
    ASSERT_EQ(::symlink("../Level1", QFile::encodeName(dir.file("home/Documents/Empty/link")).constData()), 0);

    const PreFlightReport report = scan({category(QStringLiteral("userFiles"), {QStringLiteral("~/Documents")})});

    ASSERT_EQ(report.categories.size(), 1);
    const CategorySummary& summary = report.categories[0];
    // The six files, hidden ones included, as they move; the link moves not.
    EXPECT_EQ(summary.fileCount, 6);
    EXPECT_EQ(summary.totalBytes, 5 + 3 + 3 + 7 + 11 + 13);
    EXPECT_EQ(report.totalFiles, 6);
    EXPECT_EQ(report.totalBytes, summary.totalBytes);

    ASSERT_EQ(summary.rootNodes.size(), 1);
    EXPECT_EQ(report.rootNodes, summary.rootNodes);
    const Node& root = summary.rootNodes[0];
    EXPECT_EQ(root.path, QStringLiteral("~/Documents"));
    EXPECT_EQ(root.name, QStringLiteral("Documents"));
    EXPECT_TRUE(root.isDirectory);
    EXPECT_EQ(root.fileCount, 6);
    // A folder node carries no modified date; file nodes do.
    EXPECT_FALSE(root.modifiedDate.has_value());
    // Sorted by code point: dots before capitals before small letters. A folder without a file
    // that moves is not shown.
    EXPECT_EQ(childNames(root), (QStringList{".hidden", ".secret", "Level1", "a.txt"}));

    const Node* file = child(root, QStringLiteral("a.txt"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, QStringLiteral("~/Documents/a.txt"));
    EXPECT_FALSE(file->isDirectory);
    EXPECT_EQ(file->fileCount, 1);
    EXPECT_EQ(file->totalBytes, 5);
    EXPECT_TRUE(file->modifiedDate.has_value());
    EXPECT_FALSE(file->children.has_value());
    EXPECT_EQ(file->status, NodeStatus::included);

    const Node* level1 = child(root, QStringLiteral("Level1"));
    ASSERT_TRUE(level1);
    EXPECT_EQ(level1->path, QStringLiteral("~/Documents/Level1"));
    // Level1 holds b, c and d: 7 + 11 + 13 = 31 bytes.
    EXPECT_EQ(level1->fileCount, 3);
    EXPECT_EQ(level1->totalBytes, 31);
    EXPECT_EQ(childNames(*level1), (QStringList{QStringLiteral("Level2"), QStringLiteral("b.txt")}));

    const Node* level2 = child(*level1, QStringLiteral("Level2"));
    ASSERT_TRUE(level2);
    EXPECT_EQ(level2->path, QStringLiteral("~/Documents/Level1/Level2"));
    EXPECT_FALSE(level2->children.has_value()) << "the third level keeps its totals only";
    EXPECT_EQ(level2->fileCount, 2);
    // Level2 holds c and d, 11 + 13 = 24 bytes, and Level3 appears only inside these totals.
    EXPECT_EQ(level2->totalBytes, 24);
}

// Lists fixed developer-tools items, as the developer-tools plan would.
class FixedItems final : public EngineeringItemsProvider {
public:
    // The stored items are returned as they are by every buildManifestItems call; its arguments
    // are ignored.
    explicit FixedItems(QList<TransferManifest::FileItem> items)
        : m_items(std::move(items))
    {
    }
    QList<TransferManifest::FileItem> buildManifestItems(const QString&, const std::optional<UserMapping>&,
                                                         CategoryTransferHandler::ListingReport*) const override
    {
        return m_items;
    }

private:
    QList<TransferManifest::FileItem> m_items;
};

TEST_F(PreFlightScannerTest, RootsAreTheWalkedPathsAndAnItemBelowNoneHangsFromItsTopLevelFolder)
{
    write("Documents/one", 1);
    write("settings.ini", 9);
    QList<TransferManifest::FileItem> tools;
    // Each item gets a "~/"-relative path, its absolute path, its size and the engineeringTools
    // category, like the items a real provider lists.
    for (const auto& [path, size] : {std::pair{".zshrc", 4}, {".ssh/config", 2}, {".ssh/keys/id", 3}}) {
        TransferManifest::FileItem item;
        item.relativePath = QStringLiteral("~/") + QLatin1String(path);
        item.absolutePath = write(QLatin1String(path), size);
        item.size = quint64(size);
        item.categoryID = QStringLiteral("engineeringTools");
        tools.append(item);
    }

    PreFlightScanner scanner(home, ConnectionType::wifi, false, clock);
    const PreFlightReport report =
        test::run(scanner.scan(manifestOf({category(QStringLiteral("systemSettings"),
                                                    {QStringLiteral("~/Documents"), QStringLiteral("~/Missing"),
                                                     QStringLiteral("~/settings.ini")}),
                                           category(QStringLiteral("keychain"), {QStringLiteral("~/Nowhere")})},
                                          std::make_shared<FixedItems>(tools)),
                               {}, {}))
            .value_or(PreFlightReport{});

    // The two requested categories come first and the provider's category follows, giving three.
    ASSERT_EQ(report.categories.size(), 3);
    const CategorySummary& settings = report.categories[0];
    // ~/Missing does not exist, so only ~/Documents and ~/settings.ini get nodes.
    ASSERT_EQ(settings.rootNodes.size(), 2) << "a path with nothing at it has no node";
    EXPECT_EQ(settings.rootNodes[0].path, QStringLiteral("~/Documents"));
    EXPECT_EQ(settings.rootNodes[0].totalBytes, 1);
    const Node& file = settings.rootNodes[1];
    EXPECT_EQ(file.name, QStringLiteral("settings.ini"));
    EXPECT_FALSE(file.isDirectory);
    EXPECT_EQ(file.fileCount, 1);
    EXPECT_EQ(file.totalBytes, 9);
    EXPECT_TRUE(file.modifiedDate.has_value());
    EXPECT_FALSE(file.children.has_value());
    EXPECT_EQ(settings.fileCount, 2);
    // Settings: the file in Documents (1 byte) plus settings.ini (9 bytes) makes 2 files and 10
    // bytes.
    EXPECT_EQ(settings.totalBytes, 10);

    const CategorySummary& keychain = report.categories[1];
    EXPECT_EQ(keychain.category, QStringLiteral("keychain"));
    EXPECT_EQ(keychain.fileCount, 0);
    EXPECT_TRUE(keychain.rootNodes.isEmpty());

    const CategorySummary& developer = report.categories[2];
    EXPECT_EQ(developer.category, QStringLiteral("engineeringTools"));
    EXPECT_EQ(developer.fileCount, 3);
    // The provider's items sit below no walked path, so each hangs from its top-level folder:
    // ~/.zshrc alone, and ~/.ssh for config and keys/id, in item order.
    ASSERT_EQ(developer.rootNodes.size(), 2);
    EXPECT_EQ(developer.rootNodes[0].path, QStringLiteral("~/.zshrc"));
    EXPECT_FALSE(developer.rootNodes[0].isDirectory);
    EXPECT_EQ(developer.rootNodes[1].path, QStringLiteral("~/.ssh"));
    EXPECT_EQ(developer.rootNodes[1].fileCount, 2);
    EXPECT_EQ(childNames(developer.rootNodes[1]), (QStringList{"config", "keys"}));
    // Five files: 2 from settings, 0 from keychain and 3 from the provider.
    EXPECT_EQ(report.totalFiles, 5);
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
    // Read from the cases: node_modules and __pycache__ always match. build needs Package.swift or
    // a .xcodeproj folder, whose base name becomes the parent project. target needs Cargo.lock or
    // Cargo.toml, and Pods needs a Podfile. Names match case-sensitively, and only some neighbours
    // name a parent project: Cargo.lock alone names none.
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
    };
    for (const Case& c : cases) {
        const QString project = QStringLiteral("Code/") + QLatin1String(c.project);
        // Every candidate folder gets two files of 10 and 5 bytes, hence the 2 files and 15 bytes
        // checked below.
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
        // An excluded folder keeps its totals but has an empty children list, so nothing inside it
        // is shown.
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
    // Eight of the twelve cases have a rule: js, loose, py, swift, xcode, rust, rust2 and pods.
    EXPECT_EQ(report.exclusions.size(), 8);
    EXPECT_EQ(report.exclusions[0].path, QStringLiteral("~/Code/js/node_modules"));
    EXPECT_EQ(report.exclusions[0].regenerationHint,
              QStringLiteral("Run `npm install` (or `yarn install`) after migrating."));
}

TEST_F(PreFlightScannerTest, RegenerableFoldersAreNamedAndStillCountedAsMoving)
{
    // Twenty files of 100 bytes; with the two 7-byte hidden entries, node_modules holds 22 files
    // and 2014 bytes.
    for (int i = 0; i < 20; ++i)
        write(QStringLiteral("Code/web/node_modules/pkg%1/index.js").arg(i), 100);
    write("Code/web/node_modules/.package-lock.json", 7);
    write("Code/web/node_modules/.bin/tool", 7);
    write("Code/web/index.js", 1);
    write("Code/web/.git/HEAD", 23);
    write(".config/tool/.cache/blob", 50);

    const PreFlightReport report = scan({category(QStringLiteral("engineeringTools"), {QStringLiteral("~/Code")}),
                                         category(QStringLiteral("applicationData"), {QStringLiteral("~/.config")})});

    QStringList paths;
    for (const ExclusionSummary& e : report.exclusions)
        paths.append(e.path);
    // .git sorts before node_modules inside web, and the .config exclusion follows because its
    // category comes second.
    EXPECT_EQ(paths, (QStringList{"~/Code/web/.git", "~/Code/web/node_modules", "~/.config/tool/.cache"}));
    const ExclusionSummary& modules = report.exclusions[1];
    // Hidden files move, so they are counted too.
    EXPECT_EQ(modules.fileCount, 22);
    EXPECT_EQ(modules.totalBytes, 2014);
    // web has no package.json beside node_modules, so no parent project is named.
    EXPECT_EQ(modules.parentProject, std::nullopt);
    EXPECT_EQ(report.exclusions[0].rule, QStringLiteral(".git/"));
    EXPECT_EQ(report.exclusions[0].fileCount, 1);

    const Node* web = child(report.rootNodes[0], QStringLiteral("web"));
    ASSERT_TRUE(web);
    EXPECT_EQ(childNames(*web), (QStringList{".git", "index.js", "node_modules"}));
    EXPECT_EQ(child(*web, QStringLiteral("node_modules"))->status, NodeStatus::excluded);
    EXPECT_EQ(child(*web, QStringLiteral("node_modules"))->children, std::vector<Node>{});
    // web adds index.js (1 byte) and .git/HEAD (23 bytes) to node_modules: 24 files and 2038
    // bytes.
    EXPECT_EQ(web->fileCount, 24);
    EXPECT_EQ(report.categories[0].fileCount, 24) << "regenerable files move with the rest";
    EXPECT_EQ(report.categories[0].totalBytes, 2038);

    const Node* cache = child(*child(report.rootNodes[1], QStringLiteral("tool")), QStringLiteral(".cache"));
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->status, NodeStatus::excluded);
    EXPECT_EQ(report.exclusions[2].rule, QStringLiteral(".cache/"));

    // Excluded totals add the three regenerable folders: 1 + 22 + 1 = 24 files and 23 + 2014 + 50
    // = 2087 bytes; the single index.js is the only file outside them.
    EXPECT_EQ(report.excludedFiles, 24);
    EXPECT_EQ(report.excludedBytes, 2087);
    EXPECT_EQ(report.totalFiles, 25);
    EXPECT_EQ(report.totalBytes, 2088);
}

TEST_F(PreFlightScannerTest, CountsCloudPlaceholdersPerProvider)
{
    // The first marker check doubles as a probe: without extended attribute support the whole test
    // is skipped.
    const QString dropbox = write("Documents/cloud.pdf", 40);
    if (!markGhost(dropbox, "com.dropbox.attrs"))
        GTEST_SKIP() << "this file system keeps no extended attributes";
    // This file carries both providers' markers, to check which provider claims it.
    const QString both = write("Documents/both.pdf", 1);
    ASSERT_TRUE(markGhost(both, "com.microsoft.OneDrive"));
    ASSERT_TRUE(markGhost(both, "com.dropbox.attrs"));
    const QString onedrive = write("Documents/deep/er/still/one.doc", 2);
    ASSERT_TRUE(markGhost(onedrive, "com.microsoft.OneDrive"));
    // Only the platform's namespace counts, and roots are not looked at.
    const QString other = write("Documents/other.txt", 1);
    ASSERT_EQ(::setxattr(QFile::encodeName(other).constData(), "user.com.dropbox", "1", 1, 0), 0);
    const QString root = write("Desktop.pdf", 1);
    ASSERT_TRUE(markGhost(root, "com.dropbox.attrs"));

    const PreFlightReport report = scan({category(QStringLiteral("userFiles"),
                                                  {QStringLiteral("~/Documents"), QStringLiteral("~/Desktop.pdf")})});

    // Sizes 40 + 1 + 2 + 1 + 1 = 45 bytes; placeholders stay in the totals.
    EXPECT_EQ(report.totalFiles, 5) << "placeholders are counted with the rest";
    EXPECT_EQ(report.totalBytes, 45);
    const Node& documents = report.rootNodes[0];
    EXPECT_EQ(child(documents, QStringLiteral("cloud.pdf"))->status, NodeStatus::ghost);
    EXPECT_EQ(child(documents, QStringLiteral("other.txt"))->status, NodeStatus::included);
    // Desktop.pdf is marked but is a walked root, and roots are not checked for markers.
    EXPECT_EQ(report.rootNodes[1].status, NodeStatus::included);

    ASSERT_EQ(report.ghostFiles.size(), 2);
    // A file with two markers belongs to the provider listed first.
    QStringList dropboxPaths = report.ghostFiles[0].paths;
    dropboxPaths.sort();
    EXPECT_EQ(report.ghostFiles[0].provider, QStringLiteral("Dropbox"));
    EXPECT_EQ(dropboxPaths, (QStringList{both, dropbox}));
    // The file three levels down is still found, so the placeholder check is not limited by the
    // tree's depth.
    EXPECT_EQ(report.ghostFiles[1], (GhostFileSummary{QStringLiteral("OneDrive"), 1, {onedrive}}));
}

// Root looking at another account's home reaches each file from the home, through no link: a
// placeholder of hers is found, and a folder she swaps for a link after the listing shows nothing
// of what it leads to.
TEST_F(PreFlightScannerTest, RootInAnotherAccountsHomeLooksThroughNoLink)
{
    // Only root can hand the home to another account and read it as that account.
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's home is read as root";
    // The account reaches its home: root looks there as the account.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString hers = write("Documents/hers.pdf", 30);
    if (!markGhost(hers, "com.dropbox.attrs"))
        GTEST_SKIP() << "this file system keeps no extended attributes";
    write("Documents/sub/cloud.pdf", 40);
    const QString roots = dir.mkdir(QStringLiteral("roots"));
    ASSERT_TRUE(markGhost(dir.write(QStringLiteral("roots/cloud.pdf"), QByteArray(40, 'r')), "com.dropbox.attrs"));
    // Hands the home to another account, so the scanner must look there as that account.
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 4242, 4242), 0);
    // The manifest is built before the swap below, so it lists hers.pdf and the original
    // sub/cloud.pdf.
    const BuiltManifest built = manifestOf({category(QStringLiteral("userFiles"), {QStringLiteral("~/Documents")})});
    const QByteArray sub = QFile::encodeName(home + QStringLiteral("/Documents/sub"));
    // Moves the real sub folder away and puts a link at its place that leads to a directory
    // holding its own marked placeholder.
    ASSERT_EQ(::rename(sub.constData(), QFile::encodeName(home + QStringLiteral("/old")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(roots).constData(), sub.constData()), 0);

    PreFlightScanner scanner(home, ConnectionType::wifi, false, clock);
    const PreFlightReport report = test::run(scanner.scan(built, {}, {})).value_or(PreFlightReport{});

    // The two listed files stay in the totals, but only hers.pdf is reported as a placeholder: the
    // marked file behind the link is not, and sub stays included.
    EXPECT_EQ(report.totalFiles, 2);
    EXPECT_EQ(report.ghostFiles, (QList<GhostFileSummary>{{QStringLiteral("Dropbox"), 1, {hers}}}));
    ASSERT_EQ(report.rootNodes.size(), 1);
    const Node* folder = child(report.rootNodes[0], QStringLiteral("sub"));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->status, NodeStatus::included);
}

TEST_F(PreFlightScannerTest, KeepsTheFirstHundredPlaceholderPathsAcrossCategories)
{
    QStringList first;
    for (int i = 0; i < 60; ++i) {
        // Names are zero-padded to three digits, so sorting the paths gives creation order.
        first.append(write(QStringLiteral("A/f%1").arg(i, 3, 10, QLatin1Char('0')), 0));
        if (!markGhost(first.last(), "com.dropbox.attrs"))
            GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    QStringList second;
    for (int i = 0; i < 190; ++i) {
        second.append(write(QStringLiteral("B/g%1").arg(i, 3, 10, QLatin1Char('0')), 0));
        ASSERT_TRUE(markGhost(second.last(), "com.dropbox.attrs"));
    }

    const PreFlightReport report = scan({category(QStringLiteral("userFiles"), {QStringLiteral("~/A")}),
                                         category(QStringLiteral("applicationData"), {QStringLiteral("~/B")})});

    ASSERT_EQ(report.ghostFiles.size(), 1);
    EXPECT_EQ(report.ghostFiles[0].provider, QStringLiteral("Dropbox"));
    // All 60 + 190 = 250 placeholders are counted, but only 100 paths are kept: the first
    // category's 60, then 40 from the second.
    EXPECT_EQ(report.ghostFiles[0].count, 250);
    ASSERT_EQ(report.ghostFiles[0].paths.size(), 100);
    // All of the first category's, then the second's as its items come.
    QStringList fromFirst = report.ghostFiles[0].paths.mid(0, 60);
    fromFirst.sort();
    EXPECT_EQ(fromFirst, first);
    // The later paths come in item order, so they are only checked for membership, not order.
    for (const QString& path : report.ghostFiles[0].paths.mid(60))
        EXPECT_TRUE(second.contains(path)) << path.toStdString();
}

TEST_F(PreFlightScannerTest, AssemblesTheReport)
{
    write("Documents/a", 10);
    const QList<StagedPrefSummary> staged{StagedPrefSummary{QStringLiteral("Tool"), QStringLiteral("com.example.Tool"), 3, 60}};
    const QStringList apps{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma"), QStringLiteral("Delta")};
    const QList<DataCategory> categories{category(QStringLiteral("applicationData"), {QStringLiteral("~/Documents")}),
                                         category(QStringLiteral("userFiles"), {QStringLiteral("~/Documents")})};
    // The clock carries milliseconds; generatedAt below drops them to whole seconds.
    clock.setNow(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC));

    PreFlightScanner scanner(home, ConnectionType::thunderbolt, true, clock);
    const PreFlightReport report =
        test::run(scanner.scan(manifestOf(categories), staged, apps)).value_or(PreFlightReport{});

    EXPECT_EQ(report.generatedAt, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    EXPECT_EQ(report.connectionType, ConnectionType::thunderbolt);
    EXPECT_TRUE(report.thunderboltAvailable);
    EXPECT_EQ(report.stagedPrefs, staged);
    EXPECT_TRUE(report.conflicts.isEmpty());
    // Four application names are given and three are shown, joined with ", "; userFiles gets no
    // details.
    EXPECT_EQ(report.categories[0].details, QStringLiteral("Alpha, Beta, Gamma"));
    EXPECT_EQ(report.categories[1].details, std::nullopt);
    // Both categories list ~/Documents, and each still gets its own root node.
    EXPECT_EQ(report.rootNodes.size(), 2);
    // The file both categories list moves once, with the first.
    EXPECT_EQ(report.categories[0].fileCount, 1);
    EXPECT_EQ(report.categories[1].fileCount, 0);
    EXPECT_EQ(report.totalFiles, 1);
    EXPECT_EQ(report.totalBytes, 10);
    EXPECT_EQ(json::decode<PreFlightReport>(json::encode(report, json::Format::Pretty)), report);

    // Reruns the scan with only the applicationData category and the given names, to show how
    // details is built from one name and from none.
    const auto details = [&](QStringList names) {
        return test::run(scanner.scan(manifestOf({categories[0]}), {}, names))->categories[0].details;
    };
    EXPECT_EQ(details({QStringLiteral("Solo")}), QStringLiteral("Solo"));
    EXPECT_EQ(details({}), std::nullopt);

    // Nothing is kept between scans.
    PreFlightReport again = test::run(scanner.scan(manifestOf(categories), staged, apps)).value_or(PreFlightReport{});
    // generatedAt is aligned so the comparison covers only what the scan found.
    again.generatedAt = report.generatedAt;
    EXPECT_EQ(again, report);

    // An empty manifest gives no categories and zero totals and estimate.
    const PreFlightReport none = test::run(scanner.scan(manifestOf({}), {}, {})).value_or(PreFlightReport{});
    EXPECT_TRUE(none.categories.isEmpty());
    EXPECT_EQ(none.totalFiles, 0);
    EXPECT_EQ(none.estimatedSeconds, 0);
}

// Every file node of a tree, at any depth.
void collectFiles(const Node& node, QStringList& into)
{
    // Files are collected and folders are walked; a folder with no children list, such as a level
    // cut off by depth or an excluded folder, adds nothing.
    if (!node.isDirectory) {
        into.append(node.path);
        return;
    }
    for (const Node& entry : node.children.value_or(std::vector<Node>{}))
        collectFiles(entry, into);
}

TEST_F(PreFlightScannerTest, TheReportShowsExactlyWhatTheManifestSends)
{
    // A home as a desktop user has it: renamed and linked user folders, hidden files, what is
    // no file, what never moves, regenerable folders, and application data of every kind.
    dir.write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    dir.write("disk/Papers/thesis.tex", "tex");
    dir.write("disk/Papers/.draft.swp", "swap");
    dir.write("disk/Papers/project/node_modules/pkg/index.js", QByteArray(300, 'j'));
    dir.write("disk/Papers/project/a/b/c/deep.txt", "deep");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("disk/Papers")).constData(),
                        QFile::encodeName(home + "/Papers").constData()),
              0);
    // A FIFO is no regular file and must not appear among the items.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("disk/Papers/fifo")).constData(), 0600), 0);
    // A file whose name holds a raw non-ASCII byte; it appears escaped in unlisted rather than
    // among the items.
    ASSERT_EQ(::close(::open(QFile::encodeName(dir.file("disk/Papers")).append("/caf\xe9.txt").constData(),
                             O_WRONLY | O_CREAT, 0644)),
              0);
    // Documents is no longer the user documents folder once the redirect applies, so this file is
    // left out of user files.
    write("Documents/not-a-user-folder.txt", 1);
    write("Pictures/cat.png", 20);
    write(".config/app/settings.ini", 8);
    write(".local/share/app/data.db", 16);
    write(".local/share/Trash/files/gone.txt", 4);
    write(".local/share/keyrings/login.keyring", 12);
    write(".cache/app/blob", 99);
    write(".mozilla/firefox/p/places.sqlite", 33);

    // No profile file exists, so all the manager's categories are loaded and each is then
    // selected.
    DataCategoryManager manager{clock};
    manager.loadCategories(ConfigurationProfileManager(ManagedPreferences(dir.file("no-profile.plist"), ::geteuid())));
    QList<DataCategory> all = manager.categories();
    for (DataCategory& c : all)
        c.isSelected = true;
    manager.setCategories(all);
    HomeFolderScanner folders;

    // The report must match the manifest in its totals, unlisted entries and category count, and
    // also per category in file count and bytes. Every file shown in a tree must be one of the
    // paths that is sent.
    const auto check = [&](const BuiltManifest& built, const PreFlightReport& report) {
        const TransferManifest& manifest = built.manifest;
        EXPECT_EQ(report.totalFiles, manifest.itemCount());
        EXPECT_EQ(quint64(report.totalBytes), manifest.totalSize);
        // What cannot be moved is named before the run as the run reports it.
        EXPECT_EQ(report.unlisted, manifest.unlisted);
        ASSERT_EQ(report.categories.size(), manifest.categoryOrder.size());
        for (const CategorySummary& summary : report.categories) {
            const QList<TransferManifest::FileItem> items = manifest.itemsForCategory(summary.category);
            quint64 bytes = 0;
            QStringList sent;
            for (const auto& item : items) {
                bytes += item.size;
                sent.append(item.relativePath);
            }
            EXPECT_EQ(summary.fileCount, items.size()) << summary.category.toStdString();
            EXPECT_EQ(quint64(summary.totalBytes), bytes) << summary.category.toStdString();
            // Every file shown is one that is sent.
            QStringList shown;
            for (const Node& root : summary.rootNodes)
                collectFiles(root, shown);
            for (const QString& path : shown)
                EXPECT_TRUE(sent.contains(path)) << path.toStdString();
        }
    };

    PreFlightScanner scanner(home, ConnectionType::wifi, false, clock);
    // Rebuilds the manifest from the manager and folder scanner each time, so later changes to the
    // selection and custom paths take effect.
    const auto scanned = [&] {
        const BuiltManifest built =
            ManifestBuilder().build(manager.manifestRequest(QStringLiteral("T-1"), nullptr, std::nullopt, false, &folders));
        return std::pair{built, test::run(scanner.scan(built, {}, {})).value_or(PreFlightReport{})};
    };

    const auto [built, report] = scanned();
    check(built, report);
    QStringList userFiles;
    for (const Node& root : report.categories[0].rootNodes)
        collectFiles(root, userFiles);
    userFiles.sort();
    // The linked folder is followed at its root, under its own name; what lies deeper than the
    // tree keeps goes only into the totals.
    EXPECT_EQ(userFiles, (QStringList{"~/Papers/.draft.swp", "~/Papers/thesis.tex", "~/Pictures/cat.png"}));
    // Five files move: thesis.tex, .draft.swp, deep.txt, the node_modules file and cat.png. Only
    // three are shown, because deep.txt lies below the kept levels and node_modules is shown
    // empty.
    EXPECT_EQ(report.categories[0].fileCount, 5);
    ASSERT_EQ(report.unlisted.size(), 1);
    EXPECT_EQ(report.unlisted[0].path, QStringLiteral("~/Papers/caf\\xE9.txt"));
    ASSERT_EQ(report.exclusions.size(), 1);
    EXPECT_EQ(report.exclusions[0].path, QStringLiteral("~/Papers/project/node_modules"));
    // Trash and ~/.cache are never among the items.
    for (const auto& item : built.manifest.items()) {
        EXPECT_FALSE(item.relativePath.contains("Trash") || item.relativePath.startsWith("~/.cache"))
            << item.relativePath.toStdString();
    }

    // An explicit choice of no home folder is no user files, in the report as in the manifest.
    ASSERT_TRUE(test::run(folders.scan()));
    // Turns off every folder the scan selected, which is an explicit choice of none.
    for (const HomeFolder& folder : folders.selectedFolders())
        folders.toggleFolder(folder.name);
    const auto [none, noneReport] = scanned();
    check(none, noneReport);
    EXPECT_EQ(noneReport.categories[0].fileCount, 0);
    EXPECT_TRUE(noneReport.categories[0].rootNodes.isEmpty());

    // A folder added by hand is reported as it is sent.
    write("Projects/site/index.html", 6);
    // addCustomPath gives no error value here, so the folder is accepted.
    ASSERT_EQ(manager.addCustomPath(home + "/Projects"), std::nullopt);
    const auto [added, addedReport] = scanned();
    check(added, addedReport);
    ASSERT_EQ(addedReport.categories[0].rootNodes.size(), 1);
    EXPECT_EQ(addedReport.categories[0].rootNodes[0].path, QStringLiteral("~/Projects"));
}

// The cases fit whole-second floor division at 50,000,000 bytes per second on wifi and 75,000,000
// on ethernet. For example, 149,999,999 bytes on ethernet gives 1 and 150,000,000 gives 2.
// Thunderbolt turns 1,000,000,000 bytes into 2 seconds, and a negative size gives 0.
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
    QFile big(write("Videos/film.mov", 0));
    // resize extends the empty file to 150,000,000 bytes without writing data, so the test stays
    // cheap.
    ASSERT_TRUE(big.resize(150'000'000)) << "a sparse file";
    write("Code/app/node_modules/blob", 0);
    QFile modules(dir.file(QStringLiteral("home/Code/app/node_modules/blob")));
    ASSERT_TRUE(modules.resize(75'000'000));

    const PreFlightReport report = scan({category(QStringLiteral("userFiles"), {QStringLiteral("~/Videos")}),
                                         category(QStringLiteral("engineeringTools"), {QStringLiteral("~/Code")})},
                                        ConnectionType::ethernet);
    EXPECT_EQ(report.totalBytes, 225'000'000);
    // 150,000,000 + 75,000,000 = 225,000,000 bytes at the ethernet rate gives 3 seconds, so the
    // regenerable node_modules bytes count toward the estimate.
    EXPECT_EQ(report.estimatedSeconds, 3);
}

} // namespace
} // namespace zuvo
