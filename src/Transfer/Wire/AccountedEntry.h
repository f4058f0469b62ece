#pragma once

#include "Platform/Json.h"

#include <QString>

namespace zuvo {

// An entry named with why it did not move as listed: a file issue, or an entry left out on
// purpose. The manifest, both computers' accounts of the transfer and their migration logs all
// name it so.
struct AccountedEntry {
    // The home-relative tilde path as the manifest names it; a settings group by its own name.
    QString path;
    QString categoryID;
    QString reason;

    static void fields(auto& self, auto&& visit)
    {
        visit("path", self.path);
        visit("categoryID", self.categoryID);
        visit("reason", self.reason);
    }

    bool operator==(const AccountedEntry&) const = default;
};

} // namespace zuvo
