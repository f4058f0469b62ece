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

    bool operator==(const FileVerification&) const = default;
};

void toJson(Json& json, const FileVerification& value);
void fromJson(const Json& json, FileVerification& value);

} // namespace zuvo
