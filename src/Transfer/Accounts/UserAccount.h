#pragma once

#include <QHashFunctions>
#include <QString>

namespace zuvo {

// A local account that can send or receive a migration. Identified by its user name.
struct UserAccount {
    QString username;
    // The account's real name; the user name when none is recorded.
    QString fullName;
    // The account's home folder, an absolute path.
    QString homeFolder;
    bool isMDMManaged = false;
    bool isNetworkHome = false;
    bool isCurrentUser = false;

    const QString& id() const { return username; }

    bool operator==(const UserAccount&) const = default;
};

inline size_t qHash(const UserAccount& account, size_t seed = 0)
{
    return qHashMulti(seed, account.username, account.fullName, account.homeFolder, account.isMDMManaged,
                      account.isNetworkHome, account.isCurrentUser);
}

} // namespace zuvo
