#pragma once

#include "Platform/Json.h"
#include "Transfer/Wire/UserAccount.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace zuvo {

// What one computer tells the other of its accounts after pairing, so that both show and map the
// same two: the source's in its pre-flight questions, the destination's in its answers. The
// source moves the account it chose; the destination receives into the account it chose, and
// that choice holds on both screens. A peer that does not tell its accounts leaves each side to
// its own.
struct MachineAccounts {
    // The most accounts read from a peer: a computer has a few people's accounts, and a peer
    // that tells more is not believed beyond them.
    static constexpr qsizetype kMaxAccounts = 4096;
    static constexpr std::array<json::ListBound, 1> kListBounds{{{"accounts", std::size_t(kMaxAccounts)}}};

    // The accounts in the order the computer lists them.
    QList<UserAccount> accounts;
    // The login name of the account the source moves, or that the destination receives into;
    // none while none is chosen.
    std::optional<QString> chosen;
    // Destination: the chosen account already holds files of its own where its documents are,
    // which the source warns about before the transfer.
    std::optional<bool> chosenHasFiles;
    // Destination: whether the chosen account holds files there could not be checked (its
    // documents folder cannot be read); chosenHasFiles is then absent.
    std::optional<bool> chosenFilesUnchecked;
    // True while the computer has not yet listed its accounts, and so tells none: its word on
    // them is still to come. Absent once it listed them, and from an earlier peer.
    std::optional<bool> listing;

    // The chosen account; none when none is chosen or it is not among the accounts.
    const UserAccount* chosenAccount() const;

    // Told accounts count only when the one they name as chosen is among them: a peer whose
    // chosen account was refused is taken as one that told none.
    static void keepIfSound(std::optional<MachineAccounts>& told);

    // Its own reading (beside it) asks for these keys and no others.
    static constexpr bool kReadsItsFieldsOnly = true;

    static void fields(auto& self, auto&& visit)
    {
        visit("accounts", self.accounts);
        visit("chosen", self.chosen);
        visit("chosenHasFiles", self.chosenHasFiles);
        visit("chosenFilesUnchecked", self.chosenFilesUnchecked);
        visit("listing", self.listing);
    }

    bool operator==(const MachineAccounts&) const = default;
};

// Every key may be missing, in the accounts too: a peer that leaves one out (a later or an
// earlier one) is read with that field at its default. Each account is read as
// UserAccount::fromPeer() takes it, the refused ones passed over, and no more than
// kMaxAccounts of them.
void toJson(Json& json, const MachineAccounts& value);
void fromJson(const Json& json, MachineAccounts& value);

} // namespace zuvo
