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

    bool operator==(const GlobalPackages&) const = default;
};

void toJson(Json& json, const GlobalPackages& value);
void fromJson(const Json& json, GlobalPackages& value);

} // namespace zuvo
