#pragma once

#include "Platform/Json.h"

#include <QString>

#include <cstdint>

namespace zuvo {

// One file's hash and size on the destination, as answered to a verification request.
struct FileVerification {
    QString filePath; // home-relative, as in the manifest
    QString sha256Hash; // lower-case hexadecimal
    std::uint64_t size = 0;

    static void fields(auto& self, auto&& visit)
    {
        visit("filePath", self.filePath);
        visit("sha256Hash", self.sha256Hash);
        visit("size", self.size);
    }

    bool operator==(const FileVerification&) const = default;
};

} // namespace zuvo
