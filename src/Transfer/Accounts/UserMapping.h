#pragma once

#include "Platform/Json.h"
#include "Platform/UserFolderMove.h"
#include "Transfer/Accounts/PathRewriteRule.h"

#include <QList>
#include <QString>

namespace zuvo {

// The confirmed mapping of the source account onto a destination account.
struct UserMapping {
    QString sourceUsername;
    // Absolute path, no trailing slash.
    QString sourceHomeFolder;
    // The account that is to own the received files.
    QString destinationUsername;
    // Absolute path, no trailing slash.
    QString destinationHomeFolder;
    bool destinationIsMDMManaged = false;
    // Applied in list order, each to the text the rules before it left.
    QList<PathRewriteRule> pathRewriteRules;
    // Where the source account's user folders land in the destination account's home, by kind;
    // not coded: each side learns the folders of the other's account from it.
    UserFolderMove userFolders;

    // Ownership is corrected only when the homes differ (exact comparison).
    bool homesDiffer() const { return sourceHomeFolder != destinationHomeFolder; }
    // Paths are rewritten only when the homes differ or a user folder lands in a folder of
    // another name, and there is a rule.
    bool rewritesPaths() const { return (homesDiffer() || !userFolders.isEmpty()) && !pathRewriteRules.isEmpty(); }

    static void fields(auto& self, auto&& visit)
    {
        visit("sourceUsername", self.sourceUsername);
        visit("sourceHomeFolder", self.sourceHomeFolder);
        visit("destinationUsername", self.destinationUsername);
        visit("destinationHomeFolder", self.destinationHomeFolder);
        visit("destinationIsMDMManaged", self.destinationIsMDMManaged);
        visit("pathRewriteRules", self.pathRewriteRules);
    }

    bool operator==(const UserMapping&) const = default;
};

} // namespace zuvo
