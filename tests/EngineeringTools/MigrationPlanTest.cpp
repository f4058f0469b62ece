/*
 * Tests EngineeringMigrationPlan: how buildFromInventory and buildForDestination turn an
 * EngineeringToolsInventory into MigrationItems with descriptions, sizes, inclusion and
 * sensitivity notes, how toggleItem flips entries by name and keeps totalMigrationSize and the
 * change signals in step, and how a processor difference forces the Homebrew Brewfile strategy.
 * sampleInventory supplies shell files, three dotfiles (one sensitive), one version manager, two
 * editors and two development folders sized either side of 1 GiB. view flattens items into
 * ItemView records that compare with == and print through PrintTo. The last test also checks that
 * EngineeringAuditReport agrees with the plan on a mismatch.
 */
#include "EngineeringTools/EngineeringAuditReport.h"
#include "EngineeringTools/EngineeringMigrationPlan.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using Category = MigrationItem::Category;

// A sensitive entry is also opt-in and gets a reason, which reappears as the item's sensitivity
// note.
DotfileEntry dotfile(const char* name, quint64 size, bool sensitive = false)
{
    DotfileEntry entry;
    entry.name = QString::fromLatin1(name);
    entry.path = QStringLiteral("/home/ann/") + entry.name;
    entry.size = size;
    entry.isSensitive = sensitive;
    entry.requiresOptIn = sensitive;
    entry.description = QStringLiteral("About ") + entry.name;
    if (sensitive)
        entry.sensitivityReason = QStringLiteral("Holds keys");
    return entry;
}

DevDirectory devDirectory(const char* name, quint64 size, qint64 files, qint64 repos)
{
    DevDirectory directory;
    directory.name = QString::fromLatin1(name);
    directory.path = QStringLiteral("~/") + directory.name;
    directory.totalSize = size;
    directory.fileCount = files;
    directory.gitRepoCount = repos;
    return directory;
}

EngineeringToolsInventory sampleInventory()
{
    EngineeringToolsInventory inventory;
    // The fifth value 3 shows up in .zshrc's description as "3 path references to review". With 0
    // or -1, the generic description is used.
    inventory.shellConfigs = {
        {QStringLiteral(".zshrc"), QStringLiteral("/home/ann/.zshrc"), 812, std::nullopt, 3, 1},
        {QStringLiteral(".bashrc"), QStringLiteral("/home/ann/.bashrc"), 20, std::nullopt, 0, 0},
        {QStringLiteral(".profile"), QStringLiteral("/home/ann/.profile"), 5, std::nullopt, -1, 0},
    };
    // The 8,192-byte .ssh is sensitive and starts excluded. .cargo is included and gets no note.
    inventory.dotfiles = {dotfile(".gitconfig", 120), dotfile(".ssh", 8192, true), dotfile(".cargo", 499'999'999)};
    inventory.versionManagers = {{QStringLiteral("nvm"), QStringLiteral("~/.nvm"), {QStringLiteral("v20.11.0")}}};
    inventory.ides = {
        {QStringLiteral("VSCode"), QStringLiteral("Visual Studio Code"), QStringLiteral("/u"), QStringLiteral("/e"),
         {QStringLiteral("a"), QStringLiteral("b")}, 4000},
        {QStringLiteral("Xcode"), QStringLiteral("Xcode"), QStringLiteral("/x"), QString(), {}, 300},
    };
    // Projects is 1,073,741,825 bytes (2^30 + 1) and Work exactly 1,073,741,824. Only Projects
    // gets the "Over 1 GB" note, so the cut-off is strictly above 2^30.
    inventory.devDirectories = {devDirectory("Projects", 1'073'741'825, 1250, 3),
                                devDirectory("Work", 1'073'741'824, 7, 1)};
    return inventory;
}

// One MigrationItem in standard types, so whole lists compare with ==.
struct ItemView {
    std::string name;
    std::string description;
    quint64 size;
    bool included;
    bool optIn;
    bool sensitive;
    std::optional<std::string> note;
    Category category;

    bool operator==(const ItemView&) const = default;
};

std::vector<ItemView> view(const QList<MigrationItem>& items)
{
    std::vector<ItemView> out;
    for (const auto& item : items) {
        std::optional<std::string> note;
        if (item.sensitivityNote)
            note = item.sensitivityNote->toStdString();
        out.push_back({item.name.toStdString(), item.description.toStdString(), item.sizeBytes, item.isIncluded,
                       item.requiresOptIn, item.isSensitive, note, item.category});
    }
    return out;
}

// The category prints as its integer value.
void PrintTo(const ItemView& item, std::ostream* out)
{
    *out << item.name << " | " << item.description << " | " << item.size << " | included " << item.included
         << " | optIn " << item.optIn << " | sensitive " << item.sensitive << " | " << item.note.value_or("-")
         << " | category " << int(item.category);
}

TEST(EngineeringMigrationPlan, StartsEmptyWithTheBrewfileStrategy)
{
    EngineeringMigrationPlan plan;
    EXPECT_TRUE(plan.items().isEmpty());
    EXPECT_TRUE(plan.devDirectoryItems().isEmpty());
    EXPECT_EQ(plan.homebrewStrategy(), HomebrewStrategy::brewfileReinstall);
    EXPECT_FALSE(plan.homebrewForceBrewfile());
    EXPECT_EQ(plan.totalMigrationSize(), 0u);

    EXPECT_EQ(enumToString(HomebrewStrategy::brewfileReinstall), QStringLiteral("Reinstall via Brewfile (recommended)"));
    EXPECT_EQ(enumToString(HomebrewStrategy::copyInstallation), QStringLiteral("Copy Homebrew installation (faster)"));
}

// The descriptions put a non-breaking space (U+00A0) between each number and its noun. VSCode's "2
// extensions" counts its two extension names.
TEST(EngineeringMigrationPlan, BuildsOneEntryPerFileToolAndEditor)
{
    EngineeringMigrationPlan plan;
    plan.buildFromInventory(sampleInventory(), false, true, true);

    const std::vector<ItemView> expected = {
        {".zshrc", "Shell config — 3\u00A0path references to review after migration", 812, true, false, false, {},
         Category::shellConfig},
        {".bashrc", "Shell configuration file", 20, true, false, false, {}, Category::shellConfig},
        {".profile", "Shell configuration file", 5, true, false, false, {}, Category::shellConfig},
        {".gitconfig", "About .gitconfig", 120, true, false, false, {}, Category::dotfile},
        {".ssh", "About .ssh", 8192, false, true, true, "Holds keys", Category::sensitive},
        {".cargo", "About .cargo", 499'999'999, true, false, false, {}, Category::dotfile},
        {"nvm", "Config and version definitions — binaries need reinstalling after migration", 0, true, false, false, {},
         Category::versionManager},
        {"VSCode", "Visual Studio Code settings, keybindings, and 2\u00A0extensions (reinstalled by name)", 4000, true,
         false,
         false, {}, Category::ide},
        {"Xcode", "Xcode settings and keybindings", 300, true, false, false, {}, Category::ide},
    };
    EXPECT_EQ(view(plan.items()), expected);

    const std::vector<ItemView> folders = {
        {"Projects", "3\u00A0git repos, 1,250\u00A0files", 1'073'741'825, false, true, false,
         "Over 1 GB — consider re-cloning from source control instead", Category::devDirectory},
        {"Work", "1\u00A0git repo, 7\u00A0files", 1'073'741'824, false, true, false, {}, Category::devDirectory},
    };
    EXPECT_EQ(view(plan.devDirectoryItems()), folders);

    // The sensitive entry starts off, so the total holds everything else of `items`.
    EXPECT_EQ(plan.totalMigrationSize(), 812u + 20 + 5 + 120 + 499'999'999 + 4000 + 300);
}

TEST(EngineeringMigrationPlan, ProfileSettingsLeaveOutSensitiveEntriesAndFolders)
{
    EngineeringMigrationPlan plan;
    // With both trues turned false, .ssh and the development folders are left out entirely, so 8
    // of the 9 entries remain.
    plan.buildFromInventory(sampleInventory(), false, false, false);

    QStringList names;
    for (const auto& item : plan.items())
        names.append(item.name);
    EXPECT_FALSE(names.contains(QStringLiteral(".ssh")));
    EXPECT_EQ(names.size(), 8);
    EXPECT_TRUE(plan.devDirectoryItems().isEmpty());
}

TEST(EngineeringMigrationPlan, TogglingFlipsTheFirstEntryOfEachListByName)
{
    EngineeringToolsInventory inventory = sampleInventory();
    // A folder named like an editor product: both entries flip together.
    inventory.devDirectories.append(devDirectory("Xcode", 10, 1, 0));
    EngineeringMigrationPlan plan;
    plan.buildFromInventory(inventory, false, true, true);
    const quint64 before = plan.totalMigrationSize();
    int itemSignals = 0;
    int folderSignals = 0;
    QObject::connect(&plan, &EngineeringMigrationPlan::itemsChanged, [&] { ++itemSignals; });
    QObject::connect(&plan, &EngineeringMigrationPlan::devDirectoryItemsChanged, [&] { ++folderSignals; });

    plan.toggleItem(QStringLiteral("Xcode"));
    EXPECT_FALSE(plan.items()[8].isIncluded);
    EXPECT_TRUE(plan.devDirectoryItems()[2].isIncluded);
    // The 300-byte editor goes out and the 10-byte folder comes in.
    EXPECT_EQ(plan.totalMigrationSize(), before - 300 + 10);
    EXPECT_EQ(itemSignals, 1);
    EXPECT_EQ(folderSignals, 1);

    plan.toggleItem(QStringLiteral("Xcode"));
    EXPECT_EQ(plan.totalMigrationSize(), before);

    plan.toggleItem(QStringLiteral("nvm"));
    // nvm has size 0, so switching it off leaves the total unchanged but drops the included count
    // from 8 to 7.
    EXPECT_EQ(plan.totalMigrationSize(), before);
    EXPECT_EQ(plan.includedItems().size(), 7);

    plan.toggleItem(QStringLiteral("no such entry"));
    // The counts still cover only the two Xcode toggles and the nvm toggle: a name matching no
    // entry emits nothing.
    EXPECT_EQ(itemSignals, 3);
    EXPECT_EQ(folderSignals, 2);

    plan.toggleItem(QStringLiteral(".ssh"));
    plan.toggleItem(QStringLiteral("Projects"));
    EXPECT_EQ(plan.includedDevDirectories().size(), 1);
    // .ssh and Projects both start excluded, so switching them on adds their full sizes.
    EXPECT_EQ(plan.totalMigrationSize(), before + 8192 + 1'073'741'825);

    // A rebuild forgets every choice.
    plan.buildFromInventory(inventory, false, true, true);
    EXPECT_EQ(plan.totalMigrationSize(), before);
}

TEST(EngineeringMigrationPlan, DifferingProcessorsForceTheBrewfile)
{
    EngineeringMigrationPlan plan;
    std::vector<std::pair<bool, HomebrewStrategy>> seen;
    QObject::connect(&plan, &EngineeringMigrationPlan::homebrewForceBrewfileChanged,
                     [&] { seen.emplace_back(plan.homebrewForceBrewfile(), plan.homebrewStrategy()); });
    int strategySignals = 0;
    QObject::connect(&plan, &EngineeringMigrationPlan::homebrewStrategyChanged, [&] { ++strategySignals; });

    plan.setHomebrewStrategy(HomebrewStrategy::copyInstallation);
    // An empty inventory with no mismatch leaves the chosen copyInstallation in place.
    plan.buildFromInventory({}, false, true, true);
    EXPECT_EQ(plan.homebrewStrategy(), HomebrewStrategy::copyInstallation);
    EXPECT_FALSE(plan.homebrewForceBrewfile());

    // A mismatch forces brewfileReinstall and raises the flag.
    plan.buildFromInventory({}, true, true, true);
    EXPECT_EQ(plan.homebrewStrategy(), HomebrewStrategy::brewfileReinstall);
    EXPECT_TRUE(plan.homebrewForceBrewfile());

    // Clearing the mismatch lowers the flag but leaves the strategy at brewfileReinstall.
    plan.buildFromInventory({}, false, true, true);
    EXPECT_EQ(plan.homebrewStrategy(), HomebrewStrategy::brewfileReinstall);
    EXPECT_FALSE(plan.homebrewForceBrewfile());

    // The flag changed twice (on, then off). The strategy changed twice: once through the setter
    // and once when forced.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(strategySignals, 2);
    EXPECT_TRUE(plan.items().isEmpty());
    EXPECT_EQ(plan.totalMigrationSize(), 0u);
}

TEST(EngineeringMigrationPlan, OnlyADestinationKnownToDifferForcesTheBrewfile)
{
    struct Case {
        const char* source;
        std::optional<const char*> destination;
        bool mismatch;
    };
    // A mismatch is expected only when both architectures are known, non-empty and different. An
    // unknown or empty name on either side never forces the Brewfile.
    const Case cases[] = {
        {"x86-64", std::nullopt, false},
        {"ARM64", std::nullopt, false},
        {"x86-64", "x86-64", false},
        {"x86-64", "ARM64", true},
        {"ARM64", "x86-64", true},
        {"", "ARM64", false},
        {"x86-64", "", false},
    };
    for (const Case& c : cases) {
        // Labels the trace "unknown" when no destination is given.
        const char* destination = c.destination.value_or("unknown");
        SCOPED_TRACE(std::string(c.source) + " to " + destination);
        EngineeringToolsInventory inventory;
        inventory.sourceArchitecture = QString::fromLatin1(c.source);
        const std::optional<QString> known
            = c.destination ? std::optional<QString>(QString::fromLatin1(*c.destination)) : std::nullopt;

        EngineeringMigrationPlan plan;
        plan.setHomebrewStrategy(HomebrewStrategy::copyInstallation);
        // Starting from copyInstallation shows whether this build forced the Brewfile.
        plan.buildForDestination(inventory, known, true, true);
        EXPECT_EQ(plan.homebrewForceBrewfile(), c.mismatch);
        EXPECT_EQ(plan.homebrewStrategy(),
                  c.mismatch ? HomebrewStrategy::brewfileReinstall : HomebrewStrategy::copyInstallation);

        // The audit of the destination the plan was built for agrees with it.
        const EngineeringAuditReport report{inventory, plan.destinationArchitecture(), QStringLiteral("wifi")};
        EXPECT_EQ(report.architectureMismatch(), c.mismatch);
    }
}

} // namespace
} // namespace zuvo
