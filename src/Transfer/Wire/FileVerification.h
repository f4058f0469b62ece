#pragma once

#include "Platform/Json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace zuvo {

// One file's hash and size on the destination, as answered to a verification request.
struct FileVerification {
    QString filePath; // home-relative, as in the manifest
    QString sha256Hash; // lower-case hexadecimal
    std::uint64_t size = 0;
    // The file is no longer as it landed (another length or time, or gone): someone here changed
    // it since. Told only when true; a peer that does not know it hears nothing of it.
    std::optional<bool> changedSinceLanding;

    static void fields(auto& self, auto&& visit)
    {
        visit("filePath", self.filePath);
        visit("sha256Hash", self.sha256Hash);
        visit("size", self.size);
        visit("changedSinceLanding", self.changedSinceLanding);
    }

    bool operator==(const FileVerification&) const = default;
};

} // namespace zuvo
