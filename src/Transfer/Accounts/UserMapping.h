#pragma once

#include "Platform/Json.h"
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

    // Paths are rewritten and ownership corrected only when the homes differ (exact comparison).
    bool homesDiffer() const { return sourceHomeFolder != destinationHomeFolder; }

    // `text` with every rule applied in order; a rule equal to one already applied is not
    // applied again, so a destination name that extends the source name is not extended twice.
    // Nothing changes when the homes are equal.
    QString rewrite(const QString& text) const;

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
