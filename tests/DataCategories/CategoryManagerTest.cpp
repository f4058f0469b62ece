#include "ConfigurationProfile/ProfileFixture.h"
#include "DataCategories/DataCategoryManager.h"
#include "DataCategories/EngineeringItemsProvider.h"
#include "DataCategories/HomeFolderScanner.h"
#include "HomeFixture.h"
#include "Platform/DiskUsage.h"
#include "support/FakeClock.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using Item = TransferManifest::FileItem;

// "id" for a selected category, "id (off)" for one that is not.
QStringList selection(const QList<DataCategory>& categories)
{
    QStringList out;
    for (const DataCategory& category : categories)
        out.append(category.isSelected ? category.id : category.id + QStringLiteral(" (off)"));
    return out;
}

QStringList pathsOf(const TransferManifest& manifest, const QString& categoryID)
{
    QStringList paths;
    for (const Item& item : manifest.itemsForCategory(categoryID))
        paths.append(item.relativePath);
    paths.sort();
    return paths;
}

const Item& itemAt(const TransferManifest& manifest, const QString& categoryID, const QString& path)
{
    static const Item none;
    const QList<Item> items = manifest.itemsForCategory(categoryID);
    for (const Item& item : manifest.items()) {
        if (item.categoryID == categoryID && item.relativePath == path)
            return item;
    }
    ADD_FAILURE() << "no item " << path.toStdString() << " in " << categoryID.toStdString();
    return none;
}

class FixedEngineeringItems final : public EngineeringItemsProvider {
public:
    QList<Item> buildManifestItems(const QString& homeFolder,
                                   const std::optional<UserMapping>& userMapping) const override
    {
        askedHome = homeFolder;
        askedMapping = userMapping;
        return items;
    }

    QList<Item> items;
    mutable QString askedHome;
    mutable std::optional<UserMapping> askedMapping;
};

class CategoryManagerTest : public test::HomeFixture {
protected:
    // Loads the catalogue as without a profile: every category but the keychain selected.
    void loadWithoutProfile()
    {
        const ConfigurationProfileManager none(ManagedPreferences(root.file("no-profile.plist"), ::geteuid()));
        manager.loadCategories(none);
    }

    void selectOnly(const QStringList& ids)
    {
        QList<DataCategory> categories = manager.categories();
        for (DataCategory& category : categories)
            category.isSelected = ids.contains(category.id);
        manager.setCategories(categories);
    }

    TransferManifest build(const HomeFolderScanner* scanner = nullptr) const
    {
        return manager.buildManifest(QStringLiteral("T-1"), nullptr, std::nullopt, false, scanner);
    }

    test::FakeClock clock;
    DataCategoryManager manager{clock};
};

TEST_F(CategoryManagerTest, TheProfileDecidesWhatIsListedAndSelected)
{
    const QByteArray allowUserFilesAndKeychain =
        "<key>zuvo.allowedDataCategories</key><array><string>userFiles</string><string>keychain</string></array>";
    const QByteArray noOverride = "<key>zuvo.allowUserOverride</key><false/>";
    const struct {
        const char* name;
        std::optional<QByteArray> profile;
        QStringList expected;
    } cases[] = {
        {"no profile", std::nullopt,
         {"userFiles", "applicationData", "keychain (off)", "systemSettings", "browserData"}},
        {"profile allowing everything", "<key>zuvo.brandingName</key><string>Acme</string>",
         {"userFiles", "applicationData", "keychain (off)", "systemSettings", "browserData"}},
        {"empty allowed list, no override", "<key>zuvo.allowedDataCategories</key><array/>" + noOverride,
         {"userFiles", "applicationData", "keychain (off)", "systemSettings", "browserData"}},
        {"two allowed", allowUserFilesAndKeychain,
         {"userFiles", "applicationData (off)", "keychain", "systemSettings (off)", "browserData (off)"}},
        {"two allowed, no override", allowUserFilesAndKeychain + noOverride, {"userFiles", "keychain"}},
        {"identifiers compare exactly",
         "<key>zuvo.allowedDataCategories</key><array><string>UserFiles</string><string>keychain</string></array>"
             + noOverride,
         {"keychain"}},
    };
    for (const auto& c : cases) {
        test::ProfileFixture fixture;
        std::unique_ptr<ConfigurationProfileManager> profile =
            c.profile ? fixture.load(*c.profile)
                      : std::make_unique<ConfigurationProfileManager>(
                          ManagedPreferences(fixture.dir.file("missing.plist"), ::geteuid()), fixture.clock);
        manager.overrideEstimatedSize(QStringLiteral("userFiles"), 99);
        manager.loadCategories(*profile);
        EXPECT_EQ(selection(manager.categories()), c.expected) << c.name;
        for (const DataCategory& category : manager.categories())
            EXPECT_EQ(category.estimatedSize, 0u) << c.name;
    }
}

TEST_F(CategoryManagerTest, SelectionAndEstimatesChangeOnlyTheNamedCategory)
{
    loadWithoutProfile();
    QSignalSpy changed(&manager, &DataCategoryManager::categoriesChanged);

    manager.toggleCategory(QStringLiteral("UserFiles"));
    manager.overrideEstimatedSize(QStringLiteral("nothing"), 5);
    EXPECT_EQ(changed.count(), 0);

    manager.overrideEstimatedSize(QStringLiteral("userFiles"), 1000);
    manager.overrideEstimatedSize(QStringLiteral("keychain"), 20);
    manager.overrideEstimatedSize(QStringLiteral("browserData"), 3);
    EXPECT_EQ(manager.totalSelectedSize(), 1003u);
    manager.toggleCategory(QStringLiteral("userFiles"));
    EXPECT_EQ(manager.totalSelectedSize(), 3u);
    manager.toggleCategory(QStringLiteral("userFiles"));
    EXPECT_EQ(manager.totalSelectedSize(), 1003u);
    EXPECT_EQ(changed.count(), 5);

    // Writing the list it already holds notifies no one.
    manager.setCategories(manager.categories());
    EXPECT_EQ(changed.count(), 5);

    selectOnly({});
    EXPECT_EQ(manager.totalSelectedSize(), 0u);
    const TransferManifest empty = build();
    EXPECT_EQ(empty.itemCount(), 0);
    EXPECT_TRUE(empty.categoryIDs.isEmpty());
    EXPECT_EQ(empty.totalSize, 0u);
}

TEST_F(CategoryManagerTest, TheManifestListsEachSelectedCategoryFromItsOwnPaths)
{
    write("Documents/report.txt", "hello", 0640);
    write("Documents/.hidden", "h");
    const QString script = write("Documents/run.sh", "#!/bin/sh\n", 0755);
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 04755), 0);
    const QString sparse = write("Documents/sparse.img", {});
    ASSERT_EQ(::truncate(QFile::encodeName(sparse).constData(), 20'000'000), 0);
    write("Elsewhere/target.txt", "outside the categories");
    link(home + "/Elsewhere/target.txt", home + "/Documents/link.txt");
    link(home + "/Elsewhere", home + "/Documents/linked-folder");
    // A folder whose path repeats the home's path: only the leading home becomes "~".
    write("Documents" + home + "/deep.txt", "d");
    write("Library/Application Support/Firefox/Profiles/a/places.sqlite", "places");
    write("Library/Application Support/Editor/state.json", "{}");
    write("Library/Preferences/com.apple.dock.plist", "dock");
    write("Library/Preferences/.GlobalPreferences.plist", "global");
    write("Library/Keychains/login.keychain-db", "secrets");
    loadWithoutProfile();

    const TransferManifest manifest = build();

    const QStringList ids = {"userFiles", "applicationData", "systemSettings", "browserData"};
    EXPECT_EQ(manifest.categoryIDs, ids);
    EXPECT_EQ(manifest.categoryOrder, ids);
    EXPECT_EQ(manifest.transferID, QStringLiteral("T-1"));
    EXPECT_FALSE(manifest.sourceHostname.isEmpty());
    EXPECT_EQ(manifest.createdAt, clock.now());

    QStringList userFiles = {"~/Documents" + home + "/deep.txt", "~/Documents/.hidden", "~/Documents/report.txt",
                             "~/Documents/run.sh", "~/Documents/sparse.img"};
    userFiles.sort();
    EXPECT_EQ(pathsOf(manifest, "userFiles"), userFiles);
    const Item& report = itemAt(manifest, "userFiles", "~/Documents/report.txt");
    EXPECT_EQ(report.absolutePath, home + "/Documents/report.txt");
    EXPECT_EQ(report.size, 5u);
    EXPECT_EQ(report.mode, quint16(0640));
    // Lengths, so that the sender sends every byte of a sparse file.
    EXPECT_EQ(itemAt(manifest, "userFiles", "~/Documents/sparse.img").size, 20'000'000u);
    // Only the permission bits travel.
    EXPECT_EQ(itemAt(manifest, "userFiles", "~/Documents/run.sh").mode, quint16(0755));

    // The categories overlap: a file below two selected categories' paths is listed for each.
    EXPECT_EQ(pathsOf(manifest, "applicationData"),
              (QStringList{"~/Library/Application Support/Editor/state.json",
                           "~/Library/Application Support/Firefox/Profiles/a/places.sqlite",
                           "~/Library/Preferences/.GlobalPreferences.plist",
                           "~/Library/Preferences/com.apple.dock.plist"}));
    QStringList settings;
    for (const Item& item : manifest.itemsForCategory("systemSettings"))
        settings.append(item.relativePath);
    EXPECT_EQ(settings, (QStringList{"~/Library/Preferences/com.apple.dock.plist",
                                     "~/Library/Preferences/.GlobalPreferences.plist"}));
    EXPECT_EQ(pathsOf(manifest, "browserData"),
              QStringList{"~/Library/Application Support/Firefox/Profiles/a/places.sqlite"});

    quint64 total = 0;
    for (const Item& item : manifest.items()) {
        total += item.size;
        EXPECT_FALSE(item.destinationPath);
        EXPECT_FALSE(item.sha256Hash);
        EXPECT_EQ(item.transferStatus, TransferManifest::FileTransferStatus::pending);
    }
    EXPECT_EQ(manifest.totalSize, total);
}

TEST_F(CategoryManagerTest, UserFilesFollowTheHomeFolderScanOnceItHasListedFolders)
{
    write("Documents/a.txt", "a");
    write("Music/song.mp3", "song");
    write("Projects/site/index.html", "<html>");
    loadWithoutProfile();
    selectOnly({"userFiles"});
    const QStringList defaults = {"~/Documents/a.txt", "~/Music/song.mp3"};

    // Without a scanner, or before it has listed anything, the catalogue's folders count.
    EXPECT_EQ(pathsOf(build(), "userFiles"), defaults);
    HomeFolderScanner scanner;
    EXPECT_EQ(pathsOf(build(&scanner), "userFiles"), defaults);

    ASSERT_TRUE(test::run(scanner.scan()));
    scanner.toggleFolder(QStringLiteral("Projects"));
    scanner.toggleFolder(QStringLiteral("Music"));
    EXPECT_EQ(pathsOf(build(&scanner), "userFiles"),
              (QStringList{"~/Documents/a.txt", "~/Projects/site/index.html"}));

    // Deselecting every folder is a choice: no user files, though the category stays listed.
    scanner.toggleFolder(QStringLiteral("Projects"));
    scanner.toggleFolder(QStringLiteral("Documents"));
    const TransferManifest none = build(&scanner);
    EXPECT_TRUE(none.itemsForCategory("userFiles").isEmpty());
    EXPECT_EQ(none.categoryIDs, QStringList{"userFiles"});
}

TEST_F(CategoryManagerTest, AnAddedFolderJoinsTheUserFilesOnlyFromInsideTheHome)
{
    write("Documents/a.txt", "a");
    write("Projects/site/index.html", "<html>");
    const QString outside = root.write("elsewhere/secret.txt", "x");
    link(root.file("elsewhere"), home + "/Shortcut");
    loadWithoutProfile();
    selectOnly({"applicationData"});
    QSignalSpy added(&manager, &DataCategoryManager::customPathsChanged);

    EXPECT_EQ(manager.addCustomPath(root.file("elsewhere")), CustomFolderError::outsideHome);
    // A link inside the home to a folder outside it is judged by where it leads.
    EXPECT_EQ(manager.addCustomPath(home + "/Shortcut"), CustomFolderError::outsideHome);
    EXPECT_EQ(manager.addCustomPath(home), CustomFolderError::outsideHome);
    EXPECT_EQ(manager.addCustomPath(home + "/Documents/a.txt"), CustomFolderError::notAFolder);
    EXPECT_EQ(manager.addCustomPath(home + "/Missing"), CustomFolderError::notAFolder);
    EXPECT_EQ(describe(CustomFolderError::outsideHome),
              QStringLiteral("Only folders inside your home folder can be added."));
    EXPECT_TRUE(manager.customPaths().isEmpty());
    EXPECT_EQ(added.count(), 0);

    EXPECT_EQ(manager.addCustomPath(home + "/Projects/"), std::nullopt);
    EXPECT_EQ(manager.addCustomPath(home + "/Projects"), std::nullopt);
    // Already below a listed folder: not listed twice.
    EXPECT_EQ(manager.addCustomPath(home + "/Documents"), std::nullopt);
    EXPECT_EQ(manager.customPaths(), (QStringList{"~/Projects", "~/Documents"}));

    // Adding a folder is choosing the user files.
    EXPECT_EQ(selection(manager.selectedCategories()), (QStringList{"userFiles", "applicationData"}));
    const TransferManifest manifest = build();
    EXPECT_EQ(pathsOf(manifest, "userFiles"), (QStringList{"~/Documents/a.txt", "~/Projects/site/index.html"}));
    for (const Item& item : manifest.items())
        EXPECT_NE(item.absolutePath, outside);

    // Its size joins the user-files estimate once measured.
    const quint64 expected =
        DiskUsage::sizeOfDirectory(home + "/Projects") + DiskUsage::sizeOfDirectory(home + "/Documents");
    ASSERT_TRUE(test::waitUntil([&] { return manager.customPathsSize() == expected; }));
    EXPECT_EQ(manager.categories().front().estimatedSize, expected);
}

TEST_F(CategoryManagerTest, DeveloperToolsItemsComeLastWhenEnabledAndProvided)
{
    write("Documents/a.txt", "a");
    loadWithoutProfile();
    selectOnly({"userFiles"});
    Item tool;
    tool.relativePath = QStringLiteral("~/.zshrc");
    tool.absolutePath = home + "/.zshrc";
    tool.size = 42;
    tool.categoryID = QStringLiteral("engineeringTools");
    FixedEngineeringItems provider;
    provider.items = {tool};
    UserMapping mapping;
    mapping.sourceHomeFolder = home;
    mapping.destinationHomeFolder = QStringLiteral("/home/bob");

    const TransferManifest withTools = manager.buildManifest("T-2", &provider, mapping, true, nullptr);
    EXPECT_EQ(withTools.categoryIDs, (QStringList{"userFiles", "engineeringTools"}));
    EXPECT_EQ(withTools.categoryOrder, withTools.categoryIDs);
    EXPECT_EQ(withTools.items().back().relativePath, QStringLiteral("~/.zshrc"));
    EXPECT_EQ(withTools.totalSize, 1u + 42u);
    EXPECT_EQ(provider.askedHome, home);
    EXPECT_EQ(provider.askedMapping, mapping);

    EXPECT_EQ(manager.buildManifest("T-3", &provider, mapping, false, nullptr).categoryIDs,
              QStringList{"userFiles"});
    EXPECT_EQ(manager.buildManifest("T-4", nullptr, mapping, true, nullptr).categoryIDs, QStringList{"userFiles"});
    provider.items.clear();
    EXPECT_EQ(manager.buildManifest("T-5", &provider, mapping, true, nullptr).categoryIDs,
              QStringList{"userFiles"});
}

TEST_F(CategoryManagerTest, EstimatesAreAllocatedSizesMeasuredInListOrder)
{
    const QString document = write("Documents/a.bin", QByteArray(10'000, 'a'));
    write("Documents/.hidden", QByteArray(50'000, 'h'));
    const QString global = write("Library/Preferences/.GlobalPreferences.plist", QByteArray(3000, 'g'));
    const QString dock = write("Library/Preferences/com.apple.dock.plist", QByteArray(2000, 'd'));
    const QString project = write("Projects/p.txt", QByteArray(7000, 'p'));
    loadWithoutProfile();
    QSignalSpy calculating(&manager, &DataCategoryManager::isCalculatingSizesChanged);

    ASSERT_TRUE(test::run(manager.calculateSizes()));
    EXPECT_FALSE(manager.isCalculatingSizes());
    EXPECT_EQ(calculating.count(), 2);

    const auto size = [](const QString& id, const DataCategoryManager& m) {
        for (const DataCategory& c : m.categories()) {
            if (c.id == id)
                return c.estimatedSize;
        }
        return quint64(0);
    };
    // Hidden files below a folder are not counted; a hidden file named by the category is.
    EXPECT_EQ(size("userFiles", manager), DiskUsage::allocatedSize(document));
    EXPECT_EQ(size("systemSettings", manager), *DiskUsage::allocatedSize(dock) + *DiskUsage::allocatedSize(global));
    EXPECT_EQ(size("applicationData", manager), DiskUsage::allocatedSize(dock));
    EXPECT_EQ(size("keychain", manager), 0u);

    ASSERT_EQ(manager.addCustomPath(home + "/Projects"), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return manager.customPathsSize() > 0; }));
    ASSERT_TRUE(test::run(manager.calculateSizes()));
    EXPECT_EQ(size("userFiles", manager), *DiskUsage::allocatedSize(document) + *DiskUsage::allocatedSize(project));
}

TEST_F(CategoryManagerTest, AListReplacedWhileMeasuringGetsNoStaleEstimate)
{
    write("Documents/a.bin", QByteArray(10'000, 'a'));
    loadWithoutProfile();
    auto measuring = manager.calculateSizes();
    // The first category is being measured on the pool; a shorter list takes the place of the
    // old one meanwhile.
    manager.setCategories({DataCategory::allCategories().at(2)});
    ASSERT_TRUE(test::run(std::move(measuring)));
    ASSERT_EQ(manager.categories().size(), 1);
    EXPECT_EQ(manager.categories().front().id, QStringLiteral("keychain"));
    EXPECT_EQ(manager.categories().front().estimatedSize, 0u);
    EXPECT_FALSE(manager.isCalculatingSizes());
}

} // namespace
} // namespace zuvo
