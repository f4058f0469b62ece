/*
 * Holds four package counts, one per package manager, each starting at 0. fields() hands each name
 * and member to a visitor in the order the JSON functions use, and equality compares all four.
 */
#pragma once

#include "Platform/Json.h"

namespace zuvo {

// Counts of globally installed language packages.
struct GlobalPackages {
    qint64 npmGlobalsCount = 0;
    qint64 pipPackagesCount = 0;
    qint64 gemPackagesCount = 0;
    // Entries of ~/.cargo/bin.
    qint64 cargoPackagesCount = 0;

    static void fields(auto& self, auto&& visit)
    {
        visit("npmGlobalsCount", self.npmGlobalsCount);
        visit("pipPackagesCount", self.pipPackagesCount);
        visit("gemPackagesCount", self.gemPackagesCount);
        visit("cargoPackagesCount", self.cargoPackagesCount);
    }

    bool operator==(const GlobalPackages&) const = default;
};

} // namespace zuvo
