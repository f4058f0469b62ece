#pragma once

#include "Platform/Json.h"

#include <QList>
#include <QString>

#include <map>
#include <optional>

namespace zuvo {

// What one computer tells the other of its accounts after pairing, so that both show and map the
// same two: the source's in its pre-flight questions, the destination's in its answers. The
// source moves the account it chose; the destination receives into the account it chose, and
// that choice holds on both screens. A peer that does not tell its accounts leaves each side to
// its own.
struct MachineAccounts {
    struct Account {
        // The login name.
        QString username;
        QString fullName;
        // An absolute path.
        QString homeFolder;
        bool isMDMManaged = false;
        bool isNetworkHome = false;
        // Logged in on the computer that tells.
        bool isCurrentUser = false;
        // The account's user folders by kind (see HomePlaces).
        std::map<QString, QString> userFolders;

        static void fields(auto& self, auto&& visit)
        {
            visit("username", self.username);
            visit("fullName", self.fullName);
            visit("homeFolder", self.homeFolder);
            visit("isMDMManaged", self.isMDMManaged);
            visit("isNetworkHome", self.isNetworkHome);
            visit("isCurrentUser", self.isCurrentUser);
            visit("userFolders", self.userFolders);
        }

        bool operator==(const Account&) const = default;
    };

    // The accounts in the order the computer lists them.
    QList<Account> accounts;
    // The login name of the account the source moves, or that the destination receives into;
    // none while none is chosen.
    std::optional<QString> chosen;
    // Destination: the chosen account already holds files of its own where its documents are,
    // which the source warns about before the transfer.
    std::optional<bool> chosenHasFiles;
    // Destination: whether the chosen account holds files there could not be checked (its
    // documents folder cannot be read); chosenHasFiles is then absent.
    std::optional<bool> chosenFilesUnchecked;

    // The chosen account; none when none is chosen or it is not among the accounts.
    const Account* chosenAccount() const;

    // A name that can stand for an account in a path: not empty, not "." or "..", without "/"
    // and without control characters. A peer's account names become parts of paths here.
    static bool isAccountName(const QString& name);

    static void fields(auto& self, auto&& visit)
    {
        visit("accounts", self.accounts);
        visit("chosen", self.chosen);
        visit("chosenHasFiles", self.chosenHasFiles);
        visit("chosenFilesUnchecked", self.chosenFilesUnchecked);
    }

    bool operator==(const MachineAccounts&) const = default;
};

// Every key may be missing, in the accounts too: a peer that leaves one out (a later or an
// earlier one) is read with that field at its default. An account without a login name that may
// stand in a path, or without an absolute home, is passed over.
void toJson(Json& json, const MachineAccounts::Account& value);
void fromJson(const Json& json, MachineAccounts::Account& value);
void toJson(Json& json, const MachineAccounts& value);
void fromJson(const Json& json, MachineAccounts& value);

} // namespace zuvo
