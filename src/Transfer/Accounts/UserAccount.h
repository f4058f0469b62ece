#pragma once

#include <QHashFunctions>
#include <QString>

#include <map>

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
    // The account's user folders by kind, as its desktop names them (see HomePlaces).
    std::map<QString, QString> userFolders;

    const QString& id() const { return username; }

    bool operator==(const UserAccount&) const = default;
};

// The user folders follow from the home; they take no part.
inline size_t qHash(const UserAccount& account, size_t seed = 0)
{
    return qHashMulti(seed, account.username, account.fullName, account.homeFolder, account.isMDMManaged,
                      account.isNetworkHome, account.isCurrentUser);
}

} // namespace zuvo
