#pragma once

#include "EngineeringTools/EngineeringToolsInventory.h"
#include "Transfer/Model/CategoryID.h"
#include "Transfer/Model/CategoryTransferHandler.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Accounts/UserMapping.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

class EngineeringMigrationPlan;
class FileProbe;

// Turns the developer-tools plan into the manifest entries of the "engineeringTools" category:
// the included shell files, configuration files and folders, version-manager files,
// development folders and editor settings found in the home folder, a Brewfile and one
// extension list per editor generated for the destination's Desktop, and always the user's
// git configuration (~/.gitconfig and ~/.config/git). Each names files and folders of its own,
// never a whole settings folder, and what never moves is left out. Runs on the caller's thread,
// which reads the plan and so must be the plan's own, and walks whole folders; keeps no state.
//
// Entries are those of the categories' shared walk: lengths (a file named directly that is a
// link gives its target's length), modification times, only permission bits as modes; a file
// reached twice is listed once. Generated files are written into a private folder, and only
// files this call wrote are listed.
class EngineeringManifestItems {
public:
    static constexpr const char* kCategoryID = CategoryID::engineeringTools.data();

    struct Context {
        // The home folder whose files move, without a trailing "/".
        QString homeFolder;
        // Where the Brewfile and extension lists are written; a folder of the process's own
        // (mode 0700). A file that cannot be written there (no folder, or the folder is gone) is
        // not listed, and the report says why.
        QString generatedFilesFolder;
        // The date in the generated files' names.
        QDate today;

        // The running user's home, the process's private temporary folder and today.
        static Context current();
        // The same for another home folder.
        static Context forHome(const QString& homeFolder);
    };

    // With a mapping, an entry in a user folder that lands under another name has that place as
    // its destination path; other entries have none. With `report`, also
    // what the listing found besides the files: the places it took, the folders they live in
    // (those between the home and each place, then the walked ones), and what it could not take.
    static QList<TransferManifest::FileItem> build(const EngineeringMigrationPlan& plan,
                                                   const EngineeringToolsInventory& inventory,
                                                   const std::optional<UserMapping>& userMapping,
                                                   const Context& context,
                                                   CategoryTransferHandler::ListingReport* report = nullptr);
    static QList<TransferManifest::FileItem> build(const EngineeringMigrationPlan& plan,
                                                   const EngineeringToolsInventory& inventory,
                                                   const std::optional<UserMapping>& userMapping,
                                                   const QString& homeFolder);

    // What build() lists of one file or folder of the home probe.homeFolder(): its files and
    // their lengths. Looks at it through `probe` (nothing behind a link it does not follow), then
    // walks it.
    struct Measure {
        qint64 files = 0;
        quint64 bytes = 0;
    };
    static Measure measurePlace(const FileProbe& probe, const QString& path);
    // The bytes build() lists of a version manager's files, and of the git configuration, which
    // it always lists. Walk what they name, as measurePlace() does.
    static quint64 versionManagerBytes(const FileProbe& probe, const QString& tool);
    static quint64 gitConfigurationBytes(const FileProbe& probe);
    // The bytes build() lists for `plan`, from the sizes the scan measured (the plan's items
    // carry theirs) and the texts of the files it generates, without touching the disk: the
    // developer tools as the review counts them, whatever is switched on.
    static quint64 listedBytes(const EngineeringMigrationPlan& plan, const EngineeringToolsInventory& inventory);

    // The fixed places of the home that the entries name, as tilde paths: the git
    // configuration, the version managers' files and the editors' settings. They are the
    // developer tools' own, and the application data leaves them out.
    static QStringList namedPlaces();
};

} // namespace zuvo
