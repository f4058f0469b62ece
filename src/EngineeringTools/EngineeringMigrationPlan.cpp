/*
 * Turns a scanned developer-tools inventory into two lists of entries the user can tick: one for
 * shell start-up files, dotfiles, version managers and editors, and one for development folders.
 * buildForDestination works out whether the two processors differ and passes that to
 * buildFromInventory, which replaces both lists and, on a mismatch, forces the Brewfile strategy.
 * toggleItem, includedItems and totalMigrationSize then read and change the stored lists, and
 * buildManifestItems hands the whole plan to EngineeringManifestItems. Each rebuild emits
 * itemsChanged and devDirectoryItemsChanged even when the lists come out equal.
 */
#include "EngineeringTools/EngineeringMigrationPlan.h"

#include "EngineeringTools/EngineeringManifestItems.h"
#include "Platform/CountText.h"
#include "Platform/PropertyUpdate.h"

namespace zuvo {

namespace {

// Development folders larger than this get the re-clone note; the comparison is strict, so a
// folder of exactly this many bytes gets none.
constexpr quint64 kLargeDevDirectoryBytes = 1'073'741'824;

// Keeps the order of the input; an empty input gives an empty list.
QList<MigrationItem> included(const QList<MigrationItem>& items)
{
    QList<MigrationItem> result;
    for (const auto& item : items) {
        if (item.isIncluded)
            result.append(item);
    }
    return result;
}

// Adds every entry given, ticked or not, so callers pass an already filtered list.
quint64 totalSize(const QList<MigrationItem>& items)
{
    quint64 total = 0;
    for (const auto& item : items)
        total += item.sizeBytes;
    return total;
}

// Matches on the entry's name. Among duplicate names only the first flips. The return value lets
// the caller signal only when something changed.
bool toggleFirst(QList<MigrationItem>& items, const QString& id)
{
    for (auto& item : items) {
        if (item.name == id) {
            item.isIncluded = !item.isIncluded;
            return true;
        }
    }
    return false;
}

} // namespace

EngineeringMigrationPlan::EngineeringMigrationPlan(QObject* parent)
    : QObject(parent)
{
}

std::unique_ptr<EngineeringMigrationPlan> EngineeringMigrationPlan::copy() const
{
    // The copy has no parent, so the returned pointer owns it, and fields are set directly so the
    // copy emits no signals.
    auto copy = std::make_unique<EngineeringMigrationPlan>();
    copy->m_items = m_items;
    copy->m_homebrewStrategy = m_homebrewStrategy;
    copy->m_homebrewForceBrewfile = m_homebrewForceBrewfile;
    copy->m_devDirectoryItems = m_devDirectoryItems;
    copy->m_destinationArchitecture = m_destinationArchitecture;
    return copy;
}

void EngineeringMigrationPlan::setHomebrewStrategy(HomebrewStrategy strategy)
{
    updateProperty(this, m_homebrewStrategy, strategy, &EngineeringMigrationPlan::homebrewStrategyChanged);
}

void EngineeringMigrationPlan::buildFromInventory(const EngineeringToolsInventory& inventory, bool architectureMismatch,
                                                  bool sensitiveAllowed, bool devDirectoriesAllowed)
{
    QList<MigrationItem> items;

    for (const ShellConfigFile& file : inventory.shellConfigs) {
        MigrationItem item;
        item.name = file.filename;
        item.sizeBytes = file.size;
        // With no hard-coded paths the plain text is used; with one or more, CountText supplies
        // the counted phrase.
        item.description = file.hardcodedPathCount < 1
            ? QStringLiteral("Shell configuration file")
            : QStringLiteral("Shell config — %1 to review after migration")
                  .arg(CountText::of(file.hardcodedPathCount, QStringLiteral("path reference")));
        item.isIncluded = true;
        item.category = MigrationItem::Category::shellConfig;
        items.append(item);
    }

    for (const DotfileEntry& entry : inventory.dotfiles) {
        // A sensitive dotfile is left out entirely when not allowed, not merely listed unticked.
        if (entry.isSensitive && !sensitiveAllowed)
            continue;
        MigrationItem item;
        item.name = entry.name;
        item.description = entry.description;
        item.sizeBytes = entry.size;
        item.requiresOptIn = entry.requiresOptIn;
        item.isSensitive = entry.isSensitive;
        item.sensitivityNote = entry.sensitivityReason;
        // Opt-in entries are listed but start unticked.
        item.isIncluded = !entry.requiresOptIn;
        item.category = entry.isSensitive ? MigrationItem::Category::sensitive : MigrationItem::Category::dotfile;
        items.append(item);
    }

    for (const VersionManagerInfo& manager : inventory.versionManagers) {
        MigrationItem item;
        // No size is set, so a version manager adds only MigrationItem's default size to the
        // total.
        item.name = manager.tool;
        item.description = QStringLiteral("Config and version definitions — binaries need reinstalling after migration");
        item.isIncluded = true;
        item.category = MigrationItem::Category::versionManager;
        items.append(item);
    }

    for (const IDEInfo& ide : inventory.ides) {
        MigrationItem item;
        item.name = ide.product;
        item.sizeBytes = ide.userDataSizeBytes;
        item.description = ide.extensions.isEmpty()
            ? ide.displayName + QStringLiteral(" settings and keybindings")
            : ide.displayName
                + QStringLiteral(" settings, keybindings, and %1 (reinstalled by name)")
                      .arg(CountText::of(ide.extensions.size(), QStringLiteral("extension")));
        item.isIncluded = true;
        item.category = MigrationItem::Category::ide;
        items.append(item);
    }

    QList<MigrationItem> devDirectoryItems;
    // When folders are not allowed, the stored folder list becomes empty rather than keeping the
    // previous build's entries.
    if (devDirectoriesAllowed) {
        for (const DevDirectory& directory : inventory.devDirectories) {
            MigrationItem item;
            item.name = directory.name;
            item.sizeBytes = directory.totalSize;
            item.description = CountText::of(directory.gitRepoCount, QStringLiteral("git repo")) + QStringLiteral(", ")
                + CountText::of(directory.fileCount, QStringLiteral("file"));
            // isIncluded is left at MigrationItem's default, so the user must tick each folder.
            item.requiresOptIn = true;
            if (directory.totalSize > kLargeDevDirectoryBytes)
                item.sensitivityNote = QStringLiteral("Over 1 GB — consider re-cloning from source control instead");
            item.category = MigrationItem::Category::devDirectory;
            devDirectoryItems.append(item);
        }
    }

    m_items = std::move(items);
    Q_EMIT itemsChanged();
    // The force flag follows every build, so a build without a mismatch clears it. The strategy is
    // not set back, though, so an earlier forced Brewfile choice stays.
    updateProperty(this, m_homebrewForceBrewfile, architectureMismatch, &EngineeringMigrationPlan::homebrewForceBrewfileChanged);
    // Binaries built for one processor cannot be copied to the other.
    if (architectureMismatch)
        setHomebrewStrategy(HomebrewStrategy::brewfileReinstall);
    m_devDirectoryItems = std::move(devDirectoryItems);
    Q_EMIT devDirectoryItemsChanged();
}

void EngineeringMigrationPlan::buildForDestination(const EngineeringToolsInventory& inventory,
                                                   const std::optional<QString>& destinationArchitecture,
                                                   bool sensitiveAllowed, bool devDirectoriesAllowed)
{
    // A missing destination falls back to the source's processor, so architecturesDiffer compares
    // equal strings and reports no mismatch.
    m_destinationArchitecture = destinationArchitecture.value_or(inventory.sourceArchitecture);
    buildFromInventory(inventory, architecturesDiffer(inventory.sourceArchitecture, m_destinationArchitecture),
                       sensitiveAllowed, devDirectoriesAllowed);
}

bool EngineeringMigrationPlan::architecturesDiffer(const QString& sourceArchitecture,
                                                   const QString& destinationArchitecture)
{
    // An empty name counts as unknown: "ARM64" against "" gives false, while "ARM64" against
    // "x86-64" gives true.
    return !sourceArchitecture.isEmpty() && !destinationArchitecture.isEmpty()
        && sourceArchitecture != destinationArchitecture;
}

void EngineeringMigrationPlan::toggleItem(const QString& id)
{
    // Both lists are searched, so a name found in each flips in both and both signals fire.
    if (toggleFirst(m_items, id))
        Q_EMIT itemsChanged();
    if (toggleFirst(m_devDirectoryItems, id))
        Q_EMIT devDirectoryItemsChanged();
}

QList<MigrationItem> EngineeringMigrationPlan::includedItems() const
{
    return included(m_items);
}

QList<MigrationItem> EngineeringMigrationPlan::includedDevDirectories() const
{
    return included(m_devDirectoryItems);
}

quint64 EngineeringMigrationPlan::totalMigrationSize() const
{
    // For example, ticked entries of 200 and 300 bytes plus a ticked 1000-byte folder give 1500.
    return totalSize(includedItems()) + totalSize(includedDevDirectories());
}

QList<TransferManifest::FileItem> EngineeringMigrationPlan::buildManifestItems(
    const EngineeringToolsInventory& inventory, const std::optional<UserMapping>& userMapping) const
{
    return EngineeringManifestItems::build(*this, inventory, userMapping, EngineeringManifestItems::Context::current());
}

} // namespace zuvo
