/*
 * Checks that a destination account can be received into, and turns the source's advertised user
 * name plus that account into a UserMapping. Both public functions find the account through the
 * same helper, which accepts only a personal account whose home folder is set. derive runs
 * destinationProblem first and then looks the account up again, so the lookup it dereferences has
 * already been shown to succeed.
 */
#include "Managed/ManagedAccountMapping.h"

#include "Platform/AppPaths.h"
#include "Transfer/Wire/UserAccount.h"

#include <QDir>

#include <algorithm>

namespace zuvo {

namespace {

// Linear search for the first personal account whose username equals `name` exactly. An account
// that is found but has an empty home folder counts as absent, so no mapping can point into an
// empty path.
std::optional<UserDatabase::Entry> accountNamed(const QString& name, const UserDatabase& accounts)
{
    const QList<UserDatabase::Entry> entries = accounts.personalAccounts();
    const auto account = std::find_if(entries.begin(), entries.end(),
                                      [&](const UserDatabase::Entry& entry) { return entry.username == name; });
    if (account == entries.end() || account->homeFolder.isEmpty())
        return std::nullopt;
    return *account;
}

} // namespace

std::optional<QString> ManagedAccountMapping::destinationProblem(const QString& destinationName,
                                                                const UserDatabase& accounts)
{
    if (destinationName.isEmpty())
        return QStringLiteral("No destination account: the profile's user principal names no account");
    if (!accountNamed(destinationName, accounts))
        return QStringLiteral("No local account named \"%1\" to migrate into").arg(destinationName);
    return std::nullopt;
}

ManagedAccountMapping::Result ManagedAccountMapping::derive(const QString& peerUsername,
                                                            const QString& destinationName,
                                                            const UserDatabase& accounts)
{
    if (const std::optional<QString> problem = destinationProblem(destinationName, accounts))
        return {std::nullopt, *problem};
    const std::optional<UserDatabase::Entry> account = accountNamed(destinationName, accounts);

    // An empty advertised name falls back to the destination's own. For example, peer "" and
    // destination "ana" give source "ana", with a source home of usersRoot() followed directly by
    // "ana".
    const QString sourceName = peerUsername.isEmpty() ? destinationName : peerUsername;
    if (!UserAccount::isAccountName(sourceName))
        return {std::nullopt, QStringLiteral("The source's user name is not a valid account name")};

    UserMapping mapping;
    mapping.sourceUsername = sourceName;
    mapping.sourceHomeFolder = AppPaths::usersRoot() + sourceName;
    mapping.destinationUsername = destinationName;
    // `account` holds a value here because destinationProblem found the same entry above.
    // cleanPath removes doubled separators and "." parts before homesDiffer compares the two
    // homes.
    mapping.destinationHomeFolder = QDir::cleanPath(account->homeFolder);
    mapping.destinationIsMDMManaged = true;
    // A rewrite rule is added only when the homes differ; otherwise pathRewriteRules keeps its
    // default.
    if (mapping.homesDiffer())
        mapping.pathRewriteRules = {PathRewriteRule{mapping.sourceHomeFolder, mapping.destinationHomeFolder}};
    return {mapping, QString()};
}

} // namespace zuvo
