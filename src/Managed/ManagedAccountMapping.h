#pragma once

#include "Platform/UserDatabase.h"
#include "Transfer/Accounts/UserMapping.h"

#include <QString>

#include <optional>

namespace zuvo {

// The account mapping a managed destination derives without asking anyone: the source's
// advertised user onto the account the profile names. The destination's home comes from the
// account database, so files land in the account that exists; the source's home is the users'
// root plus its name, which is all this machine can know of it.
class ManagedAccountMapping {
public:
    // A mapping, or why none could be made.
    struct Result {
        std::optional<UserMapping> mapping;
        QString error;
    };

    ManagedAccountMapping() = delete;

    // `destinationName` must name a person's account in `accounts`. `peerUsername` is what the
    // source advertised: empty stands for the destination's own name, and anything else must be
    // a plain account name (UserAccount::isAccountName), since it becomes part of a path.
    // The mapping is marked as a managed account, and rewrites the source's home into the
    // destination's when the two differ.
    static Result derive(const QString& peerUsername, const QString& destinationName, const UserDatabase& accounts);

    // Why `destinationName` cannot be received into: no name, or no person's account of that
    // name with a home. Nothing when it can.
    static std::optional<QString> destinationProblem(const QString& destinationName, const UserDatabase& accounts);
};

} // namespace zuvo
