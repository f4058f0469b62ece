/*
 * Checks DataCategoryManager, which holds the category list with its selection and size estimates
 * and turns them into a manifest request that ManifestBuilder builds into a TransferManifest.
 * Tests load the catalogue with or without a profile, select categories, and optionally pass a
 * HomeFolderScanner, an EngineeringItemsProvider or a user mapping. They then compare, per
 * category, the manifest's items, folders and not-moved entries. The size tests run calculateSizes
 * on the background pool, sometimes holding it with HeldPool until release. Some of them replace
 * or reload the list mid-measurement to check that a category never keeps a figure measured from
 * places it no longer has. FakeClock fixes createdAt.
 */
#include "ConfigurationProfile/ProfileFixture.h"
#include "DataCategories/DataCategoryManager.h"
#include "DataCategories/EngineeringItemsProvider.h"
#include "DataCategories/HomeFolderScanner.h"
#include "DataCategories/ManifestBuilder.h"
#include "DataCategories/SizeCalculator.h"
#include "HomeFixture.h"
#include "Platform/AppPaths.h"
#include "Platform/BackgroundWork.h"
#include "support/FakeClock.h"
#include "support/HeldPool.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <QHash>
#include <QScopeGuard>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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

// Returns the sorted relative paths of one category's items, so tests compare sets whatever order
// the listing used.
QStringList pathsOf(const TransferManifest& manifest, const QString& categoryID)
{
    QStringList paths;
    for (const Item& item : manifest.itemsForCategory(categoryID))
        paths.append(item.relativePath);
    paths.sort();
    return paths;
}

// Searches every item for a match on both category and path. On a miss it records a test failure
// and returns a static empty Item, so the caller's expectations fail instead of reading a dangling
// reference.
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

// A provider that returns a fixed list of items. It records the home and the mapping it was called
// with, so a test can check what the manifest request passed on.
class FixedEngineeringItems final : public EngineeringItemsProvider {
public:
    QList<Item> buildManifestItems(const QString& homeFolder, const std::optional<UserMapping>& userMapping,
                                   CategoryTransferHandler::ListingReport*) const override
    {
        // These members are mutable because the overridden method is const.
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
        // ManagedPreferences is pointed at a plist that is never written, so the catalogue loads
        // as if there were no profile.
        const ConfigurationProfileManager none(ManagedPreferences(root.file("no-profile.plist"), ::geteuid()));
        manager.loadCategories(none);
    }

    // Sets each category's selection from ids and writes the whole list back. Ids not in the
    // catalogue select nothing.
    void selectOnly(const QStringList& ids)
    {
        QList<DataCategory> categories = manager.categories();
        for (DataCategory& category : categories)
            category.isSelected = ids.contains(category.id);
        manager.setCategories(categories);
    }

    // Builds with transfer id T-1, no engineering provider, no user mapping and developer tools
    // off. The listing reports stay reachable for tests that read them.
    BuiltManifest buildWithListing(const HomeFolderScanner* scanner = nullptr) const
    {
        return ManifestBuilder().build(manager.manifestRequest(QStringLiteral("T-1"), nullptr, std::nullopt, false,
                                                               scanner));
    }
    TransferManifest build(const HomeFolderScanner* scanner = nullptr) const
    {
        return buildWithListing(scanner).manifest;
    }

    // Declared before manager, so it is constructed before the manager that receives it.
    test::FakeClock clock;
    DataCategoryManager manager{clock};
};

TEST_F(CategoryManagerTest, TheProfileDecidesWhatIsListedAndSelected)
{
    const QByteArray allowUserFilesAndKeychain =
        "<key>zuvo.allowedDataCategories</key><array><string>userFiles</string><string>keychain</string></array>";
    const QByteArray noOverride = "<key>zuvo.allowUserOverride</key><false/>";
    // Results per case: an empty allowed list with no override lists everything, as no profile
    // does. With override allowed, categories that are not allowed stay listed but off; without
    // override they are left out. The keychain is off unless the profile allows it, and
    // identifiers must match exactly.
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
    // Each case gets a fresh ProfileFixture. Without a profile, the manager is given
    // ManagedPreferences at a missing plist.
    for (const auto& c : cases) {
        test::ProfileFixture fixture;
        std::unique_ptr<ConfigurationProfileManager> profile =
            c.profile ? fixture.load(*c.profile)
                      : std::make_unique<ConfigurationProfileManager>(
                          ManagedPreferences(fixture.dir.file("missing.plist"), ::geteuid()), fixture.clock);
        // An estimate set before loading must be dropped: every category reads 0 after
        // loadCategories.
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

    // Ids compare exactly, so UserFiles matches nothing and an unknown id sets nothing. Neither
    // call fires the signal.
    manager.toggleCategory(QStringLiteral("UserFiles"));
    manager.overrideEstimatedSize(QStringLiteral("nothing"), 5);
    EXPECT_EQ(changed.count(), 0);

    manager.overrideEstimatedSize(QStringLiteral("userFiles"), 1000);
    manager.overrideEstimatedSize(QStringLiteral("keychain"), 20);
    manager.overrideEstimatedSize(QStringLiteral("browserData"), 3);
    // 1000 + 3 = 1003. The keychain's 20 is left out because it is off without a profile.
    EXPECT_EQ(manager.totalSelectedSize(), 1003u);
    manager.toggleCategory(QStringLiteral("userFiles"));
    EXPECT_EQ(manager.totalSelectedSize(), 3u);
    manager.toggleCategory(QStringLiteral("userFiles"));
    EXPECT_EQ(manager.totalSelectedSize(), 1003u);
    // Five signals in all: three for the estimates and two for the toggles. The two calls that did
    // nothing counted none.
    EXPECT_EQ(changed.count(), 5);

    // Writing the list it already holds notifies no one.
    manager.setCategories(manager.categories());
    EXPECT_EQ(changed.count(), 5);

    // With nothing selected, the manifest has no items, names no category and totals 0.
    selectOnly({});
    EXPECT_EQ(manager.totalSelectedSize(), 0u);
    const TransferManifest empty = build();
    EXPECT_EQ(empty.itemCount(), 0);
    EXPECT_TRUE(empty.categoryIDs.isEmpty());
    EXPECT_EQ(empty.totalSize, 0u);
}

TEST_F(CategoryManagerTest, EachCategoryIsListedFromThePlacesOfThisPlatformsHome)
{
    // The user folders as user-dirs.dirs names them: documents renamed, videos nested, music
    // disabled (set to the home itself), the others where they usually are.
    write(".config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                    "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                    "XDG_VIDEOS_DIR=\"$HOME/Media/Clips\"\n"
                                    "XDG_MUSIC_DIR=\"$HOME/\"\n");
    write("Dokumente/report.txt", "hello", 0640);
    write("Dokumente/.hidden", "h");
    const QString script = write("Dokumente/run.sh", "#!/bin/sh\n", 0755);
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 04755), 0);
    // truncate extends the empty file to 20,000,000 bytes without writing them. The item's size
    // must be that length, not the blocks actually used.
    const QString sparse = write("Dokumente/sparse.img", {});
    ASSERT_EQ(::truncate(QFile::encodeName(sparse).constData(), 20'000'000), 0);
    // A link inside a user folder is reported in notTaken and is not listed.
    link(home + "/Dokumente/report.txt", home + "/Dokumente/link.txt");
    write("Media/Clips/trip.mp4", "clip");
    write("Downloads/setup.zip", "zip");
    // Documents and Videos are no longer user folders, because user-dirs.dirs moved them, and
    // Music points at the home itself. None of their files is listed.
    write("Documents/unnamed.txt", "no longer a user folder");
    write("Music/song.mp3", "disabled");
    write("Videos/old.mp4", "no longer a user folder");
    write(".config/editor/settings.json", "{}");
    write(".local/share/editor/recent.db", "r");
    write(".var/app/org.example.Editor/config/editor.ini", "e");
    write(".local/share/keyrings/login.keyring", "secrets", 0600);
    write(".config/dconf/user", "the live settings");
    write(".mozilla/firefox/p1/places.sqlite", "places");
    write(".config/google-chrome/Default/History", "history");
    write(".local/share/Trash/files/deleted.txt", "t");
    write(".cache/thumbnails/a.png", "c");
    loadWithoutProfile();
    selectOnly({"userFiles", "applicationData", "keychain", "systemSettings", "browserData"});

    const BuiltManifest built = buildWithListing();
    const TransferManifest& manifest = built.manifest;

    const QStringList ids = {"userFiles", "applicationData", "keychain", "systemSettings", "browserData"};
    // categoryIDs and categoryOrder both follow the catalogue's order.
    EXPECT_EQ(manifest.categoryIDs, ids);
    EXPECT_EQ(manifest.categoryOrder, ids);
    EXPECT_EQ(manifest.transferID, QStringLiteral("T-1"));
    EXPECT_FALSE(manifest.sourceHostname.isEmpty());
    EXPECT_EQ(manifest.createdAt, clock.now());

    EXPECT_EQ(pathsOf(manifest, "userFiles"),
              (QStringList{"~/Dokumente/.hidden", "~/Dokumente/report.txt", "~/Dokumente/run.sh",
                           "~/Dokumente/sparse.img", "~/Downloads/setup.zip", "~/Media/Clips/trip.mp4"}));
    // Only folders that exist become roots. Desktop and Pictures are in the catalogue but are
    // absent from this home.
    EXPECT_EQ(built.listingOf("userFiles")->report.roots,
              (QStringList{"~/Dokumente", "~/Downloads", "~/Media/Clips"}));
    ASSERT_EQ(built.listingOf("userFiles")->report.notTaken.size(), 1);
    EXPECT_EQ(built.listingOf("userFiles")->report.notTaken.front().path, "~/Dokumente/link.txt");
    const Item& report = itemAt(manifest, "userFiles", "~/Dokumente/report.txt");
    EXPECT_EQ(report.absolutePath, home + "/Dokumente/report.txt");
    EXPECT_EQ(report.size, 5u);
    EXPECT_EQ(report.mode, quint16(0640));
    // Lengths, so that the sender sends every byte of a sparse file.
    EXPECT_EQ(itemAt(manifest, "userFiles", "~/Dokumente/sparse.img").size, 20'000'000u);
    // Only the permission bits travel.
    EXPECT_EQ(itemAt(manifest, "userFiles", "~/Dokumente/run.sh").mode, quint16(0755));

    // Application data without the keyrings, the browsers' folders, the live settings, the
    // desktop's own user-folder names and what never moves.
    EXPECT_EQ(pathsOf(manifest, "applicationData"),
              (QStringList{"~/.config/editor/settings.json", "~/.local/share/editor/recent.db",
                           "~/.var/app/org.example.Editor/config/editor.ini"}));
    EXPECT_EQ(pathsOf(manifest, "keychain"), QStringList{"~/.local/share/keyrings/login.keyring"});
    // This test's dconf has no settings: nothing to export.
    EXPECT_TRUE(pathsOf(manifest, "systemSettings").isEmpty());
    EXPECT_EQ(pathsOf(manifest, "browserData"),
              (QStringList{"~/.config/google-chrome/Default/History", "~/.mozilla/firefox/p1/places.sqlite"}));

    // The manifest total must equal the sum of the item sizes, the sparse file's full 20,000,000
    // included.
    quint64 total = 0;
    for (const Item& item : manifest.items()) {
        total += item.size;
        EXPECT_FALSE(item.destinationPath);
        EXPECT_FALSE(item.sha256Hash);
        EXPECT_EQ(item.transferStatus, TransferManifest::FileTransferStatus::pending);
    }
    EXPECT_EQ(manifest.totalSize, total);

    // The catalogue's lines name this home's folders; the disabled one is left out.
    const DataCategory& userFiles = manager.categories().front();
    // The details show Dokumente and Media/Clips in place of the defaults and drop Music, which
    // points at the home. Desktop, Downloads and Pictures keep their usual names.
    QStringList described;
    for (const CategoryDetail& detail : userFiles.details)
        described.append(detail.path.value_or(QString()));
    EXPECT_EQ(described, (QStringList{"~/Dokumente", "~/Desktop", "~/Downloads", "~/Pictures", "~/Media/Clips"}));
}

TEST_F(CategoryManagerTest, TheManifestCarriesTheWalkedFoldersAndWhatTheWalkLeftBehind)
{
    write("Documents/notes.txt", "n");
    mkdir("Documents/Empty");
    // The mode 0700 is checked later on the Documents folder record.
    ASSERT_EQ(::chmod(QFile::encodeName(home + "/Documents").constData(), 0700), 0);
    link(home + "/Documents/notes.txt", home + "/Documents/shortcut");
    ASSERT_EQ(::mkfifo(QFile::encodeName(home + "/Documents/pipe").constData(), 0600), 0);
    write(".config/editor/settings.json", "{}");
    // The trash file is neither an item nor a folder record, while ~/.local/share itself is
    // recorded as a walked folder.
    write(".local/share/Trash/files/deleted.txt", "t");
    loadWithoutProfile();
    selectOnly({"userFiles", "applicationData"});

    const TransferManifest manifest = build();

    QStringList folders;
    for (const TransferManifest::FolderItem& folder : manifest.folders)
        folders.append(folder.categoryID + QLatin1Char(' ') + folder.relativePath);
    folders.sort();
    // The trash never moves, so neither does its folder.
    EXPECT_EQ(folders, (QStringList{"applicationData ~/.config", "applicationData ~/.config/editor",
                                    "applicationData ~/.local/share", "userFiles ~/Documents",
                                    "userFiles ~/Documents/Empty"}));
    const auto documents = std::find_if(manifest.folders.begin(), manifest.folders.end(),
                                        [](const auto& folder) { return folder.relativePath == "~/Documents"; });
    ASSERT_NE(documents, manifest.folders.end());
    // permissionBits returns the mode set above, and the record also carries a modification time.
    EXPECT_EQ(documents->permissionBits(), quint16(0700));
    EXPECT_TRUE(documents->modified);

    // What is no file to move is not moved, on purpose, and no file the listing could not take.
    EXPECT_TRUE(manifest.unlistedOfCategory("userFiles").isEmpty());
    // The link and the pipe are in notMovedOfCategory. unlistedOfCategory stays empty because the
    // walk read everything.
    QStringList notMoved;
    for (const TransferManifest::UnlistedEntry& entry : manifest.notMovedOfCategory("userFiles"))
        notMoved.append(entry.path);
    notMoved.sort();
    EXPECT_EQ(notMoved, (QStringList{"~/Documents/pipe", "~/Documents/shortcut"}));
}

TEST_F(CategoryManagerTest, UserFilesFollowTheHomeFolderScanOnceItHasListedFolders)
{
    write("Documents/a.txt", "a");
    write("Music/song.mp3", "song");
    write("Projects/site/index.html", "<html>");
    loadWithoutProfile();
    selectOnly({"userFiles"});
    // The catalogue's folders include Music but not Projects, so these are the defaults.
    const QStringList defaults = {"~/Documents/a.txt", "~/Music/song.mp3"};

    // Without a scanner, or before it has listed anything, the catalogue's folders count.
    EXPECT_EQ(pathsOf(build(), "userFiles"), defaults);
    HomeFolderScanner scanner;
    // A scanner that has not scanned yet leaves the catalogue's folders in force.
    EXPECT_EQ(pathsOf(build(&scanner), "userFiles"), defaults);

    // After the scan, the toggles add Projects and remove Music, and the user files follow that
    // choice.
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
    // Only applicationData is selected. The user files' estimate is read now so it can be compared
    // after folders are added.
    ASSERT_TRUE(test::run(manager.calculateSizes()));
    const quint64 catalogue = manager.categories().front().estimatedSize;
    QSignalSpy added(&manager, &DataCategoryManager::customPathsChanged);

    // Paths are judged by where they resolve. Both the outside folder and the Shortcut link that
    // leads to it are refused.
    EXPECT_EQ(manager.addCustomPath(root.file("elsewhere")), CustomFolderError::outsideHome);
    // A link inside the home to a folder outside it is judged by where it leads.
    EXPECT_EQ(manager.addCustomPath(home + "/Shortcut"), CustomFolderError::outsideHome);
    // The home itself counts as outside: only folders strictly inside it are accepted.
    EXPECT_EQ(manager.addCustomPath(home), CustomFolderError::outsideHome);
    EXPECT_EQ(manager.addCustomPath(home + "/Documents/a.txt"), CustomFolderError::notAFolder);
    EXPECT_EQ(manager.addCustomPath(home + "/Missing"), CustomFolderError::notAFolder);
    EXPECT_EQ(describe(CustomFolderError::outsideHome),
              QStringLiteral("Only folders inside your home folder can be added."));
    EXPECT_TRUE(manager.customPaths().isEmpty());
    EXPECT_EQ(added.count(), 0);

    // The trailing slash is normalised away. Adding ~/Projects a second time succeeds and stores
    // it only once.
    EXPECT_EQ(manager.addCustomPath(home + "/Projects/"), std::nullopt);
    EXPECT_EQ(manager.addCustomPath(home + "/Projects"), std::nullopt);
    // Already below a listed folder: not listed twice.
    EXPECT_EQ(manager.addCustomPath(home + "/Documents"), std::nullopt);
    EXPECT_EQ(manager.customPaths(), (QStringList{"~/Projects", "~/Documents"}));

    // Adding a folder is choosing the user files.
    EXPECT_EQ(selection(manager.selectedCategories()), (QStringList{"userFiles", "applicationData"}));
    const TransferManifest manifest = build();
    // Documents, also a catalogue folder, contributes a.txt only once. Nothing from the outside
    // folder is listed.
    EXPECT_EQ(pathsOf(manifest, "userFiles"), (QStringList{"~/Documents/a.txt", "~/Projects/site/index.html"}));
    for (const Item& item : manifest.items())
        EXPECT_NE(item.absolutePath, outside);

    // Its size, as the user files move it, joins the user-files estimate once measured.
    const quint64 expected = QByteArrayView("<html>").size() + QByteArrayView("a").size();
    // The sum is 6 + 1 = 7, the lengths of index.html and a.txt in the two added folders.
    // customPathsSize is measured in the background, so the test polls until it matches.
    ASSERT_TRUE(test::waitUntil([&] { return manager.customPathsSize() == expected; }));
    // The user files' estimate becomes the figure read before plus those 7 bytes.
    EXPECT_EQ(manager.categories().front().estimatedSize, catalogue + expected);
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
    auto provider = std::make_shared<FixedEngineeringItems>();
    provider->items = {tool};
    UserMapping mapping;
    mapping.sourceHomeFolder = home;
    mapping.destinationHomeFolder = QStringLiteral("/home/bob");

    // Puts the provider and the enabled flag into the request together with the mapping to bob's
    // home.
    const auto buildWith = [&](const QString& id, std::shared_ptr<const EngineeringItemsProvider> engineering,
                               bool enabled) {
        return ManifestBuilder().build(manager.manifestRequest(id, std::move(engineering), mapping, enabled, nullptr))
            .manifest;
    };
    const TransferManifest withTools = buildWith("T-2", provider, true);
    EXPECT_EQ(withTools.categoryIDs, (QStringList{"userFiles", "engineeringTools"}));
    EXPECT_EQ(withTools.categoryOrder, withTools.categoryIDs);
    // The tool's item comes after the user files' items.
    EXPECT_EQ(withTools.items().back().relativePath, QStringLiteral("~/.zshrc"));
    // The 1 byte of a.txt plus the tool's declared 42.
    EXPECT_EQ(withTools.totalSize, 1u + 42u);
    // The provider is asked with this home and with the same mapping given in the request.
    EXPECT_EQ(provider->askedHome, home);
    EXPECT_EQ(provider->askedMapping, mapping);

    // engineeringTools appears only when it is enabled, a provider is given, and the provider
    // returns items.
    EXPECT_EQ(buildWith("T-3", provider, false).categoryIDs, QStringList{"userFiles"});
    EXPECT_EQ(buildWith("T-4", nullptr, true).categoryIDs, QStringList{"userFiles"});
    provider->items.clear();
    EXPECT_EQ(buildWith("T-5", provider, true).categoryIDs, QStringList{"userFiles"});
}

// A category measures what its listing would move, as the review counts it: the lengths of its
// files, hidden ones too, without what never moves and what another category takes.
TEST_F(CategoryManagerTest, EstimatesAreTheFilesTheTransferWouldMoveMeasuredInListOrder)
{
    write("Documents/a.bin", QByteArray(10'000, 'a'));
    write("Documents/.hidden", QByteArray(50'000, 'h'));
    write(".config/dconf/user", QByteArray(3000, 'g'));
    write(".config/editor/settings.json", QByteArray(2000, 'd'));
    write(".local/share/keyrings/login.keyring", QByteArray(9000, 'k'));
    write(".local/share/Trash/files/deleted.bin", QByteArray(90'000, 't'));
    write("Projects/p.txt", QByteArray(7000, 'p'));
    loadWithoutProfile();
    QSignalSpy calculating(&manager, &DataCategoryManager::isCalculatingSizesChanged);

    ASSERT_TRUE(test::run(manager.calculateSizes()));
    EXPECT_FALSE(manager.isCalculatingSizes());
    // Two signals: one when measuring starts, one when it ends.
    EXPECT_EQ(calculating.count(), 2);

    const auto size = [](const QString& id, const DataCategoryManager& m) {
        for (const DataCategory& c : m.categories()) {
            if (c.id == id)
                return c.estimatedSize;
        }
        return quint64(0);
    };
    // Application data leaves out the keyrings, the settings database and the Trash, as its
    // listing does.
    EXPECT_EQ(size("userFiles", manager), 10'000u + 50'000u);
    // 2000 bytes: only the editor settings. The dconf user file, the keyring and the trash are
    // left out.
    EXPECT_EQ(size("applicationData", manager), 2000u);
    EXPECT_EQ(size("keychain", manager), 9000u);

    ASSERT_EQ(manager.addCustomPath(home + "/Projects"), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return manager.customPathsSize() > 0; }));
    // After Projects is added and its size is known, recalculating adds its 7000 bytes.
    ASSERT_TRUE(test::run(manager.calculateSizes()));
    EXPECT_EQ(size("userFiles", manager), 10'000u + 50'000u + 7000u);
}

// An application's row says what of the application data is its own, in the category's measure:
// lengths, not disk blocks, and nothing another category takes from inside its folder.
TEST_F(CategoryManagerTest, AnApplicationsFolderIsMeasuredAsItsCategoryListsIt)
{
    write(".config/Code/settings.ini", QByteArray(110, 's'));
    write(".config/Code/.state", QByteArray(20, 'h'));
    // The editor's own settings move with the developer tools.
    write(".config/Code/User/settings.json", QByteArray(900, 'e'));
    // A browser's folder moves whole with the browser data.
    write(".config/chromium/Default/Preferences", QByteArray(300, 'c'));
    loadWithoutProfile();
    selectOnly({QStringLiteral("applicationData")});
    ASSERT_TRUE(test::run(manager.calculateSizes()));

    // 130 = 110 + 20, with the hidden .state included. User/settings.json (900 bytes) moves with
    // the developer tools and is left out.
    EXPECT_EQ(SizeCalculator::measureApplicationFolder(home, home + QStringLiteral("/.config/Code")), 130u);
    // The category totals 130 because the chromium folder goes to the browser data, not to the
    // application data.
    EXPECT_EQ(manager.totalSelectedSize(), 130u) << "the folder's figure is its share of the category";
    // Measured alone, the browser's folder counts its 300 bytes; a missing folder counts 0.
    EXPECT_EQ(SizeCalculator::measureApplicationFolder(home, home + QStringLiteral("/.config/chromium")), 300u);
    EXPECT_EQ(SizeCalculator::measureApplicationFolder(home, home + QStringLiteral("/.config/missing")), 0u);
}

TEST_F(CategoryManagerTest, AListReplacedWhileMeasuringGetsNoStaleEstimateAndIsMeasuredToo)
{
    write("Documents/a.bin", QByteArray(10'000, 'a'));
    write(".local/share/keyrings/login.keyring", QByteArray(9000, 'k'));
    loadWithoutProfile();
    // The pool is held so that measuring cannot start before the list is replaced.
    test::HeldPool held;
    auto measuring = manager.calculateSizes();
    // The first category waits to be measured on the pool; a shorter list takes the place of
    // the old one meanwhile.
    manager.setCategories({DataCategory::allCategories().at(2)});
    held.release();
    ASSERT_TRUE(test::run(std::move(measuring)));
    ASSERT_EQ(manager.categories().size(), 1);
    EXPECT_EQ(manager.categories().front().id, QStringLiteral("keychain"));
    // The keychain is measured after the replacement. userFiles' 10,000 never reaches the new
    // list.
    EXPECT_EQ(manager.categories().front().estimatedSize, 9000u);
    // The category is measured and has no unreadable paths.
    EXPECT_EQ(manager.categories().front().sizeMeasurement, SizeMeasurement{});
    EXPECT_FALSE(manager.hasUnmeasuredCategories());
    EXPECT_FALSE(manager.isCalculatingSizes());
}

TEST_F(CategoryManagerTest, CategoriesMeasuredBeforeTheListIsReplacedGetTheirFiguresAgain)
{
    write("Documents/a.bin", QByteArray(10'000, 'a'));
    write(".local/share/keyrings/login.keyring", QByteArray(9000, 'k'));
    loadWithoutProfile();
    // The list is loaded afresh, without figures, the moment the keychain gets its figure: the
    // categories before it are measured already, those after it not yet.
    bool reloaded = false;
    // Reloads exactly once, inside the signal that shows the keychain measured. reloaded stops the
    // reload from re-entering itself, and the reload clears every figure, those already measured
    // included.
    QObject::connect(&manager, &DataCategoryManager::categoriesChanged, &manager, [&] {
        const auto keychain = std::find_if(manager.categories().cbegin(), manager.categories().cend(),
                                           [](const DataCategory& c) { return c.id == QLatin1String("keychain"); });
        if (reloaded || keychain == manager.categories().cend() || !keychain->sizeMeasurement)
            return;
        reloaded = true;
        loadWithoutProfile();
    });

    // calculateSizes must notice the reload and measure again the categories it had already
    // finished.
    ASSERT_TRUE(test::run(manager.calculateSizes()));
    ASSERT_TRUE(reloaded);
    EXPECT_FALSE(manager.hasUnmeasuredCategories());
    // Categories missing from the hash expect 0, because QHash::value returns 0 for a missing key.
    const QHash<QString, quint64> sizes{{QStringLiteral("userFiles"), 10'000u}, {QStringLiteral("keychain"), 9000u}};
    for (const DataCategory& category : manager.categories()) {
        EXPECT_EQ(category.estimatedSize, sizes.value(category.id)) << category.id.toStdString();
        EXPECT_EQ(category.sizeMeasurement, SizeMeasurement{}) << category.id.toStdString();
    }
}

// The user files are measured, but their figure has not come back yet, when they come to mean
// other files: that figure is not theirs any more, and they are measured again.
TEST_F(CategoryManagerTest, AFigureMeasuredFromPlacesTheCategoryNoLongerHasIsNotShown)
{
    write("Documents/a.bin", QByteArray(10'000, 'a'));
    write("Music/b.bin", QByteArray(4000, 'b'));
    // Bob's Documents holds 3000 bytes, so the second case's figure differs from ann's.
    root.write(QStringLiteral("home/bob/Documents/c.bin"), QByteArray(3000, 'c'));
    const QString bob = QDir(root.file(QStringLiteral("home/bob"))).canonicalPath();
    // The guard restores the own home when the test leaves, even after a failed assertion.
    const auto ownHome = qScopeGuard([] { AppPaths::setMovedHome(QString()); });
    const struct {
        const char* name;
        std::function<void()> change;
        quint64 userFiles;
    } cases[] = {
        {"other folders",
         [&] {
             QList<DataCategory> categories = manager.categories();
             categories.front().paths = QStringList{QStringLiteral("~/Music")};
             manager.setCategories(categories);
         },
         4000u},
        {"another home, the same folders in it",
         [&] {
             AppPaths::setMovedHome(bob);
             loadWithoutProfile();
         },
         3000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the own home and a freshly loaded catalogue.
        AppPaths::setMovedHome(QString());
        loadWithoutProfile();
        ASSERT_EQ(manager.categories().front().id, QStringLiteral("userFiles"));
        test::HeldPool held;
        auto measuring = manager.calculateSizes();
        held.release();
        // The user files measured in full; without the event loop their figure waits to be
        // taken.
        ASSERT_TRUE(BackgroundWork::pool()->waitForDone(20'000));
        // The change lands after the user files were measured from their old places but before
        // that figure is applied.
        c.change();
        ASSERT_TRUE(test::run(std::move(measuring)));
        // The result is 4000 for Music alone and 3000 for bob's Documents: the figure from the new
        // places, not the 10,000 measured before.
        EXPECT_EQ(manager.categories().front().estimatedSize, c.userFiles);
        EXPECT_FALSE(manager.hasUnmeasuredCategories());
    }
}

TEST_F(CategoryManagerTest, EveryCategoryEndsInAFigureOrTheFoldersItCouldNotRead)
{
    write("Documents/a.bin", QByteArray(10'000, 'a'));
    // A folder below the music whose path is longer than the system allows cannot be read, even
    // by root.
    root.writeTooDeep(QStringLiteral("home/ann/Music"));
    // Nor, unless this runs as root, one without permissions.
    const QString locked = mkdir("Pictures/locked");
    // Mode 0 makes the folder unreadable except to root. It is set back to 0755 after the
    // measuring.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    loadWithoutProfile();
    // Before calculateSizes runs, every category is unmeasured and has no SizeMeasurement.
    EXPECT_TRUE(manager.hasUnmeasuredCategories());
    for (const DataCategory& category : manager.categories())
        EXPECT_FALSE(category.sizeMeasurement) << category.id.toStdString() << ": nothing measured yet";

    ASSERT_TRUE(test::run(manager.calculateSizes()));
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    EXPECT_FALSE(manager.hasUnmeasuredCategories());
    for (const DataCategory& category : manager.categories()) {
        SCOPED_TRACE(category.id.toStdString());
        ASSERT_TRUE(category.sizeMeasurement);
        if (category.id == QLatin1String("userFiles")) {
            // The 10,000 bytes of a.bin are counted, even though parts of Music and Pictures could
            // not be read.
            EXPECT_EQ(category.estimatedSize, 10'000u);
            const QStringList& unread = category.sizeMeasurement->unreadablePaths;
            ASSERT_FALSE(unread.isEmpty());
            // The first unreadable path is the too-deep chain under ~/Music. Only its prefix is
            // checked.
            EXPECT_TRUE(unread.first().startsWith(QStringLiteral("~/Music/") + QString(20, QLatin1Char('d'))))
                << unread.first().toStdString();
            // ~/Pictures/locked is listed exactly when the test does not run as root.
            EXPECT_EQ(unread.contains(QStringLiteral("~/Pictures/locked")), ::geteuid() != 0);
        } else {
            // The other categories have nothing in this home: a figure of 0, not a wait.
            EXPECT_EQ(category.estimatedSize, 0u);
            EXPECT_EQ(category.sizeMeasurement, SizeMeasurement{});
        }
    }
}

} // namespace
} // namespace zuvo
