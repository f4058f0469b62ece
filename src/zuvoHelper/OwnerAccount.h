#pragma once

#include "Platform/AccountIdentity.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace zuvo::helper {

// The user ids the system gives to people's accounts, from its login definitions. Ids outside
// belong to root and to system accounts.
struct AccountRange {
    uid_t first = 1000;
    uid_t last = 60000;

    // UID_MIN and UID_MAX of a login.defs file; the usual defaults where it is silent.
    static AccountRange fromLoginDefs(const QString& path);

    bool contains(uid_t uid) const { return uid >= first && uid <= last; }
};

// An account that may own the files the helper writes and changes: one of a person, never root
// or a system account, with a home of its own. Its home is an absolute folder that exists, is
// the account's, is no system folder (SystemFolders), holds no other account's home and is no
// other account's home too, all of it as the folder is once links on the way to it are
// resolved. A home below the users' root (/home) counts as one there wherever a link takes that
// root, so /var/home/<name>, with /home a link to /var/home, is a home as /home/<name> is.
struct OwnerAccount {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
    // The home as the account database has it, written plainly.
    QString home;
    // The same folder with the links on the way to it resolved: where the helper reaches it.
    QString realHome;
    // The home as the users' root names it, where that root is a link to the folder holding
    // the home; empty otherwise.
    QString homeInUsersRoot;
    // The first field of the account's comment, its person's name; may be empty.
    QString fullName;

    // Its file-system identity, with its supplementary groups, for acting as it.
    AccountIdentity identity() const;

    // The components of `path` below the home, written in any of the three ways above; nothing
    // when it lies in none of them (see ConfinedPath::componentsInside).
    std::optional<QStringList> componentsInside(const QString& path) const;

    // The account named `name`, when there is one and it is a person's. `usersRoot`: the folder
    // that holds people's homes.
    static std::optional<OwnerAccount> lookUp(const QString& name, const AccountRange& range,
                                              const QString& usersRoot);

    // Every person's account, in the order of the account database; nothing when the database
    // cannot be read.
    static std::optional<QList<OwnerAccount>> all(const AccountRange& range, const QString& usersRoot);
};

} // namespace zuvo::helper
