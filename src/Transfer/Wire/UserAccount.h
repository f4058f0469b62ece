#pragma once

#include "Platform/Json.h"

#include <QHashFunctions>
#include <QString>

#include <map>
#include <optional>

namespace zuvo {

// A computer's account that can send or receive a migration: as the account stages list it, and
// as each computer tells the other its own after pairing. Identified by its user name.
struct UserAccount {
    // The login name.
    QString username;
    // The account's real name; the user name when none is recorded.
    QString fullName;
    // The account's home folder, an absolute path.
    QString homeFolder;
    bool isMDMManaged = false;
    bool isNetworkHome = false;
    // Logged in on the computer that lists it.
    bool isCurrentUser = false;
    // The account's user folders by kind, as its desktop names them (see HomePlaces).
    std::map<QString, QString> userFolders;
    // Why the computer that lists the account cannot move its home (a source reads only a home
    // it may read); none when it can.
    std::optional<QString> unavailableReason;

    // The most characters of a full name or a reason a peer tells that are kept.
    static constexpr qsizetype kMaxTextLength = 256;

    const QString& id() const { return username; }

    // A name that can stand for an account in a path: not empty, not "." or "..", without "/"
    // and without control characters. A peer's account names become parts of paths here.
    static bool isAccountName(const QString& name);
    // A folder that can be an account's home: absolute and written plainly (no "." or ".."
    // component, no empty one, no trailing "/"), and none the privileged helper refuses as a
    // home (SystemFolders: the root folder, /etc, /usr, /var, /lib… and the system's other
    // folders and what lies below them, /home and /tmp themselves). A home a peer tells becomes
    // where files land and what paths are rewritten from.
    static bool isAccountHome(const QString& path);

    // The account a peer told, as it may stand here: its name and home must be an account's,
    // its full name (its user name when empty) and reason are made plain (PeerText) within
    // kMaxTextLength characters.
    // Nothing when it is refused.
    static std::optional<UserAccount> fromPeer(UserAccount told);

    // Its own reading (beside it) asks for these keys and no others.
    static constexpr bool kReadsItsFieldsOnly = true;

    static void fields(auto& self, auto&& visit)
    {
        visit("username", self.username);
        visit("fullName", self.fullName);
        visit("homeFolder", self.homeFolder);
        visit("isMDMManaged", self.isMDMManaged);
        visit("isNetworkHome", self.isNetworkHome);
        visit("isCurrentUser", self.isCurrentUser);
        visit("userFolders", self.userFolders);
        visit("unavailableReason", self.unavailableReason);
    }

    bool operator==(const UserAccount&) const = default;
};

// Every key may be missing: a peer that leaves one out (a later or an earlier one) is read with
// that field at its default.
void toJson(Json& json, const UserAccount& value);
void fromJson(const Json& json, UserAccount& value);

// The user folders and the reason follow from the home and the computer; they take no part.
inline size_t qHash(const UserAccount& account, size_t seed = 0)
{
    return qHashMulti(seed, account.username, account.fullName, account.homeFolder, account.isMDMManaged,
                      account.isNetworkHome, account.isCurrentUser);
}

} // namespace zuvo
