#pragma once

#include <QString>

#include <optional>

namespace zuvo {

// The privileged helper's answer to a request that changes files: success, or failure with an
// English text saying why.
struct HelperReply {
    bool success = false;
    // Absent on success.
    std::optional<QString> message;

    bool operator==(const HelperReply&) const = default;
};

} // namespace zuvo
