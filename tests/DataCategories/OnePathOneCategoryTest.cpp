#include "ConfigurationProfile/ProfileFixture.h"
#include "DataCategories/DataCategoryManager.h"
#include "DataCategories/EngineeringItemsProvider.h"
#include "DataCategories/ManifestBuilder.h"
#include "EngineeringTools/EngineeringManifestItems.h"
#include "EngineeringTools/EngineeringMigrationPlan.h"
#include "EngineeringTools/HomeFolderProbes.h"
#include "HomeFixture.h"
#include "Platform/HomePlaces.h"
#include "support/FakeClock.h"
#include "support/PrivateDconf.h"
#include "support/QtPrinters.h"

#include <QMap>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

// The developer-tools plan over this home, as the application's snapshot gives it.
class PlanItems final : public EngineeringItemsProvider {
public:
    PlanItems(const EngineeringMigrationPlan& plan, EngineeringToolsInventory inventory, QString generatedFolder)
        : m_plan(plan.copy())
        , m_inventory(std::move(inventory))
        , m_generatedFolder(std::move(generatedFolder))
    {
    }

    QList<TransferManifest::FileItem> buildManifestItems(const QString& homeFolder,
                                                         const std::optional<UserMapping>& userMapping,
                                                         CategoryTransferHandler::ListingReport* report) const override
    {
        return EngineeringManifestItems::build(*m_plan, m_inventory, userMapping,
                                               {homeFolder, m_generatedFolder, QDate(2026, 5, 4)}, report);
    }

private:
    std::unique_ptr<EngineeringMigrationPlan> m_plan;
    EngineeringToolsInventory m_inventory;
    QString m_generatedFolder;
};

// A home as the desktop and its programs leave it: a Firefox profile the browser made in its
// XDG place, a settings database written by dconf, a Flatpak application's home, a keyring,
// SSH keys, a git configuration and a clone with a Python venv in it, and the places that
// never move.
class OnePathOneCategoryTest : public test::HomeFixture {
protected:
    void makeHome()
    {
        write("Documents/report.odt", "report");
        write("Desktop/todo.txt", "todo");
        write("Pictures/photo.jpg", "jpeg");
        write(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
        write(".config/user-dirs.locale", "en_GB");

        const QString profile = ".config/mozilla/firefox/k3x9w2.default-release/";
        write(".config/mozilla/firefox/profiles.ini",
              "[Profile0]\nName=default-release\nIsRelative=1\nPath=k3x9w2.default-release\nDefault=1\n");
        write(".config/mozilla/firefox/installs.ini", "[4F96D1932A9F858E]\nDefault=k3x9w2.default-release\n");
        write(profile + "prefs.js", "user_pref(\"browser.startup.page\", 3);\n", 0600);
        write(profile + "places.sqlite", "SQLite format 3", 0644);
        write(profile + ".parentlock", {}, 0644);
        // The running browser's lock, a link to nowhere.
        link(QStringLiteral("127.0.0.1:+4242"), home + "/" + profile + "lock");
        // A profile of the browser's older place, beside its extensions' folder.
        write(".mozilla/firefox/old.default/places.sqlite", "SQLite format 3");
        write(".mozilla/extensions/theme.xpi", "xpi");
        write(".config/google-chrome/Default/Preferences", "{}");
        write(".config/google-chrome/Local State", "{}");
        write(".local/share/epiphany/ephy-history.db", "history");

        write(".var/app/org.gnome.Maps/config/glib-2.0/settings/keyfile", "[org/gnome/Maps]\nzoom-level=12\n");
        write(".var/app/org.gnome.Maps/data/maps/places.json", "[]");
        write(".var/app/org.gnome.Maps/cache/tiles/1.png", "tile");
        write(".config/vlc/vlcrc", "[core]\n");
        write(".config/QtProject.conf", "[FileDialog]\n");
        write(".config/Code/CachedData/state", "s");
        write(".local/share/recently-used.xbel", "<xbel/>");
        write(".local/share/keyrings/login.keyring", "keyring", 0600);
        write(".local/share/keyrings/user.keystore", "keystore", 0600);

        write(".bashrc", "export PATH=$HOME/bin:$PATH\n");
        write(".gitconfig", "[user]\n\tname = Ann\n");
        write(".config/git/ignore", "*.swp\n");
        write(".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n", 0600);
        write(".ssh/id_ed25519.pub", "ssh-ed25519 AAAA ann@old-laptop\n");
        write(".ssh/known_hosts", "example.org ssh-ed25519 AAAA\n");
        write(".ssh/config", "Host example\n", 0600);
        ASSERT_EQ(::chmod(QFile::encodeName(home + "/.ssh").constData(), 0700), 0);
        write(".config/mise/config.toml", "[tools]\npython = \"3.11\"\n");
        write(".config/Code/User/settings.json", "{\"editor.fontSize\": 13}");
        write("Projects/tool/.git/HEAD", "ref: refs/heads/main\n");
        write("Projects/tool/.git/config", "[core]\n");
        write("Projects/tool/main.py", "print('hi')\n");
        write("Projects/tool/.venv/pyvenv.cfg", "home = /usr/bin\n");
        write("Projects/tool/.venv/bin/activate", "# activate\n");
        write("Projects/tool/.venv/lib/python3.11/site-packages/pkg/__init__.py", "");
        link(QStringLiteral("/usr/bin/python3"), home + "/Projects/tool/.venv/bin/python");
        link(QStringLiteral("lib"), home + "/Projects/tool/.venv/lib64");

        write(".local/share/Trash/files/old.txt", "deleted");
        write(".cache/thumbnails/normal/a.png", "thumb");
        write(".local/share/zuvo/logs/migration_1.json", "{}", 0600);
        write(".zuvo-staged-prefs/org.example.Editor/bundle.json", "{}", 0600);
    }

    // Every category selected, the keychain too; "Projects" added to the user files and
    // chosen in the developer-tools plan as well, and the folder holding Firefox's older place
    // added to the user files.
    BuiltManifest buildEverything()
    {
        const ConfigurationProfileManager none(ManagedPreferences(root.file("no-profile.plist"), ::geteuid()));
        manager.loadCategories(none);
        QList<DataCategory> categories = manager.categories();
        for (DataCategory& category : categories)
            category.isSelected = true;
        manager.setCategories(categories);
        EXPECT_EQ(manager.addCustomPath(home + "/Projects"), std::nullopt);
        EXPECT_EQ(manager.addCustomPath(home + "/.mozilla"), std::nullopt);

        EngineeringToolsInventory inventory;
        inventory.shellConfigs = HomeFolderProbes::shellConfigs(FileProbe(home), QStringLiteral("ann"));
        inventory.dotfiles = HomeFolderProbes::dotfiles(FileProbe(home), true);
        inventory.versionManagers = {{QStringLiteral("mise"), QStringLiteral("~/.mise"), {}}};
        inventory.ides = HomeFolderProbes::ides(FileProbe(home));
        inventory.devDirectories = HomeFolderProbes::devDirectories(FileProbe(home));
        EngineeringMigrationPlan plan;
        plan.buildFromInventory(inventory, false, true, true);
        plan.toggleItem(QStringLiteral(".ssh"));
        plan.toggleItem(QStringLiteral("Projects"));
        auto tools = std::make_shared<const PlanItems>(plan, inventory, root.mkdir("generated"));
        return ManifestBuilder().build(manager.manifestRequest(QStringLiteral("T-1"), tools, std::nullopt, true, nullptr));
    }

    test::FakeClock clock;
    DataCategoryManager manager{clock};
};

TEST_F(OnePathOneCategoryTest, EveryPathMovesOnceWithTheCategoryOfItsMostSpecificPlace)
{
    makeHome();
    test::PrivateDconf settings(home + "/.config");
    ASSERT_TRUE(settings.isRunning());
    ASSERT_TRUE(settings.dconf({"load", "/"}, "[org/gnome/desktop/interface]\nclock-format='24h'\n"));
    settings.applyToThisProcess();
    ASSERT_TRUE(QFileInfo::exists(home + "/.config/dconf/user")) << "dconf wrote its database";

    const BuiltManifest built = buildEverything();
    const TransferManifest& manifest = built.manifest;

    QMap<QString, QString> categoryOf;
    quint64 total = 0;
    for (const TransferManifest::FileItem& item : manifest.items()) {
        EXPECT_FALSE(categoryOf.contains(item.relativePath))
            << item.relativePath.toStdString() << " in " << categoryOf.value(item.relativePath).toStdString()
            << " and " << item.categoryID.toStdString();
        categoryOf.insert(item.relativePath, item.categoryID);
        total += item.size;
    }
    EXPECT_EQ(manifest.totalSize, total);

    const QString profile = "~/.config/mozilla/firefox/k3x9w2.default-release/";
    const QMap<QString, QString> expected{
        {"~/Documents/report.odt", "userFiles"},
        {"~/Desktop/todo.txt", "userFiles"},
        {"~/Pictures/photo.jpg", "userFiles"},
        // Added to the user files and chosen as a development folder: one copy, the first's.
        {"~/Projects/tool/.git/HEAD", "userFiles"},
        {"~/Projects/tool/.git/config", "userFiles"},
        {"~/Projects/tool/main.py", "userFiles"},
        {"~/Projects/tool/.venv/pyvenv.cfg", "userFiles"},
        {"~/Projects/tool/.venv/bin/activate", "userFiles"},
        {"~/Projects/tool/.venv/lib/python3.11/site-packages/pkg/__init__.py", "userFiles"},
        // The browser's own place is more specific than the added folder holding it.
        {"~/.mozilla/extensions/theme.xpi", "userFiles"},
        {"~/.mozilla/firefox/old.default/places.sqlite", "browserData"},
        {"~/.config/QtProject.conf", "applicationData"},
        {"~/.config/vlc/vlcrc", "applicationData"},
        {"~/.config/Code/CachedData/state", "applicationData"},
        {"~/.local/share/recently-used.xbel", "applicationData"},
        {"~/.var/app/org.gnome.Maps/config/glib-2.0/settings/keyfile", "applicationData"},
        {"~/.var/app/org.gnome.Maps/data/maps/places.json", "applicationData"},
        {"~/.local/share/keyrings/login.keyring", "keychain"},
        {"~/.local/share/keyrings/user.keystore", "keychain"},
        // The database travels as an export of its settings, never as itself.
        {"~/.config/_zuvo_settings/desktop.ini", "systemSettings"},
        {"~/.local/share/epiphany/ephy-history.db", "browserData"},
        {"~/.config/google-chrome/Default/Preferences", "browserData"},
        {"~/.config/google-chrome/Local State", "browserData"},
        {"~/.config/mozilla/firefox/profiles.ini", "browserData"},
        {"~/.config/mozilla/firefox/installs.ini", "browserData"},
        {profile + "prefs.js", "browserData"},
        {profile + "places.sqlite", "browserData"},
        {profile + ".parentlock", "browserData"},
        {"~/.bashrc", "engineeringTools"},
        {"~/.gitconfig", "engineeringTools"},
        {"~/.config/git/ignore", "engineeringTools"},
        {"~/.ssh/id_ed25519", "engineeringTools"},
        {"~/.ssh/id_ed25519.pub", "engineeringTools"},
        {"~/.ssh/known_hosts", "engineeringTools"},
        {"~/.ssh/config", "engineeringTools"},
        {"~/.config/mise/config.toml", "engineeringTools"},
        {"~/.config/Code/User/settings.json", "engineeringTools"},
    };
    EXPECT_EQ(categoryOf, expected);

    // Nothing of what never moves, under any category, as a file, a folder or a note.
    const QStringList neverMoved = HomePlaces::neverMoved();
    QStringList folders;
    for (const TransferManifest::FolderItem& folder : manifest.folders) {
        EXPECT_FALSE(HomePlaces::isInside(neverMoved, folder.relativePath)) << folder.relativePath.toStdString();
        EXPECT_FALSE(folders.contains(folder.relativePath)) << folder.relativePath.toStdString() << " twice";
        folders.append(folder.relativePath);
    }
    for (const TransferManifest::UnlistedEntry& entry : manifest.unlisted)
        EXPECT_FALSE(HomePlaces::isInside(neverMoved, entry.path)) << entry.path.toStdString();
    for (const QString& path : categoryOf.keys())
        EXPECT_FALSE(HomePlaces::isInside(neverMoved, path)) << path.toStdString();

    // Each folder goes with the category of its files; the keys' folder stays private.
    const auto folderOf = [&](const QString& path) -> const TransferManifest::FolderItem* {
        for (const TransferManifest::FolderItem& folder : manifest.folders) {
            if (folder.relativePath == path)
                return &folder;
        }
        ADD_FAILURE() << "no folder " << path.toStdString();
        return nullptr;
    };
    const TransferManifest::FolderItem* ssh = folderOf("~/.ssh");
    ASSERT_TRUE(ssh);
    EXPECT_EQ(ssh->categoryID, QStringLiteral("engineeringTools"));
    EXPECT_EQ(ssh->permissionBits(), quint16(0700));
    EXPECT_EQ(folderOf("~/.config/mozilla/firefox")->categoryID, QStringLiteral("browserData"));
    EXPECT_EQ(folderOf("~/.mozilla/firefox")->categoryID, QStringLiteral("browserData"));
    EXPECT_EQ(folderOf("~/.mozilla")->categoryID, QStringLiteral("userFiles"));
    EXPECT_EQ(folderOf("~/.config/Code/User")->categoryID, QStringLiteral("engineeringTools"));
    EXPECT_EQ(folderOf("~/.config")->categoryID, QStringLiteral("applicationData"));
    EXPECT_EQ(folderOf("~/Projects/tool/.venv")->categoryID, QStringLiteral("userFiles"));

    // What is no file is named once, with the category that met it.
    QMap<QString, QString> notFiles;
    for (const TransferManifest::UnlistedEntry& entry : manifest.notMoved) {
        EXPECT_FALSE(notFiles.contains(entry.path)) << entry.path.toStdString() << " twice";
        notFiles.insert(entry.path, entry.categoryID);
    }
    EXPECT_EQ(notFiles, (QMap<QString, QString>{{profile + "lock", "browserData"},
                                                {"~/Projects/tool/.venv/bin/python", "userFiles"},
                                                {"~/Projects/tool/.venv/lib64", "userFiles"}}));

    // The review is built from the same listings: each category's roots as it took them.
    ASSERT_TRUE(built.listingOf("engineeringTools"));
    EXPECT_TRUE(built.listingOf("engineeringTools")->report.roots.contains(QStringLiteral("~/.ssh")));
}

TEST_F(OnePathOneCategoryTest, ACategoryLeftOutKeepsItsPlacesFromTheOthers)
{
    makeHome();
    // Only application data: the browsers', the keyrings', the developer tools' and the
    // desktop's own places stay where they are.
    const ConfigurationProfileManager none(ManagedPreferences(root.file("no-profile.plist"), ::geteuid()));
    manager.loadCategories(none);
    QList<DataCategory> categories = manager.categories();
    for (DataCategory& category : categories)
        category.isSelected = category.id == QLatin1String("applicationData");
    manager.setCategories(categories);
    const TransferManifest manifest =
        ManifestBuilder().build(manager.manifestRequest(QStringLiteral("T-2"), nullptr, std::nullopt, false, nullptr))
            .manifest;

    QStringList paths;
    for (const TransferManifest::FileItem& item : manifest.items())
        paths.append(item.relativePath);
    paths.sort();
    EXPECT_EQ(paths, (QStringList{"~/.config/Code/CachedData/state", "~/.config/QtProject.conf", "~/.config/vlc/vlcrc",
                                  "~/.local/share/recently-used.xbel",
                                  "~/.var/app/org.gnome.Maps/config/glib-2.0/settings/keyfile",
                                  "~/.var/app/org.gnome.Maps/data/maps/places.json"}));
}

// The developer tools' listing fails: as a category whose listing fails, nothing of it moves and
// the entries not taken say why; the rest is listed as ever.
TEST_F(OnePathOneCategoryTest, DeveloperToolsThatCannotBeListedSayWhyAndTheRestIsListed)
{
    struct Failing final : EngineeringItemsProvider {
        QList<TransferManifest::FileItem> buildManifestItems(const QString&, const std::optional<UserMapping>&,
                                                             CategoryTransferHandler::ListingReport* report) const override
        {
            if (report)
                report->roots.append(QStringLiteral("~/.ssh"));
            throw std::runtime_error("the inventory changed under the plan");
        }
    };
    makeHome();
    const ConfigurationProfileManager none(ManagedPreferences(root.file("no-profile.plist"), ::geteuid()));
    manager.loadCategories(none);
    QList<DataCategory> categories = manager.categories();
    for (DataCategory& category : categories)
        category.isSelected = category.id == QLatin1String("userFiles");
    manager.setCategories(categories);
    const BuiltManifest built = ManifestBuilder().build(
        manager.manifestRequest(QStringLiteral("T-3"), std::make_shared<const Failing>(), std::nullopt, true, nullptr));

    const TransferManifest& manifest = built.manifest;
    EXPECT_TRUE(manifest.itemsForCategory(QStringLiteral("engineeringTools")).isEmpty());
    EXPECT_FALSE(manifest.itemsForCategory(QStringLiteral("userFiles")).isEmpty());
    EXPECT_EQ(manifest.unlistedOfCategory(QStringLiteral("engineeringTools")),
              (QList<TransferManifest::UnlistedEntry>{{QStringLiteral("~"), QStringLiteral("engineeringTools"),
                                                       QStringLiteral("The developer tools could not be listed: "
                                                                      "the inventory changed under the plan")}}));
    ASSERT_TRUE(built.listingOf("engineeringTools"));
    EXPECT_TRUE(built.listingOf("engineeringTools")->report.roots.isEmpty()) << "no place taken";
}

} // namespace
} // namespace zuvo
