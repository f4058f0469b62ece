#pragma once

#include "Platform/Json.h"

#include <QString>

#include <optional>

namespace zuvo {

// What the destination tells of the home it receives into: whether the program there can write
// into it (the home of the account it runs as, another account's own home as root or through
// the privileged helper), and the two accounts, so that either computer can say why not before
// anything moves.
struct HomeAccess {
    // The account that receives the data.
    QString account;
    // The account the destination's program runs as.
    QString runningAs;
    bool writable = false;
    // The account's home, when it is no folder of the account's own (one root owns, say):
    // nothing is received there, whoever runs the program. An older peer ignores it.
    std::optional<QString> unownedHome;

    static void fields(auto& self, auto&& visit)
    {
        visit("account", self.account);
        visit("runningAs", self.runningAs);
        visit("writable", self.writable);
        visit("unownedHome", self.unownedHome);
    }

    bool operator==(const HomeAccess&) const = default;

    // Why nothing can be received, as the destination's own screens say it: "zuvo on this
    // computer runs as bob and cannot write into carol's home. Install the privileged helper,
    // or run zuvo as carol.", or of a home that is not the account's: "carol's home folder
    // /srv/carol does not belong to carol, so zuvo receives nothing there. Choose another
    // account, or make the folder carol's."
    QString refusalHere() const;
    // The same as the source says it of the new computer.
    QString refusalThere() const;
};

} // namespace zuvo
