#pragma once

#include <QList>
#include <QString>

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
// or a system account, and with a home of its own, an absolute folder below the root and
// outside the system's folders (/etc, /usr, /var, /bin, /sbin, /lib…, /boot, /dev, /proc, /sys,
// /run, /root). Its home is the account database's, with the path written plainly.
struct OwnerAccount {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
    QString home;
    // The first field of the account's comment, its person's name; may be empty.
    QString fullName;

    // The account named `name`, when there is one and it is a person's.
    static std::optional<OwnerAccount> lookUp(const QString& name, const AccountRange& range);

    // Every person's account, in the order of the account database; nothing when the database
    // cannot be read.
    static std::optional<QList<OwnerAccount>> all(const AccountRange& range);
};

} // namespace zuvo::helper
