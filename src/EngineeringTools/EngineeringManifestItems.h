#pragma once

#include "EngineeringTools/EngineeringToolsInventory.h"
#include "Transfer/Model/CategoryID.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Accounts/UserMapping.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace zuvo {

class EngineeringMigrationPlan;

// Turns the developer-tools plan into the manifest entries of the "engineeringTools" category:
// the included shell files, configuration files and folders, version-manager files,
// development folders and editor settings found in the home folder, a Brewfile and one
// extension list per editor generated for the destination's Desktop, and always the user's
// git configuration. Runs on the caller's thread, which reads the plan and so must be the
// plan's own, and walks whole folders; keeps no state.
//
// Sizes are lengths (a file named directly that is a link gives its target's length), modes
// only permission bits. Generated files are written into a private folder, and only files
// this call wrote are listed.
class EngineeringManifestItems {
public:
    static constexpr const char* kCategoryID = CategoryID::engineeringTools.data();

    struct Context {
        // The home folder whose files move, without a trailing "/".
        QString homeFolder;
        // Where the Brewfile and extension lists are written; a folder of the process's own
        // (mode 0700). Nothing is generated when it is empty.
        QString generatedFilesFolder;
        // The date in the generated files' names.
        QDate today;

        // The running user's home, the process's private temporary folder and today.
        static Context current();
        // The same for another home folder.
        static Context forHome(const QString& homeFolder);
    };

    // With a mapping whose home folders differ, each entry's destination path is its relative
    // path rewritten by the mapping's rules; otherwise entries have none.
    static QList<TransferManifest::FileItem> build(const EngineeringMigrationPlan& plan,
                                                   const EngineeringToolsInventory& inventory,
                                                   const std::optional<UserMapping>& userMapping,
                                                   const Context& context);
    static QList<TransferManifest::FileItem> build(const EngineeringMigrationPlan& plan,
                                                   const EngineeringToolsInventory& inventory,
                                                   const std::optional<UserMapping>& userMapping,
                                                   const QString& homeFolder);
};

} // namespace zuvo
