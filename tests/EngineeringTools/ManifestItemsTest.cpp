/*
 * Checks how EngineeringManifestItems::build turns an EngineeringMigrationPlan and its
 * EngineeringToolsInventory into transfer manifest file items. Each test lays out a home inside a
 * temporary folder through ManifestFixture, fills the inventory by hand, calls planFor to build
 * the plan and switch on chosen entries, then calls build with a Context that names the home, the
 * folder for generated files and a fixed date. Items are flattened into Expected records so whole
 * lists compare in order, and generated files are read back from the private folder. Further tests
 * cover the fixed list of named places, write failures reported as unlisted entries, the running
 * process's own context and user mappings.
 */
#include "EngineeringTools/EngineeringManifestItems.h"
#include "EngineeringTools/EngineeringMigrationPlan.h"

#include "FixtureFiles.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using Item = TransferManifest::FileItem;

// One FileItem reduced to standard types, so lists compare with == and a failure prints each entry
// through PrintTo.
struct Expected {
    std::string relativePath;
    std::string absolutePath;
    quint64 size;
    // Empty for generated files: the expectations below give them std::nullopt, while files taken
    // from the home carry their permission bits.
    std::optional<quint16> mode;

    bool operator==(const Expected&) const = default;
};

// Found by gtest through argument lookup when it prints a mismatch. The mode prints in octal so
// 0644 reads as 644.
void PrintTo(const Expected& entry, std::ostream* out)
{
    *out << entry.relativePath << " <- " << entry.absolutePath << " size " << entry.size << " mode ";
    // std::dec is restored afterwards so later numbers on the same stream are not printed in
    // octal.
    if (entry.mode)
        *out << std::oct << *entry.mode << std::dec;
    else
        *out << "-";
}

// Keeps the items' order, so the comparisons below check the phase order as well as the content.
std::vector<Expected> viewEntries(const QList<Item>& items)
{
    std::vector<Expected> out;
    for (const auto& item : items)
        out.push_back({item.relativePath.toStdString(), item.absolutePath.toStdString(), item.size, item.mode});
    return out;
}

// A home with a plan over it: entries are built directly, the way the screens leave them.
struct ManifestFixture {
    // Declared first because members are initialized in declaration order: home and generated call
    // dir.mkdir in their initializers.
    test::TempDir dir;
    QString home = dir.mkdir(QStringLiteral("home/ann"));
    // Generated files are written here, with mode 0700.
    QString generated = dir.mkdir(QStringLiteral("private"), 0700);
    EngineeringMigrationPlan plan;
    EngineeringToolsInventory inventory;

    QString inHome(const QString& relative) const { return home + QLatin1Char('/') + relative; }
    std::string homeStd(const char* relative) const { return inHome(QString::fromLatin1(relative)).toStdString(); }

    // The fixed date makes every generated name end in "12-13-2026".
    EngineeringManifestItems::Context context() const { return {home, generated, QDate(2026, 12, 13)}; }

    QList<Item> build(const std::optional<UserMapping>& mapping = std::nullopt) const
    {
        return EngineeringManifestItems::build(plan, inventory, mapping, context());
    }

    // Builds the plan from `inventory` with every kind of entry allowed, then includes the
    // folders named.
    void planFor(const QStringList& includedFolders = {})
    {
        // The false means no processor mismatch, so the Homebrew strategy is not forced to the
        // Brewfile. The two trues keep sensitive entries and development folders in the plan,
        // where they start switched off.
        plan.buildFromInventory(inventory, false, true, true);
        // toggleItem flips entries by name, so each folder named here is switched on.
        for (const QString& folder : includedFolders)
            plan.toggleItem(folder);
    }
};

TEST(EngineeringManifestItems, ListsTheIncludedEntriesPhaseByPhase)
{
    ManifestFixture f;
    // The default locale is set to C for the build call and restored right after it, so the
    // expected names do not vary with the machine's locale.
    const QLocale saved;
    QLocale::setDefault(QLocale::c());

    // Ten bytes at mode 0644. The modification time set below is checked against the first item.
    f.dir.write(QStringLiteral("home/ann/.zshrc"), "0123456789", 0644);
    const QDateTime written(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    test::setModified(f.inHome(QStringLiteral(".zshrc")), written);
    // Shell files kept in a dotfile repository and linked into the home.
    f.dir.write(QStringLiteral("dotfiles/bashrc"), QByteArray(25, 'b'), 04755);
    test::makeLink(f.dir.file(QStringLiteral("dotfiles/bashrc")), f.inHome(QStringLiteral(".bashrc")));
    // .gitconfig is named nowhere in the inventory, yet it is listed last.
    f.dir.write(QStringLiteral("home/ann/.gitconfig"), "[user]\n", 0600);
    f.dir.write(QStringLiteral("home/ann/.config/git/ignore"), "*.swp\n", 0644);
    f.dir.write(QStringLiteral("home/ann/.ssh/id_ed25519"), "private", 0600);
    f.dir.write(QStringLiteral("home/ann/.ssh/id_ed25519.pub"), "public", 0644);
    // A link inside a walked folder: it appears only in report.notTaken.
    test::makeLink(f.inHome(QStringLiteral(".zshrc")), f.inHome(QStringLiteral(".ssh/zshrc-link")));
    ::chmod(QFile::encodeName(f.inHome(QStringLiteral(".ssh"))).constData(), 0700);
    f.dir.write(QStringLiteral("home/ann/.config/mise/config.toml"), "[tools]\n", 0640);
    // The rest of the settings folder is the applications' own: none of it is the tools'.
    f.dir.write(QStringLiteral("home/ann/.config/.hidden-state"), "h", 0600);
    f.dir.write(QStringLiteral("home/ann/.config/dconf/user"), "live settings", 0600);
    // Only nvm and mise have files on disk, so node and volta add nothing. nvm yields two roots,
    // ~/.nvm/.nvmrc and ~/.nvm/alias, not the whole ~/.nvm.
    f.dir.write(QStringLiteral("home/ann/.nvm/.nvmrc"), "20\n", 0644);
    f.dir.write(QStringLiteral("home/ann/.nvm/alias/default"), "v20.11.0", 0644);
    f.dir.write(QStringLiteral("home/ann/Projects/app/main.c"), "int main;", 0644);
    f.dir.write(QStringLiteral("home/ann/Projects/app/.env"), "KEY=1", 0600);
    // An absolute link out of the home. It is left out and reported as not taken.
    test::makeLink(QStringLiteral("/usr/bin/python3"), f.inHome(QStringLiteral("Projects/app/python")));
    {
        // A sparse disk image: its length travels, not the blocks it occupies.
        QFile sparse(f.inHome(QStringLiteral("Projects/app/disk.img")));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // The length becomes 10 × 1024 × 1024 = 10,485,760 bytes, and that size is expected for
        // the item.
        ASSERT_TRUE(sparse.resize(10 * 1024 * 1024));
    }
    ::chmod(QFile::encodeName(f.inHome(QStringLiteral("Projects/app/disk.img"))).constData(), 0644);
    f.dir.write(QStringLiteral("home/ann/.config/Code/User/settings.json"), "{}", 0600);
    f.dir.write(QStringLiteral("home/ann/.config/JetBrains/Fleet/ui.xml"), "<ui/>", 0600);

    // .zprofile, .npmrc and the Archive folder have nothing on disk and add no items.
    f.inventory.shellConfigs = {{QStringLiteral(".zshrc")}, {QStringLiteral(".bashrc")}, {QStringLiteral(".zprofile")}};
    f.inventory.dotfiles = {{QStringLiteral(".ssh")}, {QStringLiteral(".npmrc")}};
    // Sensitive and opt-in, so .ssh stays out of the plan until planFor toggles it in.
    f.inventory.dotfiles[0].isSensitive = f.inventory.dotfiles[0].requiresOptIn = true;
    f.inventory.versionManagers = {{QStringLiteral("nvm")}, {QStringLiteral("mise")}, {QStringLiteral("node")},
                                   {QStringLiteral("volta")}};
    // The extension names are given unsorted. The written list holds them sorted, one per line,
    // which is why the VSCode list is 16 + 17 = 33 bytes and Fleet's "kotlin\n" is 7.
    f.inventory.ides = {
        {QStringLiteral("VSCode"), QStringLiteral("Visual Studio Code"),
         f.inHome(QStringLiteral(".config/Code/User")), QString(),
         {QStringLiteral("ms-python.python"), QStringLiteral("eamodio.gitlens")}, 0},
        {QStringLiteral("JetBrains/Fleet"), QStringLiteral("JetBrains Fleet"),
         f.inHome(QStringLiteral(".config/JetBrains/Fleet")), QString(), {QStringLiteral("kotlin")}, 0},
    };
    f.inventory.devDirectories = {{QStringLiteral("Projects")}, {QStringLiteral("Archive")}};
    // The Brewfile text 'brew "git"\n' is 11 bytes, the size expected for the generated Brewfile.
    f.inventory.homebrew = HomebrewInfo{true, QStringLiteral("4.2.0"), QStringLiteral("/usr/local/bin/brew"), false, 1, 0,
                                        QStringLiteral("brew \"git\"\n"), {}, 0};
    // An editor entry with no record behind it lists nothing.
    f.inventory.ides.append({QStringLiteral("Cursor")});
    f.planFor({QStringLiteral(".ssh"), QStringLiteral("Projects"), QStringLiteral("Archive")});
    f.inventory.ides.removeLast();
    // Copying the installation itself is not built, so the Brewfile still travels.
    f.plan.setHomebrewStrategy(HomebrewStrategy::copyInstallation);

    CategoryTransferHandler::ListingReport report;
    const QList<Item> items = EngineeringManifestItems::build(f.plan, f.inventory, std::nullopt, f.context(), &report);
    QLocale::setDefault(saved);

    const std::string gen = f.generated.toStdString();
    // Phase order: shell files, dotfiles, version managers, development folders, each editor's
    // settings followed by its extension list, the Brewfile, then the git configuration. Generated
    // files are listed under ~/Desktop but read from the private folder.
    const std::vector<Expected> expected = {
        {"~/.zshrc", f.homeStd(".zshrc"), 10, 0644},
        // A file named through a link is read where the link leads: the sender follows none.
        {"~/.bashrc", f.dir.file(QStringLiteral("dotfiles/bashrc")).toStdString(), 25, 0755},
        // A folder walk lists hidden files and leaves links out, in the file system's order.
        {"~/.ssh/id_ed25519", f.homeStd(".ssh/id_ed25519"), 7, 0600},
        {"~/.ssh/id_ed25519.pub", f.homeStd(".ssh/id_ed25519.pub"), 6, 0644},
        {"~/.nvm/.nvmrc", f.homeStd(".nvm/.nvmrc"), 3, 0644},
        {"~/.nvm/alias/default", f.homeStd(".nvm/alias/default"), 8, 0644},
        {"~/.config/mise/config.toml", f.homeStd(".config/mise/config.toml"), 8, 0640},
        {"~/Projects/app/.env", f.homeStd("Projects/app/.env"), 5, 0600},
        {"~/Projects/app/disk.img", f.homeStd("Projects/app/disk.img"), 10 * 1024 * 1024, 0644},
        {"~/Projects/app/main.c", f.homeStd("Projects/app/main.c"), 9, 0644},
        {"~/.config/Code/User/settings.json", f.homeStd(".config/Code/User/settings.json"), 2, 0600},
        {"~/Desktop/VSCode-extensions-12-13-2026.txt", gen + "/VSCode-extensions-12-13-2026.txt", 33, std::nullopt},
        {"~/.config/JetBrains/Fleet/ui.xml", f.homeStd(".config/JetBrains/Fleet/ui.xml"), 5, 0600},
        {"~/Desktop/JetBrains-Fleet-extensions-12-13-2026.txt", gen + "/JetBrains-Fleet-extensions-12-13-2026.txt", 7,
         std::nullopt},
        {"~/Desktop/Brewfile-migration-12-13-2026.txt", gen + "/Brewfile-migration-12-13-2026.txt", 11, std::nullopt},
        {"~/.gitconfig", f.homeStd(".gitconfig"), 7, 0600},
        {"~/.config/git/ignore", f.homeStd(".config/git/ignore"), 6, 0644},
    };
    std::vector<Expected> actual = viewEntries(items);
    const auto byPath = [](const Expected& a, const Expected& b) { return a.relativePath < b.relativePath; };
    // Checked before sorting so the fixed offsets below stay inside the vector.
    ASSERT_EQ(actual.size(), expected.size());
    // Walks return files in file system order, so the two .ssh files (indices 2–3) and the three
    // Projects/app files (7–9) are sorted by path. '.' sorts before letters, which puts .env
    // first.
    std::sort(actual.begin() + 2, actual.begin() + 4, byPath);
    std::sort(actual.begin() + 7, actual.begin() + 10, byPath);
    EXPECT_EQ(actual, expected);

    for (const Item& item : items) {
        EXPECT_EQ(item.categoryID, QStringLiteral("engineeringTools"));
        EXPECT_EQ(item.transferStatus, TransferManifest::FileTransferStatus::pending);
        // No hash, destination or transfer mark is set when an item is listed.
        EXPECT_FALSE(item.sha256Hash || item.destinationPath || item.isTransferred);
        // Files keep their own times, generated ones the time they were written.
        EXPECT_TRUE(item.sourceModified) << item.relativePath.toStdString();
    }
    // The first item is ~/.zshrc, whose time was set explicitly above.
    EXPECT_EQ(items.front().sourceModified, written);
    EXPECT_EQ(f.dir.read(QStringLiteral("private/VSCode-extensions-12-13-2026.txt")),
              QByteArray("eamodio.gitlens\nms-python.python\n"));
    EXPECT_EQ(f.dir.read(QStringLiteral("private/Brewfile-migration-12-13-2026.txt")), QByteArray("brew \"git\"\n"));

    // The places taken, and the folders they live in, parents first: the key folder arrives as
    // private as it is here.
    EXPECT_EQ(report.roots,
              (QStringList{"~/.zshrc", "~/.bashrc", "~/.ssh", "~/.nvm/.nvmrc", "~/.nvm/alias",
                           "~/.config/mise/config.toml", "~/Projects", "~/.config/Code/User",
                           "~/Desktop/VSCode-extensions-12-13-2026.txt", "~/.config/JetBrains/Fleet",
                           "~/Desktop/JetBrains-Fleet-extensions-12-13-2026.txt",
                           "~/Desktop/Brewfile-migration-12-13-2026.txt", "~/.gitconfig", "~/.config/git"}));
    QStringList folders;
    for (const CategoryTransferHandler::WalkedFolder& folder : report.folders) {
        // Drops the last path component: "~/.nvm/alias" gives "~/.nvm".
        const QString parent = folder.path.section(QLatin1Char('/'), 0, -2);
        // A folder's parent must be the home or a folder reported earlier, so parents come first.
        EXPECT_TRUE(parent == QLatin1String("~") || folders.contains(parent)) << folder.path.toStdString();
        folders.append(folder.path);
        EXPECT_TRUE(folder.modified) << folder.path.toStdString();
    }
    EXPECT_EQ(folders, (QStringList{"~/.ssh", "~/.nvm", "~/.nvm/alias", "~/.config", "~/.config/mise", "~/Projects",
                                    "~/Projects/app", "~/.config/Code", "~/.config/Code/User", "~/.config/JetBrains",
                                    "~/.config/JetBrains/Fleet", "~/.config/git"}));
    // The first folder is ~/.ssh, reported with the 0700 set on it above.
    EXPECT_EQ(report.folders.front().mode, quint16(0700));
    QStringList notTaken;
    for (const TransferManifest::UnlistedEntry& entry : report.notTaken)
        notTaken.append(entry.path);
    // Only links met inside walked folders are reported. ~/.bashrc was named directly and was
    // followed instead.
    EXPECT_EQ(notTaken, (QStringList{"~/.ssh/zshrc-link", "~/Projects/app/python"}));
}

TEST(EngineeringManifestItems, NameOnlyPlacesOfTheirOwnInsideTheSettingsFolder)
{
    // Every fixed place lies below the home; those in ~/.config are named files and folders,
    // never the folder itself nor the live settings database.
    const QStringList places = EngineeringManifestItems::namedPlaces();
    // Each of these fixed places must be in the list.
    for (const char* place : {"~/.gitconfig", "~/.config/git", "~/.config/mise/config.toml", "~/.config/Code/User",
                              "~/.config/JetBrains"})
        EXPECT_TRUE(places.contains(QLatin1String(place))) << place;
    // Checked for every place: it lies under ~/ and is neither ~/.config itself nor inside dconf.
    for (const QString& place : places) {
        EXPECT_TRUE(place.startsWith(QLatin1String("~/"))) << place.toStdString();
        EXPECT_NE(place, QStringLiteral("~/.config"));
        EXPECT_FALSE(place.startsWith(QLatin1String("~/.config/dconf")));
    }
}

TEST(EngineeringManifestItems, TheGitConfigurationAlwaysTravelsOnce)
{
    // One scenario, with the paths expected in order.
    struct Case {
        const char* name;
        bool gitconfigExists;
        bool planIncludesIt;
        bool brewfile;
        std::vector<std::string> relativePaths;
    };
    // The git configuration is listed once even when the plan also names it, and it comes after
    // the Brewfile.
    const std::vector<Case> cases = {
        {"nothing at all", false, false, false, {}},
        {"only the git configuration", true, false, false, {"~/.gitconfig"}},
        {"switched on in the plan", true, true, false, {"~/.gitconfig"}},
        {"with a dumped Brewfile", true, false, true, {"~/Desktop/Brewfile-migration-01-05-2026.txt", "~/.gitconfig"}},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case, so no files or plan state carry over.
        ManifestFixture f;
        if (c.gitconfigExists)
            f.dir.write(QStringLiteral("home/ann/.gitconfig"), "[core]\n");
        if (c.planIncludesIt)
            f.inventory.dotfiles = {{QStringLiteral(".gitconfig")}};
        if (c.brewfile)
            f.inventory.homebrew = HomebrewInfo{true, {}, {}, false, 0, 0, QStringLiteral("brew \"jq\"\n"), {}, 0};
        f.planFor();
        auto context = f.context();
        // Overrides the fixture date, so the Brewfile name ends in "01-05-2026".
        context.today = QDate(2026, 1, 5);
        const QLocale saved;
        QLocale::setDefault(QLocale::c());
        const auto items = EngineeringManifestItems::build(f.plan, f.inventory, std::nullopt, context);
        QLocale::setDefault(saved);

        std::vector<std::string> paths;
        for (const auto& item : items)
            paths.push_back(item.relativePath.toStdString());
        EXPECT_EQ(paths, c.relativePaths) << c.name;
    }
}

TEST(EngineeringManifestItems, NothingIsGeneratedThatThisCallDidNotWrite)
{
    ManifestFixture f;
    // A Brewfile to write, and a VSCode entry whose settings folder is missing but which still has
    // one extension to list.
    f.inventory.homebrew = HomebrewInfo{true, {}, {}, false, 0, 0, QStringLiteral("brew \"jq\"\n"), {}, 0};
    f.inventory.ides = {{QStringLiteral("VSCode"), {}, f.inHome(QStringLiteral("missing")), {}, {QStringLiteral("x")}, 0}};
    f.planFor();
    const QLocale saved;
    QLocale::setDefault(QLocale::c());
    // What the listing says of the files it could not write: each, and why.
    const auto unlisted = [&](const EngineeringManifestItems::Context& context) {
        CategoryTransferHandler::ListingReport report;
        EXPECT_TRUE(EngineeringManifestItems::build(f.plan, f.inventory, std::nullopt, context, &report).isEmpty());
        QStringList said;
        for (const TransferManifest::UnlistedEntry& entry : std::as_const(report.unlisted)) {
            EXPECT_EQ(entry.categoryID, QStringLiteral("engineeringTools"));
            said.append(entry.path + QStringLiteral(": ") + entry.reason);
        }
        return said;
    };
    // Something else already sits where the Brewfile and the extension list would go: neither
    // can be written, so neither is listed.
    f.dir.mkdir(QStringLiteral("private/Brewfile-migration-12-13-2026.txt"));
    f.dir.mkdir(QStringLiteral("private/VSCode-extensions-12-13-2026.txt"));
    EXPECT_TRUE(f.build().isEmpty());
    const QString brewfile = f.generated + QStringLiteral("/Brewfile-migration-12-13-2026.txt");
    const QString extensions = f.generated + QStringLiteral("/VSCode-extensions-12-13-2026.txt");
    // The VSCode list comes before the Brewfile, and each reason quotes the full path of the file
    // that could not be written.
    EXPECT_EQ(unlisted(f.context()),
              (QStringList{"~/Desktop/VSCode-extensions-12-13-2026.txt: The file could not be written: Cannot replace "
                               + extensions + ": Is a directory",
                           "~/Desktop/Brewfile-migration-12-13-2026.txt: The file could not be written: Cannot replace "
                               + brewfile + ": Is a directory"}));

    auto context = f.context();
    // A generated-files folder that does not exist: both files fail with the same reason.
    context.generatedFilesFolder = f.dir.file(QStringLiteral("no-such-folder"));
    const QString noFolder =
        QStringLiteral("The file could not be written: Cannot open the folder ") + context.generatedFilesFolder
        + QStringLiteral(": No such file or directory");
    EXPECT_EQ(unlisted(context), (QStringList{"~/Desktop/VSCode-extensions-12-13-2026.txt: " + noFolder,
                                              "~/Desktop/Brewfile-migration-12-13-2026.txt: " + noFolder}));

    // An empty Brewfile is not written.
    f.inventory.homebrew->brewfileContents.clear();
    f.inventory.ides.clear();
    // The blocking folder is removed first, so the check below can only see a file written by this
    // call.
    QDir(f.dir.file(QStringLiteral("private/Brewfile-migration-12-13-2026.txt"))).removeRecursively();
    EXPECT_TRUE(f.build().isEmpty());
    EXPECT_FALSE(QFile::exists(f.dir.file(QStringLiteral("private/Brewfile-migration-12-13-2026.txt"))));
    QLocale::setDefault(saved);
}

TEST(EngineeringManifestItems, TheRunningProcessWritesGeneratedFilesIntoAPrivateFolder)
{
    // The context of the running process, rather than the fixture's.
    const auto context = EngineeringManifestItems::Context::current();
    ASSERT_FALSE(context.generatedFilesFolder.isEmpty());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(context.generatedFilesFolder).constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // Only the permission bits are compared: owner-only 0700.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // The folder belongs to the effective user.
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(context.today, QDate::currentDate());
}

TEST(EngineeringManifestItems, OnlyAUserFolderOfAnotherNameGivesADestinationPath)
{
    ManifestFixture f;
    f.dir.write(QStringLiteral("home/ann/.gitconfig"), "[core]\n");
    f.dir.write(QStringLiteral("home/ann/.zshrc"), "z");
    f.inventory.shellConfigs = {{QStringLiteral(".zshrc")}};
    f.planFor();

    // The rules rewrite what files hold, never where they land, however they read.
    const PathRewriteRule named{QStringLiteral("~/.zshrc"), QStringLiteral("~/.zshrc.old")};
    // The home is mapped from ann to /home/anne, with a rule over the whole home and one naming
    // ~/.zshrc.
    UserMapping moved{QStringLiteral("ann"), f.home, QStringLiteral("anne"), QStringLiteral("/home/anne"), false,
                      {{f.home, QStringLiteral("/home/anne")}, named}};
    const auto items = f.build(moved);
    // The two items are ~/.zshrc and ~/.gitconfig, and neither receives a destination path.
    ASSERT_EQ(items.size(), 2);
    for (const auto& item : items)
        EXPECT_FALSE(item.destinationPath) << item.relativePath.toStdString();
}

} // namespace
} // namespace zuvo
