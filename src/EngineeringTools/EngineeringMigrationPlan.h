#pragma once

#include "EngineeringTools/EngineeringToolsInventory.h"
#include "EngineeringTools/HomebrewStrategy.h"
#include "EngineeringTools/MigrationItem.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Accounts/UserMapping.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace zuvo {

// The user's choice of which developer tools move: one entry per shell start-up file,
// configuration file or folder, version manager and editor, a separate list of development
// folders, and how Homebrew is carried over. One per process, on the main thread, built empty
// and changed only by the operations below; every change of a stored field is signalled.
class EngineeringMigrationPlan : public QObject {
    Q_OBJECT

public:
    explicit EngineeringMigrationPlan(QObject* parent = nullptr);

    const QList<MigrationItem>& items() const { return m_items; }
    HomebrewStrategy homebrewStrategy() const { return m_homebrewStrategy; }
    void setHomebrewStrategy(HomebrewStrategy strategy);
    // True when the last build was told that the two machines' processors differ.
    bool homebrewForceBrewfile() const { return m_homebrewForceBrewfile; }
    const QList<MigrationItem>& devDirectoryItems() const { return m_devDirectoryItems; }

    // Rebuilds both lists and the Homebrew fields from `inventory`, discarding the user's
    // earlier choices. Sensitive entries are offered only when `sensitiveAllowed`, development
    // folders only when `devDirectoriesAllowed`; differing processors force the Brewfile.
    void buildFromInventory(const EngineeringToolsInventory& inventory, bool architectureMismatch, bool sensitiveAllowed,
                            bool devDirectoriesAllowed);
    // The build for a move to a machine whose processor is `destinationArchitecture`, taken to
    // be the source's when not known, so that no mismatch is invented.
    void buildForDestination(const EngineeringToolsInventory& inventory,
                             const std::optional<QString>& destinationArchitecture, bool sensitiveAllowed,
                             bool devDirectoriesAllowed);
    // The destination's processor as the last buildForDestination() took it; empty before.
    const QString& destinationArchitecture() const { return m_destinationArchitecture; }

    // Whether Homebrew's binaries cannot be copied between the two: both processors known and
    // different.
    static bool architecturesDiffer(const QString& sourceArchitecture, const QString& destinationArchitecture);

    // Flips the first entry of each list named `id`; an unknown name changes nothing.
    void toggleItem(const QString& id);

    QList<MigrationItem> includedItems() const;
    QList<MigrationItem> includedDevDirectories() const;
    // Bytes of the included entries and development folders; Homebrew and the generated lists
    // count nothing.
    quint64 totalMigrationSize() const;

    // The plan's included entries as files of the "engineeringTools" category, for the
    // manifest of a transfer from the home folder of the user running the application. See
    // EngineeringManifestItems.
    QList<TransferManifest::FileItem> buildManifestItems(const EngineeringToolsInventory& inventory,
                                                         const std::optional<UserMapping>& userMapping) const;

    // A plan with this one's entries and Homebrew fields as they are now, to be read on another
    // thread while this one may change.
    std::unique_ptr<EngineeringMigrationPlan> copy() const;

Q_SIGNALS:
    void itemsChanged();
    void homebrewStrategyChanged();
    void homebrewForceBrewfileChanged();
    void devDirectoryItemsChanged();

private:
    QList<MigrationItem> m_items;
    HomebrewStrategy m_homebrewStrategy = HomebrewStrategy::brewfileReinstall;
    bool m_homebrewForceBrewfile = false;
    QList<MigrationItem> m_devDirectoryItems;
    QString m_destinationArchitecture;
};

} // namespace zuvo
