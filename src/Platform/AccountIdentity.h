#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <sys/types.h>

namespace zuvo {

// Who an account is to the system, as a program started for it takes it on: its ids, the
// groups it belongs to, and its home as the account database records it. Safe on any thread.
struct AccountIdentity {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
    // Every group of the account, its own included.
    std::vector<gid_t> groups;
    QString homeFolder;

    // The account with `uid`; nothing when the account database has none.
    static std::optional<AccountIdentity> of(uid_t uid);
    // The account called `name`; nothing when the account database has none.
    static std::optional<AccountIdentity> named(const QString& name);
    // The account this process runs as.
    static std::optional<AccountIdentity> running();
};

} // namespace zuvo
